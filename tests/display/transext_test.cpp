// Transitions from modules: the registry keeps one entry per name without regard to case, names match
// on their first 31 characters, a missing name is reported once, and an actor is driven begin, steps,
// finish, with everything it was given released, also when Escape stops it or its start fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messag_w.h"
#include "base/mem32_w.h"
#include "display/transext.h"
#include "display/transit.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/input.h"
#include "platform/window.h"
#include "tests/support/plain_window.h"
#include "tests/support/services_fake.h"

namespace {

// The defaults describe a registration the registry accepts, so a test writes only the fields it
// wants different. refs goes up and down with the registry's AddRef and Release calls and has to
// be back at 0 in TearDown.
struct FakeRegistration {
  std::string symbol;
  int32_t actorType = kTransitionActorType;
  uint32_t flags = 0;
  int32_t transitionType = 1;
  int refs = 0;
};

// A module world: the registrations the walk hands over and a log of what the transition side asks.
struct FakeKivo {
  // The walk hands out the addresses of these elements and of their symbol strings, so the vector
  // must not grow or be replaced while the registry holds entries.
  std::vector<FakeRegistration> registrations;
  std::vector<std::string> log;
  std::vector<void*> held;
  int live = 0;           // objects made and not yet released
  bool beginFails = false;
  int stepsToDone = 3;    // steps until the actor reports done
  // The elapsed time found in the parameters at each ActorStep, in step order.
  std::vector<int32_t> elapsed;
  std::string loaded;     // settings bytes read from the stream
};
// The service lambdas below capture nothing and reach the running test's world through this
// pointer, so it has to be set for as long as the registry may call a service.
FakeKivo* g_kivo = nullptr;

// Objects are tagged addresses so that releases can be told apart.
char g_instance, g_actor, g_offscreen, g_window;
// Any address that is not one of the four tagged ones is called a registration.
std::string Name(void* o) {
  if (o == &g_instance) return "instance";
  if (o == &g_actor) return "actor";
  if (o == &g_offscreen) return "offscreen";
  if (o == &g_window) return "window";
  return "registration";
}

class ModuleTransitions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_kivo = &kivo;
    plat::test::UseVirtualClock(true);
    plat::test::SetClock(5000);
    // Time has to move without the test setting it, or the elapsed values of successive steps
    // could not rise.
    plat::test::SetClockAutoAdvance(1);
    // The fake walk passes each string's address as the record and the FakeRegistration itself as
    // the object to be counted. Keys run up from 100, and the first step result that is not 0 ends
    // the walk and becomes its result.
    modules->EnumTransitionRegistrations = [](int32_t folders, TransitionRegistrationStep step, void* context) {
      EXPECT_EQ(folders, 3);
      uint32_t key = 100;
      for (FakeRegistration& r : g_kivo->registrations)
        if (const ModuleResult e = step(key++, &r.symbol, &r, r.flags, r.transitionType, context)) return e;
      return kModuleOk;
    };
    modules->RegistrationIntProperty = [](void* registration, const char* name, int32_t* out) -> ModuleResult {
      if (std::string(name) != "actorType") return kModuleFailed;
      *out = static_cast<FakeRegistration*>(registration)->actorType;
      return kModuleOk;
    };
    // Copies at most size - 1 characters and always adds the 0, as a bounded buffer demands: with
    // size 32 a symbol of 36 characters arrives as its first 31.
    modules->RegistrationTextProperty = [](void* registration, const char* name, char* buffer, int32_t size) {
      if (std::string(name) != "symbolString") return kModuleFailed;
      const std::string& s = static_cast<FakeRegistration*>(registration)->symbol;
      const size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
      s.copy(buffer, n);
      buffer[n] = 0;
      return kModuleOk;
    };
    modules->HoldRegistrationRecord = [](void* record) { g_kivo->held.push_back(record); };
    // The cast is unchecked, so only a registration may be passed here; the four tagged objects
    // have no count of their own.
    modules->ModuleObjectAddRef = [](void* o) -> uint32_t {
      return static_cast<uint32_t>(++static_cast<FakeRegistration*>(o)->refs);
    };
    // A registration is recognised by its address and only has its count lowered. Anything else is
    // taken for a made object: its release is logged, which lets the tests check the order, and
    // live goes down by one.
    modules->ModuleObjectRelease = [](void* o) -> uint32_t {
      for (FakeRegistration& r : g_kivo->registrations)
        if (&r == o) return static_cast<uint32_t>(--r.refs);
      g_kivo->log.push_back("release " + Name(o));
      --g_kivo->live;
      return 0;
    };
    // live rises here, in GetInstanceActor and in NewGraphicsContext, the three places that make
    // an object. Each needs one matching release before TearDown.
    modules->CreateFromRegistration = [](void* registration, void** out) -> ModuleResult {
      g_kivo->log.push_back("create " + static_cast<FakeRegistration*>(registration)->symbol);
      ++g_kivo->live;
      *out = &g_instance;
      return kModuleOk;
    };
    // Takes exactly length bytes, so the settings need no closing 0.
    modules->LoadInstanceFromStream = [](void*, const uint8_t* data, uint32_t length) -> ModuleResult {
      g_kivo->loaded.assign(reinterpret_cast<const char*>(data), length);
      return kModuleOk;
    };
    // Counted in live but not logged, which is why the expected logs go straight from "create
    // Wipe" to "context 3" and yet end with a release of the actor.
    modules->GetInstanceActor = [](void*, void** out) -> ModuleResult {
      ++g_kivo->live;
      *out = &g_actor;
      return kModuleOk;
    };
    modules->NewGraphicsContext = [](int32_t kind, plat::HWND, plat::HDC, void** out) -> ModuleResult {
      g_kivo->log.push_back("context " + std::to_string(kind));
      ++g_kivo->live;
      *out = kind == kGraphicsContextOffscreen ? &g_offscreen : &g_window;
      return kModuleOk;
    };
    // The picture comes from the offscreen context and goes to the window context; swapped
    // arguments fail here. The log line holds the area's right edge and the duration, so 40 and
    // 700 give "begin 40 700".
    modules->ActorBegin = [](void*, void* from, void* to, const plat::RECT* area, TransitionParams* p) {
      EXPECT_EQ(from, &g_offscreen);
      EXPECT_EQ(to, &g_window);
      g_kivo->log.push_back("begin " + std::to_string(area->right) + " " + std::to_string(p->duration));
      return g_kivo->beginFails ? kModuleFailed : kModuleOk;
    };
    // The count goes down before it is compared: from 3 the steps leave 2, 1 and 0, so the third
    // one reports done.
    modules->ActorStep = [](void*, void*, void*, const plat::RECT*, TransitionParams* p, int32_t* done) {
      g_kivo->log.push_back("step");
      g_kivo->elapsed.push_back(p->elapsed);
      *done = --g_kivo->stepsToDone <= 0;
      return kModuleOk;
    };
    modules->ActorFinish = [](void*, void*, void*, const plat::RECT*, TransitionParams*) {
      g_kivo->log.push_back("finish");
      return kModuleOk;
    };
    shell->RunModalDialog = [](int32_t, plat::HWND, DialogProc, plat::LPARAM param) -> plat::LRESULT {
      g_kivo->log.push_back(std::string("alert ") + reinterpret_cast<const AlertBoxParams*>(param)->text);
      return 1;
    };
    // Comes after the services are replaced, so whatever the registry asks from here on reaches
    // the fakes.
    TransitionRegistryConstruct();
  }
  // The registry is freed first because that gives back the references it keeps; only then can the
  // counts be compared with 0. g_kivo is cleared last, since those releases still go through it.
  void TearDown() override {
    TransitionRegistryFree();
    for (const FakeRegistration& r : kivo.registrations) EXPECT_EQ(r.refs, 0) << r.symbol;
    EXPECT_EQ(kivo.live, 0) << "every object made is released";
    plat::test::SetClockAutoAdvance(0);
    plat::test::UseVirtualClock(false);
    plat::test::ResetWindowSystem();
    g_kivo = nullptr;
  }
  // The list has to be in its final place before the walk starts, because the registry keeps
  // pointers into it.
  void Register(std::vector<FakeRegistration> list) {
    kivo.registrations = std::move(list);
    ASSERT_EQ(TransitionRegistryInit(), 0u);
  }
  // Entry numbers start at 1 and include ExtensionTransitionCount() itself.
  std::vector<std::string> Symbols() {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= ExtensionTransitionCount(); ++i) out.push_back(ExtensionTransitionSymbol(i));
    return out;
  }
  // A name the registry does not know gives entry 0, which is passed on as it is. The area is 40
  // wide, the first number in the "begin" log lines.
  int32_t Run(const char* name, TransitionParams* p) {
    const plat::RECT area{0, 0, 40, 30};
    return RunExtensionTransition(FindExtensionTransition(name), 0, 0, area, 0, 63, p);
  }

  // Declared ahead of the replaced services, so it is destroyed after them.
  FakeKivo kivo;
  ScopedServices<ModulesServices> modules{Modules()};
  ScopedServices<ShellServices> shell{Shell()};
  ScopedServices<DisplayServices> display{Display()};
};

TEST_F(ModuleTransitions, RegistryKeepsOneEntryPerNameAndOnlyTransitions) {
  Register({{"Wipe"},
            {"fade"},
            {"FADE", kTransitionActorType, kRegistrationNoHold},  // later, keep flag 0: this one stays
            {"Swirl", 1},                                         // a sprite, not a transition
            {"Spin", kTransitionActorType, 0, 0},                 // another interface type
            {"wipe", kTransitionActorType, 0}});                  // later, keep flag 1: the earlier stays
  // FADE comes out as entry 1 although Wipe was registered first, so entry numbers follow the
  // names and not the walk.
  EXPECT_EQ(Symbols(), (std::vector<std::string>{"FADE", "Wipe"}));
  EXPECT_EQ(kivo.registrations[1].refs, 0) << "the dropped duplicate's reference is given back";
  EXPECT_EQ(kivo.registrations[2].refs, 1);
  EXPECT_EQ(kivo.registrations[0].refs, 1);
  EXPECT_EQ(kivo.registrations[5].refs, 0);
  // In spite of its name, kRegistrationNoHold marks the registration whose record is passed to
  // HoldRegistrationRecord; Wipe is kept with flag 0 and its record is not.
  EXPECT_EQ(kivo.held, (std::vector<void*>{&kivo.registrations[2].symbol})) << "only records of keep flag 0";

  EXPECT_EQ(FindExtensionTransition("wipe"), 2);
  EXPECT_EQ(FindExtensionTransition("Fade"), 1);
  EXPECT_EQ(FindExtensionTransition("Swirl"), 0);
  EXPECT_EQ(FindExtensionTransition(""), 0);
  // Lookup by number gives the registration of the kept entry. With two entries, 0 and 3 lie just
  // outside the range and give null.
  EXPECT_EQ(GetTransitionInterface(2), &kivo.registrations[0]);
  EXPECT_EQ(GetTransitionInterface(3), nullptr);
  EXPECT_EQ(GetTransitionInterface(0), nullptr);
}

TEST_F(ModuleTransitions, NamesMatchOnTheirFirst31Characters) {
  // 26 capitals and "abcde" make up the first 31 characters, so the cut falls just before "FGHIJ".
  const std::string long1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdeFGHIJ";  // 36 characters
  Register({{long1}, {"Short"}});
  EXPECT_EQ(std::string(ExtensionTransitionSymbol(1)), long1.substr(0, 31));
  // The name asked for is cut at 31 characters as well, so whatever follows makes no difference,
  // while a name of 30 characters is a different name and not a prefix match.
  EXPECT_EQ(FindExtensionTransition((long1.substr(0, 31) + "something else").c_str()), 1);
  EXPECT_EQ(FindExtensionTransition(long1.substr(0, 30).c_str()), 0);
}

TEST_F(ModuleTransitions, AMissingNameIsReportedOncePerName) {
  Register({});
  ReportMissingTransition("Ripple");
  ReportMissingTransition("Ripple");
  ReportMissingTransition("Melt");
  // Ripple comes back after Melt, so remembering only the last reported name would raise a third
  // alert.
  ReportMissingTransition("Ripple");
  EXPECT_EQ(kivo.log, (std::vector<std::string>{
                          "alert The transition Kivo (\"Ripple\") specified by this icon is not available.",
                          "alert The transition Kivo (\"Melt\") specified by this icon is not available."}));
}

TEST_F(ModuleTransitions, TheActorIsDrivenUntilDoneWithTheParametersAndEverythingReleased) {
  Register({{"Wipe"}});
  TransitionParams p;
  p.duration = 700;
  p.smoothness = 5;
  EXPECT_EQ(Run("Wipe", &p), 1);
  // The objects are released in the reverse of the order they were made in, after the actor has
  // finished.
  EXPECT_EQ(kivo.log, (std::vector<std::string>{"create Wipe", "context 3", "context 1", "begin 40 700", "step",
                                                "step", "step", "finish", "release window", "release offscreen",
                                                "release actor", "release instance"}));
  ASSERT_EQ(kivo.elapsed.size(), 3u);
  EXPECT_LT(kivo.elapsed[0], kivo.elapsed[1]) << "elapsed follows the clock";
  EXPECT_LT(kivo.elapsed[1], kivo.elapsed[2]);
  // The run writes elapsed into the caller's parameters, and does so once more after the last
  // step.
  EXPECT_GT(p.elapsed, kivo.elapsed[2]);
}

TEST_F(ModuleTransitions, EscapeStopsTheStepsButTheActorIsStillFinished) {
  Register({{"Wipe"}});
  const plat::HWND w = q7test::MakePlainWindow("Q7TransExt", plat::WS_VISIBLE);
  // The key goes to the window with the focus, and it is down before the run starts, so not a
  // single step is logged. The 100 steps make sure that the actor does not report done by itself.
  plat::SetFocus(w);
  plat::test::KeyDown(plat::VK_ESCAPE);
  TransitionParams p;
  kivo.stepsToDone = 100;
  EXPECT_EQ(Run("Wipe", &p), 1) << "stopped still counts as run";
  EXPECT_EQ(kivo.log, (std::vector<std::string>{"create Wipe", "context 3", "context 1", "begin 40 0", "finish",
                                                "release window", "release offscreen", "release actor",
                                                "release instance"}));
}

TEST_F(ModuleTransitions, AFailedStartGivesZeroSoTheAreaIsCopiedAtOnce) {
  Register({{"Wipe"}});
  kivo.beginFails = true;
  TransitionParams p;
  EXPECT_EQ(Run("Wipe", &p), 0);
  // An actor whose begin failed gets neither a step nor a finish, but the instance, the actor and
  // both contexts are still released.
  EXPECT_EQ(kivo.log, (std::vector<std::string>{"create Wipe", "context 3", "context 1", "begin 40 0",
                                                "release window", "release offscreen", "release actor",
                                                "release instance"}));
  kivo.log.clear();
  // Only entry 1 exists. Number 2 gives 0 before anything is created, so the log stays empty.
  EXPECT_EQ(RunExtensionTransition(2, 0, 0, plat::RECT{0, 0, 4, 4}, 0, 63, &p), 0) << "no such entry";
  EXPECT_TRUE(kivo.log.empty());
}

TEST_F(ModuleTransitions, TheCarriedBlockHandsItsSettingsToTheFirstRunWithoutAnIcon) {
  Register({{"Wipe"}});
  TransitionCarryBlock b;
  // Locking fills b and unlocking stores it again, so the fields are changed between the two
  // calls.
  ASSERT_EQ(LockTransitionTable(&b), 1);
  b.valid = 1;
  b.smoothness = 12;
  b.duration = 300;
  std::snprintf(b.symbol, sizeof b.symbol, "Wipe");
  b.settings = MemNewCopy("abc", 3);
  b.length = 3;
  UnlockTransitionTable(b);

  const TransitionCarry carry = ReadTransitionCarry();
  EXPECT_TRUE(carry.locked);
  EXPECT_EQ(carry.smoothness, 12);
  EXPECT_EQ(carry.duration, 300);
  EXPECT_STREQ(carry.symbol, "Wipe");
  TransitionParams p;
  // The parameters passed here carry no settings, so the three bytes the instance loads can only
  // be those of the carried block.
  EXPECT_EQ(Run("Wipe", &p), 1);
  EXPECT_EQ(kivo.loaded, "abc");
  ClearTransitionCarry();
  EXPECT_FALSE(ReadTransitionCarry().locked) << "used once";
}

TEST(TransitionCarryBlockBytes, RoundTripsAndAlwaysEndsItsTexts) {
  TransitionCarryBlock b;
  b.valid = 1;
  b.settings = 0x01020304;
  b.length = 77;
  b.smoothness = -5;
  b.duration = 30000;
  // Both texts are filled to their last byte and hold no 0. After the round trip the last byte of
  // each is the 0, which leaves 31 and 63 characters.
  std::memset(b.symbol, 'S', sizeof b.symbol);
  std::memset(b.name, 'N', sizeof b.name);
  uint8_t bytes[kTransitionCarryBlockSize];
  CarryBlockToBytes(b, bytes);
  EXPECT_EQ(bytes[0], 1);
  // Numbers are stored low byte first: settings starts at byte 2 with the 4 of 0x01020304, and
  // smoothness at byte 10 with 0xFB, the low byte of -5 (0xFFFB).
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(bytes[10], 0xFB);
  const TransitionCarryBlock back = CarryBlockFromBytes(bytes);
  EXPECT_EQ(back.settings, b.settings);
  EXPECT_EQ(back.length, 77u);
  EXPECT_EQ(back.smoothness, -5);
  EXPECT_EQ(back.duration, 30000);
  EXPECT_EQ(std::string(back.symbol), std::string(31, 'S'));
  EXPECT_EQ(std::string(back.name), std::string(63, 'N'));
}

}  // namespace
