#include "engine/jump.h"

uint32_t ReturnToCallingPiece() { return 0; }
void SaveResumeFile() {}
