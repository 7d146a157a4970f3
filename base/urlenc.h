// Percent-encoding of URL text, for the URL encode and decode functions of the expression language.
#pragma once
#include <cstdint>

// The two character-class tables: the runtime's (its URL functions keep '}' and encode '*') and the
// plug-in's (names in map files: '*' kept, '}' encoded). Letters, digits and $ - _ . + ! ' , ( ) are 15
// in both, / : \ and the vertical bar 14, everything else 0.
enum class UrlClasses { kRuntime, kPlugin };

// A new locked block holding the encoded text (free it with MemUnlockFree); null for a null text or
// when memory is short. Characters 32-127 whose class shares a bit with the mask stay as they are; the
// others become '%' and two upper-case hexadecimal digits.
char* UrlEncode(const char* text, uint8_t class_mask, UrlClasses table = UrlClasses::kRuntime);
// Decodes in place. A '%' is decoded only when hexadecimal digits follow it; otherwise it and the
// characters after it stay as written. '+' stays '+'.
void UrlDecode(char* text);
uint8_t UrlCharClass(uint8_t c, UrlClasses table = UrlClasses::kRuntime);
