// Changes to an edit record's characters that keep its style entries, runs, lines and selection in step:
// insertion at the selection, deletion of the selection, replacement of a range. These work on the buffer
// alone; the caret, the clipboard and any DC belong to typing and drawing.
#pragma once
#include <cstdint>

#include "text/edit.h"

// ---- on a locked header (the tables may be locked or not) -------------------------------------------------
// Inserts count characters at the selection start, cut so that the length stays at most 32766; the
// selection ends up after them. Gives the number inserted (0 when the text cannot grow: nothing changes).
int32_t InsertAtSelection(EditRecord* edit, const char* chars, int32_t count);
// Moves runs and style entries for n characters about to be inserted at p (before the characters go in).
void ShiftForInsert(EditRecord* edit, int32_t p, int32_t n);
// Removes the selected characters; while keep-style-entries is 0, adjacent equal entries merge.
void DeleteSelectionLocked(EditRecord* edit);
// Hides (or shows) the characters of [from, from + 1) only: the entry holding from is split around it.
// 1, or 0 when the style table cannot grow (then nothing is hidden).
int32_t EditSetEntryHidden(EditRecord* edit, int32_t from, bool hidden);

// ---- public operations (handles) --------------------------------------------------------------------------
void EditInsertText(EditHandle edit, const char* chars, int32_t count);
// Replaces [from, to) (clamped to the text) by the zero-terminated text; an empty text leaves one hidden "{"
// so that runs over the range keep a character.
void EditReplaceRange(EditHandle edit, const char* text, int32_t from, int32_t to);

// Fills Text()'s entries for buffer edits and word breaks.
void InstallEditBufferServices();
