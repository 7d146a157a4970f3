// A Kivo module for tests, compiled once per variant (see CMakeLists.txt). It offers:
//  - class A (id from KM_CLASS, version KM_VERSION) with the test interface, made from a class form, by a
//    class factory (KM_STYLE 1) or by an extended factory (KM_STYLE 2); made from its class form it keeps a
//    number (test slots 5 and 6) that it saves and loads through the persistence interface (four bytes);
//  - class R, which registers the module: one registration of A for the test interface carrying the
//    module's name under "TestName", a load-control registration with KM_LOAD_OPTIONS when that is set,
//    "AlwaysCallRegister" with KM_ALWAYS, and a failing Register with KM_FAIL_REGISTER;
//  - with KM_HOOKS, class H registered for the host's start-up and shutdown calls, logging "startup" and
//    "shutdown" when called; with KM_DRAW as well, its start-up call registers an idle-tick client that, once
//    a piece is open, draws a red square at (20, 20) into the presentation window through the piece's
//    context ("drew", or "draw failed <step> <result>") and unregisters.
//  - with KM_VIEWER, class V, the viewer class registered for the viewer interface, logging "viewer start"
//    and "viewer stop";
//  - with KM_SCRIPT, class S, a scripting Kivo named after the module: its message table declares new,
//    forget, an instance method add and a global method <name>Total; every call adds 1 to the object's
//    count and gives count * 1000 plus the sum of the integers after the first argument; the count is
//    its saved data (QelPersist).
//  - with KM_ASSET, class X, an asset type "<name>Asset" (actor type 1, caps KM_ASSET): its properties are one
//    number (every property reads it, a set changes it and tells the host through its callback that the
//    properties changed), its media another; "new" makes them 100 + its argument and 200; both are saved and
//    loaded as four bytes, and unloading the media makes them 0; its default rectangle is {1, 2, 3, 4}; a
//    method gives the media number times 1000 plus its argument count.
//  - with KM_TRANSITION, class T, a transition (actor type 2) named KM_SYMBOL ("<name>Transition" unless
//    set): its actor copies the area from the source context into the window in horizontal bands, one per
//    step (four, or the number its saved settings hold), top first, and its finish copies the bands not yet
//    copied; it logs "begin <smoothness> <duration>", "step <elapsed>" and "finish". With KM_FAIL_BEGIN
//    its begin fails.
// It appends "<name> <event>" lines to the file that $Q7_KIVO_TEST_LOG names: "loaded" when the file is
// loaded, then "register", "ctor", "dtor", "create" and "ext-create".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "modules/kivo_abi.h"

#ifndef KM_CLASS
// Class A takes its id from KM_CLASS and the other classes with a per-variant id take theirs from
// KM_ID. Two variants built with the same KM_CLASS and different KM_IDs therefore offer the same
// class A through different registering classes.
#define KM_CLASS KM_ID
#endif
#ifndef KM_VERSION
// Reported in two places that have to agree: the test interface's slot 4 and class A's records in
// DllGetClassInfo. The other classes report version 0 there.
#define KM_VERSION 1
#endif
#ifndef KM_STYLE
// Style 0 makes DllGetClassForm accept class A and DllGetClassObject refuse it; styles 1 and 2 do
// the reverse. The macro is also used in ordinary conditions, so it needs a numeric value in each
// variant.
#define KM_STYLE 0
#endif

// C linkage keeps the plain name that a lookup by name needs, and default visibility keeps the
// symbol exported even when the build hides symbols.
#define KM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr QelGuid kIidTest = MakeQelGuid(0x7E570001, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8);
constexpr QelGuid kClassA = MakeQelGuid(0x51000000 + KM_CLASS, 0x1111, 0x2222, 1, 1, 1, 1, 1, 1, 1, 1);
constexpr QelGuid kClassR = MakeQelGuid(0x52000000 + KM_ID, 0x3333, 0x4444, 2, 2, 2, 2, 2, 2, 2, 2);
constexpr QelGuid kClassH = MakeQelGuid(0x53000000 + KM_ID, 0x5555, 0x6666, 3, 3, 3, 3, 3, 3, 3, 3);
constexpr QelGuid kIidStartupHook =
    MakeQelGuid(0xAA3E3B1E, 0x4773, 0x11CF, 0x82, 0x4E, 0x00, 0x00, 0x94, 0x03, 0xC7, 0x0F);
constexpr QelGuid kIidShutdownHook =
    MakeQelGuid(0xD74E09F4, 0x4773, 0x11CF, 0x82, 0x4E, 0x00, 0x00, 0x94, 0x03, 0xC7, 0x0F);
constexpr QelGuid kIidPersist = MakeQelGuid(0x18DBCCF2, 0x3671, 0x11D0, 0x82, 0xA3, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
// Slot numbers in a stream's method table. A slot is an index into the table, and slots 0 to 2 are
// query, add-reference and release in the tables of this module too.
constexpr int kStreamOpen = 3, kStreamClose = 4, kStreamRead = 5, kStreamWrite = 7;

// Counts live objects of both kinds: instances built by Construct and factory-made Plain objects.
// DllCanUnloadNow agrees to unloading only at zero, so a path that makes or destroys an object has
// to keep this count in step.
int g_live = 0;

#ifdef KM_VIEWER
constexpr QelGuid kClassV = MakeQelGuid(0xE534E6DE, 0xD44D, 0x11CF, 0xA0, 0xED, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
constexpr QelGuid kIidViewer = MakeQelGuid(0xBB5165EA, 0xD44D, 0x11CF, 0x81, 0x47, 0x08, 0x00, 0x07, 0x6F, 0x51, 0xA0);
#endif
#ifdef KM_ASSET
constexpr QelGuid kClassX = MakeQelGuid(0x55000000 + KM_ID, 0x9999, 0xAAAA, 5, 5, 5, 5, 5, 5, 5, 5);
constexpr QelGuid kIidAsset = MakeQelGuid(0xAC401E5C, 0x0001, 0xA855, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
#endif

#ifdef KM_TRANSITION
#ifndef KM_SYMBOL
// Relies on adjacent string literals being joined, so KM_NAME has to be a literal: with "alpha"
// the symbol is "alphaTransition".
#define KM_SYMBOL KM_NAME "Transition"
#endif
constexpr QelGuid kClassT = MakeQelGuid(0x56000000 + KM_ID, 0xBBBB, 0xCCCC, 6, 6, 6, 6, 6, 6, 6, 6);
#endif

#ifdef KM_SCRIPT
constexpr QelGuid kClassS = MakeQelGuid(0x54000000 + KM_ID, 0x7777, 0x8888, 4, 4, 4, 4, 4, 4, 4, 4);
constexpr QelGuid kIidScripting =
    MakeQelGuid(0xAC401FB6, 0x0001, 0xF9B0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
constexpr char kMsgTable[] = "kivo " KM_NAME " -- a counter\r\nnew object me, integer start\r\nforget me\r\n"
                             "add me, integer a, integer b\r\n*" KM_NAME "Total integer a *\r\n";
#endif

// Opens, appends and closes for each event, so a line is handed over at once and several modules
// can write to the same file in turn. With the variable unset or empty nothing is written, and a
// file that can't be opened is ignored.
void Log(const char* event) {
  const char* path = std::getenv("Q7_KIVO_TEST_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", KM_NAME, event);
    std::fclose(f);
  }
}

// Runs while the loader brings the library in, before the host can call an export, so "loaded"
// comes ahead of this module's other lines.
__attribute__((constructor)) void OnLoad() { Log("loaded"); }

// ---- The test interface: slot 3 writes the module's name, slot 4 gives the class version.
QelResult TestName(const void*, char* buffer, int32_t size) {
  // snprintf cuts the name to fit and still ends it with a zero: a size of 4 turns "alpha" into
  // "alp".
  std::snprintf(buffer, static_cast<size_t>(size), "%s", KM_NAME);
  return kQelOk;
}
// The version itself is the return value, so a caller must read it as a number and not as a
// success code. The object pointer is ignored here and in TestName, which lets Plain objects share
// both functions.
QelResult TestVersion(const void*) { return KM_VERSION; }

// ---- Class-form instances: the interfaces live inside the instance and forward to it.
struct Embedded {
  // Has to stay the first field: a pointer to an Embedded is what the host receives as an
  // interface, and calls find the method table through its first word.
  const QelProc* ops;
  QelInstance* outer;
};
struct Instance {
  // Has to stay first. Construct, Destruct and InstanceOf cast between QelInstance* and Instance*,
  // which holds only while both start at the same address.
  QelInstance header;
  Embedded test;
  Embedded reg;
  Embedded startup;
  Embedded shutdown;
  Embedded persist;
  // Class A's test number, and for class T the number of bands its saved settings hold. Both go
  // through the same persistence methods.
  uint32_t number;
  Embedded script;
  Embedded scriptPersist;
  // Calls made to a scripting object so far; ScriptCall raises it and the scripting class saves
  // it.
  uint32_t count;
  Embedded viewer;
  Embedded asset;
  uint32_t properties;
  uint32_t media;
  // An owned reference or null. AssetSetCallback replaces it and Destruct gives it up.
  void* callback;
  Embedded transition;
  Embedded actor;
  // Index of the next band to copy, so the bands below it are done. Begin sets it to 0, each step
  // adds 1 and finish moves it to the band count.
  int32_t band;
};
// Turns an interface pointer back into the whole instance. It works only for an Embedded that
// Construct has filled, since that is where outer is set.
Instance* InstanceOf(const Embedded* e) { return reinterpret_cast<Instance*>(e->outer); }

QelResult TestSetNumber(const Embedded* self, uint32_t n) {
  InstanceOf(self)->number = n;
  return kQelOk;
}
uint32_t TestGetNumber(const Embedded* self) { return InstanceOf(self)->number; }

// ---- Persistence: the number, four bytes.
QelResult PersistSize(const Embedded*, uint32_t* out) {
  *out = sizeof(uint32_t);
  return kQelOk;
}
// The stream comes closed: the object opens it for the one transfer (mode 2 to write, 0 to read).
QelResult Transfer(void* stream, uint32_t mode, int slot, uint32_t* number) {
  // Nothing is moved unless the open succeeded. The slot argument picks read or write, so one
  // routine serves both directions for each four-byte value in an instance.
  QelResult r = QelCall(stream, kStreamOpen, mode, uint32_t{0});
  uint32_t moved = 0;
  if (r == kQelOk) r = QelCall(stream, slot, static_cast<void*>(number), static_cast<uint32_t>(sizeof *number), &moved);
  // The close is made whatever happened before it. Its result counts only when the open and the
  // transfer both succeeded, so the first failure is the one reported.
  const QelResult closed = QelCall(stream, kStreamClose);
  return r ? r : closed;
}
QelResult PersistSave(const Embedded* self, void* stream) {
  return Transfer(stream, 2, kStreamWrite, &InstanceOf(self)->number);
}
QelResult PersistLoad(const Embedded* self, void* stream) {
  return Transfer(stream, 0, kStreamRead, &InstanceOf(self)->number);
}

// These three forwards start each table of an embedded interface. The interfaces of an instance
// therefore share one reference count, and releasing any of them releases the instance as a whole.
QelResult EmbeddedQuery(const Embedded* self, const QelGuid* iid, void** out) { return QelQuery(self->outer, iid, out); }
uint32_t EmbeddedAddRef(const Embedded* self) { return QelAddRef(self->outer); }
uint32_t EmbeddedRelease(const Embedded* self) { return QelRelease(self->outer); }

// Adds the registrations one after another and returns at the first failure, leaving those already
// added in the registry. Each AddRegistration call gives back a dictionary, into which the entries
// for that class and interface are then put.
QelResult Register(const Embedded*, void* registry, void* kivo) {
  Log("register");
#ifdef KM_ALWAYS
  QelCall(registry, kRegistrySlotMarkAlwaysRegister, kivo);
#endif
  void* reg = nullptr;
  QelResult r = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassA, &kIidTest, &reg);
  if (r) return r;
  // In this method text entries are put with size 0, while integer and byte entries are put with
  // size 4 and the address of the value.
  r = QelCall(reg, kDictSlotPut, static_cast<uint8_t>(kDictTypeText), static_cast<const void*>(KM_NAME), 0,
              "TestName");
  if (r) return r;
#ifdef KM_HOOKS
  // One class, two registrations: the same class H is entered once for each hook interface, and
  // DllGetInterface later tells the two apart by interface id.
  for (const QelGuid* hook : {&kIidStartupHook, &kIidShutdownHook}) {
    void* h = nullptr;
    if (QelResult e = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassH, hook, &h)) return e;
  }
#endif
#ifdef KM_VIEWER
  void* viewer = nullptr;
  if (QelResult e = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassV, &kIidViewer, &viewer)) return e;
#endif
#ifdef KM_SCRIPT
  void* scripting = nullptr;
  if (QelResult e = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassS, &kIidScripting, &scripting))
    return e;
  // The table goes into the dictionary of the scripting registration just made, so it is bound to
  // class S and not to the module as a whole.
  if (QelResult e = QelCall(scripting, kDictSlotPut, static_cast<uint8_t>(kDictTypeText),
                            static_cast<const void*>(kMsgTable), 0, "msgTable"))
    return e;
#endif
#ifdef KM_ASSET
  void* asset = nullptr;
  if (QelResult e = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassX, &kIidAsset, &asset)) return e;
  const int32_t actor = 1;
  // Copied into a variable because the dictionary call takes an address. Unlike the actor type
  // above, it is stored as raw bytes and not as an integer.
  const uint32_t caps = KM_ASSET;
  if (QelResult e = QelCall(asset, kDictSlotPut, static_cast<uint8_t>(kDictTypeInt32), static_cast<const void*>(&actor),
                            4, "actorType"))
    return e;
  if (QelResult e = QelCall(asset, kDictSlotPut, static_cast<uint8_t>(kDictTypeText),
                            static_cast<const void*>(KM_NAME "Asset"), 0, "symbolString"))
    return e;
  if (QelResult e = QelCall(asset, kDictSlotPut, static_cast<uint8_t>(kDictTypeBytes), static_cast<const void*>(&caps),
                            4, "assetCaps"))
    return e;
#endif
#ifdef KM_TRANSITION
  void* transition = nullptr;
  // Only the transition interface is registered. The actor interface that does the drawing is
  // reached through DllGetInterface and is listed in DllGetClassInfo.
  if (QelResult e = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassT, &kIidQelTransition, &transition))
    return e;
  const int32_t transitionActor = 2;
  if (QelResult e = QelCall(transition, kDictSlotPut, static_cast<uint8_t>(kDictTypeInt32),
                            static_cast<const void*>(&transitionActor), 4, "actorType"))
    return e;
  if (QelResult e = QelCall(transition, kDictSlotPut, static_cast<uint8_t>(kDictTypeText),
                            static_cast<const void*>(KM_SYMBOL), 0, "symbolString"))
    return e;
#endif
#ifdef KM_LOAD_OPTIONS
  void* control = nullptr;
  // A second registration of class A, under another interface, so the options sit in their own
  // dictionary apart from "TestName".
  r = QelCall(registry, kRegistrySlotAddRegistration, kivo, &kClassA, &kIidKivoLoadControl, &control);
  if (r) return r;
  const uint32_t options = KM_LOAD_OPTIONS;
  r = QelCall(control, kDictSlotPut, static_cast<uint8_t>(kDictTypeInt32), static_cast<const void*>(&options), 4,
              "KivoLoadControlOptions");
  if (r) return r;
#endif
#ifdef KM_FAIL_REGISTER
  // The failing variant fails last, after its registrations have been added, so the host meets a
  // failure with entries already in the registry.
  return kQelBadArgument;
#else
  return kQelOk;
#endif
}

// Position is meaning here: the host calls by index, so the order can't change and new methods go
// at the end. Name is 3, version 4, set number 5 and get number 6.
const QelProc kTestOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&TestName),
    reinterpret_cast<QelProc>(&TestVersion),     reinterpret_cast<QelProc>(&TestSetNumber),
    reinterpret_cast<QelProc>(&TestGetNumber),
};
// Size is slot 3, save 4 and load 5. Class T hands out this same table for its own settings.
const QelProc kPersistOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&PersistSize),
    reinterpret_cast<QelProc>(&PersistSave),   reinterpret_cast<QelProc>(&PersistLoad),
};
const QelProc kRegisterOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&Register),
};

#ifdef KM_DRAW
constexpr QelGuid kIidNotifier = MakeQelGuid(0xCA015FDA, 0x3D86, 0x11D0, 0x81, 0x25, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F);
constexpr QelGuid kIidPlayer = MakeQelGuid(0x73D73CFA, 0x54E9, 0x11CF, 0x96, 0x7F, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49);
constexpr QelGuid kIidDrawUtilities =
    MakeQelGuid(0x3F698780, 0x32BE, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08);
constexpr QelGuid kIdleTick = MakeQelGuid(0xAF37A967, 0x0021, 0x7E26, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
// Holds a counted reference from Startup to Shutdown, because the idle client needs the services
// long after the start-up call has returned.
void* g_services = nullptr;
// Set once an open piece has been found, before any drawing, so there is one attempt only, whether
// it succeeds or fails.
bool g_drawn = false;
// A variable and not a literal, since registering and unregistering both pass its address.
const uint32_t kEveryTick = 0;

// A 100 x 100 red DIB, 24 bits.
struct RedSquare {
  // A standard 40-byte bitmap header as ten words. The fourth holds two 16-bit fields, 1 plane in
  // the low half and 24 bits per pixel in the high half. A row is 100 * 3 = 300 bytes, already a
  // multiple of 4, so rows need no padding.
  uint32_t header[10] = {40, 100, 100, 1 | 24u << 16, 0, 300 * 100, 0, 0, 0, 0};
  uint8_t bits[300 * 100];
  RedSquare() {
    for (int i = 0; i < 300 * 100; i += 3) {
      // Pixels of a 24-bit DIB are stored blue, green, red, so the 255 goes into the third byte.
      bits[i] = 0;
      bits[i + 1] = 0;
      bits[i + 2] = 255;
    }
  }
};

struct Client {
  const QelProc* ops;
};
QelResult ClientQuery(const Client*, const QelGuid*, void** out) {
  *out = nullptr;
  // The client offers no further interfaces, so every query fails with a null result.
  return kQelNoInterface;
}
// The client is a static object that is never freed, so both reference slots use this function and
// report a constant 1.
uint32_t ClientRef(const Client*) { return 1; }
// Declared ahead because the method table below needs its address before the body appears.
QelResult ClientNotify(const Client* self, const QelGuid*, void*, uint32_t);
const QelProc kClientOps[] = {reinterpret_cast<QelProc>(&ClientQuery), reinterpret_cast<QelProc>(&ClientRef),
                              reinterpret_cast<QelProc>(&ClientRef), reinterpret_cast<QelProc>(&ClientNotify)};
const Client kClient{kClientOps};

// Writes, for example, "draw failed context 00000005": the step's name, then the result as eight
// hexadecimal digits.
void DrawFailed(const char* step, QelResult r) {
  char line[64];
  std::snprintf(line, sizeof line, "draw failed %s %08x", step, r);
  Log(line);
}

// Waits through idle ticks until a piece is open, then draws once. It returns kQelOk on each path,
// so a failure shows only in the log and never reaches the notifier.
QelResult ClientNotify(const Client* self, const QelGuid*, void*, uint32_t) {
  // Ticks that arrive after the attempt, or after Shutdown has cleared the services, do nothing.
  if (g_drawn || !g_services) return kQelOk;
  void* player = nullptr;
  if (QelQuery(g_services, &kIidPlayer, &player) != kQelOk) return kQelOk;
  void* piece = nullptr;
  QelResult r = QelCall(player, 3, &piece);
  // Released before the result is looked at, so neither the early return nor the drawing path has
  // to remember it.
  QelRelease(player);
  if (r != kQelOk) return kQelOk;  // no piece open yet
  g_drawn = true;
  void* gc = nullptr;
  r = QelCall(piece, 13, &gc);
  QelRelease(piece);
  if (r != kQelOk) {
    DrawFailed("context", r);
    return kQelOk;
  }
  // Static storage keeps the 30,000 pixel bytes off the stack, and the addresses put in the record
  // below stay valid after this call returns.
  static RedSquare square;
  void* draw = nullptr;
  void* source = nullptr;
  r = QelQuery(g_services, &kIidDrawUtilities, &draw);
  if (r == kQelOk) {
    // The record is five pointer-sized words, which is why the two addresses are stored as
    // uintptr_t beside plain numbers.
    const uintptr_t record[5] = {2, 0, reinterpret_cast<uintptr_t>(square.header), reinterpret_cast<uintptr_t>(square.bits), 0};
    r = QelCall(draw, 8, static_cast<const void*>(record), &source);
    QelRelease(draw);
  }
  // Skipped when the utilities or the source could not be had. The result r then still holds that
  // earlier failure, so the "blit" line in the log covers those steps as well.
  if (r == kQelOk) {
    const int32_t to[4] = {20, 20, 120, 120};  // top, left, bottom, right
    // Both rectangles are 100 by 100, so the square is copied without scaling.
    const int32_t from[4] = {0, 0, 100, 100};
    r = QelCall(gc, 7, to, static_cast<const void*>(source), from, int32_t{0}, static_cast<const void*>(nullptr),
                uint32_t{0});
    QelRelease(source);
  }
  QelRelease(gc);
  if (r != kQelOk) {
    DrawFailed("blit", r);
  } else {
    Log("drew");
  }
  void* notifier = nullptr;
  if (QelQuery(g_services, &kIidNotifier, &notifier) == kQelOk) {
    // Names the same client, event and tick value that Startup registered with.
    QelCall(notifier, 4, static_cast<const void*>(self), &kIdleTick, &kEveryTick);
    QelRelease(notifier);
  }
  return kQelOk;
}
#endif

// Takes the services from the instance and registers the static client for idle ticks. Without a
// notifier no client is registered and nothing is drawn, yet start-up still succeeds.
QelResult Startup(const Embedded* self) {
  Log("startup");
#ifdef KM_DRAW
  g_services = self->outer->services;
  // The module keeps the pointer beyond this call, so it needs a reference of its own; Shutdown
  // gives it back.
  QelAddRef(g_services);
  void* notifier = nullptr;
  if (QelQuery(g_services, &kIidNotifier, &notifier) == kQelOk) {
    QelCall(notifier, 3, static_cast<const void*>(&kClient), &kIdleTick, &kEveryTick, uint32_t{0});
    QelRelease(notifier);
  }
#else
  (void)self;
#endif
  return kQelOk;
}
QelResult Shutdown(const Embedded*) {
  Log("shutdown");
#ifdef KM_DRAW
  if (g_services) QelRelease(g_services);
  // Cleared after the release, so a late tick finds null and stops, and a second shutdown call
  // doesn't release twice.
  g_services = nullptr;
#endif
  return kQelOk;
}
// Both hook tables are compiled without KM_HOOKS too, because Construct fills the two hook
// interfaces in every variant.
const QelProc kStartupOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&Startup),
};
const QelProc kShutdownOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&Shutdown),
};

#ifdef KM_SCRIPT
// The host's call record.
struct CallRecord {
  // The host fills this record and passes its address, so the order and size of the fields have to
  // match the host's.
  void* callee;
  uint32_t reserved;
  int32_t method;
  QelValue result;
  uint32_t count;
  QelValue* args;
};
// Every method in the message table arrives here. The method number is only logged and doesn't
// change the result.
QelResult ScriptCall(const Embedded* self, CallRecord* r) {
  Instance* in = InstanceOf(self);
  // Raised before it is used, so a first call with the object, 2 and 3 gives 1 * 1000 + 5 = 1005,
  // and the same call again gives 2005.
  in->count += 1;
  uint32_t sum = 0;
  // Starts at 1 to pass over the first argument; with a count of 0 or 1 the sum stays 0. Values
  // that are not integers (type 1) are ignored, and the unsigned sum wraps around on overflow.
  for (uint32_t i = 1; i < r->count; ++i)
    if (r->args[i].type == 1) sum += r->args[i].data;
  r->result = QelValue{1, static_cast<uint32_t>(in->count) * 1000 + sum};
  char line[64];
  std::snprintf(line, sizeof line, "call %d with %u", r->method, r->count);
  // Logs, for example, "call 2 with 3"; the number of arguments includes the first one.
  Log(line);
  return kQelOk;
}
// The scripting class's saved data is its count, moved as the persisting class moves its number (write mode 1).
QelResult ScriptPersistSave(const Embedded* self, void* stream) {
  return Transfer(stream, 1, kStreamWrite, &InstanceOf(self)->count);
}
QelResult ScriptPersistLoad(const Embedded* self, void* stream) {
  return Transfer(stream, 0, kStreamRead, &InstanceOf(self)->count);
}
const QelProc kScriptOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&ScriptCall),
};
// Uses PersistSize again, since the count is a 32-bit value just as the test number is.
const QelProc kScriptPersistOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&PersistSize),
    reinterpret_cast<QelProc>(&ScriptPersistSave), reinterpret_cast<QelProc>(&ScriptPersistLoad),
};
#endif
#ifdef KM_VIEWER
QelResult ViewerStart(const Embedded*) {
  Log("viewer start");
  return kQelOk;
}
QelResult ViewerStop(const Embedded*) {
  Log("viewer stop");
  return kQelOk;
}
// Start is slot 3 and stop is slot 4. The table ends there, so these two are the only viewer calls
// this class can take.
const QelProc kViewerOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&ViewerStart),
    reinterpret_cast<QelProc>(&ViewerStop),
};
#endif
#ifdef KM_ASSET
constexpr int kCallbackAddState = 4;
constexpr uint32_t kPropertiesChanged = 2;
QelResult AssetGet(const Embedded* self, uint32_t, QelValue* out) {
  *out = QelValue{1, InstanceOf(self)->properties};
  return kQelOk;
}
// A null value or one that is not an integer is refused before anything changes, so the old number
// stays and the host is not told.
QelResult AssetSet(const Embedded* self, uint32_t, const QelValue* v) {
  Instance* in = InstanceOf(self);
  if (!v || v->type != 1) return kQelBadArgument;
  in->properties = v->data;
  // Told after the number is stored, so a host that reads the property from inside the callback
  // gets the new value. Setting the same number again also tells it.
  if (in->callback) QelCall(in->callback, kCallbackAddState, kPropertiesChanged);
  return kQelOk;
}
// With the media at 200 and two arguments the result is 200002; once the media is unloaded the
// same call gives 2.
QelResult AssetCall(const Embedded* self, uint32_t, uint32_t count, QelValue*, QelValue* out) {
  *out = QelValue{1, InstanceOf(self)->media * 1000 + count};
  return kQelOk;
}
QelResult AssetSetCallback(const Embedded* self, void* callback) {
  Instance* in = InstanceOf(self);
  // The new callback gains its reference before the old one loses its own. When both are the same
  // object, its count then can't fall to zero in between. Passing null just drops the old one.
  if (callback) QelAddRef(callback);
  if (in->callback) QelRelease(in->callback);
  in->callback = callback;
  return kQelOk;
}
// Fills the slots that have nothing to do for this asset (7, 17 and 18), so the later methods keep
// their positions.
QelResult AssetNothing(const Embedded*) { return kQelOk; }
QelResult AssetRect(const Embedded*, int32_t* rect) {
  for (int i = 0; i < 4; ++i) rect[i] = i + 1;
  return kQelOk;
}
QelResult AssetNew(const Embedded* self, uint32_t argument) {
  Log("asset new");
  // An argument of 5 gives properties of 105. Loading doesn't pass through here: it overwrites the
  // numbers one by one from their own streams.
  InstanceOf(self)->properties = 100 + argument;
  InstanceOf(self)->media = 200;
  return kQelOk;
}
QelResult AssetSaveMedia(const Embedded* self, void* stream) {
  return Transfer(stream, 1, kStreamWrite, &InstanceOf(self)->media);
}
QelResult AssetLoadMedia(const Embedded* self, void* stream) {
  Log("asset load media");
  return Transfer(stream, 0, kStreamRead, &InstanceOf(self)->media);
}
QelResult AssetUnload(const Embedded* self) {
  // Only the media is dropped. The properties keep their value, and AssetLoadMedia can bring the
  // media back.
  InstanceOf(self)->media = 0;
  return kQelOk;
}
// Shared by slots 13, 14 and 19, because both the properties and the media are one 32-bit number.
QelResult AssetSize(const Embedded*, uint32_t* out) {
  *out = sizeof(uint32_t);
  return kQelOk;
}
QelResult AssetSaveProperties(const Embedded* self, void* stream) {
  return Transfer(stream, 1, kStreamWrite, &InstanceOf(self)->properties);
}
QelResult AssetLoadProperties(const Embedded* self, void* stream) {
  Log("asset load properties");
  return Transfer(stream, 0, kStreamRead, &InstanceOf(self)->properties);
}
// This asset has no sprite: slot 20 clears the output and reports that it is not implemented.
QelResult AssetNoSprite(const Embedded*, void** out) {
  *out = nullptr;
  return kQelNotImplemented;
}
const QelProc kAssetOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery),       reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease),     reinterpret_cast<QelProc>(&AssetGet),
    reinterpret_cast<QelProc>(&AssetSet),            reinterpret_cast<QelProc>(&AssetCall),
    reinterpret_cast<QelProc>(&AssetSetCallback),    reinterpret_cast<QelProc>(&AssetNothing),
    reinterpret_cast<QelProc>(&AssetRect),           reinterpret_cast<QelProc>(&AssetNew),
    reinterpret_cast<QelProc>(&AssetSaveMedia),      reinterpret_cast<QelProc>(&AssetLoadMedia),
    reinterpret_cast<QelProc>(&AssetUnload),         reinterpret_cast<QelProc>(&AssetSize),
    reinterpret_cast<QelProc>(&AssetSize),           reinterpret_cast<QelProc>(&AssetSaveProperties),
    reinterpret_cast<QelProc>(&AssetLoadProperties), reinterpret_cast<QelProc>(&AssetNothing),
    reinterpret_cast<QelProc>(&AssetNothing),        reinterpret_cast<QelProc>(&AssetSize),
    reinterpret_cast<QelProc>(&AssetNoSprite),
};
#endif
#ifdef KM_TRANSITION
// A number of 0, which Construct sets when no settings are loaded, stands for four bands. Bands is
// thus never 0 and can be divided by.
int32_t Bands(const Instance* in) { return in->number ? static_cast<int32_t>(in->number) : 4; }
// Copies bands [from, to) of the area ({top, left, bottom, right}) from the source into the window.
QelResult CopyBands(void* source, void* window, const int32_t* area, int32_t from, int32_t to, int32_t bands) {
  // An empty range copies nothing, which is the usual case for a finish that comes after the last
  // step.
  if (from >= to) return kQelOk;
  const int32_t height = area[2] - area[0];
  // Multiplying before dividing makes neighbouring bands share an edge and the last one end
  // exactly at the bottom. For an area from 10 to 110 in 3 bands the edges are 10, 43, 76 and 110.
  const int32_t rect[4] = {area[0] + height * from / bands, area[1], area[0] + height * to / bands, area[3]};
  // The same rectangle serves as source and destination, so each pixel keeps its place and its
  // size.
  return QelCall(window, 7, rect, static_cast<const void*>(source), rect, int32_t{0},
                 static_cast<const void*>(nullptr), uint32_t{0});
}
QelResult ActorBegin(const Embedded* self, void*, void*, const int32_t*, const QelTransitionParams* p) {
  char line[64];
  std::snprintf(line, sizeof line, "begin %d %d", p->smoothness, p->duration);
  Log(line);
  // Starting again from the top lets one actor run more than once. This happens in the failing
  // variant too.
  InstanceOf(self)->band = 0;
#ifdef KM_FAIL_BEGIN
  return kQelNotAvailable;
#else
  return kQelOk;
#endif
}
// Copies exactly one band per call. The elapsed time is only logged, so the pace depends on how
// often the host calls. With four bands the fourth call sets done to 1.
QelResult ActorStep(const Embedded* self, void* source, void* window, const int32_t* area,
                    const QelTransitionParams* p, int32_t* done) {
  char line[64];
  std::snprintf(line, sizeof line, "step %d", p->elapsed);
  Log(line);
  Instance* in = InstanceOf(self);
  const QelResult r = CopyBands(source, window, area, in->band, in->band + 1, Bands(in));
  // Moves on even if the copy failed, so a failing window can't keep the transition from reaching
  // its end.
  in->band += 1;
  *done = in->band >= Bands(in) ? 1 : 0;
  return r;
}
QelResult ActorFinish(const Embedded* self, void* source, void* window, const int32_t* area,
                      const QelTransitionParams*) {
  Log("finish");
  Instance* in = InstanceOf(self);
  // Copies what is left as one rectangle. After two of four steps that is the lower half of the
  // area.
  const QelResult r = CopyBands(source, window, area, in->band, Bands(in), Bands(in));
  // Marks all bands as copied, so a second finish logs its line but copies nothing.
  in->band = Bands(in);
  return r;
}
// Holds only the three common slots: the transition interface has no work of its own, and the
// drawing methods are in the actor's table below.
const QelProc kTransitionOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease),
};
const QelProc kActorOps[] = {
    reinterpret_cast<QelProc>(&EmbeddedQuery), reinterpret_cast<QelProc>(&EmbeddedAddRef),
    reinterpret_cast<QelProc>(&EmbeddedRelease), reinterpret_cast<QelProc>(&ActorBegin),
    reinterpret_cast<QelProc>(&ActorStep),     reinterpret_cast<QelProc>(&ActorFinish),
};
#endif
// Builds an instance of any class in the module, since they share one layout. Each interface gets
// its method table and a pointer back to the instance, so the instance must not be moved in memory
// afterwards.
QelResult Construct(QelInstance* self) {
  Log("ctor");
  auto* in = reinterpret_cast<Instance*>(self);
  in->test = {kTestOps, self};
  in->reg = {kRegisterOps, self};
  in->startup = {kStartupOps, self};
  in->shutdown = {kShutdownOps, self};
  in->persist = {kPersistOps, self};
  in->number = 0;
#ifdef KM_VIEWER
  in->viewer = {kViewerOps, self};
#endif
#ifdef KM_SCRIPT
  in->script = {kScriptOps, self};
  in->scriptPersist = {kScriptPersistOps, self};
#endif
  in->count = 0;
#ifdef KM_ASSET
  in->asset = {kAssetOps, self};
#endif
  in->properties = in->media = 0;
  in->callback = nullptr;
#ifdef KM_TRANSITION
  in->transition = {kTransitionOps, self};
  in->actor = {kActorOps, self};
#endif
  in->band = 0;
  // Counted before the forced failure below, so an instance whose constructor fails has already
  // been added to the live count.
  ++g_live;
#ifdef KM_FAIL_CTOR
  // Fails for class A only. Class R still has to be built, or the module could not register at
  // all.
  if (GuidEqual(self->class_id, &kClassA)) return kQelBadArgument;
#endif
  return kQelOk;
}
QelResult Destruct(QelInstance* self) {
  Log("dtor");
  auto* in = reinterpret_cast<Instance*>(self);
  // The asset's callback is the one outside reference an instance owns, so it is given up before
  // the instance goes.
  if (in->callback) QelRelease(in->callback);
  in->callback = nullptr;
  --g_live;
  return kQelOk;
}

// ---- Factory-made objects of class A (styles 1 and 2).
struct Plain {
  // Comes first for the same reason as in Embedded. A Plain object has no QelInstance header, so
  // it keeps its own reference count.
  const QelProc* ops;
  int32_t refs;
};
QelResult PlainQuery(Plain* self, const QelGuid* iid, void** out);
uint32_t PlainAddRef(Plain* self) { return static_cast<uint32_t>(++self->refs); }
// Returns the references left. The last release lowers the live count and frees the memory, which
// matches the malloc in MakePlain.
uint32_t PlainRelease(Plain* self) {
  if (--self->refs > 0) return static_cast<uint32_t>(self->refs);
  --g_live;
  std::free(self);
  return 0;
}
// Stops at slot 4: factory-made objects keep no number, so slots 5 and 6 of the test interface
// exist only on class-form instances.
const QelProc kPlainOps[] = {
    reinterpret_cast<QelProc>(&PlainQuery), reinterpret_cast<QelProc>(&PlainAddRef),
    reinterpret_cast<QelProc>(&PlainRelease), reinterpret_cast<QelProc>(&TestName),
    reinterpret_cast<QelProc>(&TestVersion),
};
QelResult PlainQuery(Plain* self, const QelGuid* iid, void** out) {
  if (GuidEqual(iid, &kIidUnknown) || GuidEqual(iid, &kIidTest)) {
    PlainAddRef(self);
    *out = self;
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}
QelResult MakePlain(const QelGuid* iid, void** out) {
  auto* p = static_cast<Plain*>(std::malloc(sizeof(Plain)));
  if (!p) return kQelOutOfMemory;
  p->ops = kPlainOps;
  // Starts with a reference held by this function. A successful query raises it to 2 and the
  // release below leaves 1 for the caller; a failed query leaves it at 1, and that same release
  // frees the object.
  p->refs = 1;
  ++g_live;
  QelResult r = PlainQuery(p, iid, out);
  PlainRelease(p);
  return r;
}

struct Factory {
  const QelProc* ops;
};
QelResult FactoryQuery(const Factory* self, const QelGuid* iid, void** out);
// Factories are constant static objects, so counting would serve nothing; both reference slots
// return 1.
uint32_t StaticRef(const Factory*) { return 1; }
QelResult FactoryCreate(const Factory*, void*, const QelGuid* iid, void** out) {
  Log("create");
  return MakePlain(iid, out);
}
QelResult ExtendedCreate(const Factory*, void*, const QelGuid* iid, void** out, void* services) {
  // The log line shows whether the host passed its services along, which the plain create call has
  // no argument for.
  Log(services ? "ext-create" : "ext-create without services");
  return MakePlain(iid, out);
}
const QelProc kFactoryOps[] = {
    reinterpret_cast<QelProc>(&FactoryQuery), reinterpret_cast<QelProc>(&StaticRef),
    reinterpret_cast<QelProc>(&StaticRef), reinterpret_cast<QelProc>(&FactoryCreate),
};
// The extended create sits at slot 5. Slots 3 and 4 are null, so this table can't be used through
// the ordinary class-factory interface.
const QelProc kExtendedOps[] = {
    reinterpret_cast<QelProc>(&FactoryQuery), reinterpret_cast<QelProc>(&StaticRef),
    reinterpret_cast<QelProc>(&StaticRef),    nullptr,
    nullptr,                                  reinterpret_cast<QelProc>(&ExtendedCreate),
};
const Factory kFactory{kFactoryOps};
const Factory kExtended{kExtendedOps};
// Gives out the factories without adding a reference, as they are never freed. In style 2 the
// ordinary factory interface is still answered, and a request for the extended one gets a
// different object, kExtended.
QelResult FactoryQuery(const Factory* self, const QelGuid* iid, void** out) {
  if (GuidEqual(iid, &kIidUnknown) || GuidEqual(iid, &kIidClassFactory)) {
    *out = const_cast<Factory*>(self);
    return kQelOk;
  }
  if (KM_STYLE == 2 && GuidEqual(iid, &kIidExtendedFactory)) {
    *out = const_cast<Factory*>(&kExtended);
    return kQelOk;
  }
  *out = nullptr;
  return kQelNoInterface;
}

}  // namespace

KM_EXPORT QelResult DllGetClassObject(const QelGuid* class_id, const QelGuid* iid, void** out) {
  *out = nullptr;
  // The output is already null here, so a refused class leaves the caller with a null pointer and
  // not an old value.
  if (KM_STYLE == 0 || !GuidEqual(class_id, &kClassA)) return kQelClassNotRegistered;
  return FactoryQuery(&kFactory, iid, out);
}

// Finds the embedded interface for a pair of class and interface ids. The class has to be checked
// too, because an instance carries the fields of all the classes whatever it was made as.
KM_EXPORT QelResult DllGetInterface(void* instance, const QelGuid* class_id, const QelGuid* iid, void** out) {
  auto* in = static_cast<Instance*>(instance);
  Embedded* e = nullptr;
  if (GuidEqual(class_id, &kClassA) && GuidEqual(iid, &kIidTest)) e = &in->test;
  if (GuidEqual(class_id, &kClassR) && GuidEqual(iid, &kIidKivoRegister)) e = &in->reg;
  if (GuidEqual(class_id, &kClassH) && GuidEqual(iid, &kIidStartupHook)) e = &in->startup;
  if (GuidEqual(class_id, &kClassH) && GuidEqual(iid, &kIidShutdownHook)) e = &in->shutdown;
  // Only class-form objects of class A can be saved, so the pair is accepted in style 0 alone, in
  // line with the records in DllGetClassInfo.
  if (KM_STYLE == 0 && GuidEqual(class_id, &kClassA) && GuidEqual(iid, &kIidPersist)) e = &in->persist;
#ifdef KM_VIEWER
  if (GuidEqual(class_id, &kClassV) && GuidEqual(iid, &kIidViewer)) e = &in->viewer;
#endif
#ifdef KM_SCRIPT
  if (GuidEqual(class_id, &kClassS) && GuidEqual(iid, &kIidScripting)) e = &in->script;
  if (GuidEqual(class_id, &kClassS) && GuidEqual(iid, &kIidPersist)) e = &in->scriptPersist;
#endif
#ifdef KM_ASSET
  if (GuidEqual(class_id, &kClassX) && GuidEqual(iid, &kIidAsset)) e = &in->asset;
#endif
#ifdef KM_TRANSITION
  if (GuidEqual(class_id, &kClassT) && GuidEqual(iid, &kIidQelTransition)) e = &in->transition;
  if (GuidEqual(class_id, &kClassT) && GuidEqual(iid, &kIidQelTransitionActor)) e = &in->actor;
  // The transition saves through class A's persist field, so its four bytes are the number that
  // Bands reads.
  if (GuidEqual(class_id, &kClassT) && GuidEqual(iid, &kIidPersist)) e = &in->persist;
#endif
  if (!e) {
    *out = nullptr;
    return kQelNoInterface;
  }
  // Adds the reference that the caller will own. It goes to the outer instance, which is where
  // EmbeddedRelease takes it back.
  QelAddRef(e->outer);
  *out = e;
  return kQelOk;
}

KM_EXPORT QelResult DllGetClassForm(const QelGuid* class_id, uint32_t* size, QelConstructor* ctor,
                                    QelDestructor* dtor) {
  // Class H has a form even without KM_HOOKS; it is just not registered then. A class that is
  // refused leaves the three outputs untouched.
  bool form = GuidEqual(class_id, &kClassR) || GuidEqual(class_id, &kClassH) ||
              (KM_STYLE == 0 && GuidEqual(class_id, &kClassA));
#ifdef KM_SCRIPT
  form = form || GuidEqual(class_id, &kClassS);
#endif
#ifdef KM_VIEWER
  form = form || GuidEqual(class_id, &kClassV);
#endif
#ifdef KM_ASSET
  form = form || GuidEqual(class_id, &kClassX);
#endif
#ifdef KM_TRANSITION
  form = form || GuidEqual(class_id, &kClassT);
#endif
  if (!form) return kQelClassNotRegistered;
  *size = sizeof(Instance);
  *ctor = Construct;
  *dtor = Destruct;
  return kQelOk;
}

#ifndef KM_MISSING_EXPORT
// Agrees only when no instance and no Plain object is alive. References to the static factories
// are not counted, so they don't hold the module in memory.
KM_EXPORT QelResult DllCanUnloadNow() { return g_live == 0 ? kQelOk : kQelNotNow; }
#endif

KM_EXPORT QelResult DllGetClassInfo(void* allocator, ClassInfoRecord** out) {
  constexpr int kRecords = 16;
  // The table comes from the allocator the host passes in and is handed over to the host; the
  // module keeps no pointer to it.
  auto* t = static_cast<ClassInfoRecord*>(
      QelCall<void*>(allocator, kAllocSlotAlloc, kRecords * sizeof(ClassInfoRecord)));
  if (!t) return kQelOutOfMemory;
  // Each record is blanked first, so those after the last one filled stay blank.
  for (int i = 0; i < kRecords; ++i) t[i] = ClassInfoRecord{};
  int n = 0;
  t[n++] = {kClassA, KM_VERSION, kIidClassFactory, 0};
  t[n++] = {kClassA, KM_VERSION, kIidTest, 1};
  // A factory-made A has no persistence interface, so the record appears in style 0 only.
  if (KM_STYLE == 0) t[n++] = {kClassA, KM_VERSION, kIidPersist, 1};
  t[n++] = {kClassR, 0, kIidClassFactory, 0};
  t[n++] = {kClassR, 0, kIidKivoRegister, 0};
#ifdef KM_HOOKS
  t[n++] = {kClassH, 0, kIidClassFactory, 0};
  t[n++] = {kClassH, 0, kIidStartupHook, 0};
  t[n++] = {kClassH, 0, kIidShutdownHook, 0};
#endif
#ifdef KM_VIEWER
  t[n++] = {kClassV, 0, kIidClassFactory, 0};
  t[n++] = {kClassV, 0, kIidViewer, 0};
#endif
#ifdef KM_SCRIPT
  t[n++] = {kClassS, 0, kIidClassFactory, 0};
  t[n++] = {kClassS, 0, kIidScripting, 0};
  t[n++] = {kClassS, 0, kIidPersist, 0};
#endif
#ifdef KM_ASSET
  t[n++] = {kClassX, 0, kIidClassFactory, 0};
  t[n++] = {kClassX, 0, kIidAsset, 0};
#endif
#ifdef KM_TRANSITION
  // Each class opens with a class-factory record and goes on with its interfaces. Those interface
  // records should match the pairs that DllGetInterface accepts, so a new interface needs an entry
  // in both places.
  t[n++] = {kClassT, 0, kIidClassFactory, 0};
  t[n++] = {kClassT, 0, kIidQelTransition, 0};
  t[n++] = {kClassT, 0, kIidQelTransitionActor, 0};
  t[n++] = {kClassT, 0, kIidPersist, 0};
#endif
  (void)n;
  *out = t;
  return kQelOk;
}
