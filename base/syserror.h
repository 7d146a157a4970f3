// Internal errors and the error log.
//
// A state the runtime cannot continue from ends in InternalError: the text is logged (when the log
// is switched on), shown in a task-modal "Internal Error" box, and control returns to the recovery
// point at the program entry, which shuts the program down. The return is the exception
// RecoveryJump: destructors on the way run, but no other code does. Code must therefore never
// swallow it (a catch (...) has to rethrow).
//
// The log is Q7W.LOG in the Windows folder, appended to and never truncated, written only when
// [Debug] ShowErrors of the settings file starts with Y, T or 1.
#pragma once
#include <cstdint>
#include <string>

#include "base/aprintf.h"

// What InternalError throws to reach the recovery point; value is always 1.
struct RecoveryJump {
  int value = 1;
};

// The text is formatted into 256 bytes ("%s, %d" with a module name and a line number by custom).
// With the recovery point set (Shell().RecoveryPointSet), throws RecoveryJump; before that there is
// nowhere to return to, so the program ends (exit status 1) once the box is closed.
[[noreturn]] void InternalErrorV(const char* format, FmtArgs args);

template <class... A>
[[noreturn]] void InternalError(const char* format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    InternalErrorV(format, FmtArgs{});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    InternalErrorV(format, FmtArgs(list, sizeof...(A)));
  }
}

// Appends one entry to the error log. Gives 0 when the log is switched off, else 1 (also when the
// file could not be opened or created, and when an entry was already being written: that nested
// entry is dropped).
int AppendErrorLog(const char* tag, const char* text);

// The log's path in a folder: a backslash goes between them unless the folder already ends in one
// (the last character is found double-byte aware: a trail byte can be 0x5C).
std::string ErrorLogPathIn(const char* folder);

// The program entry's side of the recovery point: while one of these lives, InternalError returns
// there. Nesting is allowed; the outermost one clears the mark again.
class RecoveryPointScope {
 public:
  RecoveryPointScope();
  ~RecoveryPointScope();
  RecoveryPointScope(const RecoveryPointScope&) = delete;
  RecoveryPointScope& operator=(const RecoveryPointScope&) = delete;

 private:
  int32_t saved_;
};
