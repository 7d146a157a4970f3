/*
 * Checks how SecurityMgr decides whether a piece from a URL runs trusted, and how LocationMatches
 * compares a listed location with that URL. A test gives a manager its initial settings through
 * Init, changes some of them and calls CheckUrl; the answers to the dialogs are queued beforehand,
 * because CheckUrl runs the dialogs itself before it returns. The outcome is then read from the
 * manager's result and mode, from the settings file in the temporary installation, and from the
 * message boxes that the fake manager records. Key state and dialogs are set through free
 * functions and outlive a test, so the fixture resets them on both sides.
 */
#include "plugin/security_w.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/input.h"
#include "platform/vinstall.h"
#include "platform/window.h"
#include "tests/plugin/fake_mgr.h"

namespace {

TEST(LocationMatches, Table) {
  struct Case {
    const char* location;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"http://good.com", "http://good.com", true},
      {"http://good.com", "http://GOOD.com/piece.qam", true},
      {"http://good.com", "http://good.com:8080/x", true},
      {"http://good.com", "http://good.com?x", true},
      {"http://good.com", "http://good.com.evil.net/x.qam", false},  // the match must end at a boundary
      {"http://good.com", "http://good.community/x", false},
      {"http://good.com/dir", "http://good.com/directory/x", false},
      {"http://good.com/dir/", "http://good.com/dir/x.qam", true},
      {"http://good.com/a.qam", "http://good.com/a.qam#top", true},
      {"http://*.example.com/", "http://www.example.com/x", true},
      {"http://*.example.com/", "http://a.b.example.com/x", true},
      {"http://*.example.com/", "http://example.com/x", false},        // the domain itself is not below it
      {"http://*.example.com/", "http://www.example.com.evil/x", false},
      {"http://*", "https://anything.at.all/x", true},
      {"http://other.com", "http://good.com", false},
      {"", "http://good.com", false},
  };
  // The row is printed on failure, since one EXPECT serves the whole table.
  for (const Case& c : cases) EXPECT_EQ(LocationMatches(c.location, c.url), c.match) << c.location << " ~ " << c.url;
}

class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetWindowSystem();
    plat::test::ResetDialogs();
    // A Ctrl key left down would force the dialog in tests that expect a silent decision.
    plat::test::SetKeyState(plat::VK_CONTROL, false);
    // Old settings are looked for in this folder. Only its parent is created here; the migration
    // tests make the folder themselves.
    m_.runtime_path = "C:\\PLUG\\NP32QVW\\";
    plat::CreateDirectoryA("C:\\PLUG", nullptr);
  }
  void TearDown() override {
    plat::test::SetKeyState(plat::VK_CONTROL, false);
    plat::test::ResetDialogs();
    plat::test::ResetWindowSystem();
  }
  std::string Host(const char* win) { return vi_.Host(win); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line runs. Binary mode keeps the line ends as written.
  void WriteFile(const char* win, const std::string& text) { std::ofstream(Host(win), std::ios::binary) << text; }
  // A missing file reads as an empty string, so comparing contents cannot tell it from an empty
  // file; tests that care ask for the file attributes.
  std::string ReadFile(const char* win) {
    std::ifstream in(Host(win), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string SettingsFile() { return ReadFile("C:\\WINDOWS\\PVZLVTN.INI"); }
  // A manager with the plug-in's initial settings and no settings file.
  void Init(SecurityMgr& s) { s.Init(&m_, kNonTrusting, kTrustOnlyListed, false, true); }

  // Declared before the fake manager, so the installation is set up first and removed last.
  plat::test::TempInstallation vi_;
  q7test::FakeMgr m_;
};

// Ctrl shows the dialog whatever else is set. Otherwise a trusted URL, listed or under kTrustAll,
// asks when warn_trusted is on, and an untrusted one asks when warn_non_trusted is on and the
// bypass is off. Without a dialog the mode simply follows whether the URL is trusted.
TEST_F(Security, DecisionTable) {
  struct Case {
    const char* what;
    int32_t security;
    bool warn_trusted, warn_non_trusted, trusted, ctrl, bypass;
    bool dialog;
    // Not looked at in rows with a dialog, where the button pressed settles the mode; those rows
    // hold 0.
    int32_t mode;  // without a dialog
  };
  const Case cases[] = {
      {"defaults, unlisted", kTrustOnlyListed, false, true, false, false, false, true, 0},
      {"defaults, listed", kTrustOnlyListed, false, true, true, false, false, false, kTrusting},
      {"defaults, unlisted, bypass", kTrustOnlyListed, false, true, false, false, true, false, kNonTrusting},
      {"no warning, unlisted", kTrustOnlyListed, false, false, false, false, false, false, kNonTrusting},
      {"listed, warn trusted", kTrustOnlyListed, true, true, true, false, false, true, 0},
      {"listed, ctrl held", kTrustOnlyListed, false, true, true, true, false, true, 0},
      {"bypass does not beat ctrl", kTrustOnlyListed, false, true, false, true, true, true, 0},
      {"trust all, unlisted", kTrustAll, false, true, false, false, false, false, kTrusting},
      {"trust all, warn trusted", kTrustAll, true, false, false, false, false, true, 0},
      {"trust all, bypass", kTrustAll, false, true, false, false, true, false, kTrusting},
  };
  for (const Case& c : cases) {
    // Rows without a dialog run twice too. Their queued button is not used, and ResetDialogs drops
    // it before the next round.
    for (int answer : {plat::IDOK, plat::IDCANCEL}) {
      SCOPED_TRACE(std::string(c.what) + (answer == plat::IDOK ? " / OK" : " / Cancel"));
      // An OK in an earlier round wrote the site to this file. Init would read it back and turn
      // the unlisted rows into listed ones.
      plat::DeleteFileA("C:\\WINDOWS\\PVZLVTN.INI");
      plat::test::ResetDialogs();
      SecurityMgr s(&m_);
      Init(s);
      s.SetSecurity(c.security);
      s.SetWarnTrusted(c.warn_trusted);
      s.SetWarnNonTrusted(c.warn_non_trusted);
      s.SetShowDialog(!c.bypass);
      // The closing slash makes this location cover everything below the host, piece.qam included.
      if (c.trusted) s.AddTrustedSite("http://good.com/");
      plat::test::SetKeyState(plat::VK_CONTROL, c.ctrl);
      plat::test::QueueDialogButton(answer);
      const int32_t result = s.CheckUrl("http://good.com/piece.qam");
      plat::test::SetKeyState(plat::VK_CONTROL, false);
      // Has to be an ASSERT: the title check below indexes the first dialog.
      ASSERT_EQ(plat::test::ShownDialogs().size(), c.dialog ? 1u : 0u);
      if (!c.dialog) {
        // A non-trusting decision is not a refusal. The call still gives 0 and only the mode
        // differs; kPlugSecurity comes from Cancel.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s.GetSecurityMode(), c.mode);
        continue;
      }
      EXPECT_EQ(plat::test::ShownDialogs()[0].title, "Pelorvanta Web Player Security");
      if (answer == plat::IDCANCEL) {
        EXPECT_EQ(result, kPlugSecurity);
        EXPECT_EQ(s.GetSecurityMode(), kNonTrusting);
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s.GetSecurityMode(), kTrusting);
        EXPECT_TRUE(s.IsTrusted("http://good.com/piece.qam"));
        // The searched text is a prefix on purpose. It fits the full piece URL that OK adds to an
        // empty list as well as the shorter location that the listed rows start with.
        EXPECT_NE(SettingsFile().find("TrustedSite = http://good.com/"), std::string::npos);
      }
      // Once shown, the dialog is not shown again for this manager.
      plat::test::SetKeyState(plat::VK_CONTROL, true);
      // Ctrl is down and the server is another one, which would bring up the dialog in a fresh
      // manager; the count staying at one shows that the manager remembers having asked.
      EXPECT_EQ(s.CheckUrl("http://elsewhere.org/x.qam"), 0);
      EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
      plat::test::SetKeyState(plat::VK_CONTROL, false);
    }
  }
}

// OK lists the exact URL of the piece, not its folder or server, and saves the settings at once.
TEST_F(Security, FirstPieceFromAnUnlistedServerIsAskedAbout) {
  SecurityMgr s(&m_);
  Init(s);
  // Runs while CheckUrl is inside its dialog, so the controls can be examined before the click on
  // OK closes it.
  plat::test::QueueDialogAnswer([](plat::HWND dlg) {
    char url[256];
    plat::GetDlgItemTextA(dlg, 202, url, sizeof url);
    EXPECT_STREQ(url, "http://new.example.org/a/piece.qam");
    EXPECT_TRUE(plat::GetWindowLongA(plat::GetDlgItem(dlg, 202), plat::GWL_STYLE) & plat::ES_READONLY);
    char cls[64];
    plat::GetClassNameA(dlg, cls, sizeof cls);
    EXPECT_STREQ(cls, "SHOW_SECURITY_DLG");
    plat::test::ClickDlgItem(dlg, plat::IDOK);
  });
  EXPECT_EQ(s.CheckUrl("http://new.example.org/a/piece.qam"), 0);
  EXPECT_EQ(s.GetSecurityMode(), kTrusting);
  // Compares the whole file, which fixes the order of the settings and the exact spelling that the
  // parser has to accept later.
  EXPECT_EQ(SettingsFile(),
            "# Security settings:\nVERSION 2\nSecurity = TrustOnlyListed\nWarnNonTrusted = ON\nWarnTrusted = OFF\n"
            "TrustedSite = http://new.example.org/a/piece.qam\n");
  // A library entry of an open map file passes without a decision.
  SecurityMgr other(&m_);
  // This manager reads the file just written: only listed sites are trusted, with the warning on.
  // The library's server is not listed, so without the map entry the URL would be asked about.
  Init(other);
  m_.map_content.insert("http://lib.example.org/lib.qam");
  EXPECT_EQ(other.CheckUrl("http://lib.example.org/lib.qam"), 0);
  EXPECT_EQ(other.GetSecurityMode(), kNonTrusting);
  // Dialogs were not reset in between, so the one counted is the first manager's.
  EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
}

// The edits in dialog 300 reach the manager only when that dialog is left with OK. The same clicks
// are played twice, with Cancel and then with OK, so the difference comes from that button alone.
TEST_F(Security, OptionsDialogEditsACopy) {
  SecurityMgr s(&m_);
  Init(s);
  s.AddTrustedSite("http://b.org/");
  s.AddTrustedSite("http://a.org/");
  // Dialog 200 opens 300; there the user trusts all, adds one location, deletes another, then cancels
  // both; then saves in a second round.
  // Each step runs at the next wait for input, so that the clicks it queues are taken before the next.
  auto edit = [](bool save) {
    using plat::test::QueueDialogAnswer;
    plat::test::QueueDialogButton(201);
    QueueDialogAnswer([](plat::HWND dlg) {
      char cls[64];
      plat::GetClassNameA(dlg, cls, sizeof cls);
      EXPECT_STREQ(cls, "EDIT_SECURITY_DLG");
      EXPECT_EQ(plat::IsDlgButtonChecked(dlg, 301), plat::BST_CHECKED);
      // Both sites were added in memory; the list shows them sorted, a.org before b.org.
      EXPECT_EQ(plat::SendDlgItemMessageA(dlg, 304, plat::LB_GETCOUNT, 0, 0), 2);
      plat::test::ClickDlgItem(dlg, 302);
    });
    // Turns WarnTrusted on, as the saved file shows at the end.
    plat::test::QueueDialogButton(303);
    QueueDialogAnswer([](plat::HWND dlg) {
      plat::test::TypeDlgItemText(dlg, 305, "http://c.org/");
      plat::test::ClickDlgItem(dlg, 306);
    });
    // The field still holds c.org from the step before, so this second click tries to add a
    // duplicate; the next step counts 3 entries, not 4.
    plat::test::QueueDialogButton(306);  // already listed: added once
    QueueDialogAnswer([](plat::HWND dlg) {
      EXPECT_EQ(plat::SendDlgItemMessageA(dlg, 304, plat::LB_GETCOUNT, 0, 0), 3);
      // The list is now a, b, c, so row 0 is a.org. Deleting it leaves b, c with b selected, and
      // replacing b by d leaves c, d, which is what the file holds after saving.
      plat::test::SelectListItem(dlg, 304, 0);
      char field[64];
      plat::GetDlgItemTextA(dlg, 305, field, sizeof field);
      EXPECT_STREQ(field, "http://a.org/") << "selecting copies the entry to the field";
      plat::test::ClickDlgItem(dlg, 307);
    });
    QueueDialogAnswer([](plat::HWND dlg) {
      EXPECT_EQ(plat::SendDlgItemMessageA(dlg, 304, plat::LB_GETCURSEL, 0, 0), 0) << "the next entry is selected";
      plat::test::TypeDlgItemText(dlg, 305, "http://d.org/");
      plat::test::ClickDlgItem(dlg, 308);  // replaces the selected b.org
    });
    // Closes dialog 300. The next button closes dialog 200, which is cancelled in both rounds.
    plat::test::QueueDialogButton(save ? plat::IDOK : plat::IDCANCEL);
    plat::test::QueueDialogButton(plat::IDCANCEL);
  };
  edit(false);
  EXPECT_EQ(s.CheckUrl("http://x.org/p.qam"), kPlugSecurity);
  EXPECT_EQ(s.GetSecurity(), kTrustOnlyListed) << "Cancel discards the copy";
  EXPECT_EQ(s.settings().sites.size(), 2u);

  // A new manager is needed because the first has shown its dialog and would not show it again.
  SecurityMgr t(&m_);
  Init(t);
  t.AddTrustedSite("http://b.org/");
  t.AddTrustedSite("http://a.org/");
  edit(true);
  // Saving in 300 and allowing the piece are separate answers: the settings now trust everything,
  // yet this call is refused.
  EXPECT_EQ(t.CheckUrl("http://x.org/p.qam"), kPlugSecurity) << "cancelling 200 still refuses the piece";
  EXPECT_EQ(t.GetSecurity(), kTrustAll);
  EXPECT_TRUE(t.GetWarnTrusted());
  EXPECT_EQ(SettingsFile(),
            "# Security settings:\nVERSION 2\nSecurity = TrustAll\nWarnNonTrusted = ON\nWarnTrusted = ON\n"
            "TrustedSite = http://c.org/\nTrustedSite = http://d.org/\n");
}

// Settings take effect as they are read, and reading stops at the first error. In the Colour row
// TrustAll, which came before the bad word, is kept, while the WarnTrusted after it is not
// applied. VERSION must come first, keywords ignore case, and line breaks are not needed between
// settings.
TEST_F(Security, ParseTable) {
  struct Case {
    const char* text;
    int32_t result;
    // Null means that no box may appear, which differs from a box whose detail is empty.
    const char* word;  // the box's detail
    int32_t security;
    bool warn_trusted, warn_non_trusted;
    size_t sites;
  };
  const Case cases[] = {
      {"# c\n# d\nVERSION 2\nSecurity = TrustAll\nWarnTrusted=ON\nWarnNonTrusted = OFF # note\n"
       "TrustedSite = http://a.org/x#y \r\n",
       0, nullptr, kTrustAll, true, false, 1},
      {"version 2 security = trustall", 0, nullptr, kTrustAll, false, true, 0},
      {"VERSION 3\nSecurity = TrustAll\n", kSecurityBadVersion, "3", kTrustOnlyListed, false, true, 0},
      {"Security = TrustAll\n", kSecurityBadVersion, "Security", kTrustOnlyListed, false, true, 0},
      {"", kSecurityBadVersion, "", kTrustOnlyListed, false, true, 0},
      {"VERSION 2\nSecurity = TrustAll\nColour = blue\nWarnTrusted = ON\n", kSecurityUnknownWord, "Colour", kTrustAll,
       false, true, 0},
      {"VERSION 2\nWarnTrusted = MAYBE\n", kSecurityUnknownWord, "MAYBE", kTrustOnlyListed, false, true, 0},
      {"VERSION 2\nWarnTrusted ON\n", kSecurityUnknownWord, "ON", kTrustOnlyListed, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The fake manager is shared by the rows, so the boxes of the row before must go.
    m_.boxes.clear();
    SecurityMgr s(&m_);
    Init(s);
    EXPECT_EQ(s.ParseSecuritySettings(c.text, std::strlen(c.text)), c.result);
    if (c.word) {
      ASSERT_EQ(m_.boxes.size(), 1u);
      // The box carries the same code as the return value.
      EXPECT_EQ(m_.boxes[0].code, c.result);
      EXPECT_EQ(m_.boxes[0].caption, 3);
      EXPECT_EQ(m_.boxes[0].header, 8);
      EXPECT_EQ(m_.boxes[0].detail, c.word);
    } else {
      EXPECT_TRUE(m_.boxes.empty());
    }
    EXPECT_EQ(s.GetSecurity(), c.security);
    EXPECT_EQ(s.GetWarnTrusted(), c.warn_trusted);
    EXPECT_EQ(s.GetWarnNonTrusted(), c.warn_non_trusted);
    EXPECT_EQ(s.settings().sites.size(), c.sites);
  }
  SecurityMgr s(&m_);
  const std::string long_word(300, 'w');
  const std::string text = "VERSION 2\n" + long_word;
  m_.boxes.clear();
  s.ParseSecuritySettings(text.c_str(), text.size());
  ASSERT_EQ(m_.boxes.size(), 1u);
  // The 300-character word is cut to 99 in the box.
  EXPECT_EQ(m_.boxes[0].detail.size(), 99u);
}

TEST_F(Security, WrittenSortedAndReadBack) {
  SecurityMgr s(&m_);
  Init(s);
  for (const char* site : {"http://b.org/", "HTTP://A.org/", "http://c.org/x", "http://b.org/sub"}) s.AddTrustedSite(site);
  EXPECT_EQ(s.settings().sites.size(), 3u) << "a location an existing one matches is not added";
  s.SetWarnTrusted(true);
  ASSERT_EQ(s.WriteSecuritySettings(), 0);
  EXPECT_EQ(SettingsFile(),
            "# Security settings:\nVERSION 2\nSecurity = TrustOnlyListed\nWarnNonTrusted = ON\nWarnTrusted = ON\n"
            "TrustedSite = HTTP://A.org/\nTrustedSite = http://b.org/\nTrustedSite = http://c.org/x\n");
  SecurityMgr again(&m_);
  // The initial values passed here differ from the file in security and in both warnings, so the
  // checks below can pass only if the file was read.
  EXPECT_EQ(again.Init(&m_, kNonTrusting, kTrustAll, false, false), 0);
  EXPECT_EQ(again.GetSecurity(), kTrustOnlyListed);
  EXPECT_TRUE(again.GetWarnTrusted());
  EXPECT_TRUE(again.GetWarnNonTrusted());
  EXPECT_TRUE(again.IsTrusted("http://c.org/x/y.qam"));
  EXPECT_FALSE(again.IsTrusted("http://c.org/xy.qam"));
  EXPECT_TRUE(m_.boxes.empty());
}

// A missing file is an ordinary first start and stays silent, whereas a failed write, a failed
// read and a bad version each show a box. The header number tells the cases apart.
TEST_F(Security, FileErrors) {
  SecurityMgr s(&m_);
  Init(s);
  s.SetPath("C:\\NOWHERE\\DEEP\\PVZLVTN.INI");
  EXPECT_EQ(s.ReadSecuritySettings(), -14) << "a missing file: no box";
  EXPECT_TRUE(m_.boxes.empty());
  EXPECT_EQ(s.WriteSecuritySettings(), kPlugFailed);
  ASSERT_EQ(m_.boxes.size(), 1u);
  EXPECT_EQ(m_.boxes[0].caption, 2);
  EXPECT_EQ(m_.boxes[0].header, 9);
  EXPECT_EQ(m_.boxes[0].detail, "C:\\NOWHERE\\DEEP\\PVZLVTN.INI");
  s.SetPath("");
  EXPECT_EQ(s.ReadSecuritySettings(), kPlugFailed);
  EXPECT_EQ(m_.boxes.back().header, 7);
  WriteFile("C:\\WINDOWS\\PVZLVTN.INI", "VERSION 3\n");
  SecurityMgr bad(&m_);
  // The parser's error comes back through Init, so the caller learns of a bad file at start.
  EXPECT_EQ(bad.Init(&m_, kNonTrusting, kTrustOnlyListed, false, true), kSecurityBadVersion);
  EXPECT_EQ(m_.boxes.back().code, kSecurityBadVersion);
}

// With no new settings file, Init reads PREFS.INI from the runtime folder, turns WarnTrusted off,
// writes the new file and deletes the old one.
TEST_F(Security, OldSettingsAreMigratedOnce) {
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW", nullptr);
  WriteFile("C:\\PLUG\\NP32QVW\\PREFS.INI",
            "VERSION 2\nSecurity = TrustAll\nWarnTrusted = ON\nTrustedSite = http://old.org/\n");
  SecurityMgr s(&m_);
  // kTrustOnlyListed is passed so that the TrustAll seen below must come from the old file.
  EXPECT_EQ(s.Init(&m_, kNonTrusting, kTrustOnlyListed, false, true), 0);
  EXPECT_EQ(s.GetSecurity(), kTrustAll);
  EXPECT_FALSE(s.GetWarnTrusted()) << "migrated with WarnTrusted OFF";
  EXPECT_TRUE(s.IsTrusted("http://old.org/p.qam"));
  // The attributes are invalid because the old file is gone.
  EXPECT_EQ(plat::GetFileAttributesA("C:\\PLUG\\NP32QVW\\PREFS.INI"), plat::INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(SettingsFile().find("TrustedSite = http://old.org/"), std::string::npos);
  EXPECT_EQ(s.path(), "C:\\WINDOWS//PVZLVTN.INI");

  // The next start reads the new file; an old file appearing again is left alone.
  WriteFile("C:\\PLUG\\NP32QVW\\PREFS.INI", "VERSION 2\nSecurity = TrustOnlyListed\n");
  SecurityMgr next(&m_);
  EXPECT_EQ(next.Init(&m_, kNonTrusting, kTrustOnlyListed, false, true), 0);
  // TrustAll can come only from the new file, as both the old file and the initial value say
  // TrustOnlyListed.
  EXPECT_EQ(next.GetSecurity(), kTrustAll);
  EXPECT_NE(plat::GetFileAttributesA("C:\\PLUG\\NP32QVW\\PREFS.INI"), plat::INVALID_FILE_ATTRIBUTES);
}

TEST_F(Security, ABrokenOldFileLeavesTheDefaults) {
  plat::CreateDirectoryA("C:\\PLUG\\NP32QVW", nullptr);
  // The error is on the last line, after TrustAll has already been read, so Init has to put the
  // initial value back and not just stop.
  WriteFile("C:\\PLUG\\NP32QVW\\PREFS.INI", "VERSION 2\nSecurity = TrustAll\nbogus\n");
  SecurityMgr s(&m_);
  s.Init(&m_, kNonTrusting, kTrustOnlyListed, false, true);
  EXPECT_EQ(s.GetSecurity(), kTrustOnlyListed);
  EXPECT_EQ(s.path(), "C:\\WINDOWS//PVZLVTN.INI");
  // Nothing is written to the new place after a failed migration.
  EXPECT_EQ(plat::GetFileAttributesA("C:\\WINDOWS\\PVZLVTN.INI"), plat::INVALID_FILE_ATTRIBUTES);
}

}  // namespace
