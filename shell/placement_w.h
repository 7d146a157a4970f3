// Placement of the presentation window as the piece asks (size setting, stored rectangle, caption, menu
// bar, centring), maximising only to clear a task bar, and the standard window metrics a piece may ask for
// while it runs. The piece's settings are attributes and property 21 of its root icon.
#pragma once
#include <cstdint>

#include "platform/core.h"

// Root-icon attributes of the window.
constexpr uint32_t kAttrSizeSetting = 0x20004F0;
constexpr uint32_t kAttrWindowCaption = 0x2000102;
constexpr uint32_t kAttrMenuBar = 0x2000204;
constexpr uint32_t kAttrMenuOverlays = 0x2010640;
constexpr uint32_t kAttrCentred = 0x2080780;
constexpr uint32_t kAttrStandardMetrics = 0x20A0204;
constexpr uint16_t kPropPieceRect = 21;

// {left, top, width, height}.
struct PieceRect {
  int32_t left = 0, top = 0, width = 0, height = 0;
};

// The client size of a size setting (0 to 15); any other gives the presentation's client size less twice
// the frame.
void SizeOfSetting(int32_t setting, int32_t* width, int32_t* height);
int32_t TitleBarWanted();
int32_t PresentationRectForKind(int32_t setting, PieceRect* out);
int32_t GetPieceWindowRect(PieceRect* out);
int32_t FillsScreenHeight();
// Non-zero while the piece keeps the presentation window from being dragged by its caption.
int32_t CaptionDragLocked();
void AdjustRectForMenuBar(plat::RECT* rect);

void InitMainWindowPlacement(plat::HWND window);
void FitMainWindow(plat::HWND window, int32_t onlyWhenChanged);
void CentreMainWindow(plat::HWND window);
void RecentreOnDisplayChange(plat::HWND window);
void SetMainCaption(int32_t on);
void MaximizeMainWindow();
void RestoreMainWindow();
int32_t TaskbarOverlaps();
// A WM_GETMINMAXINFO's MINMAXINFO (lParam).
void FillMainMinMaxInfo(plat::LPARAM lParam);
int32_t MaximisedByRuntime();

void SaveWindowMetrics();
void ApplyPieceWindowMetrics();
void RestoreWindowMetrics();
int32_t WindowMetricsChanged();

void ClientToWindowPoint(plat::POINT* point, int32_t convert);
void ClientToWindowRect(plat::RECT* rect, int32_t convert, int32_t bothCorners);
// 1 when the icon has the property: its four i16 {left, top, right, bottom}, then ClientToWindowRect.
int32_t GetIconRectProperty(uint32_t icon, uint16_t tag, plat::RECT* out, int32_t convert, int32_t bothCorners);
