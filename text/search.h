// The word search engine: a time-sliced walk over a piece's icons that looks for words (with the
// wildcards "?" and "*", or as a boolean word expression) in the texts of Display and Interaction icons
// and in the icons' keyword lists, and reports each place found. The caller owns the request and the
// state (text/services.h) and drives the search with repeated SearchContinue calls.
//
// The walk: an icon, then its ordinary children, then the entry and the exit pane of a Framework, then
// its next sibling; the icons not taken yet wait on a stack. With a last icon the walk ends with that
// icon's subtree (walk mode 9: at the last icon itself). An icon set given in the request is searched in
// its order instead. A backward search collects the whole walk first and takes it from the end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "text/services.h"

// The first slice of a time-sliced search and the slices after it.
constexpr uint32_t kSearchFirstSliceMs = 2000;
constexpr uint32_t kSearchSliceMs = 50;
// Attribute of an icon that a restricted search (option 23) leaves out.
constexpr uint32_t kAttrNotSearchable = 0x2030204;

int32_t SearchBegin(SearchState* state, const SearchRequest* request);
int32_t SearchContinue(SearchState* state, const SearchRequest* request);
void SearchReset(SearchState* state);
// The copy of the last request SearchBegin was given.
const SearchRequest* SearchLastRequest();

// The matcher's fast path (a pattern without wildcards in single-byte text, compared byte by byte) is on
// by default; off, every start runs through the wildcard matcher. Both find the same places: tests run
// both ways and compare.
void SetSearchFastPaths(bool on);
bool SearchFastPaths();

// The walk by itself: the icon the walk is on, and a step to the next one (1, or 0 at the end).
uint32_t SearchCurrentIcon(const SearchState* state);
int32_t SearchNextIcon(SearchState* state, const SearchRequest* request);

// 1 when a found word holds delimiters: one of ! ( ) * / < > ? [ ] { } ` anywhere, or one of " ' , - . : ;
// as its first or last character.
int32_t WordHasDelimiters(const char* word);

// The texts of an icon's display picture in picture order, with their characters (embedded values
// evaluated, or left as stored) and rectangles; a text that cannot be read is passed over but keeps its
// number. Gives false when the picture cannot be read at all.
struct IconText {
  std::string chars;
  plat::RECT rect{0, 0, 0, 0};
  bool readable = false;
};
bool CollectIconTexts(uint32_t icon, bool evaluate, std::vector<IconText>* out);
// Text number n of the icon's picture as a new NUL-terminated block (Text().IconTextOf), or 0.
MemHandle IconTextOf(uint32_t icon, uint16_t n);
