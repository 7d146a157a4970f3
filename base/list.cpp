/*
 * Keeps nodes in a doubly linked list and frees them through handle memory. The list's methods
 * forward to the free functions, and clearing goes through the same unlinking step that callers
 * use to take a node out.
 */
#include "base/list.h"

#include "base/mem32_w.h"

void* ObjListNode::operator new(size_t size) noexcept { return ObjAlloc(size); }
void ObjListNode::operator delete(void* object) noexcept { ObjFree(object); }
void* ObjList::operator new(size_t size) noexcept { return ObjAlloc(size); }
void ObjList::operator delete(void* object) noexcept { ObjFree(object); }

ObjList::~ObjList() { ObjListClear(this); }

uint32_t ObjList::IndexOf(const ObjListNode* node) const { return ObjListIndexOf(this, node); }

uint32_t ObjList::Count() const { return ObjListCount(this); }

void ObjListInit(ObjList* list) {
  list->first = nullptr;
  list->last = nullptr;
}

// Unlinking moves first on to the next node, so it must come before the delete.
void ObjListClear(ObjList* list) {
  while (ObjListNode* node = list->first) {
    ObjListUnlink(list, node);
    delete node;
  }
}

// The end checks leave the list untouched when the node is already unlinked, as its null links
// alone would look like a sole node's.
void ObjListUnlink(ObjList* list, ObjListNode* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else if (list->first == node) {
    list->first = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else if (list->last == node) {
    list->last = node->prev;
  }
  node->next = nullptr;
  node->prev = nullptr;
}

void ObjListAppend(ObjList* list, ObjListNode* node) {
  node->next = nullptr;
  node->prev = list->last;
  if (list->last) {
    list->last->next = node;
  } else {
    list->first = node;
  }
  list->last = node;
}

uint32_t ObjListIndexOf(const ObjList* list, const ObjListNode* node) {
  uint32_t position = 1;
  for (const ObjListNode* n = list->first; n; n = n->next, ++position) {
    if (n == node) return position;
  }
  return 0;
}

uint32_t ObjListCount(const ObjList* list) {
  uint32_t count = 0;
  for (const ObjListNode* n = list->first; n; n = n->next) ++count;
  return count;
}

ObjListIterator ObjListBegin(const ObjList* list) { return ObjListIterator{list->first}; }

// Only the node just given may be removed: the iterator already points at its successor, which
// must stay alive until the next call.
ObjListNode* ObjListNextNode(ObjListIterator* it) {
  ObjListNode* node = it->next;
  if (node) it->next = node->next;
  return node;
}
