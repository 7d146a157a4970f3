// The jump and quit functions: JumpFile and JumpFileReturn to another piece, ResumeFileName and
// ResumeFile from the resume file, Quit and QuitRestart. None of them acts inside the expression: each
// posts a kernel request that runs after the current engine step and stops the running expression.
#pragma once
#include <cstdint>
#include <string>

struct FileSpec;

void InstallJumpFunctions();

// Makes every missing level of the spec's folder (the file layer makes one level a call); text is the
// path the folder came from, whose separators bound the levels. 0 or the first error.
int32_t MakeFolders(FileSpec* folder, const std::string& text);
