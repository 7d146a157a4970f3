// Files and folders named by specs without opening them: file kinds, existence, creating, deleting and
// moving, folders and their listing, the current folder, searches along folder lists, the write-protection
// probe and free space. Whatever would change the disk is refused with 8020 while not trusting
// (FileLayerTrustMode, base/fileio_w.h), before any disk access.
#pragma once
#include <cstdint>

#include "base/fileio_w.h"

struct FileSpec;

// File kind codes.
constexpr int32_t kKindNone = 0;
constexpr int32_t kKindFolder = 1;
constexpr int32_t kKindPiece = 2;
constexpr int32_t kKindPackagedPiece = 3;
constexpr int32_t kKindData = 4;
constexpr int32_t kKindSound = 5;
constexpr int32_t kKindMovie = 6;
constexpr int32_t kKindCodeLibrary = 8;
constexpr int32_t kKindText = 9;
constexpr int32_t kKindProgram = 10;
constexpr int32_t kKindOther = 11;  // internet specs and unknown extensions
constexpr int32_t kKindLibrary = 12;
constexpr int32_t kKindPackagedLibrary = 13;
constexpr int32_t kKindImage = 14;
constexpr int32_t kKindModule = 15;

int32_t FileKindByExtension(FileSpec* spec);
int32_t FileExists(FileSpec* spec);
int32_t FileExistsEx(FileSpec* spec, int32_t withPieceFolder);
int32_t PathExists(FileSpec* spec);
// 0 or an error code.
int32_t FileCreate(FileSpec* spec);
int32_t FileDelete(FileSpec* spec);
int32_t FileMove(FileSpec* oldSpec, FileSpec* newSpec);
// Moves a file that cannot be used aside under the backup name (its extension "bak"), replacing an
// older backup, so that a fresh file can take its place without the old contents being lost.
int32_t FileMoveAside(FileSpec* spec);
int32_t CreateFolderPath(FileSpec* spec);
// One listing at a time. First: 0, or 2 when nothing was found. Next: 1 with the entry, 0 at the end.
int32_t FolderListFirst(FileSpec* spec);
int32_t FolderListFirstPattern(FileSpec* spec, int32_t ignored, const char* pattern);
int32_t FolderListNext(FileSpec* outSpec, int32_t* isFolder);
int32_t GetCurrentFolder(int32_t drive, FileSpec* spec);
int32_t SetCurrentFolder(FileSpec* spec);
// New specs, given back with FileSpecFree; 0 or -1.
int32_t ProgramFileSpec(FileSpec** out);
int32_t ProgramFolderSpec(FileSpec** out);
// 1 with a new spec in *out (given back with FileSpecFree), else 0 and *out null.
int32_t FindFileOnPathList(FileSpec* spec, const char* list, FileSpec** out);
int32_t FindFileInStandardFolders(FileSpec* spec, FileSpec** out);
int32_t FolderIsWriteProtected(FileSpec* spec);
int32_t CheckRemovableDiskWritable(FileSpec* spec, int32_t makeFolders, int32_t createFile);
// Free bytes, at most 2147483645; -1 when the volume cannot be queried.
int32_t VolumeFreeBytes(FileSpec* spec);
int32_t FileSpecClusterSize(FileSpec* spec);
int32_t FileSpecDriveType(FileSpec* spec);
void FileSpecClearUserWord(FileSpec* spec);
