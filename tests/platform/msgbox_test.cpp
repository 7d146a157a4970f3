/*
 * Checks which button a message box reports when answers come from a queue instead of a user, and
 * what the log keeps of each box. The queue and the log outlive a single call, so the fixture
 * resets them before each test.
 */
#include "platform/msgbox.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetMessageBoxes();
    test::SetMessageBoxEcho(false);
  }
};

TEST_F(MessageBoxTest, DefaultButtonAnswersWhenNothingIsQueued) {
  struct Case {
    UINT type;
    int expected;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2 | MB_ICONHAND, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
  };
  // For example, MB_YESNOCANCEL with MB_DEFBUTTON3 picks the third button, so IDCANCEL comes back.
  for (const Case& c : cases) EXPECT_EQ(MessageBoxA(0, "t", "c", c.type), c.expected) << c.type;
}

TEST_F(MessageBoxTest, ScriptedAnswersAndLog) {
  test::QueueMessageBoxAnswer(IDNO);
  test::QueueMessageBoxAnswer(IDRETRY);  // not a button of the second box: its default instead
  // Answers are used up in the order they were queued: this box takes IDNO, the next one meets
  // IDRETRY.
  EXPECT_EQ(MessageBoxA(0, "Save?", "Q", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(7, "Stop", nullptr, MB_OK | MB_TASKMODAL | MB_ICONHAND), IDOK);
  const auto& shown = test::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Save?");
  EXPECT_EQ(shown[0].answer, IDNO);
  EXPECT_EQ(shown[1].owner, 7u);
  EXPECT_EQ(shown[1].caption, "Error");  // a null caption shows as "Error"
  EXPECT_EQ(shown[1].type, MB_OK | MB_TASKMODAL | MB_ICONHAND);
  test::ResetMessageBoxes();
  EXPECT_TRUE(test::ShownMessageBoxes().empty());
}

}  // namespace
