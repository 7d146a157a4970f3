/*
 * Converts text bytes between the two platforms' character sets through two 256-byte tables held
 * by one global map. CharMapCreate has to run first; without a map the converters leave text alone
 * and the option queries give 0. The tables start as identity and are altered by a file's stored
 * tables or by a parsed mapping line; both set kCharMapChanged, which tells the next load or reset
 * to restore identity first. String and pool-string conversion work out a length and end in
 * CharMapConvertBuffer.
 */
#include "base/charmap.h"

#include <cstring>
#include <new>

#include "base/byteio.h"
#include "base/mem32_w.h"
#include "base/str.h"
#include "base/wbs.h"
#include "platform/text.h"

namespace {

CharMap* g_map = nullptr;

// Reporting 0 bytes read makes CharMapLoadForFile fall back to the default options and identity
// tables until real readers are installed.
uint32_t NoOptions(void*, uint32_t) { return 0; }
uint32_t NoGroupTag(uint16_t, uint16_t, void*, uint32_t) { return 0; }

void Identity(uint8_t* table) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

// Null means "nothing to convert": no map, equal platforms, or an unknown code.
uint8_t* Table(uint32_t from, uint32_t to) {
  if (!g_map) return nullptr;
  if (from == kPlatformMac && to == kPlatformWindows) return g_map->mac_to_win;
  if (from == kPlatformWindows && to == kPlatformMac) return g_map->win_to_mac;
  return nullptr;
}

// 0 is neither platform's code, so it marks a token that names no platform.
uint32_t PlatformOfToken(int token) {
  return token == kFontTokenMac ? kPlatformMac : token == kFontTokenWin ? kPlatformWindows : 0;
}

// A lead byte is never converted, also when its trail byte is missing.
bool IsLead(char c) { return DoubleByteFlag && plat::IsDBCSLeadByte(static_cast<uint8_t>(c)); }

int Option(uint32_t bit) { return g_map && (g_map->options & bit) ? 1 : 0; }

}  // namespace

CharMapSettingsReaders CharMapSettings = {NoOptions, NoGroupTag};

// After a CharMapCreate that failed halfway, either table can be null here.
CharMap::~CharMap() {
  MemUnlockFree(mac_to_win);
  MemUnlockFree(win_to_mac);
}

CharMap* CharMapInstance() { return g_map; }

uint32_t CharMapDefaultOptions() { return DoubleByteFlag ? 0 : kCharMapAllOptions; }

// Gives 0, or 8 when memory runs out. The new map is complete before the old one is deleted, so a
// failure leaves the current map in place.
int CharMapCreate() {
  auto* map = new (std::nothrow) CharMap;
  if (!map) return 8;
  map->mac_to_win = static_cast<uint8_t*>(MemAllocLock(256, kMemMovable));
  map->win_to_mac = static_cast<uint8_t*>(MemAllocLock(256, kMemMovable));
  if (!map->mac_to_win || !map->win_to_mac) {
    delete map;
    return 8;
  }
  Identity(map->mac_to_win);
  Identity(map->win_to_mac);
  map->state = kCharMapAllocated;
  map->options = CharMapDefaultOptions();
  // Pointers obtained earlier from CharMapInstance are dead from here on.
  delete g_map;
  g_map = map;
  return 0;
}

void CharMapDestroy() {
  delete g_map;
  g_map = nullptr;
}

int CharMapResetTables() {
  if (!g_map || !g_map->mac_to_win || !g_map->win_to_mac) return 8;
  // With the flag clear the tables are still identity and need no rewriting. The options are left
  // as they are.
  if (g_map->state & kCharMapChanged) {
    Identity(g_map->mac_to_win);
    Identity(g_map->win_to_mac);
    g_map->state &= ~kCharMapChanged;
  }
  return 0;
}

int CharMapLoadForFile(uint16_t file_slot) {
  if (!g_map) return 0;
  uint8_t value[4];
  // The low three bits of stored options are dropped: 239 becomes 232, which is
  // kCharMapAllOptions.
  g_map->options = CharMapSettings.read_options(value, sizeof value) ? LoadU32LE(value) & ~7u : CharMapDefaultOptions();
  const struct {
    uint16_t tag;
    uint8_t* table;
  } directions[] = {{kCharMapMacToWinTag, g_map->mac_to_win}, {kCharMapWinToMacTag, g_map->win_to_mac}};
  for (const auto& d : directions) {
    if (!d.table) continue;
    // The previous mapping has to go first: this file may store no table for the direction, and
    // the old one would otherwise carry over.
    if (g_map->state & kCharMapChanged) Identity(d.table);
    uint8_t stored[256];
    // Only a full 256-byte table counts. Its upper half alone is taken, so bytes below 128 keep
    // mapping to themselves.
    if (CharMapSettings.read_group_tag(file_slot, d.tag, stored, sizeof stored) == sizeof stored)
      std::memcpy(d.table + 128, stored + 128, 128);
  }
  g_map->state |= kCharMapChanged;
  return 0;
}

int CharMapParseMapping(CharMapTokenSource* tokens, uint32_t from, int* out_error) {
  if (out_error) *out_error = 0;
  uint32_t to = PlatformOfToken(tokens->NextToken());
  if (to == 0 || to == from || tokens->NextToken() != kFontTokenColon) return 0;
  uint8_t* table = Table(from, to);
  // With two different valid platforms, a null table means the map or its table is absent, hence
  // 8; an unknown from gives 0.
  if (!table) return from == kPlatformMac || from == kPlatformWindows ? 8 : 0;
  // Set before any pair is read, because pairs stored ahead of a malformed one stay in the table.
  g_map->state |= kCharMapChanged;
  int token;
  while ((token = tokens->NextToken()) == kFontTokenNumber) {
    uint32_t first = tokens->NumberValue();
    if (tokens->NextToken() != kFontTokenArrow || (token = tokens->NextToken()) != kFontTokenNumber) {
      // A pair that breaks off leaves the line malformed.
      if (out_error) *out_error = 1;
      return 0;
    }
    uint32_t second = tokens->NumberValue();
    // Pairs for bytes outside 128 to 255 are skipped without an error. "200 => 228" sets
    // table[200] to 228.
    if (first >= 128 && first <= 255) table[first] = static_cast<uint8_t>(second);
  }
  if (token != kFontTokenLineEnd && token != kFontTokenEndOfFile && out_error) *out_error = 1;
  return 0;
}

// Works in place and one byte for one byte, so the length never changes; a NUL inside the range
// does not stop it.
void CharMapConvertBuffer(char* buffer, uint32_t length, uint32_t from, uint32_t to) {
  const uint8_t* table = Table(from, to);
  if (!table || !buffer) return;
  for (uint32_t i = 0; i < length; ++i) {
    if (IsLead(buffer[i])) {
      ++i;  // the trail byte goes with it (a lead byte at the very end stays as it is)
      continue;
    }
    // The cast matters where char is signed: a high byte would be a negative index.
    auto c = static_cast<uint8_t>(buffer[i]);
    if (c >= 128) buffer[i] = static_cast<char>(table[c]);
  }
}

void CharMapConvertString(char* string, uint32_t from, uint32_t to) {
  if (string) CharMapConvertBuffer(string, static_cast<uint32_t>(std::strlen(string)), from, to);
}

void CharMapConvertPoolString(ByteArray* array, uint32_t offset, uint32_t from, uint32_t to) {
  uint8_t* data = nullptr;
  uint32_t used = ByteArrayData(array, 1, &data);
  if (!data) return;
  // An offset inside the array's header or at or past its used length converts nothing, but the
  // unlock below still runs.
  if (offset >= kByteArrayHeader && offset < used) {
    auto* s = reinterpret_cast<char*>(data + offset);
    // Without a NUL the string ends at the used length: offset 20 with 30 bytes used converts 10.
    auto* end = static_cast<const char*>(std::memchr(s, 0, used - offset));
    CharMapConvertBuffer(s, static_cast<uint32_t>(end ? end - s : used - offset), from, to);
  }
  ByteArrayUnlock(array);
}

// Skips double-byte characters just as CharMapConvertBuffer does, so a 1 means some byte would be
// looked up in a table.
int CharMapHasHighCharsN(const char* buffer, uint32_t length) {
  if (!buffer) return 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (IsLead(buffer[i])) {
      ++i;
      continue;
    }
    if (static_cast<uint8_t>(buffer[i]) >= 128) return 1;
  }
  return 0;
}

int CharMapHasHighChars(const char* string) {
  return string ? CharMapHasHighCharsN(string, static_cast<uint32_t>(std::strlen(string))) : 0;
}

int CharMapConvertsTitles() { return Option(kCharMapTitles); }
int CharMapConvertsScriptNames() { return Option(kCharMapScriptNames); }
int CharMapConvertsStrings() { return Option(kCharMapStrings); }
int CharMapConvertsWordLists() { return Option(kCharMapWordLists); }
