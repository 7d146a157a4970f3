// The jump and quit functions: JumpFile and JumpFileReturn to another piece, ResumeFileName and
// ResumeFile from the resume file, Quit and QuitRestart. None of them acts inside the expression: each
// posts a kernel request that runs after the current engine step and stops the running expression.
#pragma once

void InstallJumpFunctions();
