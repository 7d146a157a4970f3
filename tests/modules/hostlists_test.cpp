// Lists and conversions for modules through the three list interfaces: the slot maps, the module's list
// value untouched by every operation, refusals of the wrong list kind, get pair at; points and rectangles.
#include <gtest/gtest.h>

#include <vector>

#include "expr/eval.h"
#include "expr/listref.h"
#include "modules/hostclass.h"
#include "tests/support/expr_fixture.h"
#include "tests/support/host_library.h"

namespace {

class HostLists : public exprtest::ValueTest {
 protected:
  void SetUp() override {
    exprtest::ValueTest::SetUp();
    lists_ = host_.Make(qelid::kHostServices, qelid::kLists);
    linear_ = host_.Make(qelid::kHostServices, qelid::kLinearLists);
    props_ = host_.Make(qelid::kHostServices, qelid::kPropertyLists);
    convert_ = host_.Make(qelid::kHostServices, qelid::kValueConvert);
    values_ = host_.Make(qelid::kHostServices, qelid::kValues);
    ASSERT_TRUE(lists_ && linear_ && props_ && convert_ && values_);
  }
  void TearDown() override {
    for (void* p : {lists_, linear_, props_, convert_, values_}) QelRelease(p);
    exprtest::ValueTest::TearDown();
  }
  static int64_t Refs(const QelValue& list) {
    Value v;
    SetValueRef(list.type == 7 ? kValueList : kValuePropList, list.data, &v);
    const int64_t n = AddRefValue(&v);
    ReleaseValue(&v);
    return n - 1;
  }
  HostLibrary host_;
  void* lists_ = nullptr;
  void* linear_ = nullptr;
  void* props_ = nullptr;
  void* convert_ = nullptr;
  void* values_ = nullptr;
};

TEST_F(HostLists, LinearListSlotsKeepTheModulesValue) {
  QelValue list{};
  ASSERT_EQ(QelCall(linear_, 3, &list), kQelOk);
  EXPECT_EQ(list.type, 7u);
  const QelValue before = list;
  const int64_t refs = Refs(list);
  QelValue ten{1, 10}, twenty{1, 20}, out{};
  EXPECT_EQ(QelCall(linear_, 7, &list, &ten), kQelOk);          // append
  EXPECT_EQ(QelCall(linear_, 9, &list, int32_t{1}, &twenty), kQelOk);  // insert at 1
  EXPECT_EQ(QelCall<int32_t>(linear_, 4, &list), 2);            // count
  EXPECT_EQ(QelCall(linear_, 5, &list, int32_t{2}, &out), kQelOk);  // get at
  EXPECT_EQ(out.data, 10u);
  int32_t at = -1;
  EXPECT_EQ(QelCall(linear_, 8, &list, &ten, &at), kQelOk);  // find value
  EXPECT_EQ(at, 2);
  QelValue absent{1, 99};
  EXPECT_EQ(QelCall(linear_, 8, &list, &absent, &at), kQelBadArgument);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(QelCall(linear_, 6, &list, int32_t{1}, &ten), kQelOk);  // set at
  EXPECT_EQ(QelCall(linear_, 10, &list, int32_t{1}), kQelOk);        // delete at
  EXPECT_EQ(QelCall(lists_, 5, &list), 1u) << "QelLists slot 5 is the count";
  EXPECT_EQ(QelCall(linear_, 5, &list, int32_t{5}, &out), kQelBadArgument);
  EXPECT_EQ(list.type, before.type);
  EXPECT_EQ(list.data, before.data);
  EXPECT_EQ(Refs(list), refs);
  QelValue integer{1, 3};
  EXPECT_EQ(QelCall<int32_t>(linear_, 4, &integer), 0);
  QelValueRelease(&list);
}

TEST_F(HostLists, PropertyListsAndGetPairAt) {
  QelValue props{}, linear{};
  ASSERT_EQ(QelCall(props_, 3, &props), kQelOk);
  ASSERT_EQ(QelCall(lists_, 3, &linear), kQelOk);
  QelValue key{4, exprtest::InternSymbolForTest("width", 1)}, value{1, 5}, out{}, got_key{}, got_value{};
  EXPECT_EQ(QelCall(props_, 7, &props, &key, &value), kQelOk);  // add
  EXPECT_EQ(QelCall(props_, 8, &props, &key, &out), kQelOk);    // get
  EXPECT_EQ(out.data, 5u);
  ASSERT_EQ(QelCall(props_, 5, &props, int32_t{1}, &got_key, &got_value), kQelOk);  // get pair at
  EXPECT_EQ(got_key.type, 4u);
  EXPECT_EQ(got_key.data, key.data);
  EXPECT_EQ(got_value.data, 5u);
  EXPECT_EQ(QelCall(props_, 5, &props, int32_t{2}, &got_key, &got_value), kQelBadArgument);
  EXPECT_EQ(QelCall(props_, 5, &linear, int32_t{1}, &got_key, &got_value), kQelBadArgument);
  // Each kind of list refuses the other's positional read.
  EXPECT_EQ(QelCall(lists_, 6, &props, int32_t{1}, &out), kQelBadArgument);
  EXPECT_EQ(QelCall(lists_, 12, &linear, int32_t{1}, &out), kQelBadArgument);
  // Insert pair at takes the value before the key; delete key.
  QelValue key2{4, exprtest::InternSymbolForTest("height", 1)}, value2{1, 7};
  EXPECT_EQ(QelCall(props_, 11, &props, int32_t{1}, &value2, &key2), kQelOk);
  EXPECT_EQ(QelCall(props_, 8, &props, &key2, &out), kQelOk);
  EXPECT_EQ(out.data, 7u);
  EXPECT_EQ(QelCall(props_, 13, &props, &key2), kQelOk);
  EXPECT_EQ(QelCall(props_, 13, &props, &key2), kQelBadArgument);
  EXPECT_EQ(QelCall<int32_t>(props_, 4, &props), 1);
  QelValueRelease(&props);
  QelValueRelease(&linear);
}

TEST_F(HostLists, ConvertValue) {
  QelValue text{};
  void* values = host_.Make(qelid::kHostServices, qelid::kValues);
  ASSERT_EQ(QelCall(values, 20, "12", &text), kQelOk);
  QelValue out{};
  ASSERT_EQ(QelCall(convert_, 3, &text, int32_t{1}, &out), kQelOk);
  EXPECT_EQ(out.type, 1u);
  EXPECT_EQ(out.data, 12u);
  EXPECT_EQ(QelCall(convert_, 3, &text, int32_t{2}, &out), kQelBadArgument);
  EXPECT_EQ(text.type, 3u) << "the caller's value stays";
  QelValueRelease(&text);
  QelRelease(values);
}

// Points travel as {v, h} and rectangles as {top, left, bottom, right}; the runtime objects hold x and y,
// left, top, right and bottom. Reading a module's value leaves its reference as it was.
TEST_F(HostLists, PointsAndRectanglesCrossBothWays) {
  const int32_t point[2] = {10, 20};  // v, h
  QelValue p{};
  ASSERT_EQ(QelCall(values_, 22, point, &p), kQelOk);
  EXPECT_EQ(p.type, 5u);
  Value runtime;
  SetValueRef(kValuePoint, p.data, &runtime);
  int32_t x = 0, y = 0;
  GetPointCoords(GetValueObject(&runtime), &x, &y);
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 10);
  const int64_t refs = AddRefValue(&runtime);
  ReleaseValue(&runtime);
  int32_t back[2] = {-1, -1};
  ASSERT_EQ(QelCall(values_, 15, &p, back), kQelOk);
  EXPECT_EQ(back[0], 10);
  EXPECT_EQ(back[1], 20);
  EXPECT_EQ(AddRefValue(&runtime), refs) << "the module's reference is unchanged";
  ReleaseValue(&runtime);

  const int32_t rect[4] = {1, 2, 30, 40};  // top, left, bottom, right
  QelValue r{};
  ASSERT_EQ(QelCall(values_, 23, rect, &r), kQelOk);
  EXPECT_EQ(r.type, 6u);
  int32_t rback[4] = {};
  ASSERT_EQ(QelCall(values_, 16, &r, rback), kQelOk);
  EXPECT_EQ(std::vector<int32_t>(rback, rback + 4), (std::vector<int32_t>{1, 2, 30, 40}));

  // The wrong kind: zeros and the kind's own refusal.
  int32_t zeros[4] = {7, 7, 7, 7};
  EXPECT_EQ(QelCall(values_, 15, &r, zeros), 0x800407DDu);
  EXPECT_EQ(zeros[0] | zeros[1], 0);
  zeros[0] = zeros[1] = 7;
  QelValue n{1, 4};
  EXPECT_EQ(QelCall(values_, 16, &n, zeros), 0x800407DEu);
  EXPECT_EQ(zeros[0] | zeros[1] | zeros[2] | zeros[3], 0);
  QelCall(values_, 7, &p);
  QelCall(values_, 7, &r);
}

}  // namespace
