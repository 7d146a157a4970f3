// The runtime program's entry. It runs the first start-up chain, then holds the recovery point of
// internal errors for everything after it: an internal error anywhere below arrives here as a
// RecoveryJump, and the program shuts down.
//
// Only the start-up steps that exist so far run; no piece can be played yet.
#include <cstdio>
#include <cstring>

#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "base/str_w.h"
#include "base/syserror.h"
#include "base/version.h"

namespace {

// The first chain, before the recovery point: an internal error here shows its box and ends the
// program, since there is nothing yet to return to.
bool EarlyInit() {
  MemInitLimits();
  InitTextLocale(0, 7);
  return FileSpecPoolCreate() != 0;
}

// The shutdown list, run once on every way out after the early chain.
void ShutdownAll() { FileSpecPoolDestroy(); }

int RunDemo() {
  char version[80];
  GetVersionText(version, sizeof version);
  std::printf("RUNQ7W32 %s\n", version);
  std::printf("Early start-up done (memory limits, text locale, file-spec pool); no piece can be played yet.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) demo = true;
  }

  if (!EarlyInit()) {
    std::fprintf(stderr, "runq7w32: start-up failed: out of memory\n");
    ShutdownAll();
    return 1;
  }
  int status = 0;
  try {
    RecoveryPointScope recovery;
    if (demo) {
      status = RunDemo();
    } else {
      std::fprintf(stderr, "runq7w32: no piece can be played yet (try --demo)\n");
      status = 2;
    }
  } catch (const RecoveryJump& jump) {
    status = jump.value;
  }
  ShutdownAll();
  return status;
}
