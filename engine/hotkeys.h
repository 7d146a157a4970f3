// Hot keys: while an interaction is active the keys of its keypress responses and the shortcut keys of
// its area, menu, button and object responses form a set, so a key typed anywhere is recognised at once,
// judged and taken. Keys of perpetual responses live in a second set that outlasts their interaction.
//
// A response's key text (at most 410 characters) is a list of alternatives separated by "|", cut at an
// unescaped "--" comment: "\c" is the character c itself, "?" any key, anything else a key name
// ("a", "CtrlS", "F1"). A menu response's plain character keys get Ctrl.
//
// Both sets are LongIdSets kept in user records of the learner's records file (module state slot 11,
// 12-byte block {u32 0, u32 0, u16 record, u16 record}; the record holds the set's block as it is:
// u32 whose low half is the count, then the u32 keys).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/mem32_w.h"
#include "engine/services.h"

constexpr uint32_t kAnyKey = 0x400000;
constexpr int32_t kKeyTextMax = 410;
constexpr uint16_t kHotKeysBlockSize = 12;
constexpr int16_t kHotKeysSlot = 11;

// The keys of a key text, in order (codes 0 left out). Reads at most length bytes and stops at a NUL.
std::vector<uint32_t> ParseKeyText(const char* text, size_t length, int menu);
// The response's key text (see above) into buffer (at most size - 1 bytes and a NUL); gives its length.
int32_t GetResponseKeyText(uint32_t response, char* buffer, int32_t size);

void RebuildHotKeys(uint32_t interaction);
void ClearHotKeys();
void AddResponseKeys(uint32_t response, MemHandle set);
int32_t KeyInSet(uint32_t key, MemHandle set);
int32_t IsHotKey(uint32_t key);
int32_t KeyMatchesResponse(uint32_t key, uint32_t response);
int32_t HotKeyPressed(uint32_t key);

// The two sets (0 before slot 11 started); for tests and the key filter.
MemHandle NonPerpetualHotKeys();
MemHandle PerpetualHotKeys();

int32_t HotKeysStateHandler(ModuleStateMessage* message);
// A stored set's bytes are a sound LongIdSet: a u32 head whose low half counts the u32 ids after it,
// exactly filling the record. Gives the count, or -1.
int32_t StoredLongSetCount(const uint8_t* bytes, int32_t size);

// Puts the handler into slot 11.
void InstallHotKeyServices();
