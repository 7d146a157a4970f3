// The media module (q7media.K32) as the runtime meets it: copied into a private installation's KIVOS folder,
// registered by the module manager and reached only through its classes' interfaces. Sounds play on the
// headless sink, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/mem32_w.h"
#include "expr/symdict.h"
#include "modules/hostclass.h"
#include "modules/hostgc.h"
#include "modules/hoststream.h"
#include "modules/kivos/media_ids.h"
#include "modules/qeldict.h"
#include "modules/qellib.h"
#include "modules/qelobject.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/media_bytes.h"
#include "tests/support/media_module.h"

namespace fs = std::filesystem;

namespace {

using namespace q7test;
using namespace kivos;

// Render passes this same record twice, when it sets the format and when it fills the data object.
constexpr uint32_t kRangeRecord[5] = {0, 0, 1, 0xFFFFFFFFu, 0x7FFFFFFF};

// Gives each test its own installation, library and, when asked for, viewer. Objects a test gets
// from Make, Render or Player belong to the test, which has to release them before TearDown stops
// the library.
class MediaModule : public ::testing::Test {
 protected:
  // The symbol dictionary comes first and goes last, because property names are interned in it
  // while the library is running.
  void SetUp() override {
    InitSymbolDictionary();
    Start(true);
  }
  void TearDown() override {
    Stop();
    FreeSymbolDictionary();
  }

  void Start(bool with_module) { q7test::StartMediaModule(with_module, &lib_); }
  // The viewer is stopped and released while its library still exists. Clearing the pointer lets a
  // test stop and start again by itself, with TearDown calling this once more.
  void Stop() {
    if (viewer_) {
      QelCall(viewer_, kViewerStop);
      QelRelease(viewer_);
      viewer_ = nullptr;
    }
    q7test::StopMediaModule(&lib_);
  }

  // Gives null on failure, with the reason in result when the caller asks for it, so tests can
  // check for a class that should be missing.
  void* Make(const QelGuid& cls, const QelGuid& iid, QelResult* result = nullptr) {
    void* out = nullptr;
    const QelResult r = QelCreateInstance(lib_, &cls, &iid, &out);
    if (result) *result = r;
    return r == kQelOk ? out : nullptr;
  }
  // Made and started on first use, then kept in viewer_. Callers borrow the pointer and must not
  // release it; Stop does that.
  void* Viewer() {
    if (!viewer_) {
      viewer_ = Make(kClassViewer, kIidKivoViewer);
      if (viewer_) {
        EXPECT_EQ(QelCall(viewer_, kViewerStart), kQelOk);
      }
    }
    return viewer_;
  }
  // A host memory stream over a copy of the bytes.
  void* StreamOver(const std::vector<uint8_t>& bytes) {
    void* stream = nullptr;
    void* control = nullptr;
    // Asks for two interfaces of one new object: the control interface gives it its block, and the
    // stream interface is what the caller keeps.
    EXPECT_EQ(QelCreateWithInterface(lib_, &qelid::kMemoryStreamObject, &qelid::kStream, &stream,
                                     &qelid::kMemoryStreamControl, &control),
              kQelOk);
    const MemHandle h = MemNewCopy(bytes.data(), static_cast<int32_t>(bytes.size()));
    const auto n = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(QelCall(control, kMemoryInitBlock, n, uint32_t{0}, h, n, uint32_t{1024}), kQelOk);
    // Only the control interface is given up. The stream's own reference keeps the object alive
    // until the caller releases it.
    QelRelease(control);
    return stream;
  }
  // What the runtime's media data does to make an instance from a stream: a data object of the reader's
  // data interface filled in the format its format interface was given, made into an instance by the viewer.
  QelResult Render(const std::vector<uint8_t>& bytes, const char* format, void** instance, std::string* name) {
    *instance = nullptr;
    // The two interfaces come from two separate reader instances, so the format set through b has
    // to reach the fill made through a.
    void* a = Make(kClassMediaReader, kIidMediaReaderData);
    void* b = Make(kClassMediaReader, kIidMediaReaderFormat);
    if (!a || !b) return kQelNoObject;
    void* data = nullptr;
    void* stream = StreamOver(bytes);
    // Each step runs only if the one before it succeeded, so the result is that of the first step
    // to fail, and the releases below are reached either way.
    QelResult r = QelCall(a, kReaderNewData, &data);
    if (r == kQelOk) r = QelCall(b, kReaderSetFormat, format, static_cast<const void*>(kRangeRecord));
    if (r == kQelOk) r = QelCall(a, kReaderFill, data, stream, static_cast<const void*>(kRangeRecord));
    // Zeroed, so the name comes back empty when no instance was made.
    char buffer[32] = {};
    if (r == kQelOk) r = QelCall(Viewer(), kViewerMakeInstance, data, buffer, int32_t{sizeof buffer}, instance);
    if (name) *name = buffer;
    if (data) QelRelease(data);
    QelRelease(stream);
    QelRelease(a);
    QelRelease(b);
    return r;
  }
  // Slot 4 of an asset sets a property and slot 3 reads one. The property is named by its interned
  // symbol, and a value of type 1 is an integer.
  static QelResult SetInteger(void* asset, const char* property, uint32_t n) {
    const QelValue v{1, n};
    return QelCall(asset, 4, InternSymbol(property, 1), &v);
  }
  static uint32_t GetInteger(void* asset, const char* property, QelResult* result = nullptr) {
    QelValue v{};
    const QelResult r = QelCall(asset, 3, InternSymbol(property, 1), &v);
    if (result) *result = r;
    // A failed read or a value of another type gives 0xDEADBEEF, which none of the expected values
    // equals, so a comparison fails visibly and doesn't pass on a zero.
    return r == kQelOk && v.type == 1 ? v.data : 0xDEADBEEF;
  }
  void* Player() {
    void* player = nullptr;
    EXPECT_EQ(QelCall(Viewer(), kViewerPlayer, &player), kQelOk);
    return player;
  }

  // A member of the fixture, so the folder exists before SetUp runs and goes only after TearDown
  // has stopped the library.
  plat::test::TempInstallation inst_;
  QelLibrary* lib_ = nullptr;
  void* viewer_ = nullptr;
};

// The viewer registration the runtime's start looks for: the viewer class for the viewer interface.
TEST_F(MediaModule, RegistersTheViewerAndItsFormats) {
  struct Found {
    int viewers = 0;
    std::vector<std::pair<std::string, std::string>> formats;  // FileExts, Format
  } found;
  struct Walk {
    // A static function of a local struct can be passed as a plain callback; the counter reaches
    // it through the context pointer.
    static QelResult Step(QelDict*, const QelGuid* cls, const QelGuid* iid, void* context) {
      auto* f = static_cast<Found*>(context);
      if (GuidEqual(cls, &kClassViewer) && GuidEqual(iid, &kIidKivoViewer)) ++f->viewers;
      return kQelOk;
    }
  };
  EnumRegistrations(lib_->registry, Walk::Step, &found);
  EXPECT_EQ(found.viewers, 1);

  // The viewer's enumeration of the media-format registrations, as the format of a file is looked up.
  void* e = nullptr;
  ASSERT_EQ(QelCall(Viewer(), kViewerEnumerate, uint32_t{0}, &kIidMediaFormat, uint32_t{1}, &e), kQelOk);
  // Takes one item at a time and ends at the first call that doesn't return kQelOk, which is how
  // the end of the list shows.
  for (;;) {
    void* item = nullptr;
    if (QelCall(e, kEnumNext, uint32_t{1}, &item, static_cast<void*>(nullptr)) != kQelOk) break;
    void* reg = nullptr;
    ASSERT_EQ(QelCall(item, kItemRegistration, &reg), kQelOk);
    // One byte longer than the size passed below, so the last byte stays zero even if all 256 are
    // used.
    char exts[257] = {}, format[257] = {};
    EXPECT_EQ(QelCall(reg, kDictSlotGet, static_cast<uint8_t>(kDictTypeText), static_cast<void*>(exts), uint32_t{256},
                      "FileExts"),
              kQelOk);
    EXPECT_EQ(QelCall(reg, kDictSlotGet, static_cast<uint8_t>(kDictTypeText), static_cast<void*>(format), uint32_t{256},
                      "Format"),
              kQelOk);
    found.formats.emplace_back(exts, format);
    QelRelease(reg);
    QelRelease(item);
  }
  QelRelease(e);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", kFormatOlderSound}, {"*.bmp;*.dib;", kFormatBmp}, {"*.wav;*.wave;", kFormatWav}};
  // The order of registrations is not part of the test. Sorting by extension puts the empty one
  // first, then "*.bmp", then "*.wav", as in the expected list.
  std::sort(found.formats.begin(), found.formats.end());
  EXPECT_EQ(found.formats, expected);
  // The viewer offers no text drawing.
  void* text = nullptr;
  EXPECT_EQ(QelCall(Viewer(), kViewerTextDrawing, &text), kQelNotImplemented);
}

// Without the module the viewer class is not registered, which the runtime's start takes as "no viewer".
TEST_F(MediaModule, WithoutTheModuleThereIsNoViewer) {
  // The library has to be down before the module's file is removed, and the new start then finds a
  // KIVOS folder without it.
  Stop();
  fs::remove(inst_.Host("C:\\KIVOS") + "/q7media.K32");
  Start(false);
  QelResult r = 0;
  EXPECT_EQ(Make(kClassViewer, kIidKivoViewer, &r), nullptr);
  EXPECT_EQ(r, kQelClassNotRegistered);
  EXPECT_EQ(Make(kClassMediaReader, kIidMediaReaderData, &r), nullptr);
  EXPECT_EQ(r, kQelClassNotRegistered);
  int viewers = 0;
  EnumRegistrations(
      lib_->registry,
      [](QelDict*, const QelGuid* cls, const QelGuid*, void* c) -> QelResult {
        if (GuidEqual(cls, &kClassViewer)) ++*static_cast<int*>(c);
        return kQelOk;
      },
      &viewers);
  EXPECT_EQ(viewers, 0);
}

TEST_F(MediaModule, ASoundDescribesItselfAndSoundsItsCountOnTheSink) {
  // 2205 frames of 2 channels at 2 bytes make 8820 bytes, and the data rate checked below is 22050
  // * 4 = 88200 bytes a second.
  const std::vector<uint8_t> pcm = PcmPattern(2205, 2, 16);  // 100 ms at 22050 Hz
  void* asset = nullptr;
  std::string name;
  ASSERT_EQ(Render(WavBytes(22050, 2, 16, pcm), kFormatWav, &asset, &name), kQelOk);
  EXPECT_EQ(name, kFormatWav);
  EXPECT_EQ(GetInteger(asset, "size"), pcm.size());
  EXPECT_EQ(GetInteger(asset, "channelCount"), 2u);
  EXPECT_EQ(GetInteger(asset, "sampleSize"), 16u);
  EXPECT_EQ(GetInteger(asset, "sampleRate"), 22050u);
  EXPECT_EQ(GetInteger(asset, "dataRate"), 22050u * 4);
  // The rate is a 16.16 fixed-point factor, so 0x10000 means normal speed.
  EXPECT_EQ(GetInteger(asset, "playRate"), 0x10000u);
  EXPECT_EQ(GetInteger(asset, "playCount"), 1u);
  QelResult missing = 0;
  GetInteger(asset, "colorDepth", &missing);
  // A sound has no colour depth, so the read has to fail and not give some default number.
  EXPECT_NE(missing, kQelOk);
  QelValue format{};
  ASSERT_EQ(QelCall(asset, 3, InternSymbol("format", 1), &format), kQelOk);
  ASSERT_EQ(format.type, 3u);
  // A text value carries a memory handle which the reader of the property owns: it is locked to be
  // read, then unlocked and freed.
  EXPECT_STREQ(static_cast<const char*>(MemLock(format.data)), kFormatWav);
  MemUnlock(format.data);
  MemFree(format.data);

  // Set before the sprite is made, because making the sprite is what starts the sound: the
  // player's status is 0 before that and 1 after it.
  ASSERT_EQ(SetInteger(asset, "playCount", 3), kQelOk);
  EXPECT_EQ(GetInteger(asset, "playCount"), 3u);
  void* player = Player();
  EXPECT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 0);
  void* sprite = nullptr;
  ASSERT_EQ(QelCall(asset, 20, &sprite), kQelOk);
  uint32_t info[4] = {};
  QelCall(sprite, 8, info);
  EXPECT_EQ(info[0] & 0x20u, 0x20u);  // asks for the start event
  EXPECT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 1);
  EXPECT_NE(QelCall<int32_t>(player, kPlayerIdle), 0);
  plat::test::AdvanceClock(140);  // 3087 frames: into the second pass
  uint32_t at = 0;
  EXPECT_NE(QelCall<int32_t>(player, kPlayerPosition, uint32_t{0}, &at), 0);
  // The position is in bytes within the current pass. 140 ms at 22050 Hz is 3087 frames or 12348
  // bytes, and less one pass of 8820 that leaves 3528.
  EXPECT_EQ(at, 3087u * 4 - pcm.size());
  // Brings the total to 300 ms, exactly three passes of 100 ms, so the status has to be back at 0.
  plat::test::AdvanceClock(160);
  EXPECT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 0);

  q7test::ExpectOneSinkPlayed(pcm, 3);
  QelRelease(sprite);
  QelRelease(player);
  QelRelease(asset);
}

// A count of 0 repeats until stopped; a large count is queued as it plays, never all at once.
TEST_F(MediaModule, RepeatsAreQueuedAsTheSoundPlays) {
  const std::vector<uint8_t> pcm = PcmPattern(100, 1, 8);  // 100 ms at 1000 Hz
  struct Case {
    uint32_t count;
  };
  // The large count would come to 100 MB if it were queued at once, so the size limits below would
  // catch that.
  for (const Case c : {Case{0}, Case{1000000}}) {
    // Clears the sinks of the case before, so that back() is the one opened for this sound.
    plat::test::ResetAudioSinks();
    void* asset = nullptr;
    ASSERT_EQ(Render(OlderSoundBytes(0, 1000, 1, 8, pcm), kFormatOlderSound, &asset, nullptr), kQelOk);
    ASSERT_EQ(SetInteger(asset, "playCount", c.count), kQelOk);
    void* player = Player();
    void* sprite = nullptr;
    ASSERT_EQ(QelCall(asset, 20, &sprite), kQelOk);
    // At most a second ahead of what has played.
    EXPECT_LE(plat::test::AudioSinks().back().bytes.size(), 1000u + pcm.size()) << c.count;
    for (int i = 0; i < 30; ++i) {
      plat::test::AdvanceClock(100);
      ASSERT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 1) << c.count << " " << i;
    }
    const std::vector<uint8_t>& kept = plat::test::AudioSinks().back().bytes;
    // Thirty steps of 100 ms have played 3000 bytes. The sink must hold at least those, and at
    // most 1100 more.
    EXPECT_GE(kept.size(), 30 * pcm.size()) << c.count;
    EXPECT_LE(kept.size(), 30 * pcm.size() + 1000 + pcm.size()) << c.count;
    // Checks the thirtieth pass, at bytes 2900 to 2999, to show that the repeats join without a
    // gap or a shift.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), kept.begin() + 29 * pcm.size())) << c.count;
    QelCall<int32_t>(player, kPlayerStop, uint32_t{0});
    EXPECT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 0) << c.count;
    QelRelease(sprite);
    QelRelease(player);
    QelRelease(asset);
  }
}

TEST_F(MediaModule, ThePlayerPausesSeeksAndStops) {
  const std::vector<uint8_t> pcm = PcmPattern(1000, 1, 8);  // 1 s at 1000 Hz
  void* asset = nullptr;
  ASSERT_EQ(Render(OlderSoundBytes(0, 1000, 1, 8, pcm), kFormatOlderSound, &asset, nullptr), kQelOk);
  // Played at twice its rate, it opens the output at 2000 Hz.
  ASSERT_EQ(SetInteger(asset, "playRate", 0x20000), kQelOk);
  void* player = Player();
  void* sprite = nullptr;
  ASSERT_EQ(QelCall(asset, 20, &sprite), kQelOk);
  ASSERT_EQ(plat::test::AudioSinks().back().rate, 2000u);
  plat::test::AdvanceClock(100);
  uint32_t at = 0;
  QelCall<int32_t>(player, kPlayerPosition, uint32_t{0}, &at);
  // 100 ms at 2000 Hz with one byte a frame is 200 bytes.
  EXPECT_EQ(at, 200u);
  EXPECT_NE(QelCall<int32_t>(player, kPlayerPause, uint32_t{0}), 0);
  // The 800 bytes left would need only 400 ms, so a sound that ignored the pause would have ended
  // by now. A paused sound still reports status 1.
  plat::test::AdvanceClock(1000);
  QelCall<int32_t>(player, kPlayerPosition, uint32_t{0}, &at);
  EXPECT_EQ(at, 200u);
  EXPECT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 1);
  EXPECT_NE(QelCall<int32_t>(player, kPlayerPlay, uint32_t{0}), 0);
  EXPECT_NE(QelCall<int32_t>(player, kPlayerSeek, uint32_t{0}, uint32_t{900}), 0);
  plat::test::AdvanceClock(25);
  QelCall<int32_t>(player, kPlayerPosition, uint32_t{0}, &at);
  // From byte 900, 25 ms at 2000 bytes a second adds 50. That stays short of the end at 1000, so
  // the stop below acts on a sound still playing.
  EXPECT_EQ(at, 950u);
  QelCall<int32_t>(player, kPlayerStop, uint32_t{0});
  EXPECT_EQ(QelCall<int32_t>(player, kPlayerStatus, uint32_t{0}), 0);
  QelRelease(sprite);
  QelRelease(player);
  QelRelease(asset);
}

TEST_F(MediaModule, APictureDrawsThroughTheHostContext) {
  // Colours here are written 0xRRGGBB: the left half is red, the right half green above and blue
  // below. The probes further down use COLORREF, where red is the low byte, so red reads as
  // 0x0000FF there.
  const auto colour = [](int32_t x, int32_t y) { return x < 2 ? 0xFF0000u : y < 2 ? 0x00FF00u : 0x0000FFu; };
  void* asset = nullptr;
  std::string name;
  ASSERT_EQ(Render(BmpBytes(4, 4, 8, colour), kFormatBmp, &asset, &name), kQelOk);
  EXPECT_EQ(name, kFormatBmp);
  EXPECT_EQ(GetInteger(asset, "width"), 4u);
  EXPECT_EQ(GetInteger(asset, "height"), 4u);
  EXPECT_EQ(GetInteger(asset, "colorDepth"), 8u);
  int32_t rect[4] = {};
  // The rectangle is in the order top, left, bottom, right, so entries 2 and 3 are the height and
  // the width.
  ASSERT_EQ(QelCall(asset, 8, rect), kQelOk);
  EXPECT_EQ(rect[2], 4);
  EXPECT_EQ(rect[3], 4);

  const plat::HDC screen = plat::GetDC(0);
  const plat::HDC dc = plat::CreateCompatibleDC(screen);
  const plat::HBITMAP bm = plat::CreateCompatibleBitmap(screen, 20, 20);
  plat::ReleaseDC(0, screen);
  const plat::HGDIOBJ old = plat::SelectObject(dc, bm);
  void* gc = nullptr;
  ASSERT_EQ(NewQelGcForDC(lib_, dc, 0, &gc), kQelOk);
  void* sprite = nullptr;
  ASSERT_EQ(QelCall(asset, 20, &sprite), kQelOk);
  // Copied at twice its size to (10, 4).
  MediaDrawRecord params{};
  params.ink = 0;
  // The target runs from row 4 to 12 and from column 10 to 18, which is 8 by 8: each source pixel
  // covers two by two.
  const int32_t from[4] = {0, 0, 4, 4}, to[4] = {4, 10, 12, 18};
  std::memcpy(params.source, from, sizeof from);
  std::memcpy(params.destination, to, sizeof to);
  ASSERT_EQ(QelCall(sprite, 11, gc, static_cast<const void*>(&params)), kQelOk);
  struct Probe {
    int x, y;
    plat::COLORREF c;
  };
  // Columns 10 to 13 show the red half, and column 14 is the first of source column 2. The last
  // two probes lie just outside the target and must keep the bitmap's black.
  const Probe probes[] = {{10, 4, 0x0000FF},  {13, 11, 0x0000FF}, {14, 4, 0x00FF00},
                          {17, 11, 0xFF0000}, {9, 4, 0},          {18, 12, 0}};
  for (const Probe& p : probes) EXPECT_EQ(plat::GetPixel(dc, p.x, p.y), p.c) << p.x << "," << p.y;
  QelRelease(sprite);
  QelRelease(gc);
  // The old bitmap goes back in first, since GDI doesn't delete a bitmap that is still selected
  // into a context.
  plat::SelectObject(dc, old);
  plat::DeleteObject(bm);
  plat::DeleteDC(dc);
  QelRelease(asset);
}

TEST_F(MediaModule, DamagedMediaIsRefused) {
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* format;
  };
  // The first three rows start as well-formed media and then have one field changed, so the
  // refusal can be traced to that field.
  auto wav = WavBytes(8000, 1, 8, PcmPattern(50, 1, 8));
  PutU16(wav, kWavChannels, 6);
  auto older = OlderSoundBytes(3, 0, 1, 8, PcmPattern(50, 1, 8));
  // The header claims 5000 bytes of sound where only 50 follow.
  PutU32(older, kOlderSize, 5000);
  auto bmp = BmpBytes(3, 3, 24, [](int32_t, int32_t) { return 0u; });
  // The header claims 3000 rows where the file holds 3.
  PutU32(bmp, kBmpHeight, 3000);
  const Row rows[] = {{"six channels", wav, kFormatWav},
                      {"older size past its data", older, kFormatOlderSound},
                      {"rows past the file", bmp, kFormatBmp},
                      {"a bitmap named a sound", BmpBytes(2, 2, 24, [](int32_t, int32_t) { return 0u; }), kFormatWav}};
  for (const Row& row : rows) {
    void* asset = nullptr;
    // All the rows must end in the same result, and without an instance, whichever step of Render
    // notices the damage.
    EXPECT_EQ(Render(row.bytes, row.format, &asset, nullptr), kQelWrongType) << row.what;
    EXPECT_EQ(asset, nullptr) << row.what;
  }
}

TEST_F(MediaModule, OpensLinkedFiles) {
  const std::vector<uint8_t> pcm = PcmPattern(100, 1, 16);
  const std::string path = inst_.base() + "/tone.wav";
  const auto bytes = WavBytes(11025, 1, 16, pcm);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the viewer opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  // The viewer opens the file and makes the instance from it.
  void* file = nullptr;
  ASSERT_EQ(QelCall(Viewer(), kViewerOpenFile, path.c_str(), &file), kQelOk);
  void* asset = nullptr;
  char name[32] = {};
  ASSERT_EQ(QelCall(Viewer(), kViewerMakeInstance, file, name, int32_t{sizeof name}, &asset), kQelOk);
  EXPECT_STREQ(name, kFormatWav);
  EXPECT_EQ(GetInteger(asset, "sampleRate"), 11025u);
  QelRelease(asset);
  QelRelease(file);
  void* none = nullptr;
  // A path that doesn't exist fails at the open, so no instance is ever asked for.
  EXPECT_EQ(QelCall(Viewer(), kViewerOpenFile, (inst_.base() + "/missing.wav").c_str(), &none), kQelFileFailed);

  // The linked-file class gives a stream over the file and the format number of its bytes, which the
  // reader's format interface names.
  void* linked = Make(kClassLinkedFile, kIidLinkedFile);
  ASSERT_NE(linked, nullptr);
  ASSERT_EQ(QelCall(linked, kFileOpen, path.c_str(), uint32_t{1}), kQelOk);
  void* stream = nullptr;
  ASSERT_EQ(QelCall(linked, kFileStream, &stream, uint32_t{1024}), kQelOk);
  ASSERT_EQ(QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0}), kQelOk);
  uint32_t end = 0;
  ASSERT_EQ(QelCall(stream, kStreamGetEnd, &end), kQelOk);
  // The end position is the whole file's length, headers included, which shows that the stream
  // gives the raw file and not only its sound data.
  EXPECT_EQ(end, bytes.size());
  std::vector<uint8_t> back(end);
  uint32_t moved = 0;
  ASSERT_EQ(QelCall(stream, kStreamRead, static_cast<void*>(back.data()), end, &moved), kQelOk);
  EXPECT_EQ(back, bytes);
  QelRelease(stream);
  struct Stored {
    // The linked file hands over its format number through this callback, and the item pointer
    // passed beside it says where to store it.
    static void Store(void* item, uint32_t value) { *static_cast<uint32_t*>(item) = value; }
  };
  uint32_t item = 0;
  ASSERT_EQ(QelCall(linked, kFileItem, &Stored::Store, static_cast<void*>(&item)), kQelOk);
  EXPECT_EQ(item, kFormatNumberWav);
  QelRelease(linked);
  void* b = Make(kClassMediaReader, kIidMediaReaderFormat);
  ASSERT_NE(b, nullptr);
  uint16_t number = 0;
  // The reader is given a list of one format number and answers with the one it takes, which the
  // next call turns into the format's name.
  ASSERT_EQ(QelCall(b, kReaderIdentify, path.c_str(), static_cast<const void*>(&item), int32_t{1}, &number), kQelOk);
  EXPECT_EQ(number, kFormatNumberWav);
  ASSERT_EQ(QelCall(b, kReaderFormatName, uint32_t{number}, int32_t{sizeof name}, name), kQelOk);
  EXPECT_STREQ(name, kFormatWav);
  QelRelease(b);
}

}  // namespace
