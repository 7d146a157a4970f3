// The Kivo object model: result maps, host interface objects, creation with two interfaces.
#include "modules/qelobject.h"

#include <cstring>
#include <new>

#include "modules/qellib.h"

namespace {
uint32_t g_live_objects = 0;
}  // namespace

// Several results share one number, so the mapping cannot be undone: 0x80040005 becomes 8011,
// which QelResultFromRuntimeError does not know. Results not listed become 8008.
int32_t ErrorFromQelResult(QelResult result) {
  switch (result) {
    case 0:
      return 0;
    case 0x80040002:
      return 8;
    case 0x80040006:
    case 0x80041045:
      return 2;
    case 0x80040004:
    case 0x80040005:
    case 0x80040007:
    case 0x800407D3:
    case 0x800412C0:
    case 0x800412C1:
      return 8011;
    case 0x800412C2:
      return 8012;
    case 0x800413CC:
      return 5003;
    case 0x80040389:
      return 1118;
    default:
      return 8008;
  }
}

// The offset drops by one after 11, which has a result of its own, so the codes run on without a
// gap: 10 gives 0x8004136E and 12 gives 0x8004136F. Negative numbers, 18 and those above 46 give
// 0x80041375.
QelResult QelResultFromError(int32_t error) {
  if (error == 0) return 0;
  if (error >= 1 && error <= 10) return 0x80041364u + static_cast<uint32_t>(error);
  if (error == 11) return kQelOutOfMemory;
  if (error >= 12 && error <= 46 && error != 18) return 0x80041363u + static_cast<uint32_t>(error);
  return 0x80041375u;
}

QelResult QelResultFromRuntimeError(int32_t error) {
  switch (error) {
    case 0:
      return 0;
    case 2:
      return kQelNotAvailable;
    case 8:
      return kQelOutOfMemory;
    case 5003:
      return 0x800413CC;
    case 8004:
      return kQelBadArgument;
    case 8012:
      return 0x800412C2;
    default:
      return kQelNoObject;
  }
}

void* QelHostAlloc(size_t bytes, void* allocator) {
  for (;;) {
    if (void* p = QelCall<void*>(allocator, kAllocSlotAlloc, bytes)) return p;
    // Follows the protocol of operator new: the installed handler may free memory, then the
    // allocation is tried again. The loop ends on success, when no handler is installed, or when
    // the handler throws.
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    try {
      handler();
    } catch (...) {
      return nullptr;  // nothing thrown crosses into module code
    }
  }
}

void QelHostFree(void* p, void* allocator) { QelCall<void>(allocator, kAllocSlotFree, p); }

QelResult QelForwardQueryInterface(QelHostInterface* self, const QelGuid* iid, void** out) {
  return QelQuery(self->outer, iid, out);
}

uint32_t QelForwardAddRef(QelHostInterface* self) {
  // Each counted reference on the interface is matched by one on the outer object, so the outer
  // object lives at least as long as its users.
  QelAddRef(self->outer);
  if (self->count < UINT32_MAX) ++self->count;
  return self->count;
}

uint32_t QelHostInterfaceRelease(QelHostInterface* self) {
  if (self->count == UINT32_MAX) return self->count;
  const uint32_t left = --self->count;
  // Read before self is freed, since the block is given back through the outer object's allocator.
  QelInstance* outer = self->outer;
  if (left == 0) {
    // Nothing else is torn down: a stale call still finds the interface's own table.
    QelHostFree(self, outer->allocator);
    --g_live_objects;
    // The reference the interface held for its own existence. The release after it matches the
    // caller's reference and may destroy the outer object, so outer is not touched afterwards.
    QelRelease(outer);
  }
  QelRelease(outer);
  return left;
}

QelResult QelCreateHostInterface(QelInstance* outer, const QelProc* table, QelHostInterface** out) {
  *out = nullptr;
  auto* self = static_cast<QelHostInterface*>(QelHostAlloc(sizeof(QelHostInterface), outer->allocator));
  if (!self) return kQelOutOfMemory;
  self->outer = outer;
  self->count = 1;
  // Two references: one stands for the interface's existence, the other for the count of 1 handed
  // to the caller. QelHostInterfaceRelease gives back both when the count reaches 0.
  QelAddRef(outer);
  QelAddRef(outer);
  ++g_live_objects;
  self->ops = table;
  *out = self;
  return kQelOk;
}

uint32_t QelLiveObjectCount() { return g_live_objects; }

QelResult QelCreateWithInterface(QelLibrary* lib, const QelGuid* class_id, const QelGuid* iid_a, void** out_a,
                                 const QelGuid* iid_b, void** out_b) {
  *out_a = nullptr;
  *out_b = nullptr;
  void* a = nullptr;
  QelResult r = QelCreateInstance(lib, class_id, iid_a, &a);
  if (r != kQelOk) return r;
  void* b = nullptr;
  r = QelQuery(a, iid_b, &b);
  // Both interfaces or neither: without the second, the first is released and both outputs stay
  // null. Success without a pointer is turned into an error.
  if (r != kQelOk || !b) {
    QelRelease(a);
    return r != kQelOk ? r : kQelNoInterface;
  }
  *out_a = a;
  *out_b = b;
  return kQelOk;
}

namespace {
// Byte order of the text's 16 byte pairs: the three leading groups are little-endian words.
constexpr int kGuidTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
}  // namespace

// Writes 38 characters and the NUL. The bytes 00 to 0F in memory order come out as
// {03020100-0504-0706-0809-0A0B0C0D0E0F}.
void FormatQelGuid(const QelGuid* id, char out[39]) {
  static const char kHex[] = "0123456789ABCDEF";
  char* p = out;
  *p++ = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    const uint8_t b = id->bytes[kGuidTextOrder[i]];
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
  *p++ = '}';
  *p = '\0';
}

bool ParseQelGuid(const char* text, QelGuid* out) {
  if (!text) return false;
  const size_t n = std::strlen(text);
  // 32 digits and 4 hyphens make 36 characters, or 38 with both braces. Fixing the length first
  // means the loop cannot run past the end of the text.
  const bool braces = n == 38 && text[0] == '{' && text[37] == '}';
  if (!braces && n != 36) return false;
  const char* p = braces ? text + 1 : text;
  // Parsed into a local, so out is left unchanged when the text is refused.
  QelGuid id;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (*p++ != '-') return false;
    }
    int byte = 0;
    for (int k = 0; k < 2; ++k, ++p) {
      const char c = *p;
      // Takes digits in either case; -1 marks any other character, including a hyphen in the wrong
      // place.
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return false;
      byte = byte * 16 + v;
    }
    id.bytes[kGuidTextOrder[i]] = static_cast<uint8_t>(byte);
  }
  *out = id;
  return true;
}
