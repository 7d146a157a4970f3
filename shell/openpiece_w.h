// Opening the piece the runtime plays (from the plug-in's map URL, the command line or the Open dialog),
// its libraries and the learner's run state; the presentation window prepared for it; the running piece's
// file name and title; the order in which a file a piece names is looked for; the texts of error numbers.
//
// The calls into the run state, the libraries and the display go through OpenPieceLinks(), whose defaults
// are the real calls (or the display's "nothing there" until it lands), so tests can record and answer them.
#pragma once
#include <cstdint>

#include "platform/core.h"

struct FileSpec;
struct OpenFileRecord;

// Option bits of OpenPiece.
constexpr uint32_t kOpenForceRestore = 1u << 0;  // handed to RestoreRunState
constexpr uint32_t kOpenFitIfChanged = 1u << 1;  // handed to FitMainWindow
constexpr uint32_t kOpenNoResumeCalc = 1u << 2;

// Errors of the opening.
constexpr int32_t kOpenErrLibraryLink = 8019;
constexpr int32_t kOpenErrNotTrusting = 8020;
constexpr int32_t kOpenErrCancelled = 1223;
constexpr uint16_t kOpenAlert = 15;

// Root-icon attributes the opening reads.
constexpr uint32_t kAttrKeepsRecords = 0x2000308;
constexpr uint32_t kAttrCaption = 0x2000102;

struct OpenPieceLinks {
  int32_t (*restoreRunState)(FileSpec* records, uint32_t force);
  int32_t (*createRunState)(FileSpec* records);
  void (*endRunState)();
  int (*resolveLibraryLinks)(uint16_t world, int options, int ask);  // 1 when a link stayed missing
  void (*runResumeIconCalc)();
  // The display's presentation window and the records folder.
  void (*setPresentationWindow)(plat::HWND window);
  void (*setUpRecordsLocation)();
  // The font mapper, once the text subsystem fills them (null: there is none).
  void (*fontMapperReload)();
  int32_t (*fontMapperLoadForFile)(uint16_t world);
};
OpenPieceLinks& OpenPieceLinksTable();
void ResetOpenPieceLinks();

// Puts the entries of this module into Shell().
void InstallOpenPieceServices();

void OpenPieceAtStartup(const char* commandLine);
void OpenPieceDialogLoop();
int32_t TryOpenPiece(FileSpec* spec);
// 0 or an error; the spec stays the caller's (the open-file record keeps a copy).
int32_t OpenPiece(FileSpec* pieceSpec, FileSpec* recordsSpec, uint32_t options, int32_t report);
int32_t OpenPieceFile(OpenFileRecord* record, int32_t library, int32_t ignored, const char* name, int32_t* out1,
                      int32_t* out2, int32_t report);
void ShowOpenedPiece(uint32_t options);
int32_t GetPieceFileName(char* buffer, int32_t size, int32_t keepExtension);
int32_t GetPieceTitle(char* buffer, int32_t size);
int32_t ResolveFileSpec(FileSpec* spec, FileSpec** out);
const char* OsErrorToMessage(int32_t error);
const char* OsErrorText(int32_t error);

// The piece named on a command line that the channel switch has already left: "-TARGETWINDOW n" and
// "-TARGETICON n" are cut out and the rest trimmed of blanks and one pair of quotes.
void PieceNameFromCommandLine(const char* commandLine, char* name, int32_t size);
// A piece name from outside (a map URL's local file or a command line) as a spec inside the virtual
// drives: 0, or 2 ("no such file") for a name that is empty, holds a ".." or a device name, or names a
// drive that is not mapped.
int32_t PieceSpecFromName(const char* name, FileSpec** out);
