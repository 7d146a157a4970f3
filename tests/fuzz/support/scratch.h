// What several fuzz targets set up the same way: a record laid into an open record file, the expression
// language started, and a private temporary folder that goes away when the target ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Writes a copy of the bytes as record number of the slot and releases it again.
void PutRecord(uint16_t slot, uint16_t number, uint16_t type, const uint8_t* data, size_t size);

// The expression language's tables and the interpreter's links, as the program starts them.
void ExpressionLanguageUp();

// A new folder of mode 0700 below $TMPDIR (or /tmp) named after what, removed with all it holds at exit.
std::string PrivateFolder(const char* what);

}  // namespace fuzzsupport
