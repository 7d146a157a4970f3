// The context functions, reached through calculations compiled and run on a built piece.
#include "expr/sfcontxt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/node.h"
#include "expr/sfuncs.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"

namespace {

using q7test::Bytes;
using q7test::EngineRig;

// Log of the stubs that record their calls. It and the two lists below stand outside the fixture
// because the stubs capture nothing; SetUp empties all three.
std::vector<std::string> g_calls;
// Page ids in the order the history stub serves them: element 0 is page number 1.
std::vector<uint32_t> g_history;
std::vector<uint32_t> g_hits;  // page icons of the search hits (0: a hit without a page)

// Packs 16-bit numbers low byte first, the layout of the properties the tests store and compare:
// 320 becomes 0x40 0x01.
Bytes I16s(std::initializer_list<int16_t> values) {
  Bytes b;
  for (int16_t v : values) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return b;
}

// One piece serves all the tests: icons with known positions and sizes, an interaction with five
// kinds of response, a framework nested in a page of another, and two maps in a parent loop. Tests
// change it freely through calculations, as SetUp builds it anew each time.
class ContextFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_history.clear();
    g_hits.clear();
    rig_.Variable("r");
    q7test::PieceBuilder& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap);
    rig_.CalcIcon(root, "Scratch", "r := 0");
    const uint16_t shown = b.Display(root, "Shown");
    // Property 5 is the position and property 75 the size, which GetPostPoint and GetPostSize read
    // back as point(30, 40) and point(200, 100).
    b.SetProp(shown, 5, I16s({30, 40}));
    b.SetProp(shown, 75, I16s({200, 100}));
    const uint16_t mover = b.Add(root, kNodeMotion, "Mover");
    // The first four bytes are the target, icon number and then object number. The last four are
    // marks that re-pointing must not touch.
    b.SetProp(mover, 12, {0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    // Unlike Scratch, this icon holds no calculation, and SetHotObject refuses it for that reason.
    b.Calc(root, "Plain calc");
    const uint16_t question = b.Interaction(root, "Question");
    // The first number is the response type, on which the re-pointing and post point functions
    // depend; the second is the same for all five.
    b.BranchedResponse(question, "Hot", 11, 2);
    b.BranchedResponse(question, "Drop", 4, 2);
    b.BranchedResponse(question, "Entry", 2, 2);
    const uint16_t zone = b.BranchedResponse(question, "Zone", 3, 2);
    // Writes a rectangle a byte at a time into the response's common data: value k goes to bytes
    // 2k+1 and 2k+2, low byte first. The values are left 10, top 20, right 60 and bottom 45, so
    // the size is 50 by 25.
    for (int k = 0; k < 4; ++k) {
      const int16_t v = static_cast<int16_t>(std::vector<int16_t>{10, 20, 60, 45}[static_cast<size_t>(k)]);
      b.SetCommon(zone, 2 * k + 1, static_cast<uint8_t>(v & 0xFF));
      b.SetCommon(zone, 2 * k + 2, static_cast<uint8_t>(v >> 8));
    }
    const uint16_t timer = b.BranchedResponse(question, "Timer", 9, 2);
    b.SetProp(timer, 7, I16s({100, 50}));
    b.Wait(root, "Pause", 0x20);
    const uint16_t film = b.Movie(root, "Film");
    // The movie's size is the last two of these ten numbers.
    b.SetProp(film, 28, I16s({0, 0, 0, 0, 0, 0, 0, 0, 320, 240}));
    const uint16_t hosted = b.Movie(root, "Hosted");
    // Here the size is the last two of six numbers, in another property than Film's. SetPostSize
    // writes this one and does not create it for Film.
    b.SetProp(hosted, 33, I16s({0, 0, 0, 0, 160, 120}));
    b.Add(root, kNodeSprite, "Spinner");
    const uint16_t book = b.Framework(root, "Book");
    const uint16_t pageA = b.Page(book, kNodeMap, "Page A -- the first page");
    b.Page(book, kNodeDisplay, "Page B");
    b.Calc(pageA, "Deep");
    // A framework inside a page of Book, so that Deeper has two enclosing pages: Inner page by the
    // nearest framework and Page A by the outer one.
    const uint16_t innerBook = b.Framework(pageA, "Inner book");
    const uint16_t innerPage = b.Page(innerBook, kNodeMap, "Inner page");
    b.Calc(innerPage, "Deeper");
    // The stored title has a backslash before each of the first two hyphens, so they belong to the
    // title. The plain pair further on starts the comment.
    b.Calc(root, "Escaped \\-\\- title -- comment");
    // Two maps that name each other as parent: a damaged structure.
    loopA_ = b.MapIcon(root, "Loop A");
    loopB_ = b.MapIcon(loopA_, "Loop B");
    // Closes the ring once both numbers are known. Following parents from either map never reaches
    // the root, so a walk needs a limit of its own to end.
    b.At(loopA_).parent = loopB_;
    ASSERT_EQ(rig_.Open(), 0);
  }

  int Run(const std::string& text) { return q7test::RunCalcText(rig_.Icon("Scratch"), text); }
  // The text form of an expression's value (an empty text is "", the integer 0 "0").
  std::string Eval(const std::string& expression) {
    return q7test::EvalCalcExpression(rig_.Icon("Scratch"), expression);
  }
  uint32_t Icon(const char* title) { return rig_.Icon(title); }
  std::string Id(const char* title) { return std::to_string(rig_.Icon(title)); }
  // Copies a property's bytes while the node is locked, so the result outlives the unlock. An
  // absent property gives an empty vector; in that case the length is not added to the null
  // pointer and nothing is unlocked.
  Bytes Prop(const char* title, uint16_t tag) {
    uint32_t length = 0;
    const uint8_t* p = NodeLock(Icon(title), tag, &length);
    Bytes b(p, p ? p + length : p);
    if (p) NodeUnlock(Icon(title), tag, 0);
    return b;
  }

  EngineRig rig_;
  // Numbers within the file, not full ids; a test joins the file number with MakeNodeId before it
  // uses one in a calculation.
  uint16_t loopA_ = 0, loopB_ = 0;
};

// ---- Re-pointing.

TEST_F(ContextFunctions, SetMotionObjectKeepsTheTargetsFurtherBytes) {
  // The stored target has just the icon's low 16 bits, without the file number.
  const uint16_t shown = static_cast<uint16_t>(Icon("Shown") & 0xFFFF);
  const uint16_t calc = static_cast<uint16_t>(Icon("Plain calc") & 0xFFFF);
  EXPECT_EQ(Eval("SetMotionObject(" + Id("Mover") + ", " + Id("Shown") + ")"), "1");
  // Icon number low byte first, then object 0 for a display icon, then the four marks unchanged.
  Bytes want{static_cast<uint8_t>(shown), static_cast<uint8_t>(shown >> 8), 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(Prop("Mover", 12), want);
  EXPECT_EQ(Eval("SetMotionObject(" + Id("Mover") + ", " + Id("Shown") + ")"), "1") << "already that target";
  EXPECT_EQ(Eval("SetMotionObject(" + Id("Mover") + ", " + Id("Plain calc") + ")"), "1");
  want = {static_cast<uint8_t>(calc), static_cast<uint8_t>(calc >> 8), 10, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(Prop("Mover", 12), want) << "a Calc icon's drawing is object 10";
  // Icon 3000 of file 1 does not exist. The answer is 0 and the previous target stays in place.
  EXPECT_EQ(Eval("SetMotionObject(" + Id("Mover") + ", 65536 + 3000)"), "0");
  EXPECT_EQ(Prop("Mover", 12), want);
}

TEST_F(ContextFunctions, HotObjectAndTargetAreaResponsesAreRepointed) {
  // Only object 0 is on screen. Scratch is asked for as object 10, so the stub reports no
  // rectangle for it, and the response falls back to {0, 0, 1, 1}.
  Display().GetIconObjectRect = [](uint32_t, int32_t sub, plat::RECT* out) -> int32_t {
    if (sub != 0) return 0;
    *out = {10, 20, 110, 70};
    return 1;
  };
  const uint16_t shown = static_cast<uint16_t>(Icon("Shown") & 0xFFFF);
  const Bytes reference{static_cast<uint8_t>(shown), static_cast<uint8_t>(shown >> 8), 0, 0};
  // The answer does not tell success from refusal: SetHotObject gives 0 and SetTargetObject 1 in
  // both cases, as the refusals in the next test show. The stored property has to be checked
  // instead.
  EXPECT_EQ(Eval("SetHotObject(" + Id("Hot") + ", " + Id("Shown") + ")"), "0");
  EXPECT_EQ(Prop("Hot", 30), reference);
  int16_t rect[4] = {};
  // The response also keeps a copy of the object's rectangle, taken when it is re-pointed.
  ASSERT_EQ(NodeGetAttrBytes(Icon("Hot"), 0x3010008, rect), 1);
  EXPECT_EQ(std::vector<int16_t>(rect, rect + 4), (std::vector<int16_t>{10, 20, 110, 70}));
  EXPECT_EQ(Eval("SetTargetObject(" + Id("Hot") + ", " + Id("Scratch") + ")"), "1");
  const uint16_t scratch = static_cast<uint16_t>(Icon("Scratch") & 0xFFFF);
  EXPECT_EQ(Prop("Hot", 30), (Bytes{static_cast<uint8_t>(scratch), static_cast<uint8_t>(scratch >> 8), 10, 0}))
      << "a Calc with a calculation is object 10";
  ASSERT_EQ(NodeGetAttrBytes(Icon("Hot"), 0x3010008, rect), 1);
  EXPECT_EQ(std::vector<int16_t>(rect, rect + 4), (std::vector<int16_t>{0, 0, 1, 1})) << "no object on screen";

  // Makes sure the attribute is clear beforehand, so that the 1 found after the call is the call's
  // doing.
  ASSERT_EQ(NodeGetAttr(Icon("Shown"), 0x20306C0), 0u);
  EXPECT_EQ(Eval("SetTargetObject(" + Id("Drop") + ", " + Id("Shown") + ")"), "1");
  // A target area keeps its object in property 39, where a hot object response uses 30.
  EXPECT_EQ(Prop("Drop", 39), reference);
  EXPECT_EQ(NodeGetAttr(Icon("Shown"), 0x20306C0), 1u) << "the object becomes movable";
  // The flag of the running piece has to change along with the stored attribute.
  EXPECT_NE(rig_.FlagsA("Shown") & kExecAMovable, 0);
}

TEST_F(ContextFunctions, RepointingRefusesOtherResponsesAndObjectsWithoutDisplay) {
  // Taken before the refused calls; the same bytes afterwards show that none of them wrote a part
  // of a new target.
  const Bytes before = Prop("Hot", 30);
  const std::pair<std::string, std::string> refused[] = {
      {"SetHotObject(" + Id("Hot") + ", " + Id("Plain calc") + ")", "0"},  // no display, no calculation
      {"SetTargetObject(" + Id("Entry") + ", " + Id("Shown") + ")", "1"},  // a text-entry response
      {"SetHotObject(" + Id("Entry") + ", " + Id("Shown") + ")", "0"},
      {"SetHotObject(" + Id("Shown") + ", " + Id("Shown") + ")", "0"},  // no response at all
      {"SetTargetObject(" + Id("Hot") + ", 65536 + 3000)", "1"},
      {"SetHotObject(" + Id("Hot") + ", \"7\")", "0"},
  };
  for (const auto& [call, want] : refused) EXPECT_EQ(Eval(call), want) << call;
  EXPECT_EQ(Prop("Hot", 30), before);
  // A refused call must not create the property on a response that had none.
  EXPECT_FALSE(NodeHasProp(Icon("Entry"), 39));
}

// ---- Post points and sizes.

TEST_F(ContextFunctions, PostPointsAndSizesByIconAndResponseType) {
  // Only symbol 51 has a hot spot away from its corner. The timer stored at (100, 50) is therefore
  // posted at (97, 46), its position less the hot spot (3, 4).
  Shell().SymbolHotspotX = [](int32_t symbol) -> int32_t { return symbol == 51 ? 3 : 0; };
  Shell().SymbolHotspotY = [](int32_t symbol) -> int32_t { return symbol == 51 ? 4 : 0; };
  // An empty text means that the icon has no such point or size: a response question put to a
  // display icon, a display question put to a calculation, an unknown symbol or an absent icon.
  // Entry has no stored field at first and gives the default place (150, 150) and size 170 by 18.
  const std::pair<std::string, std::string> cases[] = {
      {"GetPostPoint(" + Id("Entry") + ", #response)", "point(150, 150)"},
      {"GetPostSize(" + Id("Entry") + ", #response)", "point(170, 18)"},
      {"GetPostPoint(" + Id("Zone") + ", #response)", "point(10, 20)"},
      {"GetPostSize(" + Id("Zone") + ", #response)", "point(50, 25)"},
      {"GetPostPoint(" + Id("Timer") + ", #response)", "point(97, 46)"},
      {"GetPostSize(" + Id("Timer") + ", #response)", ""},
      {"GetPostPoint(" + Id("Pause") + ", #response)", "point(4, 4)"},
      {"GetPostSize(" + Id("Pause") + ", #response)", "point(77, 21)"},
      {"GetPostPoint(" + Id("Hot") + ", #response)", ""},
      {"GetPostPoint(" + Id("Shown") + ", #response)", ""},
      {"GetPostPoint(" + Id("Shown") + ", #display)", "point(30, 40)"},
      {"GetPostSize(" + Id("Shown") + ", #display)", "point(200, 100)"},
      {"GetPostSize(" + Id("Film") + ", #display)", "point(320, 240)"},
      {"GetPostSize(" + Id("Hosted") + ", #display)", "point(160, 120)"},
      {"GetPostPoint(" + Id("Film") + ", #display)", "point(0, 0)"},
      {"GetPostPoint(" + Id("Scratch") + ", #display)", ""},
      {"GetPostPoint(" + Id("Shown") + ", #map)", ""},
      {"GetPostPoint(65536 + 3000, #display)", ""},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(Eval(call), want) << call;
  // A stored entry field.
  NodeSetPropData(Icon("Question"), 13, I16s({5, 6, 105, 26}).data(), 8);
  // The field belongs to the interaction and not to the response. It is stored as left, top, right
  // and bottom, so {5, 6, 105, 26} gives a size of 100 by 20.
  EXPECT_EQ(Eval("GetPostPoint(" + Id("Entry") + ", #response)"), "point(5, 6)");
  EXPECT_EQ(Eval("GetPostSize(" + Id("Entry") + ", #response)"), "point(100, 20)");
}

TEST_F(ContextFunctions, SetPostSizeStoresTheDisplaySize) {
  // The call answers 0 even though it stores the size, so the effect is read back.
  EXPECT_EQ(Eval("SetPostSize(" + Id("Shown") + ", #display, point(7, 8))"), "0");
  EXPECT_EQ(Eval("GetPostSize(" + Id("Shown") + ", #display)"), "point(7, 8)");
  Run("SetPostSize(" + Id("Hosted") + ", #display, point(64, 48))");
  // Only the last two numbers change; the four before them are kept.
  EXPECT_EQ(Prop("Hosted", 33), I16s({0, 0, 0, 0, 64, 48}));
  Run("SetPostSize(" + Id("Film") + ", #display, point(1, 2))");
  EXPECT_FALSE(NodeHasProp(Icon("Film"), 33)) << "a movie without the property keeps it so";
  // Neither this call nor the next may have an effect: the first asks for a response size of a
  // display icon, the second passes a number where a point is needed. The size stays 7 by 8.
  Run("SetPostSize(" + Id("Shown") + ", #response, point(1, 2))");
  Run("SetPostSize(" + Id("Shown") + ", #display, 5)");
  EXPECT_EQ(Eval("GetPostSize(" + Id("Shown") + ", #display)"), "point(7, 8)");
}

// ---- Icon properties outside sprites.

TEST_F(ContextFunctions, IconPropertiesGoToTheKivoBranchForSprites) {
  // The links are shared beyond this test, so they are copied before stubs replace them and put
  // back at the end.
  KivoBranchLinks saved = KivoBranch();
  EXPECT_EQ(Eval("SetIconProperty(" + Id("Shown") + ", #width, 5)"), "1");
  EXPECT_EQ(Eval("SetIconProperty(" + Id("Spinner") + ", #width, 5)"), "0") << "no module takes it yet";
  KivoBranch().setIconProperty = [](uint32_t, uint32_t, const Value* v) -> int32_t {
    return g_calls.push_back("set " + std::to_string(ValueAsInteger(v))), 1;
  };
  // Answers with the icon's own number, which shows that the right icon reached the branch. For
  // the absent icon it would give 3000, so the empty text below means the branch was not asked.
  KivoBranch().getIconProperty = [](uint32_t icon, uint32_t, Value* out) { SetValueInteger(static_cast<int32_t>(icon & 0xFFFF), out); };
  EXPECT_EQ(Eval("SetIconProperty(" + Id("Spinner") + ", #width, 5)"), "1");
  EXPECT_EQ(Eval("GetIconProperty(" + Id("Spinner") + ", #width)"), std::to_string(Icon("Spinner") & 0xFFFF));
  EXPECT_EQ(Eval("GetIconProperty(65536 + 3000, #width)"), "");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"set 5"}));
  KivoBranch() = saved;
}

// ---- Page history and the word search.

class PagesAndSearch : public ContextFunctions {
 protected:
  void SetUp() override {
    // Must come first: it empties the lists and opens the piece, and the page ids stored in the
    // history below exist only after that.
    ContextFunctions::SetUp();
    // Pages count from 1, and a number outside the list gives 0, which ends a list of titles.
    Engine().GetRecentPage = [](int32_t n) -> uint32_t {
      return n >= 1 && n <= static_cast<int32_t>(g_history.size()) ? g_history[static_cast<size_t>(n - 1)] : 0;
    };
    Engine().ClearPageHistory = [] { g_history.clear(); };
    // Returns 1 even when the page stored for the hit is 0. This keeps a hit without a page apart
    // from a number past the last hit, for which it returns 0.
    Engine().GetSearchHit = [](uint8_t* hit, int32_t n) -> int32_t {
      if (n < 1 || n > static_cast<int32_t>(g_hits.size())) return 0;
      StoreU32LE(hit, g_hits[static_cast<size_t>(n - 1)]);
      return 1;
    };
    Engine().GetSearchMatchCount = []() -> int32_t { return static_cast<int32_t>(g_hits.size()); };
    // Gives back its own arguments as "from-to/context", so a test sees the range and context
    // after defaults and limits are applied.
    Engine().GetSearchHitText = [](int32_t from, int32_t to, int32_t context, int32_t) -> MemHandle {
      const std::string text = std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(context);
      return NewTextResult(text.data(), text.size());
    };
    // Logs the words, the scope's low 16 bits and the first five options. The answer 9 cannot be
    // mistaken for the 0 of a refused search.
    Engine().StartWordSearch = [](const char* words, uint32_t scope, uint16_t o1, int32_t o2, int32_t o3, int32_t o4,
                                  int32_t o5, int32_t, int32_t, int32_t) -> int32_t {
      g_calls.push_back(std::string(words) + " " + std::to_string(scope & 0xFFFF) + " " + std::to_string(o1) + " " +
                        std::to_string(o2) + " " + std::to_string(o3) + " " + std::to_string(o4) + " " +
                        std::to_string(o5));
      return 9;
    };
    g_history = {Icon("Page B"), Icon("Page A -- the first page")};
  }
};

TEST_F(PagesAndSearch, PageHistoryIdsAndTitleLists) {
  // Each title is in its short form and is followed by a return, so "Page A " keeps the space
  // before its dropped comment. With two pages in the history, a range that runs to 3 or to
  // 2147483647 stops after the second, and a range that starts beyond it is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"PageHistoryID(1)", Id("Page B")},
      {"PageHistoryID(2)", Id("Page A -- the first page")},
      {"PageHistoryID(3)", "0"},
      {"PageHistoryTitle(1, 3)", "Page B\rPage A \r"},
      {"PageHistoryTitle(2)", "Page A \r"},
      {"PageHistoryTitle(3, 1)", ""},
      {"PageHistoryTitle(0, 2147483647)", "Page B\rPage A \r"},  // ends with the history
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(Eval(call), want) << call;
  EXPECT_EQ(Eval("PurgePageHistory()"), "0");
  EXPECT_EQ(Eval("PageHistoryTitle(1, 3)"), "");
}

TEST_F(PagesAndSearch, FoundPagesTitlesAndTheTextAroundHits) {
  // The middle hit has no page: its id is 0, and it is left out of the titles.
  g_hits = {Icon("Page B"), 0, Icon("Page A -- the first page")};
  // With one argument GetTextContaining runs to the last hit with a context of 50, so 1 becomes
  // "1-3/50". A context of 40000 is cut to 32767. A start of 0, an end past the three hits or an
  // end before the start gives an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"PageFoundID(1)", Id("Page B")},
      {"PageFoundID(2)", "0"},
      {"PageFoundID(4)", "0"},
      {"PageFoundTitle(1, 9)", "Page B\rPage A \r"},  // a hit without a page is passed over
      {"PageFoundTitle(3)", "Page A \r"},
      {"GetTextContaining(1)", "1-3/50"},
      {"GetTextContaining(2, 3, 40000)", "2-3/32767"},
      {"GetTextContaining(0)", ""},
      {"GetTextContaining(2, 4)", ""},
      {"GetTextContaining(3, 2)", ""},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(Eval(call), want) << call;
}

TEST_F(PagesAndSearch, FindTextNeedsAScopeThatHoldsChildren) {
  // The option 65537 reaches the search as 1, its low 16 bits. Scope 0 is accepted though it names
  // no icon.
  EXPECT_EQ(Eval("FindText(\"cat dog\", 0, 65537, 2, 3)"), "9");
  EXPECT_EQ(Eval("FindText(\"cat\", " + Id("Book") + ")"), "9");
  EXPECT_EQ(Eval("FindText(\"cat\", " + Id("Scratch") + ")"), "0");
  EXPECT_EQ(Eval("FindText(\"cat\", 65536 + 3000)"), "0");
  // Two entries for four calls: a calculation, which holds no children, and an absent icon are
  // refused before the search starts.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"cat dog 0 1 2 3 0 0",
                                               "cat " + std::to_string(Icon("Book") & 0xFFFF) + " 0 0 0 0 0"}))
      << "the first option is a 16-bit number";
}

TEST_F(PagesAndSearch, KeywordsJoinTheWordList) {
  // Each word ends with a zero byte and an empty word ends the list. The byte after it must not
  // show up in the joined text. The stub answers for whatever icon it is given, so the empty
  // result for the absent icon comes from Keywords itself.
  Text().LoadIconWordList = [](uint32_t, int32_t* size) -> MemHandle {
    static const char list[] = "alpha\0beta\0gamma\0\0\x01";
    *size = sizeof list - 1;
    return NewTextResult(list, sizeof list - 1);
  };
  EXPECT_EQ(Eval("Keywords(" + Id("Shown") + ")"), "alpha beta gamma");
  EXPECT_EQ(Eval("Keywords(65536 + 3000)"), "");
}

// ---- The page of an icon and short titles.

TEST_F(ContextFunctions, PageContainingFindsTheFrameworksDirectChild) {
  const std::string pageA = Id("Page A -- the first page");
  // Without a second argument the nearest framework counts: Deeper gives Inner page. Naming Book
  // makes the walk go on upwards to Page A. The answer is 0 if the named icon is no framework or
  // does not enclose the first one.
  const std::pair<std::string, std::string> cases[] = {
      {"PageContaining(" + Id("Deep") + ")", pageA},
      {"PageContaining(" + pageA + ")", pageA},
      {"PageContaining(" + Id("Deeper") + ")", Id("Inner page")},
      {"PageContaining(" + Id("Deeper") + ", " + Id("Book") + ")", pageA},
      {"PageContaining(" + Id("Deep") + ", " + Id("Inner book") + ")", "0"},
      {"PageContaining(" + Id("Deep") + ", " + Id("Scratch") + ")", "0"},
      {"PageContaining(" + Id("Scratch") + ")", "0"},
      {"PageContaining(65536 + 3000)", "0"},
      // Parents that loop end the walk.
      {"PageContaining(" + std::to_string(MakeNodeId(EngineRig::kFile, loopB_)) + ")", "0"},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(Eval(call), want) << call;
}

TEST_F(ContextFunctions, IconTitleShortDropsTheCommentAndResolvesEscapes) {
  // The icon is looked up by its title as stored, comment and backslashes included. The short form
  // ends at the first unescaped double hyphen and keeps the space before it, and each escaped
  // hyphen loses its backslash.
  const std::pair<std::string, std::string> cases[] = {
      {"IconTitleShort(" + Id("Page A -- the first page") + ")", "Page A "},
      {"IconTitleShort(" + Id("Escaped \\-\\- title -- comment") + ")", "Escaped -- title "},
      {"IconTitleShort(" + Id("Shown") + ")", "Shown"},
      {"IconTitleShort(65537)", ""},
      {"IconTitleShort(65536 + 3000)", ""},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(Eval(call), want) << call;
}

}  // namespace
