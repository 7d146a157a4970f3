/*
 * Carries calls, events and data between the host and a module's asset, whose functions are
 * reached by slot number. Attaching stores the module pointer, connects a callback object and then
 * takes a reference; the other calls on the asset rely on that having succeeded. Property and
 * media data travel as memory blocks wrapped in streams, to and from icon properties and records.
 * The loaded flags and the changed bits decide whether a load or save does any work, and the
 * virtual hooks let a subclass supply the storage and react to changes. Sprites sit in a linked
 * list that also receives change events.
 */
#include "modules/kivoasset.h"

#include <new>
#include <vector>

#include "base/node.h"
#include "base/record.h"
#include "base/utils_w.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "modules/hostclass.h"
#include "modules/hostgc.h"
#include "modules/hoststream.h"
#include "modules/kivosystem.h"
#include "modules/qeldict.h"
#include "modules/qellib.h"
#include "modules/qelobject.h"
#include "platform/clock.h"
#include "platform/input.h"

namespace {

// A memory stream for reading (over a block it then owns) or for writing (growing from capacity).
struct MemoryStream {
  void* stream = nullptr;
  void* control = nullptr;
  QelResult Make() {
    return QelCreateWithInterface(QelLibraryObject(), &qelid::kMemoryStreamObject, &qelid::kStream, &stream,
                                  &qelid::kMemoryStreamControl, &control);
  }
  ~MemoryStream() {
    if (control) QelRelease(control);
    if (stream) QelRelease(stream);
  }
};

// Asks the module for a size first, then lets it write into a growing stream and detaches the
// finished block for the caller, who must free it. A size of 0 means nothing to save: the result
// is kQelOk with *h and *size both 0, so callers must test the handle too.
QelResult SaveThrough(void* module_asset, int size_slot, int save_slot, uint32_t growth, MemHandle* h,
                      uint32_t* size) {
  *h = 0;
  *size = 0;
  uint32_t capacity = 0;
  if (QelResult r = QelCall(module_asset, size_slot, &capacity)) return r;
  if (capacity == 0) return kQelOk;
  if (capacity == 0xFFFFFFFFu) capacity = 0;  // the module cannot tell: start empty and grow
  MemoryStream m;
  if (QelResult r = m.Make()) return r;
  QelResult r = QelCall(m.control, kMemoryInitBlock, capacity, uint32_t{1}, MemHandle{0}, uint32_t{0}, growth);
  if (r == kQelOk) r = QelCall(module_asset, save_slot, m.stream);
  if (r == kQelOk) r = QelCall(m.control, kMemoryDetachBlock, h, size);
  return r;
}

// Takes over h on every path: an empty block is freed and counts as success without calling the
// module, a block no stream accepted is freed here, and otherwise the stream owns it.
QelResult LoadThrough(void* module_asset, int load_slot, uint32_t growth, MemHandle h, uint32_t size) {
  if (!h || !size) {
    if (h) MemFree(h);
    return kQelOk;
  }
  MemoryStream m;
  QelResult r = m.Make();
  if (r == kQelOk) r = QelCall(m.control, kMemoryInitBlock, size, uint32_t{0}, h, size, growth);
  if (r != kQelOk) {
    MemFree(h);  // not handed to a stream
    return r;
  }
  return QelCall(module_asset, load_slot, m.stream);
}

}  // namespace

// Sprites go before the asset that made them, and media and properties are dropped while the asset
// reference is still held.
KivoAsset::~KivoAsset() {
  while (sprites) {
    SpriteLink* l = sprites;
    sprites = l->next;
    QelRelease(l->sprite);
    delete l;
  }
  if (!asset) return;
  if (media_loaded) {
    media_loaded = 0;
    QelCall(asset, kAssetUnloadMedia);
  }
  if (properties_loaded) QelCall(asset, kAssetDropProperties);
  QelRelease(asset);
  asset = nullptr;
}

// link and callback are two interfaces of one new object: the first is told which KivoAsset it
// serves, the second is handed to the module. Both local references are dropped whether or not the
// module accepted the callback.
QelResult KivoAsset::Connect() {
  void* link = nullptr;
  void* callback = nullptr;
  QelResult r = QelCreateWithInterface(QelLibraryObject(), &qelid::kAssetCallbackObject, &qelid::kAssetLink, &link,
                                       &qelid::kAssetCallbackEx, &callback);
  if (r != kQelOk) return r;
  r = QelCall(link, 3, static_cast<void*>(this));
  if (r == kQelOk) r = QelCall(asset, kAssetSetCallback, callback);
  QelRelease(callback);
  QelRelease(link);
  return r;
}

QelResult KivoAssetAttach(KivoAsset* a, void* module_asset, uint32_t caps) {
  a->asset = module_asset;
  a->caps = caps;
  a->changed = a->properties_loaded = a->media_loaded = a->rect_known = 0;
  // Connect calls through a->asset, so the pointer has to be stored before this line.
  QelResult r = a->Connect();
  if (r != kQelOk) {
    // No reference has been taken yet, so the pointer is cleared to keep the destructor from
    // releasing one.
    a->asset = nullptr;
    return r;
  }
  QelAddRef(module_asset);
  return kQelOk;
}

QelResult KivoAssetCreateFromRegistration(KivoAsset* a, QelDict* registration) {
  void* made = nullptr;
  QelResult r = CreateFromRegistration(QelRegistry(), registration, &qelid::kQelAsset, &made);
  if (r != kQelOk) return r;
  uint32_t caps = 0;
  if (QelDictGet(registration, kDictTypeBytes, &caps, 4, "assetCaps") != kQelOk) caps = 0;
  r = KivoAssetAttach(a, made, caps);
  // Attach took its own reference on success, so one remains; after a failed attach this drops the
  // one from creation.
  QelRelease(made);  // the creation's reference
  return r;
}

// ---- expression-language services -----------------------------------------------------------------------

QelResult KivoAssetGetProperty(KivoAsset* a, uint32_t symbol, Value* out) {
  a->Touch();
  QelValue v;
  QelValueInit(&v);
  QelResult r = QelCall(a->asset, kAssetGetProperty, symbol, &v);
  // Passing 1 leaves v to the conversion, so only the failure path releases it here.
  if (r == kQelOk) return QelValueToValue(&v, out, 1);
  QelValueRelease(&v);
  return r;
}

QelResult KivoAssetSetProperty(KivoAsset* a, uint32_t symbol, Value* value) {
  a->Touch();
  QelValue v;
  QelValueInit(&v);
  if (QelResult r = ValueToQelValue(value, &v, 0)) return r;
  QelResult r = QelCall(a->asset, kAssetSetProperty, symbol, &v);
  QelValueRelease(&v);
  return r;
}

// Converts the arguments, calls the module and converts the result back; out is cleared first and
// again on failure, so no partial result is left in it.
QelResult KivoAssetCallMethod(KivoAsset* a, uint32_t symbol, int32_t count, Value* values, Value* out) {
  a->Touch();
  ClearValue(out);
  std::vector<QelValue> args;
  try {
    // Arguments start at index 1 and slot 0 stays unused: with count 2 the vector has 3 elements,
    // and values[0] and values[1] land in args[1] and args[2].
    args.resize(static_cast<size_t>(count < 0 ? 0 : count) + 1);
  } catch (...) {
    return kQelOutOfMemory;
  }
  QelResult r = kQelOk;
  int32_t made = 0;
  for (; made < count && r == kQelOk; ++made) r = ValueToQelValue(&values[made], &args[static_cast<size_t>(made) + 1], 0);
  QelValue result;
  QelValueInit(&result);
  if (r == kQelOk) r = QelCall(a->asset, kAssetCallMethod, symbol, count, args.data(), &result);
  if (r == kQelOk) r = QelValueToValue(&result, out, 1);
  else QelValueRelease(&result);
  // made also counts an argument whose conversion failed, because the loop increments before it
  // tests r. If the second of three fails, made is 2 and args[2] and args[1] are released.
  for (int32_t i = made; i >= 1; --i) QelValueRelease(&args[static_cast<size_t>(i)]);
  if (r != kQelOk) ClearValue(out);
  return r;
}

// Asks the module once and keeps the answer until KivoAssetResetRect. On failure rect still
// receives the stored values, and the next call asks again.
QelResult KivoAssetGetDefaultRect(KivoAsset* a, int32_t* rect) {
  QelResult r = kQelOk;
  if (!a->rect_known) {
    int32_t got[4] = {};  // top, left, bottom, right
    r = QelCall(a->asset, kAssetDefaultRect, got);
    if (r == kQelOk) {
      // Keeps the low 16 bits as a signed number: 0x0000FFFF becomes -1, and 70000 becomes 4464.
      auto low = [](int32_t w) { return static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)); };
      a->rect[0] = low(got[1]);
      a->rect[1] = low(got[0]);
      a->rect[2] = low(got[3]);
      a->rect[3] = low(got[2]);
      a->rect_known = 1;
    }
  }
  for (int i = 0; i < 4; ++i) rect[i] = a->rect[i];
  return r;
}

// ---- loading and saving ----------------------------------------------------------------------------------

QelResult KivoAssetEnsureLoaded(KivoAsset* a) {
  if (a->media_loaded) return kQelOk;
  QelResult r = a->LoadMedia();
  if (r != kQelOk) return r;
  // Set before the hooks run, so a hook that asks for the media again returns at once instead of
  // loading twice.
  a->media_loaded = 1;
  a->Update();
  a->SizeChanged();
  return kQelOk;
}

// Loads again over what the module holds; kAssetUnloadMedia is not sent first.
QelResult KivoAssetReload(KivoAsset* a) {
  a->media_loaded = 0;
  return KivoAssetEnsureLoaded(a);
}

// The hooks run before the module drops its media and also when there is no asset, in which case
// the result is kQelOk.
QelResult KivoAssetUnload(KivoAsset* a) {
  a->media_loaded = 0;
  a->Update();
  a->SizeChanged();
  return a->asset ? QelCall(a->asset, kAssetUnloadMedia) : kQelOk;
}

QelResult KivoAssetEnsureProperties(KivoAsset* a) {
  if (a->properties_loaded) return kQelOk;
  QelResult r = a->LoadProperties();
  if (r != kQelOk) return r;
  a->properties_loaded = 1;
  // What the asset now holds came from storage, so a change mark set before or during the load no
  // longer applies.
  a->changed &= ~kAssetPropertiesChanged;
  return kQelOk;
}

// Each bit is cleared only after its own save succeeded, so a failed part stays marked for the
// next call. A properties failure returns before the media is tried.
QelResult KivoAssetSaveChanges(KivoAsset* a) {
  if (a->changed & kAssetPropertiesChanged) {
    if (QelResult r = a->SaveProperties()) return r;
    a->changed &= ~kAssetPropertiesChanged;
  }
  if (a->changed & kAssetMediaChanged) {
    if (QelResult r = a->SaveMedia()) return r;
    a->changed &= ~kAssetMediaChanged;
    a->Update();
  }
  return kQelOk;
}

QelResult KivoAssetNew(KivoAsset* a, uint32_t argument) {
  KivoAssetResetRect(a);
  QelResult r = QelCall(a->asset, kAssetNew, argument);
  if (r == kQelOk) {
    // Fresh content counts as loaded, so the Ensure functions do not load stored data over it;
    // both bits are then set to force a full save.
    a->properties_loaded = a->media_loaded = 1;
    a->changed = kAssetMediaChanged | kAssetPropertiesChanged;
    r = KivoAssetSaveChanges(a);
  }
  a->SizeChanged();
  return r;
}

void KivoAssetSetOption(KivoAsset* a, int32_t on) {
  if (on) a->caps |= kAssetCapsOption;
  else a->caps &= ~kAssetCapsOption;
}

uint32_t KivoAssetGetFlags(const KivoAsset* a) { return a->changed; }

// Only adds bits; they are cleared by a successful save, a properties load or a new attach. Every
// sprite on the list is told, whichever bits were given.
void KivoAssetSetFlags(KivoAsset* a, uint32_t bits) {
  a->changed |= bits;
  a->Update();
  if (bits & kAssetMediaChanged) a->SizeChanged();
  for (SpriteLink* l = a->sprites; l; l = l->next) SendKivoSpriteEvent(l->sprite, kSpriteEventAssetChanged, nullptr);
}

void KivoAssetResetRect(KivoAsset* a) {
  a->rect_known = 0;
  // Zeroed as well as marked unknown, so a failing query reports an empty rectangle and not the
  // old one.
  for (int32_t& w : a->rect) w = 0;
}

// ---- data transfer -----------------------------------------------------------------------------------------

QelResult SaveAssetProperties(void* module_asset, MemHandle* h, uint32_t* size) {
  return SaveThrough(module_asset, kAssetPropertiesSaveSize, kAssetSaveProperties, 1024, h, size);
}
QelResult LoadAssetProperties(void* module_asset, MemHandle h, uint32_t size) {
  return LoadThrough(module_asset, kAssetLoadProperties, 1024, h, size);
}
QelResult SaveAssetMedia(void* module_asset, MemHandle* h, uint32_t* size) {
  return SaveThrough(module_asset, kAssetMediaSaveSize, kAssetSaveMedia, 4096, h, size);
}
QelResult LoadAssetMedia(void* module_asset, MemHandle h, uint32_t size) {
  return LoadThrough(module_asset, kAssetLoadMedia, 4096, h, size);
}

// Writes the asset's properties into an icon property. With nothing to save it returns kQelOk and
// leaves the existing property as it was.
QelResult SaveAssetPropertiesToIcon(void* module_asset, uint32_t icon, uint16_t property) {
  MemHandle h = 0;
  uint32_t size = 0;
  if (QelResult r = SaveAssetProperties(module_asset, &h, &size)) {
    if (h) MemFree(h);
    return r;
  }
  QelResult r = kQelOk;
  // Exactly 65498 bytes still fit; 65499 are refused before the icon is touched.
  if (size > kAssetPropertyLimit) {
    r = kQelPropertiesTooLarge;
  } else if (h) {
    const void* p = MemLock(h);
    int e = p ? NodeSetPropData(icon, property, p, size) : 8;
    MemUnlock(h);
    // The icon's property group goes back to its record, so that the piece keeps it once flushed.
    uint32_t length = 0;
    if (!e && NodeLock(icon, property, &length)) e = NodeUnlock(icon, property, 1);
    r = e ? QelResultFromRuntimeError(e) : kQelOk;
  }
  if (h) MemFree(h);
  return r;
}

// An icon without the property is no error, and the asset keeps what it has. The copy is consumed
// by the load, so it is not freed here.
QelResult LoadAssetPropertiesFromIcon(void* module_asset, uint32_t icon, uint16_t property) {
  if (!NodeHasProp(icon, property)) return kQelOk;
  MemHandle h = NodeGetPropCopy(icon, property);
  if (!h) return kQelOutOfMemory;
  return LoadAssetProperties(module_asset, h, static_cast<uint32_t>(MemSize(h)));
}

// On a failed write *size still holds the byte count, so only the result tells whether the record
// was stored.
QelResult SaveAssetMediaToRecord(void* module_asset, uint32_t record, uint32_t* size) {
  MemHandle h = 0;
  *size = 0;
  QelResult r = SaveAssetMedia(module_asset, &h, size);
  if (r == kQelOk && h && *size) {
    // The record cache takes the block when the write succeeds.
    const int e = WriteRecord(record, kMediaRecordType, h, *size);
    if (e == 0) return kQelOk;
    r = QelResultFromRuntimeError(e);
  }
  if (h) MemFree(h);
  return r;
}

QelResult LoadAssetMediaFromRecord(void* module_asset, uint32_t record) {
  const uint32_t size = RecordSize(record, 0);
  MemHandle h = TakeRecord(record);
  // Falls back to error 8 when no record error is set, so a missing block is not reported with a
  // zero code.
  if (!h) return QelResultFromRuntimeError(RecordLastError() ? RecordLastError() : 8);
  return LoadAssetMedia(module_asset, h, size);
}

// ---- sprites ----------------------------------------------------------------------------------------------

QelResult KivoAssetNewSprite(KivoAsset* a, void** out) {
  *out = nullptr;
  // Opens a use that lasts as long as the sprite: KivoAssetReleaseSprite ends it, and so do the
  // failure paths below.
  a->BeginUse();
  QelResult r = KivoAssetEnsureLoaded(a);
  void* sprite = nullptr;
  if (r == kQelOk) r = QelCall(a->asset, kAssetNewSprite, &sprite);
  if (r != kQelOk) {
    a->EndUse();
    return r;
  }
  auto* link = new (std::nothrow) SpriteLink();
  if (!link) {
    // The sprite is gone and nobody will release it: its use goes with it.
    QelRelease(sprite);
    // The result stays kQelOk with *out null, so callers have to test the pointer as well.
    a->EndUse();
    return kQelOk;
  }
  link->sprite = sprite;
  link->next = a->sprites;
  a->sprites = link;
  *out = sprite;
  return kQelOk;
}

// Walks the address of each link, so removing the head needs no special case. A sprite not on the
// list is neither released nor counted as an ended use.
int32_t KivoAssetReleaseSprite(KivoAsset* a, void* sprite) {
  for (SpriteLink** at = &a->sprites; *at; at = &(*at)->next) {
    if ((*at)->sprite != sprite) continue;
    SpriteLink* l = *at;
    *at = l->next;
    QelRelease(l->sprite);
    delete l;
    a->EndUse();
    return 0;
  }
  return 1;
}

void KivoAssetNotifySprites(KivoAsset* a, uint32_t x, uint32_t y) {
  for (SpriteLink* l = a->sprites; l; l = l->next) QelCall(l->sprite, kSpriteNotify, x, y);
}

// The high bit of the key state means the key is down now. Control sets two bits (2 and 8), so
// Control with Shift gives 11, and all three keys give 15.
uint32_t GetModifierKeys() {
  uint32_t bits = 0;
  if (plat::GetAsyncKeyState(plat::VK_CONTROL) & 0x8000) bits |= 10;
  if (plat::GetAsyncKeyState(plat::VK_SHIFT) & 0x8000) bits |= 1;
  if (plat::GetAsyncKeyState(plat::VK_MENU) & 0x8000) bits |= 4;
  return bits;
}

void FillSpriteEventRecord(SpriteEventRecord* record, uint32_t code) {
  *record = SpriteEventRecord();
  record->code = code;
  plat::POINT p{};
  // Without a presentation window the mouse stays at 0,0, while the tick and modifiers are still
  // filled in.
  if (plat::HWND w = Display().PresentationWindowHandle) {
    GetCursorPosInClient(w, &p);
    if (Display().AddScrollOffset) Display().AddScrollOffset(&p);
  }
  record->y = static_cast<uint32_t>(p.y);
  record->x = static_cast<uint32_t>(p.x);
  record->tick = plat::GetTickCount();
  record->modifiers = GetModifierKeys();
}

void GetSpriteDrawMode(SpriteModeRecord* mode) {
  mode->running = !Engine().KernelStoppedFlag && Display().PresentationWindowHandle ? 1 : 0;
  mode->one = 1;
}

QelResult SendKivoSpriteEvent(void* sprite, uint32_t code, uint32_t* out) {
  SpriteEventRecord record;
  SpriteModeRecord mode;
  FillSpriteEventRecord(&record, code);
  GetSpriteDrawMode(&mode);
  plat::HDC dc = 0;
  void* gc = nullptr;
  const plat::HWND window = Display().PresentationWindowHandle;
  // Code 0 is the drawing event and carries a graphics object over the screen DC. If either cannot
  // be had, the event is still sent with data 0.
  if (code == 0 && Display().GetScreenDC) {
    dc = Display().GetScreenDC();
    if (dc && NewQelGcForDC(QelLibraryObject(), dc, window, &gc) == kQelOk) record.data = reinterpret_cast<uintptr_t>(gc);
  }
  uint32_t local = 0;
  // The module gets a valid place to write even when the caller does not want the answer.
  if (!out) out = &local;
  *out = 0;
  QelResult r = QelCall(sprite, kSpriteEvent, &record, &mode, out);
  // The graphics object goes before the DC it was built on.
  if (gc) QelRelease(gc);
  if (dc && Display().ReleaseScreenDC) Display().ReleaseScreenDC(window, dc);
  return r;
}
