// Expressions embedded in display text: the kind-4 runs of an edit record, whose value names a property
// of the icon's node holding the expression's compiled code. They are evaluated and their values' text
// put in place, marked, cleared or updated one at a time, and counted with the ids they use.
//
// The variable scope icon and the list-text separator are program-wide, so an embedded evaluation never
// runs inside another: a nested evaluation leaves its run as it is, and while a record's run is being
// evaluated no other embedded operation edits that record (the run's range would no longer be where the
// outer evaluation will write).
#pragma once
#include <cstdint>

#include "expr/eval.h"
#include "text/services.h"

// What RefreshEmbeddedValues does with each kind-4 run.
enum EmbeddedRefreshMode : int {
  kEmbedEvaluate = 0,  // the value's text; nothing for id 0
  kEmbedMark = 1,      // "\" for id 0, others left as they are
  kEmbedClear = 2,     // nothing, whatever the id
};

// Goes through the runs by index, reading each afresh so that the shifts of earlier replacements are
// followed. Any other mode leaves every run as it is.
void RefreshEmbeddedValues(EditRecord* edit, uint32_t icon, int mode);

// The first kind-4 run whose value equals the id shows the value's text (the value stays the caller's).
// Gives -1 whether or not a run was found.
int SetEmbeddedValue(EditRecord* edit, uint32_t id, const Value* value);

// The number of kind-4 runs.
int CountEmbeddedValues(EditRecord* edit);

// The lowest and highest id (taken as signed 16-bit numbers) of the runs of kinds 4 and 5, in run order:
// while the lowest is still 0 the next id sets both. Gives 1 when at least one such run exists, else 0
// with both outputs 0.
int GetEmbeddedIdRange(EditRecord* edit, uint16_t* lowest, int16_t* highest);

// The 1-based index of the first kind-4 run whose whole value equals the id, the run copied to out
// (which may be null); 0 when there is none.
int FindEmbeddedRun(EditRecord* edit, uint32_t id, TextRun* out);

// Evaluates the compiled expression of the icon's node (its library node for a linked icon) kept under
// the id, with the variable scope icon set to the icon, and shows the result in [start, end). Nothing
// changes when the icon does not resolve, when the node has no such property, or inside another
// embedded evaluation.
void EvaluateEmbeddedRun(EditRecord* edit, uint32_t icon, uint16_t id, int32_t start, int32_t end);

// Puts the value's text in [start, end). A value that is not a string is shown in the number format of
// the text style at the line holding start, a list with the locale's list character between elements.
// The value stays the caller's.
void ShowValueInRange(EditRecord* edit, const Value* value, int32_t start, int32_t end);
