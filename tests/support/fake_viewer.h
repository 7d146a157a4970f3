// A viewer module object in the test process: it records its start, stop and the files it opens, makes
// media instances (test asset modules) from what it is handed, and enumerates media-format registrations
// with "FileExts" and "Format" values. Install() puts it behind ViewerCalls(), with registrations of
// chosen class and interface ids for the registry walk.
#pragma once
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "modules/kivoviewer.h"
#include "modules/qeldict.h"
#include "modules/qelmem.h"
#include "tests/support/test_asset.h"

namespace fakeviewer {

struct Format {
  std::string exts;    // "FileExts"
  std::string format;  // "Format"
};

struct Viewer;
// Holds the viewer that functions given only an Object work on, since an Object carries no pointer
// back to it. World sets it on construction and clears it on destruction, so enumerator steps,
// items and player calls need a live World.
inline Viewer*& Current() {
  static Viewer* v = nullptr;
  return v;
}

// The function table pointer stays first: the object goes out as a bare void*, and its user finds
// the methods through the start of the object.
struct Object {
  const QelProc* ops;
  int32_t refs = 1;
  int32_t index = 0;  // an enumerator's next item; an item's format
};

// Declared ahead because Viewer's initializer needs the table, while the table needs functions
// that take a complete Viewer.
inline const QelProc* ViewerOps();
struct Viewer {
  const QelProc* ops = ViewerOps();
  int32_t refs = 1;
  std::vector<std::string> calls;  // "start", "stop", "open <path>", "make"
  std::vector<Format> formats;
  QelResult makeResult = 0;  // what make instance answers
  QelResult openResult = 0;
  std::vector<void*> sources;  // what make instance was handed
  std::vector<q7test::TestAsset*> made;
  // A deque, because pointers to its elements are handed out and push_back must not move the
  // earlier ones. Entries stay here even when their count drops to zero.
  std::deque<Object> objects;
  QelAllocator* alloc = nullptr;
  QelSymbolTable* symbols = nullptr;
  // Runs parallel to formats: AddFormat appends to both, so one index picks the same registration
  // in each. EnumNext takes its limit from formats, and ItemDict reads from dicts.
  std::vector<QelDict*> dicts;
  std::map<uint32_t, int32_t> assetValues;  // the integer properties of every instance it makes
  std::vector<std::string> playerCalls;     // "idle", "play", "status", "stop", ...
};

// Any interface id is answered with this same object, so a test can't use it to check which
// interface was asked for.
inline QelResult VQuery(Viewer* v, const QelGuid*, void** out) {
  ++v->refs;
  *out = v;
  return 0;
}
inline uint32_t VAddRef(Viewer* v) { return static_cast<uint32_t>(++v->refs); }
// Only counts. Nothing is freed at zero, because World owns the viewer as a member; refs can thus
// still be read after the last release.
inline uint32_t VRelease(Viewer* v) { return static_cast<uint32_t>(--v->refs); }
inline QelResult VStart(Viewer* v) {
  v->calls.push_back("start");
  return 0;
}
inline QelResult VStop(Viewer* v) {
  v->calls.push_back("stop");
  return 0;
}
// Fills the table slots that have no behaviour here, so that the functions after them keep their
// positions.
inline QelResult VNone() { return 0x800407D0; }

// The enumerator and its items.
inline QelResult OQuery(Object* o, const QelGuid*, void** out) {
  ++o->refs;
  *out = o;
  return 0;
}
inline uint32_t OAddRef(Object* o) { return static_cast<uint32_t>(++o->refs); }
inline uint32_t ORelease(Object* o) { return static_cast<uint32_t>(--o->refs); }
// Adds a reference for the receiver. The one in dicts stays with World, which releases it at the
// end.
inline QelResult ItemDict(Object* o, QelDict** out) {
  Viewer* v = Current();
  QelDict* d = v->dicts.at(static_cast<size_t>(o->index));
  QelDictAddRef(d);
  *out = d;
  return 0;
}
// A method is known by its position: ItemDict must stay in slot 8, behind the three reference
// functions and five fillers.
inline const QelProc* ItemOps() {
  static const QelProc ops[] = {reinterpret_cast<QelProc>(OQuery), reinterpret_cast<QelProc>(OAddRef),
                                reinterpret_cast<QelProc>(ORelease), reinterpret_cast<QelProc>(VNone),
                                reinterpret_cast<QelProc>(VNone), reinterpret_cast<QelProc>(VNone),
                                reinterpret_cast<QelProc>(VNone), reinterpret_cast<QelProc>(VNone),
                                reinterpret_cast<QelProc>(ItemDict)};
  return ops;
}
// Gives one item a call, whatever number is asked for. With two formats the calls yield items 0
// and 1; the third returns 1 and leaves the out pointer untouched.
inline QelResult EnumNext(Object* o, uint32_t, void** out, uint32_t) {
  Viewer* v = Current();
  if (o->index >= static_cast<int32_t>(v->formats.size())) return 1;
  // The item takes the index before the enumerator steps on, or the first format would be skipped.
  // The enumerator itself lives in this deque and stays valid across the push_back.
  v->objects.push_back(Object{ItemOps(), 1, o->index});
  *out = &v->objects.back();
  ++o->index;
  return 0;
}
inline const QelProc* EnumOps() {
  static const QelProc ops[] = {reinterpret_cast<QelProc>(OQuery), reinterpret_cast<QelProc>(OAddRef),
                                reinterpret_cast<QelProc>(ORelease), reinterpret_cast<QelProc>(EnumNext)};
  return ops;
}
// Ignores the filter arguments. Each call makes a new enumerator starting at 0, so separate walks
// don't disturb one another.
inline QelResult VEnumerate(Viewer* v, uint32_t, const QelGuid*, uint32_t, void** out) {
  v->calls.push_back("enumerate");
  v->objects.push_back(Object{EnumOps(), 1, 0});
  *out = &v->objects.back();
  return 0;
}
// The path is recorded before openResult is looked at, so a refused open shows up in calls too. A
// null path is recorded as "open " with nothing behind it.
inline QelResult VOpenFile(Viewer* v, const char* path, void** out) {
  v->calls.push_back(std::string("open ") + (path ? path : ""));
  *out = nullptr;
  if (v->openResult) return v->openResult;
  v->objects.push_back(Object{EnumOps(), 1, 0});
  *out = &v->objects.back();
  return 0;
}
// The call and its source are noted first, so sources also grows on a failing make, while made
// grows only on success.
inline QelResult VMake(Viewer* v, void* source, char* buffer, uint32_t size, void** out) {
  v->calls.push_back("make");
  v->sources.push_back(source);
  *out = nullptr;
  if (v->makeResult) return v->makeResult;
  if (buffer && size) std::strncpy(buffer, "kQelCfFormat_TEST", size - 1);
  q7test::TestAsset* a = q7test::NewTestAsset();
  // Taken over at creation, so a test fills assetValues before the instance is made.
  a->values = v->assetValues;
  // No reference is added for this list; the one from NewTestAsset goes to the caller, and the
  // pointer here is good only while the instance lives.
  v->made.push_back(a);
  *out = a;
  return 0;
}
// The sound player it makes: every call recorded; the status says "playing".
inline QelResult PCall(Object*, const char* name, uint32_t answer) {
  Current()->playerCalls.push_back(name);
  return answer;
}
inline QelResult PIdle(Object* o) { return PCall(o, "idle", 1); }
inline QelResult PPosition(Object* o, uint32_t, int32_t* out) {
  *out = 1234;
  return PCall(o, "position", 1);
}
inline QelResult PSeek(Object* o, uint32_t, int32_t) { return PCall(o, "seek", 1); }
inline QelResult PPlay(Object* o, uint32_t) { return PCall(o, "play", 1); }
inline QelResult PStatus(Object* o, uint32_t) { return PCall(o, "status", 1); }
inline QelResult PStop(Object* o, uint32_t) { return PCall(o, "stop", 0); }
inline QelResult PPause(Object* o, uint32_t) { return PCall(o, "pause", 1); }
// Slot order matters: idle is 3, position 5, seek 6, play 7, status 8, stop 9 and pause 10, with a
// filler at 4.
inline const QelProc* PlayerOps() {
  static const QelProc ops[] = {reinterpret_cast<QelProc>(OQuery),    reinterpret_cast<QelProc>(OAddRef),
                                reinterpret_cast<QelProc>(ORelease),  reinterpret_cast<QelProc>(PIdle),
                                reinterpret_cast<QelProc>(VNone),     reinterpret_cast<QelProc>(PPosition),
                                reinterpret_cast<QelProc>(PSeek),     reinterpret_cast<QelProc>(PPlay),
                                reinterpret_cast<QelProc>(PStatus),   reinterpret_cast<QelProc>(PStop),
                                reinterpret_cast<QelProc>(PPause)};
  return ops;
}
inline QelResult VMakePlayer(Viewer* v, void** out) {
  v->calls.push_back("player");
  v->objects.push_back(Object{PlayerOps(), 1, 0});
  *out = &v->objects.back();
  return 0;
}

// Start and stop sit in slots 3 and 4, enumerate in 5, open file in 8, make instance in 17 and
// make player in 20. Removing a filler would shift the ones behind it.
inline const QelProc* ViewerOps() {
  static const QelProc ops[] = {
      reinterpret_cast<QelProc>(VQuery),     reinterpret_cast<QelProc>(VAddRef),  reinterpret_cast<QelProc>(VRelease),
      reinterpret_cast<QelProc>(VStart),     reinterpret_cast<QelProc>(VStop),    reinterpret_cast<QelProc>(VEnumerate),
      reinterpret_cast<QelProc>(VNone),      reinterpret_cast<QelProc>(VNone),    reinterpret_cast<QelProc>(VOpenFile),
      reinterpret_cast<QelProc>(VNone),      reinterpret_cast<QelProc>(VNone),    reinterpret_cast<QelProc>(VNone),
      reinterpret_cast<QelProc>(VNone),      reinterpret_cast<QelProc>(VNone),    reinterpret_cast<QelProc>(VNone),
      reinterpret_cast<QelProc>(VNone),      reinterpret_cast<QelProc>(VNone),    reinterpret_cast<QelProc>(VMake),
      reinterpret_cast<QelProc>(VNone),      reinterpret_cast<QelProc>(VNone),    reinterpret_cast<QelProc>(VMakePlayer)};
  return ops;
}

// A class registration the registry walk offers.
struct Registration {
  QelGuid classId;
  QelGuid iid;
  // Any value but 0 makes creation through this registration fail with that code and a null
  // object.
  QelResult createResult = 0;
};

// Use one at a time: the hooks and both static pointers are shared by the process, and the
// destructor of a second World would clear them under the first.
struct World {
  Viewer viewer;
  std::deque<Registration> registrations;
  int32_t creations = 0;        // through a registration
  int32_t libraryCreations = 0;  // through the library
  QelResult libraryResult = kQelClassNotRegistered;

  World() {
    Current() = &viewer;
    viewer.alloc = NewQelAllocator(0, 0, nullptr, 0);
    NewQelSymbolTable(&viewer.symbols);
    Self() = this;
    ViewerCalls().EnumRegistrations = [](KivoRegistry*, ViewerIo::RegistrationStep step, void* c) -> QelResult {
      // The registration's address travels as a dictionary pointer and is cast back in
      // CreateFromRegistration, so a step may pass it on but not read it as a dictionary. A
      // nonzero answer from the step ends the walk.
      for (Registration& r : Self()->registrations)
        if (step(reinterpret_cast<QelDict*>(&r), &r.classId, &r.iid, c)) break;
      return 0;
    };
    ViewerCalls().CreateFromRegistration = [](KivoRegistry*, QelDict* d, const QelGuid*, void** out) -> QelResult {
      auto* r = reinterpret_cast<Registration*>(d);
      // Counts attempts, failed ones included.
      ++Self()->creations;
      *out = nullptr;
      if (r->createResult) return r->createResult;
      // Both ways of creation hand out the one shared viewer, with a reference counted for the
      // caller.
      ++Self()->viewer.refs;
      *out = &Self()->viewer;
      return 0;
    };
    // Fails with kQelClassNotRegistered until libraryResult is set to 0, as Start() does; a test
    // of the registry walk can leave it so.
    ViewerCalls().CreateInstance = [](const QelGuid*, const QelGuid*, void** out) -> QelResult {
      ++Self()->libraryCreations;
      *out = nullptr;
      if (Self()->libraryResult) return Self()->libraryResult;
      ++Self()->viewer.refs;
      *out = &Self()->viewer;
      return 0;
    };
  }
  ~World() {
    // Stopping comes first, while the hooks, the viewer and Current() are still in place for calls
    // made on the way. The dictionaries go before the symbol table and allocator they were built
    // with.
    StopKivoViewer();
    ResetViewerCalls();
    for (QelDict* d : viewer.dicts) QelDictRelease(d);
    FreeQelSymbolTable(&viewer.symbols);
    QelAllocatorRelease(viewer.alloc);
    Current() = nullptr;
    Self() = nullptr;
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  static World*& Self() {
    static World* w = nullptr;
    return w;
  }

  // The texts are kept twice: formats sets how many items the enumerator gives, and the dictionary
  // is what an item hands out.
  void AddFormat(const char* exts, const char* format) {
    viewer.formats.push_back(Format{exts, format});
    QelDict* d = NewQelDict(viewer.alloc, viewer.symbols, 2);
    QelDictPut(d, kDictTypeText, exts, 0, "FileExts");
    QelDictPut(d, kDictTypeText, format, 0, "Format");
    viewer.dicts.push_back(d);
  }
  // Lets the library make the viewer and starts it.
  void Start() {
    // Must precede the start, or CreateInstance would still answer with the earlier failure.
    libraryResult = 0;
    StartKivoViewer();
  }
};

}  // namespace fakeviewer
