// The alerts of opening a piece and of the Open dialog, shown from the program's own templates: the text
// a learner reads with its parts filled in, and its one button.
#include <gtest/gtest.h>

#include <string>

#include "base/messag_w.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "shell/openpiece_w.h"
#include "tests/support/services_fake.h"

namespace {

// The pointer leads into d's own list of controls, so it holds only while that dialog record does.
// An id the dialog lacks gives null.
const plat::test::ShownControl* Control(const plat::test::ShownDialog& d, int id) {
  for (const plat::test::ShownControl& c : d.controls)
    if (c.id == id) return &c;
  return nullptr;
}

class OpenAlerts : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::UseVirtualClock(true);
    plat::test::ResetWindowSystem();
    plat::test::ResetDialogs();
    plat::test::ResetMessageBoxes();
    plat::test::SetMessageBoxEcho(false);
    // The real modal call is routed to the platform's dialog box, so each alert is built from its
    // template. The numeric id travels as an integer resource, and the box's result becomes
    // ShowAlert's result.
    shell_->RunModalDialog = [](int32_t id, plat::HWND owner, DialogProc proc, plat::LPARAM param) -> plat::LRESULT {
      return plat::DialogBoxParamA(0, plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(id)), owner, proc, param);
    };
    shell_->RecoveryPointSet = 1;
  }
  void TearDown() override {
    plat::test::ResetDialogs();
    plat::test::ResetMessageBoxes();
    plat::test::ResetWindowSystem();
    plat::test::UseVirtualClock(false);
  }
  ScopedServices<ShellServices> shell_{Shell()};
};

TEST_F(OpenAlerts, TemplatesShowTheirTexts) {
  struct Case {
    AlertId id;
    int part;  // 0: the alert takes no part number
    const char* name;
    int32_t error;
    const char* text;  // null: the error's text alone
  };
  // Each alert takes its own argument list: number, name and error text for kOpenAlert, number and
  // error text for 239, the bare error for 91. The last prints in decimal: 0x3002 is 3 * 4096 + 2
  // = 12290.
  const Case cases[] = {
      {kOpenAlert, 1, "C:\\courses\\piece.q7r", 2,
       "The file \"C:\\courses\\piece.q7r\" cannot be opened because the following error has occurred: no such file or "
       "directory."},
      {kOpenAlert, 1, "lesson.q7r", 5002,
       "The file \"lesson.q7r\" cannot be opened because the following error has occurred: missing record."},
      {239, 2, nullptr, 1118, nullptr},
      {91, 0, nullptr, 0x3002, "Couldn't get file name.  CommDlgExtendedError() = 12290."},
  };
  for (const Case& c : cases) {
    plat::test::ResetDialogs();
    // The press is queued first because the modal call below returns only once a button has
    // answered it. Button 1 is also the result expected from ShowAlert.
    plat::test::QueueDialogButton(1);
    if (c.id == kOpenAlert)
      EXPECT_EQ(ShowAlert(c.id, c.part, c.name, OsErrorToMessage(c.error)), 1);
    else if (c.part)
      EXPECT_EQ(ShowAlert(c.id, c.part, OsErrorToMessage(c.error)), 1);
    else
      EXPECT_EQ(ShowAlert(c.id, c.error), 1);
    ASSERT_EQ(plat::test::ShownDialogs().size(), 1u) << c.id << " shows one box, not the fallback";
    const plat::test::ShownDialog& d = plat::test::ShownDialogs().back();
    const std::string expected = c.text ? c.text : OsErrorToMessage(c.error);
    EXPECT_EQ(Control(d, kAlertTextControl)->text, expected) << c.id;
    EXPECT_EQ(Control(d, 1)->text, "OK") << c.id;
    // Button 2 must still be among the controls, only hidden, which leaves OK as the one choice.
    EXPECT_FALSE(Control(d, 2)->visible) << c.id;
  }
}

}  // namespace
