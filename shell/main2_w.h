// The program's entry and its start-up and shutdown: the early chain, the recovery point of internal
// errors, the channel to the plug-in, the first and the main start-up chain, opening the piece, the message
// loop and the ordered shutdown list, which runs once on every way out.
//
// Each chain is a table of named steps with the success rule of the step's owner; a chain stops at its
// first failing step. Tests put in tables of their own (StartupTables) to record the order and fail any step.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core.h"

// How a start-up step reports success.
enum class StepRule : uint8_t {
  kNonZeroIsOk,  // most steps
  kZeroIsOk,     // an error number otherwise
  kUnchecked,    // the result is ignored
  kResult,       // the chain's last step: its result is the chain's
};

struct StartupStep {
  const char* name;
  std::function<int32_t()> run;
  StepRule rule;
};

struct ShutdownStep {
  const char* name;
  std::function<void()> run;
};

// The entry's own steps between and after the chains.
struct EntrySteps {
  std::function<int32_t()> registerChannelClass;               // 0 on success
  std::function<int32_t(char* commandLine)> connectChannel;   // 0 on success (also without a channel)
  std::function<void(int32_t start)> notifyTarget;             // the authoring window's start notice
  std::function<void(const char* commandLine)> openPiece;
  std::function<int32_t()> messageLoop;                        // gives the wParam of WM_QUIT
  std::function<void()> closeChannel;
};

struct StartupTables {
  std::vector<StartupStep> early;  // before the recovery point
  std::vector<StartupStep> init;   // InitChain
  std::vector<StartupStep> main;   // MainInit
  std::vector<ShutdownStep> shutdown;
  EntrySteps entry;
};

// The tables bound to the steps' owners.
StartupTables DefaultStartupTables();
// The tables in use (the defaults until a test changes them).
StartupTables& Chains();

// The program entry: the exit code is the wParam of WM_QUIT, or 0 when start-up failed.
int32_t WinMain(plat::HINSTANCE instance, plat::HINSTANCE previous, char* commandLine, int32_t show);
// 1 when the base layers are up.
int32_t EarlyInit();
// 1 when every step succeeded.
int32_t InitChain(char* commandLine);
int32_t MainInit(int32_t show);
// The ordered release of all subsystems. Each step runs at most once: a call after the list has run does
// nothing, a call made from inside a step returns at once, and a call after a step ended in an internal
// error goes on with the step after it.
void ShutdownAll();
// Posts WM_CLOSE to the presentation window.
void PostCloseMainWindow();
// QuickTime for Windows as [Options] QuickTime says: "no" (any case) leaves it unloaded; asked once.
void QuickTimeFromProfile();
void QuickTimeShutdown();

// Each step as it runs (chain "EarlyInit", "InitChain", "MainInit", "ShutdownAll" or "entry"); null: none.
using StepTraceFn = void (*)(const char* chain, const char* step);
void SetStepTrace(StepTraceFn trace);

// The instance handle and show command the entry was given; the command line as the later steps see it.
plat::HINSTANCE ProgramInstance();
int32_t ProgramShowCommand();
const char* ProgramCommandLine();

// Builds the entry's command line from a program's arguments: each argument after the program name,
// separated by one blank, quoted when it holds a blank or a quote or is empty (a quote inside gets a backslash).
std::string CommandLineFromArguments(int argc, const char* const* argv);

namespace shell_test {
// Back to the state before the entry ran: shutdown not run, QuickTime not decided, the default tables.
void ResetEntryState();
// The QuickTime state word (0 not decided, 1 off, 2 loaded).
int32_t QuickTimeState();
}  // namespace shell_test
