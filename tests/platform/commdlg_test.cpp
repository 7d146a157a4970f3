#include "platform/commdlg.h"

#include <gtest/gtest.h>

#include <string>

namespace plat {
namespace {

uintptr_t Hook(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG)
    SetDlgItemTextA(dialog, stc1, reinterpret_cast<const char*>(reinterpret_cast<OPENFILENAMEA*>(lparam)->lCustData));
  return 0;
}

TEST(OpenFileDialog, AnsweredByScript) {
  test::ResetDialogs();
  char file[32] = "start.txt";
  OPENFILENAMEA ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrTitle = "Pick";
  ofn.Flags = OFN_ENABLEHOOK;
  ofn.lpfnHook = Hook;
  ofn.lCustData = reinterpret_cast<LPARAM>("prompt text");
  std::string prompt, initial;
  test::QueueDialogAnswer([&](HWND d) {
    char t[64];
    GetDlgItemTextA(d, stc1, t, sizeof t);
    prompt = t;
    GetDlgItemTextA(d, edt1, t, sizeof t);
    initial = t;
    SetDlgItemTextA(d, edt1, "C:\\chosen.a7l");
    test::ClickDlgItem(d, IDOK);
  });
  EXPECT_EQ(GetOpenFileNameA(&ofn), TRUE_);
  EXPECT_STREQ(file, "C:\\chosen.a7l");
  EXPECT_EQ(prompt, "prompt text");
  EXPECT_EQ(initial, "start.txt");
  EXPECT_EQ(test::ShownDialogs().back().title, "Pick");

  test::QueueDialogButton(IDCANCEL);
  EXPECT_EQ(GetOpenFileNameA(&ofn), FALSE_);
  EXPECT_EQ(CommDlgExtendedError(), 0u);

  // A name longer than the buffer is refused.
  char small[4] = {};
  ofn.lpstrFile = small;
  ofn.nMaxFile = sizeof small;
  test::QueueDialogAnswer([](HWND d) {
    SetDlgItemTextA(d, edt1, "C:\\long name.a7l");
    test::ClickDlgItem(d, IDOK);
  });
  EXPECT_EQ(GetOpenFileNameA(&ofn), FALSE_);
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
}

}  // namespace
}  // namespace plat
