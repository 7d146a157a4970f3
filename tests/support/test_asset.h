// A test asset module in process: a module asset with saved properties and media, a default rectangle, an
// echo method and integer properties by symbol, and sprites that record the events and notifications they
// get. Both keep counts of their references and record the host's calls.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/kivo_abi.h"

namespace q7test {

struct TestSprite {
  const QelProc* ops;
  int32_t refs = 1;
  std::vector<uint32_t> events{};  // event codes in order
  std::vector<uint32_t> modifiers{};  // word 7 of each event record
  std::vector<std::pair<uint32_t, uint32_t>> notifies{};
  std::map<uint32_t, int32_t> properties{};
  uint32_t last_count = 0;
  bool first_void = false;
  bool* released = nullptr;  // set when the last reference goes
  uint32_t info[4] = {};  // what its information (slot 8) answers: flags, options, two depth selectors
  void* host = nullptr;  // its host site (slot 6), one reference held
  int32_t draws = 0;  // drawings into a graphics context (slot 11)
  int32_t host_draws = 0;  // drawings into the host's screen context (slot 9)
  uint32_t hit = 0;  // what a hit test (slot 10) answers
};

struct TestAsset {
  const QelProc* ops;
  int32_t refs = 1;
  std::string properties;  // what save properties writes and load properties read
  std::string media;
  uint32_t media_size = 1000;  // what "media size" answers (0xFFFFFFFF: cannot tell)
  int32_t rect[4] = {10, 20, 30, 40};  // top, left, bottom, right
  QelResult rect_result = 0;
  int rect_asks = 0;
  std::map<uint32_t, int32_t> values;  // integer properties by symbol; others: 0x800407D5
  uint32_t last_count = 0;  // of the last method call
  bool first_void = false;  // element 0 of its array was void
  std::vector<std::string> calls;  // "new", "load media", "save media", "unload", ...
  std::vector<std::pair<uint32_t, uint32_t>> notices;  // (code, n) of slot 7
  void* callback = nullptr;  // one reference held
  std::vector<TestSprite*> sprites;  // made, newest last (each keeps its own count)
  bool* released = nullptr;
  bool fail_new = false;
  uint32_t sprite_info[4] = {};  // the information of the sprites made from now on
};

constexpr uint32_t kTestAssetUnknownProperty = 0x800407D5;

// Objects start with one reference, for the caller.
TestAsset* NewTestAsset();
// The echo method gives its first argument back; a method called #count gives the number of arguments.
inline constexpr const char* kTestAssetTypeName = "testAsset";

}  // namespace q7test
