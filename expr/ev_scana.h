// Compiled code back to text through its kept token stream, the placing of compile errors in the
// source text, the compile-error messages, and two tests on stored expressions.
#pragma once
#include <cstdint>
#include <string>

#include "base/mem32_w.h"

constexpr int kCompileErrorString = 8720;
constexpr int kCompileErrorLast = 65;
constexpr int kPrintSlack = 410;

// A new block with the text of the code (the empty text without a kept stream), 0 when memory is short.
MemHandle CodeToText(uint32_t icon, MemHandle code);
MemHandle CodeToTextFrom(uint32_t icon, const uint8_t* code, uint32_t size);
// The printed form of one token, NUL-terminated in buffer (at most size bytes); gives its length.
int32_t PrintTokens(uint32_t icon, int code, const uint8_t* payload, uint32_t payload_length, char* buffer,
                    int32_t size);
std::string PrintToken(uint32_t icon, int code, const uint8_t* payload, uint32_t payload_length);
// *start comes in as the offset of the error's record in the stream and goes out, with *length, as a
// byte range of the source.
void MapErrorOffset(uint32_t icon, const char* source, const uint8_t* stream, uint32_t stream_length, int32_t* start,
                    int32_t* length);
MemHandle FormatCompileError(int code, const char* source, int32_t start, int32_t length);
int IsSingleStringLiteral(const uint8_t* code, uint32_t size);
int IsPropertyComputed(uint32_t icon, uint16_t tag);
