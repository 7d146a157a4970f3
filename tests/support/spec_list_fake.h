// A stand-in for the file-spec lists of Modules() (create, load, flatten, take a spec, delete): a list
// holds one spec as its kind letter ('L' local path, 'I' internet address) and text, and flattens to the
// letter, the text and its NUL. Bytes of any other shape do not load (8004).
//
//   ScopedServices<ModulesServices> modules{Modules()};
//   q7test::InstallFakeSpecLists();
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "modules/services.h"

namespace q7test {

struct FakeSpecList {
  char kind = 0;
  std::string text;
};

inline FakeSpecList* AsFake(FileSpecList* list) { return reinterpret_cast<FakeSpecList*>(list); }

inline void InstallFakeSpecLists() {
  ModulesServices& m = Modules();
  m.FileSpecListCreate = []() -> FileSpecList* { return reinterpret_cast<FileSpecList*>(new FakeSpecList); };
  m.FileSpecListDelete = [](FileSpecList* list) { delete AsFake(list); };
  m.FileSpecListAddSpec = [](FileSpecList* list, FileSpec* spec) -> int32_t {
    char text[kPathBufferSize * 4] = {};
    const bool web = FileSpecIsInternet(spec) != 0;
    const int32_t e = FileSpecGetFullPath(spec, text, sizeof text);
    if (e != 0) return e;
    AsFake(list)->kind = web ? 'I' : 'L';
    AsFake(list)->text = text;
    return 0;
  };
  m.FileSpecListFlatSize = [](FileSpecList* list) -> int32_t {
    return AsFake(list)->kind ? static_cast<int32_t>(AsFake(list)->text.size() + 2) : 0;
  };
  m.FileSpecListFlatten = [](FileSpecList* list, uint8_t* out) -> int32_t {
    const FakeSpecList& l = *AsFake(list);
    if (!l.kind) return 0;
    out[0] = static_cast<uint8_t>(l.kind);
    std::memcpy(out + 1, l.text.c_str(), l.text.size() + 1);
    return static_cast<int32_t>(l.text.size() + 2);
  };
  m.FileSpecListFromBytes = [](FileSpecList* list, const uint8_t* data, int32_t length) -> int32_t {
    if (length < 2 || (data[0] != 'L' && data[0] != 'I') || data[length - 1] != 0) return kSpecNull;
    AsFake(list)->kind = static_cast<char>(data[0]);
    AsFake(list)->text = reinterpret_cast<const char*>(data + 1);
    return 0;
  };
  m.FileSpecListTakeSpec = [](FileSpecList* list, int32_t) -> FileSpec* {
    const FakeSpecList& l = *AsFake(list);
    FileSpec* spec = nullptr;
    const int32_t e = l.kind == 'I' ? NewInternetSpecFromUrl(l.text.c_str(), &spec)
                      : l.kind == 'L' ? FileSpecFromPath(l.text.c_str(), &spec)
                                      : kSpecAbsent;
    if (e != 0 && spec) {
      FileSpecFree(spec);
      spec = nullptr;
    }
    return spec;
  };
}

}  // namespace q7test
