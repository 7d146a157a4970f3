// Media objects: stored records round trip and damaged ones are refused, the placement of the media in
// the object's rectangle, the ink codes and the draw record, the sprite a media object makes through the
// viewer, and a media display object storing itself and loading back through messages 66 and 67.
#include "modules/mediaobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/byteio.h"
#include "base/dmlist.h"
#include "display/dobject.h"
#include "modules/mediadata.h"
#include "tests/support/media_host.h"
#include "tests/support/media_records.h"

namespace {

using media::Bytes;
using media::Val;

// Save is given the buffer without its length, so StoredSize has to be exactly what Save writes.
// Bytes it skips would stay 0xEE and spoil the comparison.
Bytes Saved(const MediaObject& o) {
  Bytes out(o.StoredSize(0), 0xEE);
  EXPECT_EQ(o.Save(out.data(), 0), 0);
  return out;
}

// Binds the object to its icon before loading. The load's result goes out through error, and the
// object is returned even after a failure, so that a test can see what was left in it.
std::unique_ptr<DisplayMediaObject> LoadedObject(const Bytes& record, int32_t* error, uint32_t icon = 0x00010005) {
  auto o = std::make_unique<DisplayMediaObject>();
  o->Init(icon);
  *error = o->Load(record.data(), static_cast<uint32_t>(record.size()));
  return o;
}

class MediaRecords : public ::testing::Test {
 protected:
  q7test::MediaHost host_;
};

TEST_F(MediaRecords, RecordsOfEveryKindRoundTrip) {
  using media::RecordSpec;
  // The last two numbers of a spec are the fit and the alignment, so the first row is fit 1 with
  // alignment 4. The data parts carry kinds 6, 3 and 1, and kind 0 means that the record has no
  // media data at all.
  struct Case {
    const char* name;
    RecordSpec spec;
    int32_t kind;
  } cases[] = {
      {"no media data, an appended block", RecordSpec{2, "kQelCfFormat_BMP", 0, {}, Bytes{9, 8, 7}, 1, 4}, 0},
      {"embedded bytes", RecordSpec{2, "kQelCfFormat_BMP", 6, media::EmbeddedPart(1700, "kQelCfFormat_BMP", Bytes{1, 2, 3}), {}, 2, 8}, 6},
      {"icon chunks and a block", RecordSpec{2, "W", 3, media::IconChunkPart(1700, "kQelCfFormat_Q3Snd"), Bytes{5}, 0, 0}, 3},
      {"a linked file", RecordSpec{2, "", 1, media::FileSpecPart(1701), {}, 0, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = media::MediaRecord(c.spec);
    int32_t e = -1;
    auto o = LoadedObject(record, &e);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(MediaKind(o.get()), c.kind);
    EXPECT_STREQ(o->format, c.spec.format.c_str());
    EXPECT_EQ(o->appended_size, c.spec.appended.size());
    EXPECT_EQ(o->fit, c.spec.fit);
    EXPECT_EQ(o->alignment, c.spec.alignment);
    EXPECT_EQ(o->RecordWord(), 2u);
    EXPECT_EQ(Saved(*o), record);
    // A saved record is padded to an even size, while StoredMediaRecordSize counts just the
    // header, the data and the appended block. The rows put 3 as well as 4 bytes behind the
    // header, so at least one of them needs the padding byte.
    EXPECT_EQ(o->StoredSize(0) % 2, 0u);
    EXPECT_EQ(MediaObject::StoredMediaRecordSize(record.data(), static_cast<uint32_t>(record.size())),
              media::kRecordHeader + c.spec.data.size() + c.spec.appended.size());
  }
}

// One row per fault a stored record may carry; each leaves the object without media data.
TEST_F(MediaRecords, DamagedRecordsGive5000AndLeaveNoMedia) {
  using media::RecordSpec;
  const Bytes embedded = media::MediaRecord(
      RecordSpec{2, "kQelCfFormat_BMP", 6, media::EmbeddedPart(1700, "kQelCfFormat_BMP", Bytes(10, 3)), Bytes{1, 2}, 0, 0});
  const Bytes chunks = media::MediaRecord(RecordSpec{2, "F", 3, media::IconChunkPart(1700, "F"), {}, 0, 0});
  const Bytes record2 = media::MediaRecord(RecordSpec{2, "F", 2, media::RecordPart(1700, "F", 7), {}, 0, 0});
  const size_t name6 = media::kRecordHeader + 8;  // the embedded part's name field
  // Many faults sit right at the limit. The icon chunks part has 260 bytes, so a data size of 261
  // runs past the record and 259 is too short for the kind; the appended block has 2 bytes and
  // claims 3, and the embedded content has 10 and claims 11. The values near 4 GB would wrap in a
  // 32-bit sum of offset and size and so appear to fit.
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"kind 5", media::WithU16(chunks, media::kRecordKindAt, 5)},
      {"kind 7", media::WithU16(chunks, media::kRecordKindAt, 7)},
      {"shorter than its header", Bytes(55, 0)},
      {"data past the record", media::WithU32(chunks, media::kRecordDataSizeAt, 261)},
      {"data offset past the record", media::WithU32(chunks, media::kRecordDataOffsetAt, 0xFFFFFFF0u)},
      {"data size wrapping past 4 GB", media::WithU32(chunks, media::kRecordDataSizeAt, 0xFFFFFFF0u)},
      {"appended block past the record", media::WithU32(embedded, media::kRecordAppendedSizeAt, 3)},
      {"appended offset past the record", media::WithU32(embedded, media::kRecordAppendedOffsetAt, 0x7FFFFFFF)},
      {"format name without its end", media::Unterminated(chunks, 4, 32)},
      {"data part shorter than its kind's", media::WithU32(chunks, media::kRecordDataSizeAt, 259)},
      {"record media name without its end", media::Unterminated(record2, media::kRecordHeader + 4, 256)},
      {"icon chunks name without its end", media::Unterminated(chunks, media::kRecordHeader + 4, 256)},
      {"embedded length past its data", media::WithU32(embedded, media::kRecordHeader + media::kEmbeddedLengthAt, 11)},
      {"embedded length of 4 GB", media::WithU32(embedded, media::kRecordHeader + media::kEmbeddedLengthAt, 0xFFFFFFFFu)},
      {"embedded name without its end", media::Unterminated(embedded, name6, 256)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t e = 0;
    auto o = LoadedObject(c.record, &e);
    EXPECT_EQ(e, kMediaErrDamaged);
    // Nothing is kept from a half-good record: the row with the bad appended size has sound
    // embedded data, and still neither the media nor the appended block may remain.
    EXPECT_EQ(o->media, nullptr);
    EXPECT_EQ(o->appended, 0u);
  }
}

// Fit 0 stretches the media over the object, 2 keeps its size even where it sticks out, and 1
// keeps its size but cuts it to the object. Alignments 0 to 8 count through a grid of three by
// three, row by row, so 5 is right middle.
TEST(MediaPlacementTest, FitModesAndAlignmentsPlaceTheMedia) {
  // The media is 40 by 30. Centred in an object of 101 by 101 it leaves 61 and 71 over, halved to
  // 30 and 35, hence 130, 85. In one of 15 by 11 the rest is -25 and -19, halved toward zero to
  // -12 and -9, hence 88, 41; rounding down would give 87, 40. Cropping turns the same 12 and 9
  // into the start of the source.
  const plat::RECT media{0, 0, 40, 30};
  struct Case {
    const char* name;
    plat::RECT object;
    uint8_t fit, alignment;
    plat::RECT source, destination;
  } cases[] = {
      {"scaled", {100, 50, 300, 250}, 0, 4, {0, 0, 40, 30}, {100, 50, 300, 250}},
      {"natural, top left", {100, 50, 201, 151}, 2, 0, {0, 0, 40, 30}, {100, 50, 140, 80}},
      {"natural, centred, odd halves toward zero", {100, 50, 201, 151}, 2, 4, {0, 0, 40, 30}, {130, 85, 170, 115}},
      {"natural, bottom right", {100, 50, 201, 151}, 2, 8, {0, 0, 40, 30}, {161, 121, 201, 151}},
      {"natural in a smaller object, centred", {100, 50, 115, 61}, 2, 4, {0, 0, 40, 30}, {88, 41, 128, 71}},
      {"natural, alignment past 8 keeps the corner", {100, 50, 201, 151}, 2, 9, {0, 0, 40, 30}, {100, 50, 140, 80}},
      {"cropped in a larger object, right middle", {100, 50, 200, 150}, 1, 5, {0, 0, 40, 30}, {160, 85, 200, 115}},
      {"cropped in a smaller object, centred", {100, 50, 115, 61}, 1, 4, {12, 9, 27, 20}, {100, 50, 115, 61}},
      {"cropped in a smaller object, bottom right", {100, 50, 115, 61}, 1, 8, {25, 19, 40, 30}, {100, 50, 115, 61}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaPlacement p = PlaceMedia(media, c.object, c.fit, c.alignment);
    EXPECT_EQ(p.source.left, c.source.left);
    EXPECT_EQ(p.source.top, c.source.top);
    EXPECT_EQ(p.source.right, c.source.right);
    EXPECT_EQ(p.source.bottom, c.source.bottom);
    EXPECT_EQ(p.destination.left, c.destination.left);
    EXPECT_EQ(p.destination.top, c.destination.top);
    EXPECT_EQ(p.destination.right, c.destination.right);
    EXPECT_EQ(p.destination.bottom, c.destination.bottom);
  }
}

// A clip replaces the object's rectangle and is not cut down to it: the right edge becomes 70
// although the object ends at 3. Setting a null clip removes it again, and asking for it with a
// null output is allowed.
TEST(MediaPlacementTest, TheBoundsAreTheClipThenTheObject) {
  DisplayMediaObject o;
  const plat::RECT object{1, 2, 3, 4};
  EXPECT_EQ(MediaBounds(&o, nullptr, object).right, 3);
  const plat::RECT clip{5, 6, 70, 80};
  MediaSetClipRect(&o, &clip);
  plat::RECT got{};
  EXPECT_EQ(MediaObjectGetClipRect(&o, &got), 1);
  EXPECT_EQ(MediaBounds(&o, nullptr, object).right, 70);
  MediaSetClipRect(&o, nullptr);
  EXPECT_EQ(MediaObjectGetClipRect(&o, nullptr), 0);
}

// A table and not a formula: neighbouring modes get unrelated codes. Modes 8 and 102, just past
// the listed ones, give 0.
TEST(MediaDrawing, InkCodesFollowTheDisplayMode) {
  struct Case {
    uint16_t mode;
    uint32_t ink;
  } cases[] = {{0, 8}, {1, 36}, {2, 1000}, {3, 3}, {4, 0}, {7, 9}, {8, 0}, {100, 1001}, {101, 1002}, {102, 0}};
  for (const Case& c : cases) EXPECT_EQ(MediaInkOf(c.mode), c.ink) << c.mode;
}

TEST(MediaDrawing, TheDrawRecordCarriesColoursAndRectanglesTopFirst) {
  MediaSpriteRecord r{};
  r.displayMode = 3;
  r.foreground = 0x00332211;
  r.foregroundValid = 1;
  r.background = 0x00CCBBAA;
  MediaPlacement p{{1, 2, 3, 4}, {10, 20, 30, 40}};
  uint8_t out[kMediaDrawParamsSize];
  MediaDrawParams(&r, p, out);
  EXPECT_EQ(LoadU32LE(out), 3u);
  // Each colour is stored low byte first and followed by its valid byte, so 0x00332211 becomes 11
  // 22 33 and then 1. The background's valid byte is 0 because the record was zeroed and never
  // marked.
  EXPECT_EQ(Bytes(out + 4, out + 12), (Bytes{0x11, 0x22, 0x33, 1, 0xAA, 0xBB, 0xCC, 0}));
  // Each rectangle is written as top, left, bottom, right, unlike plat::RECT, which starts with
  // left. The source begins at byte 12 and the destination at 28, which puts the destination's
  // right edge at byte 40.
  EXPECT_EQ(LoadI32LE(out + 12), 2);   // source top
  EXPECT_EQ(LoadI32LE(out + 16), 1);   // source left
  EXPECT_EQ(LoadI32LE(out + 40), 30);  // destination right
}

class MediaSpritesOfObjects : public ::testing::Test {
 protected:
  void SetUp() override { RecordListInit(&list_); }
  // A record in the list owns its media object, and freeing the list does not delete it, so each
  // record is emptied by hand first. The sprite is released before the media object it came from
  // is deleted.
  void TearDown() override {
    RecordListLock(&list_);
    for (uint8_t* r = RecordListFirst(&list_); r; r = RecordListNext(&list_, r)) {
      auto* m = reinterpret_cast<MediaSpriteRecord*>(r);
      MediaReleaseSprite(m);
      delete m->media;
    }
    RecordListUnlock(&list_);
    RecordListFree(&list_);
  }
  std::unique_ptr<DisplayMediaObject> Linked(uint8_t fit = 0) {
    int32_t e = -1;
    auto o = LoadedObject(media::MediaRecord(media::RecordSpec{2, "", 1, media::FileSpecPart(1700), {}, fit, 0}), &e);
    EXPECT_EQ(e, 0);
    return o;
  }
  q7test::MediaHost host_;
  RecordList list_{};
};

TEST_F(MediaSpritesOfObjects, WithoutMediaDataNoSpriteIsMade) {
  DisplayMediaObject o;
  // Has to be bound to its object by InitMediaSpriteRecord before CreateSprite; here the object
  // was never loaded and so has no media data.
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, &o);
  EXPECT_EQ(o.CreateSprite(&list_, &r), kMediaErrNotFound);
}

TEST_F(MediaSpritesOfObjects, AMediaObjectShowsTheViewersInstanceAtItsDefaultRectangle) {
  auto o = Linked();
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, o.get());
  ASSERT_EQ(o->CreateSprite(&list_, &r), 0);
  ASSERT_EQ(host_.Made().size(), 1u);
  ASSERT_NE(Val(r.host), nullptr);
  EXPECT_EQ(Val(r.host)->asset, host_.Made()[0]);
  EXPECT_NE(Val(r.instance), nullptr);
  const plat::RECT b = ObjectBounds(AsObject(r.header));
  // The test module's default rectangle: top 10, left 20, bottom 30, right 40.
  EXPECT_EQ(b.left, 20);
  EXPECT_EQ(b.top, 10);
  EXPECT_EQ(b.right, 40);
  EXPECT_EQ(b.bottom, 30);
  // Adding to the list gave the object an id of its own.
  EXPECT_NE(LoadU32LE(r.header + kObjId), 0u);
  o.release();  // the record in the list owns it now
}

TEST_F(MediaSpritesOfObjects, AFailedInstanceLeavesTheObjectWaitingInItsList) {
  host_.World().viewer.makeResult = kQelOutOfMemory;
  auto o = Linked();
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, o.get());
  // Nothing was added on this error, so the object still belongs to the unique_ptr and the same
  // record can be tried again.
  EXPECT_EQ(o->CreateSprite(&list_, &r), ErrorFromQelResult(kQelOutOfMemory));
  EXPECT_EQ(list_.handle, 0u);
  // Result 2 (the media is not there yet) keeps the object in its list, waiting.
  MediaDataCalls().ResolveFile = [](uint32_t, uint16_t, std::string*) -> int32_t { return kMediaErrFailed; };
  // A waiting object reports success just like a shown one; the missing instance and the status in
  // the record tell the two apart.
  EXPECT_EQ(o->CreateSprite(&list_, &r), 0);
  EXPECT_EQ(Val(r.status), 20);
  EXPECT_EQ(Val(r.words[0]), 1);
  EXPECT_NE(list_.handle, 0u);
  EXPECT_EQ(Val(r.instance), nullptr);
  o.release();
}

// The right and bottom edges are outside: 40, 30 misses and 39, 29 hits. Outside the rectangle the
// sprite's answer does not matter. Inside, 1 is a hit, but 0x80040001 is not, so being non-zero is
// not enough. A hit returns -1 and puts the object's id into the parameters.
TEST_F(MediaSpritesOfObjects, APointInsideHitsWhenTheSpriteSaysSoOrThereIsNone) {
  auto o = Linked();
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, o.get());
  // With a null list the record is added nowhere. The object stays with the unique_ptr, and the
  // sprite has to be released by hand at the end.
  ASSERT_EQ(o->CreateSprite(nullptr, &r), 0);  // bounds 20, 10 to 40, 30
  auto* sprite = static_cast<q7test::TestSprite*>(Val(r.instance));
  StoreU32LE(r.header + kObjId, 77);
  struct Case {
    int32_t x, y;
    uint32_t spriteAnswer;
    bool withSprite;
    int32_t result;
  } cases[] = {{25, 15, 1, true, -1}, {25, 15, 0, true, 0}, {25, 15, 0x80040001, true, 0},
               {5, 15, 1, true, 0},   {40, 30, 1, true, 0}, {39, 29, 0, false, -1}};
  for (const Case& c : cases) {
    sprite->hit = c.spriteAnswer;
    // The instance is only hidden for this row and put back afterwards, since the later rows and
    // the final release still need it.
    void* kept = r.instance;
    if (!c.withSprite) r.instance = nullptr;
    ObjectParams p;
    p.x = c.x;
    p.y = c.y;
    EXPECT_EQ(MediaObjectProc(AsObject(r.header), kMsgHitTest, &p), c.result) << c.x << "," << c.y;
    EXPECT_EQ(p.id, c.result ? 77u : 0u);
    r.instance = kept;
  }
  MediaReleaseSprite(&r);
}

// The state callbacks are plain functions, so they share their data through globals. The save
// fills g_state and the restore reads it.
int32_t g_state_calls = 0;
Bytes g_state;
// Copies the block while it is locked, because the handle remains the caller's and may be gone
// after the return.
int32_t StoreState(void*, int32_t tag, MemHandle* block) {
  ++g_state_calls;
  EXPECT_EQ(tag, 1);
  const auto* p = static_cast<const uint8_t*>(MemLock(*block));
  g_state.assign(p, p + MemSize(*block));
  MemUnlock(*block);
  return 0;
}
// With nothing stored it gives a handle of 0 and still returns 0, so the object has to check the
// handle.
int32_t FetchState(void*, int32_t, MemHandle* block) {
  *block = g_state.empty() ? 0 : MemNewCopy(g_state.data(), static_cast<int32_t>(g_state.size()));
  return 0;
}

TEST_F(MediaSpritesOfObjects, AMediaObjectStoresItselfAndLoadsBack) {
  auto o = Linked(2);
  o->alignment = 4;
  // 17 bytes are the 16 characters and the closing zero.
  std::memcpy(o->format, "kQelCfFormat_BMP", 17);
  const Bytes stored = Saved(*o);
  MediaSpriteRecord r;
  InitMediaSpriteRecord(&r, o.release());
  ObjectParams p;
  p.stateCallback = StoreState;
  g_state_calls = 0;
  // The message itself returns 0 whatever happens; the outcome of the saving or loading is in the
  // parameters' arg.
  EXPECT_EQ(MediaObjectProc(AsObject(r.header), kMsgSaveState, &p), 0);
  EXPECT_EQ(g_state_calls, 1);
  EXPECT_EQ(p.arg, 0);
  EXPECT_EQ(g_state, stored);

  // Begins as an empty object that knows only its icon, so the media data, fit, alignment and
  // format compared below must come from the stored block.
  MediaSpriteRecord back;
  auto* empty = new DisplayMediaObject();
  empty->Init(0x00010005);
  InitMediaSpriteRecord(&back, empty);
  ObjectParams q;
  q.stateCallback = FetchState;
  EXPECT_EQ(MediaObjectProc(AsObject(back.header), kMsgRestoreState, &q), 0);
  EXPECT_EQ(q.arg, 0);
  ASSERT_NE(Val(back.media), nullptr);
  EXPECT_EQ(Saved(*back.media), stored);
  EXPECT_NE(Val(back.instance), nullptr);  // its sprite made again

  // Now the callback has no block to give, which is reported in arg as a memory error although
  // both the callback and the message return 0.
  g_state.clear();
  ObjectParams none;
  none.stateCallback = FetchState;
  EXPECT_EQ(MediaObjectProc(AsObject(back.header), kMsgRestoreState, &none), 0);
  EXPECT_EQ(none.arg, kMediaErrNoMemory);

  // Neither record was put into list_, so TearDown does not see them. The sprites are released
  // first, and the objects are then deleted through the records that own them.
  MediaReleaseSprite(&back);
  MediaReleaseSprite(&r);
  delete back.media;
  delete r.media;
}

// Uses the object only through the service table, in the order a module needs: create, bind to an
// icon, load, ask and release.
TEST_F(MediaSpritesOfObjects, TheServiceEntriesMakeLoadAndNameMedia) {
  InstallMediaObjects();
  ModulesServices& m = Modules();
  MediaObject* o = m.MediaObjectCreate();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(m.MediaBind(o, 0x00010005), 0);
  const Bytes record = media::MediaRecord(
      media::RecordSpec{2, "kQelCfFormat_BMP", 6, media::EmbeddedPart(1703, "kQelCfFormat_BMP", Bytes{1}), {}, 0, 0});
  EXPECT_EQ(m.MediaLoadData(o, record.data(), static_cast<int32_t>(record.size())), 0);
  char name[64] = {};
  EXPECT_EQ(m.MediaGetFormatName(o, name, sizeof name), 0);
  EXPECT_STREQ(name, "kQelCfFormat_BMP");
  // Taken from the front of the embedded part, where the record builder put 1703.
  EXPECT_EQ(m.MediaFilePropertyNumber(o), 1703);
  EXPECT_EQ(m.MediaIsKind1(o), 0);
  EXPECT_EQ(m.MediaObjectPrepare(o, 1), 0);
  // 20 bytes do not even cover the record's header. A refused load leaves the object allocated, so
  // it still has to be released.
  EXPECT_EQ(m.MediaLoadData(o, record.data(), 20), kMediaErrDamaged);
  m.MediaObjectRelease(o);
}

}  // namespace

namespace {

// A Display icon's media part becomes a member of the icon's list: placed at the part's rectangle with the
// part's draw mode and colours, owning its media object; a damaged record adds nothing and gives its error.
TEST_F(MediaSpritesOfObjects, ADisplayIconsMediaPartBecomesAMemberAtItsRectangle) {
  InstallMediaObjects();
  ASSERT_NE(Modules().AddMediaMember, nullptr);
  const media::Bytes record = media::MediaRecord(media::RecordSpec{2, "", 1, media::FileSpecPart(1700), {}, 0, 0});
  const plat::RECT rect{100, 50, 260, 170};
  // Lies inside the part's rectangle and differs on every side, so the checks can tell the two
  // apart: the member's bounds must be the rectangle, and the clip is kept separately on the media
  // object.
  const plat::RECT clip{110, 60, 200, 150};
  plat::RECT bounds{0, 0, 0, 0};
  ASSERT_EQ(Modules().AddMediaMember(&list_, record.data(), static_cast<uint32_t>(record.size()), 0x00010005, rect,
                                     &clip, 1, 0x0000FF, 0xFFFFFF, &bounds),
            0);
  RecordListLock(&list_);
  auto* m = reinterpret_cast<MediaSpriteRecord*>(RecordListFirst(&list_));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(RecordListNext(&list_, reinterpret_cast<uint8_t*>(m)), nullptr);
  EXPECT_NE(Val(m->instance), nullptr);
  ASSERT_NE(Val(m->media), nullptr);
  EXPECT_EQ(m->icon, 0x00010005u);
  EXPECT_EQ(m->displayMode, 1);
  EXPECT_EQ(m->foreground, 0x0000FFu);
  plat::RECT kept{};
  EXPECT_NE(MediaObjectGetClipRect(m->media, &kept), 0);
  EXPECT_EQ(kept.left, 110);
  EXPECT_EQ(kept.bottom, 150);
  // Taken by value while the list is locked, so it may be compared after the unlocking.
  const plat::RECT b = ObjectBounds(AsObject(m->header));
  RecordListUnlock(&list_);
  EXPECT_EQ(b.left, 100);
  EXPECT_EQ(b.top, 50);
  EXPECT_EQ(b.right, 260);
  EXPECT_EQ(b.bottom, 170);
  EXPECT_EQ(bounds.left, 100);
  EXPECT_EQ(bounds.bottom, 170);

  // Kind 5 has no stored form, so the record is refused while loading. The call also shows that
  // the clip and the bounds output may be null.
  const media::Bytes damaged = media::MediaRecord(media::RecordSpec{2, "", 5, {}, {}, 0, 0});
  EXPECT_EQ(Modules().AddMediaMember(&list_, damaged.data(), static_cast<uint32_t>(damaged.size()), 0x00010005, rect,
                                     nullptr, 0, 0, 0xFFFFFF, nullptr),
            kMediaErrDamaged);
  RecordListLock(&list_);
  // The first member is still the only one, so the refused part left nothing behind in the list.
  EXPECT_EQ(RecordListNext(&list_, RecordListFirst(&list_)), nullptr);
  RecordListUnlock(&list_);
}

}  // namespace
