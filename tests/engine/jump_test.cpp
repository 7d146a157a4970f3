// Jumps between pieces: the jump stack and its "RESUME" file (a file that does not read as a whole stack
// is never adopted, and stays where it is), the search for the target file, and the jump itself between
// two built pieces opened by the real piece opener: variables carried, the caller restored on return, a
// failed target reopening the piece it came from, a cancelled search leaving the piece running.
#include "engine/jump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/close.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/inetfsp.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/laterlinks.h"
#include "engine/records.h"
#include "engine/runstate.h"
#include "expr/eval.h"
#include "expr/exvar.h"
#include "expr/var.h"
#include "platform/window.h"
#include "shell/openpiece_w.h"
#include "tests/support/calc_compile.h"
#include "tests/support/piece_builder.h"
#include "tests/support/propblock_bytes.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"
#include "tests/support/spec_list_fake.h"

namespace {

using testsupport::PropBlockBytes;
using Bytes = std::vector<uint8_t>;

std::string PathOf(FileSpec* spec) {
  if (!spec) return "(none)";
  char path[600] = {};
  FileSpecGetFullPath(spec, path, sizeof path);
  return path;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The fake lists' flattened form of a local path.
std::string Flat(const std::string& path) { return "L" + path + std::string(1, '\0'); }

std::vector<std::string> g_alerts;

plat::LRESULT RecordAlert(int32_t, plat::HWND, DialogProc, plat::LPARAM param) {
  g_alerts.push_back(reinterpret_cast<const AlertBoxParams*>(param)->text);
  return 2;
}

class JumpStack : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    q7test::InstallFakeSpecLists();
    Shell().RunModalDialog = RecordAlert;
    g_alerts.clear();
    std::filesystem::create_directories(vi_.Host("C:\\") + "/rec");
  }
  void TearDown() override {
    FreeJumpStack();
    q7test::RecordFileTest::TearDown();
  }
  std::string Pop(int32_t size = 400) {
    FileSpec* piece = nullptr;
    FileSpec* records = nullptr;
    std::vector<char> text(static_cast<size_t>(size) + 1, 'x');
    if (PopJumpReturn(&piece, &records, text.data(), size) != 1) return "nothing";
    const std::string out = PathOf(piece) + " " + PathOf(records) + " [" + text.data() + "]";
    if (piece) FileSpecFree(piece);
    if (records) FileSpecFree(records);
    return out;
  }
  FileSpec* Resume() {
    FileSpec* s = Spec("C:\\rec\\x.rec");
    SetResumeFileName(s);
    return s;
  }

  ScopedServices<ModulesServices> modules_{Modules()};
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<DisplayServices> display_{Display()};
};

TEST_F(JumpStack, ReturnPointsComeBackTopFirstWithAndWithoutText) {
  struct Case {
    const char* piece;
    const char* records;  // null: none kept
    const char* text;     // null: none
    const char* popped;
  };
  const Case cases[] = {
      {"C:\\a\\one.q7r", "C:\\rec\\one.rec", "Score*,Name", "C:\\a\\one.q7r C:\\rec\\one.rec [Score*,Name]"},
      {"C:\\a\\two.q7r", "C:\\rec\\two.rec", nullptr, "C:\\a\\two.q7r C:\\rec\\two.rec []"},
      {"C:\\a\\three.q7r", nullptr, "", "C:\\a\\three.q7r (none) []"},
  };
  EXPECT_TRUE(JumpStackIsEmpty());
  EXPECT_EQ(Pop(), "nothing");
  for (const Case& c : cases) PushJumpReturn(Spec(c.piece), c.records ? Spec(c.records) : nullptr, c.text);
  EXPECT_FALSE(JumpStackIsEmpty());
  for (size_t i = std::size(cases); i-- > 0;) EXPECT_EQ(Pop(), cases[i].popped);
  EXPECT_TRUE(JumpStackIsEmpty());
  EXPECT_EQ(Pop(), "nothing");
  EXPECT_TRUE(g_alerts.empty());
}

TEST_F(JumpStack, TheTextIsCutToTheBufferAndEnded) {
  PushJumpReturn(Spec("C:\\a\\one.q7r"), nullptr, "Score1,Score2");
  EXPECT_EQ(Pop(6), "C:\\a\\one.q7r (none) [Score]");
}

TEST_F(JumpStack, AnEntryThatCannotBeStoredIsReported) {
  // No piece to name: nothing is stacked, and the learner is told.
  PushJumpReturn(nullptr, Spec("C:\\rec\\one.rec"), nullptr);
  EXPECT_TRUE(JumpStackIsEmpty());
  ASSERT_EQ(g_alerts.size(), 1u);
  EXPECT_NE(g_alerts[0].find("Jump stack is full. You should restart this piece."), std::string::npos) << g_alerts[0];
}

// The stack's bytes are exactly the tagged layout: the count, then each entry with its spec lists and text.
TEST_F(JumpStack, TheStoredFormIsTheTaggedLayout) {
  PushJumpReturn(Spec("C:\\a\\one.q7r"), Spec("C:\\rec\\one.rec"), "Name");
  const Bytes entry = PropBlockBytes({{1, Flat("C:\\a\\one.q7r")}, {2, Flat("C:\\rec\\one.rec")}, {3, std::string("Name", 5)}});
  const Bytes want = PropBlockBytes({{1, std::string("\x01\x00", 2)}, {101, Text(entry)}});
  EXPECT_EQ(JumpStackBytes(), want);
}

// A RESUME file is adopted only when it reads as a whole stack; otherwise the stack in memory and the file
// on the disk stay as they are, and no entry is named.
TEST_F(JumpStack, AResumeFileThatIsNotAWholeStackIsNeitherAdoptedNorDeleted) {
  const std::string piece = Flat("C:\\a\\one.q7r"), records = Flat("C:\\rec\\one.rec");
  const Bytes sound = PropBlockBytes({{1, piece}, {2, records}, {3, std::string("Name", 5)}});
  const std::string one("\x01\x00", 2), two("\x02\x00", 2);
  struct Case {
    const char* what;
    Bytes file;
    bool adopted;
  };
  const Case cases[] = {
      {"a sound stack", PropBlockBytes({{1, one}, {101, Text(sound)}}), true},
      {"a sound stack without records or text", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}}))}}), true},
      {"no terminator", PropBlockBytes({{1, one}, {101, Text(sound)}}, false), false},
      {"no count", PropBlockBytes({{101, Text(sound)}}), false},
      {"a count of one byte", PropBlockBytes({{1, "\x01"}, {101, Text(sound)}}), false},
      {"a count beyond the entries", PropBlockBytes({{1, two}, {101, Text(sound)}}), false},
      {"an entry between others missing", PropBlockBytes({{1, two}, {101, Text(sound)}, {103, Text(sound)}}), false},
      {"an entry without its terminator", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}}, false))}}), false},
      {"an entry without a piece", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{2, records}}))}}), false},
      {"a piece list that does not load", PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, "Z:\\x"}}))}}), false},
      {"a records list that does not load",
       PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}, {2, "L:no end"}}))}}), false},
      {"a text without its end",
       PropBlockBytes({{1, one}, {101, Text(PropBlockBytes({{1, piece}, {3, "Name"}}))}}), false},
      {"an entry cut short by its tag", [&] {
         Bytes b = PropBlockBytes({{1, one}, {101, Text(sound)}});
         b[8] = 2;  // tag 101 holds only the first two bytes of the entry
         return b;
       }(), false},
      {"too short to be a block", Bytes{1}, false},
  };
  for (const Case& c : cases) {
    FreeJumpStack();
    PushJumpReturn(Spec("C:\\a\\before.q7r"), nullptr, nullptr);
    PutFile("C:\\rec\\RESUME.QK0", c.file);
    FileSpec* top = nullptr;
    EXPECT_EQ(ReadResumeEntry(Resume(), &top), c.adopted ? 1 : 0) << c.what;
    EXPECT_EQ(PathOf(top), c.adopted ? "C:\\a\\one.q7r" : "(none)") << c.what;
    if (top) FileSpecFree(top);
    EXPECT_EQ(ReplaceJumpStack(Resume()), c.adopted ? 1 : 0) << c.what;
    // The stack popped is the file's when adopted, else still the one that was in memory.
    const std::string popped = Pop();
    EXPECT_EQ(popped.substr(0, popped.find(' ')), c.adopted ? "C:\\a\\one.q7r" : "C:\\a\\before.q7r") << c.what;
    EXPECT_EQ(GetFile("C:\\rec\\RESUME.QK0"), c.file) << c.what;
  }
}

}  // namespace
