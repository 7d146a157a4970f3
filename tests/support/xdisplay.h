// Reading what a virtual X server shows, for tests that compare the SDL window with the headless screen:
// PNG and X window dump (xwd) readers into 0xRRGGBB words, running programs, and a test body rerun on a
// virtual X server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace q7test {

// An image as 0xRRGGBB words, row by row.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
  // The w x h part at (x, y); the caller keeps it inside.
  RgbImage Crop(int x, int y, int w, int h) const;
};

bool ReadPng(const std::string& path, RgbImage* image);
// An X window dump of 24 or 32 bits per pixel (xwd's Z-pixmap format); *why says what is wrong otherwise.
bool ReadXwd(const std::string& path, RgbImage* image, std::string* why);

// The first differing pixel, as text, or "" when the two are equal.
std::string FirstDifference(const RgbImage& a, const RgbImage& b);

// The PNG against the golden image (a path): "" when they are equal pixel for pixel, else what differs. With
// Q7_UPDATE_GOLDEN set in the environment the PNG is copied over the golden image instead, after a deliberate
// change, for a person to look at before it is committed.
std::string GoldenDifference(const std::string& png, const std::string& golden);

// The bounding box {left, top, right, bottom} of the pixels of one colour; false when there are none.
bool ColourBounds(const RgbImage& image, uint32_t colour, std::array<int, 4>* box);

// Where `part` lies inside `whole` pixel for pixel; false when nowhere.
bool FindExactly(const RgbImage& whole, const RgbImage& part, int* x, int* y);

bool OnPath(const char* program);
// Runs the program with this process's environment and waits; its exit status, -1 when it did not end normally.
int Spawn(const std::vector<std::string>& args);

// Inside a test body: false in the outer run, which has rerun the test's own binary on this test alone under
// a virtual X server of its own (screen 1024x768x24, a white root, so that a black window shows against it) and checked its
// status; true in that inner run, where DISPLAY is the virtual server's. Leak checking is off in the inner run: SDL loads the X libraries itself and unloads them
// on SDL_Quit, so what they keep for the process can no longer be told apart by name.
bool RunsUnderXvfb();

}  // namespace q7test
