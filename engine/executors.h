// The executors of the icons that do one thing and then finish or wait: Display and Sprite, Motion,
// Erase and Wait. Each hands the real work to the module that owns it and decides only whether the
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
