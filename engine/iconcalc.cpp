/*
 * Evaluates a property of an icon, either as script text or as compiled code, and offers the
 * result as a status, a truth value, an integer or a real. All paths go through
 * EvaluateIconProperty, which works on a copy of the property. Running an icon's own calculation
 * discards the value and, outside a given context, lets due triggers run afterwards.
 */
#include "engine/iconcalc.h"

#include <cstring>
#include <string>

#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/node.h"
#include "engine/triggers.h"
#include "expr/eval.h"
#include "expr/evparse.h"
#include "expr/evrun.h"
#include "expr/javas.h"

namespace {

// On a calculation icon the script property counts as script text only with the script option set;
// on other icon types it always does.
bool IsScript(uint32_t icon, uint16_t property) {
  return property == kPropScript && (NodeGetType(icon) != kNodeCalc || NodeGetAttr(icon, kAttrScriptOption));
}

// Runs the calculation (script or compiled code); 1 when the icon had it.
bool RunCalculation(uint32_t icon, uint32_t context) {
  // A script takes precedence over compiled code when the icon has both.
  const bool script = IsScript(icon, kPropScript) && NodeHasProp(icon, kPropScript);
  if (!NodeGetAttr(icon, kAttrHasCalculation) && !script) return false;
  const int previous = SetCalcCompile(1);
  Value out;
  const int32_t status = EvaluateIconProperty(icon, script ? kPropScript : kPropCalculation, &out, context);
  // The earlier setting is put back rather than cleared, so a calculation started from within
  // another does not change the outer one's mode.
  SetCalcCompile(previous);
  FreeValue(&out);
  return status != kErrNoProperty;
}

}  // namespace

int32_t EvaluateIconProperty(uint32_t icon, uint16_t property, Value* out, uint32_t contextIcon) {
  // Cleared before anything can fail, so callers may pass an uninitialised Value.
  ClearValue(out);
  MemHandle copy = NodeGetPropCopy(icon, property);
  if (!copy || copy == kPropNoMemory) return kErrNoProperty;
  int32_t status = kErrNoProperty;
  if (IsScript(icon, property)) {
    // The script's text, cut at its NUL or at the property's end.
    const auto* p = static_cast<const char*>(MemLock(copy));
    if (p) {
      // The string holds its own characters, so the property copy can be released before the
      // script runs.
      const std::string text(p, strnlen(p, static_cast<size_t>(MemSize(copy))));
      MemUnlock(copy);
      MemFree(copy);
      return EvaluateScript(text.c_str(), out, 1);
    }
  } else {
    const auto* code = static_cast<const uint8_t*>(MemLock(copy));
    if (code) {
      // A context icon that is no longer valid falls back to the icon itself.
      const uint32_t on_behalf = contextIcon && NodeIsValid(contextIcon) ? contextIcon : icon;
      status = EvaluateCode(on_behalf, code, static_cast<uint32_t>(MemSize(copy)), out, 1);
      MemUnlock(copy);
    }
  }
  MemFree(copy);
  return status;
}

void RunIconCalc(uint32_t icon) {
  if (NodeGetAttr(icon, kAttrRunOnlyWhenCalled)) return;
  // Displays that depend on variables the calculation changed update at once.
  if (RunCalculation(icon, 0)) ProcessDueTriggers();
}

// Unlike RunIconCalc, this ignores the "only when called" attribute and leaves due triggers
// unprocessed.
void RunIconCalcInContext(uint32_t icon, uint32_t contextIcon) { RunCalculation(icon, contextIcon); }

// The default applies only when nothing could be evaluated; a value that is false gives 0, not the
// default.
int32_t GetIconPropertyValue(uint32_t icon, uint16_t property, int32_t defaultValue) {
  Value v;
  if (EvaluateIconProperty(icon, property, &v, 0) == kErrNoProperty) return defaultValue;
  const int32_t truth = ValueToBoolean(&v) ? 1 : 0;
  FreeValue(&v);
  return truth;
}

int32_t GetIconPropertyInt(uint32_t icon, uint16_t property, int32_t defaultValue) {
  Value v;
  if (EvaluateIconProperty(icon, property, &v, 0) == kErrNoProperty) return defaultValue;
  ConvertValue(&v, kValueInteger);
  // A value that does not convert to an integer gives 0, not the default.
  const int32_t n = ValueType(&v) == kValueInteger ? ValueInteger(&v) : 0;
  FreeValue(&v);
  return n;
}

double GetIconPropertyReal(uint32_t icon, uint16_t property, double defaultValue) {
  Value v;
  if (EvaluateIconProperty(icon, property, &v, 0) == kErrNoProperty) return defaultValue;
  ConvertValue(&v, kValueReal);
  // A value still an integer after the conversion is accepted too; other types give 0.
  const double x = ValueType(&v) == kValueReal ? ValueReal(&v) : ValueType(&v) == kValueInteger ? ValueInteger(&v) : 0;
  FreeValue(&v);
  return x;
}
