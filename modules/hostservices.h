// Helpers the host interfaces share: creating objects through the library an instance belongs to, the
// handle table's detach, and the numbers the host services use.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "modules/kivo_abi.h"

constexpr int32_t kModuleProgressTemplate = 230;  // the "Progress" dialog
constexpr uint16_t kModuleAlert = 200;            // "%s" with a Continue button
constexpr int32_t kProgramKindString = 7895;
constexpr uint16_t kKivoLoadAlert = 23;
constexpr int kGcAttachSlotAttach = 3;
constexpr int kGcAttachSlotSetRestoreBitmap = 4;

// Objects of the library that owns an instance.
QelResult HostCreateInstance(QelInstance* any, const QelGuid* class_id, const QelGuid* iid, void** out);
QelResult HostCreateWithInterface(QelInstance* any, const QelGuid* class_id, const QelGuid* iid_a, void** out_a,
                                  const QelGuid* iid_b, void** out_b);
// Takes handle n's block out of the table (the caller owns it); 0 for a bad number.
MemHandle QelHostDetachHandle(const void* self, uint32_t n);
// current x 1000 / total, 0 for a total of 0.
int32_t ProgressPosition(int32_t current, int32_t total);
