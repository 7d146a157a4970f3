// Percent-encoding of URL text, for the URL encode and decode functions of the expression language.
#pragma once
#include <cstdint>

// A new locked block holding the encoded text (free it with MemUnlockFree); null for a null text or
// when memory is short. Characters 32-127 whose class shares a bit with the mask stay as they are.
char* UrlEncode(const char* text, uint8_t class_mask);
// Decodes in place. A '%' is decoded only when hexadecimal digits follow it; otherwise it and the
// characters after it stay as written. '+' stays '+'.
void UrlDecode(char* text);
uint8_t UrlCharClass(uint8_t c);
