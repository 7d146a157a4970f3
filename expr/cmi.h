// The tracking bridge: a piece reports the learner's progress to a learning-management back end that a
// scripting Kivo module supplies. The 59 tracking functions are that module's methods, found by their CMI
// name and else by the parallel ZT name; the CMI system functions pass a calculation's call straight
// through, the CMI system variables read and write through it, a judged interaction is recorded when the
// piece asks for it, and the end of a run reports the score, the time and the logout.
#pragma once
#include <cstdint>
#include <string>

#include "expr/eval.h"

constexpr int32_t kTrackingFunctionCount = 59;
constexpr int kCmiAlert = 274;

// The system function of tracking function n (1 to 59), 0 outside.
uint32_t TrackingSysFuncId(int32_t n);
// The CMI name of tracking function n, or its ZT name (the "CMI" prefix made "ZT"); empty outside 1-59.
std::string TrackingFunctionName(int32_t n, bool zt);

// Tracking function `index` with argc arguments into out (cleared first): the module's value, or the
// empty value when no module answers (alert 274 until the learner turns the warning off).
void CallTrackingFunction(Value* out, int32_t argc, int32_t index, Value* argv);
// Copies of the run's cached lists of attempts and objectives (built on the first reading).
void GetCmiAttemptsList(Value* out);
void GetCmiObjectivesList(Value* out);
// Tracking function 43, when the time-out fires.
void CmiSetTimedOut();
// Records a judged interaction (tracking function 47 with ten texts).
void TrackInteraction(uint32_t interaction);
// The report at the end of a run, by the root icon's options; the cached lists are freed.
void TrackSessionEnd();
// A run starts: the warning on again, no cached lists.
void ResetTrackingBridge();

// The texts of an interaction record that do not come from the piece: the date "dd/mm/yy", the time
// "hh:mm:ss" and the latency of so many milliseconds as "hh:mm:ss" in whole seconds, hours modulo 24.
std::string TrackingDateText(int day, int month, int year);
std::string TrackingTimeText(int hour, int minute, int second);
std::string TrackingLatencyText(uint32_t milliseconds);

void InstallTrackingFunctions();
