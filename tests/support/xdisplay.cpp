/*
 * Turns screenshots into RgbImage values, compares and searches them, and runs programs on a
 * private X server. ReadPng and ReadXwd bring both file formats to the same 0xRRGGBB words, so the
 * comparing functions need not know where an image came from. RunsUnderXvfb starts the current
 * test again through RunOnOwnXServer, which uses Spawn to run it and wait. An environment variable
 * tells the inner run from the outer one. The environment is changed for the whole process while a
 * child runs, so other threads must not depend on it meanwhile.
 */
#include "tests/support/xdisplay.h"

#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace q7test {

RgbImage RgbImage::Crop(int x, int y, int w, int h) const {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.pixels.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) out.pixels.push_back(at(x + col, y + row));
  return out;
}

bool ReadPng(const std::string& path, RgbImage* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, which lets the loop below read the buffer as
  // one run of three-byte pixels. The caller's image is not touched until decoding has succeeded.
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels.clear();
  for (size_t i = 0; i + 2 < bytes.size(); i += 3)
    out->pixels.push_back((static_cast<uint32_t>(bytes[i]) << 16) | (static_cast<uint32_t>(bytes[i + 1]) << 8) |
                          bytes[i + 2]);
  return true;
}

// A header of big-endian 32-bit words, the colour map, then the pixels in the image's own byte order, each
// pixel split into colours by the header's masks.
bool ReadXwd(const std::string& path, RgbImage* out, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto word = [&](size_t i) -> uint32_t {
    const size_t at = i * 4;
    return (static_cast<uint32_t>(f[at]) << 24) | (static_cast<uint32_t>(f[at + 1]) << 16) |
           (static_cast<uint32_t>(f[at + 2]) << 8) | f[at + 3];
  };
  // The fixed header is 25 words of 4 bytes, and word() checks no bounds itself. The highest word
  // read here is 19, so this test covers them all.
  if (f.size() < 100) return *why = "short file", false;
  const uint32_t header_size = word(0), version = word(1), format = word(2), w = word(4), h = word(5);
  const uint32_t byte_order = word(7), bpp = word(11), line = word(12);
  const uint32_t masks[3] = {word(14), word(15), word(16)};
  const uint32_t ncolors = word(19);
  if (version != 7 || format != 2 || (bpp != 24 && bpp != 32))
    return *why = "not a 24- or 32-bit Z-pixmap dump: version " + std::to_string(version) + ", format " +
                  std::to_string(format) + ", " + std::to_string(bpp) + " bits",
           false;
  // The header size in the file also counts the window name after the fixed part, and each colour
  // map entry takes 12 bytes. A header of 107 bytes with 256 colours puts the pixels at 107 + 3072
  // = 3179.
  const size_t data = header_size + static_cast<size_t>(ncolors) * 12;
  if (f.size() < data + static_cast<size_t>(line) * h) return *why = "truncated pixels", false;
  // The number of zero bits below the mask: 0xFF0000 gives 16. The test for zero ends the loop for
  // an empty mask, which would otherwise never show a set bit.
  auto shift_of = [](uint32_t m) {
    int s = 0;
    while (m && !(m & 1)) m >>= 1, ++s;
    return s;
  };
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  const size_t bytes = bpp / 8;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Rows are stepped by the dump's own bytes per line, since they may be padded beyond w
      // pixels.
      const unsigned char* p = f.data() + data + static_cast<size_t>(y) * line + x * bytes;
      uint32_t v = 0;
      // Builds the value from its most significant byte down, reading backwards when byte_order is
      // 0. The bytes 33 22 11 00 in a 32-bit pixel then give 0x00112233, and a red mask of
      // 0xFF0000 takes 0x11 from it.
      for (size_t k = 0; k < bytes; ++k)
        v |= static_cast<uint32_t>(p[byte_order ? k : bytes - 1 - k]) << (8 * (bytes - 1 - k));
      uint32_t rgb = 0;
      for (int c = 0; c < 3; ++c) rgb = (rgb << 8) | (((v & masks[c]) >> shift_of(masks[c])) & 0xFF);
      out->pixels[static_cast<size_t>(y) * w + x] = rgb;
    }
  return true;
}

std::string FirstDifference(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height)
    return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " + std::to_string(b.width) +
           "x" + std::to_string(b.height);
  // Pixels are compared row by row, so the first difference is the topmost, then the leftmost.
  // Index 2050 in an image 1024 wide is reported as (2, 2).
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (a.pixels[i] == b.pixels[i]) continue;
    char text[96];
    std::snprintf(text, sizeof text, "at (%zu, %zu): %06x against %06x", i % static_cast<size_t>(a.width),
                  i / static_cast<size_t>(a.width), a.pixels[i], b.pixels[i]);
    return text;
  }
  return "";
}

std::string GoldenDifference(const std::string& png, const std::string& golden) {
  RgbImage now, want;
  if (!ReadPng(png, &now)) return png + " cannot be read";
  // Reached only once the new PNG has been read, so an unreadable one cannot replace the golden
  // image. The variable counts as set whatever its value, and the file is copied byte for byte.
  if (std::getenv("Q7_UPDATE_GOLDEN")) {
    std::ifstream in(png, std::ios::binary);
    std::ofstream out(golden, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return out.good() ? "" : golden + " cannot be written";
  }
  if (!ReadPng(golden, &want)) return golden + " cannot be read";
  return FirstDifference(now, want);
}

bool ColourBounds(const RgbImage& image, uint32_t colour, std::array<int, 4>* box) {
  bool any = false;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) != colour) continue;
      // The first match seeds the box, so its old contents do not matter. Right and bottom are one
      // past the last pixel: a single pixel at (3, 5) gives {3, 5, 4, 6}. Without a match the box
      // is left as it was.
      if (!any) *box = {x, y, x + 1, y + 1};
      any = true;
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x + 1);
      (*box)[3] = std::max((*box)[3], y + 1);
    }
  return any;
}

bool FindExactly(const RgbImage& whole, const RgbImage& part, int* x, int* y) {
  // An empty part would match at the first position. A part larger than the whole never enters the
  // loops and is not found; among several matches the topmost, then the leftmost, wins.
  if (part.width == 0 || part.height == 0) return false;
  for (int top = 0; top + part.height <= whole.height; ++top)
    for (int left = 0; left + part.width <= whole.width; ++left) {
      bool same = true;
      for (int row = 0; row < part.height && same; ++row)
        for (int col = 0; col < part.width && same; ++col) same = whole.at(left + col, top + row) == part.at(col, row);
      if (same) return *x = left, *y = top, true;
    }
  return false;
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  const std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  // With "/usr/bin:/bin" the segments start at 0 and 9; the next start, 14, is past the length of
  // 13 and ends the loop.
  while (at <= p.size()) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    if (access((p.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow the strings of args, which outlive the call because it waits for the
  // child. There must be at least one argument, the program itself.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a virtual X server on a display number it chooses itself (tests of several checkouts may start
// theirs at the same moment, and a number picked by looking for free ones can be taken twice), runs the
// program with DISPLAY naming it, and stops the server. The program's exit status, -1 when the server did
// not start.
int RunOnOwnXServer(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const std::string fd = std::to_string(fds[1]);
  const char* server_argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-wr",
                               "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server inherits the write end under the number passed in -displayfd; the read end is of no
  // use to it.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t server = 0;
  const int spawned =
      posix_spawnp(&server, "Xvfb", &actions, nullptr, const_cast<char**>(server_argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // This process must give up its write end before reading. Otherwise a server that dies early
  // would never cause end of file, and the read loop would wait forever.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  // The server writes its display number and a newline once it accepts clients.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  int status = -1;
  // No digits means that the server ended or closed the pipe without starting. The status stays
  // -1, and the server is still stopped and waited for below.
  if (!number.empty()) {
    const char* before = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer only
    // tells whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    status = Spawn(args);
    if (before)
      setenv("DISPLAY", saved.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return status;
}

// Must be called while a test is running, since the filter is made from the current test's name. A
// body returns at once on false and goes on to its checks on true.
bool RunsUnderXvfb() {
  if (std::getenv("Q7W_XVFB_INNER")) return true;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  if (n <= 0) return false;
  // readlink writes no NUL, hence the byte kept free in the size passed to it.
  self[n] = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  setenv("Q7W_XVFB_INNER", "1", 1);
  unsetenv("SDL_VIDEODRIVER");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved_asan = asan ? asan : "";
  // Added at the end so that it overrides an earlier detect_leaks setting: "a=1" becomes
  // "a=1:detect_leaks=0". The caller's value, or its absence, is restored after the run.
  setenv("ASAN_OPTIONS", (saved_asan.empty() ? std::string("detect_leaks=0") : saved_asan + ":detect_leaks=0").c_str(),
         1);
  const int status = RunOnOwnXServer({self, filter});
  unsetenv("Q7W_XVFB_INNER");
  if (asan)
    setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  // A failed inner test, a crash and a server that did not start all give a nonzero status, so
  // each fails the outer test as well.
  EXPECT_EQ(status, 0) << "the run on the virtual X server failed (its output is above)";
  return false;
}

}  // namespace q7test
