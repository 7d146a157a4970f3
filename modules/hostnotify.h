// Host notifications: module clients registered per notification id through the notifier interface, the
// runtime raising the five kinds, and the idle-tick clients' due times for the engine's idle timer.
#pragma once
#include <cstdint>

#include "modules/kivo_abi.h"

namespace qelid {
constexpr QelGuid kNotifyMotion = MakeQelGuid(0xAF37A967, 0x0021, 0x7E24, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
constexpr QelGuid kNotifyIdleTick = MakeQelGuid(0xAF37A967, 0x0021, 0x7E26, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
constexpr QelGuid kNotifyPaletteChanged = MakeQelGuid(0xAF37A967, 0x0021, 0x7E22, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
constexpr QelGuid kNotifyWindowShown = MakeQelGuid(0xCB20C321, 0xFE26, 0x11D2, 0x8C, 0xF9, 0x00, 0xA0, 0xCC, 0x3A, 0xA9, 0x19);
constexpr QelGuid kNotifyWindowClosing = MakeQelGuid(0x09766761, 0xFE27, 0x11D2, 0x8C, 0xF9, 0x00, 0xA0, 0xCC, 0x3A, 0xA9, 0x19);
}  // namespace qelid

// Kinds in the order of the list's counts.
enum KivoNotificationKind { kNotifyKindMotion, kNotifyKindIdleTick, kNotifyKindPalette, kNotifyKindShown, kNotifyKindClosing, kNotifyKinds };
constexpr uint32_t kIdleTickUnitMs = 16;
constexpr uint32_t kIdleTickDefaultUnits = 12;
constexpr int kNotifySlot = 3;  // a client's Notify (id, data, context)
enum KivoNotifierSlot { kNotifierRegister = 3, kNotifierUnregister, kNotifierPost };

void NotificationListInit();
QelResult NotificationListCreate();
void NotificationListReleaseClients();
void NotificationListFree();
// The clients counted for a kind (kNotifyKinds: all records).
int32_t NotificationClientCount(int kind);

QelResult SendKivoNotification(const QelGuid* id);
uint32_t KivoIdleWaitTime(int32_t slack);
QelResult RegisterNotificationClient(const void* notifier, void* client, const QelGuid* id, const uint32_t* interval,
                                     uint32_t context);
QelResult UnregisterNotificationClient(const void* notifier, void* client, const QelGuid* id, const uint32_t* interval);
QelResult PostNotification(const void* notifier, const QelGuid* id, void* data);
// The id of one of the runtime's notification numbers (services.h), or null.
const QelGuid* NotificationIdOf(int32_t notification);
// Its kind, or -1.
int NotificationKindOfNumber(int32_t notification);
