/*
 * Checks the titles that GetIconTitle writes into a caller's buffer for three sorts of icon: a
 * named one, the root and a conditional response. The fixture copies the engine services before
 * the test and puts them back afterwards, because the test installs a callback of its own.
 */
#include "expr/title.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/services.h"
#include "expr/cplinks.h"
#include "tests/support/compile_fixture.h"

namespace {

using compiletest::CompileTest;

class TitleTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    saved_ = Engine();
  }
  void TearDown() override {
    Engine() = saved_;
    property_ = 0;
    CompileTest::TearDown();
  }
  EngineServices saved_;
  // Static because the captureless lambda set as copy_node_property has no fixture object to reach
  // it through.
  static inline MemHandle property_ = 0;
};

TEST_F(TitleTest, StoredRootAndConditionTitles) {
  char title[64];
  EXPECT_EQ(GetIconTitle(compiletest::kIcon, title, sizeof title), 5);
  EXPECT_STREQ(title, "Intro");
  // The root shows the piece file's name without folder or extension.
  Engine().GetPieceFileNameText = [](char* buffer, int32_t size) {
    std::snprintf(buffer, static_cast<size_t>(size), "C:\\COURSES\\lesson.one.a7r");
    return static_cast<int32_t>(std::strlen(buffer));
  };
  GetIconTitle(0x10001, title, sizeof title);
  EXPECT_STREQ(title, "lesson.one");
  // A conditional response is titled by its condition.
  ASSERT_EQ(Compile("x > 1 & < 10", 0), 0);
  property_ = code_;
  g_compiler_links.is_conditional_response = [](uint32_t icon) { return icon == 0x10008 ? 1 : 0; };
  g_compiler_links.copy_node_property = [](uint32_t, uint16_t tag, uint32_t* size) -> MemHandle {
    if (tag != kConditionProperty || !property_) return 0;
    *size = static_cast<uint32_t>(MemSize(property_));
    return MemDuplicate(property_);
  };
  GetIconTitle(0x10008, title, sizeof title);
  EXPECT_STREQ(title, "x > 1 & < 10");
  // A size of 6 holds five characters and the terminator, so the title is cut to "x > 1".
  GetIconTitle(0x10008, title, 6);
  EXPECT_STREQ(title, "x > 1");
}

}  // namespace
