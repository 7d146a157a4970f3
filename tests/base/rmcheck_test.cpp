/*
 * Builds record files in memory, opens them with the library's own parsing calls, and checks the
 * loaded records or the exact error code. The format tests fill a RawFileOptions and turn it into
 * bytes with BuildRawRecordFile; a case that needs damage then overwrites a field at an offset
 * taken from the RawFileLayout. OpenBytes runs the parsing steps in order and stops at the first
 * error, so a later step never works on input an earlier one refused. The compression, 64-bit and
 * run-length tests call their functions directly on small buffers. Each test builds its own data,
 * so they can run in any order.
 */
#include "base/rmcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/unpack.h"
#include "tests/support/raw_record_file.h"

using q7test::BuildRawRecordFile;
using q7test::DirForm;
using q7test::RawFileLayout;
using q7test::RawFileOptions;
using q7test::RawRecord;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Opens a built file with the product's checks, as the record manager does, and loads every record.
struct Opened {
  // Zero means every record was loaded. Otherwise it is the first failure, and the fields below
  // hold only what was filled before it.
  int error = 0;
  RecordFileHeader header;
  std::vector<DirEntry> entries;
  // On success contents[i] belongs to entries[i]; if inflating fails, this list is shorter than
  // entries.
  std::vector<std::vector<uint8_t>> contents;
};

Opened OpenBytes(const std::vector<uint8_t>& f, const char* type_code) {
  Opened o;
  uint32_t start = ExeHeaderOffset(f.data(), f.size());
  // Checked first because ParseTypeHeader is handed f.size() - start, which is unsigned and would
  // wrap if start lay beyond the end.
  if (start + kTypeHeaderSize > f.size()) {
    o.error = kErrDamaged;
    return o;
  }
  int32_t format = 0;
  if ((o.error = ParseTypeHeader(f.data() + start, f.size() - start, type_code, &format))) return o;
  // Two origins are in use from here: the header and directory position count from base, while
  // DecodeDirectory is given start.
  uint32_t base = start + kHeaderBaseOffset;
  if (base + kFileHeaderSize > f.size()) {
    o.error = kErrShortRead;
    return o;
  }
  o.header = ParseFileHeader(f.data() + base);
  if ((o.error = CheckFileHeader(o.header, base, f.size()))) return o;
  uint32_t dir = DirectoryPosition(o.header, base);
  // Keeps f.size() - dir below from wrapping; dir equal to the size is let through and leaves zero
  // bytes available.
  if (dir > f.size()) {
    o.error = kErrDamaged;
    return o;
  }
  // The smaller of the bytes left in the file and the declared directory size, so the decoder is
  // never told of more bytes than exist.
  size_t avail = f.size() - dir < o.header.dir_size ? f.size() - dir : o.header.dir_size;
  if ((o.error = DecodeDirectory(o.header, start, f.data() + dir, avail, &o.entries))) return o;
  for (const DirEntry& e : o.entries) {
    std::vector<uint8_t> c(e.loaded_size);
    // The directory's value 2 is not the code InflateBlock takes, so it is mapped to
    // kCompressionZlib here. Other values are copied as plain bytes.
    if (e.compression == 2) {
      o.error = InflateBlock(kCompressionZlib, f.data() + e.position, e.stored_size, c.data(), e.loaded_size);
      if (o.error) return o;
    } else if (e.loaded_size) {
      // Entry positions count from the first byte of the file, executable prefix included, so
      // start is not added again.
      std::memcpy(c.data(), f.data() + e.position, e.loaded_size);
    }
    // Empty records are pushed too, which keeps the indexes in step with entries.
    o.contents.push_back(c);
  }
  return o;
}

// One small plain record and one compressible record. The jump from number 1 to 7 shows whether
// numbers are really read from the directory.
RawFileOptions TwoRecords() {
  RawFileOptions o;
  std::string big(400, 'q');
  o.records = {RawRecord{1, 12, Bytes("hello"), false, 1}, RawRecord{7, 65535, Bytes(big), true, 1}};
  return o;
}

}  // namespace

TEST(RecordFileFormat, TypeHeaderCases) {
  // Lower format numbers are newer: with -11 accepted for PCRS, -12 is too new, while -9, 0 and 3
  // are too old. WSTU accepts -9, so -11 is too new there.
  struct Case {
    const char* file_code;
    int32_t format;
    bool big_endian;
    const char* asked;
    int expected;
  } cases[] = {
      {"PCRS", -11, false, "PCRS", 0},
      {"PLIB", -11, false, "PLIB", 0},
      {"WSTU", -9, false, "WSTU", 0},
      {"WSTU", -11, false, "WSTU", kErrTooNew},  // also after the byte reversal
      {"PCRS", -9, false, "PCRS", kErrTooOld},
      {"PCRS", -12, false, "PCRS", kErrTooNew},
      {"PCRS", 3, false, "PCRS", kErrTooOld},
      {"PCRS", 0, false, "PCRS", kErrTooOld},
      {"PCRS", -11, true, "PCRS", 0},  // accepted after reversing the numbers
      {"PCRS", -9, true, "PCRS", kErrTooOld},
      {"PLIB", -11, false, "PCRS", kErrWrongType},
      {"PCRS", 12345, false, "    ", 0},  // the temporary store checks only the check word
  };
  for (const Case& c : cases) {
    RawFileOptions o;
    o.type_code = c.file_code;
    o.format = c.format;
    // -11 is FFFFFFF5; stored big endian but read little endian it becomes F5FFFFFF, far below
    // -11, so the parser must reverse it before judging.
    o.big_endian = c.big_endian;
    std::vector<uint8_t> f = BuildRawRecordFile(o);
    int32_t format = 0;
    EXPECT_EQ(ParseTypeHeader(f.data(), f.size(), c.asked, &format), c.expected)
        << c.file_code << " " << c.format << (c.big_endian ? " BE" : "") << " asked " << c.asked;
    // With the blank code the format is not judged, so its reported value is not checked either.
    if (c.expected == 0 && std::string(c.asked) != "    ") {
      EXPECT_EQ(format, c.format);
    }
  }
  std::vector<uint8_t> copyright = Bytes("Copyright 1999 whatever");
  EXPECT_EQ(ParseTypeHeader(copyright.data(), copyright.size(), "PCRS", nullptr), kErrCrossPlatform);
  std::vector<uint8_t> junk(16, 0x41);
  EXPECT_EQ(ParseTypeHeader(junk.data(), junk.size(), "PCRS", nullptr), kErrDamaged);
  // One byte short of the 16 that BuildTypeHeader fills below.
  EXPECT_EQ(ParseTypeHeader(junk.data(), 15, "PCRS", nullptr), kErrDamaged);

  uint8_t out[16];
  ASSERT_TRUE(BuildTypeHeader("WSTU", 0x01020304, out));
  // Success with a null format pointer shows that callers may leave the format out.
  EXPECT_EQ(ParseTypeHeader(out, 16, "WSTU", nullptr), 0);
  EXPECT_EQ(LoadI32LE(out + 12), -9);
  // The blank code can be asked for when reading but cannot be written.
  EXPECT_FALSE(BuildTypeHeader("    ", 1, out));
}

TEST(RecordFileFormat, EveryDirectoryFormAndByteOrderLoads) {
  struct Case {
    uint32_t version;
    DirForm form;
    bool big_endian;
  } cases[] = {
      {6, DirForm::Full30, false}, {5, DirForm::Full30, true},  {4, DirForm::Entry16, false},
      {3, DirForm::Entry16, true}, {2, DirForm::Entry10, false}, {2, DirForm::Entry10, true},
      {6, DirForm::Compact, false}, {5, DirForm::Compact, true},
  };
  for (const Case& c : cases) {
    // Each form is loaded with and without bytes in front, so a position counted from the wrong
    // origin fails in the second round.
    for (uint32_t prefix : {0u, 200u}) {
      RawFileOptions o = TwoRecords();
      o.version = c.version;
      o.form = c.form;
      o.big_endian = c.big_endian;
      o.exe_prefix = prefix;
      if (c.form != DirForm::Full30 && c.form != DirForm::Compact) o.records[1].compress = false;  // no compression in old forms
      if (c.form == DirForm::Compact) o.records[1].number = 2;  // compact numbers are implied, 1 upwards
      std::vector<uint8_t> f = BuildRawRecordFile(o);
      Opened opened = OpenBytes(f, "PCRS");
      SCOPED_TRACE("version " + std::to_string(c.version) + (c.big_endian ? " BE" : " LE") + " prefix " +
                   std::to_string(prefix));
      ASSERT_EQ(opened.error, 0);
      // An ASSERT, because the lines below index entry 1.
      ASSERT_EQ(opened.entries.size(), 2u);
      EXPECT_EQ(opened.entries[1].number, o.records[1].number);
      EXPECT_EQ(opened.contents[0], Bytes("hello"));
      EXPECT_EQ(opened.contents[1], o.records[1].bytes);
      if (c.form == DirForm::Full30 || c.form == DirForm::Compact) {
        EXPECT_EQ(opened.entries[0].type, 12);
        EXPECT_EQ(opened.entries[1].compression, 2);
      } else {
        // The old forms do not carry the type: the 12 given to the first record comes back as
        // 65535, and its compression as 1, meaning plain.
        EXPECT_EQ(opened.entries[0].type, 65535);
        EXPECT_EQ(opened.entries[0].compression, 1);
      }
    }
  }
}

TEST(RecordFileFormat, HeaderChecks) {
  struct Case {
    const char* what;
    uint32_t version;
    // Lambdas without captures convert to this plain function pointer. Header fields are reached
    // from l.base, directory fields from l.dir_position.
    void (*damage)(std::vector<uint8_t>&, const RawFileLayout&);
    int expected;
  } cases[] = {
      {"sound v6", 6, [](std::vector<uint8_t>&, const RawFileLayout&) {}, 0},
      {"version 1", 6, [](std::vector<uint8_t>& f, const RawFileLayout& l) { q7test::PutU32(f, l.base, 1); }, kErrTooOld},
      {"version 7", 6, [](std::vector<uint8_t>& f, const RawFileLayout& l) { q7test::PutU32(f, l.base, 7); }, kErrTooNew},
      {"v3 logical end one too large", 3,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) {
         q7test::PutU32(f, l.base + q7test::hdr::kLogicalEnd, l.logical_end + 1);
         // The file grows along with the logical end, so the refusal must come from a stricter
         // check than running past the end of the file.
         f.push_back(0);
       },
       kErrDamaged},
      {"reserved word set", 6,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) { q7test::PutU16(f, l.base + q7test::hdr::kReserved, 1); },
       kErrDamaged},
      {"logical end past the file", 6,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) {
         q7test::PutU32(f, l.base + q7test::hdr::kLogicalEnd, l.logical_end + 10);
       },
       kErrDamaged},
      {"directory past the logical end", 6,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) {
         // This is 16 below 2^32, so adding 16 or more in 32 bits would wrap to a small position
         // that looks valid.
         q7test::PutU32(f, l.base + q7test::hdr::kDirPosition, 0xFFFFFFF0u);
       },
       kErrDamaged},
      {"count larger than the directory", 6,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) { q7test::PutU32(f, l.base + q7test::hdr::kDirCount, 0x10000000); },
       kErrDamaged},
      {"entry past the logical end", 6,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) { q7test::PutU32(f, l.dir_position + 24, l.logical_end); },
       kErrDamaged},
      {"negative stored size", 6,
       [](std::vector<uint8_t>& f, const RawFileLayout& l) { q7test::PutU32(f, l.dir_position + 8, 0x80000000u); },
       kErrDamaged},
  };
  for (const Case& c : cases) {
    RawFileOptions o = TwoRecords();
    o.version = c.version;
    // Versions below 5 are built with the older directory form, which cannot hold compressed
    // records.
    if (c.version < 5) {
      o.form = DirForm::Entry16;
      o.records[1].compress = false;
    }
    RawFileLayout lay;
    std::vector<uint8_t> f = BuildRawRecordFile(o, &lay);
    c.damage(f, lay);
    EXPECT_EQ(OpenBytes(f, "PCRS").error, c.expected) << c.what;
  }
}

TEST(RecordFileFormat, ExecutablePrefix) {
  RawFileOptions o = TwoRecords();
  o.exe_prefix = 128;
  std::vector<uint8_t> f = BuildRawRecordFile(o);
  EXPECT_EQ(ExeHeaderOffset(f.data(), f.size()), 128u);
  EXPECT_EQ(OpenBytes(f, "PCRS").error, 0);
  q7test::PutU32(f, 0x20, 0);  // an executable whose word at 0x20 is 0 is read at offset 0
  // Offset 0 now holds prefix bytes instead of a type header.
  EXPECT_EQ(OpenBytes(f, "PCRS").error, kErrDamaged);
  EXPECT_EQ(ExeHeaderOffset(f.data(), 63), 0u);
}

TEST(RecordFileFormat, CompactDirectory) {
  RawFileOptions o;
  o.form = DirForm::Compact;
  for (uint32_t i = 1; i <= 3; ++i) o.records.push_back(RawRecord{i, 65534, Bytes(std::string(i * 3, 'a' + i)), false, 1});
  RawFileLayout lay;
  std::vector<uint8_t> f = BuildRawRecordFile(o, &lay);
  // Three records need four 10-byte entries: the extra one closes the list, giving the last record
  // an end to measure from.
  EXPECT_EQ(lay.dir_size, 10u * 4);
  Opened opened = OpenBytes(f, "PCRS");
  ASSERT_EQ(opened.error, 0);
  ASSERT_EQ(opened.entries.size(), 3u) << "record n + 1 does not exist";
  // Sizes are not stored but are the distance to the next position; the records are 3, 6 and 9
  // bytes long.
  EXPECT_EQ(opened.entries[2].stored_size, 9u);
  EXPECT_EQ(opened.entries[0].type, 65534);
  // Positions that fall back would give wrapped sizes: refused.
  q7test::PutU32(f, lay.dir_position + 10, lay.record_positions[0] - 1);
  // The second position is now one below the first, so the first size would be -1, or FFFFFFFF in
  // 32 bits.
  EXPECT_EQ(OpenBytes(f, "PCRS").error, kErrDamaged);
}

TEST(RecordFileFormat, HeaderRoundTripKeepsOpaqueBytes) {
  uint8_t raw[kFileHeaderSize] = {};
  StoreU32LE(raw, 6);
  // Bytes 34 to 53 get the distinct values 1 to 20, so a lost or shifted byte shows up in the
  // comparison.
  for (int i = 0; i < 20; ++i) raw[34 + i] = static_cast<uint8_t>(i + 1);
  StoreU16LE(raw + 54, 0x8004);
  raw[56] = 0;  // read as 1
  raw[73] = 0x5A;
  RecordFileHeader h = ParseFileHeader(raw);
  EXPECT_EQ(h.byte_order, 1);
  uint8_t out[kFileHeaderSize];
  WriteFileHeader(h, out);
  // The header is written back with the normalised value 1, so the expected bytes must change
  // before comparing.
  raw[56] = 1;
  EXPECT_EQ(std::memcmp(raw, out, kFileHeaderSize), 0);
}

TEST(Compression, InflateIsExact) {
  std::string text(1000, 'z');
  std::vector<uint8_t> src(text.begin(), text.end());
  std::vector<uint8_t> packed(2000);
  // Goes in as the room available and comes back as the compressed length.
  uint32_t packed_size = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(DeflateBlock(kCompressionZlib, src.data(), 1000, packed.data(), &packed_size), 0);
  EXPECT_LT(packed_size, 100u);
  // One byte larger than the data, so the call asking for 1001 bytes has room for them.
  std::vector<uint8_t> out(1001);
  EXPECT_EQ(InflateBlock(kCompressionZlib, packed.data(), packed_size, out.data(), 1000), 0);
  EXPECT_EQ(std::memcmp(out.data(), src.data(), 1000), 0);
  EXPECT_EQ(InflateBlock(kCompressionZlib, packed.data(), packed_size, out.data(), 999), kErrDamaged) << "one byte less";
  EXPECT_EQ(InflateBlock(kCompressionZlib, packed.data(), packed_size, out.data(), 1001), kErrDamaged) << "one byte more";
  EXPECT_EQ(InflateBlock(kCompressionZlib, packed.data(), packed_size - 3, out.data(), 1000), kErrDamaged) << "cut stream";
  // Same arguments as the successful call except the method: the directory's 2 is not a valid code
  // here.
  EXPECT_EQ(InflateBlock(2, packed.data(), packed_size, out.data(), 1000), kErrDamaged);
  // A destination too small for the compressed form fails, so the caller stores the record plain.
  uint32_t tiny = 4;
  EXPECT_NE(DeflateBlock(kCompressionZlib, src.data(), 1000, packed.data(), &tiny), 0);
}

TEST(Compression, Int64Helpers) {
  Int64Pair a{0, 0xFFFFFFFFu}, b{0, 1}, sum;
  Int64Add(a, b, &sum);
  EXPECT_EQ(sum.high, 1u);
  EXPECT_EQ(sum.low, 0u);
  // The high word decides, although sum.low is 0 and a.low is FFFFFFFF.
  EXPECT_EQ(Int64CompareGE(sum, a), 1);
  EXPECT_EQ(Int64CompareGE(a, sum), 0);
  EXPECT_EQ(Int64CompareGE(a, a), 1);
  Int64AddInPlace(&a, Int64Pair{2, 2});
  // The low words FFFFFFFF + 2 leave 1 and carry 1, so the high word is 0 + 2 + 1 = 3.
  EXPECT_EQ(a.high, 3u);
  EXPECT_EQ(a.low, 1u);
}

TEST(Compression, RleRowsStayInTheDestination) {
  uint8_t header[40] = {};
  StoreU32LE(header + 4, 6);  // width 6: stride 8
  // Row 0: three 7s, literal {1,2,3}; end of row; row 1: delta right 2, two 9s; end of bitmap.
  const uint8_t stream[] = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 0, 2, 9, 0, 1};
  std::vector<uint8_t> dst(16, 0xEE);
  // The literal of three bytes is odd in length, so the stream holds a padding zero after 1, 2, 3
  // that the decoder must skip.
  EXPECT_EQ(DecodeRleRows(stream, sizeof stream, dst.data(), dst.size(), header), 0);
  EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 6), (std::vector<uint8_t>{7, 7, 7, 1, 2, 3}));
  // Row 1 starts one stride in, at 8 and not at the width 6; the delta then skips two columns.
  EXPECT_EQ(dst[8 + 2], 9);
  EXPECT_EQ(dst[8 + 3], 9);
  // A run that would pass the end stops there.
  const uint8_t runaway[] = {200, 1};
  std::vector<uint8_t> small(16, 0);
  EXPECT_EQ(DecodeRleRows(runaway, sizeof runaway, small.data(), small.size(), header), kErrDamaged);
  // Moves 255 right and 255 down, about 255 * 8 + 255 = 2295 bytes into a 16-byte buffer, before a
  // run that must not be written.
  const uint8_t far_delta[] = {0, 2, 255, 255, 5, 1};
  EXPECT_EQ(DecodeRleRows(far_delta, sizeof far_delta, small.data(), small.size(), header), kErrDamaged);
}
