// The piece menu: the File menu and one menu per Interaction with menu responses, their items' texts,
// states and shortcuts, the menu commands, and slot 14's saved list of menus, which a damaged records
// file must not get past.
#include "engine/menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/key_w.h"
#include "base/node.h"
#include "engine/exjudge.h"
#include "engine/interact.h"
#include "engine/kernel.h"
#include "engine/records.h"
#include "engine/response.h"
#include "engine/runstate.h"
#include "expr/exvar.h"
#include "expr/var.h"
#include "shell/menus.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;
using Ids = std::vector<int32_t>;

// Collects the ids at the menu's top level in menu order, which lets the tests compare order as
// well as content. A null menu gives an empty list.
Ids TopLevel(MenuRecord* menu) {
  Ids ids;
  if (!menu) return ids;
  MenuForEachItem(
      menu,
      [](int32_t id, MenuRecord*, void* a, void*) -> int32_t {
        static_cast<Ids*>(a)->push_back(id);
        // The walk has to go on after each item for lists of more than one id to come out, and 1
        // is what the callback answers for that.
        return 1;
      },
      &ids, nullptr);
  return ids;
}

// A copy of what the tests compare, with its own string, so it stays usable after the submenu
// record is freed.
struct Item {
  int32_t id;
  std::string text;
  uint16_t state;
  uint32_t key;
};

// Reads the submenu afresh on each call, so a test sees the state at that moment and must call
// again after a change. An empty result means either that there is no such menu or that the menu
// has no items; TopLevel or InteractionMenuExists tells the two apart.
std::vector<Item> ItemsOf(int32_t menuId) {
  std::vector<Item> items;
  MenuRecord sub;
  if (!MenuGetSubMenu(PieceMenu(), menuId, &sub)) return items;
  for (const int32_t id : TopLevel(&sub)) {
    MenuItemRecord r;
    if (MenuGetItem(&sub, id, &r)) items.push_back({id, r.text, r.state, r.key});
  }
  // The submenu record is released only after its items have been copied out.
  MenuBarFree(&sub);
  return items;
}

// Q holds the menu responses "Open" (key "P"), "Help" (key "F1"), "(Later)" and "Labelled" (a label
// expression); "file" holds the menu response "Close"; Other holds "Other".
class PieceMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The menu services go in before the piece is opened, because the run is expected to start
    // with its File menu already there.
    InstallMenuServices();
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    const uint16_t q = b.Interaction(root, "Q");
    const uint16_t open = b.BranchedResponse(q, "Open", kResponseMenu, kBranchExit);
    // Property 10 carries the shortcut as a zero-terminated key name: a single character here, the
    // name of a virtual key for Help.
    b.SetProp(open, 10, Bytes{'P', 0});
    const uint16_t help = b.BranchedResponse(q, "Help--the comment goes", kResponseMenu, kBranchExit);
    b.SetProp(help, 10, Bytes{'F', '1', 0});
    b.BranchedResponse(q, "(Later)", kResponseMenu, kBranchExit);
    labelled_ = b.BranchedResponse(q, "Labelled", kResponseMenu, kBranchExit);
    // Property 1011 is the label expression. It joins "Say " and 42, so the item reads "Say 42"
    // and the title "Labelled" is not shown.
    rig_.CompiledProperty(labelled_, 1011, "\"Say \" ^ 42");
    const uint16_t file = b.Interaction(root, "file");
    b.BranchedResponse(file, "Close", kResponseMenu, kBranchExit);
    const uint16_t other = b.Interaction(root, "Other");
    b.BranchedResponse(other, "Other", kResponseMenu, kBranchExit);
    b.Calc(root, "Not an interaction");
    ASSERT_EQ(rig_.Open(), 0);
  }
  // Shell() is global, so the installed services are replaced by default ones before the next
  // test.
  void TearDown() override { Shell() = ShellServices(); }
  uint32_t Icon(const char* title) { return rig_.Icon(title); }
  // An Interaction's menu is identified by the icon's node index, not by its full id.
  int32_t Index(const char* title) { return NodeIndex(rig_.Icon(title)); }

  EngineRig rig_;
  uint16_t labelled_ = 0;
};

TEST_F(PieceMenus, TheRunStartsWithTheFileMenuAndItsQuitItem) {
  ASSERT_NE(PieceMenu(), nullptr);
  EXPECT_EQ(TopLevel(PieceMenu()), Ids{kFileMenuId});
  const std::vector<Item> file = ItemsOf(kFileMenuId);
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].id, kQuitItemId);
  EXPECT_EQ(file[0].key, kQuitAccelerator);
  EXPECT_EQ(file[0].text.substr(0, 5), "Quit\t");
}

TEST_F(PieceMenus, AnInteractionsMenuHoldsItsItemsWithTheirTextsStatesAndKeys) {
  AddInteractionMenu(Icon("Q"));
  AddInteractionMenu(Icon("Q"));  // a second time adds nothing
  // New menus are appended, so the File menu stays in front of Q.
  EXPECT_EQ(TopLevel(PieceMenu()), (Ids{kFileMenuId, Index("Q")}));
  const std::vector<Item> items = ItemsOf(Index("Q"));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].text, "Open\tCtrl+P");
  EXPECT_EQ(items[0].key, 'P' | kKeyCtrl) << "a plain key gets Ctrl";
  EXPECT_EQ(items[0].state, 0);
  EXPECT_EQ(items[1].text.substr(0, 5), "Help\t") << "the title's comment is cut";
  EXPECT_EQ(items[1].key, KeyNameToCode(0, "F1")) << "a virtual key gets no Ctrl";
  EXPECT_EQ(items[2].text, "(Later)");
  // Only the disabled bit is compared, which leaves the other state bits free.
  EXPECT_EQ(items[2].state & kMenuItemDisabledBit, kMenuItemDisabledBit) << "\"(\" disables";
  EXPECT_EQ(items[3].text, "Say 42") << "the label expression names the item";
}

TEST_F(PieceMenus, AnInteractionTitledFileReplacesTheDefaultMenu) {
  AddInteractionMenu(Icon("file"));
  // The list holds one id, not two: the default File menu goes when the Interaction titled "file"
  // gets its menu.
  EXPECT_EQ(TopLevel(PieceMenu()), Ids{Index("file")});
  const std::vector<Item> items = ItemsOf(Index("file"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Close");
}

TEST_F(PieceMenus, EnablingRefreshingAndErasingWorkOnTheInteractionsMenu) {
  AddInteractionMenu(Icon("Q"));
  EnableMenuResponse(Icon("Open"), 0);
  // Item 0 is Open, since the items stand in the order the responses were built.
  EXPECT_EQ(ItemsOf(Index("Q"))[0].state & kMenuItemDisabledBit, kMenuItemDisabledBit);
  EnableMenuResponse(Icon("Open"), 1);
  EXPECT_EQ(ItemsOf(Index("Q"))[0].state & kMenuItemDisabledBit, 0);
  // With 0 as second argument the refresh keeps perpetual responses only, with 1 it takes them
  // all. It returns 1 when the menu exists, even if the refresh leaves it empty as here.
  EXPECT_EQ(RefreshInteractionMenu(Icon("Q"), 0), 1);
  EXPECT_TRUE(ItemsOf(Index("Q")).empty()) << "no response of Q is perpetual";
  EXPECT_EQ(RefreshInteractionMenu(Icon("Q"), 1), 1);
  EXPECT_EQ(ItemsOf(Index("Q")).size(), 4u);
  EXPECT_EQ(RefreshInteractionMenu(Icon("Other"), 1), 0) << "Other has no menu";
  EraseMenuOfIcon(Icon("Q"));
  EXPECT_EQ(TopLevel(PieceMenu()), Ids{kFileMenuId});
  EraseMenuOfIcon(Icon("Q"));  // nothing left to erase
}

TEST_F(PieceMenus, CommandsQuitJudgeAndIgnoreWhatIsGone) {
  AddInteractionMenu(Icon("Q"));
  // 32768 and 60000 are refused outright, while 4000 counts as handled although no icon has that
  // index. The result therefore tells whether the command was taken up, not whether it did
  // anything.
  EXPECT_EQ(HandleMenuCommand(32768), 0);
  EXPECT_EQ(HandleMenuCommand(60000), 0);
  EXPECT_EQ(HandleMenuCommand(4000), 1) << "no such icon: handled, nothing done";
  EXPECT_EQ(KernelRequestPending(), 0);
  // The quit is sent twice, first with the kernel stopped. The flag is cleared again before the
  // pending request is checked, which shows that the refused command was dropped and not kept for
  // later.
  Engine().KernelStoppedFlag = 1;
  EXPECT_EQ(HandleMenuCommand(kQuitItemId), 0) << "nothing is handled while the kernel is stopped";
  Engine().KernelStoppedFlag = 0;
  EXPECT_EQ(KernelRequestPending(), 0);
  EXPECT_EQ(HandleMenuCommand(kQuitItemId), 1);
  EXPECT_EQ(KernelRequestPending(), 1) << "30001 asks for the quit";
}

TEST_F(PieceMenus, ShortcutsTakeTheirResponseAndADisabledItemTakesNothing) {
  // AddInteractionMenu is not called in this test: the menu has to come from running the piece as
  // far as Q's wait.
  ASSERT_TRUE(rig_.Pump([&] { return rig_.StepState() == kStepWaiting && rig_.Current() == Icon("Q"); }));
  ASSERT_EQ(InteractionMenuExists(Icon("Q")), 1) << "activating Q's responses made its menu";
  EXPECT_EQ(MenuAccelerator('X' | kKeyCtrl), 0);
  EXPECT_EQ(MenuAccelerator('P' | kKeyCtrl), 1);
  // The accelerator only starts the response; the run must be pumped before the exit branch has
  // left Q and reached the next Interaction on the map.
  ASSERT_TRUE(rig_.Pump([&] { return rig_.StepState() == kStepWaiting && rig_.Current() == Icon("file"); }))
      << "Open's exit branch leads on to the next interaction";
  EXPECT_EQ(InteractionMenuExists(Icon("Q")), 0) << "leaving Q took its menu away";
  EXPECT_EQ(TopLevel(PieceMenu()), Ids{Index("file")});
}

TEST_F(PieceMenus, ADisabledItemsShortcutIsNoAccelerator) {
  AddInteractionMenu(Icon("Q"));
  EnableMenuResponse(Icon("Open"), 0);
  // The same key is tried disabled and then enabled, so the 0 comes from the item's state and not
  // from an unknown key.
  EXPECT_EQ(MenuAccelerator('P' | kKeyCtrl), 0);
  EnableMenuResponse(Icon("Open"), 1);
  EXPECT_EQ(MenuAccelerator('P' | kKeyCtrl), 1);
}

// The message points into the caller's vector and does not copy it. The vector must outlive the
// message and must not be resized after this call.
ModuleStateMessage Message(int32_t message, std::vector<uint8_t>* block) {
  ModuleStateMessage m;
  m.message = message;
  m.block = block->data();
  m.blockSize = static_cast<uint16_t>(block->size());
  return m;
}

// Other is added before Q and then erased, so the menu reads File, Q when the restore starts.
// Merely adding the missing menu would give File, Q, Other; the expected File, Other, Q shows that
// the list is rebuilt from the saved order.
TEST_F(PieceMenus, ARestoreRebuildsTheMenusInTheirSavedOrder) {
  AddInteractionMenu(Icon("Other"));
  AddInteractionMenu(Icon("Q"));
  std::vector<uint8_t> block(kMenusBlockSize);
  ModuleStateMessage save = Message(kModuleStateSave, &block);
  ASSERT_EQ(SendStateMessage(14, &save), 0);
  // The restore works on a copy of the block, kept apart from the one the save wrote to.
  std::vector<uint8_t> saved = block;
  // The saved list outlives the piece menu's changes until the next save.
  EraseMenuOfIcon(Icon("Other"));
  ModuleStateMessage restore = Message(kModuleStateRestore, &saved);
  ASSERT_EQ(SendStateMessage(14, &restore), 0);
  EXPECT_EQ(TopLevel(PieceMenu()), (Ids{kFileMenuId, Index("Other"), Index("Q")}));
  EXPECT_EQ(ItemsOf(Index("Q")).size(), 4u);
}

// The block starts with the id of a user record, and that record holds 16-bit little-endian words:
// a count, then that many menu ids. Each case breaks one rule of this layout, and each must end
// with the error and the File menu alone.
TEST_F(PieceMenus, ADamagedSavedListGives5001AndTheDefaultMenu) {
  // Packs words into record bytes, two per word with the low byte first: {1, 900} becomes 01 00 84
  // 03.
  auto ids = [](std::vector<uint16_t> words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    for (size_t k = 0; k < words.size(); ++k) StoreU16LE(bytes.data() + 2 * k, words[k]);
    return bytes;
  };
  const uint16_t q = static_cast<uint16_t>(Index("Q"));
  const uint16_t calc = static_cast<uint16_t>(Index("Not an interaction"));
  // The count is compared with what the record really holds: {3, File, Q} promises three ids but
  // brings two, 0xFFFF is -1 as a signed word, and a record of one byte cannot even hold the
  // count.
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int32_t blockSize;
  } cases[] = {
      {"a block of the wrong size", ids({1, q}), kMenusBlockSize - 1},
      {"a count past the record", ids({3, kFileMenuId, q}), kMenusBlockSize},
      {"a negative count", ids({0xFFFF, q}), kMenusBlockSize},
      {"a record too short for its count", {1}, kMenusBlockSize},
      {"an icon that is no interaction", ids({2, kFileMenuId, calc}), kMenusBlockSize},
      {"an index past the piece", ids({1, 900}), kMenusBlockSize},
      {"an id twice", ids({2, q, q}), kMenusBlockSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Q's menu is put in first so that a failed restore has something to remove. As each case
    // leaves only the File menu, the next one can add Q again.
    AddInteractionMenu(Icon("Q"));
    const uint16_t record = NewUserRecordId();
    ASSERT_EQ(StoreUserRecordBytes(record, c.record.data(), static_cast<int32_t>(c.record.size())), 0);
    // One byte is allocated beyond the block size and then trimmed to the case's size. This has to
    // happen before Message takes the pointer and the size.
    std::vector<uint8_t> block(kMenusBlockSize + 1);
    StoreU16LE(block.data(), record);
    block.resize(static_cast<size_t>(c.blockSize));
    ModuleStateMessage restore = Message(kModuleStateRestore, &block);
    EXPECT_EQ(SendStateMessage(14, &restore), kErrRunStateMismatch);
    EXPECT_EQ(TopLevel(PieceMenu()), Ids{kFileMenuId});
  }
}

// The counterpart of the damaged lists. The six bytes are the count 2 and two ids, with the File
// menu second; it must stay second, so its place comes from the list and is not fixed at the
// front.
TEST_F(PieceMenus, ASoundSavedListOfTheFileMenuAndAnInteractionIsTaken) {
  const uint16_t record = NewUserRecordId();
  std::vector<uint8_t> bytes(6);
  StoreU16LE(bytes.data(), 2);
  StoreU16LE(bytes.data() + 2, static_cast<uint16_t>(Index("Other")));
  StoreU16LE(bytes.data() + 4, kFileMenuId);
  ASSERT_EQ(StoreUserRecordBytes(record, bytes.data(), 6), 0);
  std::vector<uint8_t> block(kMenusBlockSize);
  StoreU16LE(block.data(), record);
  ModuleStateMessage restore = Message(kModuleStateRestore, &block);
  EXPECT_EQ(SendStateMessage(14, &restore), 0);
  EXPECT_EQ(TopLevel(PieceMenu()), (Ids{Index("Other"), kFileMenuId}));
}

// A label reading a variable: once the variable changes, the label's trigger refreshes the menu with the new
// text, every item while the Interaction is current, only the perpetual ones otherwise.
TEST(PieceMenuLabels, AChangedLabelIsShownOnceItsTriggerRefreshesTheMenu) {
  // This test does not use the fixture, so it installs the services itself and resets Shell() at
  // its end.
  InstallMenuServices();
  EngineRig rig;
  auto& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap);
  rig.Variable("Count");
  const uint16_t q = b.Interaction(root, "Q");
  const uint16_t counted = b.BranchedResponse(q, "Counted", kResponseMenu, kBranchExit);
  // The text is made from the variable when the item is built: "Count 0" at first and "Count 7"
  // once the refresh evaluates the label again.
  rig.CompiledProperty(counted, 1011, "\"Count \" ^ Count");
  ASSERT_EQ(rig.Open(), 0);
  const uint32_t interaction = rig.Icon("Q"), response = rig.Icon("Counted");
  AddInteractionMenu(interaction);
  ASSERT_EQ(ItemsOf(NodeIndex(interaction)).size(), 1u);
  EXPECT_EQ(ItemsOf(NodeIndex(interaction))[0].text, "Count 0");
  // The mask clears the icon's index in the low 16 bits and leaves the file part of its id, which
  // is where the variable is looked up.
  const uint16_t id = VariableIdByName(rig.Icon("Q") & 0xFFFF0000u, "Count");
  ASSERT_NE(id, 0);
  ASSERT_EQ(SetVariableInteger(interaction, id, 0, 7), 1);
  EXPECT_EQ(ItemsOf(NodeIndex(interaction))[0].text, "Count 0") << "nothing read the label yet";
  // The current icon is set by hand, without running the piece, because it decides whether the
  // refresh takes all items or only the perpetual ones.
  Kernel().currentIcon = interaction;
  RefreshMenuOfLabel(response);
  ASSERT_EQ(ItemsOf(NodeIndex(interaction)).size(), 1u);
  EXPECT_EQ(ItemsOf(NodeIndex(interaction))[0].text, "Count 7");
  // Counted is not perpetual, so the same call that updated it a moment ago now removes it.
  Kernel().currentIcon = 0;
  RefreshMenuOfLabel(response);
  EXPECT_TRUE(ItemsOf(NodeIndex(interaction)).empty()) << "away from the Interaction only perpetual items stay";
  Shell() = ShellServices();
}

}  // namespace
