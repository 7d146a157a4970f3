// The asset and sprite callbacks modules call back through: the asset host's changed flags, reload and
// unload; the property expressions of the asset's icon (1 to 100, icon properties 1600 to 1699) with change
// notices through trigger kind 9; the file linked to the icon; a sprite's redraw, its piece and its events;
// the rectangles a sprite marks as changed.
#include "modules/assetcb.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/inetfsp.h"
#include "base/netstream.h"
#include "base/node.h"
#include "display/dobject.h"
#include "engine/services.h"
#include "engine/sprite.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/var.h"
#include "modules/hostclass.h"
#include "modules/iconasset.h"
#include "modules/iconfsp.h"
#include "modules/kivosystem.h"
#include "modules/qelobject.h"
#include "modules/services.h"

namespace {

// Carries calls from modules into the engine and back through fixed tables of function pointers.
// An entry receives an interface pointer, recovers the owning callback object from it, and works
// on the host, sprite or display object that a setter entry stored there earlier, so those setters
// have to run first. Property expressions form a loop: a watch registers a trigger on the asset's
// icon, and when it fires the trigger handler finds the asset through the cache and notifies it.
// InstallAssetCallbacks connects the tables and that handler to the engine.
constexpr QelResult kQelNoIcon = 0x80041375;
// The base is one below the first icon property because expressions count from 1: expression 1
// gives property 1600 and expression 100 gives 1699.
constexpr uint16_t kFirstPropertyExpression = 1599;
constexpr uint32_t kWatchChangeCode = 0x10001;
// One byte more than the longest stored path, for the terminating zero.
constexpr int32_t kLinkedPathSize = kStoredPathMax + 1;
constexpr uint32_t kLinkedUrlSchemes = kSchemeHttp | kSchemeFile | kSchemeRtsp;

// Stays set through any number of marked rectangles until TakeSpriteChangedFlag reads it.
uint32_t g_sprite_changed = 0;

// The pointer a module passes is the interface inside the object, not the object itself, so the
// owner is reached through its outer field. The cast is unchecked: T has to be the class whose
// table holds the calling function.
template <class T>
T* Outer(const void* self) {
  return reinterpret_cast<T*>(static_cast<const QelHostInterface*>(self)->outer);
}
// The result is null while no host is set, so callers test it before use.
KivoAsset* HostOf(const void* self) { return static_cast<KivoAsset*>(Outer<QelAssetCallbackObject>(self)->asset); }

// ---- the asset host ---------------------------------------------------------------------------------------

QelResult SetAssetHost(const void* self, void* host) {
  Outer<QelAssetCallbackObject>(self)->asset = host;
  return kQelOk;
}

// A null out is accepted, which lets a caller merely ask whether a host is present.
QelResult GetAssetState(const void* self, uint32_t* out) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  if (out) *out = KivoAssetGetFlags(a);
  return kQelOk;
}
QelResult AddAssetState(const void* self, uint32_t bits) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  KivoAssetSetFlags(a, bits);
  return kQelOk;
}
QelResult NotifyAssetSprites(const void* self, uint32_t x, uint32_t y) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  KivoAssetNotifySprites(a, x, y);
  return kQelOk;
}
QelResult ClearAssetBounds(const void* self) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  KivoAssetResetRect(a);
  return kQelOk;
}
QelResult ReloadAsset(const void* self) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  KivoAssetReload(a);
  return kQelOk;
}
QelResult UnloadAsset(const void* self) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  KivoAssetUnload(a);
  return kQelOk;
}

// ---- property expressions ----------------------------------------------------------------------------------

QelResult GetAssetIconId(const void* self, uint32_t* out) {
  if (!out) return kQelBadArgument;
  *out = 0;
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoIcon;
  *out = a->IconId();
  return kQelOk;
}

// Shared gate of evaluate, watch and unwatch: it checks the range first, then insists on a nonzero
// icon. After kQelOk, n can be added to the base without leaving 1600 to 1699.
QelResult IconOfExpression(const void* self, uint32_t n, uint32_t* icon) {
  if (n < 1 || n > 100) return kQelBadArgument;
  if (QelResult r = GetAssetIconId(self, icon)) return r;
  return *icon ? kQelOk : kQelNoIcon;
}

// The output is reset before any check, so each failing path leaves an empty value behind.
QelResult EvaluateProperty(const void* self, uint32_t n, QelValue* out) {
  if (out) *out = QelValue{};
  uint32_t icon = 0;
  if (QelResult r = IconOfExpression(self, n, &icon)) return r;
  Value v{};
  // For n = 5 this evaluates property 1599 + 5 = 1604 of the icon.
  const int32_t e = Engine().EvaluateIconProperty(icon, static_cast<uint16_t>(kFirstPropertyExpression + n), &v, 0);
  if (e != 0) {
    FreeValue(&v);
    return QelResultFromError(e);
  }
  // Without an output the expression is still evaluated, so the caller learns whether it succeeds;
  // the result itself is dropped.
  if (!out) {
    FreeValue(&v);
    return kQelOk;
  }
  return ValueToQelValue(&v, out, 1);
}

// Registers a trigger for one property and, if the caller passes the value it already knows,
// stores that as the trigger's value. Failing to add the trigger or to convert the value is not
// reported: once the icon and n are accepted the result is kQelOk.
QelResult WatchProperty(const void* self, uint32_t n, const QelValue* current) {
  uint32_t icon = 0;
  if (QelResult r = IconOfExpression(self, n, &icon)) return r;
  // The largest property, 1699, fits the signed 16-bit form that AddTrigger and the handler use.
  const auto property = static_cast<int16_t>(kFirstPropertyExpression + n);
  // The trigger's context word names the icon; its asset is found again through the cache when it fires.
  if (AddTrigger(kTriggerKivo, icon, property, 0, icon) && current) {
    Value v{};
    if (QelValueToValue(const_cast<QelValue*>(current), &v, 0) == kQelOk) {
      SetTriggerValue(icon, static_cast<uint16_t>(property), &v);
      FreeValue(&v);
    }
  }
  return kQelOk;
}

QelResult UnwatchProperty(const void* self, uint32_t n) {
  uint32_t icon = 0;
  if (QelResult r = IconOfExpression(self, n, &icon)) return r;
  // Icon and property number must be computed as in WatchProperty, since together they identify
  // the trigger to remove.
  RemoveTrigger(icon, static_cast<uint16_t>(kFirstPropertyExpression + n));
  return kQelOk;
}

// ---- the linked file ----------------------------------------------------------------------------------------

QelResult CopySpecPath(const void*, void* source, void* target) {
  char path[kPathBufferSize] = "";
  if (QelResult r = QelCall(source, 19, static_cast<char*>(path), int32_t{260})) return r;
  return QelCall(target, 3, static_cast<const char*>(path), int32_t{-1}, uint32_t{0}, uint32_t{0});
}

// The 1 or 0 is a yes or no answer carried in the result type, not an error code; a missing host
// or icon counts as no.
QelResult IsLinkedFileUsedOf(KivoAsset* a) { return a && a->IconId() && NodeHasProp73(a->IconId()) ? 1 : 0; }

QelResult IsLinkedFileUsed(const void* self) { return IsLinkedFileUsedOf(HostOf(self)); }

// Stores the path of the given file spec as the icon's file name override, then reloads the asset
// if it was already using a linked file.
QelResult SetLinkedFile(const void* self, void* spec) {
  if (!spec) return kQelBadArgument;
  KivoAsset* a = HostOf(self);
  if (!a || !a->IconId()) return kQelNoIcon;
  // Sampled before the override is assigned, so the reload decision rests on the state before this
  // call.
  const bool in_use = IsLinkedFileUsedOf(a) != 0;
  int32_t length = 0;
  if (QelResult r = QelCall(spec, 18, &length)) return r;
  std::vector<char> path(kLinkedPathSize, '\0');
  // The cap keeps length + 1 within the buffer, which holds kStoredPathMax characters and a zero;
  // a longer path is cut at that point.
  if (length > kStoredPathMax) length = kStoredPathMax;
  if (QelResult r = QelCall(spec, 19, path.data(), int32_t{length + 1})) return r;
  path[static_cast<size_t>(length)] = '\0';
  Value v{};
  SetValueText(&v, path.data());
  AssignVariableFromText(a->IconId(), kFileNameOverrideVariable, &v);
  // The reload has to follow the assignment, otherwise the asset would load again under the
  // previous name.
  if (in_use) KivoAssetReload(a);
  return kQelOk;
}

QelResult GetLinkedFile(const void* self, void* spec) {
  KivoAsset* a = HostOf(self);
  if (!a || !spec) return kQelBadArgument;
  char path[kLinkedPathSize];
  IconAssetLinkedPath(a->IconId(), path, sizeof path);
  IconFileSpec ifs;
  IconFileSpecInit(&ifs, a->IconId(), kPropLinkedFileName);
  // The target's slot 3 takes a form code with the path: 4 when the icon's file spec is a URL, -1
  // for other paths.
  const int32_t form = IconFileSpecIsUrl(&ifs) ? 4 : -1;
  return QelCall(spec, 3, static_cast<const char*>(path), form, uint32_t{0}, uint32_t{0});
}

QelResult CallSpecSlot5(const void*, void* object) { return object ? QelCall(object, 5) : kQelBadArgument; }
QelResult NoOp1(const void*, void*) { return kQelOk; }
QelResult NoOp4(const void*, void*, void*, void*, void*) { return kQelOk; }

// Opens a stream for linked files given as URLs; an ordinary file path is refused with
// kQelBadArgument, the same result as for a missing icon or output.
QelResult OpenLinkedFileStream(const void* self, void** out) {
  KivoAsset* a = HostOf(self);
  if (!a || !a->IconId() || !out) return kQelBadArgument;
  *out = nullptr;
  const uint32_t icon = a->IconId();
  IconFileSpec ifs;
  IconFileSpecInit(&ifs, icon, kPropLinkedFileName);
  // Three conditions at once: the asset's caps do not rule out linked files, the icon has property
  // 73, and its file spec is a URL.
  if ((a->caps & kAssetCapsNoLinkedFile) || !NodeHasProp73(icon) || !IconFileSpecIsUrl(&ifs)) return kQelBadArgument;
  char path[kLinkedPathSize];
  IconAssetLinkedPath(icon, path, sizeof path);
  // The path from IconAssetLinkedPath is tested separately from the spec, and has to begin with
  // one of the http, file or rtsp schemes before it goes to OpenUrl.
  if (!IsUrlScheme(path, kLinkedUrlSchemes)) return kQelBadArgument;
  return IconAssetCalls().OpenUrl(path, out);
}

QelResult SetAssetOption(const void* self, int32_t flag) {
  KivoAsset* a = HostOf(self);
  if (!a) return kQelNoObject;
  KivoAssetSetOption(a, flag);
  return kQelOk;
}
// With no host this answers 0, unlike SetAssetOption, which reports kQelNoObject.
QelResult GetAssetOption(const void* self) {
  KivoAsset* a = HostOf(self);
  return a && (a->caps & kAssetCapsOption) ? 1 : 0;
}

// ---- sprites ------------------------------------------------------------------------------------------------

QelSpriteCallbackObject* SpriteOf(const void* self) { return Outer<QelSpriteCallbackObject>(self); }

// Two failures are kept apart: kQelNoObject means no display object id has been set,
// kQelNotImplemented means the redraw function in SpriteCallbackCalls is null.
QelResult RedrawSprite(const void* self) {
  const uint32_t id = SpriteOf(self)->display_object;
  if (!id) return kQelNoObject;
  return SpriteCallbackCalls().Redraw ? SpriteCallbackCalls().Redraw(id) : kQelNotImplemented;
}
QelResult SyncSprite(const void* self) {
  const uint32_t id = SpriteOf(self)->display_object;
  if (!id) return kQelNoObject;
  return SpriteCallbackCalls().Sync ? SpriteCallbackCalls().Sync(id) : kQelNotImplemented;
}
QelResult ForwardToSpriteModule(const void* self, uint32_t a, uint32_t b) {
  void* sprite = SpriteOf(self)->module_object;
  if (!sprite) return kQelNoObject;
  return QelCall(sprite, kSpriteNotify, a, b);
}
// The pointer is stored as given and no reference is taken here, so whoever sets it must keep the
// sprite alive while events and notices pass through it.
QelResult SetSpriteModuleObject(const void* self, void* sprite) {
  SpriteOf(self)->module_object = sprite;
  return kQelOk;
}
QelResult SetSpriteObjectId(const void* self, uint32_t id) {
  SpriteOf(self)->display_object = id;
  return kQelOk;
}

QelResult GetPiece(const void*, void** out) {
  return QelCreateInstance(QelLibraryObject(), &qelid::kPieceObject, &qelid::kPiece, out);
}

// Common path of both event entries. An event is posted even when no sprite is set; it then
// carries a null sender and icon 0.
QelResult Post(const void* self, uint32_t event, int32_t count, const QelValue* arguments, const QelValue* reply,
               int32_t wanted) {
  void* sprite = SpriteOf(self)->module_object;
  void* sender = nullptr;
  uint32_t icon = 0;
  if (sprite) {
    if (IconAsset* a = AssetOfSprite(sprite)) icon = a->icon;
    // A failed query forces the sender back to null, so the release after the post runs just for a
    // reference this function really obtained.
    if (QelQuery(sprite, &qelid::kKivoEventSenderId, &sender) != kQelOk) sender = nullptr;
  }
  QelResult r = Modules().PostKivoEvent(event, sender, arguments, count, reply, wanted, icon);
  if (sender) QelRelease(sender);
  return r;
}
QelResult PostSpriteEvent(const void* self, uint32_t event, int32_t count, const QelValue* arguments) {
  return Post(self, event, count, arguments, nullptr, 0);
}
QelResult PostSpriteEventWithReply(const void* self, uint32_t event, int32_t count, const QelValue* arguments,
                                   const QelValue* reply) {
  // The final 1 marks that a reply is wanted; PostSpriteEvent passes 0 and no reply value.
  return Post(self, event, count, arguments, reply, 1);
}

// ---- sprite change --------------------------------------------------------------------------------------------

QelSpriteChangeObject* ChangeOf(const void* self) { return Outer<QelSpriteChangeObject>(self); }

QelResult SetChangeObject(const void* self, DisplayObject* object) {
  ChangeOf(self)->display_object = object;
  return kQelOk;
}

// Swaps each coordinate pair and keeps the low 16 bits of each number with their sign. For example
// {10, 20, 30, 40} becomes {20, 10, 40, 30}, and an input of 0xFFFF becomes -1.
plat::RECT Reordered(const int32_t* r) {
  auto low = [](int32_t w) { return static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)); };
  return plat::RECT{low(r[1]), low(r[0]), low(r[3]), low(r[2])};
}

QelResult InvalidateSpriteRect(const void* self, const int32_t* rect) {
  if (!rect) return kQelBadArgument;
  if (DisplayObject* o = ChangeOf(self)->display_object) SpriteCallbackCalls().Invalidate(o, Reordered(rect), 0);
  // The flag is raised even when no display object is attached, so a change is still noticed
  // although no rectangle could be invalidated.
  g_sprite_changed = 1;
  return kQelOk;
}
QelResult InvalidateSpriteRect2(const void* self, const int32_t* rect) {
  if (!rect) return kQelBadArgument;
  // The last argument, 1 here and 0 in InvalidateSpriteRect, makes DefaultInvalidate choose
  // InvalidateObjectRect2.
  if (DisplayObject* o = ChangeOf(self)->display_object) SpriteCallbackCalls().Invalidate(o, Reordered(rect), 1);
  g_sprite_changed = 1;
  return kQelOk;
}

// Callers address these functions by their position in a table, so entries must not be reordered
// or dropped. The cast erases the signature, and the compiler will not notice a function with the
// wrong arguments.
#define Q7_OP(f) reinterpret_cast<QelProc>(&f)
#define Q7_SHARED Q7_OP(QelForwardQueryInterface), Q7_OP(QelForwardAddRef), Q7_OP(QelHostInterfaceRelease)
#define Q7_NI Q7_OP(QelNotImplemented)

const QelProc kAssetCallbackOps[] = {Q7_SHARED, Q7_OP(GetAssetState), Q7_OP(AddAssetState),
                                     Q7_OP(NotifyAssetSprites), Q7_OP(ClearAssetBounds)};
// The first seven entries match kAssetCallbackOps in order, so code written for the shorter table
// also works with this one.
const QelProc kAssetCallbackExOps[] = {Q7_SHARED,         Q7_OP(GetAssetState),    Q7_OP(AddAssetState),
                                       Q7_OP(NotifyAssetSprites), Q7_OP(ClearAssetBounds), Q7_OP(ReloadAsset),
                                       Q7_OP(UnloadAsset)};
const QelProc kAssetLinkOps[] = {Q7_SHARED, Q7_OP(SetAssetHost)};
// The four Q7_NI entries fill slots 4 to 7 and thereby keep EvaluateProperty at slot 8.
const QelProc kPropertyWatchOps[] = {Q7_SHARED, Q7_OP(GetAssetIconId), Q7_NI, Q7_NI, Q7_NI, Q7_NI,
                                     Q7_OP(EvaluateProperty), Q7_OP(WatchProperty), Q7_OP(UnwatchProperty)};
const QelProc kAssetFilesOps[] = {Q7_SHARED,           Q7_OP(CopySpecPath),  Q7_OP(SetLinkedFile),
                                  Q7_OP(GetLinkedFile), Q7_OP(CallSpecSlot5), Q7_OP(NoOp1),
                                  Q7_OP(IsLinkedFileUsed), Q7_OP(OpenLinkedFileStream), Q7_OP(NoOp4),
                                  Q7_OP(SetAssetOption), Q7_OP(GetAssetOption)};
const QelProc kSpriteCallbackOps[] = {Q7_SHARED, Q7_OP(RedrawSprite), Q7_OP(SyncSprite), Q7_OP(ForwardToSpriteModule),
                                      Q7_OP(SetSpriteModuleObject), Q7_OP(SetSpriteObjectId)};
const QelProc kSpriteServicesOps[] = {Q7_SHARED, Q7_OP(GetPiece), Q7_OP(PostSpriteEvent),
                                      Q7_OP(PostSpriteEventWithReply)};
const QelProc kSpriteChangeOps[] = {Q7_SHARED, Q7_OP(InvalidateSpriteRect), Q7_OP(InvalidateSpriteRect2)};
const QelProc kSpriteChangeLinkOps[] = {Q7_SHARED, Q7_OP(SetChangeObject)};

int32_t DefaultInvalidate(DisplayObject* object, const plat::RECT& r, int32_t second) {
  return second ? InvalidateObjectRect2(object, r) : InvalidateObjectRect(object, r);
}

// The sprite's redraw and information-changed asks go to its display object's Sprite icon.
QelResult RedrawSpriteObject(uint32_t id) { return RedrawKivoSprite(id); }
QelResult SyncSpriteObject(uint32_t id) { return SpriteInfoChanged(id); }

SpriteCallbackIo g_sprite_io{RedrawSpriteObject, SyncSpriteObject, DefaultInvalidate};

}  // namespace

SpriteCallbackIo& SpriteCallbackCalls() { return g_sprite_io; }

uint32_t TakeSpriteChangedFlag() {
  const uint32_t f = g_sprite_changed;
  g_sprite_changed = 0;
  return f;
}

const QelProc* AssetCallbackTable(int32_t which) {
  switch (which) {
    case kCallbackAsset: return kAssetCallbackOps;
    case kCallbackAssetEx: return kAssetCallbackExOps;
    case kCallbackAssetLink: return kAssetLinkOps;
    case kCallbackPropertyWatch: return kPropertyWatchOps;
    case kCallbackAssetFiles: return kAssetFilesOps;
    case kCallbackSprite: return kSpriteCallbackOps;
    case kCallbackSpriteServices: return kSpriteServicesOps;
    case kCallbackSpriteChange: return kSpriteChangeOps;
    case kCallbackSpriteChangeLink: return kSpriteChangeLinkOps;
    default: return nullptr;
  }
}

// Turns a fired property trigger back into an expression number and notifies the asset. Numbers
// outside 1 to 100, an icon without a cached asset and a value that cannot be converted all end it
// silently.
void KivoPropertyTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t) {
  const int32_t n = property - kFirstPropertyExpression;
  if (n < 1 || n > 100) return;
  IconAsset* a = AssetCacheFind(icon);
  if (!a || !a->asset) return;
  QelValue v;
  QelValueInit(&v);
  if (ValueToQelValue(value, &v, 0) != kQelOk) return;
  // The asset gets a pointer to this pair on the stack, so number and value are valid just for the
  // duration of the notify call.
  struct {
    uint32_t n;
    QelValue* value;
  } change{static_cast<uint32_t>(n), &v};
  QelCall(a->asset, kAssetNotify, kWatchChangeCode, static_cast<const void*>(&change));
  QelValueRelease(&v);
}

void InstallAssetCallbacks() {
  Modules().AssetCallbackOperations = AssetCallbackTable;
  SetTriggerKindHandler(kTriggerKivo, KivoPropertyTriggerHandler);
}
