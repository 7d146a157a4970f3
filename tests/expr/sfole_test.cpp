// The OLE functions against a fake OLE object shown by a Display icon.
#include "expr/sfole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/node.h"
#include "display/services.h"
#include "modules/services.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/services_fake.h"

namespace {

using q7test::EngineRig;

// Log of the calls that would change the object; fakes that only read, such as
// OleObjectGetTrigger, add nothing. It is global because the fakes are lambdas without captures,
// so SetUp has to clear it for each test.
std::vector<std::string> g_calls;
uint32_t g_shows;  // the icon showing the object
// Only the address of this storage matters: the fakes never look into the object they are passed.
alignas(8) uint8_t g_object[64];
DisplayObject* Object() { return reinterpret_cast<DisplayObject*>(g_object); }

class OleFunctions : public ::testing::Test {
 protected:
  // The piece is built before Open and the icon number is asked for after it. The fakes go in
  // last, so opening the piece does not run through them.
  void SetUp() override {
    g_calls.clear();
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    rig_.CalcIcon(root, "Scratch", "x := 0");
    rig_.Variable("x");
    b.Display(root, "Sheet");
    b.Display(root, "Empty");
    ASSERT_EQ(rig_.Open(), 0);
    g_shows = rig_.Icon("Sheet");
    // Icons other than Sheet get a null pointer, the case IconsWithoutAnObjectGiveNothing relies
    // on.
    display_->GetIconOleObject = [](uint32_t icon) -> DisplayObject* { return icon == g_shows ? Object() : nullptr; };
    ModulesServices& m = *modules_;
    m.OleObjectVerbCount = [](DisplayObject*) -> int32_t { return 2; };
    m.OleObjectGetVerb = [](DisplayObject*, int32_t n, char* b, int32_t size) -> int32_t {
      // Verb 1 carries the "&" that has to go; the other is longer than 40 characters, so one list
      // tests both rules.
      std::snprintf(b, static_cast<size_t>(size), "%s", n == 1 ? "&Edit" : "Open a very long verb name that goes on and on");
      return 1;
    };
    m.OleObjectDoVerbByName = [](DisplayObject*, const char* v) -> int32_t { return g_calls.push_back(std::string("verb ") + v), 1; };
    m.OleObjectIconize = [](DisplayObject*, int32_t on) -> int32_t { return g_calls.push_back("iconize " + std::to_string(on)), 1; };
    m.OleObjectSetTrigger = [](DisplayObject*, int32_t t) -> int32_t { return g_calls.push_back("trigger " + std::to_string(t)), 1; };
    m.OleObjectGetTrigger = [](DisplayObject*) -> int32_t { return 7; };
    m.OleObjectSetTriggerVerb = [](DisplayObject*, const char* v) -> int32_t {
      return g_calls.push_back(std::string("trigger verb ") + (v ? v : "none")), 1;
    };
    m.OleObjectGetTriggerVerb = [](DisplayObject*, char* b, int32_t size) -> int32_t {
      // Offers 51 characters, "&" and fifty v's. Cut to 40 that leaves "&" and 39 v's, hence the
      // 39 expected once the "&" is gone.
      std::snprintf(b, static_cast<size_t>(size), "&%s", std::string(50, 'v').c_str());
      return 1;
    };
  }
  std::string Eval(const std::string& e) { return q7test::EvalCalcExpression(rig_.Icon("Scratch"), e); }
  std::string Id(const char* title) { return std::to_string(rig_.Icon(title)); }

  EngineRig rig_;
  ScopedServices<ModulesServices> modules_{Modules()};
  ScopedServices<DisplayServices> display_{Display()};
};

TEST_F(OleFunctions, VerbsTriggersAndIconising) {
  EXPECT_EQ(Eval("OLEGetObjectVerbs(" + Id("Sheet") + ")"),
            "Edit\rOpen a very long verb name that goes on \r") << "without \"&\", at most 40 characters, each with CR";
  EXPECT_EQ(Eval("OLEGetTrigger(" + Id("Sheet") + ")"), "7");
  EXPECT_EQ(Eval("OLEGetTriggerVerb(" + Id("Sheet") + ")"), std::string(39, 'v'));
  // Without a second argument the object is iconised, logged as 1.
  Eval("OLEIconize(" + Id("Sheet") + ")");
  Eval("OLEIconize(" + Id("Sheet") + ", 0)");
  Eval("OLESetTrigger(" + Id("Sheet") + ", 3)");
  Eval("OLESetTriggerVerb(" + Id("Sheet") + ", \"Edit\")");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"iconize 1", "iconize 0", "trigger 3", "trigger verb Edit"}));
}

TEST_F(OleFunctions, NoVerbRuns) {
  // The fake would log the verb and return 1, so the 0 and the empty log together show that it was
  // not reached.
  EXPECT_EQ(Eval("OLEDoVerb(" + Id("Sheet") + ", \"Edit\")"), "0");
  EXPECT_EQ(Eval("OLEDoVerb(" + Id("Sheet") + ")"), "0");
  EXPECT_TRUE(g_calls.empty()) << "a verb would start the object's server program";
}

TEST_F(OleFunctions, IconsWithoutAnObjectGiveNothing) {
  // A Display without an object, a calculation icon, 0 and an arbitrary number must all give the
  // same empty results.
  for (const std::string& icon : {Id("Empty"), Id("Scratch"), std::string("0"), std::string("123456789")}) {
    EXPECT_EQ(Eval("OLEGetObjectVerbs(" + icon + ")"), "") << icon;
    EXPECT_EQ(Eval("OLEGetTrigger(" + icon + ")"), "0") << icon;
    EXPECT_EQ(Eval("OLEGetTriggerVerb(" + icon + ")"), "") << icon;
    Eval("OLEIconize(" + icon + ")");
  }
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
