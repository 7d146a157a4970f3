// The record-file container, field by field: executable prefix, type header, the 74-byte header, the
// directory forms, and the checks an open runs on them. Pure functions over bytes; the record manager
// does the reading and writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kTypeHeaderSize = 16;
constexpr size_t kFileHeaderSize = 74;
constexpr size_t kHeaderBaseOffset = 32;  // the header lies at start + 32
constexpr size_t kDirEntrySize = 30;
constexpr size_t kDirEntrySizeV34 = 16;
constexpr size_t kDirEntrySizeV2 = 10;
constexpr size_t kCompactEntrySize = 10;
constexpr uint32_t kWrittenVersion = 6;
constexpr int32_t kFormatPiece = -11;  // every type code but "WSTU"
constexpr int32_t kFormatRecords = -9;
constexpr uint16_t kHeaderFlagCompact = 2;

constexpr char kTypePiece[5] = "PCRS";
constexpr char kTypeLibrary[5] = "PLIB";
constexpr char kTypeRecords[5] = "WSTU";
constexpr char kTypeTemporary[5] = "    ";

// Record-file errors.
constexpr int kErrDamaged = 5000;
constexpr int kErrTooOld = 5001;
constexpr int kErrMissingRecord = 5002;
constexpr int kErrTooManyRecords = 5003;
constexpr int kErrWrongType = 5004;
constexpr int kErrShortRead = 5006;
constexpr int kErrTooNew = 5009;
constexpr int kErrTooBig = 5011;
constexpr int kErrNeverChanged = 5012;
constexpr int kErrCrossPlatform = 5013;
constexpr int kErrCompactWrite = 5014;

struct RecordFileHeader {
  uint32_t version = kWrittenVersion;
  uint32_t logical_end = 0;
  uint32_t data_size = 0;
  uint32_t dir_size = 0;
  uint32_t dir_count = 0;
  uint32_t dir_position = 0;
  uint32_t hole_bytes = 0;
  uint32_t used_bytes = 0;
  uint16_t reserved = 0;
  uint8_t opaque[20] = {};
  uint16_t flags = 0;
  uint8_t byte_order = 1;
  uint8_t reserved_tail[17] = {};
};

// Every directory form is held as the 30-byte form in memory.
struct DirEntry {
  uint32_t number = 0;
  uint16_t type = 65535;
  uint16_t type_version = 1;
  uint32_t stored_size = 0;
  uint32_t loaded_size = 0;
  uint16_t compression = 1;
  uint8_t byte_order = 1;
  uint32_t position = 0;
  uint16_t placement = 0;
};

// The start of the record file inside a file that may carry an executable prefix: the u32 at 0x20 when
// the first 64 bytes begin "MZ", else 0 (also 0 when fewer than 64 bytes are given).
uint32_t ExeHeaderOffset(const uint8_t* first_bytes, size_t size);

int CheckFormatVersion(int32_t format, int32_t oldest, int32_t newest);
// Checks a type header (16 bytes) against the type code asked for; gives 0 or an error, and on success
// the format number as read (after the byte reversal when that is what made it valid).
int ParseTypeHeader(const uint8_t* bytes, size_t size, const char* type_code, int32_t* format_out);
// The type header this system writes (nothing for the temporary store: gives false).
bool BuildTypeHeader(const char* type_code, uint32_t program_version, uint8_t out[kTypeHeaderSize]);
int32_t FormatNumberFor(const char* type_code);

// Reads the 74 header bytes, converting them when they announce byte order 2.
RecordFileHeader ParseFileHeader(const uint8_t bytes[kFileHeaderSize]);
void WriteFileHeader(const RecordFileHeader& h, uint8_t out[kFileHeaderSize]);
// The open checks on the header (steps 3 to 6): 0 or an error. base is the header's absolute position.
int CheckFileHeader(const RecordFileHeader& h, uint32_t base, uint64_t file_length);
// Where the directory lies and how many bytes of it to read.
uint32_t DirectoryPosition(const RecordFileHeader& h, uint32_t base);
size_t DirectoryEntrySize(const RecordFileHeader& h);

// Decodes a directory of any form into 30-byte entries (start: the record file's start, for the
// version-2 positions). A compact directory of dir_size bytes yields dir_size / 10 - 1 records.
// Gives 0, or 5000 when the bytes do not hold what the header announces or an entry fails its checks.
int DecodeDirectory(const RecordFileHeader& h, uint32_t start, const uint8_t* bytes, size_t size,
                    std::vector<DirEntry>* entries);
// The 30-byte form this system writes.
void EncodeDirEntry(const DirEntry& e, uint8_t out[kDirEntrySize]);
