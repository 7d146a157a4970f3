/*
 * Runs alerts through a simulated dialog system and checks what was shown, what sounded and which
 * button number came back. An alert is a resource with a kind, three button labels, a text and
 * optional parts to insert. Answers are queued before ShowAlert because the call is modal and
 * returns only once the box has ended; the test then inspects the last recorded dialog. Templates
 * that cannot be used lead to alert 207, and if no box can be shown, the alert ends as an internal
 * error.
 */
#include "base/messag_w.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/syserror.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/message.h"
#include "platform/msgbox.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "tests/support/services_fake.h"

using namespace plat;

namespace {

// A template as the resource holds it: the kind, then the NUL-terminated strings.
std::string Template(uint16_t kind, const std::vector<std::string>& strings) {
  // The kind takes two bytes, low byte first, so kind 2 is stored as 02 00.
  std::string t{static_cast<char>(kind & 0xFF), static_cast<char>(kind >> 8)};
  // Each string gets its own NUL, and an empty one still takes a place. Skipping an unused label
  // would move the text out of fourth position.
  for (const std::string& s : strings) t += s + std::string(1, '\0');
  return t;
}

void AddTemplate(WORD id, const std::string& bytes) {
  test::AddResource(kAlertResourceType, id, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Gives null when the dialog has no control with this id. The pointer leads into the recorded
// dialog and is good only as long as that record.
const test::ShownControl* Control(const test::ShownDialog& d, int id) {
  for (const test::ShownControl& c : d.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

class Alerts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseVirtualClock(true);
    test::ResetWindowSystem();
    test::ResetDialogs();
    test::ResetMessageBoxes();
    // The echo is turned off after the reset, and again wherever a test resets the message boxes
    // itself.
    test::SetMessageBoxEcho(false);
    test::ClearBeeps();
    // The shell runs its dialogs from the program's dialog resources.
    shell_->RunModalDialog = [](int32_t id, HWND owner, DialogProc proc, LPARAM param) -> LRESULT {
      return DialogBoxParamA(0, MAKEINTRESOURCEA(static_cast<WORD>(id)), owner, proc, param);
    };
    // With a recovery point set, an internal error leaves ShowAlert as a RecoveryJump, which the
    // tests can catch.
    shell_->RecoveryPointSet = 1;
  }
  void TearDown() override {
    test::ClearResources();
    test::ResetDialogs();
    test::ResetMessageBoxes();
    test::ResetWindowSystem();
    test::UseVirtualClock(false);
  }
  // At least one dialog must have been shown. Fetch it again after another ShowAlert, since the
  // last one is then a different dialog.
  static const test::ShownDialog& Last() { return test::ShownDialogs().back(); }
  ScopedServices<ShellServices> shell_{Shell()};
};

TEST_F(Alerts, OneButtonAlertIsCentredAndEscapeDoesNothing) {
  test::QueueDialogKey(VK_ESCAPE);
  test::QueueDialogButton(1);
  // The number 14 picks the fourteenth part of alert 240, "PrintScreen", for its text.
  EXPECT_EQ(ShowAlert(240, 14), 1);
  ASSERT_EQ(test::ShownDialogs().size(), 1u);
  const test::ShownDialog& d = Last();
  EXPECT_EQ(d.title, "Pelorvanta");
  EXPECT_EQ(Control(d, kAlertTextControl)->text,
            "Function PrintScreen not allowed in non-trusting mode.  To change security settings, hold down the "
            "control key while opening this Pelorvanta file.");
  EXPECT_EQ(Control(d, kAlertIconControl)->text, "#32515");
  const test::ShownControl* b1 = Control(d, 1);
  EXPECT_EQ(b1->text, "Continue");
  EXPECT_TRUE(b1->visible);
  EXPECT_FALSE(Control(d, 2)->visible);
  EXPECT_FALSE(Control(d, 3)->visible);
  // The text control spans 172 of the box's 215 dialog units: the client width follows from it.
  const RECT& text = Control(d, kAlertTextControl)->rect;
  // Scaling by 215 / 172 turns the text width into the client width: 344 pixels would give 430.
  // For a centred button the left and right edges add up to that width, and the tolerance of 2
  // absorbs rounding.
  const int client_width = (text.right - text.left) * 215 / 172;
  EXPECT_NEAR(b1->rect.left + b1->rect.right, client_width, 2) << "the one button sits in the middle";
  EXPECT_EQ(test::Beeps(), (std::vector<UINT>{48}));
}

TEST_F(Alerts, SlotDigitsPlaceTheButtonsAndEscapeIsButtonTwoWhenShown) {
  // The leading digit is a place counted from the left and is not shown. It leaves the button
  // number alone: Yes is the first label and answers 1, though it stands in place 2.
  AddTemplate(900, Template(kAlertQuestion, {"2Yes", "1No", "", "Save changes to %m?", "the piece", "%s"}));
  test::QueueDialogButton(1);
  EXPECT_EQ(ShowAlert(900, 1), 1);
  const test::ShownDialog& d = Last();
  EXPECT_EQ(Control(d, 1)->text, "Yes");
  EXPECT_EQ(Control(d, 2)->text, "No");
  EXPECT_LT(Control(d, 2)->rect.right, Control(d, 1)->rect.left) << "No on the left, Yes on the right";
  EXPECT_EQ(Control(d, kAlertTextControl)->text, "Save changes to the piece?");
  EXPECT_EQ(test::Beeps().back(), 32u);

  test::QueueDialogKey(VK_ESCAPE);
  // The number 2 picks the second part after the text, which is "%s", and the string argument then
  // fills it. With 1 above, the part was the fixed "the piece".
  EXPECT_EQ(ShowAlert(900, 2, "Intro.q7p"), 2);
  EXPECT_EQ(Control(Last(), kAlertTextControl)->text, "Save changes to Intro.q7p?");
}

TEST_F(Alerts, PositionalPartsTakeTheArgumentsAfterTheirNumber) {
  test::QueueDialogButton(2);
  // The first argument is the number of the part, here 3. The path and the error number after it
  // fill the places in the message.
  EXPECT_EQ(ShowAlert(115, 3, "C:\\LIB\\USER.DLL", 193), 2);
  EXPECT_EQ(Control(Last(), kAlertTextControl)->text,
            "The user code component C:\\LIB\\USER.DLL could not be loaded (system error 193).");
  EXPECT_EQ(Control(Last(), 2)->text, "&Don't Show Further Errors");
}

TEST_F(Alerts, WideLabelsWidenTheButtonsAndTheBox) {
  AddTemplate(901, Template(kAlertInformation, {"Continue", "", "", "Done."}));
  AddTemplate(902, Template(kAlertInformation, {"A label far too wide for any button of this box",
                                                "And another label that is much too long", "Third wide label here",
                                                "Done."}));
  test::QueueDialogButton(1);
  ShowAlert(901);
  // The width is copied as a number before the next alert becomes the last dialog.
  const LONG plain = Last().rect.right - Last().rect.left;
  test::QueueDialogButton(3);
  EXPECT_EQ(ShowAlert(902), 3);
  const test::ShownDialog& d = Last();
  EXPECT_GT(d.rect.right - d.rect.left, plain);
  for (int id = 1; id <= 3; ++id) {
    const RECT& r = Control(d, id)->rect;
    // Four pixels a character is a loose lower bound that needs no font measurements. The first
    // label has 47 characters, so its button must be at least 188 pixels wide.
    EXPECT_GE(r.right - r.left, static_cast<LONG>(Control(d, id)->text.size()) * 4) << id;
  }
  // These labels have no leading digit, so the buttons stand in the order of their numbers.
  EXPECT_LT(Control(d, 1)->rect.right, Control(d, 2)->rect.left);
  EXPECT_LT(Control(d, 2)->rect.right, Control(d, 3)->rect.left);
}

TEST_F(Alerts, LongTextsAreCut) {
  AddTemplate(903, Template(kAlertStop, {"OK", "", "", "%s"}));
  test::QueueDialogButton(1);
  ShowAlert(903, std::string(400, 'x'));
  // The 400 characters are cut to 299, which with the NUL make 300 bytes.
  EXPECT_EQ(Control(Last(), kAlertTextControl)->text.size(), 299u);
  EXPECT_TRUE(Control(Last(), kAlertIconControl)->visible) << "kind 2 shows the stop icon";
  EXPECT_EQ(Control(Last(), kAlertIconControl)->text, "#32513");
}

TEST_F(Alerts, MissingOrDamagedTemplatesFallBackToAlert207) {
  AddTemplate(904, std::string(1, '\x01'));                        // too short for a kind
  AddTemplate(905, Template(kAlertStop, {"OK", "", "no text"}));  // three strings, no text
  // Resource 999 was never added, 904 has one byte where the kind needs two, and 905 stops after
  // its three labels. All three must end in the same fallback, which names the id that was asked
  // for.
  for (WORD id : {WORD{999}, WORD{904}, WORD{905}}) {
    SCOPED_TRACE(id);
    // Clearing the beeps for each case lets the check below demand exactly one sound, that of the
    // fallback.
    test::ClearBeeps();
    test::QueueDialogButton(1);
    EXPECT_EQ(ShowAlert(id), 1);
    const test::ShownDialog& d = Last();
    EXPECT_EQ(Control(d, kAlertTextControl)->text,
              "A serious error has occurred: Could not load message resource #" + std::to_string(id) + ".  ");
    EXPECT_EQ(Control(d, 2)->text, "&Quit");
    EXPECT_EQ(test::Beeps(), (std::vector<UINT>{16}));
  }
  // Continue with any button but Quit gives 1.
  test::QueueDialogKey(VK_RETURN);
  EXPECT_EQ(ShowAlert(999), 1);
}

TEST_F(Alerts, QuitInTheFallbackOrNoBoxAtAllIsAnInternalError) {
  // Button 2 of the fallback is Quit, which raises the internal error instead of returning an
  // answer.
  test::QueueDialogButton(2);
  EXPECT_THROW(ShowAlert(999), RecoveryJump);
  ASSERT_FALSE(test::ShownMessageBoxes().empty());
  EXPECT_EQ(test::ShownMessageBoxes().back().text, "message, 300");

  // A result of -1 is how DialogBoxParamA reports that it could not create the box, so it must not
  // be taken for a button.
  shell_->RunModalDialog = [](int32_t, HWND, DialogProc, LPARAM) -> LRESULT { return -1; };
  test::ResetMessageBoxes();
  test::SetMessageBoxEcho(false);
  EXPECT_THROW(ShowAlert(28, 1), RecoveryJump);
  EXPECT_EQ(test::ShownMessageBoxes().size(), 1u);
  // Alert 207 is itself the fallback, so its own failure has to end in the jump and not in another
  // try at 207.
  EXPECT_THROW(ShowAlert(207, 28), RecoveryJump);
}

// Closing the program while an alert is up (the channel closed, the window closed) is no failure to show it.
TEST_F(Alerts, AQuitRequestEndsTheBoxAsEscapeWouldAndIsPassedOn) {
  // Alert 900 shows a second button, so Escape stands for 2; alert 901 has one button and the
  // answer is 1.
  AddTemplate(900, Template(kAlertQuestion, {"2Yes", "1No", "", "Save changes?"}));
  AddTemplate(901, Template(kAlertStop, {"OK", "", "", "Stopped."}));
  const struct {
    WORD id;
    int answer;
  } cases[] = {{900, 2}, {901, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    test::ResetDialogs();
    // The quit request is posted while the box is up, so the loop of the box is what receives it.
    test::QueueDialogAnswer([](HWND) { PostQuitMessage(7); });
    EXPECT_EQ(ShowAlert(c.id), c.answer);
    ASSERT_EQ(test::ShownDialogs().size(), 1u) << "no fallback alert";
    MSG m;
    // The request must be back in the queue with its exit code 7, or the main loop would never
    // learn of it. Removing it also keeps it out of the next case.
    ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
  }
}

// These are the templates built into the program, so the test adds none and does without the
// fixture.
TEST(AlertTemplates, EveryAlertTheBaseAndExpressionsRaiseHasATemplate) {
  for (WORD id : {28, 36, 48, 115, 117, 207, 240, 241, 274}) {
    SCOPED_TRACE(id);
    HRSRC r = FindResourceA(0, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(kAlertResourceType));
    ASSERT_NE(r, 0u);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(0, r)));
    DWORD size = SizeofResource(0, r);
    ASSERT_GE(size, 2u);
    EXPECT_LE(static_cast<uint8_t>(data[0]), kAlertQuestion);
    EXPECT_EQ(data[size - 1], '\0') << "the last string is terminated";
    // Strings are counted from 1 and begin after the two bytes of the kind, so the fourth is the
    // text. The size passed keeps the search inside the resource.
    ASSERT_NE(MultiStringNth(data + 2, size - 2, 4), nullptr) << "labels and a text";
    EXPECT_NE(*MultiStringNth(data + 2, size - 2, 1), '\0') << "a first button";
  }
  // The refusal names are a contract with the system functions: insert n is part n.
  const char* names[] = {"AppendExtFile", "WriteExtFile", "DeleteFile", "CreateFolder", "RenameFile",
                         "JumpOut", "JumpOutReturn", "JumpPrintReturn", "JumpFileReturn", "call to external code",
                         "ReadExtFile on local files", "Catalog", "FileType", "PrintScreen", "SaveRecords",
                         "NetDownloadBackground", "NetFileExists", "NetFileSize", "NetLastModDate", "ReadURL",
                         "PostURL"};
  HRSRC r = FindResourceA(0, MAKEINTRESOURCEA(240), MAKEINTRESOURCEA(kAlertResourceType));
  const auto* data = static_cast<const char*>(LockResource(LoadResource(0, r)));
  DWORD size = SizeofResource(0, r);
  // Parts begin with the fifth string, after three labels and the text.
  const char* parts = MultiStringNth(data + 2, size - 2, 5);
  size_t parts_size = static_cast<size_t>(data + size - parts);
  // The index starts at 0 and parts at 1, so names[13], "PrintScreen", has to be part 14. Changing
  // the order of either list would make an alert name the wrong function.
  for (uint32_t i = 0; i < 21; ++i) EXPECT_STREQ(MultiStringNth(parts, parts_size, i + 1), names[i]);
  // A null for part 22 shows that the resource has no more parts than the 21 names listed here.
  EXPECT_EQ(MultiStringNth(parts, parts_size, 22), nullptr);
}

}  // namespace
