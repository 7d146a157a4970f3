/*
 * Lets calculations call functions in native libraries that a file's header record declares.
 * ExternalFunctionCall is the main path: it offers the call to the module system, reads the
 * description letters, loads the library, finds the entry, packs the arguments into a CallFrame
 * and turns the raw result into a Value. Loaded libraries stay in g_loaded, found again by path,
 * until FreeExternalLibraries runs. Problems go through Report, which falls silent once
 * g_no_more_errors is set. InstallExternalFunctions ties this to the evaluator, the compiler's
 * links and the closing hooks.
 */
#include "expr/ev_extrn.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "base/close.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str.h"
#include "display/services.h"
#include "expr/cplinks.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/evrun.h"
#include "expr/fgroup.h"
#include "expr/title.h"
#include "modules/services.h"
#include "platform/usercode.h"
#include "shell/services.h"

namespace {

constexpr AlertId kAlertNotTrusting = 240;
constexpr int kRefusedExternalCode = 10;
constexpr int kBitness = 32;
// The host record's size word, and the name of the library resource that describes its functions.
constexpr uint32_t kHostRecordSize = 20;
constexpr const char* kHeaderResource = "DLL_HEADER";
// The resource with the list of functions; a function's own header is stored under the function's
// name.
constexpr const char* kHeaderListName = "#1";
// A text result's NUL is looked for in one byte more than the longest text.
constexpr int32_t kReturnedTextScan = kReturnedTextMax + 1;

// The entry owns both the spec and the loaded module, and FreeExternalLibraries releases them
// together.
struct LoadedLibrary {
  FileSpec* spec;
  plat::HMODULE module;
};

// The libraries loaded since the piece opened (created on first use), and the flag the learner sets with
// the alert's second button.
std::vector<LoadedLibrary>* g_loaded = nullptr;
bool g_no_more_errors = false;

uint16_t FileOf(uint32_t icon) { return NodeWorld(icon); }

// ---- Declaration records.

RecordId DeclarationRecord(uint16_t file, uint32_t word) { return WorldHeaderRecord(file, word); }

// A tag's bytes (empty when absent).
std::string DeclarationBytes(uint16_t file, uint32_t word, uint16_t id) {
  // The block from the record is this function's to free, so it is freed even when locking it
  // fails.
  std::string bytes;
  const RecordId record = DeclarationRecord(file, word);
  if (!record || !id) return bytes;
  MemHandle h = fg_get_hand_g(record, id);
  if (!h) return bytes;
  if (const auto* p = static_cast<const char*>(MemLock(h))) {
    bytes.assign(p, static_cast<size_t>(MemSize(h)));
    MemUnlock(h);
  }
  MemFree(h);
  return bytes;
}

// A declared text: up to its NUL, at most 40 characters; "%" (a deleted entry) and the empty text are none.
std::string DeclarationText(uint16_t file, uint32_t word, uint16_t id) {
  // The cut at the NUL comes first; otherwise a stored "%" with its NUL would not compare equal to
  // "%" and a deleted entry would look declared.
  std::string text = DeclarationBytes(file, word, id);
  text.resize(strnlen(text.c_str(), text.size()));
  if (text.size() > static_cast<size_t>(kExternalNameMax)) text.resize(kExternalNameMax);
  if (text == "%") text.clear();
  return text;
}

// The module system's hook may be unset, and then each id is treated as a plain library function.
bool IsKivo(uint16_t file, uint16_t id) {
  return Modules().IsKivoDeclaration && Modules().IsKivoDeclaration(file, id) != 0;
}

// The library's file from the stored file-spec list (a module method's from the module system); null when
// none is known. The caller frees the spec.
FileSpec* LibrarySpec(uint16_t file, uint16_t id) {
  // Either source yields a spec list. From there on both kinds of function share the same choice
  // of a spec and the same checks.
  FileSpecList* list = nullptr;
  if (IsKivo(file, id)) {
    if (Modules().ScriptMethodModuleSpec) list = Modules().ScriptMethodModuleSpec(file, id);
  } else {
    const RecordId record = DeclarationRecord(file, kHdrExternalLibraries);
    MemHandle h = record && id ? fg_get_hand_g(record, id) : 0;
    if (h) {
      list = FileSpecListFromBlock(h, MemSize(h));
      MemFree(h);
    }
  }
  if (!list) return nullptr;
  FileSpec* spec = nullptr;
  const int32_t err = FileSpecFromList(list, &spec, 0);
  ReleaseObject(list);
  char path[kPathBufferSize] = {};
  // A spec counts only when it gives a full path that is not empty. Otherwise it is released here
  // and the caller sees null.
  if (err != 0 || !spec || FileSpecGetFullPath(spec, path, sizeof path) != 0 || !path[0]) {
    FileSpecFree(spec);
    return nullptr;
  }
  return spec;
}

// Tells whether a usable path is declared. Nothing is loaded, so a known library can still fail to
// load later.
bool LibraryKnown(uint16_t file, uint16_t id) {
  FileSpec* spec = LibrarySpec(file, id);
  FileSpecFree(spec);
  return spec != nullptr;
}

// ---- Reports.

template <class... A>
void Report(int problem, const A&... args) {
  // One flag silences all problems, whichever alert the button was pressed in.
  if (g_no_more_errors) return;
  if (ShowAlert(kAlertUserCode, problem, args...) == 2) g_no_more_errors = true;
}

// A declaration that could not be read, told by the record layer's last error.
void ReportMissingDeclaration() {
  // An error of 0 means that the record layer itself did not fail, so the declaration is reported
  // as damaged.
  const int err = RecordLastError();
  if (err == 0) Report(kUserCodeDamaged);
  else if (err == 8) Report(kUserCodeNoMemory);
  else Report(kUserCodeFailed, static_cast<int32_t>(err));
}

// ---- Libraries.

std::string SpecPath(FileSpec* spec) {
  char path[kPathBufferSize] = {};
  if (!spec || FileSpecGetFullPath(spec, path, sizeof path) != 0) return {};
  return path;
}

// The path with its extension, or "" when the last name has none.
std::string Extension(const std::string& path) {
  // Separators are searched together with the dot, so a dot in a folder name is not taken for an
  // extension: "a.b\calc" gives "" and "a\calc.ucd" gives "ucd".
  const size_t dot = path.find_last_of(".\\/:");
  return dot != std::string::npos && path[dot] == '.' ? path.substr(dot + 1) : std::string();
}

// Paths name one library when they are equal without case, a ".UCD" library being its ".U32" twin.
std::string LibraryKey(const std::string& path) {
  // Upper case comes first, so one comparison catches each spelling of the extension.
  // "c:\x\calc.ucd" and "C:\X\Calc.u32" both become "C:\X\CALC.U32".
  std::string key = path;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string ext = Extension(key);
  if (ext == "UCD") key.replace(key.size() - 3, 3, "U32");
  return key;
}

// The pointer leads into the vector and holds only until an entry is added or erased.
LoadedLibrary* FindLoaded(const std::string& path) {
  if (!g_loaded) return nullptr;
  const std::string key = LibraryKey(path);
  for (LoadedLibrary& l : *g_loaded)
    if (LibraryKey(SpecPath(l.spec)) == key) return &l;
  return nullptr;
}

// Looks the library up on the local disks only: never among the files the plug-in downloaded, so that no
// code that came with the piece from elsewhere is loaded. 0 with the layer's last error on failure.
plat::HMODULE LoadLibraryFromPath(FileSpec* spec) {
  if (!spec || FileSpecIsInternet(spec) || FileSpecIsMemory(spec)) {
    // LoadSpec reads the last error after a 0, so a refusal that never reached the loader has to
    // set one itself.
    plat::SetLastError(plat::ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // The second round is for the twin extension alone: it is reached only when the first failed
  // with the bad-format error on a UCD file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileSpec* found = nullptr;
    std::string path;
    if (Shell().ResolveFileSpec && Shell().ResolveFileSpec(spec, &found) && found) path = SpecPath(found);
    // The resolved place is preferred, and the spec's own path serves when there is no resolver or
    // it finds nothing.
    if (path.empty()) path = SpecPath(spec);
    // The resolver may hand back the caller's own spec, which must not be freed here.
    if (found && found != spec) FileSpecFree(found);
    if (path.empty()) {
      plat::SetLastError(plat::ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (plat::HMODULE m = plat::UserCode().Load(path.c_str())) return m;
    // Kept at once, because later calls may overwrite the last error.
    const plat::DWORD code = plat::GetLastError();
    // A ".UCD" library that is no image this platform loads is looked for as its ".U32" twin.
    if (attempt > 0 || code != plat::ERROR_BAD_EXE_FORMAT || strcasecmp(Extension(path).c_str(), "UCD") != 0) {
      plat::SetLastError(code);
      return 0;
    }
    // This changes the spec it was given, so callers pass a copy they can let change.
    FileSpecSetExtension(spec, "U32");
    plat::SetLastError(code);
  }
  return 0;
}

void ReportLoadFailure(const std::string& path, plat::DWORD code) {
  if (code == plat::ERROR_BAD_EXE_FORMAT) Report(kUserCodeNotNative, kBitness, path.c_str());
  else if (code == plat::ERROR_MOD_NOT_FOUND || code == plat::ERROR_FILE_NOT_FOUND || code == 3)
    Report(kUserCodeNotFound, path.c_str());
  else Report(kUserCodeNotLoadable, path.c_str(), static_cast<int32_t>(code));
}

// Adds a loaded library to the list, which takes the spec; frees the library when that fails.
plat::HMODULE Keep(FileSpec* spec, plat::HMODULE module, int report) {
  // Owns spec and module from the call on. A list that cannot be created and a push that throws
  // both end in the cleanup below.
  if (!g_loaded) g_loaded = new (std::nothrow) std::vector<LoadedLibrary>();
  if (g_loaded) {
    try {
      g_loaded->push_back(LoadedLibrary{spec, module});
      return module;
    } catch (const std::bad_alloc&) {
    }
  }
  // The path is read before the spec is freed, because the report needs it.
  const std::string path = SpecPath(spec);
  plat::UserCode().Free(module);
  FileSpecFree(spec);
  if (report) Report(kUserCodeNoMemory, path.c_str());
  return 0;
}

// The library of a spec from the list, or loaded and added; the spec stays the caller's.
plat::HMODULE LoadSpec(FileSpec* spec, int report) {
  const std::string path = SpecPath(spec);
  if (LoadedLibrary* l = FindLoaded(path)) {
    // A library already in the list is reused as it is, so its functions share one loaded module.
    if (l->module) return l->module;
    // An entry without a module is dropped.
    FileSpecFree(l->spec);
    // The index is worked out from the pointer; after the erase l must not be used.
    g_loaded->erase(g_loaded->begin() + (l - g_loaded->data()));
  }
  // Loading may change the spec's extension and the list keeps the spec, so both work on a copy.
  FileSpec* own = FileSpecDup(spec);
  if (!own) {
    if (report) Report(kUserCodeNoMemory, path.c_str());
    return 0;
  }
  plat::HMODULE m = LoadLibraryFromPath(own);
  if (!m) {
    // Whatever the first failure was, the same name is tried once more as a u32 library. On
    // success the list keeps the spec with that extension.
    FileSpecSetExtension(own, "u32");
    m = LoadLibraryFromPath(own);
  }
  if (!m) {
    const plat::DWORD code = plat::GetLastError();
    FileSpecFree(own);
    // The report names the path that was asked for, while the code belongs to the last try.
    if (report) ReportLoadFailure(path, code);
    return 0;
  }
  return Keep(own, m, report);
}

// A resource of the library as bytes (empty when none).
std::string HeaderResource(plat::HMODULE module, const char* name) {
  std::string data;
  if (module && name && *name && plat::UserCode().FindResource(module, kHeaderResource, name, &data)) return data;
  return {};
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- Calls.

// A string argument in a block of its own, so that the callee may read and change its text in place.
bool MakeOwnTextBlock(Value* v) {
  // A text already held as a block is used directly. Other texts are copied and the value is
  // rebuilt around the new block, with the size at offset 4 including the NUL ("abc" gives 4) and
  // the handle at offset 8.
  if (ValueTextKind(v) == kTextBlock) return true;
  const char* text = LockValueText(v);
  const std::string copy = text ? text : "";
  UnlockValueText(v);
  MemHandle h = MemNewCopy(copy.c_str(), static_cast<int32_t>(copy.size() + 1));
  if (!h) return false;
  // The old text is released only once the copy exists, so a failure leaves the value as it was.
  FreeValue(v);
  ClearValue(v);
  v->b[2] = kTextBlock;
  ValuePutU32(v, 4, static_cast<uint32_t>(copy.size() + 1));
  ValuePutU32(v, 8, h);
  return true;
}

// Converts the argument in place and does not free it: the value still belongs to whoever supplied
// argv.
int32_t AsInteger(Value* v) {
  ConvertValue(v, kValueInteger);
  return ValueType(v) == kValueInteger ? ValueInteger(v) : 0;
}

double AsReal(Value* v) {
  ConvertValue(v, kValueReal);
  return ValueType(v) == kValueReal ? ValueReal(v) : 0.0;
}

// Holds the arguments in call order together with what they point to. Texts stay locked until the
// destructor runs, and the record and the empty text lie inside the frame, so it must stay in
// place until the call and the reading of its result are over.
struct CallFrame {
  std::vector<plat::UserCodeArg> args;
  std::vector<Value*> locked;  // text arguments locked for the call
  // Five words of 4 bytes make the 20 that the first word states; the second receives the window
  // handle before the call.
  uint32_t record[5] = {kHostRecordSize, 0, 0, 0, 0};
  char empty[1] = {0};

  ~CallFrame() {
    for (Value* v : locked) UnlockValueText(v);
  }
  bool Text(Value* v) {
    if (!MakeOwnTextBlock(v)) return false;
    plat::UserCodeArg a;
    a.kind = plat::UserCodeArg::kText;
    a.text = const_cast<char*>(LockValueText(v));
    locked.push_back(v);
    args.push_back(a);
    return true;
  }
  void Word(uint32_t w) {
    plat::UserCodeArg a;
    a.word = w;
    args.push_back(a);
  }
  void Real(double x, bool single) {
    plat::UserCodeArg a;
    a.kind = single ? plat::UserCodeArg::kFloat : plat::UserCodeArg::kDouble;
    // Rounding to float happens here, so the callee sees single precision even though the field is
    // a double.
    a.real = single ? static_cast<double>(static_cast<float>(x)) : x;
    args.push_back(a);
  }
  // A given argument converted by its letter; false when memory ran out.
  bool Given(char letter, Value* v) {
    switch (letter) {
      // Only the low byte is passed on: 300 becomes 44.
      case 'B': Word(static_cast<uint8_t>(AsInteger(v))); return true;
      // The low byte is read as signed and widened with its sign: 200 becomes -56, passed as
      // 0xFFFFFFC8.
      case 'C': Word(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(AsInteger(v))))); return true;
      case 'I': case 'W': case 'L': case 'U': Word(static_cast<uint32_t>(AsInteger(v))); return true;
      case 'D': Real(AsReal(v), false); return true;
      case 'F': Real(AsReal(v), true); return true;
      case 'P':
        // A string goes as a pointer to its text, and another value as a plain word.
        if (ValueType(v) == kValueString) return Text(v);
        Word(static_cast<uint32_t>(AsInteger(v)));
        return true;
      case 'S':
        ConvertValue(v, kValueString);
        return ValueType(v) == kValueString && Text(v);
      default: return true;  // passes nothing
    }
  }
  // Fills the place of an argument the calculation did not give, so the callee still receives as
  // many as it declares. A missing S points to an empty text, not to null.
  void Default(char letter) {
    switch (letter) {
      case 'B': case 'C': case 'I': case 'W': case 'L': case 'P': case 'U': Word(0); break;
      case 'D': Real(0.0, false); break;
      case 'F': Real(0.0, true); break;
      case 'S': {
        plat::UserCodeArg a;
        a.kind = plat::UserCodeArg::kText;
        a.text = empty;
        args.push_back(a);
        break;
      }
      default: break;
    }
  }
  // Compares handles with the texts locked for this call, so it works only while the frame still
  // holds them.
  bool IsArgumentBlock(MemHandle h) const {
    for (const Value* v : locked)
      if (ValueTextKind(v) == kTextBlock && ValueTextHandle(v) == h) return true;
    return false;
  }
};

void TextResult(MemHandle block, const CallFrame& frame, const char* name, Value* out) {
  // The function may hand back one of the blocks it was given: the argument keeps it, the result copies it.
  if (block && frame.IsArgumentBlock(block)) {
    // The block's size bounds the search for the NUL, since the callee may have overwritten it.
    const int32_t size = MemSize(block);
    const auto* p = static_cast<const char*>(MemLock(block));
    const std::string text = p ? std::string(p, strnlen(p, static_cast<size_t>(size))) : std::string();
    if (p) MemUnlock(block);
    SetValueText(out, text.substr(0, kReturnedTextMax).c_str());
    return;
  }
  // A block that was not among the arguments is checked and then taken over by the result without
  // a copy.
  AdoptValueText(out, ValidateReturnedTextHandle(block, name));
}

// The same word reads differently by letter: 0xFFFF gives 255 for B, -1 for C and I, and 65535 for
// W and L.
void Result(char letter, const plat::UserCodeResult& r, const CallFrame& frame, const char* name, Value* out) {
  switch (letter) {
    case 'B': SetValueInteger(static_cast<uint8_t>(r.word), out); break;
    case 'C': SetValueInteger(static_cast<int8_t>(r.word), out); break;
    case 'D': case 'F': SetValueReal(r.real, out); break;
    case 'I': SetValueInteger(static_cast<int16_t>(r.word), out); break;
    case 'W': SetValueInteger(static_cast<uint16_t>(r.word), out); break;
    case 'L': case 'P': case 'U': SetValueInteger(static_cast<int32_t>(r.word), out); break;
    case 'S': TextResult(static_cast<MemHandle>(r.word), frame, name, out); break;
    default: SetValueInteger(0, out); break;  // V
  }
}

// Accepts "@" followed by decimal digits up to 65535, so "@12" gives 12. "@", "@1a" and "@70000"
// are refused and the caller then uses the entry as a name.
bool ParseOrdinal(const std::string& entry, uint16_t* ordinal) {
  if (entry.size() < 2 || entry[0] != '@') return false;
  uint32_t n = 0;
  for (size_t i = 1; i < entry.size(); ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
    n = n * 10 + static_cast<uint32_t>(entry[i] - '0');
    // Checked after each digit, so a long row of digits cannot overflow n.
    if (n > 0xFFFF) return false;
  }
  *ordinal = static_cast<uint16_t>(n);
  return true;
}

// Each early return leaves out as the caller prepared it. The steps build on one another: the
// letters are needed before the count can be judged, and the library before its headers can be
// read.
void ExternalFunctionCall(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out) {
  if (FileLayerTrustMode() == 1) {
    ShowAlert(kAlertNotTrusting, kRefusedExternalCode);
    return;
  }
  const uint16_t file = FileOf(icon);
  const uint16_t fid = static_cast<uint16_t>(id);
  // The module system goes first, and the native path follows only when it declines the call.
  if (id <= 0xFFFF && IsKivo(file, fid) && Modules().CallExternalViaKivo &&
      Modules().CallExternalViaKivo(icon, fid, argc, argv, out))
    return;
  std::string description;
  ExternalDescription d;
  if (FunctionIdKind(id) != 1 || !GetExternalFunctionInfo(icon, fid, &description) ||
      !ParseExternalDescription(Bytes(description), description.size(), &d)) {
    ReportMissingDeclaration();
    return;
  }
  const int letters = static_cast<int>(d.letters.size());
  // A wrong number of arguments is refused only when no library is known. Otherwise the surplus is
  // dropped and missing ones get defaults further down.
  if (argc != letters && !LibraryKnown(file, fid)) {
    char title[32] = {};
    GetIconTitle(icon, title, sizeof title);
    Report(kUserCodeWrongCount, static_cast<const char*>(title));
    return;
  }
  plat::HMODULE module = LoadExternalLibrary(icon, fid, 1);
  if (!module) return;
  const std::string declared = DeclarationText(file, kHdrExternalNames, fid);
  std::string entry = DeclarationText(file, kHdrExternalEntries, fid);
  // Without a declared entry, the library's own list is asked for the name, and failing that the
  // declared name serves as the entry.
  if (entry.empty() && !declared.empty()) {
    const std::string list = HeaderResource(module, kHeaderListName);
    if (!FindDllHeaderEntry(Bytes(list), list.size(), declared.c_str(), &entry)) entry = declared;
  }
  if (entry.empty()) {
    ReportMissingDeclaration();
    return;
  }
  // A header naming another library forwards the function there.
  DllHeaderPrototype forward;
  const std::string header = HeaderResource(module, declared.c_str());
  if (ParseDllHeaderPrototype(Bytes(header), header.size(), &forward) && !forward.path.empty()) {
    FileSpec* spec = nullptr;
    module = 0;
    if (FileSpecFromPath(forward.path.c_str(), &spec) == 0 && spec) module = LoadSpec(spec, 1);
    // LoadSpec stores a duplicate in the list, so the spec made here is freed on success and
    // failure alike.
    FileSpecFree(spec);
    if (!module) {
      Report(kUserCodeNoEntry, entry.c_str());
      return;
    }
  }
  uint16_t ordinal = 0;
  const bool by_ordinal = ParseOrdinal(entry, &ordinal);
  // A null name tells the loader to go by the ordinal; with a name the ordinal stays 0.
  const void* address = plat::UserCode().Entry(module, by_ordinal ? nullptr : entry.c_str(), ordinal);
  if (!address) {
    Report(kUserCodeNoEntry, entry.c_str());
    return;
  }
  // A result letter that makes no call leaves the function uncalled.
  if (!IsCallableResultLetter(d.result)) return;
  CallFrame frame;
  if (d.host_record) {
    const plat::HWND window = Display().PresentationWindowHandle;
    frame.record[1] = static_cast<uint32_t>(window);
    plat::UserCodeArg a;
    a.kind = plat::UserCodeArg::kRecord;
    a.record = frame.record;
    // The record goes ahead of the lettered arguments, matching the A that leads the description.
    frame.args.push_back(a);
  }
  // With 3 given and 5 letters, three are converted and two defaulted; with 5 given and 3 letters,
  // the last two are ignored.
  const int given = argc < letters ? argc : letters;
  for (int i = 0; i < given; ++i) {
    if (!frame.Given(d.letters[static_cast<size_t>(i)], &argv[i])) {
      Report(kUserCodeNoMemory);
      return;
    }
  }
  for (int i = given; i < letters; ++i) frame.Default(d.letters[static_cast<size_t>(i)]);
  plat::UserCodeResult r;
  plat::UserCode().Call(address, frame.args.data(), static_cast<int>(frame.args.size()), &r);
  // Must run while the frame lives, because a text result is compared with the blocks the frame
  // has locked.
  Result(d.result, r, frame, declared.empty() ? entry.c_str() : declared.c_str(), out);
}

// ---- The compiler's links.

uint16_t LinkFunctionId(uint32_t icon, const char* name) {
  // Error codes become the 0 that the links use for no such function.
  uint16_t id = 0;
  return ExternalFunctionByName(icon, name, &id) == 0 ? id : 0;
}
int LinkFunctionName(uint32_t icon, uint16_t id, char* buffer, int size) {
  if (ExternalFunctionName(icon, buffer, size, id) != 0) return 0;
  return static_cast<int>(std::strlen(buffer));
}
int LinkArgCount(uint32_t icon, uint16_t id) {
  int n = 0;
  // The -1 keeps a missing description apart from a function with no arguments.
  return ExternalArgCount(FileOf(icon), id, &n) == 0 ? n : -1;
}
int LinkLibraryKnown(uint32_t icon, uint16_t id) { return LibraryKnown(FileOf(icon), id) ? 1 : 0; }

}  // namespace

// Gives 1 for an external function, 2 for a system function and 0 for an id in neither range.
int FunctionIdKind(uint32_t id) {
  if (id >= kExternalFirst && id <= kExternalLast) return 1;
  if (id >= kSysFuncFirst && id <= kSysFuncLast) return 2;
  return 0;
}

// ---- Descriptions and headers.

int ExternalLetterType(char letter) {
  // Gives the value type that fits a letter. -1 covers letters without one, such as V.
  switch (letter) {
    case 'B': case 'C': case 'I': case 'L': case 'P': case 'U': case 'W': return kValueInteger;
    case 'D': case 'F': return kValueReal;
    case 'S': case 'X': return kValueString;
    default: return -1;
  }
}

// The letter is tested first because strchr also finds the string's closing NUL and would accept
// 0.
bool IsCallableResultLetter(char letter) { return letter && std::strchr("BCDFILPSUVW", letter) != nullptr; }

// The first byte is the result letter, an A right after it asks for the host record, and the rest
// are arguments. "IALS" gives result I, the record and letters "LS"; "IV" gives no arguments.
bool ParseExternalDescription(const uint8_t* data, size_t size, ExternalDescription* out) {
  *out = ExternalDescription{};
  if (!data || size == 0 || data[0] == 0) return false;
  out->result = static_cast<char>(data[0]);
  std::string letters(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!letters.empty() && letters[0] == 'A') {
    out->host_record = true;
    letters.erase(0, 1);
  }
  // V means no arguments only when it stands alone.
  if (letters == "V") letters.clear();
  out->letters = letters;
  return true;
}

// The list is a row of NUL-ended lines, searched without regard to case. For "add" the line
// "Add=_Add@8" gives "_Add@8", while a plain "Add" gives "Add", in the list's own spelling.
bool FindDllHeaderEntry(const uint8_t* data, size_t size, const char* name, std::string* entry) {
  if (!data || !name) return false;
  size_t at = 0;
  while (at < size) {
    const char* line = reinterpret_cast<const char*>(data + at);
    const size_t n = strnlen(line, size - at);
    // A line may lack its NUL at the end of the data, so its length is bounded by the bytes left.
    if (n == 0) break;  // the empty line ends the list
    at += n + 1;
    const std::string text(line, n);
    const size_t eq = text.find('=');
    std::string left = text.substr(0, eq);
    // A name over the limit is passed over, not shortened, so it cannot match by its first part.
    if (left.size() > static_cast<size_t>(kExternalNameMax)) continue;
    if (strcasecmp(left.c_str(), name) != 0) continue;
    if (eq == std::string::npos) {
      *entry = left;
    } else {
      size_t e = eq + 1;
      while (e < text.size() && (text[e] == ' ' || text[e] == '\t')) ++e;
      *entry = text.substr(e, kExternalNameMax);
    }
    return !entry->empty();
  }
  return false;
}

// Reads up to three NUL-ended texts: path, result and arguments. The first two are required, and
// missing arguments stay empty.
bool ParseDllHeaderPrototype(const uint8_t* data, size_t size, DllHeaderPrototype* out) {
  *out = DllHeaderPrototype{};
  if (!data) return false;
  std::string parts[3];
  size_t at = 0;
  int got = 0;
  for (; got < 3 && at < size; ++got) {
    const char* p = reinterpret_cast<const char*>(data + at);
    const size_t n = strnlen(p, size - at);
    parts[got].assign(p, n);
    // This may step past size when the last text has no NUL; the loop condition then ends the
    // reading.
    at += n + 1;
  }
  if (got < 2) return false;
  out->path = parts[0];
  out->result = parts[1];
  out->arguments = parts[2];
  return true;
}

// Only the first letter of the result is used: result "L" with arguments "IS" gives "LIS", the
// form ParseExternalDescription reads.
std::string DescriptionFromPrototype(const DllHeaderPrototype& p) {
  if (p.result.empty()) return {};
  return std::string(1, p.result[0]) + p.arguments;
}

// ---- Declarations.

int ExternalFunctionByName(uint32_t icon, const char* name, uint16_t* out_id) {
  *out_id = 0;
  if (!name || !*name) return kExternalErrUnknown;
  const RecordId record = DeclarationRecord(FileOf(icon), kHdrExternalNames);
  if (!record) return kExternalErrUnknown;
  struct Search {
    const char* name;
    uint16_t found;
  } search{name, 0};
  // The callback gives 1 to go on and 0 to stop, so the first matching name wins. Stored names are
  // shortened to the limit before the comparison and the sought name is not.
  RecPropEnumerate(
      record,
      [](uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) -> int {
        auto* s = static_cast<Search*>(context);
        std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
        if (text.size() > static_cast<size_t>(kExternalNameMax)) text.resize(kExternalNameMax);
        if (text == "%" || FunctionIdKind(tag) != 1 || strcasecmp(text.c_str(), s->name) != 0) return 1;
        s->found = tag;
        return 0;
      },
      &search);
  if (!search.found) return kExternalErrUnknown;
  *out_id = search.found;
  return 0;
}

int ExternalFunctionName(uint32_t icon, char* buffer, int size, uint16_t id) {
  // Emptied before anything can fail, so an error leaves an empty string and not old text.
  if (buffer && size > 0) buffer[0] = 0;
  if (FunctionIdKind(id) != 1) return kExternalErrUnknown;
  const std::string name = DeclarationText(FileOf(icon), kHdrExternalNames, id);
  if (name.empty()) return kExternalErrUnknown;
  if (buffer && size > 0) StrCopyN(buffer, name.c_str(), static_cast<size_t>(size));
  return 0;
}

int ExternalArgCount(uint16_t file, uint16_t id, int* out_count) {
  *out_count = 0;
  if (IsKivo(file, id)) {
    *out_count = Modules().ScriptMethodArgCount ? Modules().ScriptMethodArgCount(file, id) : 0;
    return 0;
  }
  std::string description;
  ExternalDescription d;
  // Only the file part of the node id is used on this path, so index 0 will do when there is no
  // icon at hand.
  if (!GetExternalFunctionInfo(MakeNodeId(file, 0), id, &description) ||
      !ParseExternalDescription(Bytes(description), description.size(), &d))
    return kExternalErrNoDescription;
  *out_count = static_cast<int>(d.letters.size());
  return 0;
}

// Here n counts from 0, and a number past the last letter gives -1 like a missing description.
int ExternalArgType(uint16_t file, uint16_t id, int n) {
  if (IsKivo(file, id)) return Modules().ScriptMethodArgType ? Modules().ScriptMethodArgType(file, id, n) : -1;
  std::string description;
  ExternalDescription d;
  if (n < 0 || !GetExternalFunctionInfo(MakeNodeId(file, 0), id, &description) ||
      !ParseExternalDescription(Bytes(description), description.size(), &d) ||
      static_cast<size_t>(n) >= d.letters.size())
    return -1;
  return ExternalLetterType(d.letters[static_cast<size_t>(n)]);
}

// A stored description wins. Only without one is the library loaded, quietly, and the description
// made from its header.
bool GetExternalFunctionInfo(uint32_t icon, uint16_t id, std::string* description) {
  description->clear();
  if (FunctionIdKind(id) != 1) return false;
  const uint16_t file = FileOf(icon);
  ExternalDescription d;
  std::string stored = DeclarationBytes(file, kHdrExternalDescriptions, id);
  if (ParseExternalDescription(Bytes(stored), stored.size(), &d)) {
    description->assign(stored.c_str(), strnlen(stored.c_str(), stored.size()));
    return true;
  }
  plat::HMODULE module = LoadExternalLibrary(icon, id, 0);
  if (!module) return false;
  DllHeaderPrototype p;
  for (const std::string& name :
       {DeclarationText(file, kHdrExternalEntries, id), DeclarationText(file, kHdrExternalNames, id)}) {
    // The entry name is tried before the declared one, and the first name that has a header
    // settles the matter even if that header does not parse.
    if (name.empty()) continue;
    const std::string header = HeaderResource(module, name.c_str());
    if (header.empty()) continue;
    if (ParseDllHeaderPrototype(Bytes(header), header.size(), &p)) *description = DescriptionFromPrototype(p);
    break;
  }
  return !description->empty();
}

plat::HMODULE LoadExternalLibrary(uint32_t icon, uint16_t id, int report) {
  // Gives no report in this mode; ExternalFunctionCall has shown its own alert before it would get
  // here.
  if (FileLayerTrustMode() == 1) return 0;
  FileSpec* spec = LibrarySpec(FileOf(icon), id);
  if (!spec) {
    if (report) ReportMissingDeclaration();
    return 0;
  }
  plat::HMODULE m = LoadSpec(spec, report);
  // The list holds its own duplicate, so this spec is no longer needed whether or not the load
  // worked.
  FileSpecFree(spec);
  return m;
}

// Returns the block with a NUL in place, or 0 when there is none or it cannot be locked.
MemHandle ValidateReturnedTextHandle(MemHandle block, const char* name) {
  if (!block) return 0;
  auto* p = static_cast<char*>(MemLock(block));
  if (!p) {
    Report(kUserCodeBadHandle, name);
    if (MemIsDiscarded(block)) MemFree(block);
    return 0;
  }
  // The result will keep this block, so its contents must not be discardable from now on.
  MemSetDiscardable(block, 0);
  const int32_t size = MemSize(block);
  const int32_t scan = size < kReturnedTextScan ? size : kReturnedTextScan;
  if (scan > 0 && !std::memchr(p, 0, static_cast<size_t>(scan))) {
    // A block of 10 bytes without a NUL is reported as unterminated and keeps 9 characters. One
    // larger than the limit is too long and keeps kReturnedTextMax characters.
    if (size <= kReturnedTextMax) Report(kUserCodeTextUnterminated, name);
    else Report(kUserCodeTextTooLong, name, kReturnedTextMax);
    p[scan - 1] = 0;
  }
  MemUnlock(block);
  return block;
}

// Gives 0 whatever happened: problems have already been reported, and the evaluation goes on with
// what out holds.
int CallExternalChecked(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out) {
  ExternalFunctionCall(icon, id, argc, argv, out);
  return 0;
}

// Releases the libraries in the reverse of the order they were loaded. The null pointer afterwards
// lets the next load start a new list.
void FreeExternalLibraries() {
  if (!g_loaded) return;
  for (auto it = g_loaded->rbegin(); it != g_loaded->rend(); ++it) {
    if (it->module) plat::UserCode().Free(it->module);
    FileSpecFree(it->spec);
  }
  delete g_loaded;
  g_loaded = nullptr;
}

// Brings the reports back and leaves the loaded libraries alone.
void ResetExternalLibraries() { g_no_more_errors = false; }

int LoadedExternalLibraryCount() { return g_loaded ? static_cast<int>(g_loaded->size()) : 0; }

int ExternalErrorsSuppressed() { return g_no_more_errors ? 1 : 0; }

// Until this has run, the compiler's links answer that there are no external functions, and
// closing does not free the libraries.
void InstallExternalFunctions() {
  SetExternalCallHandler(CallExternalChecked);
  g_compiler_links.external_function_id = LinkFunctionId;
  g_compiler_links.external_function_name = LinkFunctionName;
  g_compiler_links.external_arg_count = LinkArgCount;
  g_compiler_links.external_library_known = LinkLibraryKnown;
  CloseHooks().free_external_libraries = FreeExternalLibraries;
}
