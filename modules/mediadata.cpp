/*
 * Turns the places a media object's content can come from (a file or URL, a record, an icon's
 * chunk list, a chunk handle, or bytes in its own block) into streams and, through the viewer,
 * into playable instances. NewMediaData picks the class for a kind, Load and Save move its stored
 * block, OpenStream hands out a referenced stream, and MakeInstance mostly passes that stream and
 * a format name to MediaDataRender. A source keeps its stream, and for some kinds a companion
 * interface, in members and drops them when its content changes. Downloads, file names and chunk
 * lists are reached through one replaceable table of calls.
 */
#include "modules/mediadata.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/fspglue.h"
#include "modules/hostclass.h"
#include "modules/hoststream.h"
#include "modules/iconfsp.h"
#include "modules/kivosystem.h"
#include "modules/kivoviewer.h"
#include "modules/netfetch.h"
#include "modules/qeldict.h"
#include "modules/qellib.h"
#include "modules/qelobject.h"
#include "modules/services.h"
#include "shell/services.h"

namespace {

constexpr uint32_t kNetSetupOpen = 4, kNetSetupReadAhead = 5, kNetSetupComplete = 6, kNetSetupStop = 8,
                   kNetSetupState = 9;

// The pointer is nulled along with the release, so clearing twice, or clearing and then
// destroying, releases once.
void ReleaseIf(void*& object) {
  if (object) QelRelease(object);
  object = nullptr;
}

// Translates a module result to the program's error numbers; success is settled here without
// asking the mapping.
int32_t ErrorOf(QelResult r) { return r == kQelOk ? 0 : ErrorFromQelResult(r); }

// Two interfaces of a new object: kept on success, else both released and the error given.
int32_t KeepPair(QelResult r, void* a, void* b, void** keep_a, void** keep_b) {
  // On success the targets are overwritten without a release, so they must be empty beforehand; on
  // failure they are not touched.
  if (r != kQelOk) {
    if (b) QelRelease(b);
    if (a) QelRelease(a);
    return ErrorOf(r);
  }
  *keep_a = a;
  *keep_b = b;
  return 0;
}

QelLibrary* Library() { return QelLibraryObject(); }

// A memory stream over a block it takes (read-only), or growing from empty for writing.
QelResult NewMemoryStream(void** stream, void** control) {
  *stream = *control = nullptr;
  QelLibrary* lib = Library();
  if (!lib) return kQelNoObject;
  return QelCreateWithInterface(lib, &qelid::kMemoryStreamObject, &qelid::kStream, stream,
                                &qelid::kMemoryStreamControl, control);
}

MediaDataIo DefaultMediaDataIo() {
  MediaDataIo io{};
  // The download list and the fetch are the network fetch's; the media hands them copies and gets copies.
  io.DownloadFind = [](const char* path, MemHandle* data, uint32_t* size, std::string* name) -> int32_t {
    // Gives the caller a copy to free. An entry whose record cannot be loaded, is empty or cannot
    // be copied is reported as not found, and the outputs stay unwritten.
    DownloadEntry* e = nullptr;
    if (DownloadListFind(path, &e) != 0 || !e) return 0;
    RecordRef ref = e->record;
    const MemHandle kept = LoadRecord(&ref);
    // The smaller of the block's size and the record's size is used, so the copy never reads past
    // the block.
    const int32_t n = kept ? std::min<int32_t>(MemSize(kept), static_cast<int32_t>(RecordRefSize(&ref, 0))) : 0;
    MemHandle copy = 0;
    if (n > 0) {
      copy = MemNewCopy(MemLock(kept), n);
      MemUnlock(kept);
    }
    ReleaseRecordRef(&ref, 0);
    if (!copy) return 0;
    *data = copy;
    *size = static_cast<uint32_t>(n);
    *name = e->name;
    return 1;
  };
  io.DownloadAdd = [](const char* path, const char* name, MemHandle data, uint32_t size) -> int32_t {
    if (!data) return kMediaErrFailed;
    // The entry gets its own copy, so the caller still owns data whatever the result is.
    const MemHandle copy = MemNewCopy(MemLock(data), static_cast<int32_t>(size));
    MemUnlock(data);
    if (!copy) return kMediaErrNoMemory;
    DownloadEntry* e = NewDownloadEntry(path, name, copy);
    if (!e) {
      MemFree(copy);
      return kMediaErrNoMemory;
    }
    const int32_t r = DownloadListAdd(e);
    // The copy belongs to the entry by now, so a failed add deletes the entry and does not free
    // the copy separately.
    if (r != 0) DeleteDownloadEntry(e);
    return r;
  };
  io.DownloadRemove = [](const char* path) -> int32_t { return DownloadListRemove(path); };
  io.FetchUrlAndWait = [](const char* url, MemHandle* data, uint32_t* size, std::string* name) -> int32_t {
    char file[kMediaNameSize] = {};
    int32_t length = 0;
    int32_t cancelled = 0;
    const int32_t r = ::FetchUrlAndWait(url, 0, data, file, sizeof file, &length, &cancelled);
    // The size and the name are written only when the fetch succeeded.
    if (r != 0) return r;
    *size = static_cast<uint32_t>(length);
    *name = file;
    return 0;
  };
  io.UrlFileName = [](const char* url, std::string* out) {
    char file[512] = {};
    ::UrlFileName(url, file, sizeof file);
    *out = file;
  };
  io.ResolveFile = [](uint32_t icon, uint16_t property, std::string* native) -> int32_t {
    IconFileSpec ifs;
    IconFileSpecInit(&ifs, icon, property);
    FileSpec* spec = IconFileSpecToFileSpec(&ifs, 0);
    if (!spec) return kMediaErrFailed;
    // The path is taken from the resolved spec when there is one, else from the original. The path
    // must be read before either is freed, and the comparison with spec keeps one object from
    // being freed twice.
    FileSpec* found = nullptr;
    FileSpec* use = spec;
    if (Shell().ResolveFileSpec && Shell().ResolveFileSpec(spec, &found) && found) use = found;
    char path[1024] = {};
    const int32_t e = FileSpecGetAbsolutePath(use, path, sizeof path);
    if (found && found != spec) FileSpecFree(found);
    FileSpecFree(spec);
    if (e != 0 || !path[0]) return kMediaErrFailed;
    *native = path;
    return 0;
  };
  io.FileName = [](uint32_t icon, uint16_t property, std::string* out) -> bool {
    IconFileSpec spec;
    IconFileSpecInit(&spec, icon, property);
    return IconFileSpecName(&spec, out);
  };
  io.NameIsUrl = [](const char* name) -> int32_t {
    std::string n = name ? name : "";
    const size_t colon = n.find(':');
    if (colon == std::string::npos) return 0;
    std::string scheme = n.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "file" || scheme == "rtsp" ? 1 : 0;
  };
  io.IconChunkList = [](uint32_t icon) -> MemHandle { return NodeGetChunkList(icon); };
  io.FreeChunkList = [](MemHandle list) { NodeFreeChunkList(list); };
  return io;
}
MediaDataIo g_io = DefaultMediaDataIo();

// Counts up for each embedded medium made in this run; atomic, so that two made at once still get
// different numbers.
std::atomic<uint32_t> g_next_serial{1};

// Copies a name into the caller's buffer, cut and terminated.
void CopyName(char* buffer, uint32_t size, const char* name) {
  // strncpy does not terminate a text that fills its room, hence the explicit zero: a buffer of 4
  // and the name "wave" give "wav".
  if (!buffer || !size) return;
  std::strncpy(buffer, name, size - 1);
  buffer[size - 1] = '\0';
}

}  // namespace

MediaDataIo& MediaDataCalls() { return g_io; }
void ResetMediaDataCalls() { g_io = DefaultMediaDataIo(); }

// The search starts after the last separator, so a dot in a folder name does not count: "a.b/clip"
// gives the empty text, "x/clip.tar.gz" gives "gz". The dot itself is left out, and case is kept.
std::string PathExtension(const char* path) {
  if (!path) return {};
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') last = p + 1;
  const char* dot = std::strrchr(last, '.');
  return dot ? std::string(dot + 1) : std::string();
}

// ---- MediaData.

MediaData::~MediaData() = default;

// Tells how much of a longer run of bytes belongs to this kind's block. Here the size is fixed;
// the embedded kind has to read it from the data.
uint32_t MediaData::StoredBlockSize(const uint8_t*, uint32_t) const { return kMediaFileSpecPartSize; }

// Takes any size from the part's own size up, because other kinds call it on the front of a longer
// block; Load below insists on the exact size.
int32_t MediaData::LoadFileSpecPart(const uint8_t* data, uint32_t size) {
  if (!data || size < kMediaFileSpecPartSize) return kMediaErrDamaged;
  property_ = LoadU16LE(data);
  return 0;
}

// The property word is followed by a zero word, so no stale bytes of the destination are saved.
void MediaData::SaveFileSpecPart(uint8_t* destination) const {
  StoreU16LE(destination, property_);
  StoreU16LE(destination + 2, 0);
}

int32_t MediaData::Load(const uint8_t* data, uint32_t size) {
  if (size != kMediaFileSpecPartSize) return kMediaErrDamaged;
  return LoadFileSpecPart(data, size);
}

uint32_t MediaData::StoredSize(int32_t) const { return kMediaFileSpecPartSize; }

int32_t MediaData::Save(uint8_t* destination, int32_t) const {
  SaveFileSpecPart(destination);
  return 0;
}

int32_t MediaData::Init(uint32_t icon, int32_t) {
  icon_ = icon;
  initialised_ = true;
  return 0;
}

int32_t MediaData::Clear() { return 0; }

// The spec is built anew on each call from the icon and the property, and is the caller's to free.
FileSpec* MediaData::GetFileSpec() const {
  IconFileSpec spec;
  IconFileSpecInit(&spec, icon_, property_);
  return IconFileSpecToFileSpec(&spec, 0);
}

int32_t MediaData::SetFileSpec(FileSpec* file) {
  IconFileSpec spec;
  IconFileSpecInit(&spec, icon_, property_);
  return IconFileSpecSetFromSpec(&spec, file);
}

// Measures through the kind's own OpenStream, so it works for any kind that can open one. The
// output is 0 unless the call succeeds.
int32_t MediaData::ContentSize(uint32_t* out) {
  if (!out) return kMediaErrNoOutput;
  *out = 0;
  void* stream = nullptr;
  if (int32_t e = OpenStream(&stream)) return e;
  uint32_t end = 0;
  // A kept stream may be open for a reader already; one opened here is closed again.
  const bool opened = QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0}) == kQelOk;
  const QelResult r = QelCall(stream, kStreamGetEnd, &end);
  if (opened) QelCall(stream, kStreamClose);
  QelRelease(stream);
  if (r != kQelOk) return ErrorOf(r);
  *out = end;
  return 0;
}

// ---- NamedMedia.

int32_t NamedMedia::Init(uint32_t icon, int32_t flag) {
  // This empties the format name and drops the stream, so Init has to come before Load, not after
  // it.
  Clear();
  return MediaData::Init(icon, flag);
}

int32_t NamedMedia::Clear() {
  ReleaseIf(stream_);
  name_[0] = '\0';
  return 0;
}

// A field without a terminator is damaged data and leaves the current name alone. A field longer
// than the member is cut, and the member always ends in a zero, which the strlen in the Save
// methods relies on.
int32_t NamedMedia::ReadName(const uint8_t* field, uint32_t size) {
  if (!std::memchr(field, 0, size)) return kMediaErrDamaged;
  std::memset(name_, 0, sizeof name_);
  std::memcpy(name_, field, std::min<uint32_t>(size, sizeof name_));
  name_[sizeof name_ - 1] = '\0';
  return 0;
}

// The reference from OpenStream is released after rendering, whether it worked or not; any stream
// the object keeps for itself has a reference of its own.
int32_t NamedMedia::MakeInstance(void** instance, char* buffer, uint32_t size) {
  if (!instance) return kMediaErrNoOutput;
  *instance = nullptr;
  void* stream = nullptr;
  if (int32_t e = OpenStream(&stream)) return e;
  const QelResult r = MediaDataRender(stream, name_, instance, buffer, size);
  QelRelease(stream);
  return ErrorOf(r);
}

int32_t NamedMedia::GetFormatName(char* buffer, uint32_t size) {
  if (!buffer) return kMediaErrNoOutput;
  CopyName(buffer, size, name_);
  return 0;
}

// A null name sets the empty name; a long one is cut to the member's size.
int32_t NamedMedia::SetFormatName(const char* name) {
  CopyName(name_, sizeof name_, name ? name : "");
  return 0;
}

// ---- Kind 2.

RecordMedia::~RecordMedia() { ReleaseIf(stream_); }

uint32_t RecordMedia::StoredBlockSize(const uint8_t*, uint32_t) const { return kMediaFileSpecPartSize + kPartSize; }

// The block is the file part, the name field and a four-byte record id, and its size must match
// exactly.
int32_t RecordMedia::Load(const uint8_t* data, uint32_t size) {
  if (size != kMediaFileSpecPartSize + kPartSize) return kMediaErrDamaged;
  if (int32_t e = LoadFileSpecPart(data, kMediaFileSpecPartSize)) return e;
  const uint8_t* part = data + kMediaFileSpecPartSize;
  if (int32_t e = ReadName(part, kMediaNameSize)) return e;
  const uint32_t stored = LoadU32LE(part + kMediaNameSize);
  // Only the low half of the stored id is used; the high half comes from the icon. An icon of
  // 0x00030012 and a stored 0x00010045 give 0x00030045, so the icon must be set before loading.
  SetRecord((icon_ & 0xFFFF0000u) | (stored & 0xFFFFu));
  return 0;
}

// The kept stream reads the former record, so it is dropped before the reference is changed.
void RecordMedia::SetRecord(uint32_t id) {
  ReleaseIf(stream_);
  record_id_ = id;
  RecordRefSet(&ref_, id, kRecordType);
}

uint32_t RecordMedia::StoredSize(int32_t) const { return kMediaFileSpecPartSize + kPartSize; }

int32_t RecordMedia::Save(uint8_t* destination, int32_t) const {
  SaveFileSpecPart(destination);
  // The part is zeroed first, so the bytes after the name are clean and include the terminator
  // ReadName looks for.
  std::memset(destination + kMediaFileSpecPartSize, 0, kPartSize);
  std::memcpy(destination + kMediaFileSpecPartSize, name_, std::strlen(name_));
  StoreU32LE(destination + kMediaFileSpecPartSize + kMediaNameSize, record_id_);
  return 0;
}

// The stream is built on the first call and shared afterwards, so readers that hold it at the same
// time share one object and its state. Each success adds a reference the caller must release.
int32_t RecordMedia::OpenStream(void** out) {
  if (!out) return kMediaErrNoOutput;
  *out = nullptr;
  if (!stream_) {
    void* stream = nullptr;
    void* control = nullptr;
    QelResult r = NewMemoryStream(&stream, &control);
    if (r == kQelOk) r = QelCall(control, kMemoryInitFromRecord, static_cast<const RecordRef*>(&ref_));
    // The control interface is needed only to bind the stream to the record, so it goes at once,
    // on success and on failure.
    if (control) QelRelease(control);
    if (r != kQelOk) {
      if (stream) QelRelease(stream);
      return ErrorOf(r);
    }
    stream_ = stream;
  }
  QelAddRef(stream_);
  *out = stream_;
  return 0;
}

int32_t RecordMedia::Describe(char* buffer, uint32_t size, int32_t) {
  if (!buffer || !size) return kMediaErrNoOutput;
  // The id goes through a 32-bit signed type, so it prints the same where long has 64 bits:
  // 0xFFFFFFFF shows as -1.
  std::snprintf(buffer, size, "%ld [%s]", static_cast<long>(static_cast<int32_t>(record_id_)), name_);
  return 0;
}

// A nonzero handle is all that is wanted here; the handle itself is not kept.
int32_t RecordMedia::LoadContent(int32_t) { return LoadRecord(&ref_) ? 0 : kMediaErrFailed; }
int32_t RecordMedia::DiscardContent() { return DiscardRecordRef(&ref_); }
int32_t RecordMedia::PreloadContent() { return PreloadRecord(ref_.id); }
// Asks the record for its size, so no stream is opened as in the general version.
int32_t RecordMedia::ContentSize(uint32_t* out) {
  if (!out) return kMediaErrNoOutput;
  *out = RecordRefSize(&ref_, 0);
  return 0;
}

// ---- Kinds 3 and 4.

ChunkMedia::~ChunkMedia() { ReleaseIf(setup_); }

int32_t ChunkMedia::Clear() {
  ReleaseIf(setup_);
  return NamedMedia::Clear();
}

// Shared by the icon and handle kinds, which differ in where ChunkList gets the list. Failure is
// told through the error variable, not by a zero list, which is passed on to the stream as it is.
int32_t ChunkMedia::OpenStream(void** out) {
  if (!out) return kMediaErrNoOutput;
  *out = nullptr;
  if (!stream_) {
    int32_t error = 0;
    const MemHandle list = ChunkList(&error);
    if (error) return error;
    QelLibrary* lib = Library();
    if (!lib) return ErrorOf(kQelNoObject);
    void* stream = nullptr;
    void* setup = nullptr;
    QelResult r = QelCreateWithInterface(lib, &qelid::kChunkStreamObject, &qelid::kStream, &stream,
                                         &qelid::kChunkStreamSetup, &setup);
    if (r == kQelOk) r = QelCall(setup, kChunkSetList, list);
    // The setup interface is kept beside the stream because ReadAhead needs it later.
    if (int32_t e = KeepPair(r, stream, setup, &stream_, &setup_)) return e;
  }
  QelAddRef(stream_);
  *out = stream_;
  return 0;
}

int32_t ChunkMedia::ReadAhead(uint32_t bytes) {
  // Before a stream has been opened there is nothing to set, which counts as success, and the byte
  // count is not remembered.
  if (!setup_) return 0;
  return ErrorOf(QelCall(setup_, kChunkSetReadAhead, bytes));
}

// The stream was handed the list, so both of its interfaces go before the list is freed.
IconChunkMedia::~IconChunkMedia() {
  ReleaseIf(setup_);
  ReleaseIf(stream_);
  if (list_) MediaDataCalls().FreeChunkList(list_);
}

uint32_t IconChunkMedia::StoredBlockSize(const uint8_t*, uint32_t) const { return kMediaFileSpecPartSize + kPartSize; }

int32_t IconChunkMedia::Load(const uint8_t* data, uint32_t size) {
  if (size != kMediaFileSpecPartSize + kPartSize) return kMediaErrDamaged;
  if (int32_t e = LoadFileSpecPart(data, kMediaFileSpecPartSize)) return e;
  if (int32_t e = ReadName(data + kMediaFileSpecPartSize, kMediaNameSize)) return e;
  // The stored short name becomes the full format name, which is what rendering is given and what
  // the next Save writes.
  if (std::strcmp(name_, "VOX") == 0) SetFormatName("kQelCfFormat_VOX");
  return 0;
}

uint32_t IconChunkMedia::StoredSize(int32_t) const { return kMediaFileSpecPartSize + kPartSize; }

int32_t IconChunkMedia::Save(uint8_t* destination, int32_t) const {
  SaveFileSpecPart(destination);
  std::memset(destination + kMediaFileSpecPartSize, 0, kPartSize);
  std::memcpy(destination + kMediaFileSpecPartSize, name_, std::strlen(name_));
  return 0;
}

int32_t IconChunkMedia::Describe(char* buffer, uint32_t size, int32_t) {
  if (!buffer || !size) return kMediaErrNoOutput;
  std::snprintf(buffer, size, "NODE_CHUNKS: %ld", static_cast<long>(static_cast<int32_t>(icon_)));
  return 0;
}

// The base class drops the stream first, then the list it was given is freed. Zeroing the member
// keeps the destructor from freeing it again.
int32_t IconChunkMedia::Clear() {
  const int32_t r = ChunkMedia::Clear();
  if (list_) MediaDataCalls().FreeChunkList(list_);
  list_ = 0;
  return r;
}

// Fetches a fresh list on each call and frees the previous one. OpenStream asks only while no
// stream is kept, so the list is not replaced under the object's own stream.
MemHandle IconChunkMedia::ChunkList(int32_t* error) {
  if (!icon_) {
    *error = kMediaErrNotFound;
    return 0;
  }
  if (list_) MediaDataCalls().FreeChunkList(list_);
  list_ = MediaDataCalls().IconChunkList(icon_);
  *error = 0;
  return list_;
}

// The streams on the old handle are dropped, but the handle itself is not freed, here or in
// ResetWithInit: its owner is outside this class.
int32_t HandleMedia::SetHandle(MemHandle handle) {
  ReleaseIf(setup_);
  ReleaseIf(stream_);
  handle_ = handle;
  return 0;
}

// Init clears the streams and the name but knows nothing of the handle, so that is zeroed here.
int32_t HandleMedia::ResetWithInit() {
  const uint32_t icon = icon_;
  handle_ = 0;
  return Init(icon, 0);
}

int32_t HandleMedia::Describe(char* buffer, uint32_t size, int32_t) {
  if (!buffer || !size) return kMediaErrNoOutput;
  std::snprintf(buffer, size, "%lx", static_cast<unsigned long>(handle_));
  return 0;
}

// No handle is not an error at this point; a zero list goes on to the stream.
MemHandle HandleMedia::ChunkList(int32_t* error) {
  *error = 0;
  return handle_;
}

// ---- Kind 6.

EmbeddedMedia::EmbeddedMedia() : serial_(g_next_serial.fetch_add(1)) {}

EmbeddedMedia::~EmbeddedMedia() {
  ReleaseIf(control_);
  ReleaseIf(stream_);
}

// The length is zeroed with the content, so a later Save writes an empty block and does not touch
// the released control interface.
int32_t EmbeddedMedia::Clear() {
  ReleaseIf(control_);
  length_ = 0;
  return NamedMedia::Clear();
}

// The header ends with the content length. With too few bytes to read it, the answer is the header
// size, the least a caller must supply.
uint32_t EmbeddedMedia::StoredBlockSize(const uint8_t* data, uint32_t available) const {
  const uint32_t header = kMediaFileSpecPartSize + kPartHeader;
  if (!data || available < header) return header;
  // Added in 64 bits, because a stored length near the top of the 32-bit range would wrap to a
  // small block size; the result is capped at 0xFFFFFFFF instead.
  const uint64_t whole = uint64_t{header} + LoadU32LE(data + header - 4);
  return whole > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(whole);
}

// After the file part come four bytes, the name field, the content length and the content. The
// size test must come first, since it keeps size - header from wrapping.
int32_t EmbeddedMedia::Load(const uint8_t* data, uint32_t size) {
  const uint32_t header = kMediaFileSpecPartSize + kPartHeader;
  if (!data || size < header) return kMediaErrDamaged;
  const uint8_t* part = data + kMediaFileSpecPartSize;
  const uint32_t n = LoadU32LE(part + 4 + kMediaNameSize);
  if (n != size - header) return kMediaErrDamaged;  // the length must be exactly what the block holds
  if (int32_t e = LoadFileSpecPart(data, kMediaFileSpecPartSize)) return e;
  if (int32_t e = ReadName(part + 4, kMediaNameSize)) return e;
  return SetContent(part + kPartHeader, n);
}

// The bytes are copied, so the caller keeps its own. The old content goes before the copy is made:
// after a failure the object is empty, and bytes must not point into the content being replaced.
int32_t EmbeddedMedia::SetContent(const uint8_t* bytes, uint32_t n) {
  ReleaseIf(control_);
  ReleaseIf(stream_);
  length_ = 0;
  void* stream = nullptr;
  void* control = nullptr;
  QelResult r = NewMemoryStream(&stream, &control);
  MemHandle block = 0;
  if (r == kQelOk) {
    // Empty content still gets a block of one byte, so the stream has a handle to hold; the length
    // passed on remains 0.
    block = MemAlloc(static_cast<int32_t>(std::max<uint32_t>(n, 1)), kMemMovable);
    if (!block) r = kQelOutOfMemory;
  }
  if (r == kQelOk && n) {
    void* p = MemLock(block);
    std::memcpy(p, bytes, n);
    MemUnlock(block);
  }
  if (r == kQelOk) {
    r = QelCall(control, kMemoryInitBlock, uint32_t{0}, uint32_t{1}, block, n, kMemoryStreamGrowth);
    // The stream owns the block only once this call has succeeded, so a refused block is freed
    // here.
    if (r != kQelOk) MemFree(block);
  }
  if (r != kQelOk) {
    if (control) QelRelease(control);
    if (stream) QelRelease(stream);
    return r == kQelOutOfMemory ? kMediaErrNoMemory : ErrorOf(r);
  }
  stream_ = stream;
  control_ = control;
  length_ = n;
  return 0;
}

uint32_t EmbeddedMedia::StoredSize(int32_t) const { return kMediaFileSpecPartSize + kPartHeader + length_; }

// The destination must have room for StoredSize bytes. The header is complete before the content
// is touched.
int32_t EmbeddedMedia::Save(uint8_t* destination, int32_t) const {
  SaveFileSpecPart(destination);
  uint8_t* part = destination + kMediaFileSpecPartSize;
  std::memset(part, 0, kPartHeader);
  std::memcpy(part + 4, name_, std::strlen(name_));
  StoreU32LE(part + 4 + kMediaNameSize, length_);
  // Returns before the control interface is used, because it may be null when there is no content.
  if (!length_) return 0;
  void* p = nullptr;
  // The content is read straight from the stream's own block, which stays locked just for the
  // copy.
  if (QelResult r = QelCall(control_, kMemoryLockBlock, &p)) return ErrorOf(r);
  std::memcpy(part + kPartHeader, p, length_);
  QelCall(control_, kMemoryUnlockBlock);
  return 0;
}

int32_t EmbeddedMedia::OpenStream(void** out) {
  if (!out) return kMediaErrNoOutput;
  *out = nullptr;
  // The bytes live only in this stream, so unlike a record or a chunk list there is nothing to
  // build a new one from.
  if (!stream_) return kMediaErrNotFound;
  QelAddRef(stream_);
  *out = stream_;
  return 0;
}

int32_t EmbeddedMedia::Describe(char* buffer, uint32_t size, int32_t) {
  if (!buffer || !size) return kMediaErrNoOutput;
  // A serial number of this run, not the object's address: descriptions reach modules and the piece.
  std::snprintf(buffer, size, "%ld [%s]", static_cast<long>(serial_), name_);
  return 0;
}

// ---- Kind 1.

ModuleMedia::~ModuleMedia() {
  // Only releases: handing a finished transfer to the download list is done by Clear, not on
  // destruction.
  ReleaseIf(setup_);
  ReleaseIf(control_);
  ReleaseIf(stream_);
}

// False when the icon has no file name for this property; callers also test for an empty path.
bool ModuleMedia::Path(std::string* out) const { return MediaDataCalls().FileName(icon_, property_, out); }

int32_t ModuleMedia::IsUrl() {
  std::string path;
  return Path(&path) && MediaDataCalls().NameIsUrl(path.c_str()) ? 1 : 0;
}

// Besides dropping the streams, this saves a finished network transfer: its content goes to the
// download list under the path, where MakeInstance and LoadContent look first. An unfinished
// transfer is stopped and dropped.
int32_t ModuleMedia::Clear() {
  MediaDataIo& io = MediaDataCalls();
  if (setup_) {
    QelCall(setup_, kNetSetupStop);
    uint32_t complete = 0;
    std::string path;
    if (QelCall(setup_, kNetSetupComplete, &complete) == kQelOk && complete && Path(&path)) {
      MemHandle found = 0;
      uint32_t size = 0;
      std::string name;
      if (io.DownloadFind(path.c_str(), &found, &size, &name)) {
        // The lookup was only to see whether the path is listed, and its copy is not needed.
        if (found) MemFree(found);
      } else {
        MemHandle data = 0;
        uint32_t length = 0;
        // The transfer's block is fetched while the setup interface is still held; this must come
        // before the releases below.
        if (QelCall(setup_, 13, &data, &length) == kQelOk && data) {
          std::string file;
          io.UrlFileName(path.c_str(), &file);
          io.DownloadAdd(path.c_str(), file.c_str(), data, length);
          // DownloadAdd made its own copy, so this block is freed whether or not the add worked.
          MemFree(data);
        }
      }
    }
  }
  ReleaseIf(setup_);
  ReleaseIf(control_);
  ReleaseIf(stream_);
  return 0;
}

// Takes the block over in every case: the stream has it on success, and it is freed on failure.
// Callers must not touch it afterwards.
int32_t ModuleMedia::MakeMemoryStream(MemHandle block, uint32_t size) {
  Clear();
  void* stream = nullptr;
  void* control = nullptr;
  QelResult r = NewMemoryStream(&stream, &control);
  if (r == kQelOk) r = QelCall(control, kMemoryInitBlock, size, uint32_t{0}, block, size, kMemoryStreamGrowth);
  if (r != kQelOk) MemFree(block);
  return KeepPair(r, stream, control, &stream_, &control_);
}

int32_t ModuleMedia::OpenNetStream(const std::string& url) {
  // The former stream goes first and does not come back if the new one cannot be opened; any
  // finished transfer in it is saved on the way.
  Clear();
  QelLibrary* lib = Library();
  if (!lib) return kMediaErrFailed;
  void* stream = nullptr;
  void* setup = nullptr;
  QelResult r = QelCreateWithInterface(lib, &qelid::kNetStreamObject, &qelid::kStream, &stream,
                                       &qelid::kNetStreamSetup, &setup);
  if (r == kQelOk) r = QelCall(setup, kNetSetupOpen, url.c_str());
  return KeepPair(r, stream, setup, &stream_, &setup_);
}

// Tries a finished download, then the network, then a local file. Once a named download or a URL
// is found, a failure there ends the search with kMediaErrFailed, whatever the cause; only the
// local route gives more exact errors.
int32_t ModuleMedia::MakeInstance(void** instance, char* buffer, uint32_t size) {
  if (!instance) return kMediaErrNoOutput;
  *instance = nullptr;
  MediaDataIo& io = MediaDataCalls();
  std::string path;
  const bool named = Path(&path) && !path.empty();
  // a. A finished download of the same path.
  if (named) {
    MemHandle data = 0;
    uint32_t length = 0;
    std::string name;
    if (io.DownloadFind(path.c_str(), &data, &length, &name)) {
      // An entry without a name offers no extension to pick a format by, so it is passed over and
      // the other two ways are tried.
      if (name.empty()) {
        if (data) MemFree(data);
      } else {
        char format[64] = {};
        int32_t e = FindMediaFormatForFile(name.c_str(), format, sizeof format);
        // The block passes to MakeMemoryStream only when a format was found; otherwise it is still
        // ours and is freed.
        if (e == 0) e = MakeMemoryStream(data, length);
        else if (data) MemFree(data);
        if (e == 0 && MediaDataRender(stream_, format, instance, buffer, size) == kQelOk) return 0;
        return kMediaErrFailed;
      }
    }
  }
  // b. A URL through the network stream.
  if (named && io.NameIsUrl(path.c_str())) {
    std::string file;
    io.UrlFileName(path.c_str(), &file);
    // The format is chosen by the file name's extension, so a URL that yields no name is refused
    // before a connection is opened.
    if (file.empty() || OpenNetStream(path) != 0) return kMediaErrFailed;
    char format[64] = {};
    if (FindMediaFormatForFile(file.c_str(), format, sizeof format) != 0) return kMediaErrFailed;
    return MediaDataRender(stream_, format, instance, buffer, size) == kQelOk ? 0 : kMediaErrFailed;
  }
  // c. A local file the viewer opens.
  void* viewer = KivoViewerObject();
  // A local file is opened by the viewer itself, so without one there is no other way.
  if (!viewer) return kMediaErrNoViewer;
  std::string native;
  if (io.ResolveFile(icon_, property_, &native) != 0) return kMediaErrFailed;
  void* file = nullptr;
  QelResult r = QelCall(viewer, kViewerOpenFile, native.c_str(), &file);
  if (r == kQelOk) r = QelCall(viewer, kViewerMakeInstance, file, buffer, size, instance);
  // The file may have been made even when the instance was not, so it is released on both
  // outcomes.
  if (file) QelRelease(file);
  return ErrorOf(r);
}

// Opens a new stream on each call instead of sharing a kept one. The object drops its old stream,
// while a reader that still holds a reference to that one keeps it.
int32_t ModuleMedia::OpenStream(void** out) {
  if (!out) return kMediaErrNoOutput;
  *out = nullptr;
  std::string path;
  if (!Path(&path) || path.empty()) return kMediaErrFailed;
  if (MediaDataCalls().NameIsUrl(path.c_str())) {
    if (int32_t e = OpenNetStream(path)) return e;
  } else {
    Clear();
    std::string native;
    if (MediaDataCalls().ResolveFile(icon_, property_, &native) != 0) return kMediaErrFailed;
    QelLibrary* lib = Library();
    if (!lib) return kMediaErrFailed;
    void* file = nullptr;
    QelResult r = QelCreateInstance(lib, &qelid::kLinkedFileClass, &qelid::kLinkedFile, &file);
    if (r == kQelOk) r = QelCall(file, kLinkedFileOpen, native.c_str(), uint32_t{1});
    void* stream = nullptr;
    if (r == kQelOk) r = QelCall(file, kLinkedFileStream, &stream, uint32_t{1024});
    if (file) QelRelease(file);
    if (r != kQelOk) return ErrorOf(r);
    // Only the stream is kept for a local file. The setup member stays null after Clear, so
    // NetworkState and ReadAhead answer 0.
    stream_ = stream;
  }
  QelAddRef(stream_);
  *out = stream_;
  return 0;
}

// A URL is judged by its extension, so it needs the viewer's format list; a local file is
// identified by the media reader and needs no viewer.
int32_t ModuleMedia::GetFormatName(char* buffer, uint32_t size) {
  if (!buffer) return kMediaErrNoOutput;
  std::string path;
  if (!Path(&path) || path.empty()) return kMediaErrFailed;
  if (MediaDataCalls().NameIsUrl(path.c_str())) {
    std::string file;
    MediaDataCalls().UrlFileName(path.c_str(), &file);
    if (file.empty()) return 0;
    return FindMediaFormatForFile(file.c_str(), buffer, size);
  }
  // A local file: the linked-file class reads it and the media reader tells its format.
  std::string native;
  if (MediaDataCalls().ResolveFile(icon_, property_, &native) != 0) return kMediaErrFailed;
  QelLibrary* lib = Library();
  if (!lib) return kMediaErrFailed;
  void* file = nullptr;
  uint32_t item = 0;
  void* reader = nullptr;
  uint16_t number = 0;
  // The linked file hands its item to a callback; this one stores the value through the context
  // pointer. It captures nothing, so it can be cast to a plain function pointer.
  const auto keep = [](void* context, uint32_t value) { *static_cast<uint32_t*>(context) = value; };
  QelResult r = QelCreateInstance(lib, &qelid::kLinkedFileClass, &qelid::kLinkedFile, &file);
  if (r == kQelOk) r = QelCall(file, kLinkedFileOpen, native.c_str(), uint32_t{1});
  if (r == kQelOk) r = QelCall(file, kLinkedFileItem, static_cast<kivos::StoreItem>(keep), static_cast<void*>(&item));
  if (r == kQelOk) r = QelCreateInstance(lib, &qelid::kMediaReaderClass, &qelid::kMediaReaderB, &reader);
  // Identification gives a format number, which the next call turns into the name written to the
  // caller's buffer.
  if (r == kQelOk) r = QelCall(reader, kReaderIdentify, native.c_str(), static_cast<const void*>(&item), int32_t{1}, &number);
  if (r == kQelOk) r = QelCall(reader, kReaderFormatName, uint32_t{number}, static_cast<int32_t>(size), buffer);
  if (reader) QelRelease(reader);
  if (file) QelRelease(file);
  return ErrorOf(r);
}

int32_t ModuleMedia::Describe(char* buffer, uint32_t size, int32_t) {
  if (!buffer || !size) return kMediaErrNoOutput;
  IconFileSpec spec;
  IconFileSpecInit(&spec, icon_, property_);
  return IconFileSpecGetText(&spec, buffer, static_cast<int32_t>(size));
}

// Gives the module's result code itself, not a translated error, and 0 when no network stream is
// open; the word the call fills is not used. ReadAhead below also passes its code on untranslated.
int32_t ModuleMedia::NetworkState() {
  if (!setup_) return 0;
  uint32_t word = 0;
  return static_cast<int32_t>(QelCall(setup_, kNetSetupState, &word));
}

int32_t ModuleMedia::ReadAhead(uint32_t bytes) {
  if (!setup_) return 0;
  return static_cast<int32_t>(QelCall(setup_, kNetSetupReadAhead, bytes));
}

// Brings the whole content into memory and into the download list, so that a later MakeInstance
// finds it there. A URL is fetched and waited for; a local file is read only when the flag is
// nonzero.
int32_t ModuleMedia::LoadContent(int32_t flag) {
  MediaDataIo& io = MediaDataCalls();
  std::string path;
  if (!Path(&path) || path.empty()) return kMediaErrFailed;
  MemHandle found = 0;
  uint32_t found_size = 0;
  std::string found_name;
  if (io.DownloadFind(path.c_str(), &found, &found_size, &found_name)) {
    // Already downloaded: the copy was made only by the lookup and is freed.
    if (found) MemFree(found);
    return 0;
  }
  MemHandle data = 0;
  uint32_t size = 0;
  std::string name;
  if (io.NameIsUrl(path.c_str())) {
    if (int32_t e = io.FetchUrlAndWait(path.c_str(), &data, &size, &name)) return e;
  } else {
    if (!flag) return 0;
    void* stream = nullptr;
    if (int32_t e = OpenStream(&stream)) return e;
    uint32_t end = 0;
    QelResult r = QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0});
    if (r == kQelOk) r = QelCall(stream, kStreamGetEnd, &end);
    if (r == kQelOk) {
      data = MemAlloc(static_cast<int32_t>(std::max<uint32_t>(end, 1)), kMemMovable);
      if (!data) r = kQelOutOfMemory;
    }
    uint32_t got = 0;
    if (r == kQelOk) {
      void* p = MemLock(data);
      r = QelCall(stream, kStreamRead, p, end, &got);
      MemUnlock(data);
    }
    QelCall(stream, kStreamClose);
    QelRelease(stream);
    if (r == kQelOutOfMemory) return kMediaErrNoMemory;
    // A read that ends early is a failure, because a cut file must not be listed as complete.
    if (r != kQelOk || got < end) {
      if (data) MemFree(data);
      return kMediaErrFailed;
    }
    size = end;
    // A path with an extension is listed by its last part, "clips/boat.wav" as "boat.wav". Without
    // one the whole path is the name: "clips/boat" stays as it is. When there is no separator, the
    // search result plus one wraps to 0, which takes the whole text.
    name = PathExtension(path.c_str()).empty() ? path : path.substr(path.find_last_of("/\\:") + 1);
  }
  if (io.DownloadAdd(path.c_str(), name.c_str(), data, size) == 0) {
    MemHandle kept = 0;
    uint32_t kept_size = 0;
    std::string kept_name;
    // The list holds its own copy, so this block goes, and the stream is made over the copy the
    // lookup returns.
    MemFree(data);
    if (io.DownloadFind(path.c_str(), &kept, &kept_size, &kept_name)) return MakeMemoryStream(kept, kept_size);
    return 0;
  }
  // The list did not take the content, so the block itself becomes the stream and the content is
  // still at hand.
  return MakeMemoryStream(data, size);
}

// Without a path nothing can be listed, which counts as done.
int32_t ModuleMedia::DiscardContent() {
  std::string path;
  if (!Path(&path)) return 0;
  return MediaDataCalls().DownloadRemove(path.c_str());
}

// ---- Making media data, rendering and format names.

MediaData* NewMediaData(int32_t kind) {
  // Null means either an unknown kind, such as 5, or no memory; the caller cannot tell which.
  switch (kind) {
    case 1: return new (std::nothrow) ModuleMedia();
    case 2: return new (std::nothrow) RecordMedia();
    case 3: return new (std::nothrow) IconChunkMedia();
    case 4: return new (std::nothrow) HandleMedia();
    case 6: return new (std::nothrow) EmbeddedMedia();
    default: return nullptr;
  }
}

// Makes an instance from a stream and a format name. One reader object turns the name into a
// range, another makes an empty data object and fills it from the stream over that range, and the
// viewer builds the instance from the result. Each step runs only if the one before succeeded.
QelResult MediaDataRender(void* stream, const char* format, void** instance, char* buffer, uint32_t size) {
  void* viewer = KivoViewerObject();
  if (!viewer) return kQelNoInterface;
  QelLibrary* lib = Library();
  if (!lib) return kQelNoInterface;
  void* a = nullptr;
  void* b = nullptr;
  void* data = nullptr;
  MediaRange range;
  QelResult r = QelCreateInstance(lib, &qelid::kMediaReaderClass, &qelid::kMediaReaderA, &a);
  if (r == kQelOk) r = QelCreateInstance(lib, &qelid::kMediaReaderClass, &qelid::kMediaReaderB, &b);
  if (r == kQelOk) r = QelCall(a, kReaderNewData, &data);
  if (r == kQelOk) r = QelCall(b, kReaderSetFormat, format, &range);
  if (r == kQelOk) r = QelCall(a, kReaderFill, data, stream, &range);
  if (r == kQelOk) r = QelCall(viewer, kViewerMakeInstance, data, buffer, size, instance);
  // These three are released on every outcome; the instance is all that is left to the caller.
  if (data) QelRelease(data);
  if (b) QelRelease(b);
  if (a) QelRelease(a);
  return r;
}

// Walks the viewer's registered formats and takes the first whose FileExts text contains the
// file's extension. "Boat.AVI" becomes "avi" and is found in "wav;AVI" because both sides are
// lowered. As it is a substring test, the order of the walk decides between several hits.
int32_t FindMediaFormatForFile(const char* path, char* format, uint32_t size) {
  if (!path || !path[0] || !format || !size) return kMediaErrNoOutput;
  void* viewer = KivoViewerObject();
  if (!viewer) return kMediaErrNoViewer;
  std::string ext = PathExtension(path);
  // A name without an extension, or with an overlong one, cannot be matched and is answered before
  // the viewer is asked.
  if (ext.empty() || ext.size() > 261) return kMediaErrNotFound;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  void* enumerator = nullptr;
  QelResult r = QelCall(viewer, kViewerEnumerate, uint32_t{0}, &qelid::kMediaFormat, uint32_t{1}, &enumerator);
  if (r != kQelOk) return ErrorOf(r);
  int32_t result = kMediaErrNotFound;
  for (;;) {
    void* item = nullptr;
    if (QelCall(enumerator, kEnumNext, uint32_t{1}, &item, uint32_t{0}) != kQelOk || !item) break;
    void* dict = nullptr;
    char exts[257] = {};
    bool match = false;
    if (QelCall(item, kItemRegistration, &dict) == kQelOk && dict) {
      if (QelCall(dict, kDictSlotGet, uint8_t{kDictTypeText}, exts, int32_t{256}, "FileExts") == kQelOk) {
        exts[256] = '\0';
        for (char* p = exts; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        match = std::strstr(exts, ext.c_str()) != nullptr;
      }
      if (match) {
        // The name is read into a buffer of its own, so the caller's stays untouched if the read
        // fails.
        std::vector<char> value(std::max<uint32_t>(size, 1), '\0');
        if (QelCall(dict, kDictSlotGet, uint8_t{kDictTypeText}, value.data(), static_cast<int32_t>(size),
                    "Format") == kQelOk) {
          CopyName(format, size, value.data());
          result = 0;
        } else {
          // A hit without a readable Format text does not count, and the walk goes on to the next
          // item.
          match = false;
        }
      }
      QelRelease(dict);
    }
    QelRelease(item);
    // Leaves only after the dictionary and the item are released, so a match gives up the same
    // references as a miss.
    if (match) break;
  }
  QelRelease(enumerator);
  return result;
}
