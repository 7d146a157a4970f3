#include "engine/executive.h"

uint32_t StartEngine() { return 1; }
void RunIdleLoop(uint16_t) {}
uint32_t IdleStep(uint16_t) { return 1; }
uint32_t RunEngineStep() { return 1; }
void WakeIdleLoop() {}
void RestartPiece() {}
void RequestQuit(int16_t, uint32_t) {}
uint32_t QuitEngine(uint16_t, uint32_t) { return 0; }
void ShowAlertAndMaybeQuit(int16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ReportDisplayError(uint32_t, uint32_t) {}
void ReportIconError(uint32_t, uint32_t) {}
uint32_t ReleaseCachedMemory() { return 0; }
void OnPresentationWindowMoved() {}
void OnPresentationWindowResized(plat::HWND) {}
