#include "display/cursor_w.h"

#include <algorithm>
#include <map>

#include "base/byteio.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "base/record.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "platform/cursor.h"
#include "platform/input.h"
#include "platform/resource.h"
#include "platform/window.h"

namespace {

// Any module handle but 0 names the program's own resources.
constexpr plat::HINSTANCE kProgram = 1;
constexpr plat::HCURSOR kFreeSlot = 0xFFFFFFFFu;
constexpr uint32_t kAttrSubtype = 0;
constexpr uint32_t kAttrCursor = 0x03090002;

struct CursorBlock {
  bool exists = false;
  CursorRef current;
  CursorRef wanted;
  int16_t hide = 0;
  plat::HCURSOR standard[7] = {kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot};
  std::map<uint16_t, std::map<uint16_t, plat::HCURSOR>> files;  // file -> index -> cursor
};
CursorBlock g_c;

plat::HCURSOR LoadStandard(int32_t number) {
  switch (number) {
    case 0: return plat::LoadCursorA(0, plat::IDC_ARROW());
    case 1: return plat::LoadCursorA(0, plat::IDC_IBEAM());
    case 2: return plat::LoadCursorA(kProgram, plat::MAKEINTRESOURCEA(123));
    case 3: return plat::LoadCursorA(kProgram, plat::MAKEINTRESOURCEA(122));
    case 4: return plat::LoadCursorA(kProgram, plat::MAKEINTRESOURCEA(120));
    case 5: return plat::LoadCursorA(0, plat::IDC_WAIT());
    case 6: return plat::LoadCursorA(kProgram, plat::MAKEINTRESOURCEA(121));
    default: return 0;
  }
}

// The program's resource of that id, else the system cursor of that id, else the arrow.
plat::HCURSOR ResourceCursor(int32_t id) {
  const auto name = plat::MAKEINTRESOURCEA(static_cast<plat::WORD>(id));
  if (plat::HCURSOR h = plat::LoadCursorA(kProgram, name)) return h;
  if (plat::HCURSOR h = plat::LoadCursorA(0, name)) return h;
  return plat::LoadCursorA(0, plat::IDC_ARROW());
}

int32_t IntArg(int32_t argc, Value* argv, int32_t n) {
  if (n >= argc || !argv) return 0;
  const Value* v = &argv[n];
  if (ValueType(v) == kValueReal) return static_cast<int32_t>(ValueReal(v));
  return ValueInteger(v);
}

// Rows of width / 8 bytes into the layer's rows of 16-bit words.
std::vector<uint8_t> PadRows(const std::vector<uint8_t>& plane, int width, int height, uint8_t fill) {
  const size_t in = static_cast<size_t>(width / 8), out = static_cast<size_t>((width + 15) / 16 * 2);
  std::vector<uint8_t> rows(out * static_cast<size_t>(height), fill);
  for (int y = 0; y < height; ++y)
    std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(in * static_cast<size_t>(y)), in,
                rows.begin() + static_cast<std::ptrdiff_t>(out * static_cast<size_t>(y)));
  return rows;
}

struct LoadContext {
  std::map<uint16_t, plat::HCURSOR>* set;
};

int MakeOne(uint16_t tag, uint8_t* data, uint32_t length, void* context, uint32_t*) {
  auto* c = static_cast<LoadContext*>(context);
  StoredCursor s;
  plat::HCURSOR h = 0;
  if (ReadStoredCursor(data, length, &s)) {
    const auto a = PadRows(s.andPlane, s.width, s.height, 0xFF);
    const auto x = PadRows(s.xorPlane, s.width, s.height, 0);
    h = plat::CreateCursor(kProgram, s.hotX, s.hotY, s.width, s.height, a.data(), x.data());
  }
  auto& slot = (*c->set)[tag];
  if (slot && slot != kFreeSlot && slot != h) plat::DestroyCursor(slot);
  slot = h;
  return 1;
}

}  // namespace

int32_t ReadStoredCursor(const uint8_t* data, uint32_t length, StoredCursor* out) {
  if (!data || length < static_cast<uint32_t>(kCursorHeaderSize)) return 0;
  StoredCursor s;
  s.hotX = static_cast<int16_t>(LoadU16LE(data));
  s.hotY = static_cast<int16_t>(LoadU16LE(data + 2));
  s.width = LoadU16LE(data + 4);
  s.height = LoadU16LE(data + 6);
  if (s.width == 0 || s.height == 0 || s.width % 8 != 0) return 0;
  const uint64_t plane = uint64_t{s.width} / 8 * s.height;
  if (uint64_t{kCursorHeaderSize} + 2 * plane > length) return 0;
  const uint8_t* a = data + kCursorHeaderSize;
  s.andPlane.assign(a, a + plane);
  s.xorPlane.assign(a + plane, a + 2 * plane);
  if (out) *out = std::move(s);
  return 1;
}

int32_t InitCursors() {
  g_c = CursorBlock{};
  g_c.exists = true;
  for (int32_t n = 0; n < 7; ++n) g_c.standard[n] = LoadStandard(n);
  g_c.current = g_c.wanted = MakeCursorRef(0, 0);
  return 1;
}

void FreeCursors() {
  std::vector<uint16_t> files;
  for (const auto& f : g_c.files) files.push_back(f.first);
  for (uint16_t f : files) FreeFileCursors(f);
  for (auto& s : g_c.standard) s = kFreeSlot;
  g_c = CursorBlock{};
}

int32_t LoadFileCursors(uint16_t file) {
  if (!g_c.exists || file < 1 || file > kMaxCursorFiles) return 0;
  g_c.files[file];
  const uint32_t id = WorldHeaderRecord(file, kHdrCursorBlock);
  if (RecordIdNumber(id) == 0) return 1;
  MemHandle h = GetRecord(id);
  if (!h) return 1;
  if (auto* p = static_cast<uint8_t*>(MemLock(h))) {
    const int32_t block = MemSize(h);
    LoadCursorBlock(file, p, static_cast<uint32_t>(std::min<int64_t>(block > 0 ? block : 0, RecordSize(id, 1))));
    MemUnlock(h);
  }
  ReleaseRecord(id, 0);
  return 1;
}

int32_t LoadCursorBlock(uint16_t file, uint8_t* block, uint32_t size) {
  if (!g_c.exists || file < 1 || file > kMaxCursorFiles) return 0;
  LoadContext c{&g_c.files[file]};
  PropEnumerate(block, size, MakeOne, &c, nullptr);
  return 1;
}

void FreeFileCursors(uint16_t file) {
  auto it = g_c.files.find(file);
  if (it != g_c.files.end()) {
    for (const auto& c : it->second)
      if (c.second && c.second != kFreeSlot) plat::DestroyCursor(c.second);
    g_c.files.erase(it);
  }
  // The pointer on screen stays; the next change shows the arrow's successor.
  if (file == Engine().CurrentPieceFile) g_c.current = MakeCursorRef(0, 0);
}

plat::HCURSOR FileCursorHandle(uint16_t file, uint16_t index) {
  auto f = g_c.files.find(file);
  if (f == g_c.files.end()) return 0;
  auto c = f->second.find(index);
  return c == f->second.end() || c->second == kFreeSlot ? 0 : c->second;
}

int32_t SetCursorById(int32_t number) {
  if (!g_c.exists) {
    plat::SetCursor(number >= 0 && number <= 6 ? LoadStandard(number) : ResourceCursor(number));
    return 0;
  }
  const int32_t previous = CursorIdFromIndex(g_c.current.custom, g_c.current.index);
  if (number >= 0 && number <= 6) {
    const plat::HCURSOR h = g_c.standard[number];
    if (!h || h == kFreeSlot) return previous;
    plat::SetCursor(h);
  } else {
    plat::SetCursor(ResourceCursor(number));
  }
  g_c.current = MakeCursorRef(0, number);
  return previous;
}

CursorRef SetCustomCursor(CursorRef reference) {
  const CursorRef previous = g_c.current;
  if (plat::HCURSOR h = FileCursorHandle(reference.file, reference.index))
    plat::SetCursor(h);
  else
    plat::SetCursor(ResourceCursor(reference.index + 50));
  g_c.current = reference;
  return previous;
}

CursorRef GetCurrentCursorRef() { return g_c.current; }
CursorRef GetWantedCursorRef() { return g_c.wanted; }

CursorRef SetWantedCursorRef(CursorRef reference) {
  const CursorRef previous = g_c.wanted;
  g_c.wanted = reference;
  return previous;
}

void RestoreCursor() {
  if (g_c.hide < 0) {
    plat::SetCursor(0);
    return;
  }
  if (g_c.wanted.custom)
    SetCustomCursor(g_c.wanted);
  else
    SetCursorById(g_c.wanted.index);
}

void HideCursorStep() {
  --g_c.hide;
  if (g_c.hide < 0) plat::SetCursor(0);
}

void ShowCursorStep() {
  if (g_c.hide >= 0) return;
  ++g_c.hide;
  if (g_c.hide == 0) RestoreCursor();
}

int16_t CursorHideCounter() { return g_c.hide; }

CursorRef GetIconCursorRef(uint32_t icon) {
  if (!NodeIsValid(icon)) return {};
  const uint32_t subtype = NodeGetAttr(icon, kAttrSubtype);
  if (subtype != 3 && subtype != 7 && subtype != 11) return {};
  return MakeCursorRef(static_cast<uint16_t>(icon >> 16), static_cast<int32_t>(NodeGetAttr(icon, kAttrCursor) & 0xFFFF));
}

int32_t SetCursorFunction(int32_t argc, Value* argv) {
  const CursorRef ref = MakeCursorRef(Engine().CurrentPieceFile, IntArg(argc, argv, 0));
  const CursorRef oldWanted = SetWantedCursorRef(ref);
  // Only while the piece's own pointer shows; a temporary one gives way at the next RestoreCursor.
  if (CursorRefEqual(g_c.current, oldWanted)) {
    if (ref.custom)
      SetCustomCursor(ref);
    else
      SetCursorById(ref.index);
  }
  return 0;
}

int32_t ShowCursorFunction(int32_t argc, Value* argv) {
  if (IntArg(argc, argv, 0) == 0) {
    while (g_c.hide < -1) ShowCursorStep();
    while (g_c.hide >= 0) HideCursorStep();
  } else {
    while (g_c.hide > 0) HideCursorStep();
    while (g_c.hide < 0) ShowCursorStep();
  }
  return 0;
}

int32_t MoveCursorFunction(int32_t argc, Value* argv) {
  plat::POINT p{IntArg(argc, argv, 0), IntArg(argc, argv, 1)};
  Display().SubtractScrollOffset(&p);
  if (const plat::HWND w = Display().PresentationWindowHandle) plat::ClientToScreen(w, &p);
  plat::SetCursorPos(p.x, p.y);
  return 0;
}

void InstallCursorServices() {
  DisplayServices& d = Display();
  d.InitCursors = InitCursors;
  d.FreeCursors = FreeCursors;
  d.LoadFileCursors = [](int32_t file) -> int32_t { return LoadFileCursors(static_cast<uint16_t>(file)); };
  d.FreeFileCursors = [](int32_t file) { FreeFileCursors(static_cast<uint16_t>(file)); };
  d.SetCursorById = [](int32_t number) { SetCursorById(number); };
  d.GetCurrentCursorRef = GetCurrentCursorRef;
  d.GetWantedCursorRef = GetWantedCursorRef;
  d.SetWantedCursorRef = SetWantedCursorRef;
  d.RestoreCursor = RestoreCursor;
  d.SetCustomCursor = SetCustomCursor;
  d.GetIconCursorRef = GetIconCursorRef;
  d.SetCursor = SetCursorFunction;
  d.ShowCursor = ShowCursorFunction;
  d.MoveCursor = MoveCursorFunction;
}
