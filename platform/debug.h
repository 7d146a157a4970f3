// Debugger presence and the debugger break. A break only happens when a debugger is attached: with
// none, a break would end the program.
#pragma once
#include <string_view>

#include "platform/core.h"

namespace plat {

// Non-zero when a tracer is attached to the process.
BOOL IsDebuggerPresent();
// Stops in the attached debugger; does nothing when there is none.
void DebugBreak();

namespace test {
// The tracer's process id from the text of /proc/self/status (0: none).
long TracerPidFromStatus(std::string_view status);
// -1 asks the system (the default); 0 or 1 pretend there is no debugger or there is one.
void SetDebuggerPresent(int present);
// Replaces the trap with a call (null: the real trap again), so a test can see that a break happened.
void SetDebugBreakHook(void (*hook)());
}  // namespace test

}  // namespace plat
