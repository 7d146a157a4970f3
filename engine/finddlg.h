// The Find Word dialogs (framework types 100 and 101): a field of words, a background search of the piece
// (or of the destination's framework) whose found pages fill an owner-drawn list sorted by page title as
// they come, Pause/Resume, Go to Page, and in type 101 an excerpt column showing the found words in
// context. Their texts come from the root icon's properties 43 to 48, 57 and 58, else the string table.
#pragma once
#include <cstdint>
#include <string>

#include "shell/services.h"
#include "text/services.h"

constexpr int16_t kFindWordType = 100;
constexpr int16_t kFindContextType = 101;
// Items.
constexpr int kFindFind = 1, kFindCancel = 2, kFindWords = 3, kFindList = 4, kFindGoTo = 5, kFindPause = 6,
              kFindProgress = 7, kFindWordsLabel = 8, kFindPagesLabel = 9, kFindColumn = 10;
constexpr int32_t kFindWordsMax = 127;   // characters taken from the field
constexpr int32_t kExcerptChars = 256;   // the excerpt cut around a hit before it is fitted

int32_t FindDialogProc(int32_t message, DialogEvent* event);
int32_t FindContextDialogProc(int32_t message, DialogEvent* event);
// Opens the dialog a Find destination asks for (101 with words in context, else 100), closing the other
// type as cancelled and raising one already open.
void OpenFindDialog(const LinkInfo* link);
// The open Find Word dialog of a type, 0 when none.
plat::HWND FindDialog(int16_t type);
// The search callback: collects a page (or every place with words in context) into the dialog's list.
int32_t FindDialogHit(SearchState* state, const struct SearchHit* hit, void* dialog);

// Fits an excerpt into width pixels as measured: leading blanks and punctuation go, then characters from
// the longer side of the found words (with the blanks and punctuation next to them) until it fits.
// offset and length locate the found words and follow the cuts.
using MeasureText = int32_t (*)(const char* text, int32_t length, void* context);
void FitExcerpt(std::string* text, int32_t* offset, int32_t* length, int32_t width, MeasureText measure, void* context);

// Puts the handlers of types 100 and 101 into DialogHandlers() and OpenFindWord into NavDialogs().
void InstallFindWordDialogs();
