// ObjList: an intrusive doubly linked list of objects with virtual destructors, living in handle
// memory. The list owns its nodes: clearing or destroying it deletes them.
#pragma once
#include <cstddef>
#include <cstdint>

// Base of every node: its links follow the table of virtual operations.
class ObjListNode {
 public:
  ObjListNode() = default;
  ObjListNode(const ObjListNode&) = delete;
  ObjListNode& operator=(const ObjListNode&) = delete;
  virtual ~ObjListNode() = default;
  // Nodes live in handle memory (ObjAlloc); a null result makes the new-expression give null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* object) noexcept;

  ObjListNode* next = nullptr;
  ObjListNode* prev = nullptr;
};

class ObjList {
 public:
  ObjList() = default;
  ObjList(const ObjList&) = delete;
  ObjList& operator=(const ObjList&) = delete;
  // Unlinks and deletes every node.
  virtual ~ObjList();
  // 1-based position of the node, 0 when it is not in the list.
  virtual uint32_t IndexOf(const ObjListNode* node) const;
  virtual uint32_t Count() const;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* object) noexcept;

  ObjListNode* first = nullptr;
  ObjListNode* last = nullptr;
};

void ObjListInit(ObjList* list);
// For each node from the first: unlink it, then delete it.
void ObjListClear(ObjList* list);
// Fixes the neighbours' links (or the list's ends) and clears the node's own links.
void ObjListUnlink(ObjList* list, ObjListNode* node);
// Links the node at the end; the list owns it from then on.
void ObjListAppend(ObjList* list, ObjListNode* node);
uint32_t ObjListIndexOf(const ObjList* list, const ObjListNode* node);
uint32_t ObjListCount(const ObjList* list);

// Gives each node from the first in turn, then null. It has moved on before it gives a node, so the
// node given may be unlinked or deleted.
struct ObjListIterator {
  ObjListNode* next;
};
ObjListIterator ObjListBegin(const ObjList* list);
ObjListNode* ObjListNextNode(ObjListIterator* it);
