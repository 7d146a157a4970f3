// Lists and conversions for modules through the three list interfaces: the slot maps, the module's list
// value untouched by every operation, refusals of the wrong list kind, get pair at.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(lists_ && linear_ && props_ && convert_);
  }
  void TearDown() override {
    for (void* p : {lists_, linear_, props_, convert_}) QelRelease(p);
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

}  // namespace
