// Reading the text form of a list back into a value: only the literal forms that the text form writes
// (numbers, quoted strings, symbols, linear and property lists, rect(...) and point(...)), never an
// expression, so that a text from a file or a URL cannot run anything.
#pragma once
#include <cstdint>

#include "expr/eval.h"

// Deepest nesting of brackets, as the compiler allows.
constexpr int kMaxLiteralDepth = 15;

// Parses the whole text, a list in brackets with blanks around it allowed, into *out. decimal and separator 0 take the locale's.
// Gives 0, or a compiler error code with the offending range of the text in bytes; *out is then empty.
int ParseListLiteral(const char* text, char decimal, char separator, Value* out, int32_t* error_start,
                     int32_t* error_length);
