// Hosted movies (see hostedmovie.h).
#include "modules/hostedmovie.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/byteio.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/node.h"
#include "display/dobject.h"
#include "display/movieobj.h"
#include "display/services.h"
#include "engine/movieicon.h"
#include "engine/services.h"
#include "modules/moviehost.h"
#include "modules/services.h"
#include "shell/services.h"

namespace {

// Movie operations.
enum : uint32_t {
  // The values go straight to CallMovieHost as the operation number, so they must match what the
  // hosts expect. Operations 27 to 36 (mouse) and 37 to 40 (keys) have no name here:
  // HostedMovieObjectProc and Keys pass them as plain numbers.
  kOpOpen = 4, kOpClose1 = 5, kOpClose2 = 6, kOpFacts = 7, kOpController = 8, kOpSetting = 9, kOpFiles = 10,
  kOpProperties = 11, kOpShow = 12, kOpVisible = 13, kOpGetFrame = 14, kOpRate = 15, kOpPlayTo = 16,
  kOpGoTo = 17, kOpEngineState = 19, kOpIsStopped = 20, kOpPlace = 22, kOpDraw = 23, kOpKeyColour = 24,
  kOpPalette = 25, kOpInstanceValue = 26, kOpAtStart = 41, kOpKey = 43,
};

// An entry does not prove ownership. OpenHostedMovie also lists instances that a display object
// already holds, so both CloseHostedMovie and HostedMovieRelease check for the other holder before
// they drop a handle.
struct OpenMovie {
  uint32_t icon;
  MemHandle instance;
};
// Created by the first OpenHostedMovie and deleted by MovieHostShutdown; null is the same as an
// empty list.
std::vector<OpenMovie>* g_open = nullptr;

// The instance in a block, for the span of a call.
class Instance {
 public:
  // Handle 0 gives a null pointer instead of a lock, and the destructor then has nothing to
  // unlock. The lock lasts as long as the object, so the block must not be freed while one is in
  // scope.
  explicit Instance(MemHandle h) : h_(h), p_(h ? static_cast<HostedMovieInstance*>(MemLock(h)) : nullptr) {}
  ~Instance() {
    if (p_) MemUnlock(h_);
  }
  // A copy would unlock the same block a second time.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  HostedMovieInstance* get() const { return p_; }
  // Without an instance the answer is -1. Callers test for 0 as success, so a missing instance
  // reads as a failed operation.
  int16_t Call(uint32_t op, uintptr_t parameter) const { return p_ ? CallMovieHost(p_, op, parameter) : -1; }
  template <typename T>
  int16_t CallWith(uint32_t op, T* record) const {
    // The host gets the address of the caller's record and may write its answer there, so the
    // record has to outlive the call.
    return Call(op, reinterpret_cast<uintptr_t>(record));
  }

 private:
  MemHandle h_;
  HostedMovieInstance* p_;
};

// Returns the block unlocked, with the instance constructed in place; 0 when the allocation fails.
// Whoever gets the handle ends it through DropInstance.
MemHandle NewInstance() {
  const MemHandle h = MemAlloc(sizeof(HostedMovieInstance), kMemMovableZero);
  if (!h) return 0;
  new (MemLock(h)) HostedMovieInstance();
  MemUnlock(h);
  return h;
}

// Closes (when opened), unbinds and frees; 1 when both close operations succeeded.
int32_t DropInstance(MemHandle h, bool opened) {
  int32_t closed = 0;
  {
    // The inner scope ends the lock before MemFree below.
    Instance in(h);
    if (opened && in.get()) {
      // Both close operations are sent even when the first fails; the result is 1 only if both
      // answer 0. With opened false neither is sent and the result is 0.
      const int16_t a = in.Call(kOpClose1, 0);
      const int16_t b = in.Call(kOpClose2, 0);
      closed = a == 0 && b == 0;
    }
    UnbindMovieHost(in.get());
  }
  if (h) MemFree(h);
  return closed;
}

// The pointer leads into the vector, so it holds only until the next push_back or erase on g_open.
OpenMovie* FindOpen(uint32_t icon) {
  if (!g_open) return nullptr;
  for (OpenMovie& m : *g_open)
    if (m.icon == icon) return &m;
  return nullptr;
}

uint32_t Bits(const uint8_t* r) { return LoadU32LE(r + kHmBits); }
bool Has(const uint8_t* r, uint32_t bit) { return (Bits(r) & bit) != 0; }
// Changes only the given bit in the shared flags word; the others keep their value.
void SetBit(uint8_t* r, uint32_t bit, bool on) { StoreU32LE(r + kHmBits, on ? Bits(r) | bit : Bits(r) & ~bit); }
MemHandle InstanceOf(const uint8_t* r) { return LoadU32LE(r + kHmInstance); }
// Either word being nonzero is enough to make Tick pause the movie.
bool StopRequested(const uint8_t* r) { return LoadU32LE(r + kMoviePaused) || LoadU32LE(r + kHmHeld); }

plat::RECT Bounds(const uint8_t* r) { return ObjectBounds(reinterpret_cast<const DisplayObject*>(r)); }

// Converts the two corners separately, through the replaceable link, and builds the window
// rectangle from the results.
plat::RECT ToWindow(const plat::RECT& b) {
  HostedMovieLinks& l = HostedMovieLinksTable();
  const plat::POINT a = l.ToWindow({b.left, b.top}), c = l.ToWindow({b.right, b.bottom});
  return plat::RECT{a.x, a.y, c.x, c.y};
}

// Handed to the host by address for kOpPlace, so the order and width of the fields are part of the
// interface. HostedMovieOp22 sends it all zero when it hides the movie.
struct PlaceRecord {
  int32_t rect[4];
  uint32_t window;
};
PlaceRecord Place(const plat::RECT& r, plat::HWND window) {
  return PlaceRecord{{r.left, r.top, r.right, r.bottom}, static_cast<uint32_t>(window)};
}

// Gives the host the file's names: the spec's absolute and normal paths, the absolute path that the search
// paths find when they find one.
int16_t TellFile(const Instance& in, FileSpec* spec) {
  char absolute[kPathBufferSize] = {}, normal[kPathBufferSize] = {};
  FileSpecGetAbsolutePath(spec, absolute, sizeof absolute);
  FileSpecGetNormalPath(spec, normal, sizeof normal);
  char found[kPathBufferSize] = {};
  // Only the absolute path is replaced; the normal path stays as the spec gives it. An empty
  // result counts as not found. The copy takes the whole buffer, which works because both arrays
  // have the same size.
  if (HostedMovieLinksTable().ResolvedPath(spec, found, sizeof found) && found[0])
    std::memcpy(absolute, found, sizeof absolute);
  const char* names[2] = {absolute, normal};
  return in.CallWith(kOpFiles, names);
}

// A new instance of the host for the spec, opened and told its file; 0 on failure (all undone).
MemHandle OpenInstance(uint32_t icon, FileSpec* spec, bool atStart) {
  // The order is hosts loaded, instance made, host bound, movie opened, optional kOpAtStart, then
  // file names. Any failure falls through to the one DropInstance at the end.
  if (!EnsureMovieHosts()) return 0;
  const MemHandle h = NewInstance();
  if (!h) return 0;
  bool opened = false;
  {
    Instance in(h);
    HostedMovieLinks& l = HostedMovieLinksTable();
    if (FindHostForFile(in.get(), spec)) {
      uint32_t open[6] = {l.ProgramInstance(), static_cast<uint32_t>(l.PresentationWindow()), icon, 0, 1, 0};
      // Remembered apart from ok, because a movie that opened but failed at a later step still
      // needs its close operations, while one that never opened must not get them.
      opened = in.CallWith(kOpOpen, open) == 0;
      bool ok = opened;
      if (ok && atStart) ok = in.Call(kOpAtStart, 0) == 0;
      // The guard unlocks the block on this return, so the caller receives an unlocked handle that
      // it now has to drop.
      if (ok && TellFile(in, spec) == 0) return h;
    }
  }
  DropInstance(h, opened);
  return 0;
}

// A host's rate as the description's u16 (its fraction cut off; out of range or not a number: the nearest
// value the word holds, 0 for not a number), and a side of its rectangle as an i16, so that no answer of a
// host overflows the conversions.
uint16_t RateWord(double rate) {
  // Written as a negated test so that not a number, which fails every comparison, gives 0 along
  // with zero and negative rates. Then 24.9 becomes 24 and 70000 becomes 65535.
  if (!(rate > 0)) return 0;
  return rate >= 65535.0 ? 65535 : static_cast<uint16_t>(std::trunc(rate));
}
int16_t Side(const uint8_t* facts, size_t from, size_t to) {
  // Subtracts in 64 bits, since the difference of two 32-bit values may not fit in 32. Edges 10
  // and 330 give 320; edges 0 and 40000 are held at 32767.
  const int64_t n = static_cast<int64_t>(LoadI32LE(facts + to)) - LoadI32LE(facts + from);
  return static_cast<int16_t>(n < INT16_MIN ? INT16_MIN : n > INT16_MAX ? INT16_MAX : n);
}

uint32_t Word(const uint8_t* properties, int n) { return LoadU32LE(properties + 4 * n); }

void AskController(const Instance& in, uint8_t* r) {
  const int16_t kind = LoadI16LE(r + kHmControllerKind);
  // The first word is the question: kind 0 sends 0, kind 5 sends 1, any other kind sends 2. The
  // second word is the host's reply, the height, and it is stored only on success, so a refusal
  // keeps the earlier height.
  uint16_t record[2] = {static_cast<uint16_t>(kind == 0 ? 0 : kind == 5 ? 1 : 2), 0};
  if (in.CallWith(kOpController, record) == 0) StoreI16LE(r + kHmControllerHeight, static_cast<int16_t>(record[1]));
}

// The movie's facts (operation 7) and properties (operation 11) into the record and its description; false
// when the host gives no facts.
bool TakeFacts(const Instance& in, uint32_t icon, uint8_t* r, MemHandle description) {
  uint8_t facts[kXmoFactsSize] = {};
  if (in.CallWith(kOpFacts, facts) != 0) return false;
  uint8_t properties[kXmoPropertiesSize] = {};
  // Properties are optional. When the host gives none, the record gets 1 as its host value and
  // every property-driven bit below is cleared, but the facts are still taken.
  const bool haveProperties = in.CallWith(kOpProperties, properties) == 0;
  StoreU32LE(r + kHmHostValueA, haveProperties ? Word(properties, 4) : 1);
  SetBit(r, kHmSettingFlag, haveProperties && Word(properties, 7));
  // The shift binds tighter than the mask, so this passes bits 4 and 5 of the setting: 0x25 gives
  // 2.
  if (Has(r, kHmSettingFlag)) in.Call(kOpSetting, HostedMovieLinksTable().IconSetting(icon) >> 4 & 3);
  if (haveProperties && Word(properties, 2)) {
    // Six bytes: two of 0xFF, then the colour as a little-endian 32-bit value at offset 2, which
    // overwrites the four zeroed bytes.
    uint8_t key[6] = {0xFF, 0xFF};
    StoreU32LE(key + 2, HostedMovieLinksTable().PieceKeyColour());
    in.CallWith(kOpKeyColour, key);
  }
  // These flags are only added to. Unlike the bits set through SetBit, one that is already present
  // stays even if the host no longer reports it.
  uint16_t flags = LoadU16LE(r + kHmMovieFlags);
  if (LoadU32LE(facts + 28) & 1) flags |= kHmFlagFacts;
  if (haveProperties && Word(properties, 10)) flags |= kHmFlagProperties;
  StoreU16LE(r + kHmMovieFlags, flags);
  SetBit(r, kHmController, haveProperties && Word(properties, 5));
  SetBit(r, kHmWantsMouse, haveProperties && Word(properties, 8));
  SetBit(r, kHmWantsKeys, haveProperties && Word(properties, 9));
  if (Has(r, kHmController) && LoadI16LE(r + kHmControllerKind)) AskController(in, r);
  const uint32_t count = LoadU32LE(facts + 16);
  // The index of the last frame, so 100 frames give 99. The subtraction is unsigned: a count of 0
  // stores 0xFFFFFFFF.
  StoreU32LE(r + kMovieLastIndex, count - 1);
  // The size check comes before any write, so a short or absent description is left alone and the
  // record is still filled.
  if (description && MemSize(description) >= kHostedDescriptionSize) {
    auto* d = static_cast<uint8_t*>(MemLock(description));
    StoreU32LE(d + 2, count);
    StoreU16LE(d + 6, RateWord(LoadDoubleLE(facts + 20)));
    // The host's size is used only when width and height are both 0. A size already in the
    // description wins, and UpdateHostedMovie later builds the bounds from it.
    if (LoadI16LE(d + 8) == 0 && LoadI16LE(d + 10) == 0) {
      StoreI16LE(d + 8, Side(facts, 0, 8));
      StoreI16LE(d + 10, Side(facts, 4, 12));
    }
    MemUnlock(description);
  }
  return true;
}

int32_t Tick(uint8_t* r);
int32_t Mouse(uint8_t* r, uint16_t message, ObjectParams* p, uint32_t op);
int32_t Keys(uint8_t* r, uint16_t message, ObjectParams* p);

}  // namespace

// Fills the table with default links, mostly forwards to the display, engine and shell services.
// The services are looked up when a link is called, not here, so building the table does not need
// them to be ready.
HostedMovieLinks::HostedMovieLinks() {
  PresentationWindow = [] { return Display().PresentationWindowHandle; };
  ProgramInstance = []() -> uint32_t { return 0; };
  EngineStopped = [] { return Engine().KernelStoppedFlag; };
  IconSetting = [](uint32_t icon) { return NodeGetAttr(icon, kAttrHostedSetting); };
  PieceKeyColour = [] { return Display().GetPieceKeyColour(); };
  StopSound = [](int32_t forced) { Engine().StopSound(forced); };
  ToWindow = [](plat::POINT p) {
    Display().SubtractScrollOffset(&p);
    return p;
  };
  PushPaletteBackground = [](int32_t flag) { Display().PushPaletteBackground(flag); };
  // With a constant 0, the count never stops UpdateHostedMovie from pushing the palette background
  // unless this link is replaced.
  PaletteBackgroundCount = []() -> int32_t { return 0; };
  ReturnFocus = [] { Display().ReturnFocusToWindow(); };
  HandlePaletteChanged = [](plat::HWND window) { Display().HandlePaletteChanged(window); };
  DefaultProc = [](DisplayObject* o, uint16_t message, void* parameter) {
    return Display().DisplayObjectDefaultProc(o, message, parameter);
  };
  // Returns 1 whenever the icon has a movie object, even if that object is of another kind; the
  // instance is then 0. Callers must treat "has an object" and "has an instance" as separate
  // answers.
  IconObjectInstance = [](uint32_t icon, uint32_t* instance) -> int32_t {
    DisplayObject* o = Display().FindIconObject(icon, kMovieSubId);
    if (!o) return 0;
    const uint8_t* r = ObjectBytes(o);
    *instance = LoadU16LE(r + kMovieKind) == 1 ? LoadU32LE(r + kHmInstance) : 0;
    // Needed only after a successful find; the early return above leaves without it.
    Display().UnlockDisplayList();
    return 1;
  };
  LocateIconFile = [](uint32_t icon, FileSpec* spec) -> int32_t {
    return GetMovieIconFileText(icon, spec) ? LocateMovieFile(spec) : 0;
  };
  // The spec that the search returns is freed here once its path is copied. The result is 0 when
  // no search service is set, nothing is found or the path cannot be read, and TellFile then keeps
  // the spec's own path.
  ResolvedPath = [](FileSpec* spec, char* buffer, int32_t size) -> int32_t {
    FileSpec* found = nullptr;
    if (!Shell().ResolveFileSpec || !Shell().ResolveFileSpec(spec, &found) || !found) return 0;
    const int32_t ok = FileSpecGetAbsolutePath(found, buffer, size) == 0;
    FileSpecFree(found);
    return ok;
  };
}

// Built on first use, so callers need no start-up order. The same table comes back each time, and
// a link replaced in it takes effect at its next call.
HostedMovieLinks& HostedMovieLinksTable() {
  static HostedMovieLinks links;
  return links;
}

// Opens a movie ahead of its display, or finds it open already. A second call for a listed icon
// returns 1 and changes nothing, so opens are not counted and one close undoes them all.
int32_t OpenHostedMovie(uint32_t icon) {
  if (!g_open) g_open = new (std::nothrow) std::vector<OpenMovie>();
  if (!g_open) return 0;
  if (FindOpen(icon)) return 1;
  HostedMovieLinks& l = HostedMovieLinksTable();
  uint32_t objectInstance = 0;
  if (l.IconObjectInstance(icon, &objectInstance)) {
    // Lists the instance that the object already holds instead of opening the file twice. The
    // handle can be 0 here; GetHostedMovieInstance asks the object again in that case.
    g_open->push_back({icon, objectInstance});
    return 1;
  }
  FileSpec* spec = NewFileSpec();
  if (!spec) return 0;
  MemHandle h = 0;
  // h stays 0 both when the file is not found and when opening fails. The spec is freed in either
  // case, as the instance has been told its names by then.
  if (l.LocateIconFile(icon, spec)) h = OpenInstance(icon, spec, false);
  FileSpecFree(spec);
  if (!h) return 0;
  g_open->push_back({icon, h});
  return 1;
}

void CloseHostedMovie(uint32_t icon) {
  // This value stands for every open movie.
  if (icon == 0xFFFFFFFF) return CloseAllHostedMovies();
  if (!g_open) return;
  for (size_t i = 0; i < g_open->size(); ++i) {
    if ((*g_open)[i].icon != icon) continue;
    const MemHandle h = (*g_open)[i].instance;
    // The entry goes before the object is asked. When a display object holds the instance,
    // HostedMovieRelease later finds the handle unlisted and so closes it itself.
    g_open->erase(g_open->begin() + static_cast<std::ptrdiff_t>(i));
    uint32_t objectInstance = 0;
    // A display object keeps its instance and gives it back when it goes.
    if (HostedMovieLinksTable().IconObjectInstance(icon, &objectInstance)) return;
    if (h) DropInstance(h, true);
    return;
  }
}

void CloseAllHostedMovies() {
  while (g_open && !g_open->empty()) CloseHostedMovie(g_open->back().icon);
}

// The movies close first because their close operations still go through the hosts. Clearing the
// pointer lets a later OpenHostedMovie build a new list.
void MovieHostShutdown() {
  CloseAllHostedMovies();
  delete g_open;
  g_open = nullptr;
  FreeMovieHostTable();
}

// Prefers the listed instance and asks the display object only when that gives no handle. Returns
// 0 when there is no instance or the host refuses, so a host value of 0 looks the same as failure.
uint32_t GetHostedMovieInstance(uint32_t icon) {
  MemHandle h = 0;
  if (const OpenMovie* m = FindOpen(icon)) h = m->instance;
  uint32_t objectInstance = 0;
  if (!h && HostedMovieLinksTable().IconObjectInstance(icon, &objectInstance)) h = objectInstance;
  uint32_t value = 0;
  Instance in(h);
  if (!in.get() || in.CallWith(kOpInstanceValue, &value) != 0) return 0;
  return value;
}

int32_t HostedMovieIsOpen(uint32_t icon) { return FindOpen(icon) != nullptr; }

int32_t StartHostedMovie(uint32_t icon, uint8_t* r, FileSpec* spec) {
  // Cleared first, so a failed start leaves the record without an instance and the other functions
  // do nothing with it.
  StoreU32LE(r + kHmInstance, 0);
  const MemHandle description = LoadU32LE(r + kMovieData);
  bool listed = false;
  MemHandle h = 0;
  if (const OpenMovie* m = FindOpen(icon)) {
    // A movie opened ahead is reused as it is. The spec is not read in this case, and neither is
    // the description's start flag.
    h = m->instance;
    listed = true;
  } else {
    uint16_t descriptionFlags = 0;
    if (description && MemSize(description) >= kHostedDescriptionSize) {
      descriptionFlags = LoadU16LE(static_cast<uint8_t*>(MemLock(description)) + 12);
      MemUnlock(description);
    }
    // Bit 0 of the description's flags asks for kOpAtStart, which OpenInstance sends after the
    // open and before the file names.
    h = OpenInstance(icon, spec, (descriptionFlags & 1) != 0);
  }
  if (!h) return 0;
  bool started = false;
  {
    // The scope releases the lock before DropInstance can free the block below.
    Instance in(h);
    started = TakeFacts(in, icon, r, description);
  }
  if (!started) {
    // A listed instance still belongs to the open list, so only one made in this call is undone.
    if (!listed) DropInstance(h, true);
    return 0;
  }
  StoreU32LE(r + kHmIcon, icon);
  StoreU32LE(r + kHmInstance, h);
  SetBit(r, kHmShown, true);
  return 1;
}

// Brings the host in line with the record: properties, size, visibility, place, palette, rate,
// then frame. Returns 0 only without an instance or when the host refuses the frame; refusals of
// the other operations are ignored.
int32_t UpdateHostedMovie(uint8_t* r, uint32_t a, uint32_t b) {
  Instance in(InstanceOf(r));
  if (!in.get()) return 0;
  HostedMovieLinks& l = HostedMovieLinksTable();
  uint8_t properties[kXmoPropertiesSize] = {};
  if (in.CallWith(kOpProperties, properties) == 0) {
    SetBit(r, kHmController, Word(properties, 5) != 0);
    if (Has(r, kHmController)) AskController(in, r);
  }
  if (LoadU32LE(r + kHmBoundsChanged)) {
    const MemHandle description = LoadU32LE(r + kMovieData);
    // The top left corner is kept and the size rebuilt from the description. A corner at 10, 20
    // with a size of 320 by 240 and a controller of height 16 gives right 330 and bottom 276.
    // Without a usable description the width and height are 0.
    plat::RECT bounds = Bounds(r);
    int32_t width = 0, height = 0;
    if (description && MemSize(description) >= kHostedDescriptionSize) {
      const auto* d = static_cast<uint8_t*>(MemLock(description));
      width = LoadI16LE(d + 8);
      height = LoadI16LE(d + 10);
      MemUnlock(description);
    }
    bounds.right = bounds.left + width;
    bounds.bottom = bounds.top + height;
    if (LoadI16LE(r + kHmControllerKind)) bounds.bottom += LoadI16LE(r + kHmControllerHeight);
    ObjectParams p;
    p.rect = bounds;
    // Goes through the object's own procedure so that the host and the default handling both learn
    // the new bounds. That handler takes the controller height off again before it stores a size,
    // so the description keeps 240 here and does not grow with each update.
    HostedMovieObjectProc(AsObject(r), kMsgSetBounds, &p);
    HostedMovieObjectProc(AsObject(r), kMsgQueueLayer, nullptr);
    StoreU32LE(r + kHmBoundsChanged, 0);
  }
  if (Has(r, kHmSettingFlag)) in.Call(kOpSetting, l.IconSetting(LoadU32LE(r + kHmIcon)) >> 4 & 3);
  const bool shown = Has(r, kHmShown);
  // The sound is stopped only when the movie is to be shown and the host accepted it.
  if (in.Call(kOpVisible, shown ? 3 : 0) == 0 && shown) l.StopSound(1);
  PlaceRecord place = Place(ToWindow(Bounds(r)), l.PresentationWindow());
  in.CallWith(kOpPlace, &place);
  // The pushed bit records that this movie owes a matching pop, so each push is undone once, here
  // or in HostedMovieRelease. When another background is already counted, nothing is pushed and
  // the host is told 0 below.
  const bool wanted = Has(r, kHmPaletteWanted), pushed = Has(r, kHmPalettePushed);
  if (!pushed && wanted && l.PaletteBackgroundCount() == 0) {
    l.PushPaletteBackground(1);
    SetBit(r, kHmPalettePushed, true);
  } else if (pushed && !wanted) {
    l.PushPaletteBackground(0);
    SetBit(r, kHmPalettePushed, false);
  }
  uint32_t rate[2] = {a, b};
  in.CallWith(kOpRate, rate);
  l.ReturnFocus();
  in.Call(kOpPalette, Has(r, kHmPalettePushed) && Has(r, kHmPaletteWanted) ? 1 : 0);
  // A refused frame ends the update before the engine state is sent.
  if (in.Call(kOpGoTo, LoadU32LE(r + kMovieFrame)) != 0) return 0;
  in.Call(kOpEngineState, l.EngineStopped());
  return 1;
}

void HostedMovieGoToFrame(uint8_t* r, int32_t frame) {
  Instance in(InstanceOf(r));
  if (!in.get()) return;
  in.Call(kOpGoTo, static_cast<uint32_t>(frame));
  // Reads the frame back, since the host may have landed somewhere other than the one asked for.
  // If it gives no answer, the stored frame stays.
  uint32_t current = 0;
  if (in.CallWith(kOpGetFrame, &current) == 0) StoreU32LE(r + kMovieFrame, current);
  // State 2 means that Tick paused the movie. Moving the restart frame too makes it resume from
  // the new place and not from where it was paused.
  if (LoadI16LE(r + kHmState) == 2) StoreU32LE(r + kMovieRestartFrame, LoadU32LE(r + kMovieFrame));
}

int32_t HostedMovieGetFrame(uint8_t* r) {
  Instance in(InstanceOf(r));
  uint32_t current = 0;
  if (!in.get() || in.CallWith(kOpGetFrame, &current) != 0) {
    // -1 is stored as well as returned, so the record does not keep a stale frame.
    StoreI32LE(r + kMovieFrame, -1);
    return -1;
  }
  StoreU32LE(r + kMovieFrame, current);
  return static_cast<int32_t>(current);
}

// Writes the same layout that TakeFacts fills: count at 2, rate at 6, width at 8, height at 10.
// The caller must supply kHostedDescriptionSize bytes; on failure they are not touched.
int32_t GetHostedMovieRect(uint8_t* r, uint8_t* out) {
  Instance in(InstanceOf(r));
  uint8_t facts[kXmoFactsSize] = {};
  if (!in.get() || in.CallWith(kOpFacts, facts) != 0) return 0;
  std::memset(out, 0, kHostedDescriptionSize);
  StoreU16LE(out, 8192);
  StoreU32LE(out + 2, LoadU32LE(facts + 16));
  StoreU16LE(out + 6, RateWord(LoadDoubleLE(facts + 20)));
  StoreI16LE(out + 8, Side(facts, 0, 8));
  StoreI16LE(out + 10, Side(facts, 4, 12));
  return 1;
}

int32_t HostedMovieOp15(uint8_t* r, uint32_t a, uint32_t b) {
  Instance in(InstanceOf(r));
  uint32_t words[2] = {a, b};
  return in.get() && in.CallWith(kOpRate, words) == 0;
}

// Shows or hides the host's picture without closing the movie, so it can be called again in either
// direction.
void HostedMovieOp22(uint8_t* r, int32_t show) {
  Instance in(InstanceOf(r));
  if (!in.get()) return;
  HostedMovieLinks& l = HostedMovieLinksTable();
  PlaceRecord place{};
  if (show) {
    // A dead object gets no operation at all when asked to show; hiding still works on it.
    if (ObjectFlags(AsObject(r)) & kObjDead) return;
    place = Place(ToWindow(Bounds(r)), l.PresentationWindow());
  } else {
    in.Call(kOpEngineState, l.EngineStopped());
  }
  // Both the call and the record's shown bit must agree. A record marked as not shown still gets
  // its place, but with visibility 0.
  const bool visible = Has(r, kHmShown) && show;
  if (in.Call(kOpVisible, visible ? 3 : 0) == 0 && visible) l.StopSound(1);
  in.CallWith(kOpPlace, &place);
  in.Call(kOpShow, show ? 1 : 0);
}

// Takes the instance from the record and closes it unless the open list still holds it. The result
// is 1 only when a close took place and succeeded, so 0 is also the answer for a listed instance.
int32_t HostedMovieRelease(uint8_t* r) {
  const MemHandle h = InstanceOf(r);
  if (!h) return 0;
  HostedMovieLinks& l = HostedMovieLinksTable();
  // The palette is given back first, while the record still says that this movie pushed it.
  if (Has(r, kHmPalettePushed)) {
    l.PushPaletteBackground(0);
    SetBit(r, kHmPalettePushed, false);
    l.HandlePaletteChanged(l.PresentationWindow());
  }
  int32_t closed = 0;
  bool listed = false;
  if (g_open)
    for (const OpenMovie& m : *g_open) listed = listed || m.instance == h;
  if (!listed) closed = DropInstance(h, true);
  // Cleared even for a listed instance, so a second release finds nothing to do.
  StoreU32LE(r + kHmInstance, 0);
  return closed;
}

namespace {

// One step of playback; a nonzero result means done. While the host plays, it acts only on a stop
// request or the done mark. Once the host has stopped, it pauses, finishes, or starts the next
// pass.
int32_t Tick(uint8_t* r) {
  HostedMovieLinks& l = HostedMovieLinksTable();
  // Without a window there is nothing to play in, so the movie counts as done.
  if (!l.PresentationWindow()) return 1;
  Instance in(InstanceOf(r));
  const auto done = static_cast<int32_t>(LoadU32LE(r + kMovieDone));
  if (!in.get()) return done;
  const int16_t limit = LoadI16LE(r + kMovieRepeats);
  auto counter = [&] { return LoadI16LE(r + kMoviePassesDone); };
  auto setCounter = [&](int v) { StoreI16LE(r + kMoviePassesDone, static_cast<int16_t>(v)); };
  auto pause = [&] {
    in.Call(kOpEngineState, l.EngineStopped());
    uint32_t frame = 0;
    if (in.CallWith(kOpGetFrame, &frame) == 0) StoreU32LE(r + kMovieRestartFrame, frame);
    StoreI16LE(r + kHmState, 2);
    // Takes back the count of the interrupted pass. Resuming adds it again, so a pause does not
    // use up a repeat.
    if (limit && counter() > 0) setCounter(counter() - 1);
  };
  const bool stopRequest = StopRequested(r);
  // Any nonzero answer counts as stopped.
  if (in.Call(kOpIsStopped, 0) != 0) {
    if (stopRequest || done) {
      if (LoadI16LE(r + kHmState) != 2) pause();
      return 0;
    }
    // The pass is counted as it begins. With a limit of 2 and a counter at 0, the first two
    // stopped ticks see 0 and 1 and start a pass; the third sees 2 and finishes. A limit of 0
    // skips the count and repeats without end. A paused movie is left to the branch below, or its
    // pass would count twice.
    if (limit && LoadI16LE(r + kHmState) != 2) {
      const int old = counter();
      setCounter(old + 1);
      if (limit <= old) {
        uint32_t frame = 0;
        if (in.CallWith(kOpGetFrame, &frame) == 0) StoreU32LE(r + kMovieFrame, frame);
        StoreU32LE(r + kMovieDone, 1);
        return 1;
      }
    }
    if (LoadI16LE(r + kHmState) == 2) {
      StoreI16LE(r + kHmState, 0);
      if (limit) setCounter(counter() + 1);
    }
    // Such a movie is only told the engine state; it is not positioned or played from here.
    if (LoadU16LE(r + kHmMovieFlags) & kHmFlagNoTick) {
      in.Call(kOpEngineState, l.EngineStopped());
      return 0;
    }
    const int32_t resume = LoadI32LE(r + kMovieRestartFrame);
    const int32_t start = LoadI32LE(r + kMovieRangeStart), end = LoadI32LE(r + kMovieRangeEnd);
    // -1 means no saved frame, so the pass begins at the range start. The saved frame is cleared
    // only once the host accepts it, so a refusal leaves it for the next tick.
    if (in.Call(kOpGoTo, static_cast<uint32_t>(resume == -1 ? start : resume)) == 0) {
      StoreI32LE(r + kMovieRestartFrame, -1);
      // The second word is 1 when the range runs forwards: 0 to 99 sends 99 and 1, while 99 to 0
      // sends 0 and 0.
      uint32_t playTo[2] = {static_cast<uint32_t>(end), start < end ? 1u : 0u};
      in.CallWith(kOpPlayTo, playTo);
    }
  } else if ((stopRequest || done) && LoadI16LE(r + kHmState) != 2) {
    pause();
  }
  return static_cast<int32_t>(LoadU32LE(r + kMovieDone));
}

// Right and bottom are outside: with left 10 and right 330, x of 329 is in and 330 is not.
bool InBounds(const uint8_t* r, int32_t x, int32_t y) {
  const plat::RECT b = Bounds(r);
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

// The caller has already chosen the operation from the message. Returns 0 without asking the host
// when the movie does not want the mouse; otherwise most messages return the host's answer
// unchanged.
int32_t Mouse(uint8_t* r, uint16_t message, ObjectParams* p, uint32_t op) {
  Instance in(InstanceOf(r));
  if (!p || !Has(r, kHmWantsMouse) || !in.get()) return 0;
  int32_t point[2] = {p->x, p->y};
  if (message == kMsgPointOver) {
    if (!InBounds(r, p->x, p->y)) return 0;
    p->result = in.CallWith(op, point);
    // A nonzero icon setting overrides the host's answer with -2, but the host has been asked all
    // the same. The return value then only says whether the result is nonzero.
    if (Has(r, kHmSettingFlag) && HostedMovieLinksTable().IconSetting(LoadU32LE(r + kHmIcon))) p->result = -2;
    return p->result != 0;
  }
  return in.CallWith(op, point);
}

int32_t Keys(uint8_t* r, uint16_t message, ObjectParams* p) {
  Instance in(InstanceOf(r));
  if (!p || !Has(r, kHmWantsKeys) || !in.get()) return 0;
  uint32_t value = 0;
  switch (message) {
    case 62:
      value = p->arg;
      break;
    case 61:
    case 63:
      value = p->wparam;
      break;
    default:  // 64: the hit object
      value = p->id;
      break;
  }
  // Messages 61 to 64 map in order to operations 37 to 40, so 62 sends 38. The host's answer is
  // dropped, and the message counts as handled.
  in.CallWith(37u + (message - 61u), &value);
  return 1;
}

}  // namespace

int32_t HostedMovieObjectProc(DisplayObject* o, uint16_t message, void* parameter) {
  uint8_t* r = ObjectBytes(o);
  auto* p = static_cast<ObjectParams*>(parameter);
  HostedMovieLinks& l = HostedMovieLinksTable();
  switch (message) {
    case kMsgPaint: {
      Instance in(InstanceOf(r));
      if (in.get() && p) {
        const plat::RECT b = Bounds(r);
        struct {
          uint32_t dc;
          int32_t rect[4];
        } draw{static_cast<uint32_t>(p->dc), {b.left, b.top, b.right, b.bottom}};
        in.CallWith(kOpDraw, &draw);
      }
      return 0;
    }
    case kMsgHitTest:
      // A hit is -1 with the object's id in the parameters. The host is not asked, so this works
      // without an instance.
      if (!p || !InBounds(r, p->x, p->y)) return 0;
      p->id = ObjectId(o);
      return -1;
    case kMsgMouseUp:
      return Mouse(r, message, p, 28);
    case 50:
      // A nonzero argument selects the second of the two operations for this message; a missing
      // parameter block selects the first, and Mouse then returns 0.
      return Mouse(r, message, p, p && p->arg ? 34 : 29);
    case 51:
      return Mouse(r, message, p, 30);
    case 52:
      return Mouse(r, message, p, p && p->arg ? 35 : 31);
    case 53:
      return Mouse(r, message, p, 32);
    case kMsgMouseDown:
      return Mouse(r, message, p, p && p->arg ? 33 : 27);
    case kMsgMouseMoved:
    case kMsgPointOver:
      return Mouse(r, message, p, 36);
    case 61:
    case 62:
    case 63:
    case 64:
      return Keys(r, message, p);
    case kMsgKey: {
      Instance in(InstanceOf(r));
      if (!p || !Has(r, kHmWantsKeys) || !in.get()) return 0;
      struct {
        // The argument is cut to 16 bits and sign-extended, so 0xFFFF reaches the host as -1.
        int32_t code;
        uint32_t wparam, lparam;
      } key{static_cast<int16_t>(p->arg), p->wparam, static_cast<uint32_t>(p->result)};
      return in.CallWith(kOpKey, &key);
    }
    case kMsgSetBounds:
      if (p) {
        Instance in(InstanceOf(r));
        PlaceRecord place = Place(ToWindow(p->rect), l.PresentationWindow());
        // The old bounds are read before the default procedure gets the message, since the size
        // test below compares them with the new ones.
        const plat::RECT old = Bounds(r);
        const bool sameSize = old.right - old.left == p->rect.right - p->rect.left &&
                              old.bottom - old.top == p->rect.bottom - p->rect.top;
        const MemHandle description = LoadU32LE(r + kMovieData);
        // The description takes the new size only if the host accepted the place and the size
        // really changed, so a plain move leaves it alone.
        if (in.get() && in.CallWith(kOpPlace, &place) == 0 && !sameSize && description &&
            MemSize(description) >= kHostedDescriptionSize) {
          auto* d = static_cast<uint8_t*>(MemLock(description));
          int32_t height = p->rect.bottom - p->rect.top;
          // The description holds the picture's height alone: a rectangle 256 high with a
          // controller of 16 stores 240.
          if (LoadI16LE(r + kHmControllerKind)) height -= LoadI16LE(r + kHmControllerHeight);
          StoreI16LE(d + 8, static_cast<int16_t>(p->rect.right - p->rect.left));
          StoreI16LE(d + 10, static_cast<int16_t>(height));
          MemUnlock(description);
        }
      }
      return l.DefaultProc(o, message, parameter);
    case kMsgAnimate:
      return Tick(r);
    case kMsgErase:
      // Hiding comes before the release because it still needs the instance to reach the host.
      HostedMovieOp22(r, 0);
      HostedMovieRelease(r);
      return l.DefaultProc(o, message, parameter);
    case kMsgFree:
      // An erase may have released the instance already; the test avoids doing it twice.
      if (InstanceOf(r)) {
        HostedMovieOp22(r, 0);
        HostedMovieRelease(r);
      }
      // The record owns its description up to this message. Clearing the field keeps a later free
      // from using the old handle.
      if (const MemHandle description = LoadU32LE(r + kMovieData)) {
        MemFree(description);
        StoreU32LE(r + kMovieData, 0);
      }
      return l.DefaultProc(o, message, parameter);
    case kMsgShown:
      HostedMovieOp22(r, 1);
      return l.DefaultProc(o, message, parameter);
    case 36:
      HostedMovieOp22(r, 0);
      return l.DefaultProc(o, message, parameter);
    default:
      return l.DefaultProc(o, message, parameter);
  }
}

// Plain assignments into the table that Modules() returns, so a second call sets the same entries
// again.
void InstallHostedMovieServices() {
  ModulesServices& m = Modules();
  m.OpenHostedMovie = OpenHostedMovie;
  m.CloseHostedMovie = CloseHostedMovie;
  m.CloseAllHostedMovies = CloseAllHostedMovies;
  m.GetHostedMovieInstance = GetHostedMovieInstance;
  m.MovieHostShutdown = MovieHostShutdown;
  m.GetMovieIconFileText = GetMovieIconFileText;
  m.LocateMovieFile = LocateMovieFile;
  m.StartHostedMovie = StartHostedMovie;
  m.UpdateHostedMovie = UpdateHostedMovie;
  m.HostedMovieGoToFrame = HostedMovieGoToFrame;
  m.HostedMovieGetFrame = HostedMovieGetFrame;
  m.GetHostedMovieRect = GetHostedMovieRect;
  m.HostedMovieObjectProc = HostedMovieObjectProc;
  m.HostedMovieRelease = HostedMovieRelease;
}
