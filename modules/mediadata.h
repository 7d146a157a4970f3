// Media data: where an icon's media content lives (a linked file or URL, a record of the piece, the
// icon's stored chunks, a chunk list handed over, or bytes inside the media record), each place one kind
// told apart by a stored number. Every kind hands its content to the Kivo modules as a stream; the media
// reader and the viewer make the module's media instance from it.
//
// Stored forms (little-endian), after the file-spec part {u16 property, u16 0}:
//   kind 1  nothing more
//   kind 2  char[256] format name, u32 record id (file << 16 | record number)
//   kind 3  char[256] format name
//   kind 4  not storable (size 0, loading gives 2)
//   kind 6  u32 0, char[256] format name, u32 length n, n content bytes
// Every size and offset read from a stored block is checked against the block (5000), and a name must end
// within its field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mem32_w.h"
#include "base/record.h"
#include "modules/kivo_abi.h"
#include "modules/kivos/media_ids.h"

struct FileSpec;

namespace qelid {
constexpr QelGuid kMediaReaderClass = kivos::kClassMediaReader;
constexpr QelGuid kMediaReaderA = kivos::kIidMediaReaderData;
constexpr QelGuid kMediaReaderB = kivos::kIidMediaReaderFormat;
constexpr QelGuid kMediaFormat = kivos::kIidMediaFormat;
constexpr QelGuid kLinkedFileClass = kivos::kClassLinkedFile;
constexpr QelGuid kLinkedFile = kivos::kIidLinkedFile;
}  // namespace qelid

// Slots of the media reader's two interfaces, the format enumeration and the linked file: the media
// module answers the same ones, with the arguments media_ids.h gives.
using kivos::kReaderNewData;
using kivos::kReaderFill;
using kivos::kReaderSetFormat;
using kivos::kReaderFormatName;
using kivos::kReaderIdentify;
using kivos::kEnumNext;
using kivos::kItemRegistration;
constexpr int kLinkedFileOpen = kivos::kFileOpen;
constexpr int kLinkedFileItem = kivos::kFileItem;
constexpr int kLinkedFileStream = kivos::kFileStream;

// The range record the media reader is handed.
#pragma pack(push, 1)
struct MediaRange {
  uint16_t zero = 0;
  uint32_t a = 0, b = 1, c = 0xFFFFFFFFu, d = 0x7FFFFFFF;
};
#pragma pack(pop)

constexpr int32_t kMediaErrDamaged = 5000;
constexpr int32_t kMediaErrNoMemory = 8;
constexpr int32_t kMediaErrNoOutput = 8004;
constexpr int32_t kMediaErrNotFound = 8006;
constexpr int32_t kMediaErrNoViewer = 8011;
constexpr int32_t kMediaErrFailed = 2;
constexpr uint32_t kMediaFileSpecPartSize = 4;
constexpr uint32_t kMediaNameSize = 256;
constexpr uint16_t kMediaDefaultFileProperty = 1700;
constexpr uint32_t kMediaInstanceBufferSize = 32;
constexpr const char* kQ3SoundFormat = "kQelCfFormat_Q3Snd";

class MediaData {
 public:
  MediaData() = default;
  virtual ~MediaData();  // releases its streams (as Clear)
  MediaData(const MediaData&) = delete;
  MediaData& operator=(const MediaData&) = delete;

  // The size of the stored block that starts at data, read from the block (at most available bytes).
  virtual uint32_t StoredBlockSize(const uint8_t* data, uint32_t available) const;
  virtual int32_t Load(const uint8_t* data, uint32_t size);
  virtual uint32_t StoredSize(int32_t option) const;
  virtual int32_t Save(uint8_t* destination, int32_t option) const;  // writes StoredSize bytes
  virtual int32_t Init(uint32_t icon, int32_t flag);
  virtual int32_t SetHandle(MemHandle) { return 0; }
  virtual int32_t ResetWithInit() { return 0; }
  virtual int32_t Clear();
  virtual int32_t Kind() const = 0;
  virtual int32_t MakeInstance(void** instance, char* buffer, uint32_t size) = 0;
  virtual int32_t OpenStream(void** stream) = 0;  // a new reference for the caller
  uint32_t Icon() const { return icon_; }
  virtual int32_t GetFormatName(char* buffer, uint32_t size) = 0;
  uint16_t FileProperty() const { return property_; }
  virtual int32_t Describe(char* buffer, uint32_t size, int32_t option) = 0;
  virtual int32_t IsUrl() { return 0; }
  virtual int32_t NetworkState() { return 0; }
  FileSpec* GetFileSpec() const;  // a new spec, or null
  int32_t SetFileSpec(FileSpec* spec);
  virtual int32_t LoadContent(int32_t) { return 0; }
  virtual int32_t DiscardContent() { return 0; }
  virtual int32_t PreloadContent() { return 0; }
  virtual int32_t ReadAhead(uint32_t) { return 0; }
  virtual int32_t ContentSize(uint32_t* out);
  virtual int32_t SetFormatName(const char*) { return 0; }

 protected:
  // The file-spec part at the front of every stored form.
  int32_t LoadFileSpecPart(const uint8_t* data, uint32_t size);
  void SaveFileSpecPart(uint8_t* destination) const;

  uint32_t icon_ = 0;
  uint16_t property_ = kMediaDefaultFileProperty;
  bool initialised_ = false;
};

// MediaData with a format name.
class NamedMedia : public MediaData {
 public:
  int32_t Init(uint32_t icon, int32_t flag) override;
  int32_t Clear() override;
  int32_t MakeInstance(void** instance, char* buffer, uint32_t size) override;
  int32_t GetFormatName(char* buffer, uint32_t size) override;
  int32_t SetFormatName(const char* name) override;
  const char* FormatName() const { return name_; }

 protected:
  // Reads a name field that must end within its size.
  int32_t ReadName(const uint8_t* field, uint32_t size);
  void* stream_ = nullptr;  // the stream kept until Clear, one reference held
  char name_[kMediaNameSize] = {};
};

// Kind 1: the linked file or URL named by the icon's file property.
class ModuleMedia : public MediaData {
 public:
  ~ModuleMedia() override;
  int32_t Clear() override;
  int32_t Kind() const override { return 1; }
  int32_t MakeInstance(void** instance, char* buffer, uint32_t size) override;
  int32_t OpenStream(void** stream) override;
  int32_t GetFormatName(char* buffer, uint32_t size) override;
  int32_t Describe(char* buffer, uint32_t size, int32_t option) override;
  int32_t IsUrl() override;
  int32_t NetworkState() override;
  int32_t LoadContent(int32_t flag) override;
  int32_t DiscardContent() override;
  int32_t ReadAhead(uint32_t bytes) override;

 private:
  bool Path(std::string* out) const;
  int32_t MakeMemoryStream(MemHandle block, uint32_t size);
  int32_t OpenNetStream(const std::string& url);
  void* stream_ = nullptr;  // QelStream, one reference held
  void* setup_ = nullptr;   // the network stream's set-up interface, or null
  void* control_ = nullptr;  // the memory stream's control interface, or null
};

// Kind 2: a record of type 62 of the icon's file.
class RecordMedia : public NamedMedia {
 public:
  static constexpr uint32_t kPartSize = kMediaNameSize + 4;
  static constexpr int16_t kRecordType = 62;
  ~RecordMedia() override;
  uint32_t StoredBlockSize(const uint8_t* data, uint32_t available) const override;
  int32_t Load(const uint8_t* data, uint32_t size) override;
  uint32_t StoredSize(int32_t option) const override;
  int32_t Save(uint8_t* destination, int32_t option) const override;
  int32_t Kind() const override { return 2; }
  int32_t OpenStream(void** stream) override;
  int32_t Describe(char* buffer, uint32_t size, int32_t option) override;
  int32_t LoadContent(int32_t flag) override;
  int32_t DiscardContent() override;
  int32_t PreloadContent() override;
  int32_t ContentSize(uint32_t* out) override;
  void SetRecord(uint32_t id);
  uint32_t RecordId() const { return record_id_; }

 private:
  RecordRef ref_{};
  uint32_t record_id_ = 0;
};

// Kinds 3 and 4: a chunk list read through a chunk stream.
class ChunkMedia : public NamedMedia {
 public:
  ~ChunkMedia() override;
  int32_t OpenStream(void** stream) override;
  int32_t ReadAhead(uint32_t bytes) override;
  int32_t Clear() override;

 protected:
  virtual MemHandle ChunkList(int32_t* error) = 0;
  void* setup_ = nullptr;  // the chunk stream's set-up interface
};

class IconChunkMedia : public ChunkMedia {
 public:
  static constexpr uint32_t kPartSize = kMediaNameSize;
  ~IconChunkMedia() override;
  uint32_t StoredBlockSize(const uint8_t* data, uint32_t available) const override;
  int32_t Load(const uint8_t* data, uint32_t size) override;
  uint32_t StoredSize(int32_t option) const override;
  int32_t Save(uint8_t* destination, int32_t option) const override;
  int32_t Kind() const override { return 3; }
  int32_t Describe(char* buffer, uint32_t size, int32_t option) override;
  int32_t Clear() override;

 protected:
  MemHandle ChunkList(int32_t* error) override;

 private:
  MemHandle list_ = 0;  // the icon's chunk list while a stream is open
};

class HandleMedia : public ChunkMedia {
 public:
  uint32_t StoredBlockSize(const uint8_t*, uint32_t) const override { return 0; }
  int32_t Load(const uint8_t*, uint32_t) override { return kMediaErrFailed; }
  uint32_t StoredSize(int32_t) const override { return 0; }
  int32_t Save(uint8_t*, int32_t) const override { return 0; }
  int32_t Kind() const override { return 4; }
  int32_t SetHandle(MemHandle handle) override;
  int32_t ResetWithInit() override;
  int32_t Describe(char* buffer, uint32_t size, int32_t option) override;
  MemHandle Handle() const { return handle_; }

 protected:
  MemHandle ChunkList(int32_t* error) override;

 private:
  MemHandle handle_ = 0;  // the caller's
};

// Kind 6: bytes carried inside the media record.
class EmbeddedMedia : public NamedMedia {
 public:
  static constexpr uint32_t kPartHeader = 4 + kMediaNameSize + 4;
  EmbeddedMedia();
  ~EmbeddedMedia() override;
  uint32_t StoredBlockSize(const uint8_t* data, uint32_t available) const override;
  int32_t Load(const uint8_t* data, uint32_t size) override;
  uint32_t StoredSize(int32_t option) const override;
  int32_t Save(uint8_t* destination, int32_t option) const override;
  int32_t Kind() const override { return 6; }
  int32_t OpenStream(void** stream) override;
  int32_t Describe(char* buffer, uint32_t size, int32_t option) override;
  int32_t Clear() override;
  // Replaces the content with a copy of the bytes.
  int32_t SetContent(const uint8_t* data, uint32_t size);
  uint32_t Serial() const { return serial_; }

 private:
  void* control_ = nullptr;  // the memory stream's control interface
  uint32_t length_ = 0;
  uint32_t serial_;  // what descriptions print in place of the object's address
};

// A new media data of a stored kind (null for kinds 0 and 5 and above 6, or without memory).
MediaData* NewMediaData(int32_t kind);

// The module's media instance made from a stream and a format name through the media reader and the
// viewer: 0 or the first failing step's module result; 0x80040004 without a viewer.
QelResult MediaDataRender(void* stream, const char* format, void** instance, char* buffer, uint32_t size);

// The format name for a file by its extension, from the registrations of the media-format modules: 0,
// 8004 (empty path or no output), 8011 (no viewer), 8006 (no module names the extension).
int32_t FindMediaFormatForFile(const char* path, char* format, uint32_t size);

// The extension of a path (after the last '.' of its last part), empty when it has none.
std::string PathExtension(const char* path);

// What the linked-file kind reaches outside the module system (defaults: no download list, no fetch,
// the file name of a URL, the search paths); tests replace them.
struct MediaDataIo {
  // 1 with a copy of the entry's data and its name when the download list holds the path.
  int32_t (*DownloadFind)(const char* path, MemHandle* data, uint32_t* size, std::string* name);
  // 0 when the list took a copy of the data under the path and name.
  int32_t (*DownloadAdd)(const char* path, const char* name, MemHandle data, uint32_t size);
  int32_t (*DownloadRemove)(const char* path);
  // Fetches a URL whole: 0 with the data (the caller's) and its file name.
  int32_t (*FetchUrlAndWait)(const char* url, MemHandle* data, uint32_t* size, std::string* name);
  // The file name of a URL (its last path part), empty when it has none.
  void (*UrlFileName)(const char* url, std::string* out);
  // The native path of the icon's file through the search paths: 0, or nonzero when the file spec cannot
  // be had or resolved.
  int32_t (*ResolveFile)(uint32_t icon, uint16_t property, std::string* native);
  // The variable-8438-or-property name of the icon's file and whether it is a URL.
  bool (*FileName)(uint32_t icon, uint16_t property, std::string* out);
  int32_t (*NameIsUrl)(const char* name);
  // The icon's stored chunk list (0 when none); freed with FreeChunkList.
  MemHandle (*IconChunkList)(uint32_t icon);
  void (*FreeChunkList)(MemHandle list);
};
MediaDataIo& MediaDataCalls();
void ResetMediaDataCalls();
