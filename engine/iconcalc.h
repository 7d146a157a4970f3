// Attached calculations and icon property expressions: the engine's one place that evaluates an icon's
// stored code (compiled code in its numbered properties, JavaScript text in property 34) on behalf of
// the right icon and converts the result.
#pragma once
#include <cstdint>

struct Value;

constexpr uint16_t kPropCalculation = 1001;
constexpr uint16_t kPropScript = 34;
constexpr uint32_t kAttrHasCalculation = 1;       // derived: bit 20 of the node record's first word
constexpr uint32_t kAttrRunOnlyWhenCalled = 0x2020780;  // Calc icons
constexpr uint32_t kAttrScriptOption = 0x2020640;       // Calc icons: property 34 is JavaScript
constexpr int32_t kErrNoProperty = 1000;

// 0, the interpreter's status, or 1000 when the icon has no such property (out then cleared). Runs on
// behalf of contextIcon when that is a valid icon, else of the icon.
int32_t EvaluateIconProperty(uint32_t icon, uint16_t property, Value* out, uint32_t contextIcon);
void RunIconCalc(uint32_t icon);
// A Calc icon's calculation on behalf of another icon, even when it runs only when called.
void RunIconCalcInContext(uint32_t icon, uint32_t contextIcon);
// The property's truth value (0 or 1), or the default when it is absent.
int32_t GetIconPropertyValue(uint32_t icon, uint16_t property, int32_t defaultValue);
int32_t GetIconPropertyInt(uint32_t icon, uint16_t property, int32_t defaultValue);
double GetIconPropertyReal(uint32_t icon, uint16_t property, double defaultValue);
