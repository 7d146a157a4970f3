#include "expr/var.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/services.h"
#include "expr/listref.h"
#include "platform/mem.h"
#include "tests/support/expr_fixture.h"
#include "tests/support/services_fake.h"

namespace {

constexpr uint32_t kIcon = 0x00010007;

// The learner's records file as a map of record number to block.
std::map<uint16_t, MemHandle>& UserRecords() {
  static std::map<uint16_t, MemHandle> r;
  return r;
}

class VarTest : public exprtest::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    engine_->NewUserRecordId = [] { return static_cast<uint16_t>(UserRecords().size() + 10); };
    engine_->StoreUserRecord = [](uint16_t n, MemHandle block, int32_t) -> int32_t {
      MemFree(UserRecords()[n]);
      UserRecords()[n] = block;
      return 0;
    };
    engine_->LoadUserRecord = [](uint16_t n) -> MemHandle {
      auto it = UserRecords().find(n);
      return it == UserRecords().end() ? 0 : it->second;
    };
  }
  void TearDown() override {
    FreeAllVariables();
    for (auto& [n, h] : UserRecords()) MemFree(h);
    UserRecords().clear();
    ValueTest::TearDown();
  }
  static std::string Read(uint16_t id, uint32_t icon_arg = 0) {
    Value v;
    GetVariableValue(kIcon, id, icon_arg, &v);
    return TextOf(v);
  }
  ScopedServices<EngineServices> engine_{Engine()};
};

TEST_F(VarTest, LongTextsLiveInUserRecords) {
  const struct {
    const char* text;
    int kind;
  } kCases[] = {
      {"", kTextInline},
      {"seven c", kTextInline},
      {"eight ch", kTextUserRecord},
      {"a text that is a good deal longer than seven", kTextUserRecord},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(SetVariableText(kIcon, 1, 0, c.text), 1);
    Value v;
    GetVariableValue(kIcon, 1, 0, &v);
    if (*c.text) {
      EXPECT_EQ(ValueTextKind(&v), c.kind) << c.text;
      EXPECT_EQ(Read(1), c.text);
    }
  }
}

TEST_F(VarTest, WithoutARecordsFileLongTextsKeepABlock) {
  engine_->NewUserRecordId = [] { return uint16_t{0}; };
  ASSERT_EQ(SetVariableText(kIcon, 2, 0, "longer than seven"), 1);
  EXPECT_EQ(Read(2), "longer than seven");
  ASSERT_EQ(SetVariableText(kIcon, 2, 0, "short"), 1);
  EXPECT_EQ(Read(2), "short");
}

TEST_F(VarTest, ScopesAndUnsetVariables) {
  EXPECT_EQ(Read(3), "0") << "never assigned";
  SetVariableInteger(kIcon, 3, 0, 5);
  SetVariableInteger(kIcon, 3, kIcon, 6);
  SetVariableInteger(0x00020007, 3, 0, 7);
  EXPECT_EQ(Read(3), "5");
  EXPECT_EQ(Read(3, kIcon), "6") << "kept at the icon";
  Value v;
  EXPECT_EQ(ReadVariableValue(0x00020000, 3, &v), 1);
  EXPECT_EQ(ValueInteger(&v), 7) << "another file keeps its own";
  EXPECT_EQ(ReadVariableValue(0x00030000, 3, &v), 0);
  EXPECT_EQ(SetVariableInteger(kIcon, 0, 0, 1), 0) << "no id";
  // Assigning a list keeps the reference; assigning again releases it.
  Value list = List({Int(1)});
  ASSERT_EQ(SetVariableValue(kIcon, 4, 0, &list), 1);
  EXPECT_EQ(Read(4), "[1]");
  SetVariableInteger(kIcon, 4, 0, 0);
  EXPECT_EQ(LiveObjectCount(), 0u);
  EXPECT_FALSE(Notices().empty()) << "assignments are notified";
}

TEST_F(VarTest, GlobalArray) {
  const struct {
    int32_t index;
    bool stored;
  } kCases[] = {{0, true}, {2500, true}, {2501, false}, {-1, false}};
  for (const auto& c : kCases) {
    Value v, out;
    SetValueInteger(42, &v);
    ArraySet(c.index, &v, &out);
    EXPECT_EQ(TextOf(out), c.stored ? "42" : "") << c.index;
    ArrayGet(c.index, &out);
    EXPECT_EQ(ValueInteger(&out), c.stored ? 42 : 0) << c.index;
  }
  // A long text is made storable; replacing it releases the old value.
  Value text, out;
  ASSERT_EQ(SetValueText(&text, "longer than seven"), 1);
  ArraySet(3, &text, &out);
  ArrayGet(3, &out);
  EXPECT_EQ(TextOf(out), "longer than seven");
  Value list = List({Int(1)});
  ArraySet(3, &list, &out);
  Value n;
  SetValueInteger(0, &n);
  ArraySet(3, &n, &out);
  EXPECT_EQ(LiveObjectCount(), 0u);
}

}  // namespace
