// The evaluation functions: Eval and EvalAssign compile and run an expression text; CallScriptIcon,
// CallScriptFile and CallScriptString run a calculation with its argument in the variable "Args" and its
// result read from "Result"; EvalJS and EvalJSFile run JavaScript (expr/javas.h); JSGarbageCollect;
// CallTarget hands a call to the authoring tool's target. Outcomes go to EvalStatus and EvalMessage.
//
// Nesting is bounded: the script-function calls by their two counters (start 10, each call adding its
// argument count, refused above 40), and Eval, EvalAssign, EvalJS and EvalJSFile by one depth of their
// own, so that a text that evaluates itself ends with status 59 instead of exhausting the stack.
#pragma once
#include <cstdint>
#include <string>

#include "base/mem32_w.h"

// Puts the handlers into the system-function table (the table calls this when it makes its entries).
void InstallEvalFunctions();

constexpr int32_t kEvalNestingStatus = 59;
constexpr int kMaxEvalNesting = 32;
constexpr int32_t kScriptCallStart = 10;
constexpr int32_t kScriptCallLimit = 40;

// EvalStatus := status and EvalMessage := message (empty when null) on the icon.
void ReportEvalStatus(uint32_t icon, int32_t status, const char* message);
// The message of a status: the compiler's message for the code with text put in (none when null).
std::string EvalStatusMessage(int32_t status, const char* text, int32_t start, int32_t length);

// The text of a script file named by the piece (a path, or an http, https or file URL) read through its
// file spec: at most 524,288 bytes, line ends made CR. IOStatus on the icon tells the outcome. Not trusting,
// local files are refused (alert 240), and so is any URL outside the piece's own origin. 0 when nothing
// was read.
MemHandle ReadScriptFile(uint32_t icon, const char* path);

// The counters of CallScriptIcon and of CallScriptFile/CallScriptString, and the evaluation depth.
int32_t ScriptIconCallCounter();
int32_t ScriptTextCallCounter();
int EvalNestingDepth();
