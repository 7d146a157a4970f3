// Japanese text from the network: which of the JIS, EUC and Shift-JIS codings a reply is in, and its
// conversion to Shift-JIS, the runtime's own double-byte code. Every look-ahead is bounded by the source,
// and the destination always ends with its terminator within its size.
#pragma once
#include <cstddef>
#include <cstdint>

enum class JapaneseCoding : uint8_t { kAscii, kNewJis, kOldJis, kNecJis, kEuc, kShiftJis, kAmbiguous };

// The verdict of scanning the n bytes (an exhausted source reads as -1).
JapaneseCoding DetectJapaneseCoding(const uint8_t* src, size_t n);

// Converts the n source bytes (a NUL among them ends the text) into dst, at most size - 1 bytes and a
// NUL: JIS and EUC become Shift-JIS, any other coding is copied. The bytes written before the NUL.
size_t ConvertJapaneseText(const uint8_t* src, size_t n, char* dst, size_t size);
