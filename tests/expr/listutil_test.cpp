/*
 * Checks lists and property lists through their observable results: text form, element count,
 * reference counts, notices and stored size. The later tests run two paths side by side, one
 * through the copying adds and one through the taking adds or a list made with its room, and
 * require both to end alike. A copying add leaves the element with the caller, who still frees it.
 * A taking add that succeeds moves it into the list and clears the caller's value, so one
 * FreeValue afterwards suits either outcome.
 */
#include "expr/listutil.h"

#include <gtest/gtest.h>

#include <string>

#include "expr/evlist.h"
#include "platform/mem.h"
#include "tests/support/expr_fixture.h"

namespace {

using exprtest::ValueTest;

class Lists : public ValueTest {
 protected:
  // Casts without a check, so the value must refer to a live list object.
  static LinearList* Of(const Value& v) { return static_cast<LinearList*>(GetValueObject(&v)); }
};

TEST_F(Lists, TextForms) {
  Value list = List({Int(1), Text("ab"), Sym("x")});
  EXPECT_EQ(TextOf(list), "[1, \"ab\", #x]");
  Value props = PropList({{Sym("a"), Int(1)}, {Sym("b"), Real(2.5)}});
  EXPECT_EQ(TextOf(props), "[#a:1, #b:2.5]");
  Value nested = List({Int(1), List({Int(2), Int(3)})});
  EXPECT_EQ(TextOf(nested), "[1, [2, 3]]");
  Value empty = List({}), empty_props = PropList({});
  EXPECT_EQ(TextOf(empty), "[]");
  // The colon tells an empty property list from an empty list, which would otherwise look the
  // same.
  EXPECT_EQ(TextOf(empty_props), "[:]");

  // Quoting escapes carriage returns, tabs, double quotes and backslashes inside strings.
  Value odd = List({Text("say \"hi\"\t\\\r")});
  // The fourth argument turns escaping on; TextOf below shows the same string without it. The text
  // comes back as a memory block that the caller unlocks and frees.
  MemHandle quoted = ObjectToText(&odd, 1, 0, 1, 0);
  EXPECT_STREQ(static_cast<const char*>(MemLock(quoted)), "[\"say \\\"hi\\\"\\t\\\\\\r\"]");
  MemUnlock(quoted);
  MemFree(quoted);
  EXPECT_EQ(TextOf(odd), "[\"say \"hi\"\t\\\r\"]");
  Free({&list, &props, &nested, &empty, &empty_props, &odd});
}

TEST_F(Lists, PositionsAndPadding) {
  Value list = List({}), v = Text("v");
  // Inserting past the end fills the gap with integer zeros: position 5 in an empty list needs
  // four of them first.
  ASSERT_EQ(ListInsertAt(&list, 5, &v), 0);
  EXPECT_EQ(TextOf(list), "[0, 0, 0, 0, \"v\"]");
  Value two = List({Int(1), Int(2)}), three = Int(3);
  // Setting the position just behind the last element extends the list by one. Positions start at
  // 1 and end at 32767, so 0 and 32768 are refused below.
  ASSERT_EQ(ListSetAt(&two, 3, &three), 0);
  EXPECT_EQ(TextOf(two), "[1, 2, 3]");
  EXPECT_EQ(ListSetAt(&two, 0, &three), kErrObject);
  EXPECT_EQ(ListSetAt(&two, 32768, &three), kErrObject);
  Value got;
  // Unlike setting, reading past the end does not extend the list; it fails.
  EXPECT_EQ(ListGetAt(&two, 4, &got), kErrObject);
  EXPECT_EQ(ListDeleteAt(&two, 1), 0);
  EXPECT_EQ(TextOf(two), "[2, 3]");
  EXPECT_EQ(ListDeleteAt(&two, 3), kErrObject);

  // Setting an equal value changes nothing and tells no one.
  AddVariableOwner(1, 1, &two);
  Notices().clear();
  // Equal to the first element, which is 2 since the deletion above.
  Value same = Int(2);
  EXPECT_EQ(ListSetAt(&two, 1, &same), 0);
  EXPECT_TRUE(Notices().empty());
  RemoveVariableOwner(1, 1, &two);

  // A list holds at most 32767 elements.
  Value full = List({});
  // Asks for more than a list may hold; the count is cut to the maximum. That gives a full list at
  // once, on which both kinds of add must fail.
  Of(full)->Init(40000, nullptr);
  EXPECT_EQ(ObjectElementCount(&full), kMaxListElements);
  EXPECT_EQ(ListAppend(&full, &same), kErrObject);
  EXPECT_EQ(ListInsertAt(&full, 1, &same), kErrObject);
  Free({&list, &v, &two, &full});
}

// Containment is checked through all levels, because a cycle made of counted references could
// never drop to zero. Here c holds b and b holds a, so adding c to a would close a loop of three
// lists. Appending, inserting, setting and the property functions all have to refuse it.
TEST_F(Lists, NoListContainsItself) {
  Value a = List({Int(1)}), b = List({}), c = List({});
  EXPECT_EQ(ListAppend(&a, &a), kErrObject);
  ASSERT_EQ(ListAppend(&b, &a), 0);
  ASSERT_EQ(ListAppend(&c, &b), 0);
  EXPECT_EQ(ListAppend(&a, &c), kErrObject) << "c contains a through b";
  EXPECT_EQ(ListInsertAt(&a, 1, &b), kErrObject);
  EXPECT_EQ(ListSetAt(&a, 1, &c), kErrObject);
  Value props = PropList({}), key = Sym("k");
  ASSERT_EQ(PropListAdd(&props, &key, &a), 0);
  EXPECT_EQ(PropListSet(&props, &key, &props), kErrObject);
  EXPECT_EQ(ListAppend(&a, &props), kErrObject);
  // The refused calls left nothing behind: a still has its single element.
  EXPECT_EQ(TextOf(c), "[[[1]]]");
  Free({&a, &b, &c, &props});
}

TEST_F(Lists, SortedListsAndSearch) {
  Value list = List({Int(7), Int(1), Int(3)});
  Of(list)->Sort(kAscending);
  EXPECT_EQ(TextOf(list), "[1, 3, 7]");
  Value five = Int(5);
  // In 1, 3, 7 the 5 belongs before the 7, so it lands at position 3.
  EXPECT_EQ(Of(list)->AddSorted(&five), 3);
  EXPECT_EQ(TextOf(list), "[1, 3, 5, 7]");
  EXPECT_EQ(Of(list)->sort_order, kAscending);
  // Puts a 5 behind the 7, which breaks the ascending order. The list must drop its sorted state,
  // or later sorted adds and searches would trust an order that is gone.
  ListAppend(&list, &five);
  EXPECT_EQ(Of(list)->sort_order, kUnsorted) << "Append clears the order";
  EXPECT_EQ(Of(list)->AddSorted(&five), 6) << "unsorted: appended";

  Value down = List({Int(1), Int(7), Int(3)});
  Of(down)->Sort(kDescending);
  EXPECT_EQ(TextOf(down), "[7, 3, 1]");
  // Descending order reverses the comparison: in 7, 3, 1 the 5 goes right behind the 7.
  EXPECT_EQ(Of(down)->AddSorted(&five), 2);

  Value runs = List({Int(9), Int(3), Int(1), Int(3), Int(3)});
  Of(runs)->Sort(kAscending);
  Value three = Int(3), three_real = Real(3.0), four = Int(4);
  // The sorted list is 1, 3, 3, 3, 9. A halving search would hit the middle 3 at position 3 first,
  // yet the answer must be the first of the equal run, position 2. The real 3.0 counts as equal to
  // the integer, and 0 means not found.
  EXPECT_EQ(ListFindValue(&runs, &three, 0), 2);
  EXPECT_EQ(ListFindValue(&runs, &three_real, 0), 2);
  EXPECT_EQ(ListFindValue(&runs, &four, 0), 0);
  EXPECT_EQ(Of(runs)->Search(3, 0, &three), 3) << "a search from elsewhere goes element by element";

  // A comparison with a text is made between texts, between numbers otherwise.
  Value mixed = List({Int(3), Text("10"), Int(2)});
  Of(mixed)->Sort(kAscending);
  // Against "10" the numbers are compared as texts, and "10" comes before "2" and "3". Compared as
  // numbers, it would have come last.
  EXPECT_EQ(TextOf(mixed), "[\"10\", 2, 3]");
  Free({&list, &down, &runs, &mixed});
}

// An example of such a loop: 9 is below 10 as a number, 10 is below the text "5" as text, and "5"
// is below 9 as text. A sort that relies on a consistent order to stop its scans could run off
// either end of the array.
TEST_F(Lists, MixedSortStaysInBounds) {
  // Texts and numbers together make an order that is not transitive; sorting must still only move
  // the list's own elements.
  Value list = List({});
  for (int i = 0; i < 2000; ++i) {
    Value e = (i % 3 == 0) ? Text(std::to_string((i * 7919) % 1000).c_str()) : Int((i * 104729) % 997);
    ListAppend(&list, &e);
    // The list made its own copy of a text, so the local one is freed on each round.
    FreeValue(&e);
  }
  Of(list)->Sort(kAscending);
  EXPECT_EQ(ObjectElementCount(&list), 2000);
  int texts = 0;
  for (int i = 1; i <= 2000; ++i) {
    Value e;
    ListGetAt(&list, i, &e);
    texts += ValueType(&e) == kValueString;
    FreeValue(&e);
  }
  // Every third index from 0 to 1998 made a text: 1998 / 3 + 1 = 667. A lost or doubled element
  // would change this number or the total.
  EXPECT_EQ(texts, 667);
  FreeValue(&list);
}

TEST_F(Lists, PropertyListsKeepPairsTogether) {
  Value props = PropList({{Sym("c"), Int(3)}, {Sym("a"), Int(1)}});
  auto* p = static_cast<PropertyList*>(GetValueObject(&props));
  p->Sort(kAscending);
  EXPECT_EQ(TextOf(props), "[#a:1, #c:3]");
  Value b = Sym("b"), two = Int(2);
  // Takes the value first and the key second, the reverse of PropListAdd and PropListSet.
  EXPECT_EQ(p->AddPropertySorted(&two, &b), 2);
  EXPECT_EQ(TextOf(props), "[#a:1, #b:2, #c:3]");
  Value got;
  // By position the result is the key; by key, as in the next call, it is the value.
  ASSERT_EQ(PropListGetAt(&props, 2, &got), 0);
  EXPECT_EQ(TextOf(got), "#b");
  ASSERT_EQ(PropListGet(&props, &b, &got), 0);
  EXPECT_EQ(ValueInteger(&got), 2);
  Value z = Sym("z"), nine = Int(9);
  EXPECT_EQ(PropListGet(&props, &z, &got), kErrObject);
  // An unknown key adds a pair at the end, while a known one has its value replaced where it
  // stands.
  ASSERT_EQ(PropListSet(&props, &z, &nine), 0);
  ASSERT_EQ(PropListSet(&props, &b, &nine), 0);
  EXPECT_EQ(TextOf(props), "[#a:1, #b:9, #c:3, #z:9]");
  // The last argument chooses what is searched: 1 the values, 0 the keys. The value 9 occurs at
  // positions 2 and 4, and the first is returned.
  EXPECT_EQ(ListFindValue(&props, &nine, 1), 2);
  EXPECT_EQ(ListFindValue(&props, &z, 0), 4);
  ASSERT_EQ(ListDeleteAt(&props, 1), 0);
  EXPECT_EQ(TextOf(props), "[#b:9, #c:3, #z:9]");
  // The positional functions do not look for an existing key, so the list ends with three pairs
  // under #z. The second call replaces the whole pair #b:9, key included.
  ASSERT_EQ(PropListInsertAt(&props, 1, &z, &two), 0);
  ASSERT_EQ(PropListSetAt(&props, 2, &z, &two), 0);
  EXPECT_EQ(TextOf(props), "[#z:2, #z:2, #c:3, #z:9]");
  EXPECT_EQ(ListAppend(&props, &two), kErrObject) << "list functions refuse property lists";
  Value list = List({});
  EXPECT_EQ(PropListAdd(&list, &z, &two), kErrObject);
  Free({&props, &list});
}

TEST_F(Lists, OutOfMemoryLeavesTheListAsItWas) {
  Value list = List({Int(1)}), text = Text("a text that needs a block");
  // From here each allocation fails until -1 turns the failures off again. The long text cannot be
  // copied, so neither add may leave a half-made element.
  plat::test::FailAllocationsAfter(0);
  EXPECT_EQ(ListAppend(&list, &text), kErrNoMemory);
  EXPECT_EQ(ListInsertAt(&list, 1, &text), kErrNoMemory);
  Value four = Int(4);
  // An integer needs no block of its own; what fails is the room for the 8998 zeros between the
  // existing element and position 9000.
  EXPECT_EQ(ListInsertAt(&list, 9000, &four), kErrNoMemory) << "the padding cannot be made";
  // Allocation has to work again before TextOf, which builds a text.
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(TextOf(list), "[1]");
  Free({&list, &text});
}

TEST_F(Lists, ObjectElementsAndPutAt) {
  Value inner = List({}), list = List({Int(1)});
  ListAppend(&list, &inner);
  // The position is both the start of the search and, on success, the place of the element found.
  // Element 1 is an integer and is passed over, so it moves to 2.
  int position = 1;
  Value found;
  ASSERT_EQ(Of(list)->NextObjectElement(&position, &found), 1);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(ValueRefId(&found), ValueRefId(&inner));
  // The element found is only lent, so it must not be freed; freeing it would take away the list's
  // own reference.
  EXPECT_EQ(ObjectRefCount(&inner), 2u) << "no reference added";
  position = 3;
  EXPECT_EQ(Of(list)->NextObjectElement(&position, &found), 0);

  Value text = Text("a text long enough for a block"), adopted_into = Text("x");
  int adopted = 0;
  // An adopted value now belongs to the list, which is why text is missing from the Free call at
  // the end. With adopted at 0 the caller keeps its value and still frees it.
  EXPECT_EQ(Of(list)->PutAt(1, &text, &adopted), 0);
  EXPECT_EQ(adopted, 1) << "the value's own bytes are stored";
  // The list has two elements, so positions 3 and 4 are padded before the copy goes in at 5.
  EXPECT_EQ(Of(list)->PutAt(5, &adopted_into, &adopted), 0);
  EXPECT_EQ(adopted, 0) << "past the end: inserted as a copy";
  EXPECT_EQ(ObjectElementCount(&list), 5);
  Free({&inner, &list, &adopted_into});
}


// The taking adds against the copying add followed by freeing the element: the same results, texts,
// element kinds, reference counts, owner records (seen through the notices) and stored sizes.
TEST_F(Lists, TakingAnElementDoesWhatCopyingThenFreeingDoes) {
  enum Kind { kInteger, kShortText, kLongText, kBorrowedText, kSymbol, kRect, kNestedList, kDeadList, kItself };
  static const char kBorrowed[] = "a text that belongs to someone else";
  const struct {
    Kind kind;
    const char* what;
  } cases[] = {
      {kInteger, "integer"},       {kShortText, "inline text"}, {kLongText, "text in a block"},
      {kBorrowedText, "borrowed"}, {kSymbol, "symbol"},         {kRect, "rect"},
      {kNestedList, "list"},       {kDeadList, "dead reference"}, {kItself, "the list itself"},
  };
  // Builds a fresh element for each path, since the taking path uses its element up. For the last
  // kind it needs the holder, to return a counted reference to the list itself.
  auto make = [&](Kind kind, const Value& holder) {
    Value v;
    ClearValue(&v);
    switch (kind) {
      case kInteger: return Int(42);
      case kShortText: return Text("short");
      case kLongText: return Text("a text long enough for a block");
      case kBorrowedText: SetValueBorrowedText(&v, kBorrowed); return v;
      case kSymbol: return Sym("key");
      case kRect:
        if (ObjectValue* o = NewObjectValue(kValueRect, 0, &v)) SetRectCoords(o, 1, 2, 3, 4);
        return v;
      case kNestedList: return List({Int(7), Text("inner text beyond seven")});
      case kDeadList: {
        Value gone = List({});
        // Copies the bits without a count and then frees the list, which leaves a reference to an
        // object that no longer exists.
        v = gone;
        FreeValue(&gone);
        return v;
      }
      case kItself: CopyValue(&v, &holder); return v;
    }
    return v;
  };
  for (bool props : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (props ? " in a property list" : " in a list"));
      Value lists[2] = {props ? PropList({{Sym("a"), Int(1)}}) : List({Int(1)}),
                        props ? PropList({{Sym("a"), Int(1)}}) : List({Int(1)})};
      int results[2];
      Value elements[2];
      for (int path = 0; path < 2; ++path) {
        // Variable 10 stands for the copying path and 11 for the taking one, so a notice tells
        // which list it came through.
        AddVariableOwner(1, static_cast<uint16_t>(10 + path), &lists[path]);
        elements[path] = make(c.kind, lists[path]);
        Value element = elements[path], key = Sym("k");
        if (path == 0) {
          results[0] = props ? PropListAdd(&lists[0], &key, &element) : ListAppend(&lists[0], &element);
        } else {
          results[1] = props ? PropListAddTaken(&lists[1], &key, &element) : ListAppendTaken(&lists[1], &element);
        }
        if (path == 1 && results[1] == 0) {
          // A cleared value is an empty string, which is why the type is a string even after an
          // integer was taken.
          EXPECT_EQ(ValueType(&element), kValueString) << "left cleared";
        }
        // What is not taken stays the caller's.
        FreeValue(&element);
      }
      EXPECT_EQ(results[0], results[1]);
      EXPECT_EQ(TextOf(lists[0]), TextOf(lists[1]));
      LinearList* held[2] = {Of(lists[0]), Of(lists[1])};
      if (props)
        for (auto& h : held) h = &static_cast<PropertyList*>(h)->values;
      ASSERT_EQ(held[0]->Count(), held[1]->Count());
      Value last[2];
      for (int path = 0; path < 2; ++path) held[path]->PeekAt(held[path]->Count(), &last[path]);
      EXPECT_EQ(ValueType(&last[0]), ValueType(&last[1]));
      if (ValueType(&last[0]) == kValueString) {
        EXPECT_EQ(ValueTextKind(&last[0]), ValueTextKind(&last[1]));
      }
      // Once the test has freed its own copy, or handed it over, the list's reference is the one
      // left. A count of 2 would mean the taking add counted the element again without giving up
      // the caller's reference.
      if (IsObjectValue(&last[0]) && results[0] == 0) {
        EXPECT_EQ(ObjectRefCount(&last[0]), 1u);
        EXPECT_EQ(ObjectRefCount(&last[1]), 1u);
        // The element's owner record names its list: a change to it reaches the list's variable.
        for (int path = 0; path < 2; ++path) {
          Notices().clear();
          ObjectValue* o = GetValueObject(&last[path]);
          ASSERT_NE(o, nullptr);
          Value nine = Int(9);
          // Position 1 exists in a rectangle and in the nested list alike, so one call changes
          // either kind. The element has no variable of its own; the notice must have come up
          // through the list.
          o->SetAt(1, &nine);
          ASSERT_EQ(Notices().size(), 1u);
          EXPECT_EQ(Notices()[0].second, 10 + path);
        }
      }
      uint32_t sizes[2];
      for (int path = 0; path < 2; ++path) {
        MemHandle stored = SaveObjectValue(&lists[path], &sizes[path]);
        MemFree(stored);
        RemoveVariableOwner(1, static_cast<uint16_t>(10 + path), &lists[path]);
      }
      // Stored blocks contain the owner records, so an extra or missing record shows as a
      // different size even when the texts agree.
      EXPECT_EQ(sizes[0], sizes[1]);
      Free({&lists[0], &lists[1]});
    }
  }
}


// A list that goes takes its owner records out of the elements that outlive it, however many times it
// held each; the stored form of such an element lists the owners left.
TEST_F(Lists, AFreedListLeavesNoOwnerRecordInElementsThatOutliveIt) {
  const struct {
    int times_in_first;
    bool props;
  } cases[] = {{1, false}, {2, false}, {1, true}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.times_in_first) + (c.props ? " in a property list" : " in a list"));
    Value rect;
    ClearValue(&rect);
    ASSERT_NE(NewObjectValue(kValueRect, 0, &rect), nullptr);
    Value first = c.props ? PropList({}) : List({}), second = List({});
    // The same rectangle is added repeatedly, under the same key in a property list. With three
    // adds its count is 5 before first is freed: the test's own, three from first and one from
    // second.
    for (int k = 0; k < c.times_in_first; ++k) {
      Value key = Sym("k");
      ASSERT_EQ(c.props ? PropListAdd(&first, &key, &rect) : ListAppend(&first, &rect), 0);
    }
    ASSERT_EQ(ListAppend(&second, &rect), 0);
    FreeValue(&first);
    uint32_t size = 0;
    MemHandle stored = SaveObjectValue(&rect, &size);
    ASSERT_NE(stored, 0u);
    const auto* p = static_cast<const uint8_t*>(MemLock(stored));
    // An owner record takes 8 bytes. One left over from the freed list would raise this length to
    // 16 and send later notices to an object that is gone.
    EXPECT_EQ(LoadU32LE(p + 1), 8u) << "one owner record left: the second list's";
    MemUnlock(stored);
    MemFree(stored);
    EXPECT_EQ(ObjectRefCount(&rect), 2u);
    Free({&rect, &second});
  }
}


// A list made with its room (NewListValue) against one made empty and filled by the copying adds: the
// same text, stored size and owner records, whether filled to its room, past it, emptied again or
// edited, for each kind of list; the elements outlive it or go with it as they would.
TEST_F(Lists, AListMadeWithItsRoomIsAListLikeAnyOther) {
  const struct {
    int type;
    int room, adds;
    const char* what;
  } cases[] = {
      {kValueList, 3, 3, "list filled to its room"},        {kValueList, 2, 5, "list filled past its room"},
      {kValuePropList, 3, 3, "property list to its room"},  {kValuePropList, 1, 4, "property list past its room"},
      {kValueEvent, 2, 2, "event to its room"},             {kValueEvent, 2, 3, "event past its room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value kept = List({Int(5)});  // an element that outlives both lists
    Value lists[2];
    ClearValue(&lists[0]);
    ClearValue(&lists[1]);
    ASSERT_NE(NewObjectValue(c.type, 0, &lists[0]), nullptr);
    // The twin of the list above, except that its room is set aside when it is made. The cases
    // fill that room exactly or exceed it, so growing out of it is covered too.
    ASSERT_NE(NewListValue(c.type, c.room, &lists[1]), nullptr);
    EXPECT_EQ(ValueType(&lists[1]), c.type);
    // Event lists hold keys and values and go through the property list functions.
    const bool props = c.type != kValueList;
    for (int path = 0; path < 2; ++path) {
      for (int i = 0; i < c.adds; ++i) {
        Value key = Sym(("k" + std::to_string(i)).c_str());
        Value element = i == 0   ? Text("a text long enough for a block")
                        : i == 1 ? kept
                        : i == 2 ? List({Int(i)})
                                 : Int(i);
        int err;
        if (path == 0) {
          err = props ? PropListAdd(&lists[0], &key, &element) : ListAppend(&lists[0], &element);
          // For index 1 the element is an uncounted copy of kept, so freeing it would take away
          // the test's own reference.
          if (i != 1) FreeValue(&element);
        } else {
          // A taking add consumes a reference, so one is made for it to take; otherwise the list
          // would swallow the count that belongs to kept.
          if (i == 1) CopyValue(&element, &kept);
          err = props ? PropListAddTaken(&lists[1], &key, &element) : ListAppendTaken(&lists[1], &element);
        }
        ASSERT_EQ(err, 0) << i;
      }
    }
    EXPECT_EQ(TextOf(lists[0]), TextOf(lists[1]));
    // One reference from the test and one from each list.
    EXPECT_EQ(ObjectRefCount(&kept), 3u);
    uint32_t sizes[2];
    for (int path = 0; path < 2; ++path) MemFree(SaveObjectValue(&lists[path], &sizes[path]));
    EXPECT_EQ(sizes[0], sizes[1]);
    // The shared element names both lists: a change to it reaches each list's variable.
    AddVariableOwner(1, 20, &lists[0]);
    AddVariableOwner(1, 21, &lists[1]);
    Notices().clear();
    Value nine = Int(9);
    ASSERT_EQ(ListSetAt(&kept, 1, &nine), 0);
    EXPECT_EQ(Notices().size(), 2u);
    // Edits and a sort reach the same results.
    for (Value& list : lists) {
      Value zero = Int(0), key = Sym("z");
      // Replaces the long text, adds a zero at the end and removes the first element. With three
      // elements the list becomes [[9], [2], 0], the [9] being the shared list changed above.
      ASSERT_EQ(props ? PropListSetAt(&list, 1, &key, &zero) : ListSetAt(&list, 1, &zero), 0);
      ASSERT_EQ(props ? PropListAdd(&list, &key, &zero) : ListAppend(&list, &zero), 0);
      ASSERT_EQ(ListDeleteAt(&list, 1), 0);
    }
    EXPECT_EQ(TextOf(lists[0]), TextOf(lists[1]));
    for (int path = 0; path < 2; ++path) RemoveVariableOwner(1, static_cast<uint16_t>(20 + path), &lists[path]);
    Free({&lists[0], &lists[1]});
    // Gone, both lists let their shared element go and took their records out of it.
    EXPECT_EQ(ObjectRefCount(&kept), 1u);
    Notices().clear();
    // With both lists gone, this is the sole owner record that kept should have. A stale record
    // would produce a second notice, or lead to a freed list.
    AddVariableOwner(1, 22, &kept);
    Value ten = Int(10);
    ASSERT_EQ(ListSetAt(&kept, 1, &ten), 0);
    EXPECT_EQ(Notices().size(), 1u);
    RemoveVariableOwner(1, 22, &kept);
    Free({&kept});
  }
  Value none;
  ClearValue(&none);
  EXPECT_EQ(NewListValue(kValueRect, 2, &none), nullptr) << "not a list's type";
}

// Taking an element into a list no one holds: nobody is told, and the list itself is still refused;
// once the list is held by another, that one is refused too, and its holder is told of the add.
TEST_F(Lists, ATakingAddIntoAListNobodyHoldsStillRefusesCycles) {
  for (bool props : {false, true}) {
    SCOPED_TRACE(props ? "property list" : "list");
    Value list;
    ClearValue(&list);
    ASSERT_NE(NewListValue(props ? kValuePropList : kValueList, 2, &list), nullptr);
    Value key = Sym("k");
    auto add = [&](Value* element) {
      return props ? PropListAddTaken(&list, &key, element) : ListAppendTaken(&list, element);
    };
    Notices().clear();
    Value itself;
    CopyValue(&itself, &list);
    EXPECT_EQ(add(&itself), kErrObject);
    // The refusal left this reference with the caller. It has to go, or the list would outlive the
    // test.
    FreeValue(&itself);
    Value one = Int(1);
    EXPECT_EQ(add(&one), 0);
    // The add succeeded without an owner record on the list, so there is no one to tell.
    EXPECT_TRUE(Notices().empty());

    Value outer = List({});
    // Gives the list a holder. From now on adds must look upward through owner records, both for
    // cycles and for notices; variable 30 is attached to outer, so its notice has to pass through
    // that list.
    ASSERT_EQ(ListAppend(&outer, &list), 0);
    AddVariableOwner(1, 30, &outer);
    Value holder;
    CopyValue(&holder, &outer);
    EXPECT_EQ(add(&holder), kErrObject) << "the list's own holder";
    FreeValue(&holder);
    Value two = Int(2);
    EXPECT_EQ(add(&two), 0);
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(Notices().back().second, 30);
    // The two integers are in; the refused elements took up no place.
    EXPECT_EQ(ObjectElementCount(&list), 2);
    RemoveVariableOwner(1, 30, &outer);
    Free({&list, &outer});
  }
}

// The taking adds of several elements at once against the one-by-one taking adds: the same lists, and
// the same stop at an element refused (the list itself), with the elements from it on left to the caller.
TEST_F(Lists, TakingSeveralElementsAtOnceIsTakingThemInTurn) {
  for (bool props : {false, true}) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(std::string(props ? "property list" : "list") + (refused ? ", one refused" : ""));
      Value lists[2];
      for (Value& list : lists) {
        ClearValue(&list);
        ASSERT_NE(NewListValue(props ? kValuePropList : kValueList, 2, &list), nullptr);
      }
      int results[2] = {-1, -1};
      for (int path = 0; path < 2; ++path) {
        Value keys[4] = {Sym("a"), Sym("b"), Sym("c"), Sym("d")};
        Value elements[4] = {Int(1), Text("a text long enough for a block"), List({Int(2)}), Sym("z")};
        if (refused) {
          // Frees the nested list before its slot is overwritten, then puts in a counted reference
          // to the target list, which both paths must refuse.
          FreeValue(&elements[2]);
          CopyValue(&elements[2], &lists[path]);
        }
        if (path == 0) {
          results[0] = 0;
          // Stops at the first failure, which is the behavior the combined call has to match.
          for (int i = 0; i < 4 && !results[0]; ++i)
            results[0] = props ? PropListAddTaken(&lists[0], &keys[i], &elements[i])
                               : ListAppendTaken(&lists[0], &elements[i]);
        } else {
          results[1] = props ? PropListAddTakenMany(&lists[1], keys, elements, 4)
                             : ListAppendTakenMany(&lists[1], elements, 4);
        }
        // The element was an integer, so its string type shows that the value was cleared.
        EXPECT_EQ(ValueType(&elements[0]), kValueString) << "taken, so cleared";
        if (refused) {
          EXPECT_EQ(ValueType(&elements[3]), kValueSymbol) << "past the refusal, still the caller's";
        }
        // Frees whichever elements are still the caller's: none after full success, the third and
        // fourth after a refusal. The taken ones are empty by now.
        for (Value& e : elements) FreeValue(&e);
      }
      EXPECT_EQ(results[0], refused ? kErrObject : 0);
      EXPECT_EQ(results[1], results[0]);
      EXPECT_EQ(TextOf(lists[0]), TextOf(lists[1]));
      // A refusal does not undo the elements already taken: the first two stay in the list.
      EXPECT_EQ(ObjectElementCount(&lists[1]), refused ? 2 : 4);
      Free({&lists[0], &lists[1]});
    }
  }
}

}  // namespace
