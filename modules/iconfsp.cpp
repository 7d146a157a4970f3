/*
 * Works out which file an icon names and stores a newly chosen one. The name comes from the
 * override variable if that holds text, otherwise from evaluating the icon's property;
 * IconFileSpecName makes this choice for the URL test and the FileSpec conversion, while
 * IconFileSpecGetText and IconFileSpecGetPath look at the property alone. In the other direction
 * IconFileSpecSetFromSpec quotes a path, compiles it and stores the code as the property. An
 * IconFileSpec is just an icon and a property number, so the name is worked out anew at each call.
 */
#include "modules/iconfsp.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/inetfsp.h"
#include "base/node.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/ev_scan.h"
#include "expr/eval.h"
#include "expr/var.h"
#include "modules/services.h"

namespace {

constexpr uint32_t kIconUrlSchemes = kSchemeHttp | kSchemeFile | kSchemeRtsp;

// The value as a text; the value is freed.
std::string TakeText(Value* v) {
  ConvertValue(v, kValueString);
  // The locked text belongs to the value, so it is copied before the unlock and the free. A value
  // without text gives an empty string.
  const char* t = LockValueText(v);
  std::string s = t ? t : "";
  UnlockValueText(v);
  FreeValue(v);
  return s;
}

// Clears the output first, so a caller that ignores the result, as IconFileSpecGetText does, sees
// an empty text on failure.
bool EvaluatedProperty(const IconFileSpec* spec, std::string* out) {
  out->clear();
  if (!spec || !Engine().EvaluateIconProperty) return false;
  Value v{};
  if (Engine().EvaluateIconProperty(spec->icon, spec->property, &v, 0) != 0) {
    FreeValue(&v);
    return false;
  }
  *out = TakeText(&v);
  return true;
}

// The variable's stored value is only looked at: the text is taken from a copy.
std::string OverrideName(const IconFileSpec* spec) {
  Value stored{};
  if (!spec->icon || ReadVariableValue(spec->icon, kFileNameOverrideVariable, &stored) == 0) return {};
  // TakeText converts and frees what it is given, which would destroy the variable's own value. An
  // empty result, also after a failed copy, means that there is no override.
  Value v{};
  if (CopyValue(&v, &stored) != 0) return {};
  return TakeText(&v);
}

}  // namespace

int32_t IconFileSpecInit(IconFileSpec* spec, uint32_t icon, uint16_t property) {
  spec->icon = icon;
  spec->property = property;
  return 0;
}

// A spec owns nothing, so this just resets its fields; the object itself is not deleted.
void IconFileSpecFree(IconFileSpec* spec) { *spec = IconFileSpec(); }

uint32_t IconFileSpecPropertyFromDescriptor(const SpecDescriptor* d) { return d && d->kind == 3 ? d->value : 6; }

int32_t IconFileSpecSetFromDescriptor(IconFileSpec* spec, const SpecDescriptor* d) {
  if (!d) return kSpecCannotResolve;
  if (d->kind != 3) spec->property = static_cast<uint16_t>(d->value);
  return 0;
}

uint32_t IconFileSpecDescriptorKind(int32_t argument) { return argument == 1 ? 10 : 6; }

int32_t IconFileSpecFillDescriptor(const IconFileSpec* spec, int32_t argument, SpecDescriptor* d) {
  if (!d) return kSpecNull;
  // Argument 1 succeeds without touching the descriptor.
  if (argument == 1) return 0;
  d->kind = 2;
  d->value = spec->property;
  return 0;
}

bool IconFileSpecName(const IconFileSpec* spec, std::string* out) {
  if (!spec) return false;
  std::string name = OverrideName(spec);
  if (!name.empty()) {
    *out = name;
    return true;
  }
  return EvaluatedProperty(spec, out);
}

int32_t IconFileSpecGetText(const IconFileSpec* spec, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  std::string text;
  EvaluatedProperty(spec, &text);
  StrCopyN(buffer, text.c_str(), size);
  return 0;
}

int IconFileSpecIsUrl(const IconFileSpec* spec) {
  std::string name;
  return IconFileSpecName(spec, &name) && IsUrlScheme(name.c_str(), kIconUrlSchemes) ? 1 : 0;
}

FileSpec* IconFileSpecToFileSpec(const IconFileSpec* spec, int32_t) {
  std::string name;
  if (!IconFileSpecName(spec, &name) || name.empty()) return nullptr;
  // The name may be in the modules' path form, so it is brought into local form before it is
  // parsed.
  char local[kPathBufferSize];
  LocalPathFromModulePath(name.c_str(), local, sizeof local);
  FileSpec* file = nullptr;
  // A relative name is the piece's: it is completed against the piece's folder, never the process's.
  if (FileSpecFromPath(local, &file) != 0 || FileSpecResolveAgainstPiece(file) != 0) {
    FileSpecFree(file);
    return nullptr;
  }
  // Normalised as every spec given out: a shell link names its target (one that cannot be read leaves
  // the link's own path), and a relative target is again the piece's.
  if (FileSpecResolveShortcut(file) == 0) FileSpecResolveAgainstPiece(file);
  return file;
}

int32_t IconFileSpecGetPath(const IconFileSpec* spec, char* buffer, int32_t size, int32_t) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  std::string text;
  if (EvaluatedProperty(spec, &text)) LocalPathFromModulePath(text.c_str(), buffer, size);
  return 0;
}

// Puts a backslash before quotes and backslashes: the 4 characters C:\a become 7 with the quotes
// and the doubled backslash, and need a size of 8 with the terminator. Two-byte characters are
// copied whole, because their second byte can have the value of a backslash without being one.
bool QuotePathLiteral(const char* text, std::string* out, int32_t size) {
  out->assign(1, '"');
  for (const char* p = text; *p;) {
    int n = CharByteLength(p);
    // A lead byte with nothing after it counts as one byte, otherwise the loop would step over the
    // terminator.
    if (n == 2 && !p[1]) n = 1;
    if (n == 1 && (*p == '"' || *p == '\\')) out->push_back('\\');
    out->append(p, static_cast<size_t>(n));
    p += n;
  }
  out->push_back('"');
  return static_cast<int32_t>(out->size()) + 1 <= size;
}

int32_t IconFileSpecSetFromSpec(IconFileSpec* spec, FileSpec* file) {
  if (!spec || !spec->icon) return 0;  // nothing to store into
  std::vector<char> path(kStoredPathMax + 1, '\0');
  if (file && FileSpecGetFullPath(file, path.data(), kStoredPathMax + 1) != 0) path[0] = '\0';
  // The whole path or nothing: a literal cut short would name another file.
  if (std::strlen(path.data()) >= static_cast<size_t>(kStoredPathMax) && file) {
    std::vector<char> whole(kUrlBufferSize, '\0');
    FileSpecGetFullPath(file, whole.data(), kUrlBufferSize);
    if (std::strlen(whole.data()) > static_cast<size_t>(kStoredPathMax)) return kSpecCannotResolve;
  }
  std::string literal;
  // A path that fits can still fail here through its escapes: 410 characters, two quotes and the
  // terminator make 413, which leaves room for 99 added backslashes in 512 bytes.
  if (!QuotePathLiteral(path.data(), &literal, kQuotedPathSize)) return kSpecCannotResolve;
  // The compiler is given a writable, terminated copy instead of the string's own buffer.
  std::vector<char> text(literal.begin(), literal.end());
  text.push_back('\0');
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  // Success without code also counts as failure. The old property is still untouched at this
  // point.
  if (CompileExpression(spec->icon, text.data(), &code, &offset, 0, 0, 0, &start, &length) != 0 || !code) {
    if (code) MemFree(code);
    return kSpecCannotResolve;
  }
  int e = NodeSetProp(spec->icon, spec->property, code);
  MemFree(code);
  if (e != 0) return kSpecCannotResolve;
  // Clears the data kept under the property number plus 2000, for example 3700 for property 1700,
  // once the new expression is in place.
  NodeSetPropData(spec->icon, static_cast<uint16_t>(spec->property + 2000), nullptr, 0);
  return 0;
}

void InstallIconFileSpecs() {
  ModulesServices& m = Modules();
  // Returns null when memory runs out. Objects made here must go back through IconFileSpecRelease,
  // which deletes them.
  m.IconFileSpecCreate = []() -> IconFileSpec* { return new (std::nothrow) IconFileSpec(); };
  m.IconFileSpecRelease = [](IconFileSpec* spec) { delete spec; };
  m.IconFileSpecInit = [](IconFileSpec* spec, uint32_t icon, uint16_t property) -> int32_t {
    return spec ? IconFileSpecInit(spec, icon, property) : kSpecNull;
  };
  m.IconFileSpecGetText = [](IconFileSpec* spec, char* buffer, int32_t size) -> int32_t {
    return IconFileSpecGetText(spec, buffer, size);
  };
  m.IconFileSpecToFileSpec = [](IconFileSpec* spec) -> FileSpec* { return IconFileSpecToFileSpec(spec, 0); };
  m.IconFileSpecIsUrl = [](IconFileSpec* spec) -> int32_t { return spec ? IconFileSpecIsUrl(spec) : 0; };
}
