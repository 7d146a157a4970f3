// The plug-in's trace: switched on for the process by a file "zlvtrace.on" (or "zlvtrace.fast", which
// keeps the trace file open) in the plug-in's folder; lines go to "ptrace.txt" there, each stamped with
// the tick count as hours:minutes:seconds.hundredths, after a banner line written once per process.
#pragma once
#include "base/aprintf.h"

// folder: a Windows path ending in a separator.
void TraceInit(const char* folder);
bool TraceIsOn();
// Gives the old state. Switching on without TraceInit traces nowhere.
bool TraceSetOn(bool on);
// Ends the trace: closes a file kept open in fast mode and forgets the folder (the banner stays written).
void TraceClose();

// Formats (at most 4096 characters) and appends one line when the trace is on.
void TraceVPrint(const char* format, FmtArgs args);
template <class... A>
void TracePrint(const char* format, const A&... args) {
  if (!TraceIsOn()) return;
  if constexpr (sizeof...(A) == 0) {
    TraceVPrint(format, FmtArgs{});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    TraceVPrint(format, FmtArgs(list, sizeof...(A)));
  }
}
