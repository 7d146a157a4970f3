// The value families of the system functions: lists, rects, points and conversions (sflist), text
// (sfstring), numbers, dates and synchronisation (sfmath). Each family puts its handlers into the
// system-function table; the table calls InstallValueFunctions when it makes its entries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/mem32_w.h"
#include "expr/eval.h"

void InstallListFunctions();
void InstallStringFunctions();
void InstallMathFunctions();
inline void InstallValueFunctions() {
  InstallListFunctions();
  InstallStringFunctions();
  InstallMathFunctions();
}

// A real as a 32-bit integer, truncated toward zero. Not-a-number and reals outside the 32-bit range
// have no such integer: they give 0x80000000, as the processor's own truncation does.
int32_t RealToInt32(double x);

// An argument's number as an integer or a real (a copy converted; the argument is left as it is).
int32_t ValueAsInteger(const Value* v);
double ValueAsReal(const Value* v);

// Numbers in a text as NumCount and GetNumber scan them (the locale's sign, digit and decimal characters):
// their count, and the n-th (from 1) as a number, integer or real; false (out 0) when there is none.
int32_t CountNumbersInText(const char* text);
bool NthNumberInText(const char* text, int32_t n, Value* out);

// A new text block holding n bytes and a NUL; 0 when it cannot be made.
MemHandle NewTextResult(const char* text, size_t n);

// Lists: the largest number of elements Array builds in all, and the deepest nesting CopyList follows.
constexpr int64_t kMaxArrayElements = 1048576;
constexpr int kMaxCopyDepth = 1000;

// The random generator's state; the engine seeds it once when it starts.
void SeedRandom(uint32_t seed);
// The next output, 0 to 32767.
int32_t NextRandom();

// Day numbers of the date functions: 1 January 1970 to 5 February 2036.
constexpr uint32_t kFirstDay = 25568;
constexpr uint32_t kLastDay = 49709;
uint32_t ClampDayNumber(int32_t day);
// Calendar date of a day number (day 1 is 1 January 1900) and back; weekday 0 is Sunday.
void DayNumberToDate(int64_t day, int* year, int* month, int* dayOfMonth, int* weekday);
int64_t DateToDayNumber(int64_t year, int64_t month, int64_t dayOfMonth);
