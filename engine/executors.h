// The executors of the icons that do one thing and then finish or wait: Display and Sprite, Motion,
// Erase, Wait, the Movie and Sound twins (which take their attached children like a container, entered
// by their media sync points) and Video. Each hands the real work to the module that owns it and decides only whether the
// kernel waits (step state 2) until the icon is released.
#pragma once
#include <cstdint>

#include "engine/kernel.h"

constexpr uint32_t kAttrUpdateBeforeErase = 0x2010308;
constexpr uint32_t kAttrEraseTransition = 0x4000001;
constexpr uint32_t kAttrEraseMode = 0x20105e0;
constexpr uint16_t kPropEraseList = 11;
constexpr uint32_t kAttrWaitShowButton = 0x2000520;
constexpr uint32_t kAttrWaitShowCountdown = 0x2000410;
constexpr uint32_t kAttrWaitForKey = 0x2000640;
constexpr uint32_t kAttrWaitForClick = 0x2000780;
constexpr uint16_t kPropWaitLimit = 1007;
constexpr int32_t kCountdownSubId = 5;
constexpr int32_t kMenuSubId = 7;

uint32_t DisplayIconExecutor(IconTypeMessage* message);
uint32_t MotionIconExecutor(IconTypeMessage* message);
uint32_t EraseIconExecutor(IconTypeMessage* message);
uint32_t WaitIconExecutor(IconTypeMessage* message);
uint32_t MovieIconExecutor(IconTypeMessage* message);
uint32_t SoundIconExecutor(IconTypeMessage* message);
uint32_t VideoIconExecutor(IconTypeMessage* message);
// Lets a waiting Wait icon go on (its time limit ran out, its button was pressed): 1 when it was waiting,
// its Continue button and countdown clock then erased.
uint32_t ReleaseWaitIcon(uint32_t icon);

constexpr uint32_t kAttrMovieConcurrency = 0x2050318;  // 0: the kernel waits for the movie
constexpr uint16_t kPropMoviePlayCount = 1017;
constexpr uint32_t kAttrSoundConcurrency = 0x20206c0;  // 0: the kernel waits for the sound
constexpr uint16_t kPropSoundPlayCount = 1022;
constexpr uint32_t kAttrVideoConcurrency = 0x2000001;  // 0: the kernel waits for the playback
constexpr uint32_t kAttrVideoControlMode = 0x2000204;
constexpr uint32_t kAttrVideoStopOnInput = 0x2000102;
constexpr uint32_t kAttrVideoStopOnly = 0x20106c0;      // stop rather than end the playback
constexpr uint16_t kPropVideoControl = 1032;
constexpr int32_t kEventMovieStarted = 22;
constexpr int32_t kEventMovieShown = 24;
constexpr int32_t kEventMediaNextChild = 15;
