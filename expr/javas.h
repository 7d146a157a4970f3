// The JavaScript host: one engine context for the whole run, started by the first evaluation. Its global
// object holds the standard classes and "pv", an object with every named system function as a method
// and every system variable and user variable of the piece as a property; the class Icon stands for an
// icon (its methods are the icon functions with the icon put first, its properties the icon's system
// variables and stored variables); Symbol, Rect, Point, PropertyList and EventList carry those values
// across. Text crosses as UTF-16 through the code page.
//
// A script runs under a budget: a watchdog thread asks the engine every 100 ms to call the host back,
// and the host ends the script once it has run 10 s of the layer's clock (time spent inside the system
// functions it called not counted) or when the program asked it to stop. Errors become EvalStatus 5
// and EvalMessage on the icon the script runs for. An internal error raised inside a system function is
// caught at the engine's boundary, ends the script, and is raised again once the outermost evaluation
// has left the engine.
#pragma once
#include <cstdint>

struct Value;

constexpr int32_t kScriptErrorStatus = 5;
constexpr uint32_t kScriptBudgetMs = 10000;
constexpr uint32_t kScriptWatchIntervalMs = 100;
// Our string-table entry for a script stopped at its budget ("%d" takes the seconds).
constexpr int32_t kScriptBudgetMessage = 7760;

// Evaluates a NUL-terminated script (code-page text) for the context icon. With discard set the result is
// not converted (out is cleared) and the evaluating icon is the context icon meanwhile; otherwise a result
// is converted into out, which a failing script leaves as it was. Gives 0, or 5 when the script failed or
// was stopped, or no engine could be started.
int EvaluateScript(const char* text, Value* out, int discard);

// Ends the engine when no script runs; while one runs, it is asked to stop and the engine stays.
void ShutdownScriptEngine();
// The engine's collector, when an engine exists.
void CollectScriptGarbage();
// Asks the running script to stop at its next chance (nothing happens when none runs).
void RequestScriptAbort();

int ScriptEngineStarted();
// Evaluations under way (0 when no script runs).
int ScriptEvaluationDepth();
// Icon objects the engine has not finalized yet.
int LiveScriptIconCount();

// Puts ShutdownScriptEngine into the piece's close hooks (the runtime's start-up).
void InstallScriptHost();
