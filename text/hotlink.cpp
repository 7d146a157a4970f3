/*
 * Finds where links lead, from an icon's attributes or from the runs of a text, and words the
 * destination for display. ReadLinkInfo decodes an icon's own link; LinkInfoAtText gathers a link
 * from the overlapping runs and falls back on ReadLinkInfo for the icon a style names.
 * DescribeLinkTarget picks a string by link kind and may add the target's title, which can lead
 * back into it, so a shared depth counter bounds the nesting. InstallHotLinkServices puts these
 * functions, and those of the search and the word index, into the Text() table.
 */
#include "text/hotlink.h"

#include <cstring>

#include "base/node.h"
#include "base/str.h"
#include "base/str_w.h"
#include "expr/title.h"
#include "text/edit.h"
#include "text/editruns.h"
#include "text/fontlayer_w.h"
#include "text/search.h"
#include "text/stem.h"
#include "text/styles.h"
#include "text/wordindex.h"

namespace {

constexpr uint16_t kCodeSearch = 1046;
constexpr uint16_t kCodeCalculated = 1045;
constexpr int kRunStyle = 1, kRunIconLink = 2, kRunLinkBytes = 3, kRunLinkCode = 5;
// Links between untitled Navigate icons describe each other's titles; a cycle must end.
constexpr int kDescribeDepthMax = 4;
// Raised only around GetIconTitle, so it counts the descriptions now in progress.
int g_describe_depth = 0;

// A link attribute applied to the four bytes of a kind-3 run's value as to an icon's type-specific bytes.
uint32_t FromValue(uint32_t value, uint32_t code) {
  // The code packs byte number plus 2, shift and mask. kAttrLinkKind, 0x20204F0, means byte 0,
  // shift 4, mask 0xF0, so a value whose low byte is 0x83 gives 8. A byte number below 2 wraps to
  // a large unsigned value and is refused by the next test.
  const uint32_t byte = ((code >> 16) & 0xFF) - 2, shift = (code >> 8) & 31, mask = code & 0xFF;
  if (byte > 3) return 0;
  return (((value >> (8 * byte)) & 0xFF) & mask) >> shift;
}

uint16_t CodeOfKind(uint32_t kind) { return kind == 8 ? kCodeSearch : kind == 9 ? kCodeCalculated : 0; }

}  // namespace

uint32_t EnclosingFramework(uint32_t icon) {
  // The climb starts at the parent, so a framework gives the one around it, not itself. The guard
  // ends the climb if damaged parent links form a loop.
  int guard = 0;
  for (uint32_t p = NodeParent(icon); p && guard < 4096; p = NodeParent(p), ++guard)
    if (NodeGetType(p) == kNodeFramework) return p;
  return 0;
}

uint32_t FrameworkPageOf(uint32_t icon) {
  int guard = 0;
  for (uint32_t n = icon; n && guard < 4096; n = NodeParent(n), ++guard) {
    const uint32_t parent = NodeParent(n);
    // Being inside a framework is not enough: the icon on the path must hang in the framework's
    // list 2. The icon itself is tested first, so a page gives itself.
    if (parent && NodeGetType(parent) == kNodeFramework && NodeListOfChild(parent, n) == 2) return n;
  }
  return 0;
}

uint32_t IconLinkTarget(uint32_t icon) {
  const uint32_t number = NodeGetAttr(icon, kAttrLinkTarget);
  // The upper half of an icon id is its file: number 9 read from icon 0x00030005 gives 0x00030009.
  return number ? (icon & 0xFFFF0000u) | number : 0;
}

int32_t ReadLinkInfo(uint32_t icon, LinkInfo* out) {
  LinkInfo l;
  l.kind = static_cast<uint16_t>(NodeGetAttr(icon, kAttrLinkKind));
  // The target is read for kind 0 alone; other kinds keep the default one. The result is written
  // to out even when the icon has no link.
  if (l.kind == 0) l.target = IconLinkTarget(icon);
  l.call = NodeGetAttr(icon, kAttrLinkCall);
  l.frameworkOnly = static_cast<uint16_t>(NodeGetAttr(icon, kAttrLinkFrameworkOnly));
  l.searchOptions = static_cast<uint16_t>(NodeGetAttr(icon, kAttrLinkSearchOptions));
  l.searchAtOnce = NodeGetAttr(icon, kAttrLinkSearchAtOnce);
  l.wordsInContext = NodeGetAttr(icon, kAttrLinkWordsInContext);
  l.source = l.sourceAgain = icon;
  l.code = CodeOfKind(l.kind);
  if (out) *out = l;
  return l.kind != 0 || l.target != 0 ? 1 : 0;
}

int32_t LinkInfoAtText(uint32_t icon, EditRecord* edit, int32_t from, int32_t to, LinkInfo* out) {
  LinkInfo l;
  l.source = l.sourceAgain = icon;
  const EditHandle h = EditHandleOf(edit);
  const uint16_t file = h ? EditFileSlot(h) : 0;
  bool found = false;
  uint32_t styleLink = 0;
  TextRun run;
  for (int32_t k = 1; h && EditGetRun(h, k, &run); ++k) {
    // Both ranges exclude their end, so a run ending at 10 does not touch a selection starting at
    // 10.
    if (!(run.start < to && run.end > from)) continue;
    switch (run.kind) {
      case kRunStyle:
        // Only remembered here: a link carried by the runs themselves wins over the style's,
        // whatever their order.
        if (const uint16_t linked = StyleLinkedIcon(static_cast<int32_t>(run.value), file))
          styleLink = static_cast<uint32_t>(file) << 16 | linked;
        break;
      case kRunIconLink: {
        const auto number = static_cast<int32_t>(run.value);
        // A number above 0xFFFF would spill into the file half of the id, so it gives no target.
        l.target = number >= 1 && number <= 0xFFFF ? static_cast<uint32_t>(file) << 16 | static_cast<uint32_t>(number) : 0;
        if (l.target && NodeIsValid(l.target)) found = true;
        break;
      }
      case kRunLinkBytes:
        found = true;
        l.kind = static_cast<uint16_t>(FromValue(run.value, kAttrLinkKind));
        l.call = FromValue(run.value, kAttrLinkCall);
        l.frameworkOnly = static_cast<uint16_t>(FromValue(run.value, kAttrLinkFrameworkOnly));
        l.searchOptions = static_cast<uint16_t>(FromValue(run.value, kAttrLinkSearchOptions));
        l.searchAtOnce = FromValue(run.value, kAttrLinkSearchAtOnce);
        l.wordsInContext = FromValue(run.value, kAttrLinkWordsInContext);
        break;
      // The code word alone does not make a link; found stays as it was.
      case kRunLinkCode: l.code = static_cast<uint16_t>(run.value); break;
      default: break;
    }
  }
  if (!found && styleLink) {
    LinkInfo linked;
    if (ReadLinkInfo(styleLink, &linked)) {
      // Replaces what the runs gave, code word included. Afterwards source names the icon holding
      // the text, while sourceAgain still names the icon the style links to.
      l = linked;
      l.source = icon;
      found = true;
    }
  }
  if (!found) {
    if (out) {
      *out = LinkInfo{};
      out->source = out->sourceAgain = icon;
    }
    return 0;
  }
  if (out) *out = l;
  return 1;
}

int32_t DescribeLinkTarget(uint32_t icon, char* buffer, int32_t size) {
  if (!buffer || size < 1) return 0;
  buffer[0] = '\0';
  const uint32_t kind = NodeGetAttr(icon, kAttrLinkKind);
  const uint32_t target = IconLinkTarget(icon);
  int32_t text = 0;
  switch (kind) {
    // Kind 0 or 12 without a target gives text 0, with the icon itself as target text 11, with
    // another icon text 9. Only text 9 gets a title added.
    case 0:
    case 12: text = target ? (target == icon ? 11 : 9) : 0; break;
    case 1: case 2: case 3: case 4: case 5: text = static_cast<int32_t>(kind); break;
    case 6: text = 7; break;
    case 7: text = 6; break;
    case 8: case 13: text = 10; break;
    case 9: case 14: text = 8; break;
    default: text = 0; break;
  }
  LoadResString(buffer, size, kLinkTextGroup, text);
  // At the depth limit the general text stands without a title, which ends a cycle of untitled
  // icons.
  if (text == 9 && g_describe_depth < kDescribeDepthMax) {
    ++g_describe_depth;
    char title[kTitleMax + 3];
    // GetIconTitle is told of two bytes fewer than the array has, leaving QuoteString room to
    // lengthen the title.
    GetIconTitle(target, title, kTitleMax + 1);
    --g_describe_depth;
    QuoteString(title, sizeof title);
    const size_t used = std::strlen(buffer), extra = std::strlen(title);
    // The title is added whole or not at all. With 10 characters used, a title of 8 needs 20
    // bytes: the text, a blank, the title and the NUL.
    if (used + 1 + extra < static_cast<size_t>(size)) {
      buffer[used] = ' ';
      std::memcpy(buffer + used + 1, title, extra + 1);
    }
  }
  return static_cast<int32_t>(std::strlen(buffer));
}

void InstallHotLinkServices() {
  TextServices& t = Text();
  t.EnclosingFramework = EnclosingFramework;
  t.FrameworkPageOf = FrameworkPageOf;
  t.ReadLinkInfo = ReadLinkInfo;
  t.LinkInfoAtText = [](uint32_t icon, EditRecord* edit, int32_t start, int32_t end, uint8_t* link) -> int32_t {
    LinkInfo l;
    const int32_t found = LinkInfoAtText(icon, edit, start, end, &l);
    // The service hands the link over as bytes. They are written even when nothing was found,
    // since LinkInfoAtText fills l in both cases.
    if (link) LinkInfoToBytes(l, link);
    return found;
  };
  t.DescribeLinkTarget = DescribeLinkTarget;
  t.LoadIconWordList = LoadIconWordList;
  t.LoadStemTables = LoadStemTables;
  t.FreeStemTables = FreeStemTables;
  t.SearchBegin = SearchBegin;
  t.SearchContinue = SearchContinue;
  t.SearchReset = SearchReset;
  t.IconTextOf = IconTextOf;
  t.StockTextWidth = [](plat::HDC dc, int32_t font, const char* text, int32_t length) -> int32_t {
    return StockTextWidth(dc, font, text, length);
  };
  t.StockTextOut = StockTextOut;
  t.StockFontAscent = StockFontAscent;
  t.StockFontLineHeight = StockFontLineHeight;
}
