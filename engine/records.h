// The learner's records file: the record file in slot kUserRecordsSlot (type code "WSTU") that keeps a
// learner's run state and the user records the modules allocate, opened with a free-space check,
// records numbered by u16, whole records and tags of tagged records (expr/fgroup.h), and the alert
// shown once per session when a records operation fails.
//
// InstallRecordsFileServices fills the user-record entries of Engine(); while the file is open
// Engine().UserRecordsFile is the slot and Engine().UserRecordsFileId and UserRecordsSpec name it.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"
#include "engine/services.h"

struct FileSpec;

// The record next to which new user records are numbered.
constexpr uint16_t kUserRecordAnchor = 2;
// A records file is created only with this much room on its volume.
constexpr int32_t kRecordsMinFreeBytes = 10240;
constexpr uint16_t kRecordsAlert = 55;

// Results of the open besides the record manager's.
constexpr int32_t kRecordsErrInUse = 5;      // another runtime has the file open
constexpr int32_t kRecordsErrDiskFull = 112;
constexpr int32_t kRecordsErrNoFolder = 1223;  // the volume is short of room and the folder is missing

// Opens (creating when missing) the records file named by spec in its slot, or one held only in
// memory when spec is null; an open records file is closed first. With create, a spec whose file
// another runtime holds gives 5, and a volume with less than kRecordsMinFreeBytes free gives 112 (1223
// when the spec's folder is not there). A file whose contents cannot be read as a records file is
// moved aside under its backup name (FileMoveAside) and made anew; file-system errors (access, sharing, trust) and short memory are given back
// and the file is left alone. Gives 0 or the error, which also becomes the last records error.
int32_t OpenRecordsFile(FileSpec* spec, uint32_t create);
// Writes a changed file back, closes it and sets the records slot to 0.
void CloseRecordsFile();
// 1 when the records file is open without a file of its own on disk.
int RecordsFileIsMemoryOnly();
// The error of the last records operation (0 when it succeeded).
int32_t RecordsLastError();
// When the last records error is not 0 and no records alert was shown yet: shows alert 55 with the
// error's message and, when the learner chooses Quit, asks the engine to quit.
void CheckRecordsError();
// 1 once the records alert was shown; the run state is then no longer saved.
int RecordsErrorAlertShown();
void ClearRecordsErrorAlert();

// The user records. Each gives "nothing there" while no records file is open (without an alert);
// a failing operation records its error and calls CheckRecordsError.
// A new empty record numbered next to the anchor; 0 when none can be made.
uint16_t NewUserRecordId();
// The record's block, held once in the record cache (given back with ReleaseRecord); 0 when closed or
// missing.
MemHandle LoadUserRecord(uint16_t number);
// Writes size bytes of the block as the record (a null block deletes it); the file takes the block
// over on success, else the caller keeps it. A record whose cached block someone else holds is not
// replaced under them (8). Gives 0 or an error.
int32_t StoreUserRecord(uint16_t number, MemHandle block, int32_t size);
int32_t GetUserRecordTag(uint16_t number, uint16_t tag, void* buffer, int32_t size);
// Size 0 deletes the tag. Gives 0 or an error (8 while closed).
int32_t PutUserRecordTag(uint16_t number, uint16_t tag, const void* data, int32_t size);
// Given back with RecPropUnlock (MakeRecordId(Engine().UserRecordsFile, number), ...).
void* LockUserRecordTag(uint16_t number, uint16_t tag, int32_t* length);
uint16_t ForEachUserRecordTag(uint16_t number, UserRecordTagCallback callback, void* context);

void InstallRecordsFileServices();

// Whole records as bytes the caller keeps: the store writes a copy (the caller's block stays its own),
// the load gives a new block of the record's bytes owned by the caller (at least 1 byte; *size the
// record's). Both give 0 or an error; the load gives 5002 when the record is missing or the file closed,
// the record manager's error when the record cannot be read, and 8 when no copy can be made.
int32_t StoreUserRecordBytes(uint16_t number, const void* data, int32_t size);
int32_t LoadUserRecordCopy(uint16_t number, MemHandle* copy, int32_t* size);
// Deletes the record (nothing while closed).
void RemoveUserRecord(uint16_t number);

// The save-as target a jump that carries the records arms: the records file is then written whole into
// the spec's folder when it has no file of its own. Null disarms it.
void ArmRecordsSaveAs(FileSpec* spec);
// The armed target (a spec in the armed folder named like the records file), or null.
FileSpec* RecordsSaveAsFolder();
// While held, the records file is not written back (after a failed save, until one succeeds).
void HoldRecordsWriteBack(int hold);
int RecordsWriteBackHeld();

// The spec's extension (and file type) become "rec".
int32_t SetSpecRecordsExtension(FileSpec* spec);
// Names a records file after a piece: text cut from its end until folder, name and extension fit in
// 259 characters; gives 0, or 1118 when no name is left.
constexpr int32_t kRecordsErrNoName = 1118;
int32_t SetSpecNameFitted(FileSpec* spec, const char* text);
