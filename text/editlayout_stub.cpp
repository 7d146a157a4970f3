// Stand-in layout until the real one lands: the whole text as one line at the destination's top-left,
// 16 pixels high. It keeps the line table's shape (one line and its sentinel) and the relayout states.
#include <algorithm>

#include "text/edit.h"

int32_t RecalcLines(EditRecord* edit, plat::RECT* changed, int32_t /*updateScroll*/) {
  if (!edit) return 0;
  if (changed) *changed = plat::RECT{edit->view.left, edit->dest.top, edit->view.right, edit->dest.top};
  if (edit->relayoutFrom == kRelayoutMoved) {
    EditApplyPendingMove(edit);
  } else if (edit->relayoutFrom != kLayoutValid) {
    if (MemSize(edit->lineHandle) < static_cast<int32_t>(2 * sizeof(LineEntry)) &&
        !MemReAlloc(edit->lineHandle, 2 * sizeof(LineEntry), kMemMovableZero))
      return edit->dest.top;
    EditLockTables(edit);
    const int32_t top = edit->dest.top;
    edit->lines[0] = LineEntry{0, top, edit->dest.left, top + 12};
    edit->lines[1] = LineEntry{edit->length, top + 16, edit->dest.left, top + 28};
    edit->lineCount = 1;
    EditUnlockTables(edit);
    edit->relayoutFrom = kLayoutValid;
    if (changed) changed->bottom = top + 16;
  }
  EditLockTables(edit);
  const int32_t bottom = edit->lines[edit->lineCount].top;
  EditUnlockTables(edit);
  return bottom;
}
