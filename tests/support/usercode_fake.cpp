/*
 * Replaces the user-code table and the file-spec list functions with versions that work on data a
 * test declares. A load turns a path into a numbered handle, Entry turns a handle and a name or
 * ordinal into a pointer to a stored Callee, and Call runs that Callee after writing the call
 * down. The table's functions capture nothing and reach their state through current_, so one
 * FakeUserCode may live at a time. ScopedPathSpecLists does the like for the Modules() table, and
 * DeclareExternals writes the declaration records into a piece.
 */
#include "tests/support/usercode_fake.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "base/fspglue.h"

namespace q7test {

FakeUserCode* FakeUserCode::current_ = nullptr;

FakeUserCode::FakeUserCode() : saved_(plat::UserCode()) {
  current_ = this;
  plat::UserCodeHost& h = plat::UserCode();
  h.Load = [](const char* path) -> plat::HMODULE {
    FakeUserCode* f = current_;
    // Noted before the checks, so failed loads are listed too. A refusal wins over a library added
    // under the same path.
    f->loads.push_back(path);
    const std::string key = Key(path);
    if (auto r = f->refused_.find(key); r != f->refused_.end()) {
      plat::SetLastError(r->second);
      return 0;
    }
    if (!f->libraries_.count(key)) {
      plat::SetLastError(plat::ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // Handles count from 1, which leaves 0 to mean failure. Loading a path twice gives two handles
    // for the same Library, and Free only counts, so a handle stays usable after it.
    f->handles_.push_back(key);
    return static_cast<plat::HMODULE>(f->handles_.size());
  };
  h.Free = [](plat::HMODULE) { ++current_->frees; };
  h.FindResource = [](plat::HMODULE m, const char* type, const char* name, std::string* data) {
    FakeUserCode* f = current_;
    if (m < 1 || m > f->handles_.size() || std::strcmp(type, "DLL_HEADER") != 0) return false;
    Library& l = f->libraries_[f->handles_[m - 1]];
    auto it = l.resources.find(name);
    if (it == l.resources.end()) return false;
    *data = it->second;
    return true;
  };
  h.Entry = [](plat::HMODULE m, const char* name, uint16_t ordinal) -> const void* {
    FakeUserCode* f = current_;
    if (m < 1 || m > f->handles_.size()) return nullptr;
    Library& l = f->libraries_[f->handles_[m - 1]];
    const Callee* c = nullptr;
    std::string label;
    if (name) {
      auto it = l.entries.find(name);
      if (it != l.entries.end()) c = &it->second;
      label = name;
    } else {
      auto it = l.ordinals.find(ordinal);
      if (it != l.ordinals.end()) c = &it->second;
      label = "#" + std::to_string(ordinal);
    }
    // The entry handed out is the address of the Callee inside its map, which later additions do
    // not move. The label recorded here is what Call prints, "#5" for ordinal 5.
    if (c) f->entry_names_[c] = label;
    return c;
  };
  h.Call = [](const void* entry, const plat::UserCodeArg* args, int count, plat::UserCodeResult* out) {
    FakeUserCode* f = current_;
    // The callee gets its own copy of the list and may change it without touching the host's
    // array. The line is written from args before the callee runs, so it shows what was passed,
    // such as "Add(3 'ab')".
    std::vector<plat::UserCodeArg> list(args, args + count);
    std::string line = f->entry_names_[entry] + "(";
    for (int i = 0; i < count; ++i) line += (i ? " " : "") + ArgText(args[i]);
    f->calls.push_back(line + ")");
    *out = (*static_cast<const Callee*>(entry))(list);
  };
}

FakeUserCode::~FakeUserCode() {
  plat::UserCode() = saved_;
  current_ = nullptr;
}

// Folds case only, so "c:\a.dll" and "C:\A.DLL" are one library, while a path spelled with other
// separators is another. The cast keeps toupper away from negative values, for which it is
// undefined.
std::string FakeUserCode::Key(const std::string& path) {
  std::string k = path;
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

FakeUserCode::Library& FakeUserCode::Add(const std::string& path) { return libraries_[Key(path)]; }

FakeUserCode::Callee FakeUserCode::Returns(uint32_t word, double real) {
  return [word, real](std::vector<plat::UserCodeArg>&) { return plat::UserCodeResult{word, real}; };
}

// Reals print with the stream's default six significant digits, so 3.14159265 as a double becomes
// "d3.14159". A null text prints like an empty one.
std::string ArgText(const plat::UserCodeArg& a) {
  std::ostringstream s;
  switch (a.kind) {
    case plat::UserCodeArg::kWord: s << a.word; break;
    case plat::UserCodeArg::kDouble: s << "d" << a.real; break;
    case plat::UserCodeArg::kFloat: s << "f" << a.real; break;
    case plat::UserCodeArg::kText: s << "'" << (a.text ? a.text : "") << "'"; break;
    case plat::UserCodeArg::kRecord:
      s << "{";
      for (int i = 0; i < 5; ++i) s << (i ? "," : "") << a.record[i];
      s << "}";
      break;
  }
  return s.str();
}

// ---- File-spec lists of one path.

namespace {

// What a FileSpecList pointer really points to while the fake functions are installed. Lists made
// by the real functions must not be passed to these, nor these lists to the real ones.
struct PathList {
  std::string path;
};
PathList* AsList(FileSpecList* l) { return reinterpret_cast<PathList*>(l); }

}  // namespace

ScopedPathSpecLists::ScopedPathSpecLists() : saved_(Modules()) {
  ModulesServices& m = Modules();
  m.FileSpecListCreate = []() -> FileSpecList* { return reinterpret_cast<FileSpecList*>(new PathList()); };
  m.FileSpecListFromBytes = [](FileSpecList* l, const uint8_t* data, int32_t length) -> int32_t {
    // Stops at the NUL or at length, whichever comes first, so bytes without a NUL are not read
    // past their end.
    AsList(l)->path.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
    return 0;
  };
  // The index is ignored and the path stays in the list, so repeated calls make a spec for the
  // same path. Null means an empty path or a failed conversion.
  m.FileSpecListTakeSpec = [](FileSpecList* l, int32_t) -> FileSpec* {
    FileSpec* spec = nullptr;
    if (AsList(l)->path.empty() || FileSpecFromPath(AsList(l)->path.c_str(), &spec) != 0) {
      FileSpecFree(spec);
      return nullptr;
    }
    return spec;
  };
  m.FileSpecListDelete = [](FileSpecList* l) { delete AsList(l); };
}

ScopedPathSpecLists::~ScopedPathSpecLists() { Modules() = saved_; }

// ---- Declarations.

void DeclareExternals(PieceBuilder& builder, const std::vector<ExternalDeclaration>& declarations) {
  // The terminating NUL is part of the stored bytes: "ab" takes three.
  auto text = [](const std::string& s) { return Bytes(s.c_str(), s.c_str() + s.size() + 1); };
  std::map<uint16_t, Bytes> names, descriptions, entries, libraries;
  for (const ExternalDeclaration& d : declarations) {
    // The name is stored even when empty. When an id comes twice the later texts replace the
    // earlier ones, but an empty optional text leaves the earlier one in place.
    names[d.id] = text(d.name);
    if (!d.description.empty()) descriptions[d.id] = text(d.description);
    if (!d.entry.empty()) entries[d.id] = text(d.entry);
    if (!d.library.empty()) libraries[d.id] = text(d.library);
  }
  const std::pair<uint32_t, std::map<uint16_t, Bytes>*> words[] = {
      {17, &names}, {15, &descriptions}, {13, &entries}, {16, &libraries}};
  // A property that no declaration uses gets neither a record nor a header word.
  for (const auto& [word, props] : words)
    if (!props->empty()) builder.SetHeaderWord(word, builder.AddRecord(0xFFFF, PropBlockBytes(*props)));
}

}  // namespace q7test
