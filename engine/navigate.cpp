/*
 * Resolves a link to a page and moves there. NavigateExecutor reads a Navigate icon's link and
 * hands it to NavigateTo, which picks a page, opens a dialog or leaves the framework; a valid page
 * goes on to NavigateToPage. PageEntered then updates the page history and raises the events that
 * follow it. The dialogs are reached through a table of function pointers, which do nothing until
 * InstallNavigationServices has run.
 */
#include "engine/navigate.h"

#include "base/node.h"
#include "engine/actions.h"
#include "engine/exbrdata.h"
#include "engine/finddlg.h"
#include "engine/iconcalc.h"
#include "engine/pagehist.h"
#include "engine/pagesdlg.h"
#include "engine/triggers.h"

namespace {

uint32_t LastPage(uint32_t framework) { return NodeLastChild(framework); }

}  // namespace

// Empty functions replace the null defaults, so callers can use the table without testing its
// entries.
NavigationDialogs::NavigationDialogs() {
  OpenRecentPages = [](uint32_t) {};
  OpenFindWord = [](const LinkInfo*) {};
  RecentPagesOpen = []() -> int32_t { return 0; };
  RefreshRecentPages = [] {};
  StopSearchHighlight = [] {};
}

NavigationDialogs& NavDialogs() {
  static NavigationDialogs dialogs;
  return dialogs;
}

int32_t NavigateTo(const LinkInfo* link) {
  if (!link) return 0;
  const uint32_t framework = Text().EnclosingFramework(link->source);
  const uint32_t current = framework ? GetIconCurrentChild(framework) : 0;
  // Runs before the link is resolved, so even a link that leads nowhere ends the highlight.
  NavDialogs().StopSearchHighlight();
  uint32_t page = 0;
  switch (link->kind) {
    case kLinkToPage: page = link->target; break;
    case kLinkNext:
      page = current ? NodeNextSibling(current) : 0;
      // Wraps round: with pages A, B, C, next from C gives A, and so does next when no page is
      // current.
      if (!page && framework) page = NodeFirstChild(framework);
      break;
    case kLinkPrevious:
      if (!current) return 0;
      page = NodePrevSibling(current);
      if (!page && framework) page = LastPage(framework);
      break;
    case kLinkFirst: page = framework ? NodeFirstChild(framework) : 0; break;
    case kLinkLast: page = framework ? LastPage(framework) : 0; break;
    case kLinkExitFramework:
      if (framework) ExitFramework(framework);
      return 1;
    case kLinkBack: page = GoBackPage(); break;
    case kLinkRecentPages:
      NavDialogs().OpenRecentPages(link->source);
      return 1;
    case kLinkFind:
      NavDialogs().OpenFindWord(link);
      return 1;
    case kLinkCalculated:
      page = static_cast<uint32_t>(GetIconPropertyInt(link->sourceAgain, link->code, 0));
      break;
    default: return 0;
  }
  if (!page || !NodeIsValid(page) || !NodeIsFrameworkPage(page)) return 0;
  return NavigateToPage(page, link->call != 0, link->kind == kLinkBack);
}

int32_t NavigateToPage(uint32_t page, bool call, bool throughHistory) {
  // A call is made only from outside the page's framework; from inside, the move is a plain jump
  // even with call set.
  if (call && !NodeIsWithin(Engine().ContextIcon, NodeParent(page)) && !CallerInsideFramework(page)) {
    CallPage(page);
    return 1;
  }
  GoToIcon(page, throughHistory ? (kGoToRequested | kGoToHistory) : kGoToRequested);
  return 1;
}

void PageEntered(uint32_t page, uint16_t actionFlags) {
  // The push comes first, so handlers of the events below read the history as it stands after this
  // entry.
  const int32_t pushed = PushPage(page, (actionFlags & kGoToHistory) != 0);
  RaiseEvent(kEventPageEntered, 0);
  RaiseEvent(kEventFunctionChanged, kFuncPageHistoryId);
  RaiseEvent(kEventFunctionChanged, kFuncPageHistoryTitle);
  if (pushed && NavDialogs().RecentPagesOpen()) NavDialogs().RefreshRecentPages();
}

uint32_t NavigateExecutor(IconTypeMessage* m) {
  if (m->code != kIconMsgEnter) return 0;
  LinkInfo link;
  // Kind 0 is a jump to a page, so kind 0 with target 0 names no destination and is passed over.
  if (Text().ReadLinkInfo(m->icon, &link) && (link.kind != 0 || link.target != 0)) NavigateTo(&link);
  return 0;
}

void InstallNavigationServices() {
  InstallRecentPagesDialog();
  InstallFindWordDialogs();
  EngineServices& e = Engine();
  e.GetRecentPage = GetRecentPage;
  e.ClearPageHistory = ClearPageHistory;
}
