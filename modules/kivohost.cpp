/*
 * Supplies a host module whose one class, kClsidQelHostServices, can be created and asked for
 * kIidQelHandles, though that interface answers only the three base calls. AddStandInHostModule
 * hands the callbacks to the library. HostGetClassForm describes the bare instance, and
 * HostGetInterface then builds the interface on such an instance.
 */
#include "modules/kivohost.h"

#include <cstring>

#include "modules/qelobject.h"

namespace {

QelResult NotImplemented(const void*) { return kQelNotImplemented; }

// Slots are found by position, so order and count matter: query, add-reference and release come
// first, then eight entries that return kQelNotImplemented.
const QelProc kHandlesOps[] = {
    reinterpret_cast<QelProc>(&QelForwardQueryInterface), reinterpret_cast<QelProc>(&QelForwardAddRef),
    reinterpret_cast<QelProc>(&QelHostInterfaceRelease),  reinterpret_cast<QelProc>(&NotImplemented),
    reinterpret_cast<QelProc>(&NotImplemented),           reinterpret_cast<QelProc>(&NotImplemented),
    reinterpret_cast<QelProc>(&NotImplemented),           reinterpret_cast<QelProc>(&NotImplemented),
    reinterpret_cast<QelProc>(&NotImplemented),           reinterpret_cast<QelProc>(&NotImplemented),
    reinterpret_cast<QelProc>(&NotImplemented),
};

QelResult HostGetClassObject(const QelGuid*, const QelGuid*, void** out) {
  if (out) *out = nullptr;
  return kQelClassNotRegistered;
}

QelResult HostGetInterface(void* instance, const QelGuid* class_id, const QelGuid* iid, void** out) {
  if (!GuidEqual(class_id, &kClsidQelHostServices) || !GuidEqual(iid, &kIidQelHandles)) return kQelNoInterface;
  // Starts null so the caller gets null if creation fails without setting it.
  QelHostInterface* made = nullptr;
  QelResult r = QelCreateHostInterface(static_cast<QelInstance*>(instance), kHandlesOps, &made);
  *out = made;
  return r;
}

QelResult HostGetClassForm(const QelGuid* class_id, uint32_t* size, QelConstructor* ctor, QelDestructor* dtor) {
  if (!GuidEqual(class_id, &kClsidQelHostServices)) return kQelClassNotRegistered;
  *size = sizeof(QelInstance);
  *ctor = nullptr;
  *dtor = nullptr;
  return kQelOk;
}

// Unloading is refused while even one object is still counted as live.
QelResult HostCanUnloadNow() { return QelLiveObjectCount() == 0 ? kQelOk : kQelNotNow; }

QelResult HostGetClassInfo(void* allocator, ClassInfoRecord** out) {
  auto* t = static_cast<ClassInfoRecord*>(QelHostAlloc(3 * sizeof(ClassInfoRecord), allocator));
  if (!t) return kQelOutOfMemory;
  // Gives fields not set below their default values, whatever the allocated memory held. Record 2
  // stays entirely default, after the two filled ones.
  for (int i = 0; i < 3; ++i) t[i] = ClassInfoRecord{};
  t[0].class_id = kClsidQelHostServices;
  t[0].interface_id = kIidClassFactory;
  t[1].class_id = kClsidQelHostServices;
  t[1].interface_id = kIidQelHandles;
  *out = t;
  return kQelOk;
}

}  // namespace

QelResult AddStandInHostModule(QelLibrary* lib) {
  return AddHostModule(lib, HostGetClassObject, HostGetInterface, HostGetClassForm, HostCanUnloadNow,
                       HostGetClassInfo);
}
