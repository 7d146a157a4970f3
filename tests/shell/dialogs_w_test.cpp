// The Open dialog as the runtime asks for files: the request's title and filter, the default extension kept in
// step with the chosen type, the folder remembered per kind of file, and the alerts of a failed dialog and an
// unusable name.
#include "shell/dialogs_w.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/fspglue.h"
#include "base/messag_w.h"
#include "platform/dialog.h"
#include "platform/process.h"
#include "platform/vinstall.h"
#include "shell/inifile_w.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with two folders on drive C, fresh settings and no dialogs queued or shown. A
// test queues its answers first and then calls ChooseFile, which runs them while the dialog is up.
class OpenDialog : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    channel_.SetTrustMode(0);
    fs::create_directories(vi_.Host("C:\\") + "/program");
    fs::create_directories(vi_.Host("C:\\") + "/courses");
    plat::test::SetProgramPath((vi_.Host("C:\\program") + "/runq7w32").c_str());
    shell_test::ResetSettingsFile();
    ASSERT_EQ(SetUpSettingsFile(), 1);
    plat::test::ResetDialogs();
    // "intro.q7r" lies in both folders, so the path returned tells which folder was used. "notes"
    // has no extension and is found only if none is added to the name.
    std::ofstream(vi_.Host("C:\\courses") + "/intro.q7r") << "x";
    std::ofstream(vi_.Host("C:\\courses") + "/notes") << "x";
    std::ofstream(vi_.Host("C:\\program") + "/intro.q7r") << "x";
  }
  void TearDown() override {
    // The tests put their own functions into this shared table, such as the one that reports the
    // older shell. Without the reset they would still be in force in the next test.
    ResetFileDialogLinks();
    shell_test::ResetSettingsFile();
    plat::test::SetProgramPath(nullptr);
    q7test::RecordFileTest::TearDown();
  }
  // The piece request of the start-up dialog.
  static FileDialogRequest PieceRequest() {
    FileDialogRequest r;
    r.templateId = 1000;
    r.titleIndex = 1;
    r.filterIndex = 1;
    // The same kind that Remembered reads; a request of another kind would not show there.
    r.folderKind = 1;
    return r;
  }
  // Takes the chosen file over from the request: the path is copied out, the FileSpec freed and
  // the pointer cleared. A test calls it after each successful ChooseFile, even if it ignores the
  // path, and can then use the request again. With nothing chosen it returns the empty string.
  static std::string ChosenPath(FileDialogRequest& r) {
    char path[261] = {};
    if (r.chosen) FileSpecGetFullPath(r.chosen, path, sizeof path);
    if (r.chosen) FileSpecFree(r.chosen);
    r.chosen = nullptr;
    return path;
  }
  static std::string Remembered() {
    char folder[261] = {};
    ReadFolderMemory(kFolderMemoryGroup, 1, folder, sizeof folder);
    return folder;
  }
  ScopedServices<ShellServices> shell_{Shell()};
};

TEST(FileDialogFilters, SeparatorsAndDefaultExtensions) {
  // The filter's last character is its separator, whichever it is: "|" here, ";" and "#" below.
  // Each one becomes a terminator and one more closes the list.
  const std::string f = FilterToTerminators("Packaged files|*.q7r|All files|*.*|");
  // The length is given because the text holds terminators, at which a plain literal would end.
  // The four pieces take 15, 6, 10 and 4 bytes with their terminators, and the closing one makes
  // 36.
  EXPECT_EQ(f, std::string("Packaged files\0*.q7r\0All files\0*.*\0\0", 36));
  // Types are counted from 1, each being a name and a pattern.
  EXPECT_EQ(FilterExtension(f.c_str(), 1), "q7r");
  EXPECT_EQ(FilterExtension(f.c_str(), 2), "") << "a pattern of any extension gives none";
  EXPECT_EQ(FilterExtension(FilterToTerminators("Text;*.text;*.txt;").c_str(), 1), "tex") << "at most 3 characters";
  // A wildcard anywhere in the extension gives none, as it can't be added to a name.
  EXPECT_EQ(FilterExtension(FilterToTerminators("Any#*.?q7#").c_str(), 1), "");
}

TEST_F(OpenDialog, ThePieceRequestShowsItsTitleFilterAndFolder) {
  FileDialogRequest r = PieceRequest();
  std::string title;
  // The title has to be read in here, while the window exists. Capturing by reference works
  // because the answer runs inside ChooseFile.
  plat::test::QueueDialogAnswer([&](plat::HWND d) {
    char t[64];
    plat::GetWindowTextA(d, t, sizeof t);
    title = t;
    // Typed without folder or extension, so the result shows what the dialog adds of each.
    plat::SetDlgItemTextA(d, plat::edt1, "intro");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(ChosenPath(r), "C:\\program\\intro.q7r") << "the default extension of the first type, in the folder offered";
  const plat::test::OpenDialogCall& call = plat::test::LastOpenDialog();
  EXPECT_EQ(title, "Select a File:");
  EXPECT_EQ(call.types, "Packaged files|All files");
  EXPECT_EQ(call.template_name, "#2000");
  EXPECT_EQ(call.initial_dir, "C:\\program") << "nothing remembered yet: the program folder";
  // Only these three flags are compared; others may be set without failing the test.
  EXPECT_EQ(call.flags & (plat::OFN_EXPLORER | plat::OFN_ENABLEHOOK | plat::OFN_FILEMUSTEXIST),
            plat::OFN_EXPLORER | plat::OFN_ENABLEHOOK | plat::OFN_FILEMUSTEXIST);
  // The explorer dialog was given template 2000 for the request's 1000. The number must be put
  // back, or a second call with the same request would start from the wrong template.
  EXPECT_EQ(r.templateId, 1000) << "the request's template is given back";
}

TEST_F(OpenDialog, TheDefaultExtensionFollowsTheType) {
  FileDialogRequest r = PieceRequest();
  plat::test::QueueDialogAnswer([](plat::HWND d) {
    // List items count from 0 but filter_index from 1, so item 1 is reported as 2.
    plat::test::SelectListItem(d, plat::cmb1, 1);  // All files
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\notes");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(ChosenPath(r), "C:\\courses\\notes");
  EXPECT_EQ(plat::test::LastOpenDialog().filter_index, 2u);
  EXPECT_EQ(plat::test::LastOpenDialog().def_ext, "");

  plat::test::QueueDialogAnswer([](plat::HWND d) {
    // Going to all files clears the default extension and coming back must set it again. Otherwise
    // "intro" would stay without one, and no such file exists.
    plat::test::SelectListItem(d, plat::cmb1, 1);
    plat::test::SelectListItem(d, plat::cmb1, 0);  // back to the pieces
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\intro");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(ChosenPath(r), "C:\\courses\\intro.q7r");
}

TEST_F(OpenDialog, TheFolderIsRememberedOnlyWhenAFileIsChosen) {
  FileDialogRequest r = PieceRequest();
  plat::test::QueueDialogAnswer([](plat::HWND d) {
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\intro.q7r");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  // Called only to free the chosen file and clear the pointer, which must be null after the cancel
  // below.
  ChosenPath(r);
  EXPECT_EQ(Remembered(), "C:\\courses");

  plat::test::QueueDialogButton(plat::IDCANCEL);
  EXPECT_EQ(ChooseFile(&r, nullptr), 0);
  EXPECT_EQ(r.chosen, nullptr);
  EXPECT_EQ(Remembered(), "C:\\courses") << "a cancel leaves the memory";
  // The cancelled dialog did open in the folder remembered from the first one.
  EXPECT_EQ(plat::test::LastOpenDialog().initial_dir, "C:\\courses");
}

TEST_F(OpenDialog, AnUnusableNameBringsTheDialogBack) {
  // Static, so that the lambda without captures below can reach it. It is set to 0 separately
  // because a static keeps its value if the test runs again in the same process.
  static int checks;
  checks = 0;
  // Refuses the first name and accepts the next: the count is 1 at the first check and 2 at the
  // second.
  FileDialogLinksTable().nameIsValid = [](FileSpec*) -> int { return ++checks > 1; };
  FileDialogRequest r = PieceRequest();
  int shown = 0;
  // Three answers are queued for the dialog, the alert and the dialog again. All are the same
  // function, which tells by the title which window it has, so shown ends at 2.
  for (int i = 0; i < 3; ++i)
    plat::test::QueueDialogAnswer([&shown](plat::HWND d) {
      char t[64];
      plat::GetWindowTextA(d, t, sizeof t);
      if (std::string(t) != "Select a File:") {  // the alert between the two
        plat::test::ClickDlgItem(d, plat::IDOK);
        return;
      }
      ++shown;
      plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\intro.q7r");
      plat::test::ClickDlgItem(d, plat::IDOK);
    });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(ChosenPath(r), "C:\\courses\\intro.q7r");
  bool alerted = false;
  // The alert has already closed by now, so its text is looked for in the record of every dialog
  // shown.
  for (const auto& d : plat::test::ShownDialogs())
    for (const auto& c : d.controls) alerted |= c.text.find("the filename format is incorrect") != std::string::npos;
  EXPECT_TRUE(alerted);
}

// The older shell's dialog: no explorer flag, the template as asked and the hook only for a template of its own.
TEST_F(OpenDialog, TheOlderShellAsksForItsOwnTemplates) {
  // With this link returning 0, ChooseFile takes the path of the older dialog until TearDown
  // resets the table.
  FileDialogLinksTable().isNewShell = []() -> int { return 0; };
  struct Case {
    uint16_t templateId;
    const char* templateName;
    bool hooked;
  };
  // The request's usual 1000 and 0 both mean the system's plain dialog, without template or hook.
  // Any change to that choice also affects the folder memory, which relies on the hook here.
  const Case cases[] = {{1000, "", false}, {0, "", false}, {1002, "#1002", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateId);
    FileDialogRequest r = PieceRequest();
    r.templateId = c.templateId;
    plat::test::QueueDialogAnswer([](plat::HWND d) {
      plat::SetDlgItemTextA(d, plat::edt1, "intro");
      plat::test::ClickDlgItem(d, plat::IDOK);
    });
    ASSERT_EQ(ChooseFile(&r, nullptr), 1);
    EXPECT_EQ(ChosenPath(r), "C:\\program\\intro.q7r") << "the first type's extension";
    const plat::test::OpenDialogCall& call = plat::test::LastOpenDialog();
    EXPECT_EQ(call.flags & plat::OFN_EXPLORER, 0u);
    EXPECT_EQ((call.flags & plat::OFN_ENABLEHOOK) != 0, c.hooked);
    EXPECT_EQ(call.template_name, c.templateName);
    EXPECT_EQ(r.templateId, c.templateId);
  }
}

// On the older shell the folder remembered is the one the hook kept from the dialog, also after the learner
// typed a path into another folder.
TEST_F(OpenDialog, TheOlderShellRemembersTheFolderItsHookKept) {
  FileDialogLinksTable().isNewShell = []() -> int { return 0; };
  FileDialogRequest r = PieceRequest();
  // A template of its own is needed, as the piece request's usual 1000 gets no hook on the older
  // shell and nothing would keep the folder.
  r.templateId = 1002;
  plat::test::QueueDialogAnswer([](plat::HWND d) {
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\intro.q7r");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(ChosenPath(r), "C:\\courses\\intro.q7r");
  EXPECT_EQ(Remembered(), "C:\\courses");

  plat::test::QueueDialogAnswer([](plat::HWND d) {
    // The name typed lies in another folder, so the check after the cancel would notice if that
    // folder had been stored.
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\program\\intro.q7r");
    plat::test::ClickDlgItem(d, plat::IDCANCEL);
  });
  EXPECT_EQ(ChooseFile(&r, nullptr), 0);
  EXPECT_EQ(Remembered(), "C:\\courses") << "a cancel leaves the memory";
}

// The older dialog's OK cuts a name that would make the path too long before its extension, and a name without
// an extension takes the selected type's when the dialog has no default extension.
TEST_F(OpenDialog, TheOlderShellsOkFitsTheNameAndItsExtension) {
  FileDialogLinksTable().isNewShell = []() -> int { return 0; };
  // "C:\courses\" and ".q7r" leave 244 characters of the 259 for the name itself.
  const std::string fitted(244, 'n');
  // The file must exist under the shortened name for the dialog to accept it. The 300 letters
  // typed lose 56, and the extension stays whole behind the 244 left.
  std::ofstream(vi_.Host("C:\\courses") + "/" + fitted + ".q7r") << "x";
  FileDialogRequest r = PieceRequest();
  r.templateId = 1002;
  r.folderKind = 0;
  r.initialName = nullptr;
  plat::test::QueueDialogAnswer([](plat::HWND d) {
    plat::SetDlgItemTextA(d, plat::edt1, ("C:\\courses\\" + std::string(300, 'n') + ".q7r").c_str());
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(ChosenPath(r), "C:\\courses\\" + fitted + ".q7r");

  // A hook of the caller's that keeps the type change to itself: the OK still finds the selected type's
  // extension.
  std::ofstream(vi_.Host("C:\\courses") + "/lesson.q7p") << "x";
  FileDialogRequest own;
  own.templateId = 1002;
  // The first type is all files, so the dialog starts without a default extension and the one
  // found must come from the type selected later.
  own.filters = "All files|*.*|Packages|*.q7p|Pieces|*.q7r|";
  // Only the command of the type list is held back; every other message still goes to the default
  // hook, which handles the OK. That hook never hears of the change to "Packages", so at the OK it
  // has to look at the selected type itself, and "lesson" becomes "lesson.q7p".
  own.hook = [](plat::HWND d, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
    if (m == plat::WM_COMMAND && plat::LOWORD(wp) == kFileTypeControl) return 0;
    return FileDialogHookProc(d, m, wp, lp);
  };
  plat::test::QueueDialogAnswer([](plat::HWND d) {
    plat::test::SelectListItem(d, plat::cmb1, 1);  // Packages
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\lesson");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&own, nullptr), 1);
  EXPECT_EQ(ChosenPath(own), "C:\\courses\\lesson.q7p");

  // With the default hook a change of type takes the new type's extension, none for all files.
  plat::test::QueueDialogAnswer([](plat::HWND d) {
    // Had the first type's extension stayed in force, the name would become "notes.q7r", which
    // does not exist.
    plat::test::SelectListItem(d, plat::cmb1, 1);  // All files
    plat::SetDlgItemTextA(d, plat::edt1, "C:\\courses\\notes");
    plat::test::ClickDlgItem(d, plat::IDOK);
  });
  ASSERT_EQ(ChooseFile(&r, nullptr), 1);
  EXPECT_EQ(ChosenPath(r), "C:\\courses\\notes");
}

TEST_F(OpenDialog, AFailedDialogIsReportedUnlessItIsTheSystemsOwnFailure) {
  FileDialogRequest r = PieceRequest();
  plat::test::FailNextOpenDialog(plat::FNERR_INVALIDFILENAME);
  // The result is 0 as for a cancel, so the alert is what tells the user that the dialog failed.
  EXPECT_EQ(ChooseFile(&r, nullptr), 0);
  bool alerted = false;
  for (const auto& d : plat::test::ShownDialogs())
    for (const auto& c : d.controls) alerted |= c.text.find("CommDlgExtendedError() = 12290") != std::string::npos;
  EXPECT_TRUE(alerted);
}

}  // namespace
