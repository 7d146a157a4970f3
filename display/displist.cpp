/*
 * Fills the Display() and Later() function tables that other modules call through, so those
 * callers need no direct link to the display code. Entries whose table signature differs from the
 * real function go through small lambdas that narrow arguments, supply defaults or release a lock.
 * InstallDisplayServices is the entry point: it installs the list's own entries, lets each display
 * module add its part, then registers procedures for four object kinds. Nothing is drawn here, but
 * the entries must be filled before anything calls through the tables.
 */
#include "display/displist.h"

#include "display/buttondraw.h"
#include "display/buttonstyle.h"
#include "display/dispicon.h"
#include "display/funcpict.h"
#include "display/objinput.h"
#include "display/drawshape.h"
#include "display/motionicon.h"
#include "display/movieobj.h"
#include "display/transit.h"
#include "display/bmcache.h"
#include "display/dsequence.h"
#include "display/iconobj.h"
#include "display/palette.h"
#include "display/screen_w.h"
#include "display/textobj.h"
#include "display/pig.h"
#include "display/pigdraw.h"
#include "display/pighit.h"
#include "display/pigswap.h"
#include "display/pigutl.h"
#include "display/pigplain.h"
#include "display/prewin_w.h"
#include "display/prewstate.h"
#include "engine/countdown.h"
#include "engine/entryfield.h"
#include "engine/movieicon.h"
#include "engine/sprite.h"
#include "engine/laterlinks.h"
#include "engine/runstate.h"
#include "platform/window.h"

namespace {

// Keeps the low 16 bits, since the tables pass sub as a signed 32-bit value while the icon object
// functions take an unsigned word: -1 becomes 0xFFFF and 65537 becomes 1.
uint16_t Sub(int32_t sub) { return static_cast<uint16_t>(sub); }

}  // namespace

void InstallDisplayListServices() {
  InstallMovieObjectServices();
  DisplayIconLink().ShowKivoSprite = ShowKivoSprite;
  DisplayServices& d = Display();
  // A null rectangle adds nothing and hands back the same head, so a caller can store the answer
  // over its list head in either case.
  d.AddDirtyRect = [](uint16_t head, const plat::RECT* r) -> uint16_t { return r ? AddDirtyRect(head, *r) : head; };
  d.FindIconObject = [](uint32_t icon, int32_t sub) { return FindIconObject(icon, Sub(sub)); };
  d.IconObjectExists = [](uint32_t icon, int32_t sub) { return IconObjectExists(icon, Sub(sub)); };
  d.UnlockDisplayList = UnlockDisplayList;
  d.GlobalDisplayList = GlobalDisplayList;
  d.FindDisplayObject = FindDisplayObject;
  // The type check comes first because IconObjectLayer is meant for icon objects; other kinds
  // answer layer 0.
  d.DisplayObjectLayer = [](DisplayObject* o) -> int32_t { return IsIconObject(o) ? IconObjectLayer(o) : 0; };
  d.DisplayObjectMotionWord = [](DisplayObject* o) -> int32_t {
    return IsIconObject(o) ? static_cast<int32_t>(IconObjectMotionMode(o)) : 0;
  };
  d.SendDisplayMessage = SendObjectMessage;
  InstallTextObjectServices();
  d.EraseIconObject = [](uint32_t icon, int32_t sub) { EraseIconObject(icon, Sub(sub)); };
  d.SetIconObjectAutoErase = [](uint32_t icon, int32_t sub, uint32_t word) {
    // The unlock runs only when the find returned an object. A list left locked would make
    // SweepDisplayObjects refuse to remove dead records, so an early return added between the two
    // must unlock as well.
    if (DisplayObject* o = FindIconObject(icon, Sub(sub))) {
      SetIconObjectAutoErase(o, word);
      UnlockDisplayList();
    }
  };
  d.SetIconObjectSequence = [](uint32_t icon, int32_t sub, int32_t sequence) {
    if (DisplayObject* o = FindIconObject(icon, Sub(sub))) {
      SetIconObjectSequence(o, static_cast<uint16_t>(sequence));
      UnlockDisplayList();
    }
  };
  d.RedrawIconObjectAtDepth = [](uint32_t icon, int32_t sub, int32_t depth) {
    RedrawIconObject(icon, Sub(sub), static_cast<uint16_t>(depth));
  };
  d.GetIconSequence = GetIconSequence;
  d.NextSequenceNumber = NextSequenceNumber;
  d.PeekSequenceNumber = PeekSequenceNumber;
  d.SetObjectLayer = [](uint32_t icon, int32_t sub, int32_t layer, int32_t mode) {
    SetObjectLayer(icon, Sub(sub), layer, static_cast<uint16_t>(mode));
  };
  d.GetIconObjectRect = [](uint32_t icon, int32_t sub, plat::RECT* out) { return GetIconObjectRect(icon, Sub(sub), out); };
  d.GetIconObjectCentre = [](uint32_t icon, int32_t sub, plat::POINT* out) {
    return GetIconObjectCentre(icon, Sub(sub), out);
  };
  // The conditional covers the whole "or": queued areas or a pending full repaint each give 1, and
  // 0 means neither.
  d.IsDisplayDirty = []() -> int32_t { return DisplayDirty() || RepaintEverythingPending() ? 1 : 0; };
  d.EraseIconDisplays = EraseIconDisplays;
  d.NoteChildEraseLevel = NoteChildEraseLevel;
  d.SendIconObjectsMessage = SendToIconObjects;
  d.EraseIconObjects = EraseIconObjects;
  // The engine's moves erase and record displays through these.
  LaterLinks& l = Later();
  l.IconHasLiveDisplay = IconHasLiveDisplay;
  l.GetEraseLevel = GetEraseLevel;
  // The lambda body has no return statement, so any answer from the wrapped call is dropped to fit
  // the table entry.
  l.AddToEraseSet = [](uint32_t owner, uint16_t sequence, int16_t level) { AddToEraseSet(owner, sequence, level); };
  l.NoteEraseOnExit = NoteEraseOnExit;
  l.EraseSequenceRange = [](int16_t low, int16_t high) { EraseSequenceRange(low, high); };
  l.AddErasedSequenceRange = [](int16_t low, uint16_t high) { AddErasedSequenceRange(low, high); };
  SetModuleStateHandler(kSequenceStateSlot, SequenceStateHandler);
}

void InstallDisplayServices() {
  // Each step writes into shared tables, so if two steps assign the same entry the later one wins;
  // keep that in mind before reordering them.
  InstallDisplayListServices();
  InstallPictureWalkServices();
  InstallDrawShapeServices();
  InstallPictureSwapServices();
  InstallScreenServices();
  InstallPaletteServices();
  InstallPicturePlainServices();
  InstallPresentationStateServices();
  InstallPresentationWindowServices();
  InstallBitmapCacheServices();
  InstallDisplayIcons();
  InstallFunctionPictures();
  InstallObjectInputServices();
  InstallButtonStyleServices();
  InstallButtonObjectServices();
  InstallMotionServices();
  InstallTransitionServices();
  // From here on, an object of one of these kinds can be tied to its message procedure by the kind
  // number alone.
  RegisterObjectKind(kEntryFieldKind, EntryFieldProc);
  RegisterObjectKind(kClockObjectKind, ClockObjectProc);
  RegisterObjectKind(kFrameMovieObjectKind, FrameMovieObjectProc);
  RegisterObjectKind(kSpriteObjectKind, SpriteObjectProc);
  // The lazy drawing table builds itself on first use; the shell's steps build the other tables and free
  // them all.
  Display().InitPictureHandlers = InitPictureHandlers;
  Display().FreePictureHandlers = FreePictureHandlers;
}
