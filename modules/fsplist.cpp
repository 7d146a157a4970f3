/*
 * Keeps the location of one file in several forms at once, with a slot for each item kind, and
 * turns that list into bytes and back. FileSpecListLoad tells the current layout from an older one
 * and lets each item read its own part; FileSpecListFlatten writes the current layout only, into a
 * buffer that the caller sizes with FileSpecListFlatSize. FileSpecListAddSpec stores a file spec
 * as an item, and FileSpecListTakeSpec makes a spec from the preferred item present. The list owns
 * its items and deletes them when they are replaced or cleared.
 */
#include "modules/fsplist.h"

#include <cstring>
#include <new>
#include <string>

#include "base/aprintf.h"
#include "base/byteio.h"
#include "base/inetfsp.h"
#include "base/str.h"
#include "modules/services.h"

namespace {

// ---- strings in their stored form (text and terminator) -------------------------------------------------

// A string's stored form, or nothing at all when it is empty (a lone path or URL item).
int32_t OptionalStringSize(const HandleString* s) { return HandleStringIsSet(s) ? HandleStringFlatSize(s) : 0; }

// Size 0 is the stored form of an empty string, as OptionalStringSize gives it, so it clears the
// string and counts as success.
int32_t ReadString(HandleString* s, const uint8_t* data, int32_t size, int32_t max) {
  if (size == 0) {
    HandleStringClear(s);
    return 0;
  }
  return HandleStringFlatRead(s, data, size, max);
}

FileSpec* LocalSpecFromText(const char* text) {
  if (!text || !*text) return nullptr;
  FileSpec* spec = nullptr;
  // On failure, whatever was left in spec is freed, so callers need to test only for null.
  if (FileSpecFromPath(text, &spec) != 0) {
    FileSpecFree(spec);
    return nullptr;
  }
  return spec;
}

void CopyText(char* buffer, int32_t size, const char* text) {
  if (buffer && size > 0) StrCopyN(buffer, text, size);
}

// A volume-relative name made from a path: the drive letter's place and leading separators dropped, the
// separators turned to colons.
std::string VolumeNameFromPath(const char* path) {
  std::string p(path, static_cast<size_t>(StrClipLength(path, kMaxPathChars)));
  // Only the drive letter is removed here; its colon goes with the leading separators below.
  // "C:\Docs\a.txt" becomes ":\Docs\a.txt", then "Docs\a.txt" and at last "Docs:a.txt". A path of
  // nothing but separators ends up empty.
  if (p.size() >= 2 && (p[1] == '\\' || p[1] == '/' || p[1] == ':')) p.erase(0, 1);
  size_t lead = p.find_first_not_of("\\/:");
  p.erase(0, lead == std::string::npos ? p.size() : lead);
  for (char& c : p)
    if (c == '\\' || c == '/') c = ':';
  return p;
}

// A local path made from a volume-relative name: a name with folders lands on drive C.
std::string PathFromVolumeName(const char* name) {
  // A name without a colon has no folders and is returned as it is. "Docs:a.txt" becomes
  // "C:\Docs:a.txt" and then "C:\Docs\a.txt"; the loop starts at index 2 to spare the drive's own
  // colon.
  if (!std::strchr(name, ':')) return name;
  std::string p = std::string("C:\\") + name;
  for (size_t i = 2; i < p.size(); ++i)
    if (p[i] == ':') p[i] = '\\';
  return p;
}

// Declared ahead because the item classes convert themselves through it, while it in turn creates
// those classes.
SpecItem* ItemFromPath(int32_t kind, const char* path);

// ---- the item kinds ----------------------------------------------------------------------------------------

struct PathSpecItem : SpecItem {
  HandleString path;
  int32_t max;
  // One class serves both local paths and URLs. The kind decides how MakeSpec reads the text and
  // whether ConvertTo works, and max limits what Load accepts.
  int32_t kind;
  PathSpecItem(int32_t k, int32_t m) : max(m), kind(k) {}
  ~PathSpecItem() override { HandleStringDestroy(&path); }
  int32_t Kind() const override { return kind; }
  SpecItem* Clone() const override {
    auto* c = new (std::nothrow) PathSpecItem(kind, max);
    // A clone whose text could not be copied is dropped, so the caller gets a full copy or null.
    if (c && HandleStringAssign(&c->path, &path) != 0) {
      delete c;
      return nullptr;
    }
    return c;
  }
  int32_t FlatSize() const override { return OptionalStringSize(&path); }
  int32_t Load(const uint8_t* data, int32_t size) override { return ReadString(&path, data, size, max); }
  // Writes nothing for an empty string, in step with a FlatSize of 0.
  void Store(uint8_t* out) const override {
    if (HandleStringIsSet(&path)) HandleStringFlatWrite(&path, out);
  }
  int32_t Reset() override {
    HandleStringClear(&path);
    return 0;
  }
  HandleString* FirstString() override { return &path; }
  SpecItem* ConvertTo(int32_t to) const override {
    // A URL has no local path to offer, so only the path kind can be converted.
    if (kind != kSpecItemPath) return nullptr;
    return ItemFromPath(to, HandleStringText(&path));
  }
  void DisplayText(char* buffer, int32_t size) const override { CopyText(buffer, size, HandleStringText(&path)); }
  FileSpec* MakeSpec() const override {
    if (kind == kSpecItemPath) return LocalSpecFromText(HandleStringText(&path));
    const char* url = HandleStringText(&path);
    if (!*url) return nullptr;
    FileSpec* spec = nullptr;
    if (NewInternetSpecFromUrl(url, &spec) != 0) {
      FileSpecFree(spec);
      return nullptr;
    }
    return spec;
  }
};

struct PathPairSpecItem : SpecItem {
  // FileSpecListAddSpec puts the full path in first and the mapped short path in second. Items
  // converted from a path, or loaded from the older layout, have only first.
  HandleString first, second;
  ~PathPairSpecItem() override {
    HandleStringDestroy(&first);
    HandleStringDestroy(&second);
  }
  int32_t Kind() const override { return kSpecItemPair; }
  SpecItem* Clone() const override {
    auto* c = new (std::nothrow) PathPairSpecItem();
    if (c && (HandleStringAssign(&c->first, &first) != 0 || HandleStringAssign(&c->second, &second) != 0)) {
      delete c;
      return nullptr;
    }
    return c;
  }
  int32_t FlatSize() const override {
    // The first string decides for the whole pair: without it the item takes no bytes, and Store
    // makes the same test so that both agree.
    if (!HandleStringIsSet(&first)) return 0;
    return 8 + HandleStringFlatSize(&first) + HandleStringFlatSize(&second);
  }
  int32_t Load(const uint8_t* data, int32_t size) override {
    Reset();
    if (size == 0) return 0;
    // Each inner size must stay inside the item, the second after the first.
    if (size < 4) return kSpecListBadItem;
    // The sizes are held in 64 bits, so a huge 32-bit value cannot turn negative or wrap in the
    // checks. For an item of 20 bytes with a first string of 6, the second size word is at 10 and
    // the second string may have at most 20 - 10 - 4 = 6 bytes.
    int64_t n1 = LoadU32LE(data);
    if (n1 > size - 4) return kSpecListBadItem;
    int64_t at = 4 + n1;
    if (at + 4 > size) return kSpecListBadItem;
    int64_t n2 = LoadU32LE(data + at);
    if (n2 > size - at - 4) return kSpecListBadItem;
    if (int32_t r = ReadString(&first, data + 4, static_cast<int32_t>(n1), kMaxPathChars)) return r;
    return ReadString(&second, data + at + 4, static_cast<int32_t>(n2), kMaxPathChars);
  }
  // The older layout holds a single string without inner sizes, so all the bytes go to first and
  // second stays empty.
  int32_t LoadOlder(const uint8_t* data, int32_t size) override {
    Reset();
    return ReadString(&first, data, size, kMaxPathChars);
  }
  void Store(uint8_t* out) const override {
    if (!HandleStringIsSet(&first)) return;
    int32_t n1 = HandleStringFlatSize(&first);
    // Each string is preceded by its size, as Load expects. The second text therefore starts at 8
    // + n1, past two size words and the first text.
    StoreU32LE(out, static_cast<uint32_t>(n1));
    HandleStringFlatWrite(&first, out + 4);
    StoreU32LE(out + 4 + n1, static_cast<uint32_t>(HandleStringFlatSize(&second)));
    HandleStringFlatWrite(&second, out + 8 + n1);
  }
  int32_t Reset() override {
    HandleStringClear(&first);
    HandleStringClear(&second);
    return 0;
  }
  HandleString* FirstString() override { return &first; }
  HandleString* ItemString() override { return &second; }
  SpecItem* ConvertTo(int32_t to) const override {
    const HandleString* pick = nullptr;
    // A path is made from second if it is set, a volume name from first if it is set; each falls
    // back to the other string. Other kinds give null.
    if (to == kSpecItemPath) pick = HandleStringIsSet(&second) ? &second : &first;
    else if (to == kSpecItemVolume) pick = HandleStringIsSet(&first) ? &first : &second;
    return pick ? ItemFromPath(to, HandleStringText(pick)) : nullptr;
  }
  void DisplayText(char* buffer, int32_t size) const override {
    if (buffer && size > 0) BoundedPrintf(buffer, size, "%s (%s)", HandleStringText(&first), HandleStringText(&second));
  }
  FileSpec* MakeSpec() const override {
    return LocalSpecFromText(HandleStringIsSet(&first) ? HandleStringText(&first) : HandleStringText(&second));
  }
};

constexpr int32_t kVolumeNameSize = 64;
// The fixed form takes 76 bytes: words of 4, 2, 2 and 4 bytes, then the 64-byte name.
constexpr int32_t kVolumeFixedSize = 12 + kVolumeNameSize;

struct VolumeSpecItem : SpecItem {
  // An item has one of two stored forms: with text set, a 6-byte head and the text; otherwise the
  // fixed form with the words and the name. Its numbers are stored big-endian, unlike the
  // little-endian sizes of the list around it.
  uint32_t file_word = 0;
  HandleString text;
  uint16_t volume_word = 0;
  uint32_t folder_word = 0;
  char name[kVolumeNameSize] = {};
  ~VolumeSpecItem() override { HandleStringDestroy(&text); }
  int32_t Kind() const override { return kSpecItemVolume; }
  SpecItem* Clone() const override {
    auto* c = new (std::nothrow) VolumeSpecItem();
    if (!c) return nullptr;
    if (HandleStringAssign(&c->text, &text) != 0) {
      delete c;
      return nullptr;
    }
    c->file_word = file_word;
    c->volume_word = volume_word;
    c->folder_word = folder_word;
    std::memcpy(c->name, name, sizeof name);
    return c;
  }
  int32_t FlatSize() const override {
    return HandleStringIsSet(&text) ? 6 + HandleStringFlatSize(&text) : kVolumeFixedSize;
  }
  int32_t Load(const uint8_t* data, int32_t size) override {
    Reset();
    // Both forms share the first 6 bytes, which hold the word that tells them apart. A value of 1
    // means that the rest is text; anything else is read as the fixed form and needs its full
    // size.
    if (size < 6) return kSpecNull;
    file_word = LoadU32BE(data);
    if (LoadU16BE(data + 4) == 1) return HandleStringFlatRead(&text, data + 6, size - 6, kMaxPathChars);
    if (size < kVolumeFixedSize) return kSpecNull;
    volume_word = LoadU16BE(data + 6);
    folder_word = LoadU32BE(data + 8);
    std::memcpy(name, data + 12, sizeof name);
    return 0;
  }
  void Store(uint8_t* out) const override {
    StoreU32BE(out, file_word);
    // The same test as in FlatSize, so the form written is the form that was measured.
    if (HandleStringIsSet(&text)) {
      StoreU16BE(out + 4, 1);
      HandleStringFlatWrite(&text, out + 6);
      return;
    }
    StoreU16BE(out + 4, 0);
    StoreU16BE(out + 6, volume_word);
    StoreU32BE(out + 8, folder_word);
    std::memcpy(out + 12, name, sizeof name);
  }
  int32_t Reset() override {
    HandleStringClear(&text);
    file_word = folder_word = 0;
    volume_word = 0;
    std::memset(name, 0, sizeof name);
    return 0;
  }
  HandleString* FirstString() override { return &text; }
  // The name may fill all 64 bytes without a terminator, so its length is bounded by the array.
  std::string Name() const { return std::string(name, strnlen(name, sizeof name)); }
  SpecItem* ConvertTo(int32_t to) const override {
    if (to != kSpecItemPath && to != kSpecItemPair) return nullptr;
    // In the fixed form only the name is used; the folder and volume words do not enter the path.
    std::string path = HandleStringIsSet(&text) ? PathFromVolumeName(HandleStringText(&text)) : Name();
    return ItemFromPath(to, path.c_str());
  }
  void DisplayText(char* buffer, int32_t size) const override {
    // The temporary string from Name() lives until the end of the whole statement, so its pointer
    // stays valid during the copy.
    CopyText(buffer, size, HandleStringIsSet(&text) ? HandleStringText(&text) : Name().c_str());
  }
};

// Holds an item of a kind with no class of its own as plain bytes, so that a loaded list can be
// written back without losing it.
struct RawSpecItem : SpecItem {
  int32_t kind;
  std::string bytes;
  explicit RawSpecItem(int32_t k) : kind(k) {}
  int32_t Kind() const override { return kind; }
  SpecItem* Clone() const override { return new (std::nothrow) RawSpecItem(*this); }
  int32_t FlatSize() const override { return static_cast<int32_t>(bytes.size()); }
  int32_t Load(const uint8_t* data, int32_t size) override {
    bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return 0;
  }
  void Store(uint8_t* out) const override { std::memcpy(out, bytes.data(), bytes.size()); }
  int32_t Reset() override {
    bytes.clear();
    return 0;
  }
};

// Makes an item of the wanted kind from a local path; kinds other than path, pair and volume give
// null. A pair gets only its first string, and a volume item gets the path without its drive.
SpecItem* ItemFromPath(int32_t kind, const char* path) {
  SpecItem* item = nullptr;
  int32_t r = 0;
  if (kind == kSpecItemPath) {
    auto* p = new (std::nothrow) PathSpecItem(kSpecItemPath, kMaxPathChars);
    if (p) r = HandleStringSet(&p->path, path);
    item = p;
  } else if (kind == kSpecItemPair) {
    auto* p = new (std::nothrow) PathPairSpecItem();
    if (p) r = HandleStringSet(&p->first, path);
    item = p;
  } else if (kind == kSpecItemVolume) {
    auto* v = new (std::nothrow) VolumeSpecItem();
    if (v) r = HandleStringSet(&v->text, VolumeNameFromPath(path).c_str());
    item = v;
  }
  // When the allocation failed, r is still 0 and item is null, so null is returned below. Only a
  // failed string copy needs the item deleted here.
  if (r != 0) {
    delete item;
    return nullptr;
  }
  return item;
}

// Only grows the list, and keeps the slot count level with the array, because the count is what
// gets written and what the loops run over.
void EnsureSlots(FileSpecList* list, uint32_t n) {
  if (list->items.size() < n) list->items.resize(n, nullptr);
  if (list->slots < n) list->slots = n;
}

void DestroyItems(FileSpecList* list) {
  for (SpecItem*& item : list->items) {
    delete item;
    item = nullptr;
  }
  list->items.clear();
  list->slots = 0;
}

// Reads one u32 size and checks that its bytes lie inside the block.
bool NextEntry(const uint8_t* data, int32_t length, int64_t& at, int32_t& size) {
  // On success the position stands at the entry's data, and the caller must add the size itself to
  // reach the next entry. With 20 bytes and the position at 8, the data starts at 12 and may have
  // at most 8 bytes.
  if (at + 4 > length) return false;
  int64_t n = LoadU32LE(data + at);
  at += 4;
  if (n > length - at) return false;
  size = static_cast<int32_t>(n);
  return true;
}

}  // namespace

SpecItem* SpecItem::ConvertTo(int32_t) const { return nullptr; }

// Shown for item kinds that do not override it, such as raw items.
void SpecItem::DisplayText(char* buffer, int32_t size) const { CopyText(buffer, size, "Unknown"); }

SpecItem* MakeSpecItem(int32_t kind) {
  SpecItem* item = nullptr;
  switch (kind) {
    case kSpecItemPath: item = new (std::nothrow) PathSpecItem(kind, kMaxPathChars); break;
    case kSpecItemPair: item = new (std::nothrow) PathPairSpecItem(); break;
    case kSpecItemVolume: item = new (std::nothrow) VolumeSpecItem(); break;
    // The limit is one less than the URL buffer, which leaves room for the terminator.
    case kSpecItemInternet: item = new (std::nothrow) PathSpecItem(kind, kUrlBufferSize - 1); break;
    // An unknown kind becomes a raw item and is no error; only negative kinds are refused.
    default: item = kind < 0 ? nullptr : new (std::nothrow) RawSpecItem(kind); break;
  }
  if (item && item->Reset() != 0) {
    delete item;
    return nullptr;
  }
  return item;
}

// ---- the list --------------------------------------------------------------------------------------------

FileSpecList* FileSpecListNew() {
  auto* list = new (std::nothrow) FileSpecList();
  if (list) FileSpecListClear(list);
  return list;
}

// Leaves the standard slots in place but empty, which is also the state of a new list. The
// separate block is not touched; only FileSpecListDestroy frees that.
void FileSpecListClear(FileSpecList* list) {
  DestroyItems(list);
  list->older = 0;
  EnsureSlots(list, kSpecItemKinds);
}

void FileSpecListDestroy(FileSpecList* list) {
  DestroyItems(list);
  if (list->block) MemFree(list->block);
  // Zeroed so that a second call does not free the block again.
  list->block = 0;
}

void FileSpecListDelete(FileSpecList* list) {
  if (!list) return;
  FileSpecListDestroy(list);
  delete list;
}

SpecItem* FileSpecListItem(const FileSpecList* list, int32_t kind) {
  // Null stands both for an empty slot and for a kind outside the list. A returned item still
  // belongs to the list.
  if (!list || kind < 0 || static_cast<size_t>(kind) >= list->items.size()) return nullptr;
  return list->items[static_cast<size_t>(kind)];
}

int32_t FileSpecListSetItem(FileSpecList* list, SpecItem* item, int32_t kind) {
  if (!list || kind < 0) return kSpecNoMemory;
  EnsureSlots(list, static_cast<uint32_t>(kind) + 1);
  // The list takes over the new item and deletes the old one, so the item already in the slot must
  // not be passed again. A null item empties the slot. When the call fails, the item stays with
  // the caller.
  delete list->items[static_cast<size_t>(kind)];
  list->items[static_cast<size_t>(kind)] = item;
  return 0;
}

int32_t FileSpecListFlatSize(const FileSpecList* list) {
  // The head is 8 bytes, and each slot costs 4 bytes for its size even when empty: five empty
  // slots make 8 + 5 * 4 = 28.
  int64_t n = 8;
  for (uint32_t k = 0; k < list->slots; ++k) {
    SpecItem* item = FileSpecListItem(list, static_cast<int32_t>(k));
    n += 4 + (item ? item->FlatSize() : 0);
  }
  return static_cast<int32_t>(n);
}

// The buffer must hold FileSpecListFlatSize bytes, as nothing is checked here. The head is the
// number 1, by which FileSpecListLoad knows this layout, and the slot count.
int32_t FileSpecListFlatten(const FileSpecList* list, uint8_t* out) {
  StoreU32LE(out, 1);
  StoreU32LE(out + 4, list->slots);
  int32_t at = 8;
  for (uint32_t k = 0; k < list->slots; ++k) {
    SpecItem* item = FileSpecListItem(list, static_cast<int32_t>(k));
    int32_t n = item ? item->FlatSize() : 0;
    StoreU32LE(out + at, static_cast<uint32_t>(n));
    // An item with nothing to store leaves just a size of 0 and comes back from a load as an empty
    // slot.
    if (n) item->Store(out + at + 4);
    at += 4 + n;
  }
  return at;
}

int32_t FileSpecListLoadOlder(FileSpecList* list, const uint8_t* data, int32_t length) {
  int64_t at = 0;
  // The older layout has no head: up to three entries follow each other in the order of kinds 0, 1
  // and 2. It may end early, but only between entries.
  for (int32_t kind = 0; kind < 3 && at < length; ++kind) {
    int32_t size = 0;
    if (!NextEntry(data, length, at, size)) return kSpecNull;
    if (size == 0) continue;
    SpecItem* item = MakeSpecItem(kind);
    if (!item) return kSpecNoMemory;
    // The list owns the item before its bytes are read, so when reading fails the caller's
    // clearing of the list frees it.
    FileSpecListSetItem(list, item, kind);
    if (int32_t r = item->LoadOlder(data + at, size)) return r;
    at += size;
  }
  return 0;
}

int32_t FileSpecListLoad(FileSpecList* list, const uint8_t* data, int32_t length) {
  FileSpecListClear(list);
  // No data is not an error: it gives an empty list.
  if (!data) return 0;
  if (length < 0) return kSpecNull;
  bool older = length < 4 || LoadU16LE(data) != 1;
  if (!older && length >= 12) {
    // Even a block that starts with 1 is read as the older layout when its first three words plus
    // 12 add up to its length, as with 1, 3 and 0 in a block of 16 bytes. The 64-bit sum cannot
    // wrap.
    int64_t sum = int64_t{LoadU32LE(data)} + LoadU32LE(data + 4) + LoadU32LE(data + 8) + 12;
    older = sum == length;
  }
  int32_t r = 0;
  if (older) {
    r = FileSpecListLoadOlder(list, data, length);
    // Set only after a full read; FileSpecListTakeSpec reports the mark and clears it.
    if (r == 0) list->older = 1;
  } else if (length < 8) {
    r = kSpecNull;
  } else {
    uint32_t slots = LoadU32LE(data + 4);
    // Every slot has at least its size word, so the count cannot exceed what the block holds.
    if (slots > static_cast<uint32_t>(length - 8) / 4) {
      r = kSpecNull;
    } else {
      // The list has its standard slots by now, so a block with fewer slots just leaves the others
      // empty.
      EnsureSlots(list, slots);
      int64_t at = 8;
      for (uint32_t k = 0; k < slots && r == 0; ++k) {
        int32_t size = 0;
        if (!NextEntry(data, length, at, size)) {
          r = kSpecNull;
          break;
        }
        if (size == 0) continue;
        SpecItem* item = MakeSpecItem(static_cast<int32_t>(k));
        if (!item) {
          r = kSpecNoMemory;
          break;
        }
        // The slot number is the item's kind. As in the older layout, the list owns the item
        // before loading, so the clearing at the end also frees an item that failed to load.
        FileSpecListSetItem(list, item, static_cast<int32_t>(k));
        r = item->Load(data + at, size);
        at += size;
      }
    }
  }
  if (r != 0) FileSpecListClear(list);  // a damaged block leaves no half-read list behind
  return r;
}

FileSpec* FileSpecListTakeSpec(FileSpecList* list, uint32_t* older) {
  if (older) *older = list ? list->older : 0;
  if (!list) return nullptr;
  // Only the mark is taken; the items stay in the list, and a second call can make another spec.
  list->older = 0;
  // An Internet item comes first, then a pair. The first of these that is present decides: if it
  // yields no spec, the result is null and no other item is tried.
  if (SpecItem* url = FileSpecListItem(list, kSpecItemInternet)) return url->MakeSpec();
  if (SpecItem* pair = FileSpecListItem(list, kSpecItemPair)) return pair->MakeSpec();
  SpecItem* from = FileSpecListItem(list, kSpecItemPath);
  if (!from) from = FileSpecListItem(list, kSpecItemVolume);
  if (!from) return nullptr;
  // A path or volume item goes through a temporary pair, which is deleted once the spec is made.
  // This is how a volume item yields a spec, having no MakeSpec of its own.
  SpecItem* pair = from->ConvertTo(kSpecItemPair);
  if (!pair) return nullptr;
  FileSpec* spec = pair->MakeSpec();
  delete pair;
  return spec;
}

int32_t FileSpecListGetText(const FileSpecList* list, char* buffer, int32_t size) {
  // The buffer is emptied first, because only a pair item supplies text; a list without one gives
  // an empty string and still returns 0.
  if (buffer && size > 0) buffer[0] = '\0';
  if (SpecItem* pair = FileSpecListItem(list, kSpecItemPair)) pair->DisplayText(buffer, size);
  return 0;
}

int32_t FileSpecListAddSpec(FileSpecList* list, FileSpec* spec) {
  if (!list || !spec) return kSpecNull;
  SpecItem* item = nullptr;
  int32_t kind = kSpecItemPair;
  if (FileSpecType(spec) == kSpecTypeInternet) {
    kind = kSpecItemInternet;
    std::string url(kUrlBufferSize, '\0');
    FileSpecGetFullPath(spec, url.data(), kUrlBufferSize);
    item = MakeSpecItem(kind);
    // Passing c_str() cuts the text at its terminator, leaving out the unused rest of the buffer.
    if (item && HandleStringSet(item->FirstString(), url.c_str()) != 0) {
      delete item;
      item = nullptr;
    }
  } else {
    // The pair a local spec makes of itself: its full path and the mapped short path.
    char full[kPathBufferSize] = "", mapped[kPathBufferSize] = "";
    // A local spec without a full path is refused, and the list stays as it was.
    if (FileSpecGetFullPath(spec, full, sizeof full) != 0) return kSpecNull;
    FileSpecGetNormalPath(spec, mapped, sizeof mapped);
    item = MakeSpecItem(kind);
    if (item && (HandleStringSet(item->FirstString(), full) != 0 || HandleStringSet(item->ItemString(), mapped) != 0)) {
      delete item;
      item = nullptr;
    }
  }
  if (!item) return kSpecNoMemory;
  // Replaces an earlier item of the same kind and leaves the other slots alone.
  return FileSpecListSetItem(list, item, kind);
}

void InstallFileSpecLists() {
  ModulesServices& m = Modules();
  m.FileSpecListCreate = []() -> FileSpecList* { return FileSpecListNew(); };
  m.FileSpecListFromBytes = [](FileSpecList* list, const uint8_t* data, int32_t length) -> int32_t {
    return list ? FileSpecListLoad(list, data, length) : kSpecNull;
  };
  // This entry ignores its second argument and does not report the older mark, though the call
  // still clears it.
  m.FileSpecListTakeSpec = [](FileSpecList* list, int32_t) -> FileSpec* { return FileSpecListTakeSpec(list, nullptr); };
  m.FileSpecListAddSpec = [](FileSpecList* list, FileSpec* spec) -> int32_t { return FileSpecListAddSpec(list, spec); };
  m.FileSpecListDelete = [](FileSpecList* list) { FileSpecListDelete(list); };
  m.FileSpecListFlatSize = [](FileSpecList* list) -> int32_t { return list ? FileSpecListFlatSize(list) : 0; };
  // Without a list or a buffer nothing is written, and the length returned is 0.
  m.FileSpecListFlatten = [](FileSpecList* list, uint8_t* out) -> int32_t {
    return list && out ? FileSpecListFlatten(list, out) : 0;
  };
}
