// The clipboard of edit records (text in CF_TEXT: CR LF line ends there, CR in the record) and what the
// selection's style is.
#pragma once
#include <cstdint>

#include "text/edit.h"
#include "text/services.h"

struct ParagraphFormat;

// Copies a non-empty selection to the clipboard with every lone CR widened to CR LF.
void EditCopyToClipboard(EditHandle edit);
// Puts the clipboard's text in place of the selection: cut to the record's room, line ends made CR. Text
// that cannot go in (no room, no memory, nothing on the clipboard) leaves the text and selection as they
// were. 1 when text went in.
int32_t EditPaste(EditHandle edit);

// The style at the selection's fixed end into the records given (any may be null; a paragraph record's tab
// stops are a copy the caller frees). Gives the mask of the attributes that are equal throughout the
// selection (kEqualEverywhere for an empty one).
constexpr uint32_t kEqualEverywhere = 0x4003FF7F;
uint32_t EditSelectionStyle(EditHandle edit, EditFontRecord* font, ParagraphFormat* paragraph, EditFieldRecord* field);
