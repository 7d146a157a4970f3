// Edit records: creation and freeing, the counted inner lock, and the accessors of single header fields.
#include "text/edit.h"

#include <algorithm>
#include <cstring>

#include "base/set.h"
#include "platform/caret.h"
#include "shell/services.h"
#include "text/editscroll.h"
#include "text/editsel.h"

namespace {

// The capacity a new record's line table starts with: its one line and the sentinel.
constexpr int32_t kInitialLines = 2;

template <typename T>
T* LockTable(MemHandle h) {
  // A table handle of 0 gives a null pointer, and EditUnlockTables skips the same handles, so
  // locks and unlocks stay paired.
  return h ? static_cast<T*>(MemLock(h)) : nullptr;
}

}  // namespace

EditRecord* EditRecordOf(EditHandle edit) { return edit ? static_cast<EditRecord*>(MemDeref(edit)) : nullptr; }

EditHandle EditHandleOf(const EditRecord* edit) { return edit ? MemHandleFromPointer(edit) : 0; }

EditRecord* EditLock(EditHandle edit) { return edit ? static_cast<EditRecord*>(MemLock(edit)) : nullptr; }

void EditUnlock(EditHandle edit) {
  if (edit) MemUnlock(edit);
}

// Allocates the header and its inner blocks, then writes the first style and line entries under
// the normal locks. Fields not set here rely on the zero fill: the length, the selection, the run
// count and the table lock count start at 0.
EditHandle EditCreate(const plat::RECT& dest, const plat::RECT& view, uint16_t fileSlot, plat::HWND window) {
  const EditHandle h = MemAlloc(static_cast<int32_t>(sizeof(EditRecord)), kMemMovableZero);
  if (!h) return 0;
  // The text and run blocks start at zero bytes but still need a handle, since EditResizeTable
  // refuses a table whose handle is 0.
  const MemHandle text = MemAlloc(0, kMemMovableZero);
  // Each allocation is tried only if the one before it succeeded, so testing the last handle tells
  // whether they all exist.
  const MemHandle styles = text ? MemAlloc(sizeof(StyleEntry), kMemMovableZero) : 0;
  const MemHandle lines = styles ? MemAlloc(kInitialLines * sizeof(LineEntry), kMemMovableZero) : 0;
  const MemHandle runs = lines ? MemAlloc(0, kMemMovableZero) : 0;
  const MemHandle pending = runs ? SetNew() : 0;
  if (!pending) {
    for (MemHandle m : {runs, lines, styles, text, h})
      if (m) MemFree(m);
    return 0;
  }
  auto* e = EditLock(h);
  e->dest = dest;
  e->view = view;
  e->lineSpacing = kDefaultLineSpacing;
  e->textHandle = text;
  e->styleHandle = styles;
  e->styleCount = 1;
  e->lineHandle = lines;
  e->lineCount = 1;
  e->runHandle = runs;
  e->pendingStyles = pending;
  e->relayoutFrom = kRelayoutAll;
  e->drawMode = kDefaultDrawMode;
  e->background = kDefaultBackground;
  e->window = window;
  e->fileSlot = fileSlot;
  e->frameStyle = kDefaultFrameStyle;
  e->sourcePlatform = 1;
  EditLockTables(e);
  e->styles[0] = StyleEntry{0, 0, kDefaultEntryStyle, 0};
  // The text is empty, so the line and its sentinel both start at character 0 and share one top;
  // the line has no height until the first layout.
  e->lines[0] = LineEntry{0, dest.top, dest.left, dest.top};
  e->lines[1] = e->lines[0];
  EditUnlockTables(e);
  EditUnlock(h);
  return h;
}

// Releases what hangs on the header before the header itself, because the inner handles are read
// from it. Outstanding table locks are unwound first, whatever their count, so the inner blocks
// are unlocked when they are freed.
void EditFree(EditHandle edit) {
  EditRecord* e = EditLock(edit);
  if (!e) return;
  EditDestroyCaret(e);
  while (e->tableLocks > 0) EditUnlockTables(e);
  if (e->scrollHandle) {
    // The bar's handle is stored inside the attachment block, so it is released before that block
    // is unlocked and freed.
    if (const ScrollAttachment* a = ScrollOf(e)) Shell().HandleFree(a->bar);
    if (e->scroll) MemUnlock(e->scrollHandle);
    MemFree(e->scrollHandle);
  }
  for (MemHandle m : {e->textHandle, e->styleHandle, e->lineHandle, e->runHandle})
    if (m) MemFree(m);
  if (e->pendingStyles) SetFree(e->pendingStyles);
  EditUnlock(edit);
  MemFree(edit);
}

void EditLockTables(EditRecord* edit) {
  if (!edit) return;
  // The outermost call takes the addresses and nested calls just count: 0 to 1 locks the blocks, 1
  // to 2 keeps the pointers already there.
  if (edit->tableLocks++ > 0) return;
  edit->text = LockTable<char>(edit->textHandle);
  edit->styles = LockTable<StyleEntry>(edit->styleHandle);
  edit->lines = LockTable<LineEntry>(edit->lineHandle);
  edit->runs = LockTable<TextRun>(edit->runHandle);
}

void EditUnlockTables(EditRecord* edit) {
  if (!edit || edit->tableLocks <= 0) return;
  // Going from 2 to 1 leaves the pointers valid for the outer holder. At 0 the blocks may move, so
  // the addresses are dropped below.
  if (--edit->tableLocks > 0) return;
  for (MemHandle m : {edit->textHandle, edit->styleHandle, edit->lineHandle, edit->runHandle})
    if (m) MemUnlock(m);
  edit->text = nullptr;
  edit->styles = nullptr;
  edit->lines = nullptr;
  edit->runs = nullptr;
}

EditTablesLock::EditTablesLock(EditHandle edit) : handle_(edit), edit_(EditLock(edit)) {
  if (edit_) EditLockTables(edit_);
}

EditTablesLock::~EditTablesLock() {
  if (!edit_) return;
  // The tables go before the header, because their lock count and handles lie in the header block.
  EditUnlockTables(edit_);
  EditUnlock(handle_);
}

// ---- accessors: single header fields are read through the block's address without locking ----------------

uint16_t EditFileSlot(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->fileSlot : 0;
}

int16_t EditTextLength(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->length : 0;
}

namespace {

// The range clamped to the text; a reversed range is empty.
void ClampRange(const EditRecord* e, int32_t* from, int32_t* to) {
  *from = std::clamp<int32_t>(*from, 0, e->length);
  *to = std::clamp<int32_t>(*to, 0, e->length);
  // The start wins over a reversed end: 10 to 4 becomes 10 to 10, a count of 0.
  if (*to < *from) *to = *from;
}

}  // namespace

// The tables stay locked across the allocation, so the source pointer holds until the copy is
// done. The caller owns the block it gets; a missing record also gives 0.
MemHandle EditCopyText(EditHandle edit, int32_t from, int32_t to) {
  EditTablesLock e(edit);
  if (!e) return 0;
  ClampRange(e.get(), &from, &to);
  const int32_t count = to - from;
  const MemHandle out = MemAlloc(count + 1, kMemMovableZero);
  if (!out) return 0;
  auto* p = static_cast<char*>(MemLock(out));
  if (count) std::memcpy(p, e->text + from, static_cast<size_t>(count));
  p[count] = '\0';
  MemUnlock(out);
  return out;
}

// The buffer carries no size, so the caller provides room for the clamped range and one byte more
// for the closing zero.
int32_t EditCopyTextToBuffer(EditHandle edit, int32_t from, int32_t to, char* buffer) {
  if (!buffer) return 0;
  EditTablesLock e(edit);
  if (!e) {
    buffer[0] = '\0';
    return 0;
  }
  ClampRange(e.get(), &from, &to);
  const int32_t count = to - from;
  if (count) std::memcpy(buffer, e->text + from, static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

void EditGetSelection(EditHandle edit, int32_t* start, int32_t* end) {
  const EditRecord* e = EditRecordOf(edit);
  if (start) *start = e ? e->selStart : 0;
  if (end) *end = e ? e->selEnd : 0;
}

void EditGetViewRect(EditHandle edit, plat::RECT* out) {
  const EditRecord* e = EditRecordOf(edit);
  if (out) *out = e ? e->view : plat::RECT{};
}

void EditSetViewRect(EditHandle edit, const plat::RECT& rect) {
  if (EditRecord* e = EditRecordOf(edit)) e->view = rect;
}

void EditGetDestRect(EditHandle edit, plat::RECT* out) {
  const EditRecord* e = EditRecordOf(edit);
  if (out) *out = e ? e->dest : plat::RECT{};
}

plat::HDC EditCurrentDC(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->operationDC : 0;
}

uint16_t EditGetDrawMode(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->drawMode : 0;
}

uint32_t EditGetModuleDraw(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->moduleDraw : 0;
}

uint16_t EditFrameStyle(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->frameStyle : 0;
}

// Starts from VisibleRect rather than the stored view, and widens it on the right for a scroll bar
// before the frame's pixel is added, so the frame goes around the bar. Without a bar, a width from
// 10 to 110 becomes 9 to 111 at frame style 2.
void EditFrameRect(EditHandle edit, plat::RECT* out) {
  const EditRecord* e = EditRecordOf(edit);
  if (!out) return;
  *out = e ? VisibleRect(e) : plat::RECT{};
  if (e && ScrollOf(e)) out->right += kEditScrollBarWidth;
  if (e && e->frameStyle >= 2) *out = plat::RECT{out->left - 1, out->top - 1, out->right + 1, out->bottom + 1};
}

uint32_t EditIsActive(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->active : 0;
}

void EditInvalidateLayout(EditHandle edit) {
  if (EditRecord* e = EditRecordOf(edit)) e->relayoutFrom = kRelayoutAll;
}

uint16_t EditAntiAliasing(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->antiAliasing : 0;
}

plat::HWND EditWindow(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->window : 0;
}

int16_t EditRelayoutFrom(EditHandle edit) {
  const EditRecord* e = EditRecordOf(edit);
  return e ? e->relayoutFrom : 0;
}

void EditApplyPendingMove(EditRecord* edit) {
  if (!edit || edit->relayoutFrom != kRelayoutMoved) return;
  EditLockTables(edit);
  // The bound includes the entry at lineCount, so the text bottom held by the sentinel moves with
  // the lines. An offset of -12 takes a top of 40 to 28.
  for (int32_t i = 0; i <= edit->lineCount; ++i) {
    LineEntry& line = edit->lines[i];
    line.x += edit->pendingDx;
    line.top += edit->pendingDy;
    line.baseline += edit->pendingDy;
  }
  EditUnlockTables(edit);
  // Clearing the offset and the mark together keeps a second call from moving the lines twice.
  edit->pendingDx = edit->pendingDy = 0;
  edit->relayoutFrom = kLayoutValid;
}

// After a pending move is applied the mark is kLayoutValid, which is above the positions that
// follow: position 120 then sets 120, and a later 300 leaves it there.
void EditLowerRelayout(EditRecord* edit, int32_t position) {
  if (!edit || edit->relayoutFrom == kRelayoutAll) return;
  EditApplyPendingMove(edit);
  // Without the clamp a negative position could be stored as kRelayoutAll or kRelayoutMoved and
  // change the meaning of the mark.
  position = std::clamp<int32_t>(position, 0, kEditMaxChars);
  if (position < edit->relayoutFrom) edit->relayoutFrom = static_cast<int16_t>(position);
}

namespace {

// Points at the handle and address fields inside the header, so that a resize can update them in
// place for any table.
struct TableSlot {
  MemHandle* handle;
  void** pointer;
  size_t element;
};

TableSlot SlotOf(EditRecord* e, EditTable table) {
  switch (table) {
    case EditTable::kText: return {&e->textHandle, reinterpret_cast<void**>(&e->text), 1};
    case EditTable::kStyles: return {&e->styleHandle, reinterpret_cast<void**>(&e->styles), sizeof(StyleEntry)};
    case EditTable::kLines: return {&e->lineHandle, reinterpret_cast<void**>(&e->lines), sizeof(LineEntry)};
    case EditTable::kRuns: break;
  }
  return {&e->runHandle, reinterpret_cast<void**>(&e->runs), sizeof(TextRun)};
}

}  // namespace

int EditResizeTable(EditRecord* edit, EditTable table, int32_t bytes) {
  if (!edit || bytes < 0) return 0;
  const TableSlot slot = SlotOf(edit, table);
  if (!*slot.handle) return 0;
  const bool locked = edit->tableLocks > 0;
  // The counted lock holds one memory lock per block however deep it is nested, so a single unlock
  // frees the block to move.
  if (locked) MemUnlock(*slot.handle);
  const int ok = MemReAlloc(*slot.handle, bytes, kMemMovableZero);
  // Relocked even when the resize failed, since the lock count still promises valid pointers.
  // Callers must read the table pointer again after this, as the block may have moved.
  if (locked) *slot.pointer = MemLock(*slot.handle);
  return ok;
}

int EditReserve(EditRecord* edit, EditTable table, int32_t count) {
  if (!edit || count < 0) return 0;
  const TableSlot slot = SlotOf(edit, table);
  // The product is formed in 64 bits, so a large count meets the limit check instead of wrapping
  // around first.
  const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(slot.element);
  if (bytes > kMemReAllocLimit) return 0;
  // A block that is already large enough is left alone: 3 style entries need 30 bytes, so a block
  // of 40 does not move.
  if (MemSize(*slot.handle) >= bytes) return 1;
  return EditResizeTable(edit, table, static_cast<int32_t>(bytes));
}
