// Jumps out to other programs: JumpOut (start, then quit the piece), JumpOutReturn (start and keep
// running) and JumpPrintReturn (print a document and keep running). The start runs as a kernel request
// after the current step, through the platform's ShellExecuteA: only programs the user listed start, a
// document opens with the desktop's opener, and when the file is not found the learner may locate it.
#pragma once
#include <cstdint>

#include "expr/eval.h"

struct FileSpec;

// Fills Engine()'s JumpOut, JumpOutReturn and JumpPrintReturn.
void InstallJumpOutServices();

// The request a jump out carries to the kernel, copied into a movable block that RunJumpOut frees. The
// specs are pointers, so the block is pointer-sized here; its fields keep their order.
struct JumpOutRequest {
  FileSpec* program = nullptr;
  uint32_t programNamesFolder = 0;
  FileSpec* document = nullptr;
  uint32_t documentNamesFolder = 0;
  uint32_t documentGiven = 0;
  uint32_t print = 0;
  uint32_t returning = 0;
  char parameters[100] = {};
};

// Makes the specs and posts the request; nothing happens when a path cannot be made into a spec.
void PostJumpOutRequest(const char* program, const char* document, uint32_t print, uint32_t returning);
void RunJumpOut(uintptr_t block);
// The shell's result (above 32 on success), 33 when the fallback started the program, 31 when nothing is
// listed for it, 2 when there is nothing to open.
uint32_t ShellOpenDocument(const JumpOutRequest& request);
// 1 when the program's extension is COM, EXE, BAT or PIF, or it has none.
int32_t IsExecutableType(FileSpec* spec);
// 1 when the program started through the list of programs, with the document's full path.
int32_t WinExecFallback(const JumpOutRequest& request);
