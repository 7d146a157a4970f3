// Scripting Kivo calls and instances: ids, the call path with its argument counts and conversions,
// class and global calls, the refusal in non-trusting mode, saved instances (whole, with a missing Kivo,
// cut short) and external functions declared "X".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "expr/eval.h"
#include "modules/scriptcall.h"
#include "tests/support/expr_fixture.h"
#include "tests/support/script_kivo_fake.h"

namespace {

// A method's number is its place in this list after the first line: new is 0, forget 1, add 2. The
// tests compare recorded calls with these numbers, so lines cannot be reordered freely. The object
// itself, me, counts as a declared argument, which gives add three.
constexpr const char* kCounter =
    "kivo counter\n"
    "new object me, integer start\n"
    "forget me\n"
    "add me, integer a, integer b\n"
    "*total integer a *\n"
    "+ make me\n";

class ScriptCall : public exprtest::ValueTest {
 protected:
  void SetUp() override {
    exprtest::ValueTest::SetUp();
    // The Kivos are added before start-up. The numbers 1 and 2 come back as the class byte of the
    // saved entries built by PutEntry, and the two must agree.
    scope_.Add(kCounter, 1);
    scope_.Add("kivo other\nnew me\n", 2);
    ASSERT_EQ(ScriptKivoStartup(), kQelOk);
  }
  void TearDown() override {
    // Shuts down in the reverse order of SetUp, while the value system of the base class still
    // stands.
    ScriptKivoShutdown();
    exprtest::ValueTest::TearDown();
  }
  static Value Int(int32_t n) {
    Value v;
    SetValueInteger(n, &v);
    return v;
  }
  static Value Text(const char* t) {
    Value v;
    SetValueText(&v, t);
    return v;
  }
  // Returns the new object's id, or 0 if none was made. Messages are left in scope_ for the test
  // to check.
  int32_t New(const char* kivo, int32_t start) {
    Value argv[2] = {Text(kivo), Int(start)};
    Value result;
    ScriptNewObject(2, argv, &result);
    FreeValue(&argv[0]);
    return ValueInteger(&result);
  }
  // Puts the id and the method name ahead of the arguments, the order ScriptCallObject expects.
  Value CallObject(int32_t id, const char* method, std::vector<Value> args) {
    std::vector<Value> argv = {Int(id), Text(method)};
    argv.insert(argv.end(), args.begin(), args.end());
    Value result;
    ScriptCallObject(static_cast<int32_t>(argv.size()), argv.data(), &result);
    for (Value& v : argv) FreeValue(&v);
    return result;
  }
  void Delete(int32_t id) {
    Value argv[1] = {Int(id)};
    Value result;
    ScriptDeleteObject(1, argv, &result);
  }
  // Needs at least one recorded call, since back() on an empty list is undefined. It returns a
  // copy, which later calls do not change.
  std::vector<scriptfake::Arg> LastArgs() const { return scope_.world.calls.back().args; }
  scriptfake::Scope scope_;
};

TEST_F(ScriptCall, NewObjectMakesDistinctIdsAndCallsNew) {
  const int32_t a = New("counter", 3);
  // The upper-case name finds the same Kivo, so names match without regard to case.
  const int32_t b = New("COUNTER", 4);
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);  // the same millisecond
  ASSERT_EQ(scope_.world.calls.size(), 2u);
  EXPECT_EQ(scope_.world.calls[0].method, 0);
  // The object is named by its id, never by its address.
  const auto args = scope_.world.calls[1].args;
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].type, 1u);
  EXPECT_EQ(static_cast<int32_t>(args[0].data), b);
  EXPECT_EQ(args[1].data, 4u);
  EXPECT_TRUE(scope_.Messages().empty());

  EXPECT_EQ(New("absent", 1), 0);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgKivoMissing});
  // The words are the message code, the Kivo's name and the script function that failed.
  EXPECT_EQ(scope_.world.alerts.back().words, (std::vector<std::string>{"2", "absent", "NewObject"}));
  scope_.world.failCreate = true;
  EXPECT_EQ(New("counter", 1), 0);  // no instance, so no id that names nothing
  EXPECT_EQ(scope_.Messages().back(), kScriptMsgBadObject);
}

TEST_F(ScriptCall, CallsCheckTheArgumentCountAndPadWithZero) {
  const int32_t id = New("counter", 0);
  Value five = Int(5);
  // The id and 5 make two arguments against three declared, hence the words 2 and 3 in the alert.
  // The call still goes through, and the 77 is the fake's answer.
  Value r = CallObject(id, "add", {five});
  EXPECT_EQ(ValueInteger(&r), 77);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgWrongArgCount});
  EXPECT_EQ(scope_.world.alerts.back().words, (std::vector<std::string>{"4", "add", "2", "3"}));
  auto args = LastArgs();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(scope_.world.calls.back().method, 2);
  EXPECT_EQ(static_cast<int32_t>(args[0].data), id);
  EXPECT_EQ(args[1].data, 5u);
  EXPECT_EQ(args[2].type, 1u);
  EXPECT_EQ(args[2].data, 0u);

  // Declared types convert: a text "12" reaches an integer argument as 12; surplus arguments are dropped.
  Value twelve = Text("12");
  CallObject(id, "add", {twelve, Int(1), Int(2)});
  args = LastArgs();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1].type, 1u);
  EXPECT_EQ(args[1].data, 12u);
  FreeValue(&twelve);

  // An unknown method gives integer 0 and a message, so a script always has a value to go on with.
  Value missing = CallObject(id, "nothing", {});
  EXPECT_EQ(ValueInteger(&missing), 0);
  EXPECT_EQ(scope_.Messages().back(), kScriptMsgNoSuchMethod);
}

TEST_F(ScriptCall, AStarMethodTakesAnyCountFromItsDeclaredOnes) {
  const size_t before = scope_.world.calls.size();
  // 1 is the declared count and the least allowed. The star keeps the surplus of the other two,
  // where add would drop it.
  for (int32_t n : {1, 2, 5}) {
    std::vector<Value> argv;
    for (int32_t i = 0; i < n; ++i) argv.push_back(Int(i + 10));
    Value r;
    // A global method is found by its name alone, so the Kivo name is null and the object is 0.
    CallScriptKivoMethod(&r, n, kCallGlobal, nullptr, "total", 0, argv.data());
    EXPECT_EQ(ValueInteger(&r), 77);
    EXPECT_EQ(LastArgs().size(), static_cast<size_t>(n));
  }
  EXPECT_EQ(scope_.world.calls.size(), before + 3);
  EXPECT_TRUE(scope_.Messages().empty());
  Value r;
  // No arguments at all is below the one declared, and the star does not excuse that.
  CallScriptKivoMethod(&r, 0, kCallGlobal, nullptr, "total", 0, nullptr);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgWrongArgCount});
}

TEST_F(ScriptCall, ClassCallsGoToTheClassObjectWithIdZero) {
  Value argv[2] = {Text("counter"), Text("make")};
  Value r;
  ScriptCallParentObject(2, argv, &r);
  EXPECT_EQ(ValueInteger(&r), 77);
  // The script passed no arguments of its own, so the single one is me, which is 0 for a class
  // call.
  ASSERT_EQ(LastArgs().size(), 1u);
  EXPECT_EQ(LastArgs()[0].data, 0u);
  // The class object is made on demand by the call above, and the module notes it in this field.
  EXPECT_EQ(FindScriptModuleByName("counter")->classObjectMade, 1u);
  Value bad[2] = {Text("nowhere"), Text("make")};
  ScriptCallParentObject(2, bad, &r);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgKivoMissing});
  for (Value& v : argv) FreeValue(&v);
  for (Value& v : bad) FreeValue(&v);
}

TEST_F(ScriptCall, DeletedAndUnknownIds) {
  const int32_t id = New("counter", 0);
  Delete(id);
  EXPECT_EQ(scope_.world.calls.back().method, 1);  // forget
  EXPECT_EQ(FindScriptInstance(id, nullptr), nullptr);
  // A deleted id no longer resolves, so the call yields 0 and one message.
  Value r = CallObject(id, "add", {Int(1), Int(2)});
  EXPECT_EQ(ValueInteger(&r), 0);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgBadObject});
  const size_t calls = scope_.world.calls.size();
  // Deleting an unknown id is silent, unlike calling one: no method runs and the message count
  // stays at 1.
  Delete(id + 1000);
  EXPECT_EQ(scope_.world.calls.size(), calls);
  EXPECT_EQ(scope_.Messages().size(), 1u);
}

TEST_F(ScriptCall, NotTrustingRefusesEveryFunction) {
  // Made while scripts are still trusted, so the later call and delete have a valid id and can
  // only fail on trust.
  const int32_t id = New("counter", 0);
  scope_.world.trust = 1;
  const size_t calls = scope_.world.calls.size();
  EXPECT_EQ(New("counter", 0), 0);
  Value r = CallObject(id, "add", {Int(1), Int(2)});
  EXPECT_EQ(ValueInteger(&r), 0);
  Delete(id);
  Value argv[2] = {Text("counter"), Text("make")};
  ScriptCallParentObject(2, argv, &r);
  for (Value& v : argv) FreeValue(&v);
  EXPECT_EQ(scope_.world.calls.size(), calls);
  // One alert each for the new object, the method call, the delete and the class call.
  ASSERT_EQ(scope_.world.alerts.size(), 4u);
  for (const auto& a : scope_.world.alerts) {
    EXPECT_EQ(a.id, 240);
    EXPECT_EQ(a.words, std::vector<std::string>{"10"});
  }
  // The refused delete must leave the instance in place.
  EXPECT_NE(FindScriptInstance(id, nullptr), nullptr);
}

// A saved block with the bytes of one module entry.
void PutEntry(std::vector<uint8_t>* out, uint8_t classByte, const std::string& name,
              const std::vector<std::pair<int32_t, int32_t>>& instances) {
  // Both helpers write the low byte first, whatever the host's byte order.
  auto u16 = [&](uint16_t x) {
    out->push_back(static_cast<uint8_t>(x));
    out->push_back(static_cast<uint8_t>(x >> 8));
  };
  auto u32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  // A word of 1 announces an entry; a word of 0 in its place ends the block.
  u16(1);
  for (int i = 0; i < 16; ++i) out->push_back(i == 0 ? classByte : 0);
  // The length stands at offset 18, after the 2-byte marker and the 16-byte class id. A later test
  // overwrites it there.
  u16(static_cast<uint16_t>(name.size()));
  out->insert(out->end(), name.begin(), name.end());
  u16(0);
  u32(static_cast<uint32_t>(instances.size()));
  // Each instance is its id, the size of its data and the data, here always 4 bytes. An entry for
  // counter thus takes 33 bytes plus 12 for each instance.
  for (auto [id, state] : instances) {
    u32(static_cast<uint32_t>(id));
    u32(4);
    u32(static_cast<uint32_t>(state));
  }
}

TEST_F(ScriptCall, SavedInstancesComeBackWithTheirIds) {
  MemHandle h = 0;
  int32_t size = 0;
  // Saving with no instances still succeeds and hands over a block, which the caller frees.
  ASSERT_EQ(SaveScriptKivoInstances(&h, &size), 1);
  EXPECT_EQ(size, 2);  // nothing but the end marker
  MemFree(h);

  const int32_t a = New("counter", 0);
  const int32_t b = New("counter", 0);
  CallObject(a, "add", {Int(1), Int(2)});  // the fake counts calls as its state: a 2, b 1
  Value argv[2] = {Text("counter"), Text("make")};
  Value r;
  // Makes the class object, so the save has one to record and the restore one to bring back.
  ScriptCallParentObject(2, argv, &r);
  for (Value& v : argv) FreeValue(&v);
  ASSERT_EQ(SaveScriptKivoInstances(&h, &size), 1);
  // The range needs a begin and an end pointer, and each locks the block, so two unlocks follow.
  // The bytes are copied out before the block is freed.
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(MemLock(h)), static_cast<const uint8_t*>(MemLock(h)) + size);
  MemUnlock(h);
  MemUnlock(h);
  MemFree(h);

  // Clears the ids and the class object first, so whatever is found after the restore came from
  // the bytes.
  ForgetAllScriptKivoInstances(0);
  EXPECT_EQ(FindScriptInstance(a, nullptr), nullptr);
  EXPECT_EQ(FindScriptModuleByName("counter")->classObject, nullptr);
  ASSERT_EQ(RestoreScriptKivoInstances(bytes.data(), static_cast<int32_t>(bytes.size())), 1);
  void* object = nullptr;
  // The second argument receives the Kivo's own object, whose state shows that the data came back
  // and not just the id.
  ASSERT_NE(FindScriptInstance(a, &object), nullptr);
  EXPECT_EQ(static_cast<scriptfake::Object*>(object)->state, 2);
  ASSERT_NE(FindScriptInstance(b, &object), nullptr);
  EXPECT_EQ(static_cast<scriptfake::Object*>(object)->state, 1);
  EXPECT_NE(FindScriptModuleByName("counter")->classObject, nullptr);
  EXPECT_TRUE(scope_.Messages().empty());
}

TEST_F(ScriptCall, RestoreSkipsAMissingKivoAndStopsAtAShortBlock) {
  std::vector<uint8_t> block;
  // No Kivo in the fixture has class byte 9. The entry stands first to show that its instance data
  // is stepped over and the two entries behind it are still read.
  PutEntry(&block, 9, "uninstalled", {{500, 1}});
  PutEntry(&block, 1, "counter", {{600, 6}});
  PutEntry(&block, 2, "other", {{700, 7}});
  block.push_back(0);
  block.push_back(0);
  // The result is 1 although one Kivo was missing; the loss is reported by message only.
  ASSERT_EQ(RestoreScriptKivoInstances(block.data(), static_cast<int32_t>(block.size())), 1);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgCannotRestore});
  EXPECT_EQ(scope_.world.alerts[0].words[1], "uninstalled");
  EXPECT_NE(FindScriptInstance(600, nullptr), nullptr);
  EXPECT_NE(FindScriptInstance(700, nullptr), nullptr);
  EXPECT_EQ(FindScriptInstance(500, nullptr), nullptr);

  // Cut inside the second entry's instance: the first entry stays restored, one message.
  ForgetAllScriptKivoInstances(0);
  scope_.world.alerts.clear();
  std::vector<uint8_t> cut;
  PutEntry(&cut, 1, "counter", {{800, 8}});
  PutEntry(&cut, 2, "other", {{900, 9}});
  // Leaves one of the four state bytes of instance 900, and there is no end marker either.
  cut.resize(cut.size() - 3);
  // And a name length far past the end.
  std::vector<uint8_t> lying;
  PutEntry(&lying, 1, "counter", {});
  // Claims a name of 60000 bytes in an entry of 33, which the reader has to compare with what
  // remains of the block.
  StoreU16LE(lying.data() + 18, 60000);
  for (const auto* b : {&cut, &lying}) {
    // Cleared on each pass, so each damaged block must produce exactly one message by itself.
    scope_.world.alerts.clear();
    EXPECT_EQ(RestoreScriptKivoInstances(b->data(), static_cast<int32_t>(b->size())), 1);
    EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgCannotRestore});
  }
  // Restored by the first pass and still there after the second, so a failed restore does not drop
  // existing instances.
  EXPECT_NE(FindScriptInstance(800, nullptr), nullptr);
  EXPECT_EQ(FindScriptInstance(900, nullptr), nullptr);
}

TEST_F(ScriptCall, ExternalFunctionsDeclaredForAKivo) {
  // One entry for each outcome: a method that exists, a method the Kivo lacks, a Kivo that is
  // absent, and a library function with no X. In the first three the text after the X is the
  // Kivo's name. The map is static so that the lambda can read it without a capture.
  static const std::map<uint16_t, std::pair<std::string, std::string>> declarations = {
      {1, {"total", "Xcounter"}}, {2, {"absentFn", "Xcounter"}}, {3, {"lost", "Xgone"}}, {4, {"libFn", "III"}}};
  ScriptDeclarationCalls().Declaration = [](uint16_t, uint16_t f, char* name, int32_t nameSize, char* prototype,
                                            int32_t prototypeSize) -> int32_t {
    auto at = declarations.find(f);
    // 0 means no such declaration, which IsKivoDeclaration answers for number 9.
    if (at == declarations.end()) return 0;
    snprintf(name, static_cast<size_t>(nameSize), "%s", at->second.first.c_str());
    snprintf(prototype, static_cast<size_t>(prototypeSize), "%s", at->second.second.c_str());
    return 1;
  };
  EXPECT_EQ(IsKivoDeclaration(1, 1), 1);
  EXPECT_EQ(IsKivoDeclaration(1, 4), 0);
  EXPECT_EQ(IsKivoDeclaration(1, 9), 0);
  EXPECT_EQ(ScriptMethodArgCount(1, 1), 2);
  // A declaration whose method does not exist counts 0 arguments and raises no message here.
  EXPECT_EQ(ScriptMethodArgCount(1, 2), 0);
  // Positions 0 and 1 match the count of 2 above; one past the end and a negative position both
  // give -1.
  const struct {
    int32_t position, code;
  } types[] = {{0, 8}, {1, 18}, {2, -1}, {-1, -1}};
  for (const auto& t : types) EXPECT_EQ(ScriptMethodArgType(1, 1, t.position), t.code) << t.position;

  Value argv[2] = {Int(1), Int(2)};
  Value r;
  ClearValue(&r);
  // The second argument picks the declaration. A result of 1 means the call was dealt with here,
  // even if it failed with a message, as for 2 and 3. A result of 0 leaves it to the caller.
  EXPECT_EQ(CallExternalViaKivo(1u << 16 | 5, 1, 2, argv, &r), 1);
  EXPECT_EQ(ValueInteger(&r), 77);
  EXPECT_EQ(LastArgs().size(), 2u);
  const size_t calls = scope_.world.calls.size();
  EXPECT_EQ(CallExternalViaKivo(1u << 16 | 5, 2, 2, argv, &r), 1);
  EXPECT_EQ(CallExternalViaKivo(1u << 16 | 5, 3, 2, argv, &r), 1);
  EXPECT_EQ(CallExternalViaKivo(1u << 16 | 5, 4, 2, argv, &r), 0);  // a library function
  EXPECT_EQ(scope_.world.calls.size(), calls);
  EXPECT_EQ(scope_.Messages(), (std::vector<int32_t>{kScriptMsgNoSuchMethod, kScriptMsgKivoMissing}));
  EXPECT_EQ(scope_.world.alerts[0].words, (std::vector<std::string>{"5", "absentFn", "counter"}));
  EXPECT_EQ(scope_.world.alerts[1].words, (std::vector<std::string>{"2", "gone", "lost"}));
  // TearDown does not restore this hook, so the test does it.
  ResetScriptDeclarationCalls();
}

}  // namespace
