// Windows held across processes: the held side's surfaces and their shared files, the holder's copies of
// their frames on its screen, and the input, focus and capture that cross back.
#include "platform/embed_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/backend.h"

namespace plat::detail {

namespace {

// The shared file: a header of 4096 bytes, then the pixels as 0x00RRGGBB words, row after row. Header
// words (u32 in the machine's order, both processes run on it): 0 magic, 1 version, 2 width, 3 height,
// 4 the last frame published, 5 the ring's length. From byte 32 a ring of the last frames' dirty
// rectangles: entry (frame % ring) is {u32 frame, u32 count, count x {i32 left, top, right, bottom}}.
// A frame's entry is written before its number, and the number before the header's frame word.
constexpr uint32_t kMagic = 0x46533751;  // "Q7SF"
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 4096;
constexpr uint32_t kRing = 16;
constexpr uint32_t kRectsPerFrame = 8;
constexpr size_t kRingOffset = 32;
constexpr size_t kEntryBytes = 8 + kRectsPerFrame * 16;
constexpr int kMaxSide = 4096;
constexpr int kBand = 16;  // rows compared together: a change in a band sends the band's changed columns
constexpr long kExportEveryMs = 15;
static_assert(kRingOffset + kRing * kEntryBytes <= kHeaderBytes);

size_t FileBytes(int w, int h) { return kHeaderBytes + static_cast<size_t>(w) * static_cast<size_t>(h) * 4; }

uint32_t LoadWord(const uint8_t* base, size_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + offset), __ATOMIC_ACQUIRE);
}
void StoreWord(uint8_t* base, size_t offset, uint32_t v) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(base + offset), v, __ATOMIC_RELEASE);
}

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A rectangle from the other process, kept to coordinates a screen can have.
RECT SaneRect(const int32_t* a) {
  constexpr int kFar = 32767;
  RECT r{Clamp(a[0], -kFar, kFar), Clamp(a[1], -kFar, kFar), Clamp(a[2], -kFar, kFar), Clamp(a[3], -kFar, kFar)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool IsInputMessage(UINT m) { return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST); }
bool IsButtonDown(UINT m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN; }

void BackendCapture(bool on) {
  if (const ScreenBackend* b = ActiveBackend(); b && b->capture) b->capture(on);
}

// The held side: a held window's shared file, as this process writes it.
struct Export {
  int fd = -1;
  uint8_t* map = nullptr;
  size_t bytes = 0;
  int w = 0, h = 0;
  uint32_t frame = 0;
  Export() = default;
  Export(const Export&) = delete;
  Export& operator=(const Export&) = delete;
  ~Export() {
    if (map) munmap(map, bytes);
    if (fd >= 0) close(fd);
  }
};

struct Held {
  HWND holder = 0;
  bool told = false;  // the holder heard of this window
  RECT told_rect{};
  bool told_shown = false;
  std::unique_ptr<Export> out;
};

// The holding side: a window of another process placed in one of ours, and its frames.
struct Foreign {
  HWND child = 0;
  HWND parent = 0;
  int conn = -1;
  RECT rect{};  // screen coordinates
  bool shown = false;
  POINT origin{0, 0};  // the parent's client origin as the child last heard it
  const uint8_t* map = nullptr;
  size_t bytes = 0;
  int w = 0, h = 0;
  uint32_t frame = 0;  // the last frame shown
};

struct EmbedState {
  std::map<HWND, Held> held;
  long last_export_ms = -1000;
  int applying = 0;              // changes the other side asked for are not told back to it
  std::vector<Foreign> foreign;  // topmost first
  HWND foreign_focus = 0, foreign_capture = 0;
  int focus_conn = -1, capture_conn = -1;  // whose windows they are (known after the process ended, too)
};

EmbedState& es() {
  static EmbedState s;
  return s;
}

struct Applying {
  Applying() { ++es().applying; }
  ~Applying() { --es().applying; }
  Applying(const Applying&) = delete;
  Applying& operator=(const Applying&) = delete;
};

// ---- the held side ----------------------------------------------------------------------------------

std::unique_ptr<Export> NewExport(int w, int h) {
  auto e = std::make_unique<Export>();
  e->w = w;
  e->h = h;
  e->bytes = FileBytes(w, h);
  e->fd = memfd_create("q7-window-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (e->fd < 0 || ftruncate(e->fd, static_cast<off_t>(e->bytes)) != 0 ||
      fcntl(e->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return nullptr;
  void* p = mmap(nullptr, e->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, e->fd, 0);
  if (p == MAP_FAILED) return nullptr;
  e->map = static_cast<uint8_t*>(p);
  StoreWord(e->map, 0, kMagic);
  StoreWord(e->map, 4, kVersion);
  StoreWord(e->map, 8, static_cast<uint32_t>(w));
  StoreWord(e->map, 12, static_cast<uint32_t>(h));
  StoreWord(e->map, 20, kRing);
  return e;
}

// The rows of the surface that differ from the file go into it; their bands are the frame's rectangles.
std::vector<RECT> CopyChanges(const gdi::Surface& src, Export& out, bool all) {
  std::vector<RECT> dirty;
  auto* px = reinterpret_cast<uint32_t*>(out.map + kHeaderBytes);
  for (int y0 = 0; y0 < out.h; y0 += kBand) {
    const int y1 = std::min(out.h, y0 + kBand);
    int left = out.w, right = -1;
    for (int y = y0; y < y1; ++y) {
      const uint32_t* row = src.Row(y);
      uint32_t* dst = px + static_cast<size_t>(y) * static_cast<size_t>(out.w);
      for (int x = 0; x < out.w; ++x) {
        const uint32_t rgb = src.bpp == 32 ? row[x] & 0xFFFFFFu : gdi::PixelToRgb(row[x], src);
        if (all || rgb != dst[x]) {
          dst[x] = rgb;
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    if (right >= left) dirty.push_back({left, y0, right + 1, y1});
  }
  return dirty;
}

void Publish(Export& out, std::vector<RECT> dirty) {
  if (dirty.size() > kRectsPerFrame) {
    RECT all = dirty[0];
    for (const RECT& r : dirty) UnionRect(&all, &all, &r);
    dirty.assign(1, all);
  }
  const uint32_t n = ++out.frame;
  const size_t e = kRingOffset + (n % kRing) * kEntryBytes;
  StoreWord(out.map, e + 4, static_cast<uint32_t>(dirty.size()));
  for (size_t k = 0; k < dirty.size(); ++k) {
    const RECT& r = dirty[k];
    const size_t at = e + 8 + k * 16;
    StoreWord(out.map, at, static_cast<uint32_t>(r.left));
    StoreWord(out.map, at + 4, static_cast<uint32_t>(r.top));
    StoreWord(out.map, at + 8, static_cast<uint32_t>(r.right));
    StoreWord(out.map, at + 12, static_cast<uint32_t>(r.bottom));
  }
  StoreWord(out.map, e, n);
  StoreWord(out.map, 16, n);
}

void ExportOne(HWND h, const gdi::Surface& src, Held& held) {
  if (src.w <= 0 || src.h <= 0 || !held.told) return;
  bool fresh = false;
  if (!held.out || held.out->w != src.w || held.out->h != src.h) {
    held.out = NewExport(src.w, src.h);
    if (!held.out) return;
    fresh = true;
  }
  Export& out = *held.out;
  std::vector<RECT> dirty = CopyChanges(src, out, fresh);
  if (dirty.empty()) return;
  if (fresh) {
    Note n;
    n.kind = NoteKind::kSurface;
    n.hwnd = h;
    n.arg[0] = out.w;
    n.arg[1] = out.h;
    if (!SendNote(held.holder, n, out.fd)) return;
  }
  Publish(out, std::move(dirty));
  Note f;
  f.kind = NoteKind::kFrame;
  f.hwnd = h;
  f.wparam = out.frame;
  SendNote(held.holder, f);
}

void TellPlace(HWND h, Held& held, const Window& w) {
  const bool shown = (w.style & WS_VISIBLE) != 0;
  if (held.told && EqualRect(&held.told_rect, &w.rect) && held.told_shown == shown) return;
  Note n;
  n.kind = NoteKind::kPlace;
  n.hwnd = h;
  n.wparam = held.holder;
  n.arg[0] = w.rect.left, n.arg[1] = w.rect.top, n.arg[2] = w.rect.right, n.arg[3] = w.rect.bottom;
  n.arg[4] = shown ? 1 : 0;
  if (!SendNote(held.holder, n)) return;
  held.told = true;
  held.told_rect = w.rect;
  held.told_shown = shown;
}

// The holder moved: a held window keeps its place in the holder's client coordinates.
void FollowHolder(HWND holder, POINT origin) {
  std::vector<HWND> moving;
  for (auto& [h, held] : es().held)
    if (held.holder == holder) moving.push_back(h);
  for (HWND h : moving) {
    Window* w = FindWindowRec(h);
    if (!w || !IsHeld(*w)) continue;
    const POINT was = w->foreign_origin;
    if (was.x == origin.x && was.y == origin.y) continue;
    const POINT place{w->rect.left - was.x, w->rect.top - was.y};
    w->foreign_origin = origin;
    SetWindowPos(h, 0, place.x, place.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void HolderWent(HWND holder) {
  std::vector<HWND> going;
  for (auto& [h, held] : es().held)
    if (held.holder == holder) going.push_back(h);
  for (HWND h : going) DestroyWindow(h);  // a child goes with its parent
}

// ---- the holding side ---------------------------------------------------------------------------------

Foreign* FindForeign(HWND child) {
  for (Foreign& f : es().foreign)
    if (f.child == child) return &f;
  return nullptr;
}

void Unmap(Foreign& f) {
  if (f.map) munmap(const_cast<uint8_t*>(f.map), f.bytes);
  f.map = nullptr;
  f.bytes = 0;
  f.w = f.h = 0;
  f.frame = 0;
}

// The holder shows itself again where a foreign child was.
void Uncover(const Foreign& f) {
  if (!f.shown) return;
  RECT r = f.rect;
  POINT o{0, 0};
  if (!ScreenToClient(f.parent, &o)) return;
  OffsetRect(&r, o.x, o.y);
  InvalidateRect(f.parent, &r, TRUE_);
}

// Copies a foreign child's pixels (all, or a part in its own coordinates) into the screen, clipped as a
// child window of its holder.
void Composite(const Foreign& f, const gdi::Region* part) {
  if (!f.map || !f.shown || !IsWindowVisible(f.parent)) return;
  gdi::Region clip = gdi::VisibleRegion(f.parent, false, false);
  clip.Intersect(f.rect);
  for (const Foreign& above : es().foreign) {
    if (&above == &f) break;
    if (above.parent == f.parent && above.shown) clip.Subtract(above.rect);
  }
  clip.Intersect(RECT{f.rect.left, f.rect.top, f.rect.left + f.w, f.rect.top + f.h});
  if (part) {
    gdi::Region p = *part;
    p.Offset(f.rect.left, f.rect.top);
    clip.Intersect(p);
  }
  gdi::Surface& scr = gdi::Screen();
  const auto* px = reinterpret_cast<const uint32_t*>(f.map + kHeaderBytes);
  clip.ForEach([&](const RECT& r) {
    for (int y = r.top; y < r.bottom; ++y) {
      const uint32_t* src = px + static_cast<size_t>(y - f.rect.top) * static_cast<size_t>(f.w) - f.rect.left;
      uint32_t* dst = scr.Row(y);
      for (int x = r.left; x < r.right; ++x)
        dst[x] = scr.bpp == 32 ? src[x] & 0xFFFFFFu : gdi::RgbToPixel(src[x] & 0xFFFFFFu, scr.bpp);
    }
  });
}

// The frames after the last shown, up to `upto`: the union of their rectangles, or everything when the
// ring no longer holds them all.
void ShowFrames(Foreign& f, uint32_t upto) {
  if (!f.map) return;
  bool all = upto <= f.frame || upto - f.frame > kRing;
  gdi::Region dirty;
  for (uint32_t n = f.frame + 1; !all && n <= upto; ++n) {
    const size_t e = kRingOffset + (n % kRing) * kEntryBytes;
    if (LoadWord(f.map, e) != n) {
      all = true;
      break;
    }
    const uint32_t count = std::min(LoadWord(f.map, e + 4), kRectsPerFrame);
    for (uint32_t k = 0; k < count; ++k) {
      const size_t at = e + 8 + k * 16;
      const int32_t a[4] = {static_cast<int32_t>(LoadWord(f.map, at)), static_cast<int32_t>(LoadWord(f.map, at + 4)),
                            static_cast<int32_t>(LoadWord(f.map, at + 8)), static_cast<int32_t>(LoadWord(f.map, at + 12))};
      RECT r{Clamp(a[0], 0, f.w), Clamp(a[1], 0, f.h), Clamp(a[2], 0, f.w), Clamp(a[3], 0, f.h)};
      dirty.Union(r);
    }
  }
  f.frame = upto;
  Composite(f, all ? nullptr : &dirty);
}

// Takes the shared file a child hands over, when it is sealed at exactly the size its header says.
void TakeSurface(Foreign& f, int w, int h, int fd) {
  struct stat sb;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || fstat(fd, &sb) != 0 ||
      static_cast<uint64_t>(sb.st_size) != FileBytes(w, h) || seals < 0 ||
      (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW))
    return;
  void* p = mmap(nullptr, FileBytes(w, h), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return;
  const auto* base = static_cast<const uint8_t*>(p);
  if (LoadWord(base, 0) != kMagic || LoadWord(base, 8) != static_cast<uint32_t>(w) ||
      LoadWord(base, 12) != static_cast<uint32_t>(h)) {
    munmap(p, FileBytes(w, h));
    return;
  }
  Unmap(f);
  f.map = base;
  f.bytes = FileBytes(w, h);
  f.w = w;
  f.h = h;
}

void DropForeignAt(size_t i, bool uncover) {
  EmbedState& s = es();
  Foreign f = s.foreign[i];
  s.foreign.erase(s.foreign.begin() + static_cast<std::ptrdiff_t>(i));
  // Focus or capture in that process's windows goes when it has no window left here.
  const bool others = std::any_of(s.foreign.begin(), s.foreign.end(), [&](const Foreign& g) { return g.conn == f.conn; });
  if (s.foreign_focus && s.focus_conn == f.conn && (!others || s.foreign_focus == f.child)) s.foreign_focus = 0;
  if (s.foreign_capture && s.capture_conn == f.conn && (!others || s.foreign_capture == f.child)) {
    s.foreign_capture = 0;
    BackendCapture(false);
  }
  if (uncover && FindWindowRec(f.parent)) Uncover(f);
  Unmap(f);
}

void Place(int conn, const Note& n) {
  if (ConnectionOf(n.hwnd) != conn || !FindWindowRec(n.wparam)) return;
  EmbedState& s = es();
  Foreign* f = FindForeign(n.hwnd);
  if (!f) {
    Foreign fresh;
    fresh.child = n.hwnd;
    fresh.parent = n.wparam;
    fresh.conn = conn;
    s.foreign.insert(s.foreign.begin(), fresh);  // a new child goes on top
    f = &s.foreign.front();
  } else if (f->parent != n.wparam) {
    Uncover(*f);
    f->shown = false;
    f->parent = n.wparam;
  }
  const Foreign before = *f;
  f->rect = SaneRect(n.arg);
  f->shown = n.arg[4] != 0;
  if (const Window* p = FindWindowRec(f->parent)) f->origin = {p->client.left, p->client.top};
  if (before.shown && (!f->shown || !EqualRect(&before.rect, &f->rect))) Uncover(before);
  Composite(*f, nullptr);
}

HWND ForeignAtPoint(POINT pt) {
  const std::vector<HWND>* level = &TopLevelWindows();
  for (int depth = 0; depth < 64; ++depth) {
    HWND hit = 0;
    for (HWND h : *level) {
      const Window* w = FindWindowRec(h);
      if (w && (w->style & WS_VISIBLE) && !IsHeld(*w) && PtInRect(&w->rect, pt)) {
        hit = h;
        break;
      }
    }
    const Window* w = FindWindowRec(hit);
    if (!w || !PtInRect(&w->client, pt) || (w->style & WS_DISABLED)) return 0;
    for (const Foreign& f : es().foreign)
      if (f.parent == hit && f.shown && PtInRect(&f.rect, pt)) return f.child;
    level = &w->children;
  }
  return 0;
}

}  // namespace

// ---- the held side ----------------------------------------------------------------------------------

Window* HeldRoot(HWND h) {
  Window* w = FindWindowRec(h);
  for (int guard = 0; w && (w->style & WS_CHILD) && guard < 256; ++guard) w = FindWindowRec(w->parent);
  return w && IsHeld(*w) ? w : nullptr;
}

void HeldPlaced(HWND h) {
  Window* w = FindWindowRec(h);
  if (!w || !IsHeld(*w)) return;
  const int width = Clamp(w->rect.right - w->rect.left, 0, kMaxSide);
  const int height = Clamp(w->rect.bottom - w->rect.top, 0, kMaxSide);
  if (!w->surface || w->surface->w != width || w->surface->h != height) {
    // A new size keeps what the old surface held where both overlap; the window paints the rest.
    std::shared_ptr<gdi::Surface> next = gdi::NewSurface(width, height, gdi::ScreenDepth());
    if (next && w->surface) {
      const gdi::Surface& old = *w->surface;
      for (int y = 0; y < std::min(height, old.h); ++y)
        std::copy_n(old.Row(y), std::min(width, old.w), next->Row(y));
    }
    w->surface = next;
  }
  Held& held = es().held[h];
  if (held.holder != w->foreign_parent) {
    held = Held{};
    held.holder = w->foreign_parent;
  }
  TellPlace(h, held, *w);
}

void HeldReleased(HWND h) {
  EmbedState& s = es();
  auto it = s.held.find(h);
  if (it != s.held.end()) {
    if (it->second.told) {
      Note n;
      n.kind = NoteKind::kGone;
      n.hwnd = h;
      SendNote(it->second.holder, n);
    }
    s.held.erase(it);
  }
  if (Window* w = FindWindowRec(h)) w->surface.reset();
}

void ExportHeld(bool force) {
  EmbedState& s = es();
  if (s.held.empty()) return;
  const long now = NowMs();
  if (!force && now - s.last_export_ms < kExportEveryMs) return;
  s.last_export_ms = now;
  for (auto& [h, held] : s.held) {
    const Window* w = FindWindowRec(h);
    if (w && w->surface && (w->style & WS_VISIBLE)) ExportOne(h, *w->surface, held);
  }
}

bool AnyHeld() { return !es().held.empty(); }

namespace {

// Tells the holders of the held windows concerned that a window of theirs took (1) or lost (0) the focus
// or the capture; a loss goes with a gain only when `both` (focus moves, capture is taken over).
void NoteMove(NoteKind kind, HWND old, HWND now, bool both) {
  if (es().applying) return;
  const Window* was = old ? HeldRoot(old) : nullptr;
  const Window* is = now ? HeldRoot(now) : nullptr;
  Note n;
  n.kind = kind;
  if (is) {
    n.hwnd = now;
    n.wparam = 1;
    SendNote(is->foreign_parent, n);
  }
  if (was && was != is && (both || !is)) {
    n.hwnd = old;
    n.wparam = 0;
    SendNote(was->foreign_parent, n);
  }
}

}  // namespace

void NoteFocus(HWND old, HWND now) { NoteMove(NoteKind::kFocus, old, now, true); }
void NoteCapture(HWND old, HWND now) { NoteMove(NoteKind::kCapture, old, now, false); }

// ---- the holding side ---------------------------------------------------------------------------------

HWND FirstForeignChild(HWND parent) {
  for (const Foreign& f : es().foreign)
    if (f.parent == parent) return f.child;
  return 0;
}

bool IsForeignChild(HWND h) { return FindForeign(h) != nullptr; }

HWND ForeignHolder(HWND child) {
  if (const Foreign* f = FindForeign(child)) return f->parent;
  // A window inside a foreign child: its process's held window holds it.
  for (const Foreign& f : es().foreign)
    if (ConnectionOf(child) == f.conn) return f.parent;
  return 0;
}

void SubtractForeignChildren(HWND parent, gdi::Region* region) {
  for (const Foreign& f : es().foreign)
    if (f.parent == parent && f.shown) region->Subtract(f.rect);
}

void HoldersChanged() {
  EmbedState& s = es();
  if (s.foreign.empty()) return;
  for (Foreign& f : s.foreign) {
    const Window* p = FindWindowRec(f.parent);
    if (!p || (p->client.left == f.origin.x && p->client.top == f.origin.y)) continue;
    // The child moves with its holder (as its process will soon say).
    OffsetRect(&f.rect, p->client.left - f.origin.x, p->client.top - f.origin.y);
    f.origin = {p->client.left, p->client.top};
    Note n;
    n.kind = NoteKind::kHolderMoved;
    n.hwnd = f.parent;
    n.arg[0] = f.origin.x;
    n.arg[1] = f.origin.y;
    SendNoteOn(f.conn, n);
  }
  for (const Foreign& f : s.foreign) Composite(f, nullptr);
}

void HolderDestroyed(HWND h) {
  EmbedState& s = es();
  for (size_t i = s.foreign.size(); i-- > 0;) {
    if (s.foreign[i].parent != h) continue;
    Note n;
    n.kind = NoteKind::kHolderGone;
    n.hwnd = h;
    SendNoteOn(s.foreign[i].conn, n);
    DropForeignAt(i, false);
  }
}

bool RouteInput(const InputEvent& ev) {
  EmbedState& s = es();
  if (s.foreign.empty() || ev.root) return false;
  const UINT m = ev.message;
  HWND target = 0;
  if (m >= WM_KEYFIRST && m <= WM_KEYLAST) {
    target = s.foreign_focus;
  } else if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) {
    if (s.foreign_capture) {
      target = s.foreign_capture;
    } else if (!GetCapture()) {
      target = ForeignAtPoint(ev.pt);
      if (target && IsButtonDown(m)) {
        // A click activates the holder's top-level window as a click in any child of it does, and the
        // child takes the keyboard, as a page gives it to the object clicked in it.
        const HWND holder = ForeignHolder(target);
        if (MouseActivate(holder, HTCLIENT, m)) return true;  // the click was eaten
        if (!FindForeign(target)) return true;
        if (!s.foreign_focus || s.focus_conn != ConnectionOf(target)) GiveForeignFocus(target);
      }
    }
  }
  if (!target) return false;
  Note n;
  n.kind = NoteKind::kInput;
  n.hwnd = target;
  n.msg = m;
  n.wparam = static_cast<uint32_t>(ev.wparam);
  n.lparam = static_cast<int32_t>(ev.lparam);
  n.arg[0] = ev.pt.x;
  n.arg[1] = ev.pt.y;
  SendNote(target, n);
  return true;
}

HWND ForeignFocus() { return es().foreign_focus; }
HWND ForeignCapture() { return es().foreign_capture; }

namespace {

// This process's record of a foreign window with the focus or the capture goes, and its process is told,
// unless the change came from there.
void DropForeign(HWND EmbedState::*which, NoteKind kind) {
  EmbedState& s = es();
  const HWND had = s.*which;
  if (!had) return;
  s.*which = 0;
  if (s.applying) return;
  Note n;
  n.kind = kind;
  n.hwnd = had;
  SendNote(had, n);
}

}  // namespace

void DropForeignFocus() { DropForeign(&EmbedState::foreign_focus, NoteKind::kFocus); }
void DropForeignCapture() { DropForeign(&EmbedState::foreign_capture, NoteKind::kCapture); }

HWND GiveForeignFocus(HWND child) {
  EmbedState& s = es();
  const HWND old = GetFocus();
  if (old == child) return old;
  // SetFocus activates the top-level window the focus goes into.
  const HWND root = GetAncestor(ForeignHolder(child), GA_ROOT);
  if (root && root != GetActiveWindow()) SetActiveWindow(root);
  if (!FindForeign(child)) return 0;
  SetFocus(0);
  s.foreign_focus = child;
  s.focus_conn = ConnectionOf(child);
  Note n;
  n.kind = NoteKind::kFocus;
  n.hwnd = child;
  n.wparam = 1;
  SendNote(child, n);
  return old;
}

// ---- notes from the other side ------------------------------------------------------------------------

void OnNote(int conn, const Note& n, int fd) {
  EmbedState& s = es();
  switch (n.kind) {
    case NoteKind::kPlace:
      Place(conn, n);
      break;
    case NoteKind::kGone:
      for (size_t i = 0; i < s.foreign.size(); ++i)
        if (s.foreign[i].child == n.hwnd && s.foreign[i].conn == conn) {
          DropForeignAt(i, true);
          break;
        }
      break;
    case NoteKind::kSurface:
      if (Foreign* f = FindForeign(n.hwnd); f && f->conn == conn && fd >= 0) TakeSurface(*f, n.arg[0], n.arg[1], fd);
      break;
    case NoteKind::kFrame:
      if (Foreign* f = FindForeign(n.hwnd); f && f->conn == conn) ShowFrames(*f, n.wparam);
      break;
    case NoteKind::kHolderMoved:
      if (ConnectionOf(n.hwnd) == conn) FollowHolder(n.hwnd, POINT{Clamp(n.arg[0], -32767, 32767), Clamp(n.arg[1], -32767, 32767)});
      break;
    case NoteKind::kHolderGone:
      if (ConnectionOf(n.hwnd) == conn) HolderWent(n.hwnd);
      break;
    case NoteKind::kInput: {
      const Window* root = HeldRoot(n.hwnd);
      if (!root || ConnectionOf(root->foreign_parent) != conn || !IsInputMessage(n.msg)) break;
      InputEvent ev{n.msg, n.wparam, n.lparam, POINT{n.arg[0], n.arg[1]}, 0, root->h};
      InjectForwarded(ev);
      break;
    }
    case NoteKind::kFocus:
      if (const Window* root = HeldRoot(n.hwnd)) {
        // The holder gives this process's held window the keyboard, or takes it away.
        if (ConnectionOf(root->foreign_parent) != conn) break;
        Applying quiet;
        const HWND focus = GetFocus();
        const bool inside = focus && HeldRoot(focus) == root;
        if (n.wparam && !inside) SetFocus(n.hwnd);
        if (!n.wparam && inside) SetFocus(0);
      } else if (ConnectionOf(n.hwnd) == conn) {
        // A window of the child's took the focus, or gave it up.
        if (n.wparam) {
          Applying quiet;
          SetFocus(0);
          s.foreign_focus = n.hwnd;
          s.focus_conn = conn;
        } else if (s.foreign_focus && s.focus_conn == conn) {
          s.foreign_focus = 0;
        }
      }
      break;
    case NoteKind::kCapture:
      if (const Window* root = HeldRoot(n.hwnd)) {
        if (ConnectionOf(root->foreign_parent) != conn || n.wparam) break;
        const HWND capture = GetCapture();
        if (capture && HeldRoot(capture) == root) {
          Applying quiet;
          ReleaseCapture();
        }
      } else if (ConnectionOf(n.hwnd) == conn) {
        if (n.wparam) {
          if (GetCapture()) {
            Applying quiet;
            ReleaseCapture();
          }
          s.foreign_capture = n.hwnd;
          s.capture_conn = conn;
          BackendCapture(true);
        } else if (s.foreign_capture && s.capture_conn == conn) {
          s.foreign_capture = 0;
          BackendCapture(false);
        }
      }
      break;
  }
  if (fd >= 0) close(fd);
}

void OnConnectionEnded(int conn) {
  EmbedState& s = es();
  for (size_t i = s.foreign.size(); i-- > 0;)
    if (s.foreign[i].conn == conn) DropForeignAt(i, true);
}

}  // namespace plat::detail
