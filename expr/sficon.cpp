/*
 * Answers script calls that walk the icon structure, look up icon types, titles and logged icons,
 * show or erase an icon's display, set its layer, and reset decision paths or media children. Icon
 * arguments are first turned into ids, where 0 stands for unusable, and the work then goes to the
 * node store, Engine() or Display(). Failure mostly gives 0; IconIDHandler also reports through
 * EvalStatus and EvalMessage. Many services are tested before the call, so a missing one makes
 * that step do nothing. The busy flags outlive the calls and let some display handlers refuse to
 * run inside themselves.
 */
#include "expr/sficon.h"

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/str.h"
#include "base/str_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/sfuncs.h"
#include "expr/sysvar.h"
#include "expr/title.h"

namespace {

// Icon type names: string 6972 + type - 1.
constexpr int32_t kIconTypeNames = 6972;
// Title lookup errors of IconID.
constexpr int kErrNoSuchIcon = 23;
constexpr int kErrTitleNotUnique = 26;
constexpr int kErrReservedTitle = 28;
// The file IconID looks titles up in.
constexpr uint16_t kPieceWorld = 1;
// StoredTitle gets no size, so a buffer passed to it must be this long.
constexpr int kTitleBuffer = 410;
// Display objects of a Calc icon's and a Video icon's own drawing.
constexpr int32_t kCalcObject = 10;
constexpr int32_t kVideoObject = 11;
// Response handler messages.
constexpr uint32_t kResponseDisplay = 17;
constexpr uint32_t kResponseErase = 18;
// Node attributes read here.
constexpr NodeAttrCode kAttrDecisionBranching = 0x02000418;
constexpr NodeAttrCode kAttrCountdown = 0x01000430;
constexpr NodeAttrCode kAttrDrawnDirect = 10;
constexpr uint16_t kPropTimeLimit = 1057;
constexpr uint16_t kPropTriggerValue = 1058;
constexpr int32_t kTriggerKindProperty = 10;
constexpr int32_t kTriggerFlags = 128;

// The next-sibling link in a stored structure record (parent at 4, next sibling at 6, first child at 8).
constexpr uint32_t kStructNextSibling = 6;

uint32_t Type(NodeId id) { return NodeGetType(id); }
bool TypeShowsDisplay(uint32_t t) {
  return t == kNodeDisplay || t == kNodeInteraction || t == kNodeMovie || t == kNodeSprite;
}
// A valid icon that is no system node, else 0.
NodeId DisplayableArgument(int argc, Value* argv, int at) {
  const NodeId id = IconArgument(argc, argv, at);
  return id && !IsSystemNode(id) ? id : 0;
}

// The icon's title as the title functions give it, else the title the node store keeps.
void StoredTitle(NodeId id, char* title /* kTitleBuffer */) {
  // Cleared first, so an unusable id leaves an empty title. The node store is asked only when the
  // title functions give nothing or an empty string.
  title[0] = 0;
  if (!id || !NodeIsValid(id) || IsSystemNode(id)) return;
  if (GetIconTitle(id, title, kTitleBuffer) <= 0 || !*title) NodeGetTitle(id, title, kTitleBuffer);
}

MemHandle TitleOf(NodeId id) {
  char title[kTitleBuffer] = {};
  StoredTitle(id, title);
  return *title ? StrNewHandle(title) : 0;
}

// ---- structure

// The sibling walk is what a Calc that visits every icon calls most: the icon's structure record is
// read once, for the check and for its next-sibling link.
int32_t IconNextHandler(int argc, Value* argv) {
  if (argc < 1) return 0;
  const NodeId id = static_cast<NodeId>(ValueInteger(&argv[0]));
  const uint16_t world = NodeWorld(id), index = NodeIndex(id);
  if (!WorldIsOpen(world) || index < 1 || index >= WorldNodeCount(world)) return 0;
  uint32_t available = 0;
  const uint8_t* record = NodeRecordSpan(id, &available);
  // The next-sibling link takes bytes 6 and 7, so the record must hold at least 8. The type sits
  // in the top 4 bits of the first word: 0x30000012 gives 3.
  const uint32_t type = available >= 8 ? LoadU32LE(record) >> 28 : 0;
  if (type < kNodeDisplay || type > kNodeLorekin) return 0;
  // The link is an index in the icon's own file and needs the file number added to become an id; 0
  // ends the list.
  const uint16_t next = LoadU16LE(record + kStructNextSibling);
  return next ? static_cast<int32_t>(MakeNodeId(world, next)) : 0;
}
int32_t IconPrevHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  return id ? static_cast<int32_t>(NodePrevSibling(id)) : 0;
}
int32_t IconParentHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  return id ? static_cast<int32_t>(NodeParent(id)) : 0;
}
int32_t IconNumChildrenHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  const int list = ChildListArgument(argc, argv, 1);
  return id && list ? NodeChildCountOf(id, list) : 0;
}
int32_t IconFirstChildHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  const int list = ChildListArgument(argc, argv, 1);
  return id && list ? static_cast<int32_t>(NodeFirstChildOf(id, list)) : 0;
}
int32_t IconLastChildHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  const int list = ChildListArgument(argc, argv, 1);
  if (!id || !list) return 0;
  const int count = NodeChildCountOf(id, list);
  return count > 0 ? static_cast<int32_t>(NodeNthChild(count, id, list)) : 0;
}
// The icon need not be a direct child: for one nested deeper, the climb finds the ancestor
// directly below the parent and answers with its place, say 3 for anything inside the third child.
// That ancestor must be in the list asked for.
int32_t ChildIDToNumHandler(int argc, Value* argv) {
  const NodeId parent = IconArgument(argc, argv, 0);
  const NodeId icon = IconArgument(argc, argv, 1);
  const int list = ChildListArgument(argc, argv, 2);
  if (!parent || !icon || !list || NodeWorld(parent) != NodeWorld(icon)) return 0;
  // The direct child of the parent that holds the icon; a damaged file's parent links may loop, so the
  // climb is bounded by the file's node count.
  NodeId child = icon;
  uint32_t steps = WorldNodeCount(NodeWorld(icon));
  while (child && NodeParent(child) != parent && steps--) child = NodeParent(child);
  // The climb may also have stopped at the top or at its step limit, so the parent is checked
  // again.
  if (!child || NodeParent(child) != parent || !NodeInChildList(parent, child, list)) return 0;
  int position = 1;
  // The position limit ends the walk if the sibling links loop.
  for (NodeId c = NodeFirstChildOf(parent, list); c && c != child && position <= 0xFFFF; c = NodeNextSibling(c))
    ++position;
  return position;
}
int32_t ChildNumToIDHandler(int argc, Value* argv) {
  const NodeId parent = IconArgument(argc, argv, 0);
  const int list = ChildListArgument(argc, argv, 2);
  const int32_t n = argc > 1 ? ValueInteger(&argv[1]) : 0;
  // Positions run from 1 to the child count; a missing one reads as 0 and is refused.
  if (!parent || !list || n < 1 || n > NodeChildCountOf(parent, list)) return 0;
  return static_cast<int32_t>(NodeNthChild(n, parent, list));
}
int32_t IconTypeHandler(int argc, Value* argv) {
  const NodeId id = IconArgument(argc, argv, 0);
  return id ? static_cast<int32_t>(Type(id)) : 0;
}
// Takes a type number, as IconTypeHandler gives it, not an icon id.
MemHandle IconTypeNameHandler(int argc, Value* argv) {
  const int32_t type = argc > 0 ? ValueInteger(&argv[0]) : 0;
  if (type < 1 || type > 15) return 0;
  char name[64] = {};
  LoadResString(name, sizeof name, kIconTypeNames, type - 1);
  return *name ? StrNewHandle(name) : 0;
}
MemHandle IconTitleHandler(int argc, Value* argv) { return TitleOf(IconArgument(argc, argv, 0)); }

// Both variables are written on each call, so a success (code 0) puts a cleared value over the
// message of an earlier failure.
void SetEvalResult(int code, const char* title) {
  Value status;
  ClearValue(&status);
  SetValueInteger(code, &status);
  SetSysVarValue(GetCallingIcon(), SysVarIdByName("EvalStatus"), 0, &status);
  Value message;
  ClearValue(&message);
  if (code) {
    const int32_t n = static_cast<int32_t>(std::strlen(title));
    AdoptValueText(&message, FormatCompileError(code, title, 0, n));
  }
  // The variables take the values over.
  SetSysVarValue(GetCallingIcon(), SysVarIdByName("EvalMessage"), 0, &message);
}

int32_t IconIDHandler(int argc, Value* argv) {
  if (argc < 1) return SetEvalResult(kErrNoSuchIcon, ""), 0;
  if (ValueType(&argv[0]) == kValueString) {
    std::string title = LockValueText(&argv[0]);
    UnlockValueText(&argv[0]);
    int unique = 0;
    const uint16_t index = title.empty() || IsReservedTitle(title.c_str())
                               ? 0
                               : FindNodeByTitle(kPieceWorld, title.c_str(), 0, &unique);
    // The order matters: index is also 0 for empty and reserved titles, so those are told apart
    // before the not-found test. A title that is not unique gives error 26 and id 0, although a
    // node was found.
    const int err = title.empty() ? kErrNoSuchIcon
                    : IsReservedTitle(title.c_str()) ? kErrReservedTitle
                    : !index ? kErrNoSuchIcon
                    : !unique ? kErrTitleNotUnique
                    : 0;
    const NodeId id = err ? 0 : MakeNodeId(kPieceWorld, index);
    SetEvalResult(err, title.c_str());
    return static_cast<int32_t>(id);
  }
  Value number;
  CopyValue(&number, &argv[0]);
  ConvertValue(&number, kValueInteger);
  // Only the low 16 bits count, so 65541 looks up node 5, while the error text shows the whole
  // number.
  const NodeId id = MakeNodeId(kPieceWorld, static_cast<uint16_t>(ValueInteger(&number)));
  char text[16];
  IntegerText(ValueInteger(&number), text);
  FreeValue(&number);
  if (!NodeIsValid(id)) return SetEvalResult(kErrNoSuchIcon, text), 0;
  SetEvalResult(0, "");
  return static_cast<int32_t>(id);
}

// ---- the icon log

int32_t LogLength() { return Engine().GetIconLogLength ? Engine().GetIconLogLength() : 0; }
NodeId LogEntry(int32_t n) { return Engine().GetIconLogEntry ? Engine().GetIconLogEntry(n) : 0; }

int32_t IconLogIDHandler(int argc, Value* argv) {
  const int32_t n = argc > 0 ? ValueInteger(&argv[0]) : 0;
  // The length itself is accepted too, so with a length of 5 the numbers 0 to 5 are passed on.
  if (n < 0 || n > LogLength()) return 0;
  return static_cast<int32_t>(LogEntry(n));
}

MemHandle IconLogTitleHandler(int argc, Value* argv) {
  const int32_t length = LogLength();
  int32_t from = argc > 0 ? ValueInteger(&argv[0]) : 0;
  int32_t to = argc > 1 ? ValueInteger(&argv[1]) : from;
  // A range wholly outside the log on one side gives nothing; otherwise its ends are pulled in.
  // With length 5, the range 8 to 3 gives entries 5, 4 and 3 in that order.
  if ((from < 0 && to < 0) || (from > length && to > length)) return 0;
  auto clamp = [length](int32_t x) { return x < 0 ? 0 : x > length ? length : x; };
  from = clamp(from);
  to = clamp(to);
  std::string joined;
  const int32_t step = from <= to ? 1 : -1;
  for (int32_t at = from;; at += step) {
    const NodeId id = LogEntry(at);
    char title[kTitleBuffer] = {};
    StoredTitle(id, title);
    // Entries without an icon add no line.
    if (id) {
      if (!joined.empty()) joined += '\r';
      joined += title;
    }
    if (at == to) break;
  }
  return joined.empty() ? 0 : NewTextResult(joined.data(), joined.size());
}

// ---- showing and erasing

bool g_display_busy = false;
// Display and erase responses have separate flags, so one can run inside the other but not inside
// itself.
bool g_display_response_busy = false;
bool g_erase_response_busy = false;

// Marks a busy flag for the life of the call; a call that finds it set gives up.
class Busy {
 public:
  // The flag's old state is kept in entered_ before the body sets the flag. Only the call that
  // found it clear resets it, or a refused inner call would unlock the outer one.
  explicit Busy(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
  ~Busy() {
    if (entered_) flag_ = false;
  }
  bool entered() const { return entered_; }

 private:
  bool& flag_;
  bool entered_;
};

void ShowIcon(NodeId id) {
  const uint32_t t = Type(id);
  if (t == kNodeDisplay || t == kNodeInteraction || t == kNodeSprite) {
    if (Display().DisplayIconNow) Display().DisplayIconNow(id);
  } else if (t == kNodeMovie) {
    if (Engine().ShowIconMovie) Engine().ShowIconMovie(id);
  }
}

bool HasObject(NodeId id, int32_t sub) {
  return Display().IconObjectExists && Display().IconObjectExists(id, sub);
}

int32_t DisplayIconHandler(int argc, Value* argv) {
  Busy busy(g_display_busy);
  if (!busy.entered()) return 0;
  if (const NodeId id = DisplayableArgument(argc, argv, 0)) ShowIcon(id);
  return 0;
}

int32_t DisplayIconNoEraseHandler(int argc, Value* argv) {
  const NodeId id = DisplayableArgument(argc, argv, 0);
  if (!id) return 0;
  // This must be asked before the display call, which may create the object. Only an icon that had
  // no object gets its automatic erasing turned off; an object already there keeps its setting.
  const bool had = HasObject(id, 0);
  DisplayIconHandler(argc, argv);
  if (!had && TypeShowsDisplay(Type(id)) && Display().SetIconObjectAutoErase) Display().SetIconObjectAutoErase(id, 0, 0);
  return 0;
}

int32_t EraseAllHandler(int, Value*) {
  Display().DropAllObjectFocus();
  return 0;
}

int32_t EraseIconHandler(int argc, Value* argv) {
  if (argc > 0 && ValueInteger(&argv[0]) == -1) return EraseAllHandler(0, nullptr);
  const NodeId id = DisplayableArgument(argc, argv, 0);
  // The icon in whose context the call runs is not erased.
  if (!id || id == Engine().ContextIcon) return 0;
  const uint32_t t = Type(id);
  // The drawing of a Calc or Video icon is kept under its own object number; other icons use 0.
  const int32_t sub = t == kNodeCalc ? kCalcObject : t == kNodeVideo ? kVideoObject : 0;
  if (Display().EraseIconObject) Display().EraseIconObject(id, sub);
  return 0;
}

void SendResponse(int argc, Value* argv, uint32_t kind) {
  const NodeId id = DisplayableArgument(argc, argv, 0);
  if (!id || !NodeParentIsInteraction(id)) return;
  // The message record: its kind first, the rest cleared for the handler.
  uint32_t message[8] = {kind};
  if (Engine().SendResponseMessage) Engine().SendResponseMessage(id, message);
  if (Display().UpdateScreen) Display().UpdateScreen();
}

int32_t DisplayResponseHandler(int argc, Value* argv) {
  Busy busy(g_display_response_busy);
  if (busy.entered()) SendResponse(argc, argv, kResponseDisplay);
  return 0;
}

int32_t EraseResponseHandler(int argc, Value* argv) {
  Busy busy(g_erase_response_busy);
  if (busy.entered()) SendResponse(argc, argv, kResponseErase);
  return 0;
}

// The layer comes first, the icon second. Without a second argument the context icon is meant; a
// second argument that is unusable ends the call and does not fall back to it.
int32_t LayerDisplayHandler(int argc, Value* argv) {
  const uint32_t context = Engine().ContextIcon;
  NodeId id = 0;
  if (argc > 1) {
    id = DisplayableArgument(argc, argv, 1);
  } else if (NodeIsValid(context) && !IsSystemNode(context)) {
    id = context;
  }
  if (!id || !TypeShowsDisplay(Type(id))) return 0;
  const bool movie = Type(id) == kNodeMovie;
  int32_t layer = argc > 0 ? ValueInteger(&argv[0]) : 0;
  // The layer is held to the signed 16-bit range, so 40000 becomes 32767. A movie goes no lower
  // than 1, so -5 becomes 1 for it.
  layer = layer < -32768 ? -32768 : layer > 32767 ? 32767 : layer;
  if (movie && layer < 2) layer = 1;
  if (id == context) {
    // Its display is being built: the layer replaces the icon's own when the object is made.
    if (movie) {
      if (Engine().SetMovieLayerOverride) Engine().SetMovieLayerOverride(id, layer);
    } else if (Display().SetLayerOverride) {
      Display().SetLayerOverride(id, layer);
    }
    return 0;
  }
  if (!HasObject(id, 0)) return 0;
  if (!movie && Display().RedrawIconObjectAtDepth) {
    // Layer 3 gives depth 4 and layer 0 gives depth 2, unless the attribute forces 8. A movie
    // skips this redraw and only has its layer set.
    const int32_t depth = NodeGetAttr(id, kAttrDrawnDirect) ? 8 : layer >= 1 ? 4 : 2;
    Display().RedrawIconObjectAtDepth(id, 0, depth);
  }
  if (Display().SetObjectLayer) Display().SetObjectLayer(id, 0, layer, 1);
  if (Display().UpdateScreen) Display().UpdateScreen();
  return 0;
}

// ---- decision paths and media children

int32_t ReplaceSelectionHandler(int argc, Value* argv) {
  EngineServices& e = Engine();
  // Without an argument the current child of the current decision is meant. All paths are set only
  // when none is marked yet and the branching attribute is 1; otherwise just that path is set.
  if (argc < 1) {
    const NodeId decision = e.GetCurrentDecision ? e.GetCurrentDecision() : 0;
    if (!NodeIsValid(decision) || Type(decision) != kNodeDecision) return 0;
    const NodeId path = e.GetIconCurrentChild ? e.GetIconCurrentChild(decision) : 0;
    if (!path) return 0;
    const int32_t marked = e.CountReplacedPaths ? e.CountReplacedPaths(decision) : 0;
    if (marked == 0 && NodeGetAttr(decision, kAttrDecisionBranching) == 1) {
      if (e.SetAllPathsReplaced) e.SetAllPathsReplaced(decision);
    } else if (e.SetPathReplaced) {
      e.SetPathReplaced(path, 1);
    }
    return 0;
  }
  const NodeId id = IconArgument(argc, argv, 0);
  if (!id) return 0;
  // With an argument, the icon or its parent chooses the work: a decision sets all its paths, a
  // decision's child sets its own, and a child of a movie or sound gets its countdown or trigger
  // set up. Others are ignored.
  if (Type(id) == kNodeDecision) {
    if (e.SetAllPathsReplaced) e.SetAllPathsReplaced(id);
    return 0;
  }
  const NodeId parent = NodeParent(id);
  const uint32_t parentType = parent ? Type(parent) : 0;
  if (parentType == kNodeDecision) {
    if (e.SetPathReplaced) e.SetPathReplaced(id, 1);
  } else if (parentType == kNodeMovie || parentType == kNodeSound) {
    if (e.SetChildSyncFlag) e.SetChildSyncFlag(id);
    if (e.DecrementSyncCount) e.DecrementSyncCount();
    if (NodeGetAttr(id, kAttrCountdown) == 1) {
      const double seconds = e.GetIconPropertyReal ? e.GetIconPropertyReal(id, kPropTimeLimit, 0) : 0;
      const double ms = seconds * 1000;
      // Limited before the cast, as converting a double that does not fit an int32_t is undefined:
      // 2.5 s gives 2500 ms, 3000000 s gives 2147483647.
      const int32_t limit = ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms < 0 ? 0 : static_cast<int32_t>(ms);
      if (e.ShowCountdownClock) e.ShowCountdownClock(id, limit, 0, 1);
    } else {
      Value current;
      ClearValue(&current);
      // A result of 0 means the value was read, and it is then made an integer. When the service
      // is missing or fails, 0 stands in, so the trigger has a value to start from either way.
      if (e.EvaluateIconProperty && e.EvaluateIconProperty(id, kPropTriggerValue, &current, 0) == 0)
        ConvertValue(&current, kValueInteger);
      else
        SetValueInteger(0, &current);
      if (e.AddTrigger) e.AddTrigger(kTriggerKindProperty, id, kPropTriggerValue, kTriggerFlags, 0);
      if (e.SetTriggerValue) e.SetTriggerValue(id, kPropTriggerValue, &current);
      FreeValue(&current);
    }
  }
  return 0;
}

}  // namespace

// Gives 0 both for a missing argument and for an id that names no valid node, so callers need one
// test. System nodes are let through; DisplayableArgument drops them.
NodeId IconArgument(int argc, Value* argv, int at) {
  if (argc <= at) return 0;
  const NodeId id = static_cast<NodeId>(ValueInteger(&argv[at]));
  return NodeIsValid(id) ? id : 0;
}

// Scripts number the lists 0 to 2, the node store 2 to 4, so 1 gives 3. A missing argument counts
// as 0 and means list 2; another number, such as 5, gives 0, which the callers treat as failure.
int ChildListArgument(int argc, Value* argv, int at) {
  const int32_t n = argc > at ? ValueInteger(&argv[at]) : 0;
  return n == 0 ? 2 : n == 1 ? 3 : n == 2 ? 4 : 0;
}

void InstallIconFunctions() {
  SetSysFuncHandler(31148, IconNextHandler);
  SetSysFuncHandler(31149, IconPrevHandler);
  SetSysFuncHandler(31150, IconNumChildrenHandler);
  SetSysFuncHandler(31151, IconFirstChildHandler);
  SetSysFuncHandler(31152, IconLastChildHandler);
  SetSysFuncHandler(31153, IconParentHandler);
  SetSysFuncHandler(31154, ChildIDToNumHandler);
  SetSysFuncHandler(31155, ChildNumToIDHandler);
  SetSysFuncHandler(31172, IconTypeHandler);
  SetSysFuncTextHandler(31156, IconTypeNameHandler);
  SetSysFuncHandler(31261, IconIDHandler);
  SetSysFuncTextHandler(31050, IconTitleHandler);
  SetSysFuncHandler(31133, IconLogIDHandler);
  SetSysFuncTextHandler(31115, IconLogTitleHandler);
  SetSysFuncHandler(31110, DisplayIconHandler);
  SetSysFuncHandler(31127, DisplayIconNoEraseHandler);
  SetSysFuncHandler(31116, EraseIconHandler);
  SetSysFuncHandler(31113, EraseAllHandler);
  SetSysFuncHandler(31262, DisplayResponseHandler);
  SetSysFuncHandler(31263, EraseResponseHandler);
  SetSysFuncHandler(31119, LayerDisplayHandler);
  SetSysFuncHandler(31080, ReplaceSelectionHandler);
}
