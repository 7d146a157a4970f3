// The Sound icon's player: one sound at a time, played once, n times or until a condition holds, the
// flowline waiting for it, going on, or keeping it as a perpetual sound that its expressions start, stop
// and speed up. The poll task asks the player every 100 ms; the end of the sound reaches the icon's sync
// points, releases the waiting flowline or enters the Sound icon queued behind it.
//
// What sounds the sound is the extension modules' work: a sound media object reads it, a display object
// in the sound's own display list hosts the asset that plays it, and the viewer's player reports its
// progress. Those go through SoundMedia(); until the media modules fill it there is no viewer, so no
// player. Without a player a started sound is taken as ended at its first poll (nothing can report its
// end, and a flowline waiting for it would wait for ever).
//
// Stored settings of a Sound icon: type byte 2 bit 3 waits for the previous sound, bits 4-5 the play
// mode (0 once, 1 times of property 1022, 2 until property 1023), bits 6-7 the concurrency (0 wait,
// 1 concurrent, 2 perpetual); property 1020 the rate in percent, 1021 start when.
#pragma once
#include <cstdint>

#include "base/mem32_w.h"

struct Value;
struct ModuleStateMessage;
struct SoundInfo;

constexpr uint32_t kAttrSoundPlayMode = 0x2020430;
constexpr uint16_t kPropSoundRate = 1020;
constexpr uint16_t kPropSoundStartWhen = 1021;
constexpr uint16_t kPropSoundTimes = 1022;
constexpr uint16_t kPropSoundUntil = 1023;
constexpr uint16_t kVarSoundPlaying = 8321;
constexpr uint16_t kVarGlobalPreroll = 8403;
constexpr int16_t kSoundStateSlot = 16;
constexpr uint16_t kSoundErrorAlert = 90;
constexpr uint32_t kSoundPollMs = 100;
constexpr uint32_t kSoundRateOne = 0x10000;  // 16.16: 100 percent
constexpr int32_t kEventMediaProgress = 21;

// What the media modules give the sound player.
struct SoundLoadRequest {
  uint32_t icon = 0;            // the playing icon (0 for an explicit sound)
  uint32_t node = 0;            // the icon resolved through its library link
  uintptr_t explicitSource = 0;
  MemHandle explicitData = 0;
  int32_t explicitSize = 0;
  uint32_t rate = kSoundRateOne;  // 16.16
  uint32_t playCount = 1;         // 0 until stopped
};

struct SoundMediaLinks {
  SoundMediaLinks();  // no viewer

  // Whether a viewer object exists, and the player it makes (null when it cannot).
  int32_t (*HasViewer)() = nullptr;
  void* (*MakePlayer)() = nullptr;
  // The player's operations.
  void (*Release)(void* player) = nullptr;
  int32_t (*Idle)(void* player) = nullptr;  // nonzero once the sound has begun to sound
  int32_t (*Position)(void* player, int32_t* out) = nullptr;  // nonzero on success
  int32_t (*Seek)(void* player, int32_t position) = nullptr;
  int32_t (*Play)(void* player) = nullptr;
  int32_t (*Status)(void* player) = nullptr;  // 1 while the sound plays
  void (*Stop)(void* player) = nullptr;
  int32_t (*Pause)(void* player) = nullptr;
  // Reads the sound into a media object with the rate and play count and makes its display object in
  // the sound's display list: 0 with the object's id and asset, or the error (8 no memory).
  int32_t (*LoadSound)(const SoundLoadRequest* request, uint32_t* objectId, void** asset) = nullptr;
  // Erases the sound's display objects (the object id) and sweeps its list.
  void (*EraseSoundObjects)(uint32_t objectId) = nullptr;
  void (*SetAssetPlayRate)(void* asset, uint32_t rate) = nullptr;
  // The text of an error for the alert.
  const char* (*ErrorText)(int32_t error) = nullptr;
  // Describes the sound a Sound icon keeps in property 54 (read through a media object of its own, not
  // played): 0 with the description, or the error (8006: nothing to read it with).
  int32_t (*DescribeSound)(uint32_t icon, uint32_t node, SoundInfo* out) = nullptr;
};
SoundMediaLinks& SoundMedia();

int32_t InitSoundModule();
void CloseSoundModule();

void PlayIconSound(uint32_t icon, int32_t check);
void PlaySoundInternal(uint32_t icon, uintptr_t explicitSource, MemHandle explicitData, int32_t dataSize,
                       int32_t mayWait, int32_t start, uint16_t concurrency, int16_t playMode);
void StopSound(int32_t force);
void StopSoundRepeat();
void WaitForSound();
void QueueSoundIcon(uint32_t icon);
void SoundIdleUpdate();
void SoundTriggerHandler(uint32_t icon, int16_t property, Value* value, uint32_t argument);
int32_t SoundStateHandler(ModuleStateMessage* message);

int32_t IsSoundActive();
int32_t IsSoundPlaying();
uint32_t GetPlayingSoundIcon();
uint32_t GetSoundRate(uint32_t icon);
int32_t GetSoundPercent(uint32_t icon, int32_t* out);
int32_t PauseCurrentSound(int32_t pause);
int32_t SeekCurrentSound(int32_t position);
int32_t GetCurrentSoundPosition(int32_t ignored, int32_t* out);
// Whether the learner turned the sound error alert off.
int32_t SoundErrorsOff();

// A button state's sound: the style's chunk list (taken: freed once the sound no longer needs it) and its
// header bytes, played for the piece's root icon alongside the flowline.
void PlayButtonSound(uint32_t rootIcon, MemHandle chunkList, const uint8_t* header, int32_t headerLength);

// Fills the sound entries of Engine() and Later(), trigger kind 5 and slot 16.
void InstallSoundServices();
