// What the fake image library records, read by the tests through its export "fake_imagelib_state".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/imagelib.h"

struct FakeImageCopy {
  uintptr_t source[8], destination[8];
  int32_t from[4], to[4];
  ImModeBlock mode;
  uint8_t colours[8];
  uint32_t clip;
};

struct FakeImageLibraryState {
  // Script.
  uint32_t startResult = 1;
  int32_t copyResult = 1;
  int32_t infoResult = 1;
  uint32_t info[9] = {64, 48, 0, 0, 0, 8, 0, 0, 0};
  // Record.
  std::vector<std::string> calls;
  std::vector<FakeImageCopy> copies;
  uint8_t startBlock[128] = {};
  int32_t startFlags = 0;
  void* qelContext = nullptr;
  int32_t imageArgs[5] = {};
  int32_t tableColours = 0;
  std::vector<uint8_t> tableBytes;  // the colour table as the bridge left it at unlock
  int32_t liveObjects = 0;          // contexts, images and tables not yet disposed
};

using FakeImageLibraryStateFn = FakeImageLibraryState* (*)();
