/*
 * Implements a test asset and its sprites as plain structs that begin with a pointer to a table of
 * functions, so that the host can call them by slot number. NewTestAsset makes the asset, and the
 * asset's last slot makes sprites. The functions get the object as an untyped pointer, cast it
 * back through A or S, and either answer from its public fields or record the call there for the
 * test to inspect. Saving and loading go through the host's stream, which is opened, used and
 * closed within one call. Objects count their own references and delete themselves when the last
 * one goes.
 */
#include "tests/support/test_asset.h"

#include <cstring>

#include "modules/kivoasset.h"

namespace q7test {
namespace {

// Stream slots the module uses: read 5 (buffer, count, out read), write 7 (buffer, count, out written),
// end 10 (out size).
// Stream slots: open 3 (mode 0 read, 1 write; flags), close 4.
QelResult WriteAll(void* stream, const std::string& bytes) {
  // A stream that fails to open is not closed. Once it is open it is closed even when the write
  // fails, and the write's result is what the caller gets.
  if (QelResult r = QelCall(stream, 3, uint32_t{1}, uint32_t{0})) return r;
  uint32_t written = 0;
  QelResult r = QelCall(stream, 7, static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &written);
  QelCall(stream, 4);
  return r;
}
// Clears the target before opening the stream, so a failed open leaves it empty rather than with
// its old contents.
QelResult ReadAll(void* stream, std::string* bytes) {
  bytes->clear();
  if (QelResult r = QelCall(stream, 3, uint32_t{0}, uint32_t{0})) return r;
  char buffer[256];
  for (;;) {
    uint32_t got = 0;
    QelResult r = QelCall(stream, 5, static_cast<void*>(buffer), uint32_t{sizeof buffer}, &got);
    bytes->append(buffer, got);
    // A read that fills less than the buffer marks the end. Contents of exactly 256 bytes
    // therefore need a second read, which brings none.
    if (r != 0 || got < sizeof buffer) break;
  }
  QelCall(stream, 4);
  return 0;
}

// The slot functions take a const pointer but have to change counts and logs. Casting the const
// away is allowed because the objects are created non-const with new.
TestAsset* A(const void* self) { return const_cast<TestAsset*>(static_cast<const TestAsset*>(self)); }
TestSprite* S(const void* self) { return const_cast<TestSprite*>(static_cast<const TestSprite*>(self)); }

// Any interface asked for is answered with the same object and one more reference, which the
// caller must release.
QelResult AQuery(const void* self, const QelGuid*, void** out) {
  ++A(self)->refs;
  *out = const_cast<void*>(self);
  return 0;
}
uint32_t AAddRef(const void* self) { return static_cast<uint32_t>(++A(self)->refs); }
// The sprites are not released here, since the list holds no references to them and a sprite may
// outlive its asset.
uint32_t ARelease(const void* self) {
  TestAsset* a = A(self);
  if (--a->refs > 0) return static_cast<uint32_t>(a->refs);
  if (a->callback) QelRelease(a->callback);
  if (a->released) *a->released = true;
  delete a;
  return 0;
}
QelResult AGet(const void* self, uint32_t symbol, QelValue* out) {
  auto it = A(self)->values.find(symbol);
  if (it == A(self)->values.end()) return kTestAssetUnknownProperty;
  *out = QelValue{1, static_cast<uint32_t>(it->second)};
  return 0;
}
// Only symbols the test has already put into values can be set; SSet, in contrast, adds a missing
// one.
QelResult ASet(const void* self, uint32_t symbol, const QelValue* v) {
  if (!A(self)->values.count(symbol)) return kTestAssetUnknownProperty;
  A(self)->values[symbol] = static_cast<int32_t>(v->data);
  return 0;
}
// The second parameter is ignored, so the answer depends on the arguments alone: an integer (type
// 1) in args[1] is given back, and otherwise the count is returned as an integer.
QelResult ACall(const void* self, uint32_t, uint32_t count, QelValue* args, QelValue* out) {
  A(self)->last_count = count;
  A(self)->first_void = args && args[0].type == 0;
  *out = count >= 1 && args[1].type == 1 ? args[1] : QelValue{1, count};
  return 0;
}
QelResult ASetCallback(const void* self, void* callback) {
  if (A(self)->callback) QelRelease(A(self)->callback);
  A(self)->callback = callback;
  if (callback) QelAddRef(callback);
  return 0;
}
// The record must hold at least four bytes. Copying them out makes no demand on its type or
// alignment.
QelResult ANotify(const void* self, uint32_t code, const void* record) {
  uint32_t n = 0;
  std::memcpy(&n, record, 4);
  A(self)->notices.push_back({code, n});
  return 0;
}
QelResult ARect(const void* self, int32_t* rect) {
  // Counted before the result is chosen, so refused requests count too. A refusal leaves the
  // caller's rectangle untouched.
  ++A(self)->rect_asks;
  if (A(self)->rect_result) return A(self)->rect_result;
  std::memcpy(rect, A(self)->rect, sizeof A(self)->rect);
  return 0;
}
QelResult ANew(const void* self, uint32_t) {
  // Logged first, so a creation made to fail still shows up in calls, with media and properties
  // unchanged.
  A(self)->calls.push_back("new");
  if (A(self)->fail_new) return 0x80040002;
  A(self)->media = "new media";
  A(self)->properties = "new properties";
  return 0;
}
QelResult ASaveMedia(const void* self, void* stream) {
  A(self)->calls.push_back("save media");
  return WriteAll(stream, A(self)->media);
}
QelResult ALoadMedia(const void* self, void* stream) {
  A(self)->calls.push_back("load media");
  return ReadAll(stream, &A(self)->media);
}
// Only logs the call and keeps media, so a test can still look at the contents afterwards.
QelResult AUnload(const void* self) {
  A(self)->calls.push_back("unload");
  return 0;
}
QelResult AMediaSize(const void* self, uint32_t* out) {
  *out = A(self)->media_size;
  return 0;
}
// This is the true length of media, 9 bytes after ANew, whereas AMediaSize answers whatever number
// the test has set.
QelResult AMediaSaveSize(const void* self, uint32_t* out) {
  *out = static_cast<uint32_t>(A(self)->media.size());
  return 0;
}
QelResult ASaveProperties(const void* self, void* stream) {
  A(self)->calls.push_back("save properties");
  return WriteAll(stream, A(self)->properties);
}
QelResult ALoadProperties(const void* self, void* stream) {
  A(self)->calls.push_back("load properties");
  return ReadAll(stream, &A(self)->properties);
}
QelResult ADrop(const void* self) {
  A(self)->calls.push_back("drop properties");
  return 0;
}
QelResult APropertiesSaveSize(const void* self, uint32_t* out) {
  *out = static_cast<uint32_t>(A(self)->properties.size());
  return 0;
}
QelResult ANothing(const void*) { return 0; }

uint32_t SAddRef(const void* self) { return static_cast<uint32_t>(++S(self)->refs); }
// The asset's sprites list keeps the address after the delete, so a test must hold its own
// reference to a sprite it wants to inspect later.
uint32_t SRelease(const void* self) {
  TestSprite* s = S(self);
  if (--s->refs > 0) return static_cast<uint32_t>(s->refs);
  if (s->released) *s->released = true;
  if (s->host) QelRelease(s->host);
  delete s;
  return 0;
}
QelResult SQuery(const void* self, const QelGuid*, void** out) {
  *out = nullptr;  // a sprite without further interfaces (no event sender)
  (void)self;
  return 0x80004002;
}
QelResult SGet(const void* self, uint32_t symbol, QelValue* out) {
  auto it = S(self)->properties.find(symbol);
  if (it == S(self)->properties.end()) return kTestAssetUnknownProperty;
  *out = QelValue{1, static_cast<uint32_t>(it->second)};
  return 0;
}
QelResult SSet(const void* self, uint32_t symbol, const QelValue* v) {
  S(self)->properties[symbol] = static_cast<int32_t>(v->data);
  return 0;
}
QelResult SCall(const void* self, uint32_t, uint32_t count, QelValue* args, QelValue* out) {
  S(self)->last_count = count;
  S(self)->first_void = args && args[0].type == 0;
  *out = count >= 2 && args[1].type == 1 ? args[1] : QelValue{1, count};
  return 0;
}
QelResult SNotify(const void* self, uint32_t a, uint32_t b) {
  S(self)->notifies.push_back({a, b});
  return 0;
}
QelResult SSetHost(const void* self, void* host) {
  // The new host gains its reference before the old one loses its own, so setting the same host
  // again cannot drop its last reference.
  if (host) QelAddRef(host);
  if (S(self)->host) QelRelease(S(self)->host);
  S(self)->host = host;
  return 0;
}
QelResult SInfo(const void* self, uint32_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = S(self)->info[i];
  return 0;
}
QelResult SHitTest(const void* self, const uint8_t*, int32_t, int32_t) { return S(self)->hit; }
QelResult SDraw(const void* self, void* gc, const uint8_t*) {
  // A call without a context succeeds but is not counted, so the count shows only drawings that
  // had somewhere to go.
  if (gc) ++S(self)->draws;
  return 0;
}
QelResult SDrawHost(const void* self, void* gc, const uint8_t*) {
  if (gc) ++S(self)->host_draws;
  return 0;
}
QelResult SEvent(const void* self, const SpriteEventRecord* record, const SpriteModeRecord*, uint32_t* out) {
  // The two values are copied out and the record's address is not kept, so the caller may reuse
  // the record.
  S(self)->events.push_back(record->code);
  S(self)->modifiers.push_back(record->modifiers);
  *out = 0;
  return 0;
}

// The cast hides each function's real signature. The compiler cannot check a slot call, so its
// arguments must match the function in that slot exactly.
#define OP(f) reinterpret_cast<QelProc>(&f)
// The position is the slot number, with SQuery at 0 and SEvent at 12. Entries must not be moved or
// left out.
const QelProc kSpriteOps[] = {OP(SQuery), OP(SAddRef), OP(SRelease), OP(SGet),    OP(SSet),    OP(SCall),  OP(SSetHost),
                              OP(SNotify), OP(SInfo),  OP(SDrawHost), OP(SHitTest), OP(SDraw), OP(SEvent)};

// The sprite's single reference goes to the caller. Its information is copied now, so later
// changes to sprite_info reach only sprites made afterwards.
QelResult ANewSprite(const void* self, void** out) {
  auto* s = new TestSprite;
  s->ops = kSpriteOps;
  for (int i = 0; i < 4; ++i) s->info[i] = A(self)->sprite_info[i];
  A(self)->sprites.push_back(s);
  *out = s;
  return 0;
}

// Slots run from AQuery at 0 to ANewSprite at 20. ANothing holds slot 18, keeping the entries
// after it in place.
const QelProc kAssetOps[] = {
    OP(AQuery),     OP(AAddRef),         OP(ARelease),        OP(AGet),       OP(ASet),           OP(ACall),
    OP(ASetCallback), OP(ANotify),       OP(ARect),           OP(ANew),       OP(ASaveMedia),     OP(ALoadMedia),
    OP(AUnload),    OP(AMediaSize),      OP(AMediaSaveSize),  OP(ASaveProperties), OP(ALoadProperties), OP(ADrop),
    OP(ANothing),   OP(APropertiesSaveSize), OP(ANewSprite),
};
#undef OP

}  // namespace

TestAsset* NewTestAsset() {
  auto* a = new TestAsset;
  a->ops = kAssetOps;
  return a;
}

}  // namespace q7test
