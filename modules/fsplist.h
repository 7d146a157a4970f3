// File-spec lists: several descriptions of one file side by side (a local path, a pair of paths, a
// volume-relative name, an internet address), flattened into a block to travel or be stored and rebuilt
// from one, and asked for the best runtime FileSpec.
//
// Results: 0 success, 8 out of memory, 8004 sizes beyond the block, 5000 a pair whose inner sizes leave
// its item.
#pragma once
#include <cstdint>
#include <vector>

#include "base/fspglue.h"

constexpr int32_t kSpecItemPath = 0;
constexpr int32_t kSpecItemPair = 1;
constexpr int32_t kSpecItemVolume = 2;
constexpr int32_t kSpecItemInternet = 3;
constexpr int32_t kSpecItemKinds = 4;  // kinds 4 and up are kept as raw bytes

constexpr int32_t kSpecListBadItem = 5000;

// One description of a file; the list's slot index is its kind.
struct SpecItem {
  virtual ~SpecItem() = default;
  virtual int32_t Kind() const = 0;
  virtual SpecItem* Clone() const = 0;  // null when out of memory
  virtual int32_t FlatSize() const = 0;
  virtual int32_t Load(const uint8_t* data, int32_t size) = 0;
  // The older list form's load; the pair reads a plain text as its first path.
  virtual int32_t LoadOlder(const uint8_t* data, int32_t size) { return Load(data, size); }
  virtual void Store(uint8_t* out) const = 0;  // FlatSize() bytes
  virtual int32_t Reset() = 0;
  virtual HandleString* FirstString() { return nullptr; }
  virtual HandleString* ItemString() { return FirstString(); }  // the pair's second path
  // A new item of kind 0, 1 or 2 describing the same file; null for other kinds or out of memory.
  virtual SpecItem* ConvertTo(int32_t kind) const;
  virtual void DisplayText(char* buffer, int32_t size) const;
  virtual FileSpec* MakeSpec() const { return nullptr; }  // freed with FileSpecFree
};

// A new empty item of that kind, reset once; null when out of memory.
SpecItem* MakeSpecItem(int32_t kind);

struct FileSpecList {
  std::vector<SpecItem*> items;  // indexed by kind; empty slots are null
  uint32_t slots = 0;
  MemHandle block = 0;
  uint32_t older = 0;  // read from the older form
};

FileSpecList* FileSpecListNew();  // with its fresh set of empty slots; null when out of memory
void FileSpecListClear(FileSpecList* list);
void FileSpecListDestroy(FileSpecList* list);  // the items and the block, not the list object itself
void FileSpecListDelete(FileSpecList* list);   // destroy and free
// Rebuilds the list from a block in either form; on failure the list is left empty.
int32_t FileSpecListLoad(FileSpecList* list, const uint8_t* data, int32_t length);
int32_t FileSpecListLoadOlder(FileSpecList* list, const uint8_t* data, int32_t length);
int32_t FileSpecListFlatSize(const FileSpecList* list);
int32_t FileSpecListFlatten(const FileSpecList* list, uint8_t* out);  // gives the bytes written
// Hands out and clears the older-form flag (older may be null), then gives the best spec or none.
FileSpec* FileSpecListTakeSpec(FileSpecList* list, uint32_t* older);
int32_t FileSpecListGetText(const FileSpecList* list, char* buffer, int32_t size);
int32_t FileSpecListAddSpec(FileSpecList* list, FileSpec* spec);
int32_t FileSpecListSetItem(FileSpecList* list, SpecItem* item, int32_t kind);  // takes the item; 8
SpecItem* FileSpecListItem(const FileSpecList* list, int32_t kind);

// Fills the file-spec list entries of Modules().
void InstallFileSpecLists();
