// The movie-object procedure that the movie kinds hand their messages to: it draws the current frame of
// a frame movie, answers hit tests by the bounds, frees the movie's data and, at every tick, steps the
// movie by its stopwatch (the phase of the range over the duration) or frame by frame, counting passes.
//
// The movie record's fields (offsets from the record's start; the record is the movie icon's, saved
// with the display list):
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/dobject.h"

constexpr size_t kMovieKind = 50;          // u16: 1 hosted, 2 frame movie
constexpr size_t kMovieData = 52;          // u32 block: its first u16 is 4098 (frame movie) or 8192 (hosted)
constexpr size_t kMovieDone = 56;          // u32
constexpr size_t kMoviePaused = 60;        // u32
constexpr size_t kMovieRepeats = 66;       // u16: passes to play, 0 for ever
constexpr size_t kMoviePassesDone = 68;    // u16
constexpr size_t kMovieFrame = 70;         // i32, -1 before the first
constexpr size_t kMovieLastIndex = 74;     // u32: frame count - 1
constexpr size_t kMovieRangeStart = 78;    // i32
constexpr size_t kMovieRangeEnd = 82;      // i32
constexpr size_t kMovieDuration = 90;      // u32 ms
constexpr size_t kMovieEveryFrame = 94;    // u16: frame by frame
constexpr size_t kMovieStopwatch = 138;    // 10 bytes: u32 mark, u8 pause, u8 stopped, u32 owner
constexpr size_t kMovieFlags = 148;        // u16: bit 3 hold
constexpr size_t kMovieDrawMode = 164;     // u32: 3 puts frame changes on the first dirty list
constexpr size_t kMovieLastTick = 194;     // u32 ms
constexpr size_t kMovieFrameBitmap = 206;  // u32
constexpr size_t kMovieRecordSize = 246;

constexpr uint16_t kMovieDataFrame = 4098;
constexpr uint16_t kMovieDataHosted = 8192;
constexpr uint16_t kMovieFlagHold = 0x0008;
constexpr uint16_t kMsgTick = 15;

int32_t MovieObjectProc(DisplayObject* object, uint16_t message, void* parameter);
void SetMovieFrame(DisplayObject* object, uint32_t frame);
// The frame to show now; done is set when the last pass has ended.
int32_t NextMovieFrame(DisplayObject* object, int32_t* done);
void AdvanceMovie(DisplayObject* object);
// Gives the Movie icon (engine/movieicon) this procedure and the frame and mover calls.
void InstallMovieObjectServices();
