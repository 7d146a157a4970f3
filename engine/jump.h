// Jumps between pieces: the jump stack of calling pieces and the "RESUME" file that keeps it at quit.
//
// So far no piece calls another: the stack is always empty.
#pragma once
#include <cstdint>

// Jumps back to the calling piece when the stack holds a return point: non-zero when it did.
uint32_t ReturnToCallingPiece();
// Writes the jump stack to the "RESUME" file, or deletes the file when the stack is empty.
void SaveResumeFile();
