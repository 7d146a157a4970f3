/*
 * Checks that the runtime flags follow the header of the current piece, going off again as well as
 * on. The fixture writes a piece, opens it in slot 3 and makes it current; the test then sets the
 * shell's two flag words, calls SetPieceRuntimeFlags and reads them back. The slot is closed
 * before the next piece takes it.
 */
#include "shell/options.h"

#include <gtest/gtest.h>

#include "base/node.h"
#include "base/record.h"
#include "engine/services.h"
#include "platform/vinstall.h"
#include "shell/services.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"

namespace {

class PieceFlags : public ::testing::Test {
 protected:
  void SetUp() override { q7test::NodeStoreUp(); }
  void TearDown() override { q7test::NodeStoreDown(); }

  // Opens a piece in slot 3 whose header flag (byte 80) is as given, and makes it the running piece.
  void OpenPiece(const char* path, uint16_t flags) {
    q7test::PieceBuilder b;
    b.Root(kNodeMap);
    b.SetHeaderWord(kHeaderFlagsWord, flags);
    ASSERT_EQ(b.Write(path, 3), 0);
    ASSERT_EQ(q7test::OpenBuiltWorld(path, 3), 0);
    engine_->CurrentPieceFile = 3;
  }

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
};

TEST_F(PieceFlags, FollowTheLastPieceOpened) {
  EXPECT_EQ(Shell().RuntimeFlagsA, 0u);
  EXPECT_EQ(Shell().RuntimeFlagsB, kOptionBInitial);
  struct Case {
    uint32_t b_before;
    uint16_t header;
    bool on;
  };
  // Either the header's bit or the force bit is enough. 0x00DF is 0xFF without 0x20, so no other
  // bit of that byte may switch the flags on.
  const Case cases[] = {
      {kOptionBInitial, 0, false},
      {kOptionBInitial, kHeaderClosingScreenBit, true},
      {kOptionBInitial | kOptionBForcePieceFlags, 0, true},
      {kOptionBInitial, 0x00DF, false},  // every other bit of the byte
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = "C:\\piece" + std::to_string(n++) + ".a7p";
    OpenPiece(path.c_str(), c.header);
    Shell().RuntimeFlagsA = 0x100;  // a bit the pieces leave alone
    Shell().RuntimeFlagsB = c.b_before;
    SetPieceRuntimeFlags();
    // Only the two lowest bits may change: 0x100 | 0x3 = 0x103 when on, 0x100 when off.
    EXPECT_EQ(Shell().RuntimeFlagsA, c.on ? 0x103u : 0x100u);
    EXPECT_EQ(Shell().RuntimeFlagsB & kOptionBPieceFlags, c.on ? kOptionBPieceFlags : 0u);
    EXPECT_EQ(Shell().RuntimeFlagsB & kOptionBInitial, kOptionBInitial);
    CloseWorld(3);
    CloseRecordFile(3);
  }
}

TEST_F(PieceFlags, ReportSetsTheBitAndNeedsAChannel) {
  // The call fails with 2, yet the reported bit below is set all the same.
  EXPECT_EQ(ReportRuntimeFlags(), 2) << "no channel";
  EXPECT_TRUE(Shell().RuntimeFlagsB & kOptionBReported);
}

}  // namespace
