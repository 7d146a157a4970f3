// The Movie icon's play settings on its movie object: the range in play order, the direction, the
// rate (capped at 240 frames a second), the duration of the range, where play goes on from, the passes
// and whether the movie is done; seeking and pausing re-time the play's stopwatch.
//
// The movie object's record (display/movieobj.h names the display's fields; offsets from its start):
//   218 u16 play mode (0 repeatedly, 1 times of property 1017, 2 until property 1018, 3 only while the
//   object moves, 4 passes per motion of property 1019, 5 and 6 hosted with a controller), 220 u32 wait,
//   224 f64 rate, 232 i32 start frame, 236 i32 end frame, 240 u16 passes per motion, 242 u32 held.
//
// What the movie object does on the display (showing a frame, being a mover) goes through MovieLinks(),
// which the display fills; the defaults do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct Value;

constexpr size_t kMoviePlayMode = 218;
constexpr size_t kMovieWait = 220;
constexpr size_t kMovieRate = 224;
constexpr size_t kMovieStartFrame = 232;
constexpr size_t kMovieEndFrame = 236;
constexpr size_t kMoviePassesPerMotion = 240;
constexpr size_t kMovieHeld = 242;
constexpr size_t kMovieRestartFrame = 86;
constexpr uint16_t kMovieFlagRateZero = 0x0008;
constexpr double kMovieMaxRate = 240;
constexpr uint16_t kPropMovieUntil = 1018;
constexpr uint16_t kMovieHostAlert = 101;

// The motion of the movie's object, for the play modes that follow it.
struct MovieMotion {
  bool atRest = true;
  bool timedRunning = false;
  uint32_t duration = 0;  // of the timed motion, ms
};

struct DisplayObject;

constexpr int32_t kFrameMovieObjectKind = 2;
constexpr int32_t kMovieSubId = 0;
constexpr uint32_t kAttrMoviePlayMode = 0x204000F;
constexpr uint32_t kAttrMovieConcurrencyMode = 0x2050318;
constexpr uint32_t kAttrMovieDeep = 0x2050204;
constexpr uint32_t kAttrMovieEveryFrame = 0x2060640;
constexpr uint16_t kPropMovieStart = 1014;
constexpr uint16_t kPropMovieEnd = 1015;
constexpr uint16_t kPropMovieRate = 1016;
constexpr uint16_t kPropMovieTimes = 1017;
constexpr uint16_t kPropMoviePasses = 1019;
constexpr uint16_t kPropMovieLayer = 1044;
constexpr uint16_t kPropHostedMovie = 33;
constexpr uint16_t kPropMovieFile = 1700;
constexpr int32_t kEventMovieReloaded = 25;

struct MovieObjectLinks {
  MovieObjectLinks();  // nothing on the display
  // Shows frame n of a frame-based movie (queues its area).
  void (*SetFrame)(uint8_t* record, uint32_t frame) = nullptr;
  void (*SetMover)(uint8_t* record, uint32_t mover) = nullptr;
  // The movie's object is hosted (kind 1): goes to a frame.
  void (*HostedGoToFrame)(uint8_t* record, int32_t frame) = nullptr;
  // The until condition (property 1018) of the record's icon, now.
  int32_t (*UntilTrue)(const uint8_t* record) = nullptr;
  // The display's own movie procedure (drawing, hit tests, stepping by the stopwatch).
  int32_t (*BaseProc)(DisplayObject* object, uint16_t message, void* parameter) = nullptr;
  // The motion of the object now.
  MovieMotion (*MotionOf)(DisplayObject* object) = nullptr;
  // Places a new object by the icon's positioning and queues its area.
  void (*Place)(DisplayObject* object, uint32_t icon) = nullptr;
};
MovieObjectLinks& MovieLinks();

// Clamps n into lo..hi.
int32_t ClampRange(int32_t n, int32_t lo, int32_t hi);
void MovieStart(uint8_t* record, int32_t goTo, const MovieMotion& motion);
// Seeks to frame n (1-based): 1 while the movie plays, 0 outside 1..last + 1 or when it does not.
int32_t SeekMovie(uint8_t* record, int32_t frame);
// Holds (flag set) or releases the movie's play: 1 while it plays.
int32_t PauseMovie(uint8_t* record, int32_t hold);
// The movie's settings from its icon (play mode, range, rate, repeats), then MovieStart.
void ApplyMovieSettings(uint8_t* record, uint32_t icon, const MovieMotion& motion);
// The frame-based movie object's procedure: it draws the composed frame and answers the end of play.
int32_t FrameMovieObjectProc(DisplayObject* object, uint16_t message, void* parameter);
// The hosted movie object's procedure (kind 9): the movie host's, with play's end handled as above.
int32_t HostedMovieKindProc(DisplayObject* object, uint16_t message, void* parameter);
// Shows the icon's movie: 3 playing, 4 shown but done, else the error (0, 1, 2 or 5) with no object.
int32_t ShowIconMovie(uint32_t icon);
int32_t PlayIconMovie(uint32_t icon);
int32_t IsMoviePlaying(uint32_t icon);  // 0: any movie
int32_t GetMovieFrame(uint32_t icon);   // 1-based; 1 without an object
int32_t GetMovieRate(uint32_t icon);
int32_t GetMovieFrameCount(uint32_t icon);
void SetMovieLayerOverride(uint32_t icon, int32_t layer);
void MovieTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument);

// Fills the movie entries of Engine() and Later(), and trigger kind 4.
void InstallMovieIconServices();

// The alert for a hosted movie whose driver cannot be loaded; after "&Dont Show Further Errors" none.
void ReportMovieHostFailure(const char* fileText);
int32_t MovieHostAlertsOff();
