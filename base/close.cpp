/*
 * Takes down a running piece together with its libraries. ClosePiece ends the run first, then
 * closes the libraries, drops caches and hosted movies, and only then closes the piece's own
 * world. Steps owned by other modules are reached through function pointers, and one that is not
 * set is skipped.
 */
#include "base/close.h"

#include "base/cllibs.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "modules/services.h"
#include "shell/services.h"

ClosePieceHooks& CloseHooks() {
  static ClosePieceHooks hooks;
  return hooks;
}

void CloseAllLibraries() {
  // Released slots stay in the count, so releasing entries inside the loop does not cut it short.
  for (uint16_t i = 1; i <= OpenLibraryCount(); ++i) {
    OpenLibrary* e = OpenLibraryAt(i);
    if (!e) continue;
    if (e->world && !(e->flags2 & kLibEntryInternal)) CloseWorld(e->world);
    e->world = 0;
    OpenLibraryRelease(i);
  }
}

void CloseWorldEntry(OpenFileRecord* record) {
  if (!record) return;
  uint16_t world = static_cast<uint16_t>(record->world);
  // The run state and the shell's open piece are reset only when the record is that of the current
  // piece; closing another world leaves them alone.
  if (world && world == Engine().CurrentPieceFile) {
    if (Engine().EndRunState) Engine().EndRunState();
    if (Modules().SetPieceOpen) Modules().SetPieceOpen(0);
    Shell().OpenPieceSlot = 0;
    Shell().OpenPieceSpec = nullptr;
  }
  if (world) {
    CloseWorld(world);
    ClearWorldEntry(world);
  }
  if (record->spec) FileSpecFree(record->spec);
  if (record->secondSpec) FileSpecFree(record->secondSpec);
  *record = OpenFileRecord{};
}

void ClosePiece(int keep_scripts) {
  const uint16_t world = static_cast<uint16_t>(Shell().RunningPieceRecord.world);
  // Read before anything closes, because CloseWorldEntry empties the record and the last step
  // still needs the answer.
  const bool library = world && WorldFlag8(world);
  if (CloseHooks().free_external_libraries) CloseHooks().free_external_libraries();
  if (Engine().EndRunState) Engine().EndRunState();
  if (!keep_scripts && Modules().ForgetAllScriptKivoInstances) Modules().ForgetAllScriptKivoInstances(0);
  if (Display().BitmapCacheFlush) Display().BitmapCacheFlush();
  CloseAllLibraries();
  if (Display().FreeFileCursors) Display().FreeFileCursors(world);
  if (Modules().CloseAllHostedMovies) Modules().CloseAllHostedMovies();
  if (Display().ForgetPiecePalette) Display().ForgetPiecePalette();
  if (Modules().AssetCacheReleaseAll) Modules().AssetCacheReleaseAll();
  CloseWorldEntry(&Shell().RunningPieceRecord);
  if (!keep_scripts && CloseHooks().shutdown_javascript) CloseHooks().shutdown_javascript();
  if (!library && Modules().OleCloseDocument) Modules().OleCloseDocument();
}

int SaveRunStateIfCurrent(uint16_t world, int force) {
  // The result is 1 whether or not anything was saved.
  if (world && world == Engine().CurrentPieceFile && Engine().SaveRunState) Engine().SaveRunState(force);
  return 1;
}
