// What the stand-in movie host records and how it answers, read and set by the tests through its export
// "fake_moviehost_state".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FakeMovieHostState {
  // Script.
  int16_t failOp = 0;          // this operation gives 1
  uint32_t frames = 100;
  double rate = 15.7;
  uint32_t factFlags = 0;
  uint32_t properties[11] = {};
  uint32_t frame = 0;          // the current frame (14), set by 17
  int16_t stopped = 0;         // the answer of 20
  // Record.
  std::vector<uint32_t> ops;   // every movie operation, in order
  std::vector<uint32_t> values;  // the single value or first word each operation got
  int32_t opened = 0, closed = 0;
  std::string absolutePath, normalPath;
  uint32_t openIcon = 0, openWindow = 0;
  uint32_t playTo[2] = {};
  int32_t draws = 0;
};

using FakeMovieHostStateFn = FakeMovieHostState* (*)();
