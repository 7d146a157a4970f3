/*
 * Implements file specs: objects that hold either a memory block or a path split into volume,
 * folder, name and extension. LocalFileSpec keeps one text plus offsets and part flags; Parse sets
 * them all together, while SetFolder and SetName replace one section and adjust the rest.
 * PathFileSpec builds its defaults, such as the base name and extension, on GetName, SetName and
 * the folder calls. Paths on mapped drives can be rewritten to their network form on the way in.
 * Getters empty the buffer and return kSpecAbsent when a part is missing, and text is walked by
 * whole characters because it may be double-byte.
 */
#include "base/fsp_w.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/fs_w.h"
#include "base/str.h"
#include "engine/services.h"
#include "modules/services.h"
#include "platform/fs.h"
#include "platform/vinstall.h"

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Byte offset of the last separator ('\' or '/', never a trail byte), or -1.
int LastSeparator(const char* text) {
  const char* a = StrFindLastChar(text, '\\');
  const char* b = StrFindLastChar(text, '/');
  const char* last = a > b ? a : b;
  return last ? static_cast<int>(last - text) : -1;
}

// Whether the text's second character is its first colon, after a single-byte first character (drive
// letters are never double-byte).
bool HasDrivePart(const char* text) {
  const char* colon = StrFindChar(text, ':');
  return colon && colon == text + 1 && CharByteLength(text) == 1;
}

// The last character of text is a single-byte separator.
bool EndsWithSeparator(const std::string& t) {
  if (t.empty()) return false;
  const char* start = t.c_str();
  // Steps back one whole character, so a trail byte that equals a backslash does not count as a
  // separator.
  const char* last = StrPrevChar(start, start + t.size(), 0);
  return last + 1 == start + t.size() && IsSep(*last);
}

// Gives 0 even for a null buffer or a text too long for it, so a getter can return the result
// directly.
int32_t CopyText(char* buffer, int32_t size, const std::string& text) {
  if (buffer && size > 0) StrCopyN(buffer, text.c_str(), size);
  return 0;
}

// Empties the buffer as well, so callers that ignore the result still read an empty text.
int32_t CopyAbsent(char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return kSpecAbsent;
}

// Length of the server-and-share prefix of text including the separator after the share; 0 when the
// text does not start with a complete one.
int32_t UncPrefixOf(const char* text) {
  // \\srv\pub\x gives 10, while \\srv\pub gives 0 because no separator follows the share.
  if (!IsSep(text[0]) || !IsSep(text[1])) return 0;
  const char* p = text + 2;
  int seps = 0;
  while (*p) {
    if (IsSep(*p) && ++seps == 2) return static_cast<int32_t>(p - text + 1);
    p += CharByteLength(p);
  }
  return 0;
}

// Components for shortening: with_prefix takes a leading "X:" (its backslash skipped) or "\\server\share"
// as one; the rest is split at backslashes (never at a trail byte).
std::vector<std::string> SplitComponents(const std::string& text, bool with_prefix) {
  // C:\a\b.txt with the prefix gives C:, a and b.txt. There is at least one part even for an empty
  // text, which ShortenToFit relies on when it takes the last one. A trailing backslash gives an
  // empty last part.
  std::vector<std::string> parts;
  const char* s = text.c_str();
  const char* p = s;
  if (with_prefix) {
    if (HasDrivePart(s)) {
      parts.emplace_back(s, 2);
      p = s + 2;
      if (*p == '\\') ++p;
    } else if (s[0] == '\\' && s[1] == '\\') {
      const char* q = s + 2;
      int seps = 0;
      while (*q) {
        if (*q == '\\' && ++seps == 2) break;
        q += CharByteLength(q);
      }
      parts.emplace_back(s, q - s);
      p = *q ? q + 1 : q;
      if (!*q) return parts;
    }
  }
  for (;;) {
    const char* sep = StrFindChar(p, '\\');
    if (!sep) {
      parts.emplace_back(p);
      break;
    }
    parts.emplace_back(p, sep - p);
    p = sep + 1;
  }
  return parts;
}

std::string ShortenToFit(const std::string& text, int32_t size, bool with_prefix) {
  if (static_cast<int32_t>(text.size()) < size) return text;
  std::vector<std::string> c = SplitComponents(text, with_prefix);
  int32_t budget = size - 1;
  size_t n = c.size();
  size_t front = 0, back = 0;  // components taken from the start and from the end
  int32_t used = 0;
  for (size_t taken = 0; front + back < n; ++taken) {
    bool from_end = taken % 2 == 0;
    const std::string& comp = from_end ? c[n - 1 - back] : c[front];
    // The second component pays 5 for the "..." and the separators on both sides of it; later ones
    // pay 1 for their own separator.
    int32_t cost = static_cast<int32_t>(comp.size()) + (taken == 0 ? 0 : taken == 1 ? 5 : 1);
    if (used + cost > budget) break;
    used += cost;
    (from_end ? back : front)++;
  }
  // Without a component from each end there is nothing to put the dots between, so the last name
  // alone is used, cut to size.
  if (front + back < 2 || front == 0) {
    std::string name = c.back();
    std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 1));
    StrCopyN(buf.data(), name.c_str(), size);
    return buf.data();
  }
  std::string r;
  for (size_t i = 0; i < front; ++i) r += c[i] + "\\";
  r += "...";
  for (size_t i = n - back; i < n; ++i) r += "\\" + c[i];
  return r;
}

// Windows labels and menus take a single & as the mark of an access key, so each one is doubled to
// show as itself. The length test leaves double-byte characters alone.
std::string DoubleAmpersands(const std::string& text) {
  std::string r;
  for (const char* p = text.c_str(); *p;) {
    int n = CharByteLength(p);
    if (n == 1 && *p == '&') r += '&';
    r.append(p, n);
    p += n;
  }
  return r;
}

// The critical-error and open-file boxes are suppressed around every disk probe.
struct QuietErrors {
  // The error mode is shared by the whole process, so the old one is put back when the guard goes
  // out of scope, early returns included.
  plat::UINT old = plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS | plat::SEM_NOOPENFILEERRORBOX);
  ~QuietErrors() { plat::SetErrorMode(old); }
};

}  // namespace

// ---- shared helpers ----------------------------------------------------------------------------------

void PathShortenToFit(char* text, int32_t size, bool with_prefix) {
  if (!text || size < 1) return;
  std::string r = ShortenToFit(text, size, with_prefix);
  std::memcpy(text, r.c_str(), r.size() + 1);  // never longer than the text it came from
}

// Splits a byte count into units * sectors * bytes so that each factor fits a signed 32-bit value.
// 3 GiB gives 3145728 * 1 * 1024, and 4 TiB gives 4194304 * 1024 * 1024. Counts above 2147483647
// lose any remainder below the block size, and units stop at 2147483647. Null outputs are skipped.
void DiskSpaceFromBytes(uint64_t bytes, uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector) {
  constexpr uint64_t kMax = 2147483647u;
  uint32_t u, spu = 1, bps;
  if (bytes > kMax) {
    bps = 1024;
    uint64_t k = bytes / 1024;
    if (k > kMax) {
      spu = 1024;
      k = bytes / 1048576;
      if (k > kMax) k = kMax;
    }
    u = static_cast<uint32_t>(k);
  } else if (bytes == 0) {
    u = 0;
    bps = 1;
  } else {
    // Finds the largest power of two up to 1024 that divides the count exactly: 1000 gives 125
    // units of 8 bytes, and 6144 gives 6 of 1024.
    bps = 1;
    while (bps < 1024 && bytes % (bps * 2) == 0) bps *= 2;
    u = static_cast<uint32_t>(bytes / bps);
  }
  if (units) *units = u;
  if (sectors_per_unit) *sectors_per_unit = spu;
  if (bytes_per_sector) *bytes_per_sector = bps;
}

// Style 0 shows the name, 1 the full path with doubled ampersands, and other values the full path
// as it is. Only the low 16 bits count. Whether the spec is empty is judged by full, so a path
// without a name shows an empty text, not Unknown.
void DisplayFromText(const char* name, const char* full, char* buffer, int32_t size, uint32_t style,
                     bool with_prefix) {
  if (!buffer || size < 1) return;
  style &= 0xFFFF;
  bool empty = !full || !*full;
  if (style == 0 || style == 1) {
    if (empty) {
      StrCopyN(buffer, "Unknown", size);
      return;
    }
    if (style == 0) {
      StrCopyN(buffer, ShortenToFit(name ? name : "", size, with_prefix).c_str(), size);
      return;
    }
    // Doubling follows the shortening and can make the text longer than size again, so the copy
    // below is bounded too.
    std::string s = DoubleAmpersands(ShortenToFit(full, size, with_prefix));
    StrCopyN(buffer, s.c_str(), size);
    return;
  }
  StrCopyN(buffer, empty ? "" : full, size);
}

// ---- FileSpec and MemoryFileSpec ------------------------------------------------------------------------

void FileSpec::Destroy(uint32_t flags) {
  if (flags & 1) delete this;
  else Release();
}

// Frees the block this spec owns and clears the handle, so a second call does nothing.
void MemoryFileSpec::Release() {
  if (block) MemFree(block);
  block = 0;
  size = 0;
  user_word = 0;
}

int32_t MemoryFileSpec::Reset() {
  Release();
  return 0;
}

int32_t MemoryFileSpec::GetDisplayName(char* buffer, int32_t size_, uint32_t) {
  CopyText(buffer, size_, "Memory Based File");
  return 0;
}

// ---- PathFileSpec defaults ----------------------------------------------------------------------------

int32_t PathFileSpec::SetFolderFromBlock(MemHandle block) {
  if (!block) return 0;
  int32_t n = MemSize(block);
  const char* p = static_cast<const char*>(MemLock(block));
  if (!p) return kSpecNoMemory;
  // The search for the NUL stops at the block's size, so the text in the block need not be
  // terminated. The block is only read and stays with the caller.
  std::string text(p, strnlen(p, static_cast<size_t>(n)));
  MemUnlock(block);
  return SetFolder(text.c_str());
}

int32_t PathFileSpec::GetFolderBlock(MemHandle* block, int32_t* size) {
  MemHandle h = MemAlloc(kPathBufferSize, kMemMovableZero);
  if (!h) return kSpecNoMemory;
  char* p = static_cast<char*>(MemLock(h));
  int32_t r = GetFolder(p, kPathBufferSize);
  MemUnlock(h);
  // The caller owns the block handed out, even when GetFolder failed and r is not 0. The size
  // reported below is that of the whole block, not the length of the text.
  if (block) *block = h;
  else MemFree(h);
  if (size) *size = kPathBufferSize;
  return r;
}

int32_t PathFileSpec::GetAbsolutePath(char* buffer, int32_t size) {
  const char* text = Text();
  if (!*text) return CopyAbsent(buffer, size);
  // Relative paths are completed against the running piece's folder, passed along instead of made current.
  char piece[kPathBufferSize] = "";
  if (Engine().GetFileLocationText) Engine().GetFileLocationText(piece, sizeof piece);
  std::string full;
  if (plat::vinstall::Normalize(text, &full, piece) != 0) return CopyAbsent(buffer, size);
  return CopyText(buffer, size, full);
}

int32_t PathFileSpec::GetBaseName(char* buffer, int32_t size) {
  std::vector<char> name(2048);
  int32_t r = GetName(name.data(), 2048);
  if (r) {
    CopyAbsent(buffer, size);
    return r;
  }
  // Cuts at the last dot: a.tar.gz gives a.tar, and .txt gives an empty text.
  if (char* dot = StrFindLastChar(name.data(), '.')) *dot = '\0';
  return CopyText(buffer, size, name.data());
}

int32_t PathFileSpec::GetExtension(char* buffer, int32_t size) {
  std::vector<char> name(2048);
  int32_t r = GetName(name.data(), 2048);
  if (r) {
    CopyAbsent(buffer, size);
    return r;
  }
  // A name without a dot gives an empty extension and result 0; kSpecAbsent is left for a spec
  // without a name.
  const char* dot = StrFindLastChar(name.data(), '.');
  return CopyText(buffer, size, dot ? dot + 1 : "");
}

// Drops whatever follows the last dot, then adds the new extension; an empty or null text just
// removes the old one. A spec with no name gets a name made of the dot and the extension.
int32_t PathFileSpec::SetExtension(const char* text) {
  std::string ext = text ? text : "";
  std::vector<char> buf(2048);
  if (GetName(buf.data(), 2048) == 0 && buf[0]) {
    std::string name = buf.data();
    if (char* dot = StrFindLastChar(buf.data(), '.')) name.resize(static_cast<size_t>(dot - buf.data()));
    if (ext.size() < 259) {
      // The name gives way to the extension, losing one whole character at a time until both fit
      // with the dot.
      while (!name.empty() && name.size() + 1 + ext.size() > static_cast<size_t>(kMaxPathChars)) {
        const char* start = name.c_str();
        name.resize(static_cast<size_t>(StrPrevChar(start, start + name.size(), 0) - start));
      }
      if (!ext.empty()) name += "." + ext;
    }
    return SetName(name.c_str());
  }
  if (!ext.empty()) return SetName(("." + ext).c_str());
  return 0;
}

// ---- LocalFileSpec ------------------------------------------------------------------------------------

int32_t LocalFileSpec::Reset() {
  // Clears user_word and turns normalise back on too, so code that parses again and needs the old
  // values must save them first, as DriveToUnc does.
  HandleStringClear(&path);
  parts = 0;
  volume_length = folder_length = name_offset = name_length = 0;
  user_word = 0;
  normalise = 1;
  return 0;
}

// Splits a path at its last separator. C:\music\a.wav gets volume_length 2, folder_length 9,
// name_offset 9 and name_length 5; the folder length includes the drive and the last separator.
// C:a.wav has a volume and a name but no folder. The fields are set only after the text is stored,
// so a failure leaves them as Reset made them.
int32_t LocalFileSpec::Parse(const char* text) {
  std::string t = text ? text : "";  // copied first: text may be this spec's own path
  Reset();
  // Offsets and lengths are 16-bit fields, so a longer text is clipped, at a character boundary,
  // before they are computed.
  if (t.size() > 0xFFFF) t.resize(static_cast<size_t>(StrClipLength(t.c_str(), 0xFFFF)));
  const char* s = t.c_str();
  uint8_t p = 0;
  uint16_t vol = 0, folder = 0, off = 0;
  std::string full;
  int last = LastSeparator(s);
  if (last >= 0) {
    folder = static_cast<uint16_t>(last + 1);
    p |= kPartFolder;
    if (HasDrivePart(s)) {
      p |= kPartVolume;
      vol = 2;
    }
    off = folder;
    full = t;
  } else if (const char* colon = StrFindChar(s, ':')) {
    // With no separator, only a drive prefix survives; other text up to the first colon is
    // dropped, so ab:c.wav becomes c.wav.
    if (HasDrivePart(s)) {
      p |= kPartVolume;
      vol = 2;
      full = t.substr(0, 2);
    }
    off = static_cast<uint16_t>(full.size());
    full += colon + 1;
  } else {
    full = t;
  }
  std::string name = full.substr(off);
  if (!name.empty()) {
    p |= kPartName;
    if (StrFindChar(name.c_str(), '.')) p |= kPartExtension;
  }
  if (HandleStringSet(&path, full.c_str()) != 0) return kSpecNoMemory;
  parts = p;
  volume_length = vol;
  folder_length = folder;
  name_offset = off;
  name_length = static_cast<uint16_t>(name.size());
  return 0;
}

int32_t LocalFileSpec::SetPath(const char* text) {
  int32_t r = Parse(text);
  // Both parts are required: in X:a.wav DriveToUnc would find no separator to continue from and
  // would lose the name.
  if (r == 0 && normalise && (parts & kPartVolume) && (parts & kPartFolder)) r = DriveToUnc();
  return r;
}

// Replaces a mapped drive with its remote name: with X: mapped to \\srv\pub, X:\a\b.wav becomes
// \\srv\pub\a\b.wav. A drive that is not mapped leaves the spec unchanged and gives 0.
int32_t LocalFileSpec::DriveToUnc() {
  std::string t = Text();
  char remote[kPathBufferSize];
  if (t.empty() || !MappedDriveRemoteName(t[0], remote, sizeof remote)) return 0;
  const char* sep = StrFindAnyChar(t.c_str(), "\\/");
  std::string rewritten = std::string(remote) + "\\" + (sep ? sep + 1 : "");
  // Parse resets these two fields, so they are carried across it.
  uint32_t word = user_word, norm = normalise;
  int32_t r = Parse(rewritten.c_str());
  user_word = word;
  normalise = norm;
  return r;
}

int32_t LocalFileSpec::CopyFrom(const LocalFileSpec& o) {
  if (this == &o) return 0;
  // The text is assigned first, since it is the only step that can fail; the offsets are not
  // touched unless it succeeds.
  if (HandleStringAssign(&path, &o.path) != 0) return kSpecNoMemory;
  parts = o.parts;
  volume_length = o.volume_length;
  folder_length = o.folder_length;
  name_offset = o.name_offset;
  name_length = o.name_length;
  user_word = o.user_word;
  normalise = o.normalise;
  return 0;
}

int32_t LocalFileSpec::GetDisplayName(char* buffer, int32_t size, uint32_t style) {
  std::string t = Text();
  DisplayFromText(t.c_str() + name_offset, t.c_str(), buffer, size, style, true);
  return 0;
}

// Gives 0 on failure as well and then leaves the spec empty, so callers have to look at the path.
// On success GetTempFileNameA, called with 0 as its number, has also created the file on disk.
int32_t LocalFileSpec::MakeTempName() {
  Reset();
  QuietErrors quiet;
  char folder[kPathBufferSize];
  plat::DWORD n = plat::GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder) return 0;
  char name[plat::MAX_PATH];
  if (plat::GetTempFileNameA(folder, "untit", 0, name) == 0) return 0;
  SetPath(name);
  return 0;
}

int32_t LocalFileSpec::SetFromList(FileSpecList* list, int32_t argument) {
  if (!Modules().FileSpecListTakeSpec) return 0;
  FileSpec* got = Modules().FileSpecListTakeSpec(list, argument);
  if (!got) return 0;
  int32_t r = 0;
  // Specs of another kind and empty paths leave this one unchanged. The text belongs to got, so it
  // has to be used before got is freed.
  if (auto* ps = dynamic_cast<PathFileSpec*>(got); ps && *ps->Text()) r = SetPath(ps->Text());
  FileSpecFree(got);
  return r;
}

// Replaces volume and folder and keeps the name. C:\a\x.wav with the folder D:\b becomes
// D:\b\x.wav, with folder_length and name_offset both 5. An empty text removes the folder and the
// drive with it.
int32_t LocalFileSpec::SetFolder(const char* text) {
  std::string t = text ? text : "";
  t.resize(static_cast<size_t>(StrClipLength(t.c_str(), kMaxPathChars)));
  if (!t.empty() && !EndsWithSeparator(t)) t += '\\';
  LocalFileSpec tmp;
  if (tmp.Parse(t.c_str()) != 0) return kSpecNoMemory;
  std::string name = std::string(Text()).substr(name_offset);
  if (HandleStringSet(&path, (t + name).c_str()) != 0) return kSpecNoMemory;
  // The name flags come from this spec and the volume and folder flags from the parsed folder, to
  // match the joined text.
  parts = static_cast<uint8_t>((parts & (kPartName | kPartExtension)) | (tmp.parts & (kPartVolume | kPartFolder)));
  volume_length = tmp.volume_length;
  folder_length = tmp.folder_length;
  name_offset = static_cast<uint16_t>(t.size());
  if (normalise && (parts & kPartVolume) && (parts & kPartFolder)) return DriveToUnc();
  return 0;
}

int32_t LocalFileSpec::GetFolder(char* buffer, int32_t size) {
  if (!(parts & kPartFolder)) return CopyAbsent(buffer, size);
  return CopyText(buffer, size, std::string(Text()).substr(0, folder_length));
}

int32_t LocalFileSpec::GetVolumeRoot(char* buffer, int32_t size) {
  std::string t = Text();
  if (parts & kPartVolume) return CopyText(buffer, size, t.substr(0, 2) + "\\");
  std::string folder = (parts & kPartFolder) ? t.substr(0, folder_length) : std::string();
  return CopyText(buffer, size, folder.substr(0, static_cast<size_t>(UncPrefixOf(folder.c_str()))));
}

// Takes just the name part of text, so setting D:\q\b.wav on C:\a\x.wav gives C:\a\b.wav. A text
// without a name removes the current one.
int32_t LocalFileSpec::SetName(const char* text) {
  LocalFileSpec tmp;
  if (tmp.Parse(text) != 0) return kSpecNoMemory;
  std::string name = (tmp.parts & kPartName) ? std::string(tmp.Text()).substr(tmp.name_offset) : std::string();
  // The new name starts where the old one did, or else after the folder, or else after the drive.
  uint16_t base = (parts & kPartName)      ? name_offset
                  : (parts & kPartFolder) ? folder_length
                  : (parts & kPartVolume) ? volume_length
                                          : 0;
  std::string t = Text();
  if (HandleStringSet(&path, (t.substr(0, base) + name).c_str()) != 0) return kSpecNoMemory;
  name_offset = base;
  name_length = static_cast<uint16_t>(name.size());
  parts = static_cast<uint8_t>(parts & ~(kPartName | kPartExtension));
  if (!name.empty()) {
    parts |= kPartName;
    if (StrFindChar(name.c_str(), '.')) parts |= kPartExtension;
  }
  return 0;
}

int32_t LocalFileSpec::GetName(char* buffer, int32_t size) {
  if (!(parts & kPartName)) return CopyAbsent(buffer, size);
  return CopyText(buffer, size, std::string(Text()).substr(name_offset));
}

// Flags and offsets are compared before the text, whose case is ignored; user_word and normalise
// do not count. A null spec equals one with no parts, and a spec of another class is never equal.
int LocalFileSpec::Equals(PathFileSpec* other) {
  if (other == this) return 1;
  if (!other) return parts == 0;
  auto* o = dynamic_cast<LocalFileSpec*>(other);
  if (!o) return 0;
  return parts == o->parts && volume_length == o->volume_length && folder_length == o->folder_length &&
         name_offset == o->name_offset && name_length == o->name_length &&
         StrCompareNoCase(Text(), o->Text()) == 0;
}

int LocalFileSpec::SameFolder(PathFileSpec* other) {
  if (other == this) return 1;
  if (!other) return !(parts & kPartFolder);
  auto* o = dynamic_cast<LocalFileSpec*>(other);
  if (!o) return 0;
  // Equal folder lengths are established first, so the byte comparison stays within both texts.
  // Two specs without a folder match here if their volume lengths agree.
  return (parts & kPartFolder) == (o->parts & kPartFolder) && volume_length == o->volume_length &&
         folder_length == o->folder_length && std::memcmp(Text(), o->Text(), folder_length) == 0;
}

int LocalFileSpec::SameName(PathFileSpec* other) {
  if (other == this) return 1;
  if (!other) return !(parts & kPartName);
  auto* o = dynamic_cast<LocalFileSpec*>(other);
  if (!o) return 0;
  return (parts & kPartName) == (o->parts & kPartName) && name_length == o->name_length &&
         StrCompareNoCase(Text() + name_offset, o->Text() + o->name_offset) == 0;
}

int LocalFileSpec::SameExtension(PathFileSpec* other) {
  if (other == this) return 1;
  if (!other) return !(parts & kPartExtension);
  auto* o = dynamic_cast<LocalFileSpec*>(other);
  if (!o) return 0;
  // The flag tells "a." from "a": both have an empty extension text, but only the first has a dot.
  if ((parts & kPartExtension) != (o->parts & kPartExtension)) return 0;
  char a[kPathBufferSize], b[kPathBufferSize];
  GetExtension(a, sizeof a);
  o->GetExtension(b, sizeof b);
  return StrCompareNoCase(a, b) == 0;
}

// Follows one link only; a target that is itself a link is stored as it is. Files without the lnk
// extension are left alone with result 0, and a link that cannot be read leaves the path
// unchanged.
int32_t LocalFileSpec::ResolveShortcut() {
  char ext[16];
  if (GetExtension(ext, sizeof ext) != 0 || StrCompareNoCaseAscii(ext, "lnk") != 0) return 0;
  char target[kPathBufferSize];
  QuietErrors quiet;
  if (ReadShellLinkTarget(Text(), target, sizeof target) != 0) return kSpecCannotResolve;
  return SetPath(target);
}

int32_t LocalFileSpec::MakeRelativeTo(PathFileSpec* base) {
  char mine[kPathBufferSize];
  if (GetFolder(mine, sizeof mine) == 0 && mine[0] == '.' && IsSep(mine[1])) return 0;
  if (!base) return kSpecCannotResolve;
  std::vector<char> theirs(2048);
  if (base->GetFolder(theirs.data(), 2048) != 0 || !theirs[0] || !(parts & kPartFolder)) return 0;
  size_t n = std::strlen(theirs.data());
  std::string folder = mine;
  if (folder.size() < n) return 0;
  std::string head = folder.substr(0, n);
  // Case is ignored, and what remains after the prefix keeps its own spelling.
  if (StrCompareNoCase(head.c_str(), theirs.data()) != 0) return 0;
  return SetFolder((".\\" + folder.substr(n)).c_str());
}

int32_t LocalFileSpec::ResolveAgainst(PathFileSpec* base) {
  if (!(parts & kPartFolder) || !base) return 0;
  std::string t = Text();
  auto sepish = [](char c) { return c == '\\' || c == '/' || c == ':'; };
  // Paths that start with a drive or with two separators are already complete.
  if (t.size() >= 2 && ((sepish(t[0]) && sepish(t[1])) || t[1] == ':')) return 0;
  std::string folder = t.substr(0, folder_length);
  std::vector<char> bf(2048);
  base->GetFolder(bf.data(), 2048);
  std::string based = bf.data();
  std::string result;
  if (IsSep(folder[0])) {
    if (based.size() < 2 || based[1] != ':') return 0;
    result = based.substr(0, 2) + folder;
  } else {
    if (folder.size() >= 2 && folder[0] == '.' && IsSep(folder[1])) folder = folder.substr(2);
    result = based + folder;
  }
  return SetFolder(result.c_str());
}

int32_t LocalFileSpec::GetDiskSpace(uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector) {
  // The outputs are cleared first, so a failure leaves zeros and not old values.
  if (units) *units = 0;
  if (sectors_per_unit) *sectors_per_unit = 0;
  if (bytes_per_sector) *bytes_per_sector = 0;
  QuietErrors quiet;
  char root[kPathBufferSize], folder[kPathBufferSize];
  int32_t r;
  // Without a folder, the volume that holds the system directory is measured instead.
  if (!(parts & kPartFolder)) {
    char sys[kPathBufferSize];
    // The size passed is one less than the buffer's, which leaves room for the backslash added
    // below.
    plat::UINT n = plat::GetSystemDirectoryA(sys, sizeof sys - 1);
    if (n == 0 || n >= sizeof sys - 1) return kSpecAbsent;
    std::strcat(sys, "\\");
    LocalFileSpec tmp;
    if (tmp.Parse(sys) != 0) return kSpecNoMemory;
    r = tmp.GetVolumeRoot(root, sizeof root);
    std::strcpy(folder, root);
  } else {
    r = GetVolumeRoot(root, sizeof root);
    GetFolder(folder, sizeof folder);
  }
  if (r) return r;
  plat::ULARGE_INTEGER avail;
  // Asked with the folder rather than the root, since the folder may lie on a mounted volume. The
  // figure is what the caller may use, which a quota can make smaller than the free space.
  if (plat::GetDiskFreeSpaceExA(folder, &avail, nullptr, nullptr)) {
    DiskSpaceFromBytes(avail.QuadPart, units, sectors_per_unit, bytes_per_sector);
    return 0;
  }
  plat::DWORD spc, bps, free_clusters, total;
  // The older call needs the root and reports clusters, which already come as the three factors.
  if (plat::GetDiskFreeSpaceA(root, &spc, &bps, &free_clusters, &total)) {
    if (units) *units = free_clusters;
    if (sectors_per_unit) *sectors_per_unit = spc;
    if (bytes_per_sector) *bytes_per_sector = bps;
    return 0;
  }
  // The error code is read first, before GetDriveTypeA can change it.
  if (plat::GetLastError() == plat::ERROR_NOT_SUPPORTED && plat::GetDriveTypeA(root) == plat::DRIVE_REMOTE) {
    // Network volumes that cannot tell their free space are taken to have 1 GiB.
    if (units) *units = 262144;
    if (sectors_per_unit) *sectors_per_unit = 64;
    if (bytes_per_sector) *bytes_per_sector = 64;
    return 0;
  }
  return kSpecAbsent;
}

// The drive mapping and the short names are applied to a copy, so this spec keeps its own text and
// the item receives both forms. Gives null when the copy cannot be made.
SpecListItem* LocalFileSpec::MakeListItem() {
  LocalFileSpec mapped;
  if (mapped.CopyFrom(*this) != 0) return nullptr;
  FileSpecMapUncToDrive(&mapped);
  FileSpecToShortNames(&mapped);
  return NewLocalSpecItem(Text(), mapped.Text());
}
