// Hot-text links: where a link of a text or of a Navigate-like icon goes (a LinkInfo), the framework an
// icon belongs to and the page that holds it, and the text that describes a link's destination.
//
// A text links through its runs: a style run whose style names a link icon (that icon's own link is
// followed), an icon-link run (the icon numbered by its value) or a run that carries the link settings
// in its four value bytes; a kind-5 run gives the link's code word.
#pragma once
#include <cstddef>
#include <cstdint>

#include "text/services.h"

// Link attributes of an icon (type-specific bytes; the same codes read a kind-3 run's value bytes).
constexpr uint32_t kAttrLinkKind = 0x20204F0;
constexpr uint32_t kAttrLinkCall = 0x2020308;
constexpr uint32_t kAttrLinkFrameworkOnly = 0x2020204;
constexpr uint32_t kAttrLinkSearchOptions = 0x2020003;
constexpr uint32_t kAttrLinkSearchAtOnce = 0x2030780;
constexpr uint32_t kAttrLinkWordsInContext = 0x2030640;
// The u16 number of the icon linked to, in the icon's own file.
constexpr uint32_t kAttrLinkTarget = 0x4000002;

// The string-table group of the destination texts (twelve entries).
constexpr int32_t kLinkTextGroup = 7132;

uint32_t EnclosingFramework(uint32_t icon);
uint32_t FrameworkPageOf(uint32_t icon);
uint32_t IconLinkTarget(uint32_t icon);
// 1 when the icon links somewhere (a kind other than 0, or a target).
int32_t ReadLinkInfo(uint32_t icon, LinkInfo* out);
// 1 with the link of the runs overlapping [from, to) of the icon's text.
int32_t LinkInfoAtText(uint32_t icon, EditRecord* edit, int32_t from, int32_t to, LinkInfo* out);
// Writes the text describing where the icon's link goes (at most size - 1 characters); gives its length.
int32_t DescribeLinkTarget(uint32_t icon, char* buffer, int32_t size);

// Puts these, the word index's keyword lists and the search engine into Text().
void InstallHotLinkServices();
