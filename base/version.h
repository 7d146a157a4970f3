// The product version text, as the error log, the About box and a system variable show it:
// "7.0 F1 " then " (32-bit)" (or the MMX text), then " (2-byte)" on double-byte systems.
#pragma once
#include <cstdint>

// Form 0 always names the plain 32-bit platform; other forms name MMX when it is in use. The
// buffer is left empty when a part of the text is missing from the string table. Gives the length.
int32_t GetProductVersionString(char* buffer, int32_t size, int32_t form);
// Form 1.
int32_t GetVersionText(char* buffer, int32_t size);

// The program's internal version number (the first u32 of resource type 260, id 1), read once and
// kept. A missing resource is an internal error.
uint32_t GetInternalVersion();
