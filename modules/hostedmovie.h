// Hosted movies: Movie icons whose file is a movie of a movie-host type play through that host's entry.
// The instances (bound to their hosts), the list of movies opened ahead of their display by system function,
// the hosted side of the Movie icon's display object (its procedure and the executor's operations on the
// movie record) and the shutdown of them all.
//
// The movie record is the engine's 246-byte Movie object record; of it this side reads and writes, besides
// the fields display/movieobj.h names: the play state (i16 at 64, 2 while paused here), the instance block
// (u32 at 106), host value A (110), a word of flags (114, below), bounds changed (118), the controller kind
// (i16 at 122) and height (i16 at 124), the movie flags (u16 at 148: 0x10 from the movie's facts, 0x20 from
// its properties, 0x08 stops the tick) and the icon (190). A stop is requested while the record is paused
// (60) or held (242).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/core.h"

struct DisplayObject;
struct FileSpec;

constexpr size_t kHmState = 64;
constexpr size_t kHmInstance = 106;
constexpr size_t kHmHostValueA = 110;
constexpr size_t kHmBits = 114;
constexpr size_t kHmBoundsChanged = 118;
constexpr size_t kHmControllerKind = 122;
constexpr size_t kHmControllerHeight = 124;
constexpr size_t kHmMovieFlags = 148;
constexpr size_t kHmIcon = 190;
constexpr size_t kHmHeld = 242;
// Bits of the flags word.
constexpr uint32_t kHmShown = 0x01;
constexpr uint32_t kHmPaletteWanted = 0x02;
constexpr uint32_t kHmPalettePushed = 0x04;
constexpr uint32_t kHmController = 0x08;
constexpr uint32_t kHmSettingFlag = 0x10;
constexpr uint32_t kHmWantsMouse = 0x20;
constexpr uint32_t kHmWantsKeys = 0x40;
// Movie flags.
constexpr uint16_t kHmFlagNoTick = 0x08;
constexpr uint16_t kHmFlagFacts = 0x10;
constexpr uint16_t kHmFlagProperties = 0x20;
// The description block: u16 8192, u32 frame count at 2, u16 rate at 6, i16 width at 8, height at 10,
// u16 flags at 12.
constexpr int32_t kHostedDescriptionSize = 14;
constexpr uint32_t kAttrHostedSetting = 0x2060430;

// Records of the movie operations (little-endian words; texts passed by address).
constexpr int32_t kXmoFactsSize = 32;       // op 7: i32 l, t, r, b; u32 frames at 16; f64 rate at 20; u32 flags at 28
constexpr int32_t kXmoPropertiesSize = 44;  // op 11: eleven u32

// What hosted movies need of the rest of the program; tests replace entries.
struct HostedMovieLinks {
  HostedMovieLinks();
  plat::HWND (*PresentationWindow)() = nullptr;
  uint32_t (*ProgramInstance)() = nullptr;
  uint32_t (*EngineStopped)() = nullptr;
  uint32_t (*IconSetting)(uint32_t icon) = nullptr;  // bits 4 and 5 of type byte 6, as a two-bit value
  uint32_t (*PieceKeyColour)() = nullptr;
  void (*StopSound)(int32_t forced) = nullptr;
  plat::POINT (*ToWindow)(plat::POINT point) = nullptr;  // presentation to window coordinates
  void (*PushPaletteBackground)(int32_t flag) = nullptr;
  int32_t (*PaletteBackgroundCount)() = nullptr;
  void (*ReturnFocus)() = nullptr;
  void (*HandlePaletteChanged)(plat::HWND window) = nullptr;
  int32_t (*DefaultProc)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  // 1 when the icon has a display object, with that object's instance block (0 when it holds none).
  int32_t (*IconObjectInstance)(uint32_t icon, uint32_t* instance) = nullptr;
  // Sets the spec to the icon's movie file and finds it (1 or 2), or 0.
  int32_t (*LocateIconFile)(uint32_t icon, FileSpec* spec) = nullptr;
  // Absolute path of the file the search paths find for the spec, or empty.
  int32_t (*ResolvedPath)(FileSpec* spec, char* buffer, int32_t size) = nullptr;
};
HostedMovieLinks& HostedMovieLinksTable();

int32_t OpenHostedMovie(uint32_t icon);
void CloseHostedMovie(uint32_t icon);  // 0xFFFFFFFF closes all
void CloseAllHostedMovies();
void MovieHostShutdown();
uint32_t GetHostedMovieInstance(uint32_t icon);
int32_t HostedMovieIsOpen(uint32_t icon);  // in the open-movie list

int32_t StartHostedMovie(uint32_t icon, uint8_t* record, FileSpec* spec);
int32_t UpdateHostedMovie(uint8_t* record, uint32_t a, uint32_t b);
void HostedMovieGoToFrame(uint8_t* record, int32_t frame);
int32_t HostedMovieGetFrame(uint8_t* record);
// {u16 8192, u32 frame count, u16 rate, i16 width, i16 height, u16 flags 0} into out (14 bytes).
int32_t GetHostedMovieRect(uint8_t* record, uint8_t* out);
int32_t HostedMovieOp15(uint8_t* record, uint32_t a, uint32_t b);
void HostedMovieOp22(uint8_t* record, int32_t show);
int32_t HostedMovieRelease(uint8_t* record);
int32_t HostedMovieObjectProc(DisplayObject* object, uint16_t message, void* parameter);

// Fills the module table's hosted-movie entries.
void InstallHostedMovieServices();
