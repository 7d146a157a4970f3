/*
 * Runs the two page search dialogs, one listing page titles alone and one adding an excerpt of the
 * found text. OpenFindDialog keeps a copy of the destination in g_link, the dialog framework
 * drives Handle by message number, and RunSearch starts a word search whose hits come back through
 * FindDialogHit. Hits of the first slice are only gathered, then sorted and listed in one go;
 * later ones are inserted as they arrive. The page array and the list box must stay in the same
 * order, because drawing finds a hit by its row number.
 */
#include "engine/finddlg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/node.h"
#include "base/sa.h"
#include "base/str_w.h"
#include "engine/iconcalc.h"
#include "engine/navigate.h"
#include "engine/pagesdlg.h"
#include "engine/services.h"
#include "engine/wordsearch.h"
#include "expr/eval.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace {

// Root icon properties of the texts, and their places in the string table after 7144.
constexpr uint16_t kPropFindTitle = 43, kPropWordsLabel = 44, kPropPagesLabel = 45, kPropFindButton = 46,
                   kPropGoToButton = 47, kPropCancelButton = 48, kPropPause = 57, kPropResume = 58;
// Properties 43 to 48 give places 1 to 6, and 57 and 58 give 8 and 9; place 7 belongs to none of
// these texts.
int32_t TextIndex(uint16_t property) { return property >= kPropPause ? 8 + (property - kPropPause) : property - 42; }
constexpr uint16_t kPropSearchExpression = 1046;  // of the destination's icon
constexpr int32_t kTitleBytes = 410;
constexpr int32_t kListLines = 3;
constexpr int32_t kStockPlain = 1, kStockBold = 2;
constexpr int32_t kTextPadding = 16;  // labels and buttons are sized to their text + this
constexpr uint32_t kWhereKeywords = 4;

// The dialog's own part of its framework record.
struct FindData {
  DynArray pages;  // SearchHit records (kSearchHitSize bytes each), sorted by page title
  plat::SIZE minimum;  // client size
  plat::SIZE client;
  int32_t lastPercent;
  bool live;     // hits go into the list as they come
  bool drawing;  // a list item is being drawn
};

// Owned here: OpenFindDialog replaces it and message 9 of either dialog deletes it.
LinkInfo* g_link = nullptr;  // the destination that opened the dialog
plat::HWND g_open[2] = {0, 0};  // types 100 and 101

uint32_t Root() { return RootOf(0); }

// RunSearch and FindDialogHit also use a null answer, or a changed one, to notice that the dialog
// has gone.
FindData* DataOf(plat::HWND dialog) {
  return static_cast<FindData*>(Shell().DialogUserData ? Shell().DialogUserData(dialog) : nullptr);
}

std::string TextOf(uint16_t property) {
  char buffer[256];
  DialogText(property, TextIndex(property), buffer, sizeof buffer);
  return buffer;
}

std::string PageTitle(uint32_t page) {
  char title[kTitleBytes] = {};
  NodeGetTitle(page, title, sizeof title);
  StripEscapesAndComment(title);
  return title;
}

// Reads both titles again at each comparison and ignores case.
int ComparePages(const void* a, const void* b, uint32_t) {
  const SearchHit x = SearchHitFromBytes(static_cast<const uint8_t*>(a));
  const SearchHit y = SearchHitFromBytes(static_cast<const uint8_t*>(b));
  return plat::lstrcmpiA(PageTitle(x.page).c_str(), PageTitle(y.page).c_str());
}
constexpr uint32_t kByTitle = ArrayKey(kKeyLong, 0);  // the callback compares; the kind only avoids 2

// Indexes count from 1. When the array has nothing at the index, a default hit is returned.
SearchHit HitAt(FindData* data, uint32_t index) {
  SearchHit hit;
  uint8_t bytes[kSearchHitSize];
  if (ArrayGetAt(&data->pages, index, bytes)) hit = SearchHitFromBytes(bytes);
  return hit;
}

// The fallback keeps the height above 0, as the list's rows and the dialog's minimum height are
// worked out from it.
int32_t LineHeight() {
  const int32_t h = Text().StockFontLineHeight ? Text().StockFontLineHeight(kStockPlain) : 0;
  return h > 0 ? h : plat::kListItemHeight;
}

int32_t StockWidth(plat::HDC dc, int32_t font, const char* text, int32_t length) {
  if (length <= 0) return 0;
  // Without the stock font service the text is measured in the font the DC has selected, so font
  // then makes no difference.
  if (Text().StockTextWidth) return Text().StockTextWidth(dc, font, text, length);
  plat::SIZE size{0, 0};
  plat::GetTextExtentPoint32A(dc, text, length, &size);
  return size.cx;
}

// The width of a text in the dialog's font.
int32_t DialogTextWidth(plat::HWND dialog, const std::string& text) {
  const plat::HDC dc = plat::GetDC(dialog);
  if (!dc) return 0;
  // A DC fresh from GetDC does not have the dialog's font selected, so it is selected for
  // measuring and the old one put back before the release.
  const auto font = static_cast<plat::HFONT>(plat::SendMessageA(dialog, plat::WM_GETFONT, 0, 0));
  const plat::HGDIOBJ old = font ? plat::SelectObject(dc, font) : 0;
  plat::SIZE size{0, 0};
  plat::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old) plat::SelectObject(dc, old);
  plat::ReleaseDC(dialog, dc);
  return size.cx;
}

plat::RECT ItemRect(plat::HWND d, int item) {
  plat::RECT r{0, 0, 0, 0};
  Shell().GetDialogItemRect(d, item, &r);
  return r;
}

void MoveItemBy(plat::HWND d, int item, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
  plat::RECT r = ItemRect(d, item);
  // dx and dy move both edges, while dw and dh are added to the right and bottom edges alone.
  r.left += dx;
  r.right += dx + dw;
  r.top += dy;
  r.bottom += dy + dh;
  Shell().MoveDialogItem(d, item, &r);
}

// Gives an item its text and sizes it to the text (+ padding); the change in width.
int32_t FitItemToText(plat::HWND d, int item, const std::string& text, int32_t atLeast = 0) {
  Shell().SetDialogItemText(d, item, text.c_str());
  const plat::RECT r = ItemRect(d, item);
  // A text 50 wide in an item 80 wide gives a width of 66 and a change of -14, which moves the
  // buttons after it to the left.
  const int32_t width = std::max(DialogTextWidth(d, text) + kTextPadding, atLeast);
  const int32_t change = width - (r.right - r.left);
  MoveItemBy(d, item, 0, 0, change, 0);
  return change;
}

// The order matters: texts and item widths come first, because the minimum size is taken from
// where the items end up. The remembered size comes last and is not allowed below that minimum.
void Layout(plat::HWND d, FindData* data) {
  ShellServices& s = Shell();
  plat::SetWindowTextA(d, TextOf(kPropFindTitle).c_str());
  FitItemToText(d, kFindWordsLabel, TextOf(kPropWordsLabel));
  FitItemToText(d, kFindPagesLabel, TextOf(kPropPagesLabel));
  // The buttons in a row: each after a resized one moves by the changes before it. Pause fits the longer of
  // its two texts.
  int32_t shift = 0;
  const struct {
    int item;
    uint16_t property;
  } row[] = {{kFindFind, kPropFindButton}, {kFindGoTo, kPropGoToButton}, {kFindPause, kPropPause}, {kFindCancel, kPropCancelButton}};
  // If Find grows by 10 and Go To by 5, Go To moves by 10, and Pause by 15 before it is fitted
  // itself.
  for (const auto& b : row) {
    if (shift) MoveItemBy(d, b.item, shift, 0, 0, 0);
    int32_t atLeast = 0;
    if (b.item == kFindPause) atLeast = DialogTextWidth(d, TextOf(kPropResume)) + kTextPadding;
    shift += FitItemToText(d, b.item, TextOf(b.property), atLeast);
  }
  // There is nothing to pause until RunSearch enables the button.
  s.EnableDialogItem(d, kFindPause, 0);
  if (const uint32_t font = Text().StockFontHandle(kStockPlain))
    plat::SendMessageA(plat::GetDlgItem(d, kFindProgress), plat::WM_SETFONT, static_cast<plat::WPARAM>(font), 0);

  // The smallest client: the field and the buttons across, three lines of the list down.
  plat::RECT client{0, 0, 0, 0};
  plat::GetClientRect(d, &client);
  const plat::RECT field = ItemRect(d, kFindWords), list = ItemRect(d, kFindList), cancel = ItemRect(d, kFindCancel);
  // The field's distance from the left edge is kept free on the right as well.
  const int32_t margin = field.left;
  data->minimum.cx = std::max<int32_t>(std::max(field.right, cancel.right) + margin, client.right);
  data->minimum.cy = list.top + kListLines * LineHeight() + 2 + (client.bottom - list.bottom);
  data->minimum.cy = std::min<int32_t>(data->minimum.cy, client.bottom);
  // ResizeTo works out its changes from this size, so it has to be set before SizeWindow can bring
  // a size message.
  data->client = {client.right, client.bottom};
  if (data->minimum.cx > client.right) {  // wider buttons: the dialog and its list grow with them
    SizeWindow(d, FrameFor(d, data->minimum.cx, client.bottom));
  }
  plat::RECT remembered;
  // FindDialog can already answer for d, because message 5 enters it in g_open before it calls
  // Layout.
  const int16_t type = static_cast<int16_t>(FindDialog(kFindContextType) == d ? kFindContextType : kFindWordType);
  if (GetDialogRect(type, &remembered)) {
    const plat::SIZE minimum = FrameFor(d, data->minimum.cx, data->minimum.cy);
    // The right and bottom of the remembered rectangle serve as a width and a height here,
    // measured with the frame.
    SizeWindow(d, {std::max<int32_t>(remembered.right, minimum.cx), std::max<int32_t>(remembered.bottom, minimum.cy)});
  }
}

// The destination's search expression as a text.
std::string SearchExpression() {
  if (!g_link) return {};
  Value v;
  ClearValue(&v);
  std::string out;
  const uint32_t icon = g_link->sourceAgain ? g_link->sourceAgain : g_link->source;
  // A missing property leaves the text empty, and message 5 then neither fills the field nor
  // starts a search.
  if (EvaluateIconProperty(icon, kPropSearchExpression, &v, 0) != kErrNoProperty) {
    ConvertValue(&v, kValueString);
    if (const char* t = LockValueText(&v)) {
      out = t;
      UnlockValueText(&v);
    }
  }
  FreeValue(&v);
  return out;
}

void ShowPercent(plat::HWND d, FindData* data) {
  const int32_t percent = GetSearchPercentComplete();
  // Only a rise is written, so the text is not set again for each hit. RunSearch puts lastPercent
  // to -1 so that even 0% is shown.
  if (percent <= data->lastPercent) return;
  data->lastPercent = percent;
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", percent);
  Shell().SetDialogItemText(d, kFindProgress, text);
}

void InsertRow(plat::HWND d, uint32_t index, uint32_t page) {
  const plat::HWND list = plat::GetDlgItem(d, kFindList);
  // index counts from 1 and the list box from 0. LB_INSERTSTRING does not sort, so the rows keep
  // the order of the array. The text is empty because DrawFoundItem paints the row from the hit.
  const plat::LRESULT at = plat::SendMessageA(list, plat::LB_INSERTSTRING, index - 1, reinterpret_cast<plat::LPARAM>(""));
  if (at >= 0) plat::SendMessageA(list, plat::LB_SETITEMDATA, static_cast<plat::WPARAM>(at), page);
}

void RunSearch(plat::HWND d, FindData* data) {
  ShellServices& s = Shell();
  char words[kFindWordsMax + 1] = {};
  s.GetDialogItemText(d, kFindWords, words, sizeof words);
  s.EnableDialogItem(d, kFindPause, 1);
  if (!words[0]) return;
  // A copy, since message 9 deletes g_link and the dialog may close while the search below runs.
  const LinkInfo link = g_link ? *g_link : LinkInfo{};
  s.ClearList(d, kFindList);
  ArrayClear(&data->pages);
  const uint32_t scope = link.frameworkOnly && Text().EnclosingFramework ? Text().EnclosingFramework(link.source) : 0;
  const uint16_t where = link.searchOptions == 0 ? 2 : link.searchOptions == 1 ? 1 : 0;
  s.SetDialogItemText(d, kFindProgress, "");
  s.ShowDialogItem(d, kFindProgress, 1);
  data->lastPercent = -1;
  // While live is false FindDialogHit appends without sorting or touching the list, so a first
  // slice with many hits costs one sort afterwards.
  data->live = false;
  // The callback gets the dialog's handle and not data, so it can look the data up again and cope
  // with a dialog that has gone.
  StartWordSearch(words, scope, where, IsDbcsCodePage() != 0, link.wordsInContext != 0, true, true, FindDialogHit,
                  reinterpret_cast<void*>(static_cast<uintptr_t>(d)), true);
  // The dialog may have gone while the first slice ran (a hit closing it is not ours to stop).
  if (DataOf(d) != data) return;
  data->live = true;
  ArraySort(&data->pages, kByTitle);
  if (!link.wordsInContext) {
    // i moves on only when nothing was deleted, because the next hit then slides into place i.
    // Pages 7, 7, 7, 9 lose two entries with i still at 2 and end as 7, 9.
    for (uint32_t i = 2; i <= ArrayCount(&data->pages);) {
      if (HitAt(data, i).page == HitAt(data, i - 1).page) ArrayDeleteAt(&data->pages, i);
      else ++i;
    }
  }
  s.SetDialogItemRedraw(d, kFindList, 0);
  for (uint32_t i = 1; i <= ArrayCount(&data->pages); ++i) InsertRow(d, i, HitAt(data, i).page);
  s.SetDialogItemRedraw(d, kFindList, 1);
  if (ArrayCount(&data->pages)) s.SetListSelection(d, kFindList, 1);
  s.SelectDialogItemText(d, kFindWords, 0, -1);
  // A search that ended within the first slice leaves nothing to pause.
  if (GetSearchPercentComplete() >= 100) s.EnableDialogItem(d, kFindPause, 0);
}

// Draws one run of an item from x (a cell to the item's right, or to left + limit) vertically centred; its width.
int32_t DrawTextCell(const DialogDrawItem& item, int32_t x, int32_t limit, const char* text, int32_t length,
                     int32_t font) {
  const plat::RECT& r = item.rect;
  const int32_t left = r.left + std::min<int32_t>(x, 32767);
  const int32_t right = limit > 0 ? r.left + limit : r.right;
  if (length <= 0 || left >= right) return 0;
  const int32_t width = StockWidth(item.dc, font, text, length);
  // The clip region and the background mode set below are undone together by RestoreDC.
  const int saved = plat::SaveDC(item.dc);
  plat::IntersectClipRect(item.dc, left, r.top, right, r.bottom);
  const plat::RECT under{left, r.top, std::min(left + width, right), r.bottom};
  const plat::HBRUSH bg = plat::CreateSolidBrush(plat::GetBkColor(item.dc));
  plat::FillRect(item.dc, &under, bg);
  plat::DeleteObject(bg);
  const int32_t ascent = Text().StockFontAscent ? Text().StockFontAscent(font) : LineHeight() * 3 / 4;
  // In a row 20 high from 100, with a line height of 16 and an ascent of 12, the baseline is 100 +
  // 2 + 12 = 114. TextOutA takes the top of the text by default, so the ascent is taken off again
  // there, giving 102.
  const int32_t baseline = r.top + (r.bottom - r.top - LineHeight()) / 2 + ascent;
  if (Text().StockTextOut) {
    Text().StockTextOut(item.dc, font, left, baseline, text, length);
  } else {
    plat::SetBkMode(item.dc, plat::TRANSPARENT);
    plat::TextOutA(item.dc, left, baseline - ascent, text, length);
  }
  plat::RestoreDC(item.dc, saved);
  // This is the full width even when the run was clipped, so a run that follows starts past the
  // edge and is skipped.
  return width;
}

// Carries the DC to MeasurePlain through FitExcerpt's untyped context.
struct MeasureIn {
  plat::HDC dc;
};
int32_t MeasurePlain(const char* text, int32_t length, void* context) {
  return StockWidth(static_cast<MeasureIn*>(context)->dc, kStockPlain, text, length);
}

void DrawFoundItem(plat::HWND d, FindData* data, const DialogDrawItem& item, int32_t titleOffset, int32_t column) {
  // drawing keeps a nested draw request out while a row is being painted. A row with no hit behind
  // it, -1 included, is left alone.
  if (data->drawing || item.row < 0 || static_cast<uint32_t>(item.row) >= ArrayCount(&data->pages)) return;
  data->drawing = true;
  const SearchHit hit = HitAt(data, static_cast<uint32_t>(item.row) + 1);
  const plat::COLORREF back = plat::GetSysColor(item.selected ? plat::COLOR_HIGHLIGHT : plat::COLOR_WINDOW);
  const plat::COLORREF fore = plat::GetSysColor(item.selected ? plat::COLOR_HIGHLIGHTTEXT : plat::COLOR_WINDOWTEXT);
  const plat::COLORREF oldBack = plat::SetBkColor(item.dc, back);
  const plat::COLORREF oldFore = plat::SetTextColor(item.dc, fore);
  const plat::HBRUSH brush = plat::CreateSolidBrush(back);
  plat::FillRect(item.dc, &item.rect, brush);
  plat::DeleteObject(brush);
  const std::string title = PageTitle(hit.page);
  // Beside an excerpt the title is cut 8 pixels before the column; with column 0 it may fill the
  // row.
  DrawTextCell(item, titleOffset, column > 0 ? column - 8 : 0, title.c_str(), static_cast<int32_t>(title.size()), kStockPlain);
  if (column > 0 && hit.where != kWhereKeywords) {
    std::string excerpt;
    int32_t offset = 0;
    if (HitExcerpt(hit, kExcerptChars, &excerpt, &offset) == 1) {
      // start and end are both part of the hit, so 10 to 14 is 5 characters.
      int32_t length = std::max<int32_t>(hit.end - hit.start + 1, 0);
      MeasureIn in{item.dc};
      // Keeps 20 pixels free at the right: in a row from 0 to 400 with the column at 150, the
      // excerpt gets 230.
      FitExcerpt(&excerpt, &offset, &length, item.rect.right - 20 - (item.rect.left + column), MeasurePlain, &in);
      const char* p = excerpt.c_str();
      const auto size = static_cast<int32_t>(excerpt.size());
      // After clamping, the three runs below cover the excerpt exactly once and none has a
      // negative length.
      offset = std::clamp<int32_t>(offset, 0, size);
      length = std::clamp<int32_t>(length, 0, size - offset);
      int32_t x = column;
      x += DrawTextCell(item, x, 0, p, offset, kStockPlain);
      x += DrawTextCell(item, x, 0, p + offset, length, kStockBold);
      DrawTextCell(item, x, 0, p + offset + length, size - offset - length, kStockPlain);
    }
  }
  plat::SetBkColor(item.dc, oldBack);
  plat::SetTextColor(item.dc, oldFore);
  (void)d;
  data->drawing = false;
}

// width and height are those of the client area. The list takes up the change and the buttons only
// move down. With a minimum width of 300, a client 400 wide and 250 asked for, the list shrinks by
// 100 and the window is put back to 300; as client is already 300 by then, a size message for that
// width finds nothing left to change.
void ResizeTo(plat::HWND d, FindData* data, int32_t width, int32_t height) {
  const int32_t w = std::max(width, data->minimum.cx), h = std::max(height, data->minimum.cy);
  const int32_t dx = w - data->client.cx, dy = h - data->client.cy;
  data->client = {w, h};
  if (dx || dy) MoveItemBy(d, kFindList, 0, 0, dx, dy);
  if (dy)
    for (int item : {kFindFind, kFindCancel, kFindGoTo, kFindPause}) MoveItemBy(d, item, 0, dy, 0, 0);
  if (w != width || h != height) SizeWindow(d, FrameFor(d, w, h));
}

int16_t TypeOfDialog(plat::HWND d) { return d == g_open[1] ? kFindContextType : kFindWordType; }

// column is where the excerpts begin in a list row, or 0 for titles alone. Cases that break, and
// unknown messages, go on to the framework's default handler.
int32_t Handle(int32_t message, DialogEvent* e, int32_t column) {
  ShellServices& s = Shell();
  const plat::HWND d = e->dialog;
  FindData* data = DataOf(d);
  switch (message) {
    case 0:
      return PlaceAtRemembered(static_cast<int16_t>(e->type), e);
    case 5: {
      if (!data) break;
      g_open[e->type == kFindContextType ? 1 : 0] = d;
      // Built in place in the dialog's user data, whose size message 48 answers. Message 9 has to
      // free the array by hand.
      new (data) FindData{};
      ArrayCreate(&data->pages, kSearchHitSize, ComparePages);
      data->lastPercent = -1;
      Layout(d, data);
      const std::string words = SearchExpression();
      if (!words.empty()) {
        s.SetDialogItemText(d, kFindWords, words.c_str());
        // RunSearch reads the words back from the field, so they are put there first.
        if (g_link && g_link->searchAtOnce) RunSearch(d, data);
      }
      break;
    }
    case 9:
      // TypeOfDialog looks in g_open, so this comes before the entry is cleared below.
      RememberPlace(TypeOfDialog(d), d);
      // Starting an empty search without a callback comes before the pages are freed, since a hit
      // of the search still running would be appended to them.
      StartWordSearch("", 0, 0, false, false, false, false, nullptr, nullptr, false);
      if (data) ArrayFree(&data->pages);
      delete g_link;
      g_link = nullptr;
      if (!NodeGetAttr(Root(), kAttrCloseAfterGoTo)) StopSearchHighlight();
      for (plat::HWND& open : g_open)
        if (open == d) open = 0;
      break;
    case 10: {
      if (!data) break;
      const bool call = g_link && g_link->call;
      if (e->item == static_cast<uint32_t>(kFindFind)) {
        if (e->kind == kDlgEventClick) RunSearch(d, data);
        return 0;
      }
      if (e->item == static_cast<uint32_t>(kFindList)) {
        if (e->kind == kDlgEventDoubleClick) GoToSelectedPage(d, kFindList, call, false);
        else if (e->kind == kDlgEventMeasure) return LineHeight();
        else if (e->kind == kDlgEventDraw && e->data)
          DrawFoundItem(d, data, *static_cast<DialogDrawItem*>(e->data), 2, column);
        return 0;
      }
      if (e->item == static_cast<uint32_t>(kFindGoTo)) {
        GoToSelectedPage(d, kFindList, call, false);
        return 0;
      }
      if (e->item == static_cast<uint32_t>(kFindPause)) {
        const int32_t state = ToggleSearchPause();
        // The button names what the next click does: Resume after an answer of 0xFFFF, Pause after
        // another non-zero one. An answer of 0 leaves the text as it is.
        if (state) s.SetDialogItemText(d, kFindPause, TextOf(state == 0xFFFF ? kPropResume : kPropPause).c_str());
        return 0;
      }
      if (e->item == static_cast<uint32_t>(kFindProgress) && e->kind == kDlgEventDraw && e->data) {
        const auto* item = static_cast<DialogDrawItem*>(e->data);
        plat::FrameRect(item->dc, &item->rect, static_cast<plat::HBRUSH>(plat::GetStockObject(plat::BLACK_BRUSH)));
        return 0;
      }
      break;
    }
    case 23:
      if (data) ResizeTo(d, data, e->x, e->y);
      return 0;
    case 24: {
      auto* track = static_cast<plat::POINT*>(e->data);
      if (track && data) {
        // The minimum is kept as a client size, while the tracking limit is for the whole window,
        // so the frame is added here.
        const plat::SIZE frame = FrameFor(d, data->minimum.cx, data->minimum.cy);
        track->x = frame.cx;
        track->y = frame.cy;
      }
      return 0;
    }
    case 26:
      return 2;
    case 32:
      s.CloseDialog(d, kFindCancel, 1);
      return 0;
    case 48:
      return static_cast<int32_t>(sizeof(FindData));
    case 11:
      return 0;
    default:
      break;
  }
  return s.DefaultDialogHandler(message, e, 0);
}

// The left edge of item 10 in the list's coordinates: where the excerpt column begins.
int32_t ColumnOffset(plat::HWND d) {
  const plat::RECT column = ItemRect(d, kFindColumn), list = ItemRect(d, kFindList);
  // When the column does not lie to the right of the list's edge the answer is 0, and the rows are
  // drawn without excerpts.
  return column.left > list.left ? column.left - list.left : 0;
}

}  // namespace

int32_t FindDialogProc(int32_t message, DialogEvent* e) { return e ? Handle(message, e, 0) : 0; }

int32_t FindContextDialogProc(int32_t message, DialogEvent* e) {
  if (!e) return 0;
  // Only drawing a list row uses the offset, so other items and messages get 0.
  const int32_t column = message == 10 && e->item == static_cast<uint32_t>(kFindList) ? ColumnOffset(e->dialog) : 0;
  return Handle(message, e, column);
}

plat::HWND FindDialog(int16_t type) {
  const plat::HWND d = g_open[type == kFindContextType ? 1 : 0];
  // A remembered handle counts only while its window still exists.
  return d && plat::IsWindow(d) ? d : 0;
}

// Called by the word search with a hit, and with neither state nor hit at its end. It answers 1 on
// each path, even when the dialog has gone.
int32_t FindDialogHit(SearchState* state, const SearchHit* hit, void* context) {
  const auto d = static_cast<plat::HWND>(reinterpret_cast<uintptr_t>(context));
  FindData* data = DataOf(d);
  if (!data) return 1;
  ShellServices& s = Shell();
  if (!state && !hit) s.EnableDialogItem(d, kFindPause, 0);  // the search ended
  if (hit) {
    SearchHit h = *hit;
    const bool pagesOnly = state && state->options[kSearchOptReportPages];
    const bool keepEvery = state && state->options[kSearchOptDuplicates];
    // In a pages-only search the hit's page is looked up from its icon, and a hit without a page
    // is dropped.
    if (pagesOnly) h.page = Text().FrameworkPageOf ? Text().FrameworkPageOf(h.icon) : 0;
    bool take = !pagesOnly || h.page != 0;
    // Before live is set repeated pages are let in, because RunSearch thins them out after its
    // sort.
    if (take && data->live && !keepEvery) {
      for (uint32_t i = 1; i <= ArrayCount(&data->pages) && take; ++i) take = HitAt(data, i).page != h.page;
    }
    if (take) {
      uint8_t bytes[kSearchHitSize];
      SearchHitToBytes(h, bytes);
      const uint32_t at = ArrayAppend(&data->pages, bytes);
      // The array and the search's own hit store must agree: if AppendHit refuses, the entry is
      // taken back and neither the match count nor the list changes.
      if (at && !AppendHit(h)) {
        ArrayDeleteAt(&data->pages, at);
      } else if (at) {
        SetMatchCount(GetSearchMatchCount() + 1);
        if (data->live) {
          ArraySort(&data->pages, kByTitle);
          // The sort has moved the new hit, so it is looked for again to learn at which row the
          // list needs it.
          for (uint32_t i = 1; i <= ArrayCount(&data->pages); ++i) {
            const SearchHit sorted = HitAt(data, i);
            if (sorted.page == h.page && sorted.icon == h.icon && sorted.start == h.start && sorted.object == h.object) {
              InsertRow(d, i, h.page);
              break;
            }
          }
        }
      }
    }
  }
  ShowPercent(d, data);
  return 1;
}

// Shortens the excerpt until measure finds it no wider than width, keeping the found words at
// offset and length for as long as there is other text to cut. Spaces and punctuation at a cut end
// go too, so the excerpt begins and ends with a word. If nothing fits, the text ends up empty.
void FitExcerpt(std::string* text, int32_t* offset, int32_t* length, int32_t width, MeasureText measure, void* context) {
  if (!text || !offset || !length || !measure) return;
  std::string& s = *text;
  auto loose = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || std::ispunct(static_cast<unsigned char>(c)); };
  auto dropFront = [&] {
    s.erase(0, 1);
    // offset goes down with each character removed in front, so it stays on the same word.
    --*offset;
  };
  *offset = std::clamp<int32_t>(*offset, 0, static_cast<int32_t>(s.size()));
  while (*offset > 0 && !s.empty() && loose(s[0])) dropFront();
  auto fits = [&] { return measure(s.c_str(), static_cast<int32_t>(s.size()), context) <= width; };
  while (!s.empty() && !fits()) {
    const int32_t before = std::max(*offset, 0);
    const int32_t after = static_cast<int32_t>(s.size()) - before - std::max(*length, 0);
    // The longer side is cut first. With 12 characters before the words and 13 after, two go from
    // the end, leaving 11, and then one from the front. With nothing left in front the end is cut,
    // even into the found words.
    if (after >= before || before == 0) {
      s.pop_back();
      while (!s.empty() && loose(s.back())) s.pop_back();
    } else {
      dropFront();
      while (!s.empty() && loose(s[0])) dropFront();
    }
    // An offset of -1 with a length of 5 becomes offset 0 and length 4.
    if (*offset < 0) {  // the cut went into the found words
      *length += *offset;
      *offset = 0;
    }
    *length = std::clamp<int32_t>(*length, 0, static_cast<int32_t>(s.size()) - *offset);
  }
}

void OpenFindDialog(const LinkInfo* link) {
  if (!link) return;
  const int16_t type = link->wordsInContext ? kFindContextType : kFindWordType;
  const int16_t other = type == kFindContextType ? kFindWordType : kFindContextType;
  ShellServices& s = Shell();
  // Closing the other dialog deletes g_link, so it has to happen before the new destination is put
  // there.
  if (const plat::HWND open = FindDialog(other)) s.CloseDialog(open, kFindCancel, 1);
  LinkInfo* copy = new (std::nothrow) LinkInfo(*link);
  if (!copy) {
    // Without a copy of the new destination a dialog still open would go on searching for the old
    // one, so both are closed.
    for (int16_t t : {kFindWordType, kFindContextType})
      if (const plat::HWND open = FindDialog(t)) s.CloseDialog(open, kFindCancel, 1);
    return;
  }
  delete g_link;
  g_link = copy;
  // A dialog already open is only enabled and brought up, with its words and list as they were.
  // The new destination counts from its next search on.
  if (const plat::HWND open = FindDialog(type)) {
    plat::EnableWindow(open, 1);
    plat::SetWindowPos(open, 0, 0, 0, 0, 0, plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_SHOWWINDOW);
    return;
  }
  if (s.OpenDialog) s.OpenDialog(type, Root(), nullptr, 0);
}

void InstallFindWordDialogs() {
  // The handler table begins at kDialogTypeFirst, so that is taken off each type.
  DialogHandlers()[kFindWordType - kDialogTypeFirst] = FindDialogProc;
  DialogHandlers()[kFindContextType - kDialogTypeFirst] = FindContextDialogProc;
  NavDialogs().OpenFindWord = OpenFindDialog;
  // The kernel stopping closes every page dialog as cancelled.
  SearchLinks().CloseSearchDialogs = [] {
    for (plat::HWND d : {FindDialog(kFindWordType), FindDialog(kFindContextType), RecentPagesDialog()})
      if (d && Shell().CloseDialog) Shell().CloseDialog(d, kFindCancel, 1);
  };
}
