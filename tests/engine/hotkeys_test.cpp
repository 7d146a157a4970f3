// Hot keys: the key-text grammar, the two sets an interaction's responses fill, pressing a hot key, and
// slot 11's saved sets, which a damaged records file must not get past.
#include "engine/hotkeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "base/set.h"
#include "engine/exjudge.h"
#include "engine/inputq.h"
#include "engine/runstate.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;
using q7test::PieceBuilder;
using Keys = std::vector<uint32_t>;

Keys Parse(const std::string& text, int menu = 0) { return ParseKeyText(text.data(), text.size(), menu); }

TEST(KeyText, Grammar) {
  const uint32_t ctrl = kKeyCtrl;
  struct Case {
    const char* text;
    int menu;
    Keys keys;
  } cases[] = {
      {"?", 0, {kAnyKey}},
      {"?abc|x", 0, {kAnyKey, 'x'}},
      {"a|b--both letters", 0, {'a', 'b'}},
      {"a|b -- with blanks before the comment", 0, {'a', 'b'}},
      {"\\|", 0, {'|'}},
      {"\\||x", 0, {'|', 'x'}},
      {"\\-|y--z", 0, {'-', 'y'}},  // an escaped dash starts no comment
      {"\\ab", 0, {'a'}},            // the character after an escape is passed over as the separator
      {"s", 1, {'S' | ctrl}},
      {"Alts", 1, {'S' | kKeyAlt}},  // a key with Alt gets no Ctrl
      {"F1", 1, {kKeyF1}},
      {"F1", 0, {kKeyF1}},
      {"CtrlF2", 0, {(kKeyF1 + 1) | ctrl}},
      {"nonsense|q", 0, {'q'}},  // an unknown name gives code 0, which is not added
      {"", 0, {}},
      {"--only a comment", 0, {}},
      {"\\", 0, {'\\'}},         // a lone trailing backslash is the backslash key
      {"a|\\", 0, {'a', '\\'}},
      {"a|", 0, {'a'}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, c.menu), c.keys) << '"' << c.text << '"' << c.menu;
}

TEST(KeyText, NeverReadsPastItsLength) {
  // The bytes after the length are not part of the text, whatever they hold.
  const char text[] = "a|bc";
  EXPECT_EQ(ParseKeyText(text, 3, 0), (Keys{'a', 'b'}));
  const char escape[] = "\\|";
  EXPECT_EQ(ParseKeyText(escape, 1, 0), (Keys{'\\'}));
  const char comment[] = "x-";
  EXPECT_EQ(ParseKeyText(comment, 2, 0), Keys{}) << "\"x-\" is no key name, and the dash is not half a comment";
}

// An interaction with a keypress response titled "k", a button with the shortcut "F3" and a perpetual
// menu response with "m"; a second interaction with a keypress response "?".
class HotKeySets : public ::testing::Test {
 protected:
  void SetUp() override {
    PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t q = b.Interaction(root, "Q");
    b.BranchedResponse(q, "k", 6, 0);
    const uint16_t button = b.BranchedResponse(q, "Button", 7, 0);
    b.SetProp(button, 10, Bytes{'F', '3', 0});
    const uint16_t menu = b.BranchedResponse(q, "Menu", 5, 0, true);
    b.SetProp(menu, 10, Bytes{'m'});
    const uint16_t area = b.BranchedResponse(q, "Area", 3, 0);
    b.SetProp(area, 10, Bytes{'a', '|', 'z'});
    const uint16_t text = b.BranchedResponse(q, "Text", 2, 0);
    b.SetProp(text, 10, Bytes{'t'});  // a text-entry response has no keys
    const uint16_t p = b.Interaction(root, "P");
    b.BranchedResponse(p, "?", 6, 0);
    ASSERT_EQ(rig_.Open(), 0);
  }
  EngineRig rig_;
};

TEST_F(HotKeySets, RebuildFillsTheSetsAndClearingKeepsThePerpetualOnes) {
  RebuildHotKeys(rig_.Icon("Q"));
  EXPECT_EQ(IsHotKey('k'), 1);
  EXPECT_EQ(IsHotKey(kKeyF1 + 2), 1);
  EXPECT_EQ(IsHotKey('M' | kKeyCtrl), 1) << "a menu's key gets Ctrl";
  EXPECT_EQ(IsHotKey('m'), 0);
  EXPECT_EQ(IsHotKey('z'), 1);
  EXPECT_EQ(IsHotKey('t'), 0);
  EXPECT_EQ(SetCount(PerpetualHotKeys()), 1);
  ClearHotKeys();
  EXPECT_EQ(IsHotKey('k'), 0);
  EXPECT_EQ(IsHotKey('M' | kKeyCtrl), 1) << "a perpetual response's key outlasts its interaction's";
  RebuildHotKeys(rig_.Icon("P"));
  EXPECT_EQ(IsHotKey('k'), 1) << "\"?\" is any key";
  EXPECT_EQ(KeyMatchesResponse('x', NodeFirstChild(rig_.Icon("P"))), 1);
  EXPECT_EQ(KeyMatchesResponse('x', NodeFirstChild(rig_.Icon("Q"))), 0);
}

TEST_F(HotKeySets, APressedHotKeyIsJudgedAndTakenButAButtonIsPressed) {
  static std::vector<std::string> log;
  static uint32_t match = 0;
  log.clear();
  InputLink().Judge = [](ActionRecord* a, JudgeResult* r) -> int32_t {
    log.push_back("judge " + std::to_string(a->type) + " " + std::to_string(a->keyCode));
    r->response = match;
    return match ? 1 : 0;
  };
  InputLink().TakeResponse = [](uint32_t r, uint32_t judged) {
    log.push_back("take " + std::to_string(r & 0xFFFF) + " " + std::to_string(judged));
  };
  InputLink().PressButton = [](uint32_t r, int32_t sub) {
    log.push_back("press " + std::to_string(r & 0xFFFF) + " " + std::to_string(sub));
  };
  RebuildHotKeys(rig_.Icon("Q"));
  const uint32_t k = NodeFirstChild(rig_.Icon("Q"));
  const uint32_t button = NodeNextSibling(k);
  EXPECT_EQ(HotKeyPressed('x'), 0) << "not a hot key: not judged";
  match = 0;
  EXPECT_EQ(HotKeyPressed('k'), 0) << "judged, no match";
  match = k;
  EXPECT_EQ(HotKeyPressed('k'), 1);
  match = button;
  EXPECT_EQ(HotKeyPressed(kKeyF1 + 2), 1);
  const std::string K = std::to_string(k & 0xFFFF), B = std::to_string(button & 0xFFFF);
  EXPECT_EQ(log, (std::vector<std::string>{"judge 6 107", "judge 6 107", "take " + K + " 1",
                                           "judge 6 " + std::to_string(kKeyF1 + 2), "press " + B + " 1"}));
  InputLink() = InputLinks();
}

// A key typed while icons still run waits in the queue and reaches the next interaction's keypress
// response; a key no response names is taken by the waiting interaction, which goes on waiting.
TEST(TypeAhead, AKeyPostedBeforeTheInteractionWaitsMatchesItsKeypressResponse) {
  struct Case {
    uint32_t key;
    const char* n;
  } cases[] = {{'k', "1"}, {'j', "0"}};
  for (const Case& c : cases) {
    EngineRig rig;
    rig.Variable("n");
    PieceBuilder& b = rig.Builder();
    const uint16_t root = b.Root(kNodeMap);
    rig.CalcIcon(root, "Before", "n := 0");
    const uint16_t q = b.Interaction(root, "Q");
    const uint16_t k = b.BranchedResponse(q, "k", 6, 1);
    rig.CalcIcon(k, "Mark", "n := 1");
    ASSERT_EQ(rig.Open(), 0);
    PostKeyCode(c.key);
    const bool matches = c.key == 'k';
    ASSERT_TRUE(rig.Pump([&] { return matches ? IsKernelAtEnd() != 0 : InputQueueCount() == 0; }));
    EXPECT_EQ(rig.Var("n"), c.n) << c.key;
    if (!matches) {
      EXPECT_EQ(rig.StepState(), kStepWaiting);
      EXPECT_EQ(rig.Current(), rig.Icon("Q"));
    }
  }
}

// ---- slot 11 ------------------------------------------------------------------------------------------

Bytes SavedBlock() {
  Bytes block(kHotKeysBlockSize);
  ModuleStateMessage save{kModuleStateSave, kHotKeysBlockSize, block.data()};
  EXPECT_EQ(HotKeysStateHandler(&save), 0);
  return block;
}

int32_t Restore(Bytes block) {
  ModuleStateMessage restore{kModuleStateRestore, static_cast<uint16_t>(block.size()), block.data()};
  return HotKeysStateHandler(&restore);
}

TEST_F(HotKeySets, SavedSetsComeBackAndDamagedOnesAreRefused) {
  RebuildHotKeys(rig_.Icon("Q"));
  const Bytes block = SavedBlock();
  EXPECT_EQ(LoadU32LE(block.data()), 0u) << "no handle is stored";
  ClearHotKeys();
  ASSERT_EQ(Restore(block), 0);
  EXPECT_EQ(IsHotKey('k'), 1);
  EXPECT_EQ(IsHotKey('M' | kKeyCtrl), 1);

  Bytes missing = block;
  StoreU16LE(missing.data() + 10, 0x7FFF);
  EXPECT_EQ(Restore(missing), kErrNoRunState) << "a record that is not there: the opening starts afresh";

  const uint16_t keys = LoadU16LE(block.data() + 8);
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"shorter than its head", {1, 0}},
      {"a count past the ids", {3, 0, 0, 0, 'a', 0, 0, 0}},
      {"a negative count", {0xFF, 0xFF, 0, 0}},
      {"bytes after the ids", {1, 0, 0, 0, 'a', 0, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(StoreUserRecordBytes(keys, c.record.data(), static_cast<int32_t>(c.record.size())), 0);
    EXPECT_EQ(Restore(block), 5001) << c.name;
    EXPECT_EQ(IsHotKey('k'), 1) << c.name << ": a refused restore keeps the sets";
  }
  EXPECT_EQ(Restore(Bytes(kHotKeysBlockSize - 1)), 5001) << "a block of another size";
}

TEST(StoredLongSet, CountsOnlyExactForms) {
  const uint8_t two[] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(StoredLongSetCount(two, sizeof two), 2);
  EXPECT_EQ(StoredLongSetCount(two, 4), -1);
  EXPECT_EQ(StoredLongSetCount(two, 3), -1);
  EXPECT_EQ(StoredLongSetCount(nullptr, 0), -1);
  const uint8_t empty[] = {0, 0, 0, 0};
  EXPECT_EQ(StoredLongSetCount(empty, 4), 0);
}

}  // namespace
