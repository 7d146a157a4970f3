// What the stand-in DVD library records and answers, through its export "fake_dvd_state".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FakeDvdState {
  // Script.
  int32_t createResult = 1;
  int32_t state = 0;          // pvDVDGetState: 4 when playback has ended
  int32_t currentSecs = 0;
  std::string drive = "E:";   // what pvDVDGetDVDDrive hands back
  // Record: each call as its name and arguments ("pvDVDShow 1").
  std::vector<std::string> calls;
  std::string createDrive;
  uint32_t createWindow = 0;
};
using FakeDvdStateFn = FakeDvdState* (*)();
