// Messages from code inside the process: outside display objects bound to a library's entry (with a real
// module that logs its calls), expressions compiled and evaluated for the piece, and its variables read and
// set, each request's refusals included.
#include "shell/extapi_w.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "base/mem32_w.h"
#include "display/services.h"
#include "expr/eval.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/engine_rig.h"
#include "tests/support/external_api.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/services_fake.h"

namespace fs = std::filesystem;

namespace {

using q7test::EngineRig;

// Holds the latest creation only; calls tells whether there was any at all, which the refusal test
// needs.
struct Made {
  std::vector<uint8_t> record;
  uint16_t kind = 0;
  int calls = 0;
};
Made g_made;
int32_t g_made_id = 0;

class ExternalApi : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::CreateDirectoryA("C:\\MODULES", nullptr);
    // Modules load only from these folders. The host path is given, while requests name the same
    // folder by its C: path.
    plat::test::SetModuleFolders({inst_.Host("C:\\MODULES")});
    fs::copy_file(Q7_EXTOBJ_MODULE, inst_.Host("C:\\MODULES") + "/extobj.so", fs::copy_options::overwrite_existing);
    // The file exists in a permitted folder but is no loadable module, so its case fails at
    // loading and not at finding the file.
    std::ofstream(inst_.Host("C:\\MODULES") + "/windows.dll") << "MZ not a native module";
    log_ = inst_.base() + "/extobj.log";
    // The module finds its log through this variable, so it is set before any request can load the
    // module.
    setenv("Q7_EXTOBJ_LOG", log_.c_str(), 1);
    g_made = Made{};
    g_made_id = 0;
    rig_.Variable("Score");
    rig_.Builder().Root(kNodeMap);
    ASSERT_EQ(rig_.Open(), 0);
    display_->CreateProcDisplayObject = [](const uint8_t* record, uint32_t size, uint32_t, uint16_t kind,
                                           uint32_t) -> int32_t {
      g_made.record.assign(record, record + size);
      g_made.kind = kind;
      ++g_made.calls;
      return g_made_id;
    };
  }
  void TearDown() override {
    // The module folders and the environment variable belong to the whole process, so they are
    // cleared here and cannot reach the next test.
    plat::test::SetModuleFolders({});
    unsetenv("Q7_EXTOBJ_LOG");
  }
  std::string Log() { return q7test::ReadExternalLog(log_); }
  static plat::LRESULT Send(plat::UINT message, plat::WPARAM wParam, const void* request) {
    return q7test::SendExternalMessage(message, wParam, request);
  }

  plat::test::TempInstallation inst_;
  EngineRig rig_;
  std::string log_;
  ScopedServices<DisplayServices> display_{Display()};
  // Mode 0 lets creation go ahead. A test that wants refusal puts another ScopedTrustMode on top
  // for its own duration.
  ScopedTrustMode trusting_{0};
};

ExternalObjectRequest Request(const char* path, const char* entry, const char* name = nullptr) {
  ExternalObjectRequest r{};
  // The size tells the receiver which form of the request it has, so it must follow the presence
  // of a name.
  r.size = name ? kExternalRequestNamed : kExternalRequestUnnamed;
  r.path = path;
  r.entry = entry;
  r.rect[0] = 10;
  r.rect[1] = 20;
  r.rect[2] = 110;
  r.rect[3] = 70;
  r.name = name;
  return r;
}

TEST_F(ExternalApi, CreationGivesItsCodes) {
  static const char data[1025] = {};
  struct Case {
    const char* name;
    ExternalObjectRequest request;
    int32_t made;  // what the display gives for the new object
    int32_t expected;
  };
  ExternalObjectRequest big = Request("C:\\MODULES\\extobj.so", "ObjectEntry");
  big.data = data;
  // One byte above the limit of 1024, the smallest size that must be refused.
  big.dataSize = 1025;
  ExternalObjectRequest badSize = Request("C:\\MODULES\\extobj.so", "ObjectEntry");
  badSize.size = 7;
  // The negative codes separate the causes: -3 and -2 are for the request itself and -1 for the
  // entry, while 0 covers the module and the display. The display would give 1 in all but the last
  // case, so the refusals come earlier.
  const Case cases[] = {
      {"data above 1024 bytes", big, 1, -3},
      {"a request of another size", badSize, 1, -2},
      {"no module path", Request("", "ObjectEntry"), 1, 0},
      {"no entry name", Request("C:\\MODULES\\extobj.so", ""), 1, -1},
      {"an entry by ordinal", Request("C:\\MODULES\\extobj.so", "@1"), 1, -1},
      {"an entry the module lacks", Request("C:\\MODULES\\extobj.so", "Missing"), 1, -1},
      {"a module that is not there", Request("C:\\MODULES\\gone.so", "ObjectEntry"), 1, 0},
      {"a Windows image", Request("C:\\MODULES\\windows.dll", "ObjectEntry"), 1, 0},
      {"a module outside the module folders", Request("C:\\extobj.so", "ObjectEntry"), 1, 0},
      {"no display object made", Request("C:\\MODULES\\extobj.so", "ObjectEntry"), 0, 0},
  };
  // A good copy is put outside the module folders, so that case is refused for its place and not
  // because the file is missing.
  fs::copy_file(Q7_EXTOBJ_MODULE, inst_.Host("C:\\") + "/extobj.so", fs::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    g_made_id = c.made;
    EXPECT_EQ(Send(0x6000, 0, &c.request), c.expected) << c.name;
    EXPECT_EQ(Log(), "") << c.name << ": the entry is never called";
  }
}

TEST_F(ExternalApi, AMadeObjectKeepsItsRecordAndItsEntryHearsOfIt) {
  g_made_id = 42;
  const char bytes[5] = {1, 2, 3, 4, 5};
  ExternalObjectRequest r = Request("C:\\MODULES\\extobj.so", "ObjectEntry");
  r.data = bytes;
  r.dataSize = 5;
  r.kind = 1;
  EXPECT_EQ(Send(0x6000, 0, &r), 42);
  ASSERT_EQ(g_made.calls, 1);
  EXPECT_EQ(g_made.kind, 20);
  const std::vector<uint8_t>& rec = g_made.record;
  // The record is a fixed head, then the name, then the data. The name part takes 2 bytes when
  // there is no name, so the five data bytes fill 134 to 138.
  ASSERT_EQ(rec.size(), kExternalRecordHead + 2 + 5);
  EXPECT_EQ(LoadU16LE(rec.data() + kExtNameSizeAt), 2) << "no name: a name size of 2";
  EXPECT_EQ(rec[134], 1) << "the data follows at 134";
  EXPECT_EQ(rec[138], 5);
  // The rectangle is stored as four 32-bit values, so offset 8 is the third one, the right edge of
  // 110.
  EXPECT_EQ(LoadU32LE(rec.data() + kExtRectAt + 8), 110u);
  EXPECT_EQ(Log(), "0 0 0  5 " + std::to_string(sizeof(ExternalCallBlock)) + "\n") << "code 0: the object was made";

  g_made_id = 43;
  ExternalObjectRequest named = Request("C:\\MODULES\\extobj.so", "ObjectEntry", "Box");
  named.kind = 9;
  EXPECT_EQ(Send(0x6000, 0, &named), 43);
  // Request kind 1 was turned into 20 above, and kind 9 becomes 18.
  EXPECT_EQ(g_made.kind, 18);
  // The size counts the closing zero: three letters of "Box" and one more.
  EXPECT_EQ(LoadU16LE(g_made.record.data() + kExtNameSizeAt), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_made.record.data() + kExternalRecordHead)), "Box");
}

TEST_F(ExternalApi, CreationIsRefusedWhileThePieceIsNotTrusted) {
  ScopedTrustMode notTrusting(1);
  g_made_id = 42;
  ExternalObjectRequest r = Request("C:\\MODULES\\extobj.so", "ObjectEntry");
  // The refusal looks like a failed creation to the caller. The zero call count and the empty log
  // show that neither the display nor the entry was reached.
  EXPECT_EQ(Send(0x6000, 0, &r), 0);
  EXPECT_EQ(g_made.calls, 0);
  EXPECT_EQ(Log(), "");
}

TEST_F(ExternalApi, ExpressionsCompileAndEvaluate) {
  ExpressionRequest r{};
  r.text = "3 + 4";
  // Kind 3 asks for the value in its own type. The request is written back with the type found,
  // here 1 for an integer, whose value is in word1.
  r.kind = 3;
  EXPECT_EQ(Send(0x6009, 0, &r), 0);
  EXPECT_EQ(r.code, 0u) << "0x6009 leaves no compiled code behind";
  EXPECT_EQ(r.kind, 1u);
  EXPECT_EQ(r.word1, 7u);

  ExpressionRequest kept{};
  kept.text = "\"ab\" ^ \"cd\"";
  kept.kind = 0;
  // 0x6007 only compiles and leaves the code in the request. 0x6008 can then evaluate it
  // repeatedly, each time with another kind.
  EXPECT_EQ(Send(0x6007, 0, &kept), 0);
  ASSERT_NE(kept.code, 0u);
  EXPECT_EQ(Send(0x6008, 0, &kept), 0);
  ASSERT_NE(kept.word1, 0u);
  // A text result is a memory handle that belongs to the caller: lock it to read, then unlock and
  // free it.
  EXPECT_STREQ(static_cast<const char*>(MemLock(kept.word1)), "abcd");
  MemUnlock(kept.word1);
  MemFree(kept.word1);
  kept.kind = 2;
  EXPECT_EQ(Send(0x6008, 0, &kept), 0);
  // A real comes back in two halves, the low 32 bits in word1 and the high 32 bits in word2.
  const uint64_t bits = (uint64_t{kept.word2} << 32) | kept.word1;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  EXPECT_EQ(d, 0.0) << "\"abcd\" as a real";
  kept.kind = 7;
  EXPECT_EQ(Send(0x6008, 0, &kept), 20);
  EXPECT_EQ(kept.word1, 0u);
  // The compiled code stays with the caller through every evaluation, the refused one included,
  // and is freed once at the end.
  MemFree(kept.code);

  ExpressionRequest none{};
  EXPECT_EQ(Send(0x6008, 0, &none), 20) << "no compiled code";
  ExpressionRequest broken{};
  broken.text = "3 +";
  EXPECT_NE(Send(0x6007, 0, &broken), 0);
  EXPECT_EQ(broken.code, 0u);
}

TEST_F(ExternalApi, VariablesAreReadAndSet) {
  VariableRequest set{};
  set.name = "Score";
  set.kind = 1;
  set.word1 = 17;
  EXPECT_EQ(Send(0x600C, 0, &set), 0);
  VariableRequest get{};
  get.name = "Score";
  get.kind = 3;
  EXPECT_EQ(Send(0x600B, 0, &get), 0);
  EXPECT_EQ(get.kind, 1u) << "kind 3 on an integer answers kind 1";
  EXPECT_EQ(get.word1, 17u);

  VariableRequest unknown{};
  unknown.name = "Fresh";
  unknown.kind = 0;
  // Setting takes a plain pointer to the text, but reading gives a memory handle, so the two
  // directions must not be mixed up.
  unknown.word1 = reinterpret_cast<uintptr_t>("made");
  EXPECT_EQ(Send(0x600C, 0, &unknown), 22) << "without the flag an unknown name stays unknown";
  // Flag 1 allows the variable to be created. The same request was refused with 22 just before, so
  // the flag alone makes the difference.
  unknown.flags = 1;
  EXPECT_EQ(Send(0x600C, 0, &unknown), 0);
  VariableRequest fresh{};
  fresh.name = "Fresh";
  fresh.kind = 3;
  ASSERT_EQ(Send(0x600B, 0, &fresh), 0) << "the variable now exists";
  EXPECT_EQ(fresh.kind, 0u);
  ASSERT_NE(fresh.word1, 0u);
  EXPECT_STREQ(static_cast<const char*>(MemLock(static_cast<MemHandle>(fresh.word1))), "made");
  MemUnlock(static_cast<MemHandle>(fresh.word1));
  MemFree(static_cast<MemHandle>(fresh.word1));

  // The copy keeps the valid name and value of the first request, so the kind is the only thing
  // that can be refused.
  VariableRequest badKind = set;
  badKind.kind = 9;
  EXPECT_EQ(Send(0x600C, 0, &badKind), 20);
  VariableRequest badIcon = get;
  // The low word 0x999 names an icon the piece does not have. The rest of the request worked
  // before, so 23 is for the icon.
  badIcon.icon = 0x00010999;
  EXPECT_EQ(Send(0x600B, 0, &badIcon), 23);
}

TEST_F(ExternalApi, OnlyItsOwnMessagesAreTakenAndTheContainerWordNeedsAContainer) {
  // A value the handler would not leave by chance: it must still be 5 after messages it does not
  // take.
  plat::LRESULT result = 5;
  EXPECT_EQ(HandleExternalApiMessage(0, 0x5FFF, 0, 0, &result), 0);
  EXPECT_EQ(HandleExternalApiMessage(0, 0x600E, 0, 0, &result), 0);
  EXPECT_EQ(result, 5);
  // Here the request pointer is no address but the number itself, an icon word that is never
  // followed.
  EXPECT_EQ(Send(0x600A, 7, reinterpret_cast<const void*>(uintptr_t{3})), -1) << "no function-picture container";
  static uint32_t seen = 0;
  display_->SetFunctionContainerWord = [](uint32_t icon, uint32_t word) -> int32_t {
    // Icon and word are folded into one value, so a single comparison checks both. Static storage
    // lets the lambda write it without capturing.
    seen = icon ^ word;
    return 0;
  };
  // The high word 7 is dropped and the piece's own file number takes its place, while the low word
  // 3 is kept.
  EXPECT_EQ(Send(0x600A, 7, reinterpret_cast<const void*>(uintptr_t{0x70003})), 0);
  EXPECT_EQ(seen, ((uint32_t{EngineRig::kFile} << 16) | 3u) ^ 7u) << "the low word names the icon of the piece";
}

}  // namespace
