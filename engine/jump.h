// Jumps between pieces: JumpToPiece closes the running piece after saving its run state, finds the target
// (trying the runtime's piece extensions, or asking the learner), opens it with its own learner's records,
// carries named variables across and, when the target cannot be opened, reopens the piece it came from.
//
// Return points live on the jump stack, a tagged block that outlives every piece: tag 1 the u16 number of
// entries n, tags 101..100+n the entries (the top is 100+n). An entry is itself a tagged block: tag 1 the
// piece's spec and tag 2 its learner's records spec, both as flattened file-spec lists, and tag 3 (when
// given) the variable list text with its NUL. At quit the stack is written as it stands in memory to the
// "RESUME.QK0" file beside the learner's records; ResumeFile and ResumeFileName read it back.
//
// That file is the learner's to change, so a file is adopted only once it reads as a whole stack: a
// terminated block, tag 1's count matched by entries 101..100+n, each entry a terminated block whose
// spec lists load and whose text ends inside its tag. Anything else is left on the disk untouched.
//
// The specs are flattened and loaded through Modules()'s file-spec list entries; the piece is opened
// through Shell().OpenPiece.
#pragma once
#include <cstdint>
#include <vector>

struct FileSpec;

// Jump flags (the low 16 bits of JumpToPiece's flags).
constexpr uint32_t kJumpRestartFirst = 1;   // restart the running piece before leaving it
constexpr uint32_t kJumpReturnMode = 2;     // open the target restoring its whole run state
constexpr uint32_t kJumpCarryRecords = 4;   // save forced; memory-only records go to the target's folder
constexpr uint32_t kJumpExactName = 8;      // try no other extension for the target

constexpr uint16_t kAlertJumpCancelled = 28;
constexpr int kJumpItemNoFileName = 1;
constexpr int kJumpItemNoMemoryForVariables = 4;
constexpr int kJumpItemStackFull = 5;

// Results of LocatePiece.
constexpr int32_t kLocateFound = 0;
constexpr int32_t kLocateNotFound = 2;

// 1 when the target is open and running; 0 when the jump was cancelled or failed (the previous piece then
// runs again). On success out holds the previous piece's spec and records the previous records spec.
int32_t JumpToPiece(FileSpec* target, FileSpec* records, const char* variables, uint32_t flags, FileSpec* out);
// At quit: takes the top return point and jumps back there. 1 when a return point was taken (also when the
// jump failed and the point was put back), 0 when the stack is empty.
uint32_t ReturnToCallingPiece(uint32_t restart);
// At quit: writes the jump stack with the running piece on top to "RESUME", or deletes the file when the
// stack is empty and the piece does not resume.
void SaveResumeFile();
// The spec's name becomes "RESUME" with the extension and file type "QK0".
void SetResumeFileName(FileSpec* spec);

// found: a new spec (the caller frees it), set also when not found (to the name with "Q7R").
int32_t LocatePiece(FileSpec* spec, FileSpec** found, uint32_t exactName);
// The Open dialog for a piece; 1 with *chosen set when the learner chose a file.
int32_t AskForPiece(const char* volumeLabel, FileSpec** chosen);

// The stack. Push shows alert 28 item 5 when the entry cannot be stored.
void PushJumpReturn(FileSpec* piece, FileSpec* records, const char* text);
// 1 with new specs (records may be null when none was kept) and the text, cut to size and terminated.
int32_t PopJumpReturn(FileSpec** piece, FileSpec** records, char* text, int32_t size);
int JumpStackIsEmpty();
// 1 when the file was read as a whole stack and replaced the one in memory.
int32_t ReplaceJumpStack(FileSpec* file);
// 1 when the file reads as a whole stack and its top entry names a piece (*top a new spec).
int32_t ReadResumeEntry(FileSpec* file, FileSpec** top);
void FreeJumpStack();
// The stack's bytes as the "RESUME" file holds them (empty while there is no stack).
std::vector<uint8_t> JumpStackBytes();
// 1 when the bytes read as a whole stack.
int JumpStackBytesAreSound(const uint8_t* data, uint32_t size);

// The jump request of JumpFile and JumpFileReturn: tag 1 the target, tag 2 the records folder (absent when
// none), as flattened file-spec lists. Write gives 0, 8 or the list's error; read gives 0 with new specs.
int32_t WriteJumpRequestSpecs(uint32_t block, FileSpec* target, FileSpec* folder);
int32_t ReadJumpRequestSpecs(uint32_t block, FileSpec** target, FileSpec** folder);

// Puts the entries above into Engine() (and the resume file's save into Later()).
void InstallJumpServices();
