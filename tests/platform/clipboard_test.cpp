/*
 * Exercises the clipboard through the Win32-style calls and through the conversion beneath them.
 * Text travels as a global memory block holding NUL-ended code-page bytes with CR LF line ends;
 * with a desktop backend installed it is turned into UTF-8 with LF on the way out and back again
 * on the way in. The tests share one process-wide clipboard, backend slot and active code page,
 * which the fixture puts back after each test. Reading and writing both follow the order open,
 * use, close.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mem.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/support/plain_window.h"

using namespace plat;

namespace {

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override { test::ResetClipboard(); }
  void TearDown() override {
    detail::InstallClipboardBackend(nullptr);
    test::ResetClipboard();
    // The conversion test leaves code page 932 active, and the byte strings in other tests are
    // written for 1252.
    test::SetActiveCodePage(1252);
  }
  // The extra byte is the ending NUL: GHND asks for zeroed memory, so it needs no writing. GHND
  // also makes the block movable, so its address is valid only between lock and unlock.
  static HANDLE Block(const std::string& bytes) {
    const HGLOBAL h = GlobalAlloc(GHND, bytes.size() + 1);
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
  }
  // The clipboard's text read the way a program reads it; "<none>" when there is none.
  static std::string Read() {
    if (!OpenClipboard(0)) return "<closed>";
    const HANDLE h = GetClipboardData(CF_TEXT);
    std::string out = "<none>";
    if (h) {
      // Copied into a std::string while the clipboard is open. The block still belongs to the
      // clipboard, so it is unlocked but not freed.
      out = static_cast<const char*>(GlobalLock(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
  }
  // Emptying first drops the old text. Once SetClipboardData has succeeded the clipboard owns the
  // block, so there is no GlobalFree here; the refused blocks further down are freed by the test.
  static void Write(const std::string& bytes) {
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    const HANDLE h = Block(bytes);
    EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
    CloseClipboard();
  }
};

TEST_F(Clipboard, TextStaysUntilReplacedAndOnlyTheOpenerMayUseIt) {
  EXPECT_EQ(Read(), "<none>");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  Write("one\r\ntwo");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(Read(), "one\r\ntwo");
  EXPECT_EQ(Read(), "one\r\ntwo") << "reading leaves the text";
  Write("three");
  EXPECT_EQ(Read(), "three");

  // Closed, nothing goes in or out.
  EXPECT_EQ(GetClipboardData(CF_TEXT), HANDLE{0});
  EXPECT_FALSE(EmptyClipboard());
  const HANDLE stray = Block("stray");
  EXPECT_EQ(SetClipboardData(CF_TEXT, stray), HANDLE{0});
  GlobalFree(stray);
  EXPECT_FALSE(CloseClipboard());

  // A second opener waits for the first; other formats are refused.
  const HWND w = q7test::MakePlainWindow("ClipOwner", 0);
  ASSERT_TRUE(OpenClipboard(w));
  EXPECT_FALSE(OpenClipboard(0));
  const HANDLE other = Block("x");
  EXPECT_EQ(SetClipboardData(2, other), HANDLE{0});
  GlobalFree(other);
  EXPECT_EQ(GetClipboardData(2), HANDLE{0});
  // The opener sees its own change at once: the text is gone before the clipboard is closed.
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), HANDLE{0});
  CloseClipboard();
  EXPECT_EQ(GetClipboardOwner(), w) << "emptying makes the opener the owner";
  // Ownership outlasts CloseClipboard but not the window itself.
  DestroyWindow(w);
  EXPECT_EQ(GetClipboardOwner(), HWND{0});
}

// A desktop clipboard behind the layer: UTF-8 with LF line ends there, code-page bytes with CR LF here.
std::string g_desktop;
// Kept apart from the text so that "nothing there" and "an empty text there" can both be played;
// DesktopGet reports the first by returning false.
bool g_desktopHas = false;
bool DesktopGet(std::string* out) {
  if (!g_desktopHas) return false;
  *out = g_desktop;
  return true;
}
// Serves two roles: the layer calls it to publish text, and the test calls it to act as another
// desktop program.
void DesktopSet(const std::string& utf8) {
  g_desktop = utf8;
  g_desktopHas = true;
}

TEST_F(Clipboard, ABackendSeesDesktopTextBothWays) {
  const detail::ClipboardBackend backend{DesktopGet, DesktopSet};
  detail::InstallClipboardBackend(&backend);
  g_desktopHas = false;
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  // E9 in code page 1252 is U+00E9, which is C3 A9 in UTF-8, and CR LF becomes a single LF.
  Write("caf\xE9\r\nbar");
  EXPECT_EQ(g_desktop, "caf\xC3\xA9\nbar");
  // Mixes both line ends on purpose: the bare LF gains a CR, while the existing CR LF must not
  // become CR CR LF.
  DesktopSet("na\xC3\xAFve\nline\r\nend");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(Read(), "na\xEFve\r\nline\r\nend");
  // The backend now returns true with an empty string, and that still counts as no text.
  DesktopSet("");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

// Each row is checked in both directions, so the two conversions must undo one another. A CR
// without LF passes unchanged. Byte 80 in 1252 becomes the three-byte euro sign, and in 932 the
// pair 82 A0 is one character, U+3042, not two.
TEST_F(Clipboard, ConversionsKeepLineEndsAndDoubleByteCharacters) {
  struct Case {
    UINT codePage;
    std::string bytes;  // CF_TEXT
    std::string utf8;   // desktop
  };
  const Case cases[] = {
      {1252, "a\r\nb\r\n", "a\nb\n"},
      {1252, "lone\rcr", "lone\rcr"},
      {1252, "\x80uro", "\xE2\x82\xAC" "uro"},
      {932, "\x82\xA0\r\n", "\xE3\x81\x82\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    ASSERT_TRUE(test::SetActiveCodePage(c.codePage));
    EXPECT_EQ(detail::ClipboardTextToUtf8(c.bytes.data(), c.bytes.size()), c.utf8);
    EXPECT_EQ(detail::Utf8ToClipboardText(c.utf8), c.bytes);
  }
  // The length is given because a string built from the literal alone would already end at the
  // NUL, and the conversion would never meet it.
  EXPECT_EQ(detail::Utf8ToClipboardText(std::string("cut\0here", 8)), "cut") << "a NUL ends the text";
}

}  // namespace
