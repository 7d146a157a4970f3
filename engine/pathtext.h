// File specs as the texts the system variables FileName, FileLocation, RecordsLocation,
// OrigWorkingDirectory, NetLocation and UserApplicationData give, in the forms PathType and FileNameType
// choose, and the folder the program started in. Every conversion works on a copy of the spec.
#pragma once
#include <cstdint>

struct FileSpec;

// Fills Engine()'s options, text entries and CaptureOrigWorkingDir.
void InstallPathTextServices();

// PathType 0: paths on mapped network shares are written with their drive letter. FileNameType 0: short
// (8.3) names. Each is the current file's variable when it has a value, else its root icon's setting.
int32_t GetPathTypeOption();
int32_t GetFileNameTypeOption();

// 0 or the file layer's error; the buffer always holds a terminated text (empty on failure).
int32_t SpecToDisplayPath(FileSpec* spec, char* buffer, int32_t size);
int32_t SpecToPathText(FileSpec* spec, char* buffer, int32_t size);
int32_t SpecToFileNameText(FileSpec* spec, char* buffer, int32_t size);
void CaptureOrigWorkingDir();
