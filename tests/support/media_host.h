// The media objects' world of one test: the host's own library as the system's, the asset callbacks, a
// symbol dictionary, and a started fake viewer whose linked-file media name a chosen file (the viewer
// opens it and makes a test asset module as the media instance).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "expr/symdict.h"
#include "modules/assetcb.h"
#include "modules/kivosystem.h"
#include "modules/mediadata.h"
#include "modules/services.h"
#include "tests/support/fake_viewer.h"
#include "tests/support/host_library.h"

namespace q7test {

class MediaHost {
 public:
  MediaHost() {
    saved_library_ = KivoSystem().library;
    KivoSystem().library = host_.lib;
    saved_modules_ = Modules();
    InstallAssetCallbacks();
    InitSymbolDictionary();
    LinkedName() = "media/picture.bmp";
    MediaDataIo& io = MediaDataCalls();
    io.FileName = [](uint32_t, uint16_t, std::string* out) -> bool {
      *out = LinkedName();
      return true;
    };
    io.ResolveFile = [](uint32_t, uint16_t, std::string* native) -> int32_t {
      *native = "/content/" + LinkedName();
      return 0;
    };
    world_.Start();
  }
  ~MediaHost() {
    ResetMediaDataCalls();
    FreeSymbolDictionary();
    Modules() = saved_modules_;
    KivoSystem().library = saved_library_;
  }
  MediaHost(const MediaHost&) = delete;
  MediaHost& operator=(const MediaHost&) = delete;

  static std::string& LinkedName() {
    static std::string name;
    return name;
  }
  fakeviewer::World& World() { return world_; }
  // The media instances the viewer made, oldest first.
  const std::vector<TestAsset*>& Made() const { return world_.viewer.made; }

 private:
  HostLibrary host_;
  QelLibrary* saved_library_ = nullptr;
  ModulesServices saved_modules_;
  fakeviewer::World world_;
};

}  // namespace q7test
