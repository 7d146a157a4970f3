// Pictures: framing by the length table, damage, the header, the writer path, state records and walks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byteio.h"
#include "display/pig.h"
#include "tests/support/pig_builder.h"
#include "tests/support/services_fake.h"

using q7test::PigBuilder;
using q7test::PigBytes;

namespace {

// Where each handled record started, its opcode and its length.
struct Seen {
  uint32_t offset;
  uint16_t opcode;
  uint32_t length;
};
std::vector<Seen> g_seen;
uint32_t Record(PictureContext* c) {
  g_seen.push_back({c->offset, LoadU16LE(c->record), c->recordLength});
  return 0;
}
PigHandlerTable RecordingTable() {
  PigHandlerTable t;
  for (auto& e : t.entries) e = Record;
  return t;
}

// Opens the bytes as a picture, runs the table over them and closes: the run's result.
struct Opened {
  MemHandle block = 0;
  PictureContext context;
  PigState state;
  explicit Opened(const PigBytes& bytes) {
    block = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    DefaultDrawState(&state);
    context.state = &state;
    context.baseState = &state;
  }
  ~Opened() {
    PictureClose(&context);
    FreeColourTable(&state);
    MemFree(block);
  }
  uint32_t Run(const PigHandlerTable& t, uint16_t limit = kPigLimit) {
    const uint32_t open = PictureOpen(&context, block, 1);
    if (open) return open;
    return RunPictureSimple(&context, &t, limit);
  }
};

uint32_t RunRecording(const PigBytes& bytes, uint16_t limit = kPigLimit) {
  g_seen.clear();
  Opened o(bytes);
  return o.Run(RecordingTable(), limit);
}

}  // namespace

// Every fixed-length opcode is framed by its table length: the record behind it starts right after it.
TEST(PigFraming, FixedLengthOpcodes) {
  const struct {
    uint16_t opcode;
    uint32_t length;
  } cases[] = {{1, 2},   {2, 2},   {3, 6},   {4, 2},   {6, 8},    {10, 10},  {14, 8},   {16, 2},  {33, 2},
               {34, 2},  {35, 6},  {38, 8},  {42, 10}, {46, 8},   {48, 2},   {49, 2},   {64, 2},  {65, 2},
               {66, 2},  {67, 2},  {72, 4},  {73, 2},  {80, 4},   {81, 4},   {82, 2},   {113, 10}, {117, 10},
               {121, 10}, {125, 10}, {129, 14}, {133, 18}, {137, 18}};
  for (const auto& c : cases) {
    PigBuilder b;
    b.Raw(c.opcode, PigBytes(c.length - 2, 0)).FillOn();
    ASSERT_EQ(RunRecording(b.Bytes()), kPigDone) << c.opcode;
    ASSERT_EQ(g_seen.size(), 3u) << c.opcode;
    EXPECT_EQ(g_seen[1].opcode, c.opcode);
    EXPECT_EQ(g_seen[1].length, c.length) << c.opcode;
    EXPECT_EQ(g_seen[2].offset, kPigHeaderSize + c.length) << c.opcode;
    EXPECT_EQ(g_seen[2].opcode, kPigFillOn) << c.opcode;

    // The same record one byte short at the end of the picture is damage.
    PigBuilder cut;
    cut.Raw(c.opcode, PigBytes(c.length - 2, 0));
    PigBytes bytes = cut.Bytes();
    bytes.pop_back();
    StoreU32LE(bytes.data() + kPigHeaderSizeOffset, static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(RunRecording(bytes), kPigDamaged) << c.opcode;
  }
}

// Records with a u32 length: one shorter than the opcode's fixed part (a zero length among them) is
// damage; the fixed part itself frames.
TEST(PigFraming, StoredLengthsBelowTheFixedPartAreDamage) {
  const struct {
    uint16_t opcode;
    uint32_t fixed;
  } cases[] = {{5, 6},   {7, 8},    {8, 6},    {12, 7},   {40, 6},   {44, 7},  {84, 14},
               {86, 10}, {141, 16}, {145, 6},  {152, 14}, {153, 6},  {154, 6}, {200, 6}};
  for (const auto& c : cases) {
    for (uint32_t length : {0u, c.fixed - 1, c.fixed}) {
      PigBytes rest;
      for (int i = 0; i < 4; ++i) rest.push_back(static_cast<uint8_t>(length >> (8 * i)));
      rest.resize(c.fixed - 2 + 4, 0);  // room behind it either way
      PigBuilder b;
      b.Raw(c.opcode, rest);
      b.SetHeaderCount(2);
      const uint32_t result = RunRecording(b.Bytes());
      if (length < c.fixed)
        EXPECT_EQ(result, kPigDamaged) << c.opcode << " length " << length;
      else
        EXPECT_EQ(result, kPigDone) << c.opcode << " length " << length;
    }
  }
}

// A record past the end stops the run with 11 after the records before it had their effect.
TEST(PigFraming, RecordPastTheEndAfterEarlierOnesRan) {
  PigBuilder b;
  b.FillFore(0x123456).FrameSize(3, 4).Rect({0, 0, 5, 5});
  PigBytes bytes = b.Bytes();
  bytes.resize(bytes.size() - 1);
  StoreU32LE(bytes.data() + kPigHeaderSizeOffset, static_cast<uint32_t>(bytes.size()));
  Opened o(bytes);
  PigHandlerTable t;
  InstallPigStateHandlers(&t);
  EXPECT_EQ(o.Run(t), kPigDamaged);
  EXPECT_EQ(o.state.pen.fillForeColor, 0x123456u);
  EXPECT_EQ(o.state.pen.frameWidth, 3);
  EXPECT_EQ(o.context.recordIndex, 3);
}

TEST(PigFraming, HeaderCountsAndSizes) {
  // A count of 0 reads nothing, not even the header.
  PigBuilder empty;
  empty.FillOn();
  empty.SetHeaderCount(0);
  EXPECT_EQ(RunRecording(empty.Bytes()), kPigDone);
  EXPECT_TRUE(g_seen.empty());

  // More records claimed than there are: 11 at the first one past the size.
  PigBuilder more;
  more.FillOn();
  more.SetHeaderCount(5);
  EXPECT_EQ(RunRecording(more.Bytes()), kPigDamaged);
  EXPECT_EQ(g_seen.size(), 2u);

  // A size beyond the block is believed only as far as the block goes.
  PigBuilder big;
  big.FillOn().FillOff();
  big.SetHeaderCount(4);
  big.SetHeaderSize(100000);
  EXPECT_EQ(RunRecording(big.Bytes()), kPigDamaged);
  EXPECT_EQ(g_seen.size(), 3u);

  // A block shorter than its header opens as damaged and holds nothing; a null one is 2.
  PictureContext c;
  MemHandle stub = MemNewCopy("\0\0PIG", 6);
  EXPECT_EQ(PictureOpen(&c, stub, 1), kPigDamaged);
  EXPECT_EQ(c.base, nullptr);
  MemFree(stub);
  EXPECT_EQ(PictureOpen(&c, 0, 1), kPigNull);
  EXPECT_EQ(PictureClose(&c).picture, 0u);
}

TEST(PigFraming, OpenTakesTheHeader) {
  PigBuilder b({-5, 7, 300, 200});
  b.Origin({1, 2, 3, 4}).Reserved(0xCAFEF00D).Rect({0, 0, 1, 1});
  MemHandle block = b.Block();
  PictureContext c;
  ASSERT_EQ(PictureOpen(&c, block, 9), kPigDone);
  EXPECT_EQ(c.reading, 1u);
  EXPECT_EQ(c.recordCount, 2);
  EXPECT_EQ(c.byteSize, 52u);
  EXPECT_EQ(c.reserved, 0xCAFEF00Du);
  EXPECT_EQ(c.placement[0], -5);
  EXPECT_EQ(c.placement[3], 200);
  const PictureHandleFile back = PictureClose(&c);
  EXPECT_EQ(back.picture, block);
  EXPECT_EQ(back.file, 9u);
  MemFree(block);
}

// Opcodes above the limit are framed by their u32 length whatever the table says and reach no handler; a
// null entry skips; a non-zero handler result ends the walk at once.
TEST(PigFraming, LimitNullEntriesAndStops) {
  PigBuilder b;
  b.RawLong(113, PigBytes(4, 0)).FillOn().RawLong(200, {1, 2});
  EXPECT_EQ(RunRecording(b.Bytes(), 112), kPigDone);
  ASSERT_EQ(g_seen.size(), 2u);  // the header and opcode 1
  EXPECT_EQ(g_seen[1].offset, kPigHeaderSize + 10);

  PigBuilder c;
  c.FillOn().FillOff().FillOn();
  Opened o(c.Bytes());
  PigHandlerTable t;
  t.entries[kPigFillOn] = [](PictureContext*) -> uint32_t { return 0; };
  t.entries[kPigFillOff] = [](PictureContext*) -> uint32_t { return 77; };
  EXPECT_EQ(o.Run(t), 77u);
  EXPECT_EQ(o.context.recordIndex, 2);
}

// Converting the framing: once from this order, the opcodes and lengths are those a big-endian writer
// writes; once back, every byte is as it was.
TEST(PigFraming, ConversionBothWays) {
  auto build = [](bool big) {
    PigBuilder b({0, 0, 10, 10}, big);
    b.FillOn().Rect({1, 2, 3, 4}).Comment(5, {9, 9, 9}).RawLong(170, {1, 2, 3}).Poly({0, 0, 2, 2}, {{0, 0}, {2, 2}});
    return b.Bytes();
  };
  const PigBytes native = build(false), other = build(true);
  MemHandle block = MemNewCopy(native.data(), static_cast<int32_t>(native.size()));
  PictureContext c;
  ASSERT_EQ(PictureOpen(&c, block, 1), kPigDone);
  EXPECT_EQ(RunPicture(&c, nullptr, kPigLimit, 1, 0), kPigDone);
  PictureClose(&c);
  const auto* now = static_cast<const uint8_t*>(MemLock(block));
  // Framing fields: opcode at each record, the u32 length of records 7, 170 and 141.
  for (size_t at : {42u, 44u, 54u, 65u, 74u}) {
    EXPECT_EQ(now[at], other[at]) << at;
    EXPECT_EQ(now[at + 1], other[at + 1]) << at;
  }
  for (size_t at : {56u, 67u, 76u}) EXPECT_EQ(LoadU32LE(now + at), LoadU32LE(other.data() + at)) << at;
  MemUnlock(block);
  ASSERT_EQ(PictureOpen(&c, block, 1), kPigDone);
  EXPECT_EQ(RunPicture(&c, nullptr, kPigLimit, 1, 1), kPigDone);
  PictureClose(&c);
  EXPECT_EQ(std::memcmp(MemLock(block), native.data(), native.size()), 0);
  MemUnlock(block);
  MemFree(block);
}

// The writer path writes the same header as the builder, which lays it out from the format's table.
TEST(PigWriter, HeaderMatchesTheBuilder) {
  PigBuilder b({3, 4, 50, 60});
  b.Reserved(0x01020304).FillFore(0xABCDEF).Oval({1, 1, 9, 9}).Comment(2, {5, 6});
  const PigBytes want = b.Bytes();
  PictureContext w;
  ASSERT_TRUE(PictureBeginWrite(&w, {3, 4, 50, 60}, 0x01020304));
  const size_t records[] = {42, 50, 60, 70};
  for (size_t i = 0; i + 1 < std::size(records); ++i)
    ASSERT_TRUE(PictureWriteRecord(&w, want.data() + records[i], static_cast<uint32_t>(records[i + 1] - records[i])));
  ASSERT_EQ(want.size(), 70u);
  const PictureHandleFile made = PictureClose(&w);
  ASSERT_NE(made.picture, 0u);
  ASSERT_EQ(MemSize(made.picture), static_cast<int32_t>(want.size()));
  EXPECT_EQ(std::memcmp(MemLock(made.picture), want.data(), want.size()), 0);
  MemUnlock(made.picture);
  MemFree(made.picture);
}

// Every state record sets its field of the drawing state.
TEST(PigState, StateRecords) {
  PigBuilder b;
  b.FillOff().FillFore(0x010203).FillBack(0x040506).FillPattern({1, 2, 3, 4, 5, 6, 7, 8}).FrameOff()
      .FrameSize(5, 6).FrameFore(0x070809).FrameBack(0x0A0B0C).FramePattern({8, 7, 6, 5, 4, 3, 2, 1})
      .Constrained(true).Arrow(3).DrawMode(9).PolyMode(11);
  Opened o(b.Bytes());
  PigHandlerTable t;
  InstallPigStateHandlers(&t);
  ASSERT_EQ(o.Run(t), kPigDone);
  const DrawState& s = o.state.pen;
  EXPECT_EQ(s.fill, 0);
  EXPECT_EQ(s.fillForeColor, 0x010203u);
  EXPECT_EQ(s.fillBackColor, 0x040506u);
  EXPECT_EQ(s.fillPatMono[0], 1);
  EXPECT_EQ(s.fillPatMono[7], 8);
  EXPECT_EQ(s.frame, 0);
  EXPECT_EQ(s.frameWidth, 5);
  EXPECT_EQ(s.frameHeight, 6);
  EXPECT_EQ(s.frameForeColor, 0x070809u);
  EXPECT_EQ(s.frameBackColor, 0x0A0B0Cu);
  EXPECT_EQ(s.framePatMono[0], 8);
  EXPECT_EQ(s.constrained, 1);
  EXPECT_EQ(s.arrow, 3);
  EXPECT_EQ(s.drawMode, 9);
  EXPECT_EQ(s.polyMode, 11);

  PigBuilder off;
  off.FillOn().FrameOn().Constrained(false).NoArrow();
  Opened p(off.Bytes());
  p.state.pen.fill = 0;
  p.state.pen.frame = 0;
  p.state.pen.constrained = 1;
  p.state.pen.arrow = 2;
  ASSERT_EQ(p.Run(t), kPigDone);
  EXPECT_EQ(p.state.pen.fill, 1);
  EXPECT_EQ(p.state.pen.frame, 1);
  EXPECT_EQ(p.state.pen.constrained, 0);
  EXPECT_EQ(p.state.pen.arrow, 0);
}

namespace {
// A table entry (blue, green, red, 0) as the COLORREF it stands for.
uint32_t TableEntry(const PigState& s, int i) {
  const auto* t = static_cast<const uint8_t*>(MemLock(s.colourTable));
  const uint8_t* e = t + 40 + 4 * i;
  const uint32_t v = e[2] | e[1] << 8 | e[0] << 16;
  MemUnlock(s.colourTable);
  return v;
}
uint16_t IndexEntry(const PigState& s, int i) {
  const auto* t = static_cast<const uint8_t*>(MemLock(s.colourTable));
  const uint16_t v = LoadU16LE(t + 40 + 2 * i);
  MemUnlock(s.colourTable);
  return v;
}
}  // namespace

// Colour tables: a second table overwrites the first in a block with room for 256 entries; a count
// beyond the record's entries copies only those.
TEST(PigState, ColourTables) {
  PigBuilder b;
  b.ColourTable({0x0000FF, 0x00FF00, 0xFF0000}).ColourTable({0x112233});
  Opened o(b.Bytes());
  PigHandlerTable t;
  InstallPigStateHandlers(&t);
  ASSERT_EQ(o.Run(t), kPigDone);
  ASSERT_NE(o.state.colourTable, 0u);
  EXPECT_GE(MemSize(o.state.colourTable), 40 + 4 * 256);
  EXPECT_EQ(TableEntry(o.state, 0), 0x112233u);
  EXPECT_EQ(TableEntry(o.state, 1), 0x00FF00u);  // left from the first
  const auto* h = static_cast<const uint8_t*>(MemLock(o.state.colourTable));
  EXPECT_EQ(LoadU32LE(h), 40u);
  EXPECT_EQ(LoadU16LE(h + 14), 8);
  EXPECT_EQ(LoadU32LE(h + 32), 1u);
  MemUnlock(o.state.colourTable);
  EXPECT_EQ(o.state.colourUse, 0);

  PigBytes lying;
  for (uint32_t v : {1000u}) for (int i = 0; i < 4; ++i) lying.push_back(static_cast<uint8_t>(v >> (8 * i)));
  lying.insert(lying.end(), {1, 2, 3, 0, 4, 5, 6, 0});
  PigBuilder l;
  l.RawLong(kPigColourTable, lying);
  Opened p(l.Bytes());
  ASSERT_EQ(p.Run(t), kPigDone);
  const auto* lh = static_cast<const uint8_t*>(MemLock(p.state.colourTable));
  EXPECT_EQ(LoadU32LE(lh + 32), 2u);
  MemUnlock(p.state.colourTable);
}

// Palette indices act only with a table, on an 8-bit screen, with the running palette's non-zero checksum.
TEST(PigState, PaletteIndices) {
  ScopedServices<DisplayServices> display(Display());
  display->GetCurrentPaletteChecksum = []() -> uint32_t { return 0xBEEF; };
  PigHandlerTable t;
  InstallPigStateHandlers(&t);
  const struct {
    int depth;
    uint32_t checksum;
    bool acts;
  } cases[] = {{32, 0xBEEF, false}, {8, 0xBEEF, true}, {8, 0xBEEE, false}, {8, 0, false}};
  for (const auto& c : cases) {
    plat::test::SetScreenDepth(c.depth);
    PigBuilder b;
    b.ColourTable({0x0000FF, 0x00FF00}).PaletteIndices(c.checksum, {7, 200});
    Opened o(b.Bytes());
    ASSERT_EQ(o.Run(t), kPigDone);
    EXPECT_EQ(o.state.colourUse, c.acts ? 1 : 0) << c.depth << " " << c.checksum;
    if (c.acts) {
      EXPECT_EQ(IndexEntry(o.state, 0), 7);
      EXPECT_EQ(IndexEntry(o.state, 1), 200);
    } else {
      EXPECT_EQ(TableEntry(o.state, 0), 0x0000FFu);
    }
  }
  // Without a table the record does nothing.
  plat::test::SetScreenDepth(8);
  PigBuilder none;
  none.PaletteIndices(0xBEEF, {1});
  Opened o(none.Bytes());
  ASSERT_EQ(o.Run(t), kPigDone);
  EXPECT_EQ(o.state.colourTable, 0u);
  plat::test::SetScreenDepth(32);
}

namespace {
PigBytes Image(int w, int h, int bits) {
  q7test::DibImage im;
  im.width = w;
  im.height = h;
  im.bits = bits;
  im.pixels.assign(static_cast<size_t>(w * h), 1);
  return q7test::EncodeDib(im);
}
}  // namespace

// Bitmap records: each header their offsets lead to, and its rows, must lie in the record and be sane.
TEST(PigBitmaps, DamagedHeadersAndOffsets) {
  const PigBytes good = Image(4, 3, 8);
  const PigBytes mask = q7test::EncodeMask(4, 3, std::vector<uint8_t>(12, 1));
  auto with = [](PigBytes dib, size_t at, uint32_t value) {
    StoreU32LE(dib.data() + at, value);
    return dib;
  };
  auto with16 = [](PigBytes dib, size_t at, uint16_t value) {
    StoreU16LE(dib.data() + at, value);
    return dib;
  };
  PigBytes shortRows = good;
  shortRows.resize(good.size() - 1);
  const struct {
    const char* name;
    PigBytes image;
    PigBytes mask;
    uint32_t result;
  } cases[] = {
      {"good", good, {}, kPigDone},
      {"good with mask", good, mask, kPigDone},
      {"header size 39", with(good, 0, 39), {}, kPigDamaged},
      {"header size past the record", with(good, 0, 4000), {}, kPigDamaged},
      {"width 0", with(good, 4, 0), {}, kPigDamaged},
      {"width 40000", with(good, 4, 40000), {}, kPigDamaged},
      {"height 0", with(good, 8, 0), {}, kPigDamaged},
      {"bit count 3", with16(good, 14, 3), {}, kPigDamaged},
      {"300 colours", with(good, 32, 300), {}, kPigDamaged},
      {"compression 5", with(good, 16, 5), {}, kPigDamaged},
      {"RLE4 at 8 bits", with(good, 16, 2), {}, kPigDamaged},
      {"rows past the record", shortRows, {}, kPigDamaged},
      {"run-length size past the record", with(with(good, 16, 1), 20, 500), {}, kPigDamaged},
      {"an 8-bit mask", good, good, kPigDamaged},
  };
  for (const auto& c : cases) {
    PigBuilder b;
    b.BitmapInline({0, 0, 4, 3}, {0, 0, 4, 3}, c.image, c.mask).FillOn();
    EXPECT_EQ(RunRecording(b.Bytes()), c.result) << c.name;
  }
  // Offsets leading outside the record.
  PigBuilder b;
  b.BitmapInline({0, 0, 4, 3}, {0, 0, 4, 3}, good);
  PigBytes bytes = b.Bytes();
  StoreU32LE(bytes.data() + 42 + 34, 0xFFFFFFF0u);
  EXPECT_EQ(RunRecording(bytes), kPigDamaged);
  StoreU32LE(bytes.data() + 42 + 34, 20);
  StoreU32LE(bytes.data() + 42 + 30, 100000);
  EXPECT_EQ(RunRecording(bytes), kPigDamaged);
  // The by-reference record's inline hit mask.
  PigBuilder r;
  r.BitmapRef(5, {0, 0, 4, 3}, {0, 0, 4, 3}, {0, 0, 4, 3}, 0, 0xFFFFFFFFu, mask);
  EXPECT_EQ(RunRecording(r.Bytes()), kPigDone);
  PigBytes rb = r.Bytes();
  StoreU32LE(rb.data() + 42 + 50, 5000);
  EXPECT_EQ(RunRecording(rb), kPigDamaged);
}

// The walk: both states at the picture's defaults, its own table, the colour table freed at close.
TEST(PigWalk, OpenRunClose) {
  PigBuilder b;
  b.DrawMode(6).ColourTable({0x0000FF}).Rect({1, 2, 3, 4});
  MemHandle block = b.Block();
  PictureWalkContext w;
  ASSERT_EQ(PictureWalkOpen(&w, block, 3), kPigDone);
  EXPECT_EQ(w.head.baseState, &w.states[0]);
  EXPECT_EQ(w.head.state, &w.states[1]);
  EXPECT_EQ(w.states[0].pen.drawMode, 0);
  EXPECT_EQ(w.states[1].pen.polyMode, 1);
  InstallPigStateHandlers(&w.table);
  static plat::RECT seen;
  w.table.entries[kPigRect] = [](PictureContext* c) -> uint32_t {
    seen = PigRect(c->record + 2);
    return 0;
  };
  EXPECT_EQ(PictureWalkRun(&w), kPigDone);
  EXPECT_EQ(w.states[1].pen.drawMode, 6);
  EXPECT_EQ(w.states[0].pen.drawMode, 0);
  EXPECT_NE(w.states[1].colourTable, 0u);
  EXPECT_EQ(seen.left, 1);
  EXPECT_EQ(seen.bottom, 4);
  const PictureHandleFile back = PictureWalkClose(&w);
  EXPECT_EQ(back.picture, block);
  EXPECT_EQ(back.file, 3u);
  EXPECT_EQ(w.states[1].colourTable, 0u);
  MemFree(block);
  EXPECT_EQ(PictureWalkOpen(&w, 0, 3), kPigNull);
}

// The walk behind Display(): handlers that take the PictureWalk, the pen handlers of the lower readers,
// a stop result, and the state of a damaged picture.
TEST(PigWalk, DisplayEntries) {
  ScopedServices<DisplayServices> display(Display());
  InstallPictureWalkServices();
  PigBuilder b;
  b.FillPattern({9, 9, 9, 9, 9, 9, 9, 9}).FrameSize(4, 2).Rect({0, 0, 8, 8}).Oval({1, 1, 2, 2});
  MemHandle block = b.Block();
  PictureWalk walk;
  ASSERT_EQ(Display().PictureWalkOpen(&walk, block, 1), 0);
  walk.handlers[kPigOpPattern] = PigSetPattern;
  walk.handlers[kPigOpPenSize] = PigSetPenSize;
  static int rects;
  rects = 0;
  walk.handlers[kPigRect] = [](PictureWalk* w) -> int32_t {
    ++rects;
    EXPECT_EQ(w->recordLength, 10u);
    EXPECT_EQ(w->current->frameWidth, 4);
    return 0;
  };
  walk.handlers[kPigOval] = [](PictureWalk*) -> int32_t { return 42; };
  EXPECT_EQ(Display().PictureWalkRun(&walk), 42);
  EXPECT_EQ(rects, 1);
  EXPECT_EQ(walk.current->fillPatMono[3], 9);
  Display().PictureWalkClose(&walk);
  EXPECT_EQ(walk.internal, nullptr);
  MemFree(block);

  PigBytes cut = b.Bytes();
  StoreU32LE(cut.data() + kPigHeaderSizeOffset, 50);
  MemHandle damaged = MemNewCopy(cut.data(), static_cast<int32_t>(cut.size()));
  ASSERT_EQ(Display().PictureWalkOpen(&walk, damaged, 1), 0);
  EXPECT_EQ(Display().PictureWalkRun(&walk), static_cast<int32_t>(kPigDamaged));
  Display().PictureWalkClose(&walk);
  MemFree(damaged);
  EXPECT_NE(Display().PictureWalkOpen(&walk, 0, 1), 0);
  Display().PictureWalkClose(&walk);
}
