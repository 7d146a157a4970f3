/*
 * Implements the system functions that re-point motions and responses, read and set display and
 * response areas, list visited and found pages, search text and find the page around an icon.
 * InstallContextFunctions binds the function numbers to the handlers. Handlers that are given
 * icons test that these are usable, then work on node properties or hand over to the engine, text
 * and branch services. Position and size requests pass through a PostArea, so display and response
 * areas share one path to the returned point.
 */
#include "expr/sfcontxt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/listref.h"
#include "expr/sfback.h"
#include "expr/sfgen.h"
#include "expr/sfuncs.h"
#include "expr/title.h"
#include "shell/services.h"
#include "text/services.h"

// Default links that do nothing: the setter answers 0, the getter gives empty text and the type
// list gives 0. Having them means SetIconProperty and GetIconProperty can call through without
// testing for an empty link.
KivoBranchLinks::KivoBranchLinks() {
  setIconProperty = [](uint32_t, uint32_t, const Value*) -> int32_t { return 0; };
  getIconProperty = [](uint32_t, uint32_t, Value* out) { SetValueText(out, ""); };
  assetTypeList = []() -> MemHandle { return 0; };
}

// One instance for the whole program, made on first use and returned by reference, so links
// assigned elsewhere take effect for later calls here.
KivoBranchLinks& KivoBranch() {
  static KivoBranchLinks links;
  return links;
}

// A buffer with any room is always terminated, and is left empty for an icon that is not a usable
// user icon. Stripping comes before the copy, so the cut to size - 1 characters falls on the
// stripped title.
void IconShortTitle(uint32_t icon, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  if (!IsUsableUserIcon(icon)) return;
  char title[kTitleMax + 1] = "";
  // The stored title stands in while the compiler's title link is not filled.
  if (GetIconTitle(icon, title, sizeof title) <= 0 || !title[0]) NodeGetTitle(icon, title, sizeof title);
  StripEscapesAndComment(title);
  std::strncpy(buffer, title, static_cast<size_t>(size - 1));
  buffer[size - 1] = 0;
}

namespace {

constexpr uint16_t kPropPosition = 5;
constexpr uint16_t kPropTimeLimitPoint = 7;
constexpr uint16_t kPropMotionTarget = 12;
constexpr uint16_t kPropEntryRect = 13;
constexpr uint16_t kPropMovieFrame = 28;
constexpr uint16_t kPropHostedMovie = 33;
constexpr uint16_t kPropHotObject = 30;
constexpr uint16_t kPropTargetObject = 39;
constexpr uint16_t kPropDisplaySize = 75;
constexpr uint32_t kAttrHasCalc = 1;
constexpr uint32_t kAttrTargetMovable = 0x20306C0;
constexpr uint32_t kAttrResponseRect = 0x3010008;
constexpr uint32_t kResponseTextEntry = 2;
constexpr uint32_t kResponseArea = 3;
constexpr uint32_t kResponseTargetArea = 4;
constexpr uint32_t kResponseButton = 7;
constexpr uint32_t kResponseTimeLimit = 9;
constexpr uint32_t kResponseHotObject = 11;
constexpr int32_t kTimeLimitSymbol = 51;
constexpr int32_t kWaitButtonOwner = 4;
constexpr int32_t kDefaultContext = 50;
constexpr int32_t kMaxContext = 32767;

int32_t Int(const Value* v) { return ValueAsInteger(v); }
bool IsInteger(const Value* v) { return ValueType(v) == kValueInteger; }
bool IsSymbolValue(const Value* v) { return ValueType(v) == kValueSymbol; }
// A constant that was not interned has id 0; the middle test keeps it from matching a symbol whose
// id is also 0.
bool IsSymbol(const Value* v, int n) { return IsSymbolValue(v) && ConstantSymbol(n) && ValueRefId(v) == ConstantSymbol(n); }
bool HasDisplay(uint32_t type) {
  return type == kNodeDisplay || type == kNodeInteraction || type == kNodeMovie || type == kNodeSprite;
}

// ---- Re-pointing.

int32_t SetMotionObject(int argc, Value* argv) {
  if (argc != 2 || !IsInteger(&argv[0]) || !IsInteger(&argv[1])) return 0;
  const uint32_t motion = RawIconArgument(argc, argv, 0), object = RawIconArgument(argc, argv, 1);
  if (!IsUsableIcon(motion) || !IsUsableIcon(object)) return 0;
  // Starts zeroed and takes at most eight stored bytes, so bytes 4 to 7 survive the change; only
  // the first four, the object's node index and sub number, are rewritten.
  uint8_t target[8] = {};
  uint32_t length = 0;
  if (const uint8_t* p = NodeLock(motion, kPropMotionTarget, &length)) {
    std::memcpy(target, p, length < sizeof target ? length : sizeof target);
    NodeUnlock(motion, kPropMotionTarget, 0);
  }
  const uint16_t node = NodeIndex(object);
  const uint16_t sub = NodeGetType(object) == kNodeCalc ? 10 : 0;
  // The motion already points there: answer 1 without writing the property again. The test for 0
  // keeps an empty property from counting as a match.
  if (NodeGetType(motion) == kNodeMotion && LoadU16LE(target) != 0 && LoadU16LE(target) == node &&
      LoadU16LE(target + 2) == sub)
    return 1;
  StoreU16LE(target, node);
  StoreU16LE(target + 2, sub);
  return NodeSetPropData(motion, kPropMotionTarget, target, sizeof target) == 0 ? 1 : 0;
}

// Shared by both re-pointing functions; the response's own kind, not the function called, decides
// which property is written. It returns 1 on every path, whether the call was refused or carried
// out.
int32_t RepointResponse(int argc, Value* argv) {
  if (argc != 2 || !IsInteger(&argv[0]) || !IsInteger(&argv[1])) return 1;
  const uint32_t response = RawIconArgument(argc, argv, 0), object = RawIconArgument(argc, argv, 1);
  if (!IsUsableIcon(response) || !IsUsableIcon(object)) return 1;
  const uint32_t kind = NodeGetSubtype(response);
  if (kind != kResponseTargetArea && kind != kResponseHotObject) return 1;
  const uint32_t parent = NodeParent(response);
  if (!parent || NodeGetType(parent) != kNodeInteraction) return 1;
  const bool display = HasDisplay(NodeGetType(object));
  if (!display && !NodeGetAttr(object, kAttrHasCalc)) return 1;
  const uint16_t sub = display ? 0 : 10;
  uint8_t reference[4];
  StoreU16LE(reference, NodeIndex(object));
  StoreU16LE(reference + 2, sub);
  if (kind == kResponseTargetArea) {
    // The object is made movable only once the reference is stored, and only if it has a display.
    // The engine's own flags for the icon, where it returns any, get the movable bit as well.
    if (NodeSetPropData(response, kPropTargetObject, reference, sizeof reference) == 0 && display &&
        !NodeGetAttr(object, kAttrTargetMovable)) {
      NodeSetAttr(object, kAttrTargetMovable, 1);
      if (uint16_t* flags = Engine().IconExecFlags(NodeIndex(object))) flags[0] |= kExecAMovable;
    }
  } else if (NodeSetPropData(response, kPropHotObject, reference, sizeof reference) == 0) {
    // The response gets a copy of the object's current rect. The fallback is assigned again after
    // a failed call, which may have left r partly written.
    plat::RECT r{0, 0, 1, 1};
    if (!Display().GetIconObjectRect(object, sub, &r)) r = {0, 0, 1, 1};
    uint8_t rect[8];
    StoreI16LE(rect, static_cast<int16_t>(r.left));
    StoreI16LE(rect + 2, static_cast<int16_t>(r.top));
    StoreI16LE(rect + 4, static_cast<int16_t>(r.right));
    StoreI16LE(rect + 6, static_cast<int16_t>(r.bottom));
    NodeSetAttrBytes(response, kAttrResponseRect, rect);
  }
  return 1;
}

int32_t SetTargetObject(int argc, Value* argv) { return RepointResponse(argc, argv); }
int32_t SetHotObject(int argc, Value* argv) {
  if (argc != 2 || !IsInteger(&argv[0]) || !IsInteger(&argv[1])) return 0;
  return RepointResponse(argc, argv) ? 0 : 1;
}

// ---- Post points and sizes.

Value* MakePoint(Value* result, int32_t x, int32_t y) {
  if (ObjectValue* point = NewObjectValue(kValuePoint, 0, result)) SetPointCoords(point, x, y);
  return result;
}

// The answer before it becomes a point: found false makes GetPost return the cleared result, and
// positionOnly makes it refuse a size request.
struct PostArea {
  bool found = false;
  bool positionOnly = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

PostArea FromRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  PostArea a;
  a.found = true;
  a.x = left;
  a.y = top;
  a.width = right - left;
  a.height = bottom - top;
  return a;
}

// The i16 pair at a byte offset of a node property; false when the property is absent or too short.
bool PropPair(uint32_t icon, uint16_t tag, uint32_t at, int32_t* a, int32_t* b) {
  uint32_t length = 0;
  const uint8_t* p = NodeLock(icon, tag, &length);
  if (!p) return false;
  const bool ok = length >= at + 4;
  if (ok) {
    *a = LoadI16LE(p + at);
    *b = LoadI16LE(p + at + 2);
  }
  NodeUnlock(icon, tag, 0);
  return ok;
}

PostArea DisplayArea(uint32_t icon, bool size) {
  PostArea a;
  const uint32_t type = NodeGetType(icon);
  int32_t pair[2] = {0, 0};
  if (!size) {
    if (!HasDisplay(type)) return a;
    NodeGetPointProp(icon, kPropPosition, pair);
    a.found = true;
    a.x = pair[0];
    a.y = pair[1];
    return a;
  }
  if (type == kNodeDisplay || type == kNodeInteraction || type == kNodeSprite) {
    NodeGetPointProp(icon, kPropDisplaySize, pair);
    a.found = true;
  } else if (type == kNodeMovie) {
    a.found = PropPair(icon, kPropMovieFrame, 16, &pair[0], &pair[1]) ||
              PropPair(icon, kPropHostedMovie, 8, &pair[0], &pair[1]);
  }
  a.width = pair[0];
  a.height = pair[1];
  return a;
}

PostArea ResponseArea(uint32_t icon) {
  const uint32_t parent = NodeParent(icon);
  if (!parent || NodeGetType(parent) != kNodeInteraction) {
    // Outside an interaction just a Wait icon has an area, that of its button: 77 by 21 at (4, 4)
    // when the engine gives none.
    if (NodeGetType(icon) != kNodeWait) return {};
    plat::RECT r{4, 4, 81, 25};
    if (!Engine().GetButtonResponseRect(icon, kWaitButtonOwner, &r)) r = {4, 4, 81, 25};
    return FromRect(r.left, r.top, r.right, r.bottom);
  }
  int32_t r[4] = {};
  switch (NodeGetSubtype(icon)) {
    case kResponseTextEntry:
      // The entry rect is kept on the interaction, not on the response. Without one the area is
      // 170 by 18 at (150, 150).
      if (!NodeGetRectProp(parent, kPropEntryRect, r)) return FromRect(150, 150, 320, 168);
      return FromRect(r[0], r[1], r[2], r[3]);
    case kResponseArea:
    case kResponseTargetArea:
    case kResponseButton:
      NodeGetBounds(icon, r);
      return FromRect(r[0], r[1], r[2], r[3]);
    // With the point at (100, 80) and a hotspot of (16, 16) the area starts at (84, 64). The zero
    // right and bottom make the width and height meaningless, and positionOnly keeps GetPost from
    // returning them.
    case kResponseTimeLimit: {
      int32_t point[2] = {0, 0};
      NodeGetPointProp(icon, kPropTimeLimitPoint, point);
      PostArea a = FromRect(point[0] - Shell().SymbolHotspotX(kTimeLimitSymbol),
                            point[1] - Shell().SymbolHotspotY(kTimeLimitSymbol), 0, 0);
      a.positionOnly = true;
      return a;
    }
    default: return {};
  }
}

template <bool Size>
Value* GetPost(Value* result, int argc, Value* argv) {
  ClearValue(result);
  const uint32_t icon = RawIconArgument(argc, argv);
  if (argc < 2 || !IsUsableIcon(icon)) return result;
  PostArea a;
  if (IsSymbol(&argv[1], kSymDisplay))
    a = DisplayArea(icon, Size);
  else if (IsSymbol(&argv[1], kSymResponse))
    a = ResponseArea(icon);
  if (!a.found || (Size && a.positionOnly)) return result;
  return Size ? MakePoint(result, a.width, a.height) : MakePoint(result, a.x, a.y);
}

int32_t SetPostSize(int argc, Value* argv) {
  const uint32_t icon = RawIconArgument(argc, argv);
  if (argc < 3 || !IsUsableIcon(icon) || ValueType(&argv[2]) != kValuePoint) return 0;
  if (!IsSymbol(&argv[1], kSymDisplay)) return 0;
  ObjectValue* point = GetValueObject(&argv[2]);
  if (!point) return 0;
  int32_t size[2] = {0, 0};
  GetPointCoords(point, &size[0], &size[1]);
  const uint32_t type = NodeGetType(icon);
  if (type == kNodeDisplay || type == kNodeInteraction || type == kNodeSprite) {
    NodeSetPointProp(icon, kPropDisplaySize, size);
  } else if (type == kNodeMovie && NodeHasProp(icon, kPropHostedMovie)) {
    // Works on a copy: the pair at bytes 8 and 10, where DisplayArea reads it, is replaced only if
    // both numbers fit 16 bits. Storing comes before the unlock because p points into the copy,
    // which is then freed whether or not it was used.
    const MemHandle copy = NodeGetPropCopy(icon, kPropHostedMovie);
    if (!copy || copy == kPropNoMemory) return 0;
    auto* p = static_cast<uint8_t*>(MemLock(copy));
    const uint32_t length = static_cast<uint32_t>(MemSize(copy));
    if (length >= 12 && size[0] >= -32768 && size[0] <= 32767 && size[1] >= -32768 && size[1] <= 32767) {
      StoreI16LE(p + 8, static_cast<int16_t>(size[0]));
      StoreI16LE(p + 10, static_cast<int16_t>(size[1]));
      NodeSetPropData(icon, kPropHostedMovie, p, length);
    }
    MemUnlock(copy);
    MemFree(copy);
  }
  return 0;
}

// ---- Icon properties outside sprites.

int32_t SetIconProperty(int argc, Value* argv) {
  if (argc != 3 || !IsInteger(&argv[0]) || !IsSymbolValue(&argv[1])) return 0;
  const uint32_t icon = RawIconArgument(argc, argv);
  if (!IsUsableIcon(icon)) return 0;
  if (NodeGetType(icon) == kNodeSprite) return KivoBranch().setIconProperty(icon, ValueRefId(&argv[1]), &argv[2]);
  return 1;
}

Value* GetIconProperty(Value* result, int argc, Value* argv) {
  ClearValue(result);
  if (argc != 2 || !IsInteger(&argv[0]) || !IsSymbolValue(&argv[1])) return result;
  const uint32_t icon = RawIconArgument(argc, argv);
  if (!IsUsableIcon(icon)) return result;
  KivoBranch().getIconProperty(icon, ValueRefId(&argv[1]), result);
  return result;
}

// ---- Page history and the word search.

int32_t PageHistoryID(int argc, Value* argv) {
  if (argc != 1 || !IsInteger(&argv[0])) return 0;
  return static_cast<int32_t>(Engine().GetRecentPage(ValueInteger(&argv[0])));
}

// The hit's first four bytes are the page id. The exists flag is reported apart from it, so
// TitleList can tell the end of the hits from a hit whose id reads 0.
uint32_t SearchHitPage(int32_t n, bool* exists) {
  uint8_t hit[kSearchHitSize] = {};
  *exists = Engine().GetSearchHit(hit, n) != 0;
  return *exists ? LoadU32LE(hit) : 0;
}

int32_t PageFoundID(int argc, Value* argv) {
  if (argc != 1 || !IsInteger(&argv[0])) return 0;
  bool exists = false;
  return static_cast<int32_t>(SearchHitPage(ValueInteger(&argv[0]), &exists));
}

// The short titles of pages first to last, each followed by a CR. The history and the hits end at their
// first missing entry, so a range far past either's end is not walked number by number.
template <bool Found>
MemHandle TitleList(int argc, Value* argv) {
  if (argc < 1) return 0;
  const int32_t first = Int(&argv[0]);
  const int32_t last = argc > 1 ? Int(&argv[1]) : first;
  std::string text;
  if (last >= first) {
    // The counter is 64 bits wide so that a last of 2147483647 cannot overflow it. History numbers
    // start at 1, so a range from -5 to 3 walks 1 to 3; hit numbers are used as given.
    for (int64_t k = Found || first >= 1 ? first : 1; k <= last; ++k) {
      uint32_t page = 0;
      if (Found) {
        bool exists = false;
        page = SearchHitPage(static_cast<int32_t>(k), &exists);
        if (!exists) break;
      } else {
        page = Engine().GetRecentPage(static_cast<int32_t>(k));
        if (!page) break;
      }
      char title[kTitleMax + 1];
      IconShortTitle(page, title, sizeof title);
      if (title[0]) text.append(title).append("\r");
    }
  }
  return NewTextResult(text.data(), text.size());
}

int32_t PurgePageHistory(int, Value*) {
  Engine().ClearPageHistory();
  return 0;
}

MemHandle GetTextContaining(int argc, Value* argv) {
  const int32_t count = Engine().GetSearchMatchCount();
  // No first argument means 0, which the range test below refuses. No second means up to the last
  // match: with 5 matches, a first of 2 gives 2 to 5.
  const int32_t first = argc > 0 ? Int(&argv[0]) : 0;
  const int32_t last = argc > 1 ? Int(&argv[1]) : count;
  int32_t context = argc > 2 ? Int(&argv[2]) : kDefaultContext;
  if (context > kMaxContext) context = kMaxContext;
  if (context < 0) context = 0;
  if (first < 1 || last > count || last < first) return 0;
  return Engine().GetSearchHitText(first, last, context, 0);
}

int32_t FindText(int argc, Value* argv) {
  // The scope is optional: 0 passes straight to the search, while a given icon must be usable and
  // of a listed type.
  const uint32_t scope = RawIconArgument(argc, argv, 1);
  if (scope) {
    if (!IsUsableIcon(scope)) return 0;
    switch (NodeGetType(scope)) {
      case kNodeMap:
      case kNodeLorekin:
      case kNodeInteraction:
      case kNodeDecision:
      case kNodeFramework:
      case kNodeSound:
      case kNodeMovie: break;
      default: return 0;
    }
  }
  int32_t options[5] = {};
  for (int k = 0; k < 5; ++k) options[k] = argc > 2 + k ? Int(&argv[2 + k]) : 0;
  const std::string words = argc > 0 ? LockValueText(&argv[0]) : "";
  if (argc > 0) UnlockValueText(&argv[0]);
  return Engine().StartWordSearch(words.c_str(), scope, static_cast<uint16_t>(options[0]), options[1], options[2],
                                  options[3], options[4], 0, 0, 0);
}

MemHandle Keywords(int argc, Value* argv) {
  const uint32_t icon = RawIconArgument(argc, argv);
  if (!IsUsableIcon(icon)) return 0;
  int32_t size = 0;
  const MemHandle list = Text().LoadIconWordList(icon, &size);
  if (!list) return 0;
  const auto* p = static_cast<const char*>(MemLock(list));
  // The smaller of the reported size and the block's size bounds the loop. The bytes of red, NUL,
  // blue, NUL, NUL become "red blue": a NUL followed by more text turns into a space, one at the
  // end or before another NUL stops.
  const int32_t n = std::min<int32_t>(size, MemSize(list));
  std::string words;
  // Words are NUL-separated; a double NUL ends the list.
  for (int32_t k = 0; k < n; ++k) {
    if (p[k]) {
      words.push_back(p[k]);
      continue;
    }
    if (k + 1 >= n || !p[k + 1]) break;
    words.push_back(' ');
  }
  MemUnlock(list);
  MemFree(list);
  return words.empty() ? 0 : NewTextResult(words.data(), words.size());
}

int32_t PageContaining(int argc, Value* argv) {
  uint32_t icon = RawIconArgument(argc, argv, 0);
  const uint32_t framework = RawIconArgument(argc, argv, 1);
  if (!IsUsableIcon(icon)) return 0;
  if (framework && (!IsUsableIcon(framework) || NodeGetType(framework) != kNodeFramework)) return 0;
  // Climbs until the parent is a framework and returns the child just below it: an icon in a map
  // in a framework gives the map. With a framework argument, other frameworks are climbed past
  // until that one is the parent. The step limit ends the climb should the parent chain loop.
  for (uint32_t steps = ParentWalkLimit(icon); icon && steps; --steps) {
    const uint32_t parent = NodeParent(icon);
    if (!parent) return 0;
    if (framework ? parent == framework : NodeGetType(parent) == kNodeFramework) return static_cast<int32_t>(icon);
    icon = parent;
  }
  return 0;
}

MemHandle IconTitleShort(int argc, Value* argv) {
  char title[kTitleMax + 1];
  IconShortTitle(RawIconArgument(argc, argv), title, sizeof title);
  return title[0] ? NewTextResult(title, std::strlen(title)) : 0;
}

}  // namespace

// Handlers that return a MemHandle go in through SetSysFuncTextHandler, the others through
// SetSysFuncHandler. TitleList<true> lists the search hits and TitleList<false> the history.
void InstallContextFunctions() {
  SetSysFuncHandler(31351, SetMotionObject);
  SetSysFuncHandler(31349, SetHotObject);
  SetSysFuncHandler(31350, SetTargetObject);
  SetSysFuncHandler(31314, GetPost<false>);
  SetSysFuncHandler(31316, GetPost<true>);
  SetSysFuncHandler(31317, SetPostSize);
  SetSysFuncHandler(31203, SetIconProperty);
  SetSysFuncHandler(31204, GetIconProperty);
  SetSysFuncHandler(31140, PageHistoryID);
  SetSysFuncTextHandler(31141, TitleList<false>);
  SetSysFuncHandler(31142, PurgePageHistory);
  SetSysFuncHandler(31143, PageFoundID);
  SetSysFuncTextHandler(31144, TitleList<true>);
  SetSysFuncTextHandler(31145, GetTextContaining);
  SetSysFuncHandler(31146, FindText);
  SetSysFuncTextHandler(31147, Keywords);
  SetSysFuncHandler(31157, PageContaining);
  SetSysFuncTextHandler(31158, IconTitleShort);
}
