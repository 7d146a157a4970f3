/*
 * Fills the transition entries of the Modules() table with captureless lambdas, so the display can
 * reach module transitions through plain function pointers. An enumerated registration can be read
 * for its properties or turned into an instance; the instance takes its saved data and answers for
 * an actor, which the begin, step and finish entries then call. The registry and the library are
 * looked up when an entry runs, not when it is installed, so installing needs neither of them to
 * exist yet. Null arguments are answered here, before anything is called on a module object.
 */
#include "modules/kivotrans.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/mem32_w.h"
#include "display/transit.h"
#include "modules/hostgc.h"
#include "modules/hoststream.h"
#include "modules/kivo_abi.h"
#include "modules/kivosystem.h"
#include "modules/qeldict.h"
#include "modules/qellib.h"
#include "modules/services.h"

namespace {

// The display's parameter record goes to the actor as it is.
static_assert(sizeof(TransitionParams) == sizeof(QelTransitionParams));
// Equal sizes alone would not notice fields that changed places, so one field's offset is pinned
// too. The reinterpret_casts of the parameter record below rest on both checks.
static_assert(offsetof(TransitionParams, elapsed) == offsetof(QelTransitionParams, elapsed));

// Carries the display's step and its context through the registry's single context pointer. It
// lives on the stack of the enumerating entry, so it is valid only while that walk runs.
struct Walk {
  TransitionRegistrationStep step;
  void* context;
  QelResult result;
};

// The registry's step for one registration of the folders: the class's first id word is the key, the Kivo
// dictionary the record the library may be asked to hold, the file's kind the flags.
QelResult TransitionRegistrationOf(QelDict*, const char*, uint32_t, uint32_t, uint32_t kind, QelDict* kivo,
                                   QelDict* registration, const QelGuid* class_id, const QelGuid* iid,
                                   void* context) {
  auto* w = static_cast<Walk*>(context);
  // A registration without an interface id, or with another one, still reaches the step, with
  // transition 0; sorting those out is the step's business.
  const int32_t transition = iid && GuidEqual(iid, &kIidQelTransition) ? 1 : 0;
  const QelResult r = w->step(class_id ? GuidFirstWord(class_id) : 0, kivo, registration, kind, transition, w->context);
  // The first nonzero result is kept: steps that answer 0, 5 and 7 leave 5 in the walk.
  if (r && !w->result) w->result = r;
  return r;
}

// Module rectangles are {top, left, bottom, right}.
void ToModuleRect(const plat::RECT* area, int32_t out[4]) {
  out[0] = area->top;
  out[1] = area->left;
  out[2] = area->bottom;
  out[3] = area->right;
}

// Serves begin and finish, which take the same arguments; the step entry has one more and makes
// its own call. The rectangle handed over is a local array, so the pointer is good only until the
// actor returns.
QelResult CallActor(int slot, void* actor, void* source, void* window, const plat::RECT* area,
                    TransitionParams* p) {
  if (!actor || !source || !window || !area || !p) return kQelBadArgument;
  int32_t rect[4];
  ToModuleRect(area, rect);
  return QelCall(actor, slot, source, window, static_cast<const int32_t*>(rect),
                 reinterpret_cast<QelTransitionParams*>(p));
}

}  // namespace

void InstallKivoTransitionServices() {
  ModulesServices& m = Modules();
  m.EnumTransitionRegistrations = [](int32_t folders, TransitionRegistrationStep step,
                                     void* context) -> ModuleResult {
    if (!step) return kQelBadArgument;
    Walk w{step, context, kQelOk};
    // The caller gets the first nonzero step result from w; the enumeration's own return value is
    // not passed on.
    EnumKivoRegistrations(TransitionRegistrationOf, &w, static_cast<uint32_t>(folders));
    return w.result;
  };
  m.RegistrationIntProperty = [](void* registration, const char* name, int32_t* out) -> ModuleResult {
    if (!registration || !name || !out) return kQelBadArgument;
    return QelDictGet(static_cast<QelDict*>(registration), kDictTypeInt32, out, 4, name);
  };
  m.RegistrationTextProperty = [](void* registration, const char* name, char* buffer,
                                  int32_t size) -> ModuleResult {
    // The buffer is checked before the other arguments so that it can be emptied first: after any
    // later error the caller holds an empty text, not old bytes.
    if (!buffer || size <= 0) return kQelBadArgument;
    buffer[0] = '\0';
    if (!registration || !name) return kQelBadArgument;
    // A text longer than the buffer is cut, so that a long name is still matched on its first characters.
    auto* d = static_cast<QelDict*>(registration);
    // The lookup below is given the dictionary's interned key, not the caller's own pointer.
    const char* key = QelDictInternKey(d, name);
    if (!key) return kQelOutOfMemory;
    const QelDictEntry* e = QelDictFind(d, key);
    if (!e) return kQelKeyNotFound;
    if (e->type != kDictTypeText) return kQelWrongType;
    // One byte is held back for the terminator: a text of 20 bytes and a buffer of 8 give n = 7
    // and the zero at index 7; a buffer of 1 gives the empty text.
    const size_t n = std::min(static_cast<size_t>(e->size), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, QelDictValueBytes(e), n);
    buffer[n] = '\0';
    return kQelOk;
  };
  // Does nothing without a record or while no registry exists; the caller is not told.
  m.HoldRegistrationRecord = [](void* record) {
    if (record && QelRegistry()) MarkAlwaysRegister(QelRegistry(), static_cast<QelDict*>(record));
  };
  m.CreateFromRegistration = [](void* registration, void** instance) -> ModuleResult {
    if (!instance) return kQelBadArgument;
    *instance = nullptr;
    if (!registration || !QelRegistry()) return kQelNoObject;
    return CreateFromRegistration(QelRegistry(), static_cast<QelDict*>(registration), nullptr, instance);
  };
  m.LoadInstanceFromStream = [](void* instance, const uint8_t* data, uint32_t length) -> ModuleResult {
    if (!instance) return kQelBadArgument;
    // No saved data is success: the instance stays as it was created.
    if (!data || length == 0) return kQelOk;
    // MemAlloc takes a signed size, so a length that would turn negative is refused before the
    // cast.
    if (length > 0x7FFFFFFFu) return kQelWrongSize;
    // The memory stream takes the block over: it gets a copy of its own.
    const MemHandle h = MemAlloc(static_cast<int32_t>(length), kMemMovable);
    if (!h) return kQelOutOfMemory;
    void* to = MemLock(h);
    if (!to) {
      MemFree(h);
      return kQelOutOfMemory;
    }
    std::memcpy(to, data, length);
    MemUnlock(h);
    // The block now belongs to the stream, so h must not be freed after this call.
    return LoadQelObjectFromMemory(QelLibraryObject(), instance, h, length);
  };
  m.GetInstanceActor = [](void* instance, void** actor) -> ModuleResult {
    if (!actor) return kQelBadArgument;
    *actor = nullptr;
    if (!instance) return kQelBadArgument;
    return QelQuery(instance, &kIidQelTransitionActor, actor);
  };
  m.NewGraphicsContext = [](int32_t kind, plat::HWND window, plat::HDC dc, void** out) -> ModuleResult {
    if (!out) return kQelBadArgument;
    *out = nullptr;
    if (!dc || !QelLibraryObject()) return kQelNoObject;
    // Kind 1 is a window context; without a window to name it wraps the DC as kind 3 does.
    return NewQelGcForDC(QelLibraryObject(), dc, kind == 1 ? window : plat::HWND{0}, out);
  };
  m.ActorBegin = [](void* actor, void* source, void* window, const plat::RECT* area,
                    TransitionParams* p) -> ModuleResult {
    return CallActor(kActorSlotBegin, actor, source, window, area, p);
  };
  m.ActorStep = [](void* actor, void* source, void* window, const plat::RECT* area, TransitionParams* p,
                   int32_t* done) -> ModuleResult {
    // The flag is checked and zeroed ahead of the other arguments, so that a refused call does not
    // leave an old value in it.
    if (!done) return kQelBadArgument;
    *done = 0;
    if (!actor || !source || !window || !area || !p) return kQelBadArgument;
    int32_t rect[4];
    ToModuleRect(area, rect);
    return QelCall(actor, kActorSlotStep, source, window, static_cast<const int32_t*>(rect),
                   reinterpret_cast<QelTransitionParams*>(p), done);
  };
  m.ActorFinish = [](void* actor, void* source, void* window, const plat::RECT* area,
                     TransitionParams* p) -> ModuleResult {
    return CallActor(kActorSlotFinish, actor, source, window, area, p);
  };
  // Null is accepted by both calls and answers a count of 0, so callers may release without
  // testing first.
  m.ModuleObjectAddRef = [](void* object) -> uint32_t { return object ? QelAddRef(object) : 0; };
  m.ModuleObjectRelease = [](void* object) -> uint32_t { return object ? QelRelease(object) : 0; };
}
