// The icon functions run by compiled calculations on a built piece: the structure walks with their list
// argument, icon types, titles and ids, the icon log, showing and erasing, layers and decision paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/node.h"
#include "engine/iconcalc.h"
#include "engine/kernel.h"
#include "engine/services.h"
#include "display/services.h"
#include "expr/eval.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::EngineRig;

// The decimal form matches what Var gives for a variable that holds an id, so the two can be
// compared as text.
std::string Id(uint32_t icon) { return std::to_string(icon); }

// A piece whose structure the walks are asked about, and one Calc per probe expression ("r := ...").
class IconFunctions : public ::testing::Test {
 protected:
  // Call this once, with the complete list of probes, since the icons must exist before Open.
  // Probe i becomes the icon titled "probe i", which is how Run finds it. The probes have a map of
  // their own, so their number does not change the children of Holder or Frame.
  void Build(const std::vector<std::string>& probes) {
    for (const char* v : {"r", "s", "m"}) rig_.Variable(v);
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    const uint16_t holder = b.MapIcon(root, "Holder");
    b.Display(holder, "D1");
    const uint16_t inner = b.MapIcon(holder, "Inner");
    b.Display(inner, "Grand");
    const uint16_t frame = b.Framework(root, "Frame");
    // A Framework keeps three separate child lists, and the walks choose one by an optional last
    // argument: 0 for the pages, which is also the default, 1 for the entry panes and 2 for the
    // exit panes. Here they hold two, one and one icons.
    b.Page(frame, kNodeDisplay, "P1");
    b.Page(frame, kNodeDisplay, "P2");
    b.EntryPane(frame, kNodeDisplay, "Entry");
    b.ExitPane(frame, kNodeCalc, "Exit");
    // Two icons share this title on purpose, so that a lookup by title has no single answer.
    b.Display(root, "Twin");
    b.Display(root, "Twin");
    b.Add(root, kNodeVideo, "Film");
    const uint16_t q = b.Interaction(root, "Question");
    b.Response(q, "Answer");
    // An index past a gap: the nodes between are unused.
    b.AddAt(60, root, kNodeDisplay, "Far");
    const uint16_t probes_map = b.MapIcon(root, "Probes");
    for (size_t i = 0; i < probes.size(); ++i)
      rig_.CalcIcon(probes_map, ("probe " + std::to_string(i)).c_str(), "r := " + probes[i]);
    ASSERT_EQ(rig_.Open(), 0);
  }
  // All probes store into the same variable r, so a result has to be read before the next probe
  // runs. Returning it from here takes care of that.
  std::string Run(size_t i) {
    // As the kernel runs a Calc: the icon is the context the functions run for.
    const uint32_t icon = rig_.Icon(("probe " + std::to_string(i)).c_str());
    // Some functions treat the context icon in a special way: EraseIcon leaves it alone, and
    // LayerDisplay falls back to it when no icon is named. It is cleared after the run so that it
    // does not stay set between probes.
    Engine().ContextIcon = icon;
    RunIconCalc(icon);
    Engine().ContextIcon = 0;
    return rig_.Var("r");
  }
  uint32_t I(const char* title) { return rig_.Icon(title); }
  EngineRig rig_;
};

TEST_F(IconFunctions, StructureWalksFollowTheChosenChildList) {
  // The expected answers are icon ids, known once the piece is open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IconFirstChild(IconID(\"Frame\"))", "P1"},
      {"IconFirstChild(IconID(\"Frame\"), 0)", "P1"},
      {"IconFirstChild(IconID(\"Frame\"), 1)", "Entry"},
      {"IconFirstChild(IconID(\"Frame\"), 2)", "Exit"},
      {"IconFirstChild(IconID(\"Frame\"), 5)", ""},
      {"IconFirstChild(IconID(\"Frame\"), -1)", ""},
      {"IconLastChild(IconID(\"Holder\"))", "Inner"},
      {"IconLastChild(IconID(\"Grand\"))", ""},
      {"IconNext(IconID(\"D1\"))", "Inner"},
      {"IconNext(IconID(\"Inner\"))", ""},
      {"IconPrev(IconID(\"Inner\"))", "D1"},
      {"IconPrev(IconID(\"D1\"))", ""},
      {"IconParent(IconID(\"Grand\"))", "Inner"},
      {"ChildNumToID(IconID(\"Holder\"), 2)", "Inner"},
      {"ChildNumToID(IconID(\"Frame\"), 1, 2)", "Exit"},
      {"ChildNumToID(IconID(\"Holder\"), 0)", ""},
      {"ChildNumToID(IconID(\"Holder\"), 3)", ""},
      {"ChildNumToID(IconID(\"Holder\"), 1, 5)", ""},
  };
  // These answers are plain numbers or texts and need no lookup. Leaving out the list argument
  // means list 0, so Entry is child 1 in list 1 but 0 without the argument. Comparing with the
  // empty text gives 1, which cannot be mistaken for the 0 of a refused call.
  const std::vector<std::pair<std::string, std::string>> counts = {
      {"IconNumChildren(IconID(\"Holder\"))", "2"},
      {"IconNumChildren(IconID(\"Frame\"))", "2"},
      {"IconNumChildren(IconID(\"Frame\"), 1)", "1"},
      {"IconNumChildren(IconID(\"Frame\"), 5)", "0"},
      // A grandchild maps to the child of the parent that holds it.
      {"ChildIDToNum(IconID(\"Holder\"), IconID(\"Grand\"))", "2"},
      {"ChildIDToNum(IconID(\"Holder\"), IconID(\"D1\"))", "1"},
      {"ChildIDToNum(IconID(\"Frame\"), IconID(\"Entry\"), 1)", "1"},
      {"ChildIDToNum(IconID(\"Frame\"), IconID(\"Entry\"))", "0"},
      {"ChildIDToNum(IconID(\"Inner\"), IconID(\"D1\"))", "0"},
      {"ChildIDToNum(IconID(\"Holder\"), IconID(\"Grand\"), 7)", "0"},
      {"IconType(IconID(\"Frame\"))", "12"},
      {"IconTypeName(12)", "Framework"},
      {"IconTypeName(15)", "Lorekin Object"},
      {"IconTypeName(0) = \"\"", "1"},
      {"IconTypeName(16) = \"\"", "1"},
      {"IconTitle(IconID(\"Grand\"))", "Grand"},
  };
  // The order matters: the 18 walks come first and the counts after them, so count i is probe
  // cases.size() + i, and the first count is probe 18.
  std::vector<std::string> probes;
  for (const auto& c : cases) probes.push_back(c.first);
  for (const auto& c : counts) probes.push_back(c.first);
  Build(probes);
  for (size_t i = 0; i < cases.size(); ++i) {
    // The table names icons by title because ids do not exist until Build has opened the piece. An
    // empty title stands for the answer 0.
    const std::string want = cases[i].second.empty() ? "0" : Id(I(cases[i].second.c_str()));
    EXPECT_EQ(Run(i), want) << cases[i].first;
  }
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(Run(cases.size() + i), counts[i].second) << counts[i].first;
}

// Arguments that name no live icon of an open file give 0 or the empty text before anything is walked.
TEST_F(IconFunctions, ArgumentsNamingNoIconAreRefused) {
  // With the file in the high 16 bits and the node in the low 16, 3 has no file, 65539 is the low
  // node 3 of file 1, and 65536 * 2 + 8 and 65536 * 300 + 8 name files that are not open. 65536 +
  // 40 falls in the unused gap before Far, and 65536 + 60000 lies past the last node.
  const std::vector<std::string> bad = {"-1", "0", "3", "65539", "65536 * 2 + 8", "65536 + 40", "65536 + 60000",
                                        "65536 * 300 + 8"};
  std::vector<std::string> probes;
  // Each bad argument gives twelve probes, seven from the inner list and five written out, so the
  // eight arguments make 96. ChildIDToNum is asked twice so that the bad id stands once as the
  // parent and once as the child.
  for (const std::string& a : bad) {
    for (const char* f : {"IconNext", "IconPrev", "IconParent", "IconFirstChild", "IconLastChild", "IconNumChildren",
                          "IconType"})
      probes.push_back(std::string(f) + "(" + a + ")");
    probes.push_back("ChildIDToNum(" + a + ", IconID(\"D1\"))");
    probes.push_back("ChildIDToNum(IconID(\"Holder\"), " + a + ")");
    probes.push_back("ChildNumToID(" + a + ", 1)");
    probes.push_back("IconTitle(" + a + ") = \"\"");
    probes.push_back("Preload(" + a + ")");
  }
  Build(probes);
  for (size_t i = 0; i < probes.size(); ++i) {
    const std::string got = Run(i);
    EXPECT_TRUE(got == "0" || got == "TRUE" || got == "1") << probes[i] << " gave " << got;
    // The IconTitle probes ask whether the title is empty, so a refusal shows there as a true
    // answer. For the other functions it shows as 0.
    if (probes[i].find("IconTitle") != std::string::npos) EXPECT_NE(got, "0") << probes[i];
    else EXPECT_EQ(got, "0") << probes[i];
  }
  // The far icon past the gap is live; the system nodes of the file are never titled.
  EXPECT_NE(I("Far"), 0u);
}

TEST_F(IconFunctions, IconIDReportsLookupErrorsThroughEvalStatus) {
  // The status is read by a probe of its own, run after the lookup it belongs to, so it has to
  // last from one calculation to the next. The probes therefore depend on being run in this order.
  const std::vector<std::string> probes = {
      "IconID(\"Grand\")", "EvalStatus", "IconID(\"Nowhere\")", "EvalStatus",      "EvalMessage",
      "IconID(\"\")",      "EvalStatus", "IconID(\"Twin\")",    "EvalStatus",      "IconID(\"Untitled\")",
      "EvalStatus",        "IconID(IconID(\"D1\") + 65536 * 7)", "EvalStatus", "IconID(40)", "EvalStatus",
  };
  Build(probes);
  EXPECT_EQ(Run(0), Id(I("Grand")));
  EXPECT_EQ(Run(1), "0");
  EXPECT_EQ(Run(2), "0");
  EXPECT_EQ(Run(3), "23");
  EXPECT_NE(Run(4).find("Nowhere"), std::string::npos) << "the message names the title: " << Run(4);
  EXPECT_EQ(Run(5), "0");
  EXPECT_EQ(Run(6), "23") << "the empty title is no such icon";
  EXPECT_EQ(Run(7), "0");
  EXPECT_EQ(Run(8), "26") << "two icons share the title";
  EXPECT_EQ(Run(9), "0");
  EXPECT_EQ(Run(10), "28") << "a reserved title";
  EXPECT_EQ(Run(11), Id(I("D1"))) << "a number's low 16 bits name a node of the piece";
  // The file part of the number was raised by 7 and is ignored. The status is back to 0 here after
  // the 28 before it, so a lookup that succeeds clears the earlier error.
  EXPECT_EQ(Run(12), "0");
  EXPECT_EQ(Run(13), "0") << "an unused node";
  EXPECT_EQ(Run(14), "23");
}

TEST_F(IconFunctions, EraseIconPicksTheObjectByTypeAndSparesTheContextIcon) {
  // Probe 2 erases probe 3 while probe 2 is the context icon, and probe 3 then tries to erase
  // itself. The two calculations have the same text, so the different outcome comes from the
  // context icon alone.
  Build({"EraseIcon(IconID(\"D1\"))", "EraseIcon(IconID(\"Film\"))", "EraseIcon(IconID(\"probe 3\"))",
         "EraseIcon(IconID(\"probe 3\"))", "EraseIcon(-1)", "EraseIcon(65539)", "EraseAll()"});
  int drops = 0;
  ScopedServices<DisplayServices> display(Display());
  static int* s_drops;
  s_drops = &drops;
  Display().DropAllObjectFocus = [] { ++*s_drops; };
  const auto idx = [&](const char* t) { return std::to_string(I(t) & 0xFFFF); };
  for (size_t i = 0; i < 3; ++i) Run(i);
  // The second number is the object erased, chosen by the icon's type: 0 for a display, 11 for a
  // video and 10 for a Calc.
  EXPECT_EQ(rig_.display, (std::vector<std::string>{"EraseIconObject " + idx("D1") + " 0",
                                                    "EraseIconObject " + idx("Film") + " 11",
                                                    "EraseIconObject " + idx("probe 3") + " 10"}));
  rig_.display.clear();
  Run(3);
  EXPECT_TRUE(rig_.display.empty()) << "a Calc does not erase its own display: " << rig_.display[0];
  // The count of dropped focus objects shows that everything was erased. It rises to 1 for -1,
  // stays there for the system node, and reaches 2 with EraseAll.
  Run(4);
  EXPECT_EQ(drops, 1) << "-1 erases everything";
  Run(5);
  EXPECT_TRUE(rig_.display.empty()) << "a system node";
  Run(6);
  EXPECT_EQ(drops, 2);
}

// Points at the running test's own list, because the display hooks are plain functions and cannot
// capture it.
std::vector<std::string>* g_shown = nullptr;
// The Calc to run from inside the next display, or 0 for none.
uint32_t g_nested = 0;

TEST_F(IconFunctions, DisplayIconIgnoresACallFromInsideItsOwnDisplay) {
  Build({"DisplayIcon(IconID(\"D1\"))", "DisplayIcon(IconID(\"Grand\"))", "DisplayIcon(IconID(\"Frame\"))",
         "DisplayIconNoErase(IconID(\"Grand\"))", "DisplayIcon(IconID(\"Question\"))"});
  std::vector<std::string> shown;
  g_shown = &shown;
  g_nested = rig_.Icon("probe 1");
  ScopedServices<DisplayServices> display(Display());
  Display().DisplayIconNow = [](uint32_t icon) {
    g_shown->push_back("show " + std::to_string(icon & 0xFFFF));
    // Showing D1 runs a calculation that asks for another display at once.
    if (g_nested) {
      // Cleared before the calculation runs. If the nested DisplayIcon were carried out, it would
      // come back into this hook, and a value still set would start the same calculation again
      // without end.
      const uint32_t nested = g_nested;
      g_nested = 0;
      RunIconCalc(nested);
    }
  };
  Display().SetIconObjectAutoErase = [](uint32_t icon, int32_t sub, uint32_t word) {
    g_shown->push_back("auto-erase " + std::to_string(icon & 0xFFFF) + " " + std::to_string(sub) + " " +
                       std::to_string(word));
  };
  const std::string d1 = std::to_string(I("D1") & 0xFFFF), grand = std::to_string(I("Grand") & 0xFFFF);
  // Shows D1, and from inside that display the hook runs probe 1, which asks for Grand. Only D1 in
  // the list means that the inner request was ignored.
  Run(0);
  EXPECT_EQ(shown, std::vector<std::string>{"show " + d1}) << "the nested DisplayIcon gives 0 at once";
  shown.clear();
  // The same probe 1, now run on its own, does show Grand, so the first display did not leave the
  // functions blocked.
  Run(1);
  EXPECT_EQ(shown, std::vector<std::string>{"show " + grand}) << "the flag is clear again";
  shown.clear();
  Run(2);
  EXPECT_TRUE(shown.empty()) << "a Framework has no display";
  Run(3);
  // DisplayIconNoErase shows the icon first and then sets the auto-erase word of its object 0 to
  // 0.
  EXPECT_EQ(shown, (std::vector<std::string>{"show " + grand, "auto-erase " + grand + " 0 0"}));
  shown.clear();
  // The rig lists existing objects as the icon's id shifted left by 8 with the object number in
  // the low byte, so this entry is object 0 of Grand. Because the object is there before the call,
  // its auto-erase word must not be written.
  rig_.objects.push_back(uint64_t{I("Grand")} << 8);
  Run(3);
  EXPECT_EQ(shown, std::vector<std::string>{"show " + grand}) << "an object made before keeps its word";
  shown.clear();
  Run(4);
  EXPECT_EQ(shown, std::vector<std::string>{"show " + std::to_string(I("Question") & 0xFFFF)});
}

TEST_F(IconFunctions, LayerDisplayMovesAnExistingObjectOrRemembersAnOverride) {
  // The layer comes first and the icon second. When the icon is left out, the context icon is
  // meant.
  Build({"LayerDisplay(3, IconID(\"D1\"))", "LayerDisplay(-70000, IconID(\"D1\"))", "LayerDisplay(5)",
         "LayerDisplay(2, IconID(\"Frame\"))"});
  static std::vector<std::string>* calls_seen;
  std::vector<std::string> calls;
  calls_seen = &calls;
  ScopedServices<DisplayServices> display(Display());
  Display().SetObjectLayer = [](uint32_t icon, int32_t sub, int32_t layer, int32_t flag) {
    calls_seen->push_back("layer " + std::to_string(icon & 0xFFFF) + " " + std::to_string(sub) + " " + std::to_string(layer) +
                   " " + std::to_string(flag));
  };
  Display().RedrawIconObjectAtDepth = [](uint32_t, int32_t, int32_t depth) { calls_seen->push_back("depth " + std::to_string(depth)); };
  Display().SetLayerOverride = [](uint32_t icon, int32_t layer) {
    calls_seen->push_back("override " + std::to_string(icon & 0xFFFF) + " " + std::to_string(layer));
  };
  const std::string d1 = std::to_string(I("D1") & 0xFFFF);
  Run(0);
  EXPECT_TRUE(calls.empty()) << "no object yet: nothing to move";
  // Gives D1 an object 0, so the probe that did nothing a moment ago now has something to move.
  rig_.objects.push_back(uint64_t{I("D1")} << 8);
  Run(0);
  Run(1);
  // The redraw comes before the new layer is set, in both calls. Layer 3 goes through unchanged,
  // while -70000 is held at -32768, the lowest value of a signed 16-bit number.
  EXPECT_EQ(calls, (std::vector<std::string>{"depth 4", "layer " + d1 + " 0 3 1", "depth 2", "layer " + d1 + " 0 -32768 1"}));
  calls.clear();
  Run(2);
  // The context icon is a Calc, which has no display of its own to lay.
  EXPECT_TRUE(calls.empty());
  Run(3);
  EXPECT_TRUE(calls.empty()) << "a Framework has no display";
}

}  // namespace

namespace {

// The kernel logs the icons it runs; the log functions read it back by position, 0 the latest.
TEST(IconLog, TitlesAreListedFromOnePositionToAnotherInEitherDirection) {
  EngineRig rig;
  for (const char* v : {"logA", "logB", "logC", "logD", "logE", "logF", "logG"}) rig.Variable(v);
  const uint16_t root = rig.Builder().Root(kNodeMap, "Root");
  // These icons set logE to 0 and run before Log does, so the 1 found in it at the end must come
  // from Log's own line.
  for (const char* t : {"A", "B", "C", "D", "E", "F"}) rig.CalcIcon(root, t, "logE := 0");
  rig.CalcIcon(root, "Log",
               "logA := IconLogTitle(5, 2)\r\n"
               "logB := IconLogTitle(2, 4)\r\n"
               "logC := IconLogTitle(3)\r\n"
               "logD := IconLogTitle(-3, 2)\r\n"
               "logE := IconLogTitle(-1, -2) = \"\"\r\n"
               "logF := IconLogID() = IconID(\"Log\")\r\n"
               "logG := IconLogID(500)");
  ASSERT_EQ(rig.Open(), 0);
  // The log needs its length before the kernel starts, since it is filled while the icons run.
  Engine().SetIconLogLength(100);
  ASSERT_TRUE(rig.Pump([] { return IsKernelAtEnd() != 0; }));
  // When Log runs it is itself the latest entry, so the positions are Log 0, F 1, E 2, D 3, C 4, B
  // 5 and A 6. IconLogTitle(5, 2) therefore reads B, C, D, E, and IconLogTitle(2, 4) goes the
  // other way with E, D, C. The titles are joined by carriage returns.
  EXPECT_EQ(rig.Var("logA"), "B\rC\rD\rE");
  EXPECT_EQ(rig.Var("logB"), "E\rD\rC");
  EXPECT_EQ(rig.Var("logC"), "D");
  EXPECT_EQ(rig.Var("logD"), "Log\rF\rE") << "a negative end is clamped to the latest";
  // With both ends negative there is no range left, and the answer is the empty text instead of
  // the latest title.
  EXPECT_EQ(rig.Var("logE"), "1");
  EXPECT_EQ(rig.Var("logF"), "1");
  // Position 500 is far beyond the seven icons that ran, which gives the id 0.
  EXPECT_EQ(rig.Var("logG"), "0");
}

}  // namespace

namespace {

std::vector<std::string>* g_engine_calls = nullptr;
// What the engine fakes report as the current decision and its current path. The test changes
// these between runs to take ReplaceSelection through its cases.
uint32_t g_current_decision = 0, g_current_path = 0;
// The number of paths the CountReplacedPaths fake reports as marked. ReplaceSelection without an
// argument marks all paths at 0 and just the current path at 1.
int32_t g_marked = 0;

// Keeps the node part of an id, so the expected lines do not depend on the file number.
std::string Ix(uint32_t icon) { return std::to_string(icon & 0xFFFF); }

// ReplaceSelection marks decision paths through the engine; a media child gets its sync mark and its
// trigger or countdown again. DisplayResponse and EraseResponse go to the response's handler.
TEST(DecisionPaths, ReplaceSelectionMarksPathsAndMediaChildren) {
  EngineRig rig;
  rig.Variable("r");
  auto& b = rig.Builder();
  const uint16_t root = b.Root(kNodeMap, "Root");
  // Branching 2 (random paths) is what the attribute ReplaceSelection reads gives 1 for.
  const uint16_t choice = b.Decision(root, "Choice", 2, 0);
  b.Display(choice, "Path A");
  b.Display(choice, "Path B");
  const uint16_t film = b.Movie(root, "Film");
  // A display attached to a movie, used as the media child that ReplaceSelection has to arm again.
  b.Add(film, kNodeDisplay, "Synced");
  const uint16_t q = b.Interaction(root, "Question");
  b.Response(q, "Answer");
  const uint16_t probes = b.MapIcon(root, "Probes");
  const std::vector<std::string> exprs = {"ReplaceSelection()", "ReplaceSelection(IconID(\"Choice\"))",
                                          "ReplaceSelection(IconID(\"Path B\"))", "ReplaceSelection(IconID(\"Synced\"))",
                                          "ReplaceSelection(IconID(\"Root\"))", "DisplayResponse(IconID(\"Answer\"))",
                                          "EraseResponse(IconID(\"Answer\"))", "DisplayResponse(IconID(\"Path A\"))"};
  for (size_t i = 0; i < exprs.size(); ++i) rig.CalcIcon(probes, ("p" + std::to_string(i)).c_str(), "r := " + exprs[i]);
  ASSERT_EQ(rig.Open(), 0);
  std::vector<std::string> calls;
  g_engine_calls = &calls;
  ScopedServices<EngineServices> engine(Engine());
  ScopedServices<DisplayServices> display(Display());
  EngineServices& e = Engine();
  e.GetCurrentDecision = []() -> uint32_t { return g_current_decision; };
  e.GetIconCurrentChild = [](uint32_t) -> uint32_t { return g_current_path; };
  e.CountReplacedPaths = [](uint32_t) -> int32_t { return g_marked; };
  e.SetAllPathsReplaced = [](uint32_t d) { g_engine_calls->push_back("all " + Ix(d)); };
  e.SetPathReplaced = [](uint32_t c, int32_t f) { g_engine_calls->push_back("path " + Ix(c) + " " + std::to_string(f)); };
  e.SetChildSyncFlag = [](uint32_t c) { g_engine_calls->push_back("sync " + Ix(c)); };
  e.DecrementSyncCount = [] { g_engine_calls->push_back("decrement"); };
  e.AddTrigger = [](int32_t kind, uint32_t icon, int32_t property, int32_t flags, int32_t) -> int32_t {
    g_engine_calls->push_back("trigger " + std::to_string(kind) + " " + Ix(icon) + " " + std::to_string(property) + " " +
                              std::to_string(flags));
    return 1;
  };
  e.SetTriggerValue = [](uint32_t, int32_t, const Value* v) {
    g_engine_calls->push_back("value " + std::to_string(ValueInteger(v)));
  };
  e.SendResponseMessage = [](uint32_t icon, void* message) -> int32_t {
    // The message starts with a 32-bit number that tells what is asked, and this is the part
    // recorded here.
    g_engine_calls->push_back("response " + Ix(icon) + " " + std::to_string(*static_cast<uint32_t*>(message)));
    return 0;
  };
  Display().UpdateScreen = [] { g_engine_calls->push_back("update"); };
  // Empties the list, runs one probe and returns a copy of what the fakes recorded, so each check
  // sees the calls of its own run.
  const auto run = [&](size_t i) {
    calls.clear();
    RunIconCalc(rig.Icon(("p" + std::to_string(i)).c_str()));
    return calls;
  };
  const std::string c = Ix(rig.Icon("Choice")), a = Ix(rig.Icon("Path A")), pb = Ix(rig.Icon("Path B"));
  EXPECT_TRUE(run(0).empty()) << "no current decision";
  g_current_decision = rig.Icon("Choice");
  EXPECT_TRUE(run(0).empty()) << "no current path";
  g_current_path = rig.Icon("Path A");
  EXPECT_EQ(run(0), std::vector<std::string>{"all " + c}) << "random branching with no path marked yet";
  g_marked = 1;
  EXPECT_EQ(run(0), std::vector<std::string>{"path " + a + " 1"}) << "a path is marked: only the current one";
  // A decision named as the argument has all its paths marked even though g_marked is still 1. The
  // count matters to the call without an argument.
  EXPECT_EQ(run(1), std::vector<std::string>{"all " + c});
  // Naming a path marks that path, not the current one, which is still Path A.
  EXPECT_EQ(run(2), std::vector<std::string>{"path " + pb + " 1"});
  const std::string s = Ix(rig.Icon("Synced"));
  // The steps must come in this order: the child's mark, the count, the trigger, and last the
  // trigger's value of 0, which needs the trigger to be there.
  EXPECT_EQ(run(3), (std::vector<std::string>{"sync " + s, "decrement", "trigger 10 " + s + " 1058 128", "value 0"}));
  EXPECT_TRUE(run(4).empty()) << "the root is neither a path nor a media child";
  const std::string ans = Ix(rig.Icon("Answer"));
  // Message 17 shows the response and 18 erases it. Both are followed by an update of the screen.
  EXPECT_EQ(run(5), (std::vector<std::string>{"response " + ans + " 17", "update"}));
  EXPECT_EQ(run(6), (std::vector<std::string>{"response " + ans + " 18", "update"}));
  // Path A is a child too, but of a decision, so neither a message nor an update may follow.
  EXPECT_TRUE(run(7).empty()) << "not a response of an Interaction";
}

}  // namespace
