// The Recent Pages dialog (framework type 102): the pages of the page history, latest first, as many as the
// root icon's count allows; choosing one goes there through the history (so it is not recorded again).
// Its texts come from the root icon's properties (42 the title), else the string table.
#pragma once
#include <cstdint>

#include "shell/services.h"

constexpr int16_t kRecentPagesType = 102;
constexpr int kRecentPagesList = 3;
constexpr uint32_t kAttrRecentPagesCount = 0x04050002;  // 0: every page of the history
constexpr uint32_t kAttrCloseAfterGoTo = 0x02020204;

int32_t RecentPagesDialogProc(int32_t message, DialogEvent* event);
plat::HWND RecentPagesDialog();
void RefreshRecentPages(plat::HWND dialog);
// Takes the list's selected page and goes there; nothing without a selection or a valid page.
void GoToSelectedPage(plat::HWND dialog, int32_t list, bool call, bool throughHistory);
// A text of the root icon's property when present and fitting, else string-table entry 7144 + index.
void DialogText(uint16_t property, int32_t index, char* buffer, int32_t size);

// Shared by the Find Word dialogs: the window size for a client size, sizing a window in place, message 0
// at the type's remembered place (else where the block says), and remembering the place at closing as
// {left, top, width, height} in the presentation window's coordinates.
plat::SIZE FrameFor(plat::HWND dialog, int32_t width, int32_t height);
void SizeWindow(plat::HWND dialog, plat::SIZE size);
int32_t PlaceAtRemembered(int16_t type, DialogEvent* event);
void RememberPlace(int16_t type, plat::HWND dialog);

// Puts the Recent Pages handler into DialogHandlers() and its entries into NavDialogs().
void InstallRecentPagesDialog();
