/*
 * Checks a doubly linked list that owns its nodes: linking, counting, unlinking, iteration and
 * deletion. Nodes derive from ObjListNode and are deleted through it. Unlinking takes a node out
 * without deleting it, so the caller then owns it; clearing or deleting the list deletes the nodes
 * still linked, from the first on.
 */
#include "base/list.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/mem.h"

namespace {

// Destructors report here while it is set. It must be null again before the vector it points to
// goes away.
std::vector<int>* g_deleted = nullptr;

class Item : public ObjListNode {
 public:
  explicit Item(int v) : value(v) {}
  ~Item() override {
    if (g_deleted) g_deleted->push_back(value);
  }
  int value;
};

std::vector<int> Values(const ObjList* list) {
  std::vector<int> out;
  ObjListIterator it = ObjListBegin(list);
  while (ObjListNode* n = ObjListNextNode(&it)) out.push_back(static_cast<Item*>(n)->value);
  return out;
}

}  // namespace

TEST(ObjList, LinksPositionsAndUnlinking) {
  size_t blocks = plat::test::LiveBlockCount();
  ObjList* list = new ObjList;
  ASSERT_NE(list, nullptr);
  Item* items[4];
  for (int i = 0; i < 4; ++i) {
    items[i] = new Item(i + 1);
    ObjListAppend(list, items[i]);
  }
  // One block for the list and four for the nodes make five.
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks + 5) << "lists and nodes live in handle memory";
  EXPECT_EQ(list->Count(), 4u);
  // Positions start at 1, which leaves 0 to mean that the node is not in the list.
  EXPECT_EQ(list->IndexOf(items[2]), 3u);
  Item stranger(9);
  EXPECT_EQ(list->IndexOf(&stranger), 0u);

  ObjListUnlink(list, items[0]);
  ObjListUnlink(list, items[3]);
  EXPECT_EQ(Values(list), (std::vector<int>{2, 3}));
  EXPECT_EQ(list->first, items[1]);
  EXPECT_EQ(list->last, items[2]);
  // Unlinking also clears the links of the node itself, so it keeps no pointer into the list.
  EXPECT_EQ(items[0]->next, nullptr);
  EXPECT_EQ(items[3]->prev, nullptr);
  delete items[0];
  delete items[3];

  // The iterator has moved on before it gives a node, so the node given may go.
  ObjListAppend(list, new Item(4));
  ObjListIterator it = ObjListBegin(list);
  while (ObjListNode* n = ObjListNextNode(&it)) {
    if (static_cast<Item*>(n)->value == 3) {
      ObjListUnlink(list, n);
      delete n;
    }
  }
  EXPECT_EQ(Values(list), (std::vector<int>{2, 4}));

  std::vector<int> deleted;
  g_deleted = &deleted;
  delete list;  // deletes the nodes, then the list
  g_deleted = nullptr;
  EXPECT_EQ(deleted, (std::vector<int>{2, 4}));
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks);
}

TEST(ObjList, ClearDeletesFromTheFirstAndLeavesAnEmptyList) {
  ObjList list;
  ObjListInit(&list);
  EXPECT_EQ(ObjListCount(&list), 0u);
  for (int v : {5, 6, 7}) ObjListAppend(&list, new Item(v));
  std::vector<int> deleted;
  g_deleted = &deleted;
  ObjListClear(&list);
  g_deleted = nullptr;
  EXPECT_EQ(deleted, (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(Values(&list), std::vector<int>{});
}

// The allocation failure comes back as a null pointer rather than an exception, so callers of new
// must check it. The setting is global and has to be undone for later tests.
TEST(ObjList, NewGivesNullWhenMemoryIsShort) {
  plat::test::FailAllocationsAfter(0);
  Item* item = new Item(1);
  plat::test::FailAllocationsAfter(-1);
  EXPECT_EQ(item, nullptr);
}
