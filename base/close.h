// Closing pieces and libraries.
#pragma once
#include <cstdint>

struct OpenFileRecord;
struct FileSpec;

// Steps of ClosePiece owned by the expression language, filled in by it; the defaults do nothing.
struct ClosePieceHooks {
  void (*free_external_libraries)() = nullptr;
  void (*shutdown_javascript)() = nullptr;
};
ClosePieceHooks& CloseHooks();

void CloseAllLibraries();
void CloseWorldEntry(OpenFileRecord* record);
void ClosePiece(int keep_scripts);
int SaveRunStateIfCurrent(uint16_t world, int force);
