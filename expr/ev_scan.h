// The scanner and tokenizer: expression text to the token stream, with names resolved to variable and
// function ids and each statement's shape checked on the way; CompileExpression, the whole compiler.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

// The token-text budget and the longest line.
constexpr int32_t kTokenBudget = 524288;
constexpr int32_t kTokenSlack = 410;
constexpr int32_t kTokenBufferSize = kTokenBudget + kTokenSlack;
constexpr int kMaxBracketDepth = 15;

// Compiles text (NUL-terminated; in a double-byte code page folded in place). statement: 1 for a
// calculation, 0 for one expression. decimal_char and list_char 0 take the locale's. Gives 0 and a new
// CompiledCode block, or a compile error with the offending range of the text in characters.
int CompileExpression(uint32_t icon, char* text, MemHandle* out_code, int32_t* out_error_offset, int statement,
                      char decimal_char, char list_char, int32_t* out_error_start, int32_t* out_error_length);

// Gives 0 and a new TokenStream block with its length, or an error with its start and length in bytes.
int TokenizeText(uint32_t icon, const char* text, MemHandle* out_stream, int statement, char decimal_char,
                 char list_char, int32_t* out_error_start, int32_t* out_length);

// The next token of the text at *pos, which advances. The token's text goes to buffer (a variable's
// operand and a function's id as their stored bytes) with its length in *out_length; *out_error is 0
// unless the token is in error, *out_title_offset the title's offset within the name for icon errors.
int ScanToken(uint32_t icon, const char** pos, char* buffer, int32_t budget, char decimal_char, char list_char,
              int* out_error, int32_t* out_title_offset, int32_t* out_length);

int LookupKeyword(const char* word);

// Full-width letters, digits and symbols fold to their half-width forms outside strings and comments.
constexpr uint8_t kFoldAsciiForms = 1 | 2 | 4;
// Whether p holds a full-width double quote (double-byte code pages only).
int IsFullWidthQuote(const char* p);
