// The asset and sprite callbacks a module calls back through, on a built piece whose Sprite icons hold the
// test asset: property expressions and their watch, the linked file, sprite events and changed rectangles.
#include "modules/assetcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/var.h"
#include "modules/hostclass.h"
#include "modules/iconfsp.h"
#include "tests/support/asset_host.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;
using q7test::TestAsset;
using q7test::TestSprite;
using Bytes = std::vector<uint8_t>;

// Hands out the shared list itself, so a test can clear it before the call whose file openings it
// wants to see.
std::vector<std::string>& Opened() { return q7test::OpenedLinkedFiles(); }

// A module-side file spec: slot 3 sets the path (text, length or -1, form, 0), 18 its length, 19 a copy.
struct ModuleSpec {
  // The slot table pointer has to stay the first member: the spec is passed as a plain pointer,
  // and its slots are found through this leading word.
  const QelProc* ops;
  std::string path{};
  int32_t form = 0;
};
// The slots take a const self, so the cast is needed to write; the specs in these tests are not
// const objects. The text is read up to its terminating zero.
QelResult MsSet(const void* self, const char* text, int32_t form, uint32_t, uint32_t) {
  auto* s = const_cast<ModuleSpec*>(static_cast<const ModuleSpec*>(self));
  s->path = text;
  s->form = form;
  return 0;
}
// The length leaves out the terminating zero, so a reader needs one byte more for the copy in slot
// 19.
QelResult MsLength(const void* self, int32_t* out) {
  *out = static_cast<int32_t>(static_cast<const ModuleSpec*>(self)->path.size());
  return 0;
}
// strncpy leaves no terminator when the path fills the buffer, so the last byte is set by hand.
// Size must be at least 1. With size 4, "C:\m\a.avi" becomes "C:\".
QelResult MsCopy(const void* self, char* buffer, int32_t size) {
  std::strncpy(buffer, static_cast<const ModuleSpec*>(self)->path.c_str(), static_cast<size_t>(size));
  buffer[size - 1] = '\0';
  return 0;
}
QelResult MsNothing(const void*) { return 0; }
// An answer unlike the usual results, so a test can tell that it was passed back and not replaced
// by kQelOk.
constexpr QelResult kSlot5Answer = 0x5005;
QelResult MsSlot5(const void*) { return kSlot5Answer; }
// The slots differ in signature and share one table type, so the compiler no longer checks the
// arguments: a caller must pass just what the slot's function takes.
#define OP(f) reinterpret_cast<QelProc>(&f)
// The position in the table is the slot number: MsSet is 3, MsSlot5 is 5, MsLength is 18 and
// MsCopy is 19. An entry added or dropped in between would shift all those after it.
const QelProc kModuleSpecOps[] = {OP(MsNothing), OP(MsNothing), OP(MsNothing), OP(MsSet),    OP(MsNothing),
                                  OP(MsSlot5), OP(MsNothing), OP(MsNothing), OP(MsNothing), OP(MsNothing),
                                  OP(MsNothing), OP(MsNothing), OP(MsNothing), OP(MsNothing), OP(MsNothing),
                                  OP(MsNothing), OP(MsNothing), OP(MsNothing), OP(MsLength), OP(MsCopy)};
#undef OP

// Each test gets a freshly built piece with two asset icons, "Linked" and "Plain", and a
// calculation icon "Probe" through which x can be changed.
class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.Variable("x");
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    const char* type = q7test::kTestAssetTypeName;
    q7test::PieceBuilder::AssetSpriteParts with_file;
    // Only "Linked" gets this part. "Plain" has a file name property too but no stored file
    // reference, which is how the tests tell the two conditions apart.
    with_file.linked_file = true;
    const uint16_t linked = b.AssetSprite(root, "Linked", type, with_file);
    rig_.CompiledProperty(linked, kPropLinkedFileName, "\"http://h/a.avi\"");
    const uint16_t plain = b.AssetSprite(root, "Plain", type);
    rig_.CompiledProperty(plain, 1602, "x + 1");  // expression 3
    // The dependency ties property 1602 to x; it is what lets an assignment to x make the watch on
    // expression 3 due.
    q7test::TriggerDependencies on_x;
    on_x.variables = {"x"};
    b.Dependencies(plain, 1602, on_x);
    // Expression n is property 1599 + n, so 1699 is number 100, the highest one allowed.
    rig_.CompiledProperty(plain, 1699, "77");
    rig_.CompiledProperty(plain, kPropLinkedFileName, "\"C:\\\\m\\\\a.avi\"");
    rig_.CalcIcon(root, "Probe", "x := 0");
    ASSERT_EQ(rig_.Open(), 0);
    InstallAssetCallbacks();  // the engine's start puts in its own trigger handlers
    assets_.Register(type, 1);
  }
  // The asset of an icon and its module's callback, asked for an interface of the callback object.
  void* Callback(const char* title, const QelGuid& iid, TestAsset** module = nullptr) {
    IconAsset* a = nullptr;
    EXPECT_EQ(GetIconAsset(rig_.Icon(title), 0, &a), kQelOk);
    if (!a) return nullptr;
    auto* m = static_cast<TestAsset*>(a->asset);
    if (module) *module = m;
    void* out = nullptr;
    EXPECT_EQ(QelQuery(m->callback, &iid, &out), kQelOk);
    return out;
  }
  // Declared before the rig, so it is destroyed after it: the registered asset type outlasts the
  // piece that uses it.
  q7test::AssetHost assets_;
  EngineRig rig_;
};

TEST_F(Callbacks, PropertyExpressionsAreNumberedOneToAHundred) {
  void* watch = Callback("Plain", qelid::kPropertyWatch);
  ASSERT_NE(watch, nullptr);
  struct Case {
    uint32_t n;
    QelResult want;
  };
  for (const Case& c : {Case{0, kQelBadArgument}, Case{101, kQelBadArgument}, Case{100, kQelOk}}) {
    // Starts with a type other than 0, so that a void result proves the refused call wrote to it.
    QelValue v{9, 9};
    EXPECT_EQ(QelCall(watch, 8, c.n, &v), c.want) << c.n;
    if (c.want == kQelOk) EXPECT_EQ(v.data, 77u) << "expression 100 is property 1699";
    else EXPECT_EQ(v.type, 0u) << "the output is made void";
  }
  uint32_t icon = 0;
  EXPECT_EQ(QelCall(watch, 3, &icon), kQelOk);
  EXPECT_EQ(icon, rig_.Icon("Plain"));
  EXPECT_EQ(QelCall(watch, 4), kQelNotImplemented);
  QelRelease(watch);
}

TEST_F(Callbacks, AWatchedExpressionTellsTheModuleOfItsChange) {
  TestAsset* module = nullptr;
  void* watch = Callback("Plain", qelid::kPropertyWatch, &module);
  ASSERT_NE(watch, nullptr);
  // Filled with values of its own before the watch call, which takes it as an output; the test
  // looks only at the later notices.
  QelValue current{1, 1};
  ASSERT_EQ(QelCall(watch, 9, uint32_t{3}, &current), kQelOk);
  ASSERT_EQ(q7test::RunCalcText(rig_.Icon("Probe"), "x := 5"), 0);
  // The assignment alone does not reach the module; the notice arrives when the due triggers are
  // processed.
  ProcessDueTriggers();
  ASSERT_FALSE(module->notices.empty()) << "trigger of kind 9 on property 1599 + 3";
  // The second number is the expression that changed, the same 3 that was given to the watch call.
  EXPECT_EQ(module->notices.back(), (std::pair<uint32_t, uint32_t>{0x10001, 3}));
  // Taken before the watch ends, so that one more notice after x := 7 would show as a larger
  // count.
  const size_t seen = module->notices.size();
  ASSERT_EQ(QelCall(watch, 10, uint32_t{3}), kQelOk);
  ASSERT_EQ(q7test::RunCalcText(rig_.Icon("Probe"), "x := 7"), 0);
  ProcessDueTriggers();
  EXPECT_EQ(module->notices.size(), seen) << "no longer watched";
  QelRelease(watch);
}

TEST_F(Callbacks, TheLinkedStreamNeedsAStoredFileReferenceAndAUrl) {
  void* files = Callback("Plain", qelid::kAssetFiles);
  ASSERT_NE(files, nullptr);
  // A pointer other than null, so the check below can tell a cleared output from an untouched one.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(QelCall(files, 9, &out), kQelBadArgument);
  EXPECT_EQ(out, nullptr) << "the output is cleared";
  EXPECT_EQ(QelCall(files, 8), 0) << "no property 73: not in use";
  QelRelease(files);
  files = Callback("Linked", qelid::kAssetFiles);
  EXPECT_EQ(QelCall(files, 8), 1);
  // Empty at first; slot 5 of the asset files writes path and form into it through the spec's own
  // slot 3.
  ModuleSpec spec{kModuleSpecOps};
  ASSERT_EQ(QelCall(files, 5, static_cast<void*>(&spec)), kQelOk);  // GetLinkedFile
  EXPECT_EQ(spec.path, "http://h/a.avi");
  EXPECT_EQ(spec.form, 4) << "a URL";
  QelRelease(files);
}

// The spec relays of the asset files: a path copied from one module spec to another whole, another object's
// slot 5 answered back, the no-op slots.
TEST_F(Callbacks, SpecRelaysCopyThePathAndPassAnswersBack) {
  void* files = Callback("Plain", qelid::kAssetFiles);
  ASSERT_NE(files, nullptr);
  // 212 characters in all (3 + 200 + 9), to show that a long path is relayed without being cut.
  const std::string long_path = "C:\\" + std::string(200, 'd') + "\\clip.avi";
  for (const std::string& path : {std::string("C:\\m\\a.avi"), std::string("http://h/a b.avi"), long_path}) {
    ModuleSpec source{kModuleSpecOps, path};
    // The target starts with a path and a form that the relay has to replace, so leftovers of
    // either would be seen.
    ModuleSpec target{kModuleSpecOps, "old", 9};
    ASSERT_EQ(QelCall(files, 3, static_cast<void*>(&source), static_cast<void*>(&target)), kQelOk) << path;
    EXPECT_EQ(target.path, path);
    EXPECT_EQ(target.form, -1) << "a zero-terminated text";
  }
  ModuleSpec spec{kModuleSpecOps};
  // The relay calls slot 5 of the object it is given and returns that answer unchanged; a null
  // object is refused before any call.
  EXPECT_EQ(QelCall(files, 6, static_cast<void*>(&spec)), kSlot5Answer);
  EXPECT_EQ(QelCall(files, 6, static_cast<void*>(nullptr)), kQelBadArgument);
  EXPECT_EQ(QelCall(files, 7, static_cast<void*>(&spec)), kQelOk);
  EXPECT_EQ(QelCall(files, 10, nullptr, nullptr, nullptr, nullptr), kQelOk);
  QelRelease(files);
}

// GetPiece makes a new piece object of the running piece on each ask, with or without a sprite object.
TEST_F(Callbacks, SpriteServicesGivePieceObjects) {
  void* callback = nullptr;
  void* services = nullptr;
  // One creation hands back two interfaces, each with a reference of its own, so both are released
  // at the end.
  ASSERT_EQ(QelCreateWithInterface(KivoSystem().library, &qelid::kSpriteCallbackObject, &qelid::kSpriteCallback,
                                   &callback, &qelid::kSpriteServices, &services),
            kQelOk);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(QelCall(services, 3, &first), kQelOk);
  ASSERT_EQ(QelCall(services, 3, &second), kQelOk);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "a new object each time";
  void* piece = nullptr;
  // The query adds a reference beside the one in first, so both pointers are released.
  ASSERT_EQ(QelQuery(first, &qelid::kPiece, &piece), kQelOk);
  uint32_t icon = 0;
  EXPECT_EQ(QelCall(piece, 6, "Plain", &icon), kQelOk) << "the running piece's icons by title";
  EXPECT_EQ(icon, rig_.Icon("Plain"));
  QelRelease(piece);
  QelRelease(first);
  // Unlike first, second was not asserted to be set, hence the test before its release.
  if (second) QelRelease(second);
  QelRelease(services);
  QelRelease(callback);
}

TEST_F(Callbacks, SetLinkedFileKeepsTheNameForTheIconAndReloads) {
  TestAsset* module = nullptr;
  void* files = Callback("Linked", qelid::kAssetFiles, &module);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(QelCall(files, 4, static_cast<void*>(nullptr)), kQelBadArgument);
  ModuleSpec spec{kModuleSpecOps, "C:\\other\\b.avi"};
  // Fetching the callback has already created the asset, which may have left entries in both
  // lists; clearing them makes the last opening below the work of this call.
  module->calls.clear();
  Opened().clear();
  ASSERT_EQ(QelCall(files, 4, static_cast<void*>(&spec)), kQelOk);
  Value v{};
  // The new name is kept in a variable of the icon, not in its compiled property, which still
  // holds the URL.
  ASSERT_EQ(ReadVariableValue(rig_.Icon("Linked"), kFileNameOverrideVariable, &v), 1);
  EXPECT_EQ(q7test::ValueText(&v), "C:\\other\\b.avi");
  ASSERT_FALSE(Opened().empty()) << "in use: the asset reloads";
  EXPECT_EQ(Opened().back(), "C:\\other\\b.avi") << "through the file spec, to the linked-file class";
  QelRelease(files);
}

TEST_F(Callbacks, ChangedRectanglesAreReorderedAndFlagged) {
  // The replacement function captures nothing, so the list it fills must be static; it is cleared
  // because a static outlives one run of the test.
  static std::vector<plat::RECT> rects;
  rects.clear();
  auto saved = SpriteCallbackCalls().Invalidate;
  SpriteCallbackCalls().Invalidate = [](DisplayObject*, const plat::RECT& r, int32_t) -> int32_t {
    rects.push_back(r);
    return 0;
  };
  void* link = nullptr;
  void* change = nullptr;
  ASSERT_EQ(QelCreateWithInterface(KivoSystem().library, &qelid::kSpriteChangeObject, &qelid::kSpriteChangeLink, &link,
                                   &qelid::kSpriteChange, &change),
            kQelOk);
  // The address serves only as a display object pointer that is not null; the replaced Invalidate
  // ignores it.
  ASSERT_EQ(QelCall(link, 3, reinterpret_cast<DisplayObject*>(&rects)), kQelOk);
  // Taking the flag also resets it, so this drops what earlier work left behind. For the same
  // reason the two takes below give 1 and then 0.
  TakeSpriteChangedFlag();
  // Four different numbers, so that any swap of two sides would be noticed.
  const int32_t rect[4] = {10, 20, 30, 40};  // top, left, bottom, right
  ASSERT_EQ(QelCall(change, 3, rect), kQelOk);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].left, 20);
  EXPECT_EQ(rects[0].top, 10);
  EXPECT_EQ(rects[0].right, 40);
  EXPECT_EQ(rects[0].bottom, 30);
  EXPECT_EQ(TakeSpriteChangedFlag(), 1u);
  EXPECT_EQ(TakeSpriteChangedFlag(), 0u);
  QelRelease(change);
  QelRelease(link);
  // The call table is shared by the whole process, so later tests need the real function back.
  SpriteCallbackCalls().Invalidate = saved;
}

TEST_F(Callbacks, ASpriteWithoutASenderPostsWithSenderZero) {
  // Both start with values the post must not deliver, so a null sender and the right icon prove
  // that the replacement ran.
  static void* posted_sender = reinterpret_cast<void*>(1);
  static uint32_t posted_icon = 1;
  Modules().PostKivoEvent = [](uint32_t, void* sender, const QelValue*, int32_t, const QelValue*, int32_t,
                               uint32_t icon) -> ModuleResult {
    posted_sender = sender;
    posted_icon = icon;
    return 0;
  };
  IconAsset* a = nullptr;
  ASSERT_EQ(GetIconAsset(rig_.Icon("Plain"), 0, &a), kQelOk);
  void* sprite = nullptr;
  // The sprite is made through the icon's asset, which is how an icon can be found for it later
  // although no display object is set.
  ASSERT_EQ(KivoAssetNewSprite(a, &sprite), kQelOk);
  void* callback = nullptr;
  void* services = nullptr;
  ASSERT_EQ(QelCreateWithInterface(KivoSystem().library, &qelid::kSpriteCallbackObject, &qelid::kSpriteCallback,
                                   &callback, &qelid::kSpriteServices, &services),
            kQelOk);
  ASSERT_EQ(QelCall(callback, 6, sprite), kQelOk);  // SetSpriteModuleObject
  // Event 5 without arguments. No sender was given to the callback, so the post goes out with a
  // null one.
  ASSERT_EQ(QelCall(services, 4, uint32_t{5}, int32_t{0}, static_cast<const QelValue*>(nullptr)), kQelOk);
  EXPECT_EQ(posted_sender, nullptr);
  EXPECT_EQ(posted_icon, rig_.Icon("Plain")) << "the icon the cache records for the sprite";
  EXPECT_EQ(QelCall(callback, 3), kQelNoObject) << "no display object id";
  ASSERT_EQ(QelCall(callback, 5, uint32_t{1}, uint32_t{2}), kQelOk);  // forwarded to the sprite's notify
  EXPECT_EQ(static_cast<TestSprite*>(sprite)->notifies.back(), (std::pair<uint32_t, uint32_t>{1, 2}));
  // The callback still refers to the sprite set through slot 6, so its interfaces are released
  // before the sprite.
  QelRelease(services);
  QelRelease(callback);
  KivoAssetReleaseSprite(a, sprite);
}

}  // namespace
