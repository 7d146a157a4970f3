/*
 * Checks the object layer: the maps between result codes and error numbers, an interface that
 * forwards its counting to an outer object, the conversion of script values to module values and
 * back, and the text form of guids. The conversion tests turn on ownership. Converting an object
 * to a module value adds a reference, and the last argument of QelValueToValue decides whether
 * that reference moves to the script value or stays for the caller to release.
 */
#include "modules/qelobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem32_w.h"
#include "expr/eval.h"
#include "expr/listref.h"
#include "modules/qelmem.h"
#include "modules/services.h"
#include "tests/support/expr_fixture.h"
#include "tests/support/services_fake.h"

namespace {

TEST(QelResults, TheThreeMaps) {
  struct ToError {
    QelResult result;
    int32_t error;
  };
  // Several results share one error, such as 0x80040006 and 0x80041045, which both give 2, so this
  // map cannot be inverted.
  for (const ToError& c : {ToError{0, 0}, ToError{0x80040002, 8}, ToError{0x80040006, 2}, ToError{0x80041045, 2},
                           ToError{0x80040005, 8011}, ToError{0x800407D3, 8011}, ToError{0x800412C2, 8012},
                           ToError{0x800413CC, 5003}, ToError{0x80040389, 1118}, ToError{0x80040003, 8008}}) {
    EXPECT_EQ(ErrorFromQelResult(c.result), c.error) << std::hex << c.result;
  }
  struct FromError {
    int32_t error;
    QelResult result;
  };
  // The codes rise with the error: 1 gives 0x80041365 and 10 gives 0x8004136E. Error 11 has a code
  // outside that run, so from 12 on the codes are one lower than a straight count would give. 47
  // and -1 fall back to the code of 18.
  for (const FromError& c : {FromError{0, 0}, FromError{1, 0x80041365}, FromError{10, 0x8004136E},
                             FromError{11, 0x80040002}, FromError{12, 0x8004136F}, FromError{17, 0x80041374},
                             FromError{18, 0x80041375}, FromError{19, 0x80041376}, FromError{46, 0x80041391},
                             FromError{47, 0x80041375}, FromError{-1, 0x80041375}}) {
    EXPECT_EQ(QelResultFromError(c.error), c.result) << c.error;
  }
  // A separate map over runtime errors. 2, 8, 5003 and 8012 get results that ErrorFromQelResult
  // turns back into the same numbers.
  for (const FromError& c : {FromError{0, 0}, FromError{2, 0x80040006}, FromError{8, 0x80040002},
                             FromError{5003, 0x800413CC}, FromError{8004, 0x80040001}, FromError{8012, 0x800412C2},
                             FromError{7, 0x80040014}}) {
    EXPECT_EQ(QelResultFromRuntimeError(c.error), c.result) << c.error;
  }
}

// An outer object that counts the calls it receives and serves its allocator.
struct Outer {
  // Must stay the first member: the procedures below receive a QelInstance pointer and cast it to
  // Outer.
  QelInstance header;
  int addrefs;
  int releases;
};
// Returns a constant, so a count the test sees from the interface cannot have come from here.
uint32_t OuterAddRef(QelInstance* self) {
  ++reinterpret_cast<Outer*>(self)->addrefs;
  return 1;
}
uint32_t OuterRelease(QelInstance* self) {
  ++reinterpret_cast<Outer*>(self)->releases;
  return 1;
}
QelResult OuterQuery(QelInstance*, const QelGuid*, void** out) {
  *out = nullptr;
  return kQelNoInterface;
}
// Position is the contract: slot 0 queries, 1 adds a reference, 2 releases.
const QelProc kOuterOps[] = {reinterpret_cast<QelProc>(&OuterQuery), reinterpret_cast<QelProc>(&OuterAddRef),
                             reinterpret_cast<QelProc>(&OuterRelease)};
QelResult NotImplemented(const void*) { return kQelNotImplemented; }
// The first two slots forward to the outer object. Release has the host's own function, because
// the last one must also end the interface. Slot 3 is the first method beyond the common three.
const QelProc kInterfaceOps[] = {reinterpret_cast<QelProc>(&QelForwardQueryInterface),
                                 reinterpret_cast<QelProc>(&QelForwardAddRef),
                                 reinterpret_cast<QelProc>(&QelHostInterfaceRelease),
                                 reinterpret_cast<QelProc>(&NotImplemented)};

TEST(QelInterfaces, ReferenceLedger) {
  QelAllocator* a = NewQelAllocator(0, 0, nullptr, 0);
  Outer outer{{kOuterOps, nullptr, nullptr, a, nullptr, 1}, 0, 0};
  // Taken as a baseline, so objects alive before this test do not matter.
  const uint32_t live = QelLiveObjectCount();
  QelHostInterface* i = nullptr;
  ASSERT_EQ(QelCreateHostInterface(&outer.header, kInterfaceOps, &i), kQelOk);
  EXPECT_EQ(QelLiveObjectCount(), live + 1);
  EXPECT_EQ(outer.addrefs, 2);
  EXPECT_EQ(QelAddRef(i), 2u);
  EXPECT_EQ(QelAddRef(i), 3u);
  EXPECT_EQ(QelCall(i, 3), kQelNotImplemented);
  // Starts non-null, so the outer object's query has something to overwrite.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(QelQuery(i, &kIidUnknown, &out), kQelNoInterface) << "queries go to the outer object";
  EXPECT_EQ(QelRelease(i), 2u);
  EXPECT_EQ(QelRelease(i), 1u);
  EXPECT_EQ(QelLiveObjectCount(), live + 1);
  EXPECT_EQ(QelRelease(i), 0u);
  EXPECT_EQ(outer.addrefs, 4);
  EXPECT_EQ(outer.releases, 4);
  EXPECT_EQ(QelLiveObjectCount(), live);
  // Two at creation and one per forward; one per release and two at the last: the interface holds its
  // count plus one on the outer object.
  QelAllocatorRelease(a);
}

class QelValues : public exprtest::ValueTest {};

TEST_F(QelValues, RoundTripsCrossRectAndPoint) {
  Value rect;
  ClearValue(&rect);
  SetRectCoords(NewObjectValue(kValueRect, 0, &rect), 1, 2, 3, 4);
  Value point;
  ClearValue(&point);
  SetPointCoords(NewObjectValue(kValuePoint, 0, &point), 5, 6);
  Value list = List({Int(1)});
  Value props = PropList({{Sym("a"), Int(2)}});
  Value text = Text("a long text here");
  struct Case {
    Value value;
    uint32_t qel_type;
    int back;
  };
  const Case cases[] = {
      {Int(-7), 1, kValueInteger}, {Real(2.5), 2, kValueReal},   {text, 3, kValueString},
      {Sym("abc"), 4, kValueSymbol}, {rect, 6, kValueRect},       {point, 5, kValuePoint},
      {list, 7, kValueList},         {props, 8, kValuePropList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qel_type);
    Value v = c.value;
    // Only object values carry a count; for the others 0 is a placeholder that is not compared.
    const uint32_t refs = IsObjectValue(&v) ? ObjectRefCount(&v) : 0;
    QelValue q;
    ASSERT_EQ(ValueToQelValue(&v, &q, 0), kQelOk);
    EXPECT_EQ(q.type, c.qel_type);
    if (IsObjectValue(&v)) {
      EXPECT_EQ(ObjectRefCount(&v), refs + 1);
    }
    Value back;
    // With take set, the reference added by the first conversion moves into back. Freeing back
    // therefore brings the count down to refs again, and q needs no release.
    ASSERT_EQ(QelValueToValue(&q, &back, 1), kQelOk);
    EXPECT_EQ(q.type, 0u) << "taken";
    EXPECT_EQ(ValueType(&back), c.back);
    EXPECT_TRUE(ValuesEqual(&back, &v));
    FreeValue(&back);
    if (IsObjectValue(&v)) {
      EXPECT_EQ(ObjectRefCount(&v), refs);
    }
  }
  QelValue q;
  Value event;
  // The event is built on the id of props and is left out of the final Free, which lists props
  // once.
  SetValueRef(kValueEvent, ValueRefId(&props), &event);
  ASSERT_EQ(ValueToQelValue(&event, &q, 0), kQelOk);
  EXPECT_EQ(q.type, 8u) << "an event travels as a property list";
  Value back;
  // Without take, q keeps its reference, so both back and q have to be released.
  ASSERT_EQ(QelValueToValue(&q, &back, 0), kQelOk);
  EXPECT_EQ(ValueType(&back), kValuePropList);
  FreeValue(&back);
  QelValueRelease(&q);
  Free({&rect, &point, &list, &props, &text});
}

TEST_F(QelValues, OwnershipAndRefusals) {
  Value var;
  ClearValue(&var);
  // Writes the kind directly, giving a variable reference, which has no module form.
  var.b[1] = kValueVarRef;
  QelValue q{1, 99};
  EXPECT_EQ(ValueToQelValue(&var, &q, 0), kQelBadArgument);
  EXPECT_EQ(q.type, 1u);
  EXPECT_EQ(q.data, 99u) << "unchanged";
  // A module's string without take stays the module's.
  const char text[] = "module text";
  // sizeof counts the NUL, so the block is 12 bytes for 11 characters. The handle remains the
  // test's until the call with take.
  QelValue s{3, MemNewCopy(text, sizeof text)};
  Value v;
  ASSERT_EQ(QelValueToValue(&s, &v, 0), kQelOk);
  EXPECT_NE(s.data, 0u);
  EXPECT_STREQ(static_cast<const char*>(MemDeref(s.data)), text);
  FreeValue(&v);
  // A plain copy duplicates the handle and not the block. After QelValueMakeOwned the two differ,
  // so releasing the copy leaves the block of s usable for the conversion below.
  QelValue copy = s;
  ASSERT_EQ(QelValueMakeOwned(&copy), kQelOk);
  EXPECT_NE(copy.data, s.data);
  QelValueRelease(&copy);
  ASSERT_EQ(QelValueToValue(&s, &v, 1), kQelOk);
  // Type and data are both cleared by the taking call, so s no longer names a block it does not
  // own.
  EXPECT_EQ(s.type, 0u);
  EXPECT_EQ(s.data, 0u);
  FreeValue(&v);
  // A handle without its NUL, a dead block and unknown types are refused.
  QelValue raw{3, MemNewCopy("abc", 3)};
  EXPECT_EQ(QelValueToValue(&raw, &v, 0), kQelBadArgument);
  // A refusal takes nothing over, so the caller still releases the block.
  QelValueRelease(&raw);
  QelValue dead{2, 0x12345678};
  EXPECT_EQ(QelValueToValue(&dead, &v, 0), kQelBadArgument);
  QelValue nine{9, 0};
  EXPECT_EQ(QelValueToValue(&nine, &v, 0), kQelBadArgument);
  // The refused conversions left v alone: it shows the kind set by the last one that succeeded.
  EXPECT_EQ(ValueType(&v), kValueString);
  int32_t kind = -1;
  // The data is 0 throughout, so the kind follows from the type alone. An unknown type such as 9
  // gives kind 0 and still succeeds.
  for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
    static constexpr int32_t kExpected[] = {0, 1, 6, 3, 2, 8, 9, 7, 10, 0};
    QelValue k{t, 0};
    EXPECT_EQ(QelValueKind(&k, &kind), kQelOk);
    EXPECT_EQ(kind, kExpected[t]) << t;
  }
}

TEST_F(QelValues, TextForms) {
  Value sym = Sym("abc");
  Value real = Real(2.5);
  Value text = Text("hi there you");
  Value list = List({Int(1), Int(2)});
  QelValue qs, qr, qt, ql;
  ASSERT_EQ(ValueToQelValue(&sym, &qs, 0), kQelOk);
  ASSERT_EQ(ValueToQelValue(&real, &qr, 0), kQelOk);
  ASSERT_EQ(ValueToQelValue(&text, &qt, 0), kQelOk);
  ASSERT_EQ(ValueToQelValue(&list, &ql, 0), kQelOk);
  struct Case {
    QelValue q;
    const char* text;
  };
  // Types without a text form print as the type in decimal and the data in hex, so {12, 255}
  // becomes <12, FF>. Integer data is read as signed: 0xFFFFFFFF gives -1. The cases copy handles
  // without owning them; the originals are released after the loop.
  const Case cases[] = {{{0, 0}, "<0, 0>"}, {{1, 5}, "5"},          {{1, 0xFFFFFFFF}, "-1"}, {qs, "#abc"},
                        {qr, "2.5"},        {qt, "\"hi there you\""}, {ql, "[1, 2]"},        {{12, 255}, "<12, FF>"}};
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(QelValueToText(out, sizeof out, &c.q), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }
  char small[4];
  // The result is the length written and not the length needed: of 14 characters, 3 fit beside the
  // NUL.
  EXPECT_EQ(QelValueToText(small, sizeof small, &qt), 3);
  EXPECT_STREQ(small, "\"hi");
  for (QelValue* q : {&qs, &qr, &qt, &ql}) QelValueRelease(q);
  Free({&sym, &real, &text, &list});
}

TEST_F(QelValues, InstalledIntoTheServiceTable) {
  // Declared ahead of the install, which overwrites entries in the shared table.
  ScopedServices<ModulesServices> saved(Modules());
  InstallQelValueServices();
  QelValue q{1, 42};
  char out[16];
  EXPECT_EQ(Modules().QelValueToText(out, sizeof out, &q), 2);
  Value v;
  EXPECT_EQ(Modules().QelValueToValue(&q, &v, 0), kQelOk);
  EXPECT_EQ(ValueInteger(&v), 42);
  Modules().QelValueRelease(&q);
  EXPECT_EQ(q.type, 0u);
}

TEST(QelGuids, TextForm) {
  // 32 digits, 4 dashes, 2 braces and the NUL make 39.
  char out[39];
  FormatQelGuid(&kIidKivoRegister, out);
  EXPECT_STREQ(out, "{AC3E7803-0002-8FE5-0000-080007160DC3}");
  QelGuid back;
  ASSERT_TRUE(ParseQelGuid(out, &back));
  EXPECT_TRUE(GuidEqual(&back, &kIidKivoRegister));
  // Braces are optional and the case of the digits does not matter.
  ASSERT_TRUE(ParseQelGuid("ac3e7803-0002-8fe5-0000-080007160dc3", &back));
  EXPECT_TRUE(GuidEqual(&back, &kIidKivoRegister));
  // Among the refused forms are one digit short, a plus sign in place of the last dash, and a G
  // among the hex digits.
  for (const char* bad : {"", "{AC3E7803-0002-8FE5-0000-080007160DC}", "{AC3E7803-0002-8FE5-0000+080007160DC3}",
                          "AC3E7803-0002-8FE5-0000-080007160DCG"}) {
    EXPECT_FALSE(ParseQelGuid(bad, &back)) << bad;
  }
}

}  // namespace
