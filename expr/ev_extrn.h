// External functions: the functions a piece declares in user libraries. Their declarations live in four
// tagged records of the piece or library file, named by header words 13 (entry names), 15 (descriptions),
// 16 (the library's file as a stored file-spec list) and 17 (declared names), each tag a function id.
// A description is the result letter followed by the argument letters; a library may carry its own
// descriptions and entry names in "DLL_HEADER" resources. Libraries are loaded on first use and kept
// until the piece closes; every load, resource and call goes through the platform's user-code table
// (platform/usercode.h), which by default loads nothing. A declaration whose result letter is "X" is a
// method of an extension module, handed to Modules().
//
// Failures are alert 115 with a sub-message, shown until the learner presses "Don't Show Further
// Errors"; in non-trusting mode every call is refused with alert 240 before anything is loaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mem32_w.h"
#include "platform/core.h"

struct Value;

constexpr uint32_t kExternalFirst = 1;
constexpr uint32_t kExternalLast = 12287;

// 1 for an external function id, 2 for a system function id, 0 for anything else.
int FunctionIdKind(uint32_t id);

// The header words naming the declaration records.
constexpr uint32_t kHdrExternalEntries = 13;
constexpr uint32_t kHdrExternalDescriptions = 15;
constexpr uint32_t kHdrExternalLibraries = 16;
constexpr uint32_t kHdrExternalNames = 17;

constexpr int kExternalErrUnknown = 21;
constexpr int kExternalErrNoDescription = 42;
// Longest declared name and entry name.
constexpr int kExternalNameMax = 40;
// The alert of this module and its sub-messages.
constexpr uint16_t kAlertUserCode = 115;
enum UserCodeProblem : int {
  kUserCodeNoMemory = 1,
  kUserCodeNotFound = 2,
  kUserCodeNotLoadable = 3,
  kUserCodeDamaged = 4,
  kUserCodeFailed = 5,
  kUserCodeWrongCount = 6,
  kUserCodeNoEntry = 7,
  kUserCodeBadHandle = 8,
  kUserCodeTextTooLong = 9,
  kUserCodeTextUnterminated = 10,
  kUserCodeNotNative = 11,
};
// The longest text a function may give back.
constexpr int32_t kReturnedTextMax = 524288;

// ---- Descriptions and library headers (pure: bounded by the bytes given).

struct ExternalDescription {
  char result = 0;          // the result letter
  std::string letters;      // the argument letters without a leading "A"; empty for "V"
  bool host_record = false;  // a leading "A": the host record goes first
};
// A description's bytes: the result letter, then the argument letters up to a NUL or the end. False when
// there is no result letter.
bool ParseExternalDescription(const uint8_t* data, size_t size, ExternalDescription* out);
// The value type a prototype letter stands for (Value type codes), -1 for the letters that pass nothing.
int ExternalLetterType(char letter);
// Whether a result letter makes a call (B C D F I L P S U V W).
bool IsCallableResultLetter(char letter);

// The "DLL_HEADER" resource with id 1: NUL-terminated lines up to an empty one, each "name=entry" or a
// name alone. The entry of the first line whose name equals name (without case); false when none does.
bool FindDllHeaderEntry(const uint8_t* data, size_t size, const char* name, std::string* entry);
// The "DLL_HEADER" resource named after a function: {library path or empty, result letters, argument
// letters}, three NUL-terminated texts. False when the bytes do not hold the first two.
struct DllHeaderPrototype {
  std::string path, result, arguments;
};
bool ParseDllHeaderPrototype(const uint8_t* data, size_t size, DllHeaderPrototype* out);
// The description a prototype gives: the first result letter and the argument letters; empty when the
// prototype has no result letter.
std::string DescriptionFromPrototype(const DllHeaderPrototype& prototype);

// ---- Declarations.

// 0 and the id of the function declared under the name in the icon's file (without case), else 21.
int ExternalFunctionByName(uint32_t icon, const char* name, uint16_t* out_id);
// 0 and the declared name (at most 40 characters), else 21.
int ExternalFunctionName(uint32_t icon, char* buffer, int size, uint16_t id);
// 0 and the number of argument letters ("A" not counted, 0 for "V"), or 42 without a description.
int ExternalArgCount(uint16_t file, uint16_t id, int* out_count);
// The value type of argument n (0-based) by its letter; -1 beyond the letters.
int ExternalArgType(uint16_t file, uint16_t id, int n);
// The stored description, else the one the library's header gives (the library is loaded without a
// report); false for none, and for ids that are not external.
bool GetExternalFunctionInfo(uint32_t icon, uint16_t id, std::string* description);
// The module of the function's library, loaded when needed; 0 on failure, reported when asked.
plat::HMODULE LoadExternalLibrary(uint32_t icon, uint16_t id, int report);

// A block fit to be taken over as a text, or 0 (alerts 8, 9, 10 as they apply).
MemHandle ValidateReturnedTextHandle(MemHandle block, const char* name);

// The call of a function id for the icon with argc values (the result is left as it was on failure). Gives
// 0; it is the interpreter's external-call handler.
int CallExternalChecked(uint32_t icon, uint32_t id, int argc, Value* argv, Value* out);

// The loaded libraries are freed when the piece closes; the "don't show further errors" flag lasts
// until the program ends, and start-up clears it.
void FreeExternalLibraries();
void ResetExternalLibraries();
int LoadedExternalLibraryCount();
int ExternalErrorsSuppressed();

// Puts the interpreter's external-call handler, the compiler's external-function links and the close
// hook in place (the runtime's start-up).
void InstallExternalFunctions();
