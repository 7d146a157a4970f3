// Media data kinds: their stored forms round trip, damaged blocks are refused, the names and descriptions
// they give, embedded bytes read back through their stream, formats found by extension through the
// viewer's media-format registrations, and the linked-file kind's ways to its media instance.
#include "modules/mediadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "modules/hoststream.h"
#include "modules/kivosystem.h"
#include "tests/support/fake_viewer.h"
#include "tests/support/host_library.h"
#include "tests/support/media_records.h"

namespace {

using media::Bytes;

// Media data under a host library of its own. The library pointer and the table behind
// MediaDataCalls are global, so TearDown puts both back, which lets a test replace an entry
// without cleaning up after itself.
class MediaDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = KivoSystem().library;
    KivoSystem().library = host_.lib;
  }
  void TearDown() override {
    ResetMediaDataCalls();
    KivoSystem().library = saved_;
  }
  // Makes, binds and loads one piece of media data. The load's result is handed out through error
  // and not checked here, so the damage tests can use it too. The kind must be one NewMediaData
  // knows, because the object is used right after the check. The icon matters: its high word, 3 by
  // default, is the file that record ids are completed with.
  static std::unique_ptr<MediaData> Loaded(int32_t kind, const Bytes& block, uint32_t icon = 0x00030001,
                                           int32_t* error = nullptr) {
    std::unique_ptr<MediaData> m(NewMediaData(kind));
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(m->Init(icon, 0), 0);
    const int32_t e = m->Load(block.data(), static_cast<uint32_t>(block.size()));
    if (error) *error = e;
    return m;
  }
  static Bytes Saved(const MediaData& m) {
    // The 0xEE filling makes any byte that Save leaves unwritten show up when the result is
    // compared.
    Bytes out(m.StoredSize(0), 0xEE);
    EXPECT_EQ(m.Save(out.data(), 0), 0);
    return out;
  }
  HostLibrary host_;
  QelLibrary* saved_ = nullptr;
};

// The sizes follow from the layouts: kind 1 is 4 bytes, kind 3 adds a 256-byte name field for 260,
// and kind 2 adds a 4-byte record id for 264. Kind 6 takes 268 bytes before its content, so 5
// bytes of content give 273 and none give 268.
TEST_F(MediaDataTest, EveryStorableKindRoundTripsThroughItsStoredForm) {
  struct Case {
    int32_t kind;
    Bytes block;
    uint32_t size;
  } cases[] = {
      {1, media::FileSpecPart(1701), 4},
      {2, media::RecordPart(1700, "kQelCfFormat_BMP", 0x00090007), 264},
      {3, media::IconChunkPart(1700, "kQelCfFormat_WAV"), 260},
      {6, media::EmbeddedPart(1702, "kQelCfFormat_BMP", Bytes{1, 2, 3, 4, 5}), 273},
      {6, media::EmbeddedPart(1700, "", Bytes{}), 268},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Starts at a value that is not success, so the check below cannot pass by accident.
    int32_t e = -1;
    auto m = Loaded(c.kind, c.block, 0x00030001, &e);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(m->Kind(), c.kind);
    EXPECT_EQ(m->StoredSize(0), c.size);
    EXPECT_EQ(m->StoredBlockSize(c.block.data(), static_cast<uint32_t>(c.block.size())), c.size);
    // Saved before the expected block is adjusted for kind 2: 0x00090007 loaded under icon
    // 0x00030001 comes back as 0x00030007, with 7 from the block and 3 from the icon.
    Bytes again = Saved(*m);
    // A record id keeps only its record number; the file is the icon's.
    if (c.kind == 2) StoreU32LE(c.block.data() + 4 + 256, 0x00030007);
    EXPECT_EQ(again, c.block);
    // The file property is the block's first 16-bit word, 1701 in the first row.
    EXPECT_EQ(m->FileProperty(), LoadU16LE(c.block.data()));
  }
}

// Kind 4 can be made but has no stored form: its size is 0, and it refuses even a block that is
// well formed for kind 1. The kinds in the loop give no object at all.
TEST_F(MediaDataTest, AChunkHandleIsNotStorable) {
  std::unique_ptr<MediaData> m(NewMediaData(4));
  EXPECT_EQ(m->StoredSize(0), 0u);
  const Bytes block = media::FileSpecPart(1700);
  EXPECT_EQ(m->Load(block.data(), 4), kMediaErrFailed);
  for (int32_t kind : {0, 5, 7, 255}) EXPECT_EQ(NewMediaData(kind), nullptr) << kind;
}

TEST_F(MediaDataTest, DamagedBlocksGive5000) {
  // Each block is a small step away from a good one. The kind 6 length must equal the content
  // exactly: with 8 bytes there, both 9 and 7 are refused. The 4 GB length guards the arithmetic,
  // since 268 + 0xFFFFFFFF wraps to 267 in 32 bits and would look as if it fitted. The two bytes
  // of the short kind 1 block spell a good property number, 1700, so only the length is wrong.
  struct Case {
    const char* name;
    int32_t kind;
    Bytes block;
  } cases[] = {
      {"kind 1 longer than its part", 1, media::Grown(media::FileSpecPart(1700), 1)},
      {"kind 1 shorter than its part", 1, Bytes{0xA4, 0x06}},
      {"kind 2 one byte short", 2, media::Grown(media::RecordPart(1700, "X", 7), -1)},
      {"kind 2 one byte long", 2, media::Grown(media::RecordPart(1700, "X", 7), 1)},
      {"kind 2 name without its end", 2, media::Unterminated(media::RecordPart(1700, "X", 7), 4, 256)},
      {"kind 3 one byte long", 3, media::Grown(media::IconChunkPart(1700, "X"), 1)},
      {"kind 3 name without its end", 3, media::Unterminated(media::IconChunkPart(1700, "X"), 4, 256)},
      {"kind 6 length past the block", 6, media::WithLength(media::EmbeddedPart(1700, "X", Bytes(8, 1)), 9)},
      {"kind 6 length short of the block", 6, media::WithLength(media::EmbeddedPart(1700, "X", Bytes(8, 1)), 7)},
      {"kind 6 length of 4 GB", 6, media::WithLength(media::EmbeddedPart(1700, "X", Bytes(8, 1)), 0xFFFFFFFFu)},
      {"kind 6 header cut", 6, Bytes(100, 0)},
      {"kind 6 name without its end", 6, media::Unterminated(media::EmbeddedPart(1700, "X", Bytes(2, 1)), 8, 256)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t e = 0;
    auto m = Loaded(c.kind, c.block, 0x00030001, &e);
    EXPECT_EQ(e, kMediaErrDamaged);
  }
}

// Only the exact stored name "VOX" is translated. The comparison minds case and takes the whole
// name, so "vox" and "VOXX" come back as they were stored.
TEST_F(MediaDataTest, AStoredVoxNameIsTheModulesVoxFormat) {
  struct Case {
    const char* stored;
    const char* name;
  } cases[] = {{"VOX", "kQelCfFormat_VOX"}, {"vox", "vox"}, {"VOXX", "VOXX"}, {"kQelCfFormat_WAV", "kQelCfFormat_WAV"}};
  for (const Case& c : cases) {
    auto m = Loaded(3, media::IconChunkPart(1700, c.stored));
    char name[64] = {};
    EXPECT_EQ(m->GetFormatName(name, sizeof name), 0);
    EXPECT_STREQ(name, c.name);
  }
}

TEST_F(MediaDataTest, DescriptionsNameTheRecordTheIconTheHandleAndASerialNumber) {
  auto record = Loaded(2, media::RecordPart(1700, "kQelCfFormat_BMP", 7));
  auto chunks = Loaded(3, media::IconChunkPart(1700, "W"), 0x00010005);
  std::unique_ptr<MediaData> handle(NewMediaData(4));
  handle->Init(0x00010005, 0);
  handle->SetHandle(0x2a);
  auto first = Loaded(6, media::EmbeddedPart(1700, "E", Bytes{1}));
  auto second = Loaded(6, media::EmbeddedPart(1700, "E", Bytes{1}));
  char text[256];
  ASSERT_EQ(record->Describe(text, sizeof text, 9), 0);
  // 196615 is 0x00030007, the icon's file 3 with the block's record 7; the 9 passed to Describe
  // does not show in the text.
  EXPECT_STREQ(text, "196615 [kQelCfFormat_BMP]");
  ASSERT_EQ(chunks->Describe(text, sizeof text, 0), 0);
  // 65541 is the whole icon id 0x00010005 in decimal, whereas the handle below is written in
  // hexadecimal without a prefix.
  EXPECT_STREQ(text, "NODE_CHUNKS: 65541");
  ASSERT_EQ(handle->Describe(text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "2a");
  const uint32_t a = static_cast<EmbeddedMedia*>(first.get())->Serial();
  const uint32_t b = static_cast<EmbeddedMedia*>(second.get())->Serial();
  // Two pieces with identical bytes still get different serial numbers. The expected text is built
  // from Serial(), so the test does not depend on how many pieces were made before.
  EXPECT_NE(a, b);
  ASSERT_EQ(second->Describe(text, sizeof text, 0), 0);
  EXPECT_EQ(std::string(text), std::to_string(b) + " [E]");
}

TEST_F(MediaDataTest, EmbeddedBytesReadBackThroughTheirStream) {
  Bytes content(3000);
  // Neighbouring bytes differ and the values wrap at 256 (byte 37 is 259, stored as 3), so bytes
  // that are dropped or shifted by a few places are noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  auto m = Loaded(6, media::EmbeddedPart(1700, "kQelCfFormat_BMP", content));
  uint32_t size = 0;
  EXPECT_EQ(m->ContentSize(&size), 0);
  EXPECT_EQ(size, 3000u);
  void* stream = nullptr;
  ASSERT_EQ(m->OpenStream(&stream), 0);
  // The stream goes through open, read and close, and is then released as a separate step, since
  // closing does not give back the reference from OpenStream.
  ASSERT_EQ(QelCall(stream, kStreamOpen, uint32_t{0}, uint32_t{0}), kQelOk);
  Bytes back(3000);
  uint32_t got = 0;
  EXPECT_EQ(QelCall(stream, kStreamRead, back.data(), uint32_t{3000}, &got), kQelOk);
  QelCall(stream, kStreamClose);
  QelRelease(stream);
  EXPECT_EQ(got, 3000u);
  EXPECT_EQ(back, content);
}

TEST_F(MediaDataTest, FormatsAreFoundByExtensionInTheModulesRegistrations) {
  char format[64] = "untouched";
  // Asked before any viewer is started, when there are no registrations to search.
  EXPECT_EQ(FindMediaFormatForFile("a.wav", format, sizeof format), kMediaErrNoViewer);
  fakeviewer::World w;
  w.AddFormat("*.wav;*.aiff", "kQelCfFormat_WAV");
  w.AddFormat("*.BMP;*.dib", "kQelCfFormat_BMP");
  w.Start();
  // Case is ignored on both sides: "Sound.WAV" meets "*.wav" and "photo.bmp" meets "*.BMP". The
  // extension is taken from the last path part only, so "folder.wav/file" has none. An empty path
  // gets the same error as a missing buffer, not "not found".
  struct Case {
    const char* path;
    int32_t result;
    const char* format;
  } cases[] = {
      {"media/Sound.WAV", 0, "kQelCfFormat_WAV"},
      {"C:\\pics\\photo.bmp", 0, "kQelCfFormat_BMP"},
      {"clip.dib", 0, "kQelCfFormat_BMP"},
      {"film.mov", kMediaErrNotFound, ""},
      {"noextension", kMediaErrNotFound, ""},
      {"folder.wav/file", kMediaErrNotFound, ""},
      {"", kMediaErrNoOutput, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[64] = {};
    EXPECT_EQ(FindMediaFormatForFile(c.path, out, sizeof out), c.result);
    EXPECT_STREQ(out, c.format);
  }
  EXPECT_EQ(FindMediaFormatForFile("a.wav", nullptr, 10), kMediaErrNoOutput);
}

// The linked-file kind over a file name chosen by the test.
class LinkedMedia : public MediaDataTest {
 protected:
  void SetUp() override {
    MediaDataTest::SetUp();
    Name() = "media/picture.bmp";
    Downloads().clear();
    Asked().clear();
    // The replacements capture nothing and reach the test's data through the static functions
    // below. That data outlives a test, which is why it is reset first.
    MediaDataIo& io = MediaDataCalls();
    // Reads Name() at the moment of the call, so a test may change the name after the media data
    // was made.
    io.FileName = [](uint32_t, uint16_t, std::string* out) -> bool {
      *out = Name();
      return true;
    };
    io.ResolveFile = [](uint32_t, uint16_t, std::string* native) -> int32_t {
      Asked().push_back("resolve");
      *native = "/content/" + Name();
      return 0;
    };
    // A hit gives 1 with a fresh copy of the bytes, so the caller's handle is independent of
    // Downloads(). The name is "picture.bmp" whatever path was asked for. A miss gives 0 and
    // writes nothing.
    io.DownloadFind = [](const char* path, MemHandle* data, uint32_t* size, std::string* name) -> int32_t {
      Asked().push_back(std::string("find ") + path);
      for (auto& d : Downloads())
        if (d.first == path) {
          *data = MemNewCopy(d.second.data(), static_cast<int32_t>(d.second.size()));
          *size = static_cast<uint32_t>(d.second.size());
          *name = "picture.bmp";
          return 1;
        }
      return 0;
    };
    // Only notes the request; the entry stays in Downloads().
    io.DownloadRemove = [](const char* path) -> int32_t {
      Asked().push_back(std::string("remove ") + path);
      return 0;
    };
  }
  static std::string& Name() {
    static std::string n;
    return n;
  }
  static std::vector<std::pair<std::string, Bytes>>& Downloads() {
    static std::vector<std::pair<std::string, Bytes>> d;
    return d;
  }
  static std::vector<std::string>& Asked() {
    static std::vector<std::string> a;
    return a;
  }
  std::unique_ptr<MediaData> Linked() { return Loaded(1, media::FileSpecPart(1700)); }
};

TEST_F(LinkedMedia, ALocalFileNeedsTheViewer) {
  auto m = Linked();
  // Points at itself to be non-null, so that the null below shows that the failing call cleared
  // it.
  void* instance = &instance;
  char buffer[32];
  EXPECT_EQ(m->MakeInstance(&instance, buffer, sizeof buffer), kMediaErrNoViewer);
  EXPECT_EQ(instance, nullptr);
  EXPECT_EQ(m->IsUrl(), 0);
}

TEST_F(LinkedMedia, TheViewerOpensTheResolvedFileAndMakesTheInstance) {
  fakeviewer::World w;
  w.Start();
  auto m = Linked();
  void* instance = nullptr;
  char buffer[kMediaInstanceBufferSize] = {};
  ASSERT_EQ(m->MakeInstance(&instance, buffer, sizeof buffer), 0);
  ASSERT_EQ(w.viewer.made.size(), 1u);
  EXPECT_EQ(instance, w.viewer.made[0]);
  // The viewer gets the resolved path, "/content/" put before the stored name, and opens the file
  // before it is asked for an instance.
  EXPECT_EQ(w.viewer.calls, (std::vector<std::string>{"start", "open /content/media/picture.bmp", "make"}));
  QelRelease(instance);
  w.viewer.makeResult = kQelOutOfMemory;
  // The same media data can make an instance again, and a failure of the viewer arrives translated
  // by ErrorFromQelResult, not as the raw result.
  EXPECT_EQ(m->MakeInstance(&instance, buffer, sizeof buffer), ErrorFromQelResult(kQelOutOfMemory));
}

TEST_F(LinkedMedia, AFileThatCannotBeResolvedGivesTwo) {
  fakeviewer::World w;
  w.Start();
  MediaDataCalls().ResolveFile = [](uint32_t, uint16_t, std::string*) -> int32_t { return kMediaErrFailed; };
  auto m = Linked();
  void* instance = nullptr;
  EXPECT_EQ(m->MakeInstance(&instance, nullptr, 0), kMediaErrFailed);
  // The way ends at the failed resolve: the viewer is asked neither to open nor to make anything.
  EXPECT_EQ(w.viewer.calls, (std::vector<std::string>{"start"}));
}

TEST_F(LinkedMedia, ADownloadHitOpensNoStreamAndNoFile) {
  fakeviewer::World w;
  w.AddFormat("*.bmp", "kQelCfFormat_BMP");
  w.Start();
  Name() = "http://example.org/media/picture.bmp";
  Downloads().push_back({Name(), Bytes{'B', 'M', 0, 0}});
  auto m = Linked();
  EXPECT_EQ(m->IsUrl(), 1);
  void* instance = nullptr;
  char buffer[32];
  // The media reader is the modules' and none is registered: the way fails after the hit.
  EXPECT_EQ(m->MakeInstance(&instance, buffer, sizeof buffer), kMediaErrFailed);
  // No "resolve" in the log: a URL found among the downloads never becomes a local path.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"find " + Name()}));
  // After its start the viewer is only asked to enumerate, which is how the format for "*.bmp" is
  // found; there is no "open".
  EXPECT_EQ(w.viewer.calls, (std::vector<std::string>{"start", "enumerate"}));
  // Loading ahead finds the entry and does nothing more; discarding removes it.
  EXPECT_EQ(m->LoadContent(1), 0);
  EXPECT_EQ(m->DiscardContent(), 0);
  EXPECT_EQ(Asked().back(), "remove " + Name());
}

TEST_F(LinkedMedia, AUrlNotDownloadedGoesToTheNetworkStreamAndNeverToTheViewersFiles) {
  fakeviewer::World w;
  w.AddFormat("*.bmp", "kQelCfFormat_BMP");
  w.Start();
  struct Case {
    const char* url;
  } cases[] = {{"http://example.org/media/picture.bmp"}, {"http://example.org/"}, {"FILE://host/a.bmp?x=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Name() = c.url;
    Asked().clear();
    auto m = Linked();
    void* instance = nullptr;
    // The host's network stream has no transfer behind it here: the way fails with 2.
    EXPECT_EQ(m->MakeInstance(&instance, nullptr, 0), kMediaErrFailed);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(Asked(), (std::vector<std::string>{std::string("find ") + c.url}));
  }
  // Checked after all the rows, so none of them reached the viewer beyond its start.
  EXPECT_EQ(w.viewer.calls, (std::vector<std::string>{"start"}));
}

// For a URL the part after the last slash is matched against the registrations, so
// "picture.bmp?size=2" has the extension "bmp?size=2" and finds nothing. A local file takes
// another way and does not profit from the "*.bmp" registration. The buffer starts as "untouched"
// to show that it is written only when a format was found.
TEST_F(LinkedMedia, AUrlsFormatIsItsFileNamesAndALocalFilesTheLinkedFileModules) {
  fakeviewer::World w;
  w.AddFormat("*.bmp", "kQelCfFormat_BMP");
  w.Start();
  struct Case {
    const char* name;
    int32_t result;
    const char* format;
  } cases[] = {
      {"http://example.org/media/picture.bmp", 0, "kQelCfFormat_BMP"},
      {"http://example.org/media/picture.bmp?size=2", kMediaErrNotFound, "untouched"},  // the query is in the name
      {"http://example.org/media/", 0, "untouched"},  // no file name: the buffer is left alone
      {"http://example.org/media/clip.mov", kMediaErrNotFound, "untouched"},
      // No module offers the linked-file class here.
      {"media/picture.bmp", ErrorFromQelResult(kQelClassNotRegistered), "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Name() = c.name;
    auto m = Linked();
    char format[64] = "untouched";
    EXPECT_EQ(m->GetFormatName(format, sizeof format), c.result);
    EXPECT_STREQ(format, c.format);
  }
}

TEST_F(LinkedMedia, AUrlTheFetchRefusesCannotBeLoadedAhead) {
  Name() = "rtsp://example.org/live";
  auto m = Linked();
  // IsUrl judges only the form of the name; a yes does not mean that the content can be fetched.
  EXPECT_EQ(m->IsUrl(), 1);
  // Not trusting, the fetch refuses a URL on another server than the piece's.
  EXPECT_EQ(m->LoadContent(1), kMediaErrNoOutput);
  Name() = "media/picture.bmp";
  EXPECT_EQ(m->LoadContent(0), 0);  // a local file only when asked
}

}  // namespace
