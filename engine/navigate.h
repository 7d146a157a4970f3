// Navigation between the pages of a Framework: the Navigate icon's executor and the destinations of
// Navigate icons and hot-text links (a page; the next, previous, first or last page of the enclosing
// framework; back through the page history; out of the framework; a calculated page; the Recent Pages
// and Find Word dialogs), and PageEntered, which the kernel calls for every page it makes current.
#pragma once
#include <cstdint>

#include "engine/kernel.h"
#include "text/services.h"

constexpr uint32_t kLinkToPage = 0, kLinkNext = 1, kLinkPrevious = 2, kLinkFirst = 3, kLinkLast = 4;
constexpr uint32_t kLinkExitFramework = 5, kLinkBack = 6, kLinkRecentPages = 7, kLinkFind = 8, kLinkCalculated = 9;
// The system functions whose values follow the page history (PageHistoryID, PageHistoryTitle).
constexpr uint32_t kFuncPageHistoryId = 31140;
constexpr uint32_t kFuncPageHistoryTitle = 31141;
constexpr int32_t kEventPageEntered = 20;

// What navigation asks of the dialogs of the word search and the page history (types 100 to 102); the
// dialogs put theirs in, and until then none is ever open.
struct NavigationDialogs {
  void (*OpenRecentPages)(uint32_t source) = nullptr;  // raises the dialog when open, else opens it
  void (*OpenFindWord)(const LinkInfo* link) = nullptr;
  int32_t (*RecentPagesOpen)() = nullptr;
  void (*RefreshRecentPages)() = nullptr;
  void (*StopSearchHighlight)() = nullptr;
  NavigationDialogs();
};
NavigationDialogs& NavDialogs();

uint32_t NavigateExecutor(IconTypeMessage* message);
// 1 when it went somewhere or opened a dialog, else 0.
int32_t NavigateTo(const LinkInfo* link);
// Goes to a page (as a call that returns when call is set and the learner is not in its framework
// already); throughHistory marks the move as made by going back. Gives 1.
int32_t NavigateToPage(uint32_t page, bool call, bool throughHistory);
void PageEntered(uint32_t page, uint16_t actionFlags);

// Fills the page-history entries of Engine(). The kernel's executor table holds NavigateExecutor, the
// run state's slot 21 PageHistoryStateHandler, and Later()'s PageEntered is this one by default.
void InstallNavigationServices();
