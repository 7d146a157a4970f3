// System variables of icons, their display objects, frameworks, navigation and the word search, and the
// compatibility variables, read from the engine and the display at the moment of reading.
#include <string>

#include "base/clib.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/embed.h"
#include "expr/eval.h"
#include "expr/sfgen.h"
#include "expr/sysvar.h"
#include "expr/sysvar_get.h"
#include "expr/title.h"
#include "shell/services.h"

namespace {

// Display-object paint classes of the flags word: the class of objects drawn directly to the screen, and
// the redraw depths of objects in front of (4) and behind (2) layer 1.
constexpr uint16_t kPaintClassMask = 0x000E;
constexpr int32_t kDepthScreen = 8;
constexpr int32_t kDepthObjects = 4;
constexpr int32_t kDepthBackground = 2;
// The sub id of an icon's own display object.
constexpr int32_t kMainObject = 0;
constexpr int32_t kMotionTimed = 0;
constexpr int32_t kMotionDragged = 1;
// The Lorekin Object's id text.
constexpr uint16_t kPropLorekinId = 82;

bool PutIcon(uint32_t icon, Value* out) { return PutInteger(static_cast<int32_t>(icon), out); }

bool TextBlock(MemHandle text, Value* out) {
  if (!text) return PutText("", out);
  AdoptValueText(out, text);
  return true;
}

// ---- frameworks, navigation, word search --------------------------------------------------------------

bool PageCount(uint16_t, uint32_t icon, Value* out) { return PutInteger(NodeChildCount(icon), out); }
bool CurrentPageId(uint16_t, uint32_t icon, Value* out) { return PutIcon(Engine().GetIconCurrentChild(icon), out); }
bool CurrentPageNum(uint16_t, uint32_t icon, Value* out) {
  const uint32_t page = Engine().GetIconCurrentChild(icon);
  return PutInteger(page && NodeIsValid(page) ? NodeChildPosition(page) : 0, out);
}

template <uint32_t (*EngineServices::*Read)()>
bool EngineIcon(uint16_t, uint32_t, Value* out) {
  return PutIcon((Engine().*Read)(), out);
}
template <int32_t (*EngineServices::*Read)()>
bool EngineNumber(uint16_t, uint32_t, Value* out) {
  return PutInteger((Engine().*Read)(), out);
}

// ---- icons -------------------------------------------------------------------------------------------

bool IconId(uint16_t, uint32_t icon, Value* out) { return PutIcon(icon, out); }
bool IconTitle(uint16_t, uint32_t icon, Value* out) {
  char title[kTitleMax + 1] = "";
  GetIconTitle(icon, title, sizeof title);
  return PutText(title, out);
}
bool RootIcon(uint16_t, uint32_t, Value* out) {
  return PutIcon(static_cast<uint32_t>(Engine().CurrentPieceFile) << 16 | 1, out);
}
bool TargetIcon(uint16_t, uint32_t, Value* out) { return PutInteger(Shell().TargetIcon, out); }
bool CalledFrom(uint16_t, uint32_t icon, Value* out) { return PutIcon(Engine().GetCallerOf(icon), out); }
bool CallStackText(uint16_t, uint32_t, Value* out) {
  PutText("", out);
  Engine().BuildCallChainText(out);
  return true;
}
bool Within(uint16_t, uint32_t icon, Value* out) { return PutFlag(NodeIsWithin(Engine().ContextIcon, icon), out); }
bool KeyboardFocus(uint16_t, uint32_t, Value* out) {
  IconObjectRef focus;
  Display().GetFocusObject(&focus);
  return PutIcon(focus.icon, out);
}

// ---- display objects ----------------------------------------------------------------------------------

enum class Edge { kCentreX, kCentreY, kTop, kLeft, kWidth, kHeight };
template <Edge E>
bool DisplayRect(uint16_t, uint32_t icon, Value* out) {
  plat::RECT r{};
  if (!Display().GetIconObjectRect(icon, kMainObject, &r)) r = {};
  switch (E) {
    case Edge::kCentreX: return PutInteger((r.left + r.right) / 2, out);
    case Edge::kCentreY: return PutInteger((r.top + r.bottom) / 2, out);
    case Edge::kTop: return PutInteger(r.top, out);
    case Edge::kLeft: return PutInteger(r.left, out);
    case Edge::kWidth: return PutInteger(r.right - r.left, out);
    case Edge::kHeight: return PutInteger(r.bottom - r.top, out);
  }
  return false;
}

// Calls read with the icon's own display object while the display list is locked; false when it has none.
template <class F>
bool WithObject(uint32_t icon, F read) {
  DisplayObject* o = Display().FindIconObject(icon, kMainObject);
  if (!o) return false;
  read(o);
  Display().UnlockDisplayList();
  return true;
}

// Animating: a timed motion runs; Dragging: the learner drags it; Moving: either.
template <bool Timed, bool Dragged>
bool Motion(uint16_t, uint32_t icon, Value* out) {
  int32_t word = -1;
  WithObject(icon, [&](DisplayObject* o) { word = Display().DisplayObjectMotionWord(o); });
  return PutFlag((Timed && word == kMotionTimed) || (Dragged && word == kMotionDragged), out);
}

// The position along the motion path (or within the motion area), mapped onto the motion's values.
bool MotionPosition(uint16_t, uint32_t icon, Value* out) {
  double position = 0;
  WithObject(icon, [&](DisplayObject* o) {
    MotionState state;
    if (Display().GetObjectMotionState(o, &state))
      position = state.rangeStart + state.fraction * (state.rangeEnd - state.rangeStart);
  });
  return PutInteger(static_cast<int32_t>(position), out);
}

bool HasDisplayObjectType(uint32_t icon) {
  const uint32_t type = NodeGetType(icon);
  return type == kNodeDisplay || type == kNodeInteraction || type == kNodeMovie || type == kNodeSprite;
}

bool Layer(uint16_t, uint32_t icon, Value* out) {
  int32_t layer = -1;
  if (HasDisplayObjectType(icon)) WithObject(icon, [&](DisplayObject* o) { layer = Display().DisplayObjectLayer(o); });
  return PutInteger(layer, out);
}

bool DrawnDirect(uint32_t icon) {
  bool direct = false;
  WithObject(icon, [&](DisplayObject* o) { direct = (Display().DisplayObjectFlags(o) & kPaintClassMask) == kDepthScreen; });
  return direct;
}

bool DirectToScreen(uint16_t, uint32_t icon, Value* out) { return PutFlag(HasDisplayObjectType(icon) && DrawnDirect(icon), out); }

// ---- compatibility ------------------------------------------------------------------------------------

bool MinusOne(uint16_t, uint32_t, Value* out) { return PutInteger(-1, out); }
bool CalcText(uint16_t, uint32_t icon, Value* out) { return TextBlock(GetCalcText(icon), out); }
bool DisplayText(uint16_t, uint32_t icon, Value* out) {
  // A linked icon shows its library icon's display.
  const uint32_t shown = ResolveLibraryRef(icon);
  return TextBlock(shown && NodeIsValid(shown) ? CollectDisplayTexts(shown, 0, kEmbedEvaluate) : 0, out);
}
bool LorekinObjectId(uint16_t, uint32_t icon, Value* out) {
  const MemHandle copy = NodeGetPropCopy(icon, kPropLorekinId);
  if (!copy || copy == kPropNoMemory) return PutText("", out);
  const auto* p = static_cast<const char*>(MemLock(copy));
  const std::string text(p, strnlen(p, static_cast<size_t>(MemSize(copy))));
  MemUnlock(copy);
  MemFree(copy);
  return PutText(text.c_str(), out);
}

const SysVarGetter kGetters[] = {
    {"PageCount", PageCount},
    {"CurrentPageID", CurrentPageId},
    {"CurrentPageNum", CurrentPageNum},
    {"Navigating", EngineIcon<&EngineServices::GetNavigating>},
    {"NavTo", EngineIcon<&EngineServices::GetNavTo>},
    {"NavFrom", EngineIcon<&EngineServices::GetNavFrom>},
    {"MatchCount", EngineNumber<&EngineServices::GetSearchMatchCount>},
    {"SearchPercentComplete", EngineNumber<&EngineServices::GetSearchPercentComplete>},
    {"IconID", IconId},
    {"ExecutingIconID", IconId},
    {"IconTitle", IconTitle},
    {"ExecutingIconTitle", IconTitle},
    {"RootIcon", RootIcon},
    {"TargetIcon", TargetIcon},
    {"CalledFrom", CalledFrom},
    {"CallStackText", CallStackText},
    {"Within", Within},
    {"KeyboardFocus", KeyboardFocus},
    {"DisplayX", DisplayRect<Edge::kCentreX>},
    {"DisplayY", DisplayRect<Edge::kCentreY>},
    {"DisplayTop", DisplayRect<Edge::kTop>},
    {"DisplayLeft", DisplayRect<Edge::kLeft>},
    {"DisplayWidth", DisplayRect<Edge::kWidth>},
    {"DisplayHeight", DisplayRect<Edge::kHeight>},
    {"Moving", Motion<true, true>},
    {"Animating", Motion<true, false>},
    {"Dragging", Motion<false, true>},
    {"PathPosition", MotionPosition},
    {"PositionX", MotionPosition},
    {"PositionY", MotionPosition},
    {"Layer", Layer},
    {"DirectToScreen", DirectToScreen},
    {"VideoFrame", MinusOne},
    {"VideoDone", MinusOne},
    {"VideoResponding", MinusOne},
    {"CalcText", CalcText},
    {"DisplayText", DisplayText},
    {"LorekinObjectID", LorekinObjectId},
};

// ---- setters --------------------------------------------------------------------------------------------

// Between drawing straight to the screen and the normal depth of the object's layer; the display list
// is put back in layer order and the screen updated.
void SetDirectToScreen(uint16_t, uint32_t icon, Value* value) {
  const bool direct = ValueInteger(value) != 0;
  FreeValue(value);
  // A movie draws itself: its object has no depth to switch.
  if (!HasDisplayObjectType(icon) || NodeGetType(icon) == kNodeMovie) return;
  int32_t layer = 0;
  if (!WithObject(icon, [&](DisplayObject* o) { layer = Display().DisplayObjectLayer(o); })) return;
  Display().RedrawIconObjectAtDepth(icon, kMainObject, direct ? kDepthScreen : layer < 1 ? kDepthBackground : kDepthObjects);
  Display().SetObjectLayer(icon, kMainObject, layer, 1);
  Display().UpdateScreen();
}

void Ignore(uint16_t, uint32_t, Value* value) { FreeValue(value); }

const SysVarSetter kSetters[] = {
    {"DirectToScreen", SetDirectToScreen},
    {"Layer", Ignore},
};

}  // namespace

std::span<const SysVarGetter> IconGetters() { return kGetters; }
std::span<const SysVarSetter> IconSetters() { return kSetters; }
