// The parser and code generator: token stream to CompiledCode by recursive descent; the name and
// title resolution the scanner uses; the calculation-icon flag.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "expr/evcode.h"

// Gives 0 and a new CompiledCode block, or an error code with the offset of the offending token record.
int ParseTokens(const uint8_t* stream, uint32_t length, uint16_t file, MemHandle* out_code, int32_t* out_error_offset,
                int expression_form);
// The global calculation-icon flag; gives the previous value.
int SetCalcCompile(int flag);
int GetCalcCompile();
// title null: no "@"; "" the run-time icon form. context: an icon given by an outside request.
int ResolveVariableName(uint32_t icon, const char* name, const char* title, uint32_t context, VariableOperand* out);
int ResolveIconTitle(uint16_t file, const char* title, uint16_t* out_index);
int IsVariableAssignable(const VariableOperand& v);
