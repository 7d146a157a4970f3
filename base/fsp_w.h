// File specs: a file or folder named for the rest of the runtime, as a disk path (local spec), a URL served
// by the browser plug-in (internet spec, base/inetfsp.h) or a block of memory that stands in for a file.
// Callers use the C interface of base/fspglue.h; the classes are here for the modules that make specs.
#pragma once
#include <cstdint>

#include "base/fspglue.h"
#include "base/mem32_w.h"

struct FileSpec {
  virtual ~FileSpec() = default;
  // Frees what the spec holds; with bit 0 of flags the object too.
  void Destroy(uint32_t flags);
  virtual void Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t GetType() const = 0;
  virtual int32_t GetDisplayName(char* buffer, int32_t size, uint32_t style) = 0;
};

// A block of memory standing in for a file.
struct MemoryFileSpec : FileSpec {
  MemHandle block = 0;
  uint32_t size = 0;
  uint32_t user_word = 0;  // the file layer keeps the file's capacity here

  ~MemoryFileSpec() override { Release(); }
  void Release() override;
  int32_t Reset() override;
  int32_t GetType() const override { return kSpecTypeMemory; }
  int32_t GetDisplayName(char* buffer, int32_t size, uint32_t style) override;
};

struct PathFileSpec : FileSpec {
  HandleString path;

  ~PathFileSpec() override { HandleStringDestroy(&path); }
  void Release() override { HandleStringClear(&path); }
  virtual int32_t MakeTempName() = 0;
  virtual HandleString* PathString() { return &path; }
  virtual int32_t SetFromList(FileSpecList* list, int32_t argument) = 0;
  virtual int32_t SetFolderFromBlock(MemHandle block);
  virtual int32_t SetFolder(const char* text) = 0;
  virtual int32_t GetFolderBlock(MemHandle* block, int32_t* size);
  virtual int32_t GetFolder(char* buffer, int32_t size) = 0;
  virtual int32_t GetVolumeRoot(char* buffer, int32_t size) = 0;
  // The path completed against the running piece's folder, cut to size.
  virtual int32_t GetAbsolutePath(char* buffer, int32_t size);
  virtual int32_t SetName(const char* text) = 0;
  virtual int32_t GetName(char* buffer, int32_t size) = 0;
  virtual int32_t GetBaseName(char* buffer, int32_t size);
  virtual int32_t SetExtension(const char* text);
  virtual int32_t GetExtension(char* buffer, int32_t size);
  virtual int Equals(PathFileSpec* other) = 0;
  virtual int SameFolder(PathFileSpec* other) = 0;
  virtual int SameName(PathFileSpec* other) = 0;
  virtual int SameExtension(PathFileSpec* other) = 0;
  virtual int32_t ResolveShortcut() { return 0; }
  virtual int32_t MakeRelativeTo(PathFileSpec* base) = 0;
  virtual int32_t ResolveAgainst(PathFileSpec* base) = 0;
  virtual int32_t GetDiskSpace(uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector) = 0;
  virtual SpecListItem* MakeListItem() = 0;

  const char* Text() const { return HandleStringText(&path); }
};

// Part flags of a local spec.
constexpr uint8_t kPartVolume = 1;
constexpr uint8_t kPartFolder = 2;
constexpr uint8_t kPartName = 4;
constexpr uint8_t kPartExtension = 8;

struct LocalFileSpec : PathFileSpec {
  uint8_t parts = 0;
  uint16_t volume_length = 0;
  uint16_t folder_length = 0;
  uint16_t name_offset = 0;
  uint16_t name_length = 0;
  uint32_t user_word = 0;
  uint32_t normalise = 1;

  int32_t Reset() override;
  int32_t GetType() const override { return kSpecTypeLocal; }
  int32_t GetDisplayName(char* buffer, int32_t size, uint32_t style) override;
  int32_t MakeTempName() override;
  int32_t SetFromList(FileSpecList* list, int32_t argument) override;
  int32_t SetFolder(const char* text) override;
  int32_t GetFolder(char* buffer, int32_t size) override;
  int32_t GetVolumeRoot(char* buffer, int32_t size) override;
  int32_t SetName(const char* text) override;
  int32_t GetName(char* buffer, int32_t size) override;
  int Equals(PathFileSpec* other) override;
  int SameFolder(PathFileSpec* other) override;
  int SameName(PathFileSpec* other) override;
  int SameExtension(PathFileSpec* other) override;
  int32_t ResolveShortcut() override;
  int32_t MakeRelativeTo(PathFileSpec* base) override;
  int32_t ResolveAgainst(PathFileSpec* base) override;
  int32_t GetDiskSpace(uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector) override;
  SpecListItem* MakeListItem() override;

  // Parses a path into the spec (no drive-to-UNC rewrite); 0 or 8.
  int32_t Parse(const char* text);
  // Parse, then the drive-to-UNC rewrite when the spec normalises.
  int32_t SetPath(const char* text);
  int32_t DriveToUnc();
  int32_t CopyFrom(const LocalFileSpec& other);
};

// The path shortened in place to fit size bytes (with the NUL): components left out of the middle become
// "...\". with_prefix: a leading "X:" or "\\server\share" counts as one component.
void PathShortenToFit(char* text, int32_t size, bool with_prefix = true);

// The free-space numbers from a byte count: (units, sectors per unit, bytes per sector).
void DiskSpaceFromBytes(uint64_t bytes, uint32_t* units, uint32_t* sectors_per_unit, uint32_t* bytes_per_sector);

// The text of a display style shared by every path spec: styles 0 and 1 of a non-empty text; 2, 3 and 4 the
// text itself. "&" is doubled for style 1.
void DisplayFromText(const char* name, const char* full, char* buffer, int32_t size, uint32_t style,
                     bool with_prefix);
