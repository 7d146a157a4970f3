// Match marks: an Interaction's object of kind 8 (sub id 3) draws a small box beside every area response
// whose mark-after-match option is set: symbol 52 (a box with a marked centre) once the response has been
// taken, else symbol 53 (an empty box). The mark's point is (area left + 14, the area's vertical middle),
// its square the 24 x 24 pixels around it. The object itself is never hit and never moved.
#pragma once
#include <cstdint>

#include "display/services.h"

struct DisplayObject;

constexpr uint16_t kMatchMarkSub = 3;
constexpr int32_t kMatchMarkLayer = 0x100000;
constexpr uint32_t kAttrMarkOption = 0x10b0308;

// 1 with the response's mark square (it has the option and an area).
int32_t MatchMarkRect(uint32_t response, plat::RECT* out);
// The square of a mark beside an area.
plat::RECT MarkSquareBeside(const plat::RECT& area);
void ShowMatchMark(uint32_t interaction);
void EraseMatchMark(uint32_t interaction);
// The response's mark follows its area: the old square (from the area before, when given) and the new one
// are queued for repainting.
void UpdateMatchMark(uint32_t response, const plat::RECT* oldArea);
int32_t MatchMarkProc(DisplayObject* object, uint16_t message, void* parameter);

// The symbol drawing (52 marked, 53 empty) at a point; the shell's symbols stand in until they exist.
struct MatchMarkLinks {
  void (*DrawSymbol)(plat::HDC dc, int32_t symbol, int32_t x, int32_t y) = [](plat::HDC, int32_t, int32_t, int32_t) {};
};
MatchMarkLinks& MatchMarkLink();

// Fills the match-mark entries of Later() and the response links.
void InstallMatchMarkServices();
