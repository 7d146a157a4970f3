#include "expr/embed.h"

#include "base/clib.h"
#include "base/intl_w.h"
#include "base/node.h"
#include "expr/evrun.h"
#include "expr/var.h"

namespace {

// The record whose run is being evaluated; set only while an embedded expression runs.
EditRecord* g_evaluating_edit = nullptr;
bool g_evaluating = false;

uint16_t RunId(const TextRun& run) { return static_cast<uint16_t>(run.value & 0xFFFF); }

// Edits of a record are held back while one of its runs is being evaluated: the outer evaluation writes
// to the range it read before running, which an edit in between would have moved.
bool EditHeld(const EditRecord* edit) { return g_evaluating && edit == g_evaluating_edit; }

// Holds the program-wide state of one embedded evaluation: variables named in the expression resolve
// from the icon's own file (also for a linked icon whose code lives in a library), and edits of the
// record wait. Released also when the evaluation is left by the recovery exception.
class EvaluationGuard {
 public:
  EvaluationGuard(EditRecord* edit, uint32_t icon) : saved_scope_(GetVariableScopeIcon()) {
    g_evaluating = true;
    g_evaluating_edit = edit;
    SetVariableScopeIcon(icon);
  }
  ~EvaluationGuard() {
    SetVariableScopeIcon(saved_scope_);
    g_evaluating = false;
    g_evaluating_edit = nullptr;
  }
  EvaluationGuard(const EvaluationGuard&) = delete;
  EvaluationGuard& operator=(const EvaluationGuard&) = delete;

 private:
  uint32_t saved_scope_;
};

// Runs the code kept in the node under the id; false (result untouched) when the node has no such
// property.
bool RunEmbeddedCode(NodeId node, uint16_t id, Value* result) {
  uint32_t length = 0;
  const uint8_t* code = NodeLock(node, id, &length);
  if (!code) return false;
  EvaluateCode(node, code, length, result, 1);
  NodeUnlock(node, id, 0);
  return true;
}

}  // namespace

void RefreshEmbeddedValues(EditRecord* edit, uint32_t icon, int mode) {
  if (!edit || EditHeld(edit)) return;
  if (mode != kEmbedEvaluate && mode != kEmbedMark && mode != kEmbedClear) return;
  TextRun run;
  for (int32_t index = 1; Text().EditGetRun(edit, index, &run); ++index) {
    if (run.kind != kRunKindExpression) continue;
    const uint16_t id = RunId(run);
    if (mode == kEmbedEvaluate && id != 0) {
      EvaluateEmbeddedRun(edit, icon, id, run.start, run.end);
    } else if (mode == kEmbedMark) {
      if (id == 0) Text().EditReplaceRange(edit, "\\", run.start, run.end);
    } else {
      Text().EditReplaceRange(edit, "", run.start, run.end);
    }
  }
}

int SetEmbeddedValue(EditRecord* edit, uint32_t id, const Value* value) {
  TextRun run;
  if (FindEmbeddedRun(edit, id, &run)) ShowValueInRange(edit, value, run.start, run.end);
  return -1;
}

int CountEmbeddedValues(EditRecord* edit) {
  if (!edit) return 0;
  int count = 0;
  TextRun run;
  for (int32_t index = 1; Text().EditGetRun(edit, index, &run); ++index)
    if (run.kind == kRunKindExpression) ++count;
  return count;
}

int GetEmbeddedIdRange(EditRecord* edit, uint16_t* lowest, int16_t* highest) {
  int16_t low = 0, high = 0;
  int found = 0;
  TextRun run;
  for (int32_t index = 1; edit && Text().EditGetRun(edit, index, &run); ++index) {
    if (run.kind != kRunKindExpression && run.kind != kRunKindExpression2) continue;
    found = 1;
    const auto id = static_cast<int16_t>(RunId(run));
    if (low == 0) {
      low = high = id;
    } else if (id < low) {
      low = id;
    } else if (id > high) {
      high = id;
    }
  }
  if (lowest) *lowest = static_cast<uint16_t>(low);
  if (highest) *highest = high;
  return found;
}

int FindEmbeddedRun(EditRecord* edit, uint32_t id, TextRun* out) {
  if (!edit) return 0;
  TextRun run;
  for (int32_t index = 1; Text().EditGetRun(edit, index, &run); ++index) {
    if (run.kind == kRunKindExpression && run.value == id) {
      if (out) *out = run;
      return index;
    }
  }
  return 0;
}

void EvaluateEmbeddedRun(EditRecord* edit, uint32_t icon, uint16_t id, int32_t start, int32_t end) {
  if (!edit || g_evaluating) return;
  const NodeId node = ResolveLibraryRef(icon);
  if (!node) return;
  Value result;
  ClearValue(&result);
  bool ran;
  {
    EvaluationGuard guard(edit, icon);
    ran = RunEmbeddedCode(node, id, &result);
  }
  if (ran) ShowValueInRange(edit, &result, start, end);
  FreeValue(&result);
}

void ShowValueInRange(EditRecord* edit, const Value* value, int32_t start, int32_t end) {
  if (!edit || !value || EditHeld(edit)) return;
  Value text;
  if (ValueType(value) == kValueString) {
    text = *value;  // shown as it is and left to its owner
  } else {
    CopyValue(&text, value);
    const uint8_t saved_separator = SetListTextSeparator(static_cast<uint8_t>(g_locale.list_char));
    ConvertValueEx(&text, kValueString, 0, Text().EditStyleValueAtLine(edit, start));
    SetListTextSeparator(saved_separator);
  }
  // A value that has no text form (a variable reference) shows as nothing.
  const bool is_text = ValueType(&text) == kValueString;
  const char* chars = is_text ? LockValueText(&text) : nullptr;
  Text().EditReplaceRange(edit, chars ? chars : "", start, end);
  if (is_text) UnlockValueText(&text);
  if (ValueType(value) != kValueString) FreeValue(&text);
}
