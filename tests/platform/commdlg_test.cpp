/*
 * Drives the open-file dialog without a user. A test queues an answer, then calls
 * GetOpenFileNameA, which shows the box, runs the hook and the queued answer while it is up, and
 * returns once OK is accepted or the box is cancelled. The result comes back through the caller's
 * OPENFILENAMEA and its buffer, and CommDlgExtendedError tells a cancel from a failure.
 * ResetDialogs comes first in every test because queued answers and the list of shown boxes are
 * shared.
 */
#include "platform/commdlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plat {
namespace {

// At WM_INITDIALOG lparam points to the caller's OPENFILENAMEA, so the hook can fetch the prompt
// from lCustData without a global.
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
  // Capturing locals by reference works because the answer runs inside the GetOpenFileNameA call
  // below, while they still exist.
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

  // A cancel returns FALSE with error 0; a failure returns FALSE with a code.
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

namespace plat {
namespace {

std::vector<UINT> g_notices;

// Records every notice and refuses the first CDN_FILEOK. lCustData serves as the "refuse once"
// mark: it starts at 1 and is cleared here, so the next OK goes through. A nonzero DWLP_MSGRESULT
// is what carries the refusal.
uintptr_t ExplorerHook(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  if (message != WM_NOTIFY) return 0;
  const auto* n = reinterpret_cast<const OFNOTIFYA*>(lparam);
  g_notices.push_back(n->hdr.code);
  // The first OK is refused; the dialog stays for another try.
  if (n->hdr.code == CDN_FILEOK && n->lpOFN->lCustData == 1) {
    const_cast<OPENFILENAMEA*>(n->lpOFN)->lCustData = 0;
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1);
  }
  return 0;
}

TEST(OpenFileDialog, TypesNoticesAndTheDefaultExtension) {
  test::ResetDialogs();
  g_notices.clear();
  char file[64] = "";
  // Pairs of shown name and pattern. The literal's own ending NUL follows the last written one and
  // closes the list.
  const char filter[] = "Pieces\0*.q7r\0All files\0*.*\0";
  OPENFILENAMEA ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrFilter = filter;
  // Counts from 1, unlike the list entries: 2 is "All files", and picking entry 0 below brings
  // back 1.
  ofn.nFilterIndex = 2;
  ofn.lpstrDefExt = "q7r";
  ofn.Flags = OFN_ENABLEHOOK | OFN_EXPLORER | OFN_NOCHANGEDIR;
  ofn.lpfnHook = ExplorerHook;
  ofn.lCustData = 1;
  std::string shownType;
  test::QueueDialogAnswer([&](HWND d) {
    char t[32] = {};
    SendDlgItemMessageA(d, cmb1, LB_GETTEXT, static_cast<WPARAM>(SendDlgItemMessageA(d, cmb1, LB_GETCURSEL, 0, 0)),
                        reinterpret_cast<LPARAM>(t));
    shownType = t;
    test::SelectListItem(d, cmb1, 0);
    SetDlgItemTextA(d, edt1, "C:\\lessons\\one");
    test::ClickDlgItem(d, IDOK);
  });
  // Answers the same box a second time, after the hook has refused the first OK. The name typed
  // earlier is still in the field.
  test::QueueDialogAnswer([](HWND d) { test::ClickDlgItem(d, IDOK); });
  ASSERT_EQ(GetOpenFileNameA(&ofn), TRUE_);
  EXPECT_EQ(shownType, "All files") << "nFilterIndex picks the type shown first";
  EXPECT_EQ(ofn.nFilterIndex, 1u);
  EXPECT_STREQ(file, "C:\\lessons\\one.q7r");
  // In C:\lessons\one.q7r the name starts at index 11, after the second backslash; the dot is at
  // 14 and the extension at 15. The typed name had none, so lpstrDefExt supplied it.
  EXPECT_EQ(ofn.nFileOffset, 11);
  EXPECT_EQ(ofn.nFileExtension, 15);
  ASSERT_GE(g_notices.size(), 4u);
  EXPECT_EQ(g_notices.front(), CDN_INITDONE);
  EXPECT_NE(std::find(g_notices.begin(), g_notices.end(), CDN_TYPECHANGE), g_notices.end());
  EXPECT_EQ(std::count(g_notices.begin(), g_notices.end(), CDN_FILEOK), 2) << "the refused OK and the next";
  EXPECT_EQ(test::LastOpenDialog().types, "Pieces|All files");
}

TEST(OpenFileDialog, ScriptedFailures) {
  test::ResetDialogs();
  char file[64] = "";
  OPENFILENAMEA ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  // Holds for one call. The next call fails for a different reason, the wrong structure size, and
  // reports its own code.
  test::FailNextOpenDialog(CDERR_FINDRESFAILURE);
  EXPECT_EQ(GetOpenFileNameA(&ofn), FALSE_);
  EXPECT_EQ(CommDlgExtendedError(), CDERR_FINDRESFAILURE);
  EXPECT_TRUE(test::ShownDialogs().empty()) << "the dialog never came up";
  ofn.lStructSize = 12;
  EXPECT_EQ(GetOpenFileNameA(&ofn), FALSE_);
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
}

}  // namespace
}  // namespace plat
