// The piece interface over a small compiled piece: icon ids by title and expressions with their error span.
#include <gtest/gtest.h>

#include "engine/services.h"
#include "modules/hostclass.h"
#include "tests/support/compile_fixture.h"
#include "tests/support/host_library.h"
#include "tests/support/services_fake.h"

namespace {

class HostPiece : public compiletest::CompileTest {
 protected:
  void SetUp() override {
    compiletest::CompileTest::SetUp();
    Engine().CurrentPieceFile = compiletest::kFile;
    piece_ = host_.Make(qelid::kPieceObject, qelid::kPiece);
    ASSERT_NE(piece_, nullptr);
  }
  void TearDown() override {
    QelRelease(piece_);
    compiletest::CompileTest::TearDown();
  }
  ScopedServices<EngineServices> engine_{Engine()};
  HostLibrary host_;
  void* piece_ = nullptr;
};

TEST_F(HostPiece, IconIdsByTitle) {
  AddIcon(20, "Twice");
  AddIcon(21, "Twice");
  struct Case {
    const char* title;
    QelResult want;
    uint32_t id;
  };
  for (const Case& c : {Case{"Intro", kQelOk, compiletest::kIcon}, Case{"Twice", 0x8004137D, 0},
                        Case{"Nowhere", 0x8004137A, 0}}) {
    uint32_t id = 77;
    EXPECT_EQ(QelCall(piece_, 6, c.title, &id), c.want) << c.title;
    EXPECT_EQ(id, c.id) << c.title;
  }
  uint32_t id = 0;
  EXPECT_EQ(QelCall(piece_, 6, static_cast<const char*>(nullptr), &id), kQelBadArgument);
}

TEST_F(HostPiece, ExpressionsAndTheirErrorSpan) {
  int32_t start = -1, end = -1;
  EXPECT_NE(QelCall(piece_, 5, "1 + (2", static_cast<QelValue*>(nullptr), int32_t{0}, &start, &end), kQelOk);
  EXPECT_GE(start, 0);
  EXPECT_GT(end, start) << "the span ends after its start";
  EXPECT_EQ(QelCall(piece_, 5, static_cast<const char*>(nullptr), static_cast<QelValue*>(nullptr), int32_t{0},
                    &start, &end),
            kQelBadArgument);
  QelValue out{};
  ASSERT_EQ(QelCall(piece_, 5, "3 * 4", &out, int32_t{0}, &start, &end), kQelOk);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.data, 12u);
}

}  // namespace
