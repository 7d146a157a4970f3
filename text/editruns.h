// The run list of an edit record (style, link, embedded-value, link-code and marked-range runs), the rules by
// which runs follow edits, and the small style-entry helpers that layout, drawing and the stored form share.
#pragma once
#include <cstdint>

#include "platform/core.h"
#include "text/edit.h"
#include "text/fontlayer_w.h"

// Run kinds.
constexpr uint16_t kRunKindStyle = 1;  // value: text style id of the record's file slot
constexpr uint16_t kRunKindIconLink = 2;  // value: icon number (0 or less: none)
constexpr uint16_t kRunKindLinkProperties = 3;  // value: four bytes of link properties, never byte-swapped
// kRunKindExpression (4) and kRunKindExpression2 (5) are in text/services.h.
constexpr uint16_t kRunKindMark = 6;  // value: COLORREF of the background fill

// ---- the list (1-based indexes) ---------------------------------------------------------------------------
int32_t EditGetRun(EditHandle edit, int32_t index, TextRun* out);  // 1, or 0 (out untouched) out of range
int16_t EditRunCount(EditHandle edit);
int32_t EditAppendRun(EditHandle edit, const TextRun& run);  // the new count, or 0 when the list cannot grow
void EditDeleteRun(EditHandle edit, int32_t index);
// The same on a locked header (the tables may be locked or not).
int32_t AppendRunLocked(EditRecord* edit, const TextRun& run);
void DeleteRunLocked(EditRecord* edit, int32_t index);

// With add: appends a mark {from, to, colour}; without: removes every mark lying within [from, to]. to is
// cut to the length; nothing happens unless from < to.
void EditMarkRange(EditHandle edit, int32_t from, int32_t to, int32_t add, uint32_t colour);
// 1 when a hot-text style run contains the character: start and end cover every such run around it.
int32_t EditHotTextSpanAt(EditHandle edit, int32_t character, int32_t* start, int32_t* end);
uint16_t EditLineStyleAt(EditHandle edit, int32_t character);  // style id of the entry holding it
uint32_t EditStyleValueAtLine(EditHandle edit, int32_t character);  // that style's value-conversion option

// Opens a gap of n characters at p in the style runs (locked header): bounds at or after p move by n (ends
// only when after p); a style run then straddling p is split, its copy from p + n appended. 1, or 0 when a
// split could not be appended (the bounds have moved).
int32_t SplitStyleRunsAt(EditRecord* edit, int32_t p, int32_t n);

// ---- how runs follow edits (locked header with the tables locked) -----------------------------------------
// n characters inserted at p; paragraphStart: p is 0 or follows a CR (the end of a non-empty text is not).
void RunsFollowInsert(EditRecord* edit, int32_t p, int32_t n, bool paragraphStart);
// [s, s + n) deleted.
void RunsFollowDelete(EditRecord* edit, int32_t s, int32_t n);
// A replacement of [from, to) that changed the length by delta.
void RunsFollowReplace(EditRecord* edit, int32_t to, int32_t delta);

// ---- style entries (locked header with the tables locked) -------------------------------------------------
int32_t StyleEntryAt(const EditRecord* edit, int32_t character);  // the last entry starting at or before it
// Converts the characters of every run of entries whose style maps characters from platform (not 1) to
// this one, when the character map is loaded.
void ConvertTextCharset(uint16_t fileSlot, EditRecord* edit, uint32_t platform);
// The same within [from, to) only: text inserted into a record whose own characters are already converted.
void ConvertTextCharsetRange(uint16_t fileSlot, EditRecord* edit, uint32_t platform, int32_t from, int32_t to);
// Sets the operation DC's text colour to the entry's style colour (palette-relative) and selects the style's
// font, made into font; previous gets the font that was selected. RestoreEntryFont selects previous again
// and releases font.
void SelectEntryFont(FontHandle* previous, FontHandle* font, EditRecord* edit, int32_t entry);
void RestoreEntryFont(const FontHandle& previous, FontHandle* font, EditRecord* edit);
int32_t EntryAscent(const EditRecord* edit, int32_t entry);
int32_t EntryDescent(const EditRecord* edit, int32_t entry);
// The metric selector of the record's fonts: 1 measured, 0 the font description's own choice (the source
// platform's metrics, when the record asked for them).
int32_t EntryMetricSelector(const EditRecord* edit);
