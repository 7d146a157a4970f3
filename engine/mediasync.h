// Media sync points: the children attached to a Movie or Sound icon wait for their sync point, a time since
// the media began (a countdown clock) or a condition (a trigger of kind 10 on property 1058), and are then
// entered by the kernel within their media icon. Media icons nest, so the sync levels are a stack of ten,
// each counting the children its media icon has taken.
//
// A child's sync kind is common byte 0 bits 4-5 (1 at a time, else at a condition); property 1057 is the
// time in seconds, 1058 the condition. Its IconExecFlags B word keeps kSyncArmed, kSyncPausedBySibling and
// kSyncPausedWhileHeld.
#pragma once
#include <cstdint>

struct Value;

constexpr int32_t kSyncLevels = 10;
constexpr uint32_t kAttrSyncKind = 0x1000430;
constexpr uint32_t kSyncKindTime = 1;
constexpr uint16_t kPropSyncTime = 1057;
constexpr uint16_t kPropSyncCondition = 1058;
constexpr uint16_t kPropSyncActiveIf = 1008;
constexpr uint16_t kSyncArmed = 0x0200;
constexpr uint16_t kSyncPausedBySibling = 0x1000;
constexpr uint16_t kSyncPausedWhileHeld = 0x2000;

// Sync messages.
constexpr uint32_t kSyncArm = 0;
constexpr uint32_t kSyncDisarm = 1;
constexpr uint32_t kSyncPause = 2;
constexpr uint32_t kSyncResume = 3;
constexpr uint32_t kSyncClockRanOut = 9;
constexpr uint32_t kSyncDisarmAlso = 10;
constexpr uint32_t kSyncPauseHeld = 11;
constexpr uint32_t kSyncResumeHeld = 12;
constexpr uint32_t kSyncResumeAlso = 14;
constexpr uint32_t kSyncConditionChanged = 16;

struct SyncMessage {
  uint32_t message = 0;
  uint32_t mediaIcon = 0;
  uint32_t result = 0;
  Value* value = nullptr;  // message 16: the condition's new value
};

int32_t ResetSyncLevels();
int32_t PushSyncLevel();  // 0 when ten levels are open (nothing changes)
int32_t PopSyncLevel();   // 0 when none is open
int32_t CurrentSyncLevel();  // -1 when none is open
void ResetSyncCount();
uint32_t SyncCount();  // the current level's counter, 0 when none is open
// Increases the current level's counter and gives the child of that 1-based number; 0 past the last.
uint32_t NextSyncChild(uint32_t mediaIcon);
void DecrementSyncCount();
uint32_t NthChildIcon(uint32_t icon, uint16_t n);
void BroadcastSyncMessage(uint32_t mediaIcon, uint32_t message);
int32_t SyncChildMessage(uint32_t child, SyncMessage* message);
// Trigger kind 10.
void SyncTriggerHandler(uint32_t child, int16_t property, Value* value, uint32_t argument);
void EnterSyncChild(uint32_t child, int32_t countTry);

// Fills the sync entries of Later() and Engine(), and trigger kind 10.
void InstallMediaSyncServices();
