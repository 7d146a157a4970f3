// The demo as a user meets it, headless: q7demosite writes the demo's folder (the piece cut into segments,
// its map, the page) and the plug-in's settings trusting the loopback server that serves it; nphost opens
// the page with the build's plug-in and runtime, and the runtime's window, held in place by the plug-in's
// window of the host's process, shows the piece's first screen on the host's screen while the Interaction
// waits, with its two buttons. The host then clicks Yes on its screen; the click crosses to the runtime,
// the button's response is taken, its Calc sets the variable, the Interaction is left, its buttons gone
// from the page, and the answer's display shows the variable through its embedded expression. Closing the
// page tells the runtime, which ends by itself: no process and no shared memory file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/apps/programs.h"

namespace {

namespace fs = std::filesystem;
using q7test::ReadFile;
using q7test::Place;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Demo, ThePageShowsThePieceInPlaceAndClosesCleanly) {
  const std::string base = q7test::ScratchFolder("demo");
  const std::string site = base + "/site", plugins = base + "/plugins", drive = base + "/c";
  fs::create_directories(drive);
  const std::vector<std::string> env{"Q7W_DRIVE_C=" + drive, "Q7W_VINSTALL=/nonexistent", "Q7W_BACKEND=headless",
                                     "SDL_AUDIODRIVER=dummy"};
  const std::string made = base + "/demosite.out";
  ASSERT_EQ(q7test::RunProgram({Q7_DEMOSITE_PATH, site}, made, env), 0) << ReadFile(made);
  for (const char* file : {"/demo.html", "/demo.qam", "/demo_001.qas"})
    EXPECT_TRUE(fs::exists(site + file)) << file << "\n" << ReadFile(made);
  EXPECT_TRUE(Has(ReadFile(site + "/demo.qam"), "PRELOAD")) << ReadFile(site + "/demo.qam");

  q7test::LoopbackServer server(site, "");
  ASSERT_GT(server.port(), 0);
  const std::string trusted = base + "/trust.out";
  ASSERT_EQ(q7test::RunProgram({Q7_DEMOSITE_PATH, "--trust", server.Url("/")}, trusted, env), 0) << ReadFile(trusted);
  Place(Q7_NP32QVW_PATH, plugins + "/np32qvw.so");
  Place(Q7_RUNTIME_PATH, plugins + "/NP32QVW/PV70/RUNQ7W32.EXE");
  q7test::WriteFile(plugins + "/zlvtrace.on", "");

  const std::string shot = base + "/waiting.png", clicked = base + "/clicked.png", out = base + "/nphost.out";
  const int status = q7test::RunProgram({Q7_NPHOST_PATH, "--plugin", plugins + "/np32qvw.so", "--verbose",
                                         "--close-after", "90000", "--settled-shot", shot, "--click", "250,320",
                                         "--clicked-shot", clicked, server.Url("/demo.html")},
                                        out, env);
  const std::string events = ReadFile(out), trace = ReadFile(plugins + "/ptrace.txt");
  ASSERT_EQ(status, 0) << events << trace;
  EXPECT_TRUE(Has(events, "nphost: the settled page: " + shot)) << events;
  EXPECT_TRUE(Has(events, "nphost: after the click: " + clicked)) << events;
  // The piece came from the server in segments, trusted (no question was asked).
  const std::string log = server.Log();
  EXPECT_TRUE(Has(log, "GET /demo.qam")) << log;
  EXPECT_TRUE(Has(log, "GET /demo_001.qas")) << log;
  EXPECT_FALSE(Has(events, "MessageBox")) << events;

  // The first screen as the host's screen shows it, where the page embeds the piece: the band across its
  // top, the paper, the white panel between where the buttons stand.
  int x = 0, y = 0, w = 0, h = 0;
  const size_t at = events.find("nphost: Embed ");
  ASSERT_NE(at, std::string::npos) << events;
  ASSERT_EQ(std::sscanf(events.c_str() + at, "nphost: Embed %d %d %d %d", &x, &y, &w, &h), 4);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  q7test::Shot page, after;
  ASSERT_TRUE(q7test::ReadPng(shot, &page));
  ASSERT_TRUE(q7test::ReadPng(clicked, &after));
  struct Pixel {
    const char* what;
    int dx, dy;
    uint32_t waiting, clicked;  // while the Interaction waits, after the click on Yes
  } pixels[] = {
      {"the band", 10, 10, 0x204080, 0x204080},       {"the band", 630, 50, 0x204080, 0x204080},
      {"the paper", 20, 200, 0xD8E8F0, 0xD8E8F0},     {"the paper", 620, 470, 0xD8E8F0, 0xD8E8F0},
      {"the panel", 320, 300, 0xFFFFFF, 0xFFFFFF},    {"the panel", 170, 360, 0xFFFFFF, 0xFFFFFF},
      {"Yes's face", 210, 310, 0xC0C0C0, 0xFFFFFF},   {"Yes's face", 290, 335, 0xC0C0C0, 0xFFFFFF},
      {"No's face", 350, 310, 0xC0C0C0, 0xFFFFFF},    {"No's face", 430, 335, 0xC0C0C0, 0xFFFFFF},
  };
  for (const Pixel& p : pixels) {
    EXPECT_EQ(page.At(x + p.dx, y + p.dy), p.waiting) << p.what << " at (" << p.dx << ", " << p.dy << ")\n" << trace;
    EXPECT_EQ(after.At(x + p.dx, y + p.dy), p.clicked)
        << p.what << " at (" << p.dx << ", " << p.dy << ") after the click\n" << trace;
  }

  // The Calc's text: the answer's display, absent while the Interaction waits, shows the chosen value through
  // its embedded expression once Yes was clicked, black on its white field inside the paper.
  const int answerLeft = 160, answerTop = 400, answerRight = 480, answerBottom = 440;
  int waitingInk = 0, clickedInk = 0, inkLeft = answerRight, inkRight = answerLeft;
  for (int dy = answerTop; dy < answerBottom; ++dy)
    for (int dx = answerLeft; dx < answerRight; ++dx) {
      waitingInk += page.At(x + dx, y + dy) != 0xD8E8F0;
      const uint32_t c = after.At(x + dx, y + dy);
      if (c != 0xFFFFFF && c != 0xD8E8F0) {
        ++clickedInk;
        inkLeft = std::min(inkLeft, dx);
        inkRight = std::max(inkRight, dx + 1);
      }
    }
  EXPECT_EQ(waitingInk, 0) << "no answer while the Interaction waits";
  EXPECT_GT(clickedInk, 100) << "the answer's text after the click\n" << trace;
  EXPECT_EQ(after.At(x + 470, y + 410), 0xFFFFFFu) << "the answer's field";
  EXPECT_LT(inkLeft, answerLeft + 8);
  // Yes sets Choice to 12345: the line reads "You chose 12345", some 30 pixels wider than the stored
  // "You chose #" that an unevaluated expression leaves.
  EXPECT_GT(inkRight - inkLeft, 125) << "the value's five digits in place of the expression's mark";

  // A clean close: the runtime heard the page close and ended by itself, the plug-in was destroyed and
  // unloaded, and nothing of theirs is left.
  EXPECT_TRUE(Has(trace, "itcMsgClosed to the runtime, answered")) << trace;
  EXPECT_TRUE(Has(trace, "the runtime ended by itself, status 0")) << trace;
  EXPECT_TRUE(Has(events, "NPP_Destroy 0")) << events;
  EXPECT_TRUE(Has(events, "NP_Shutdown 0")) << events;
  EXPECT_TRUE(Has(events, "nphost: shared memory files held 0")) << events;
  EXPECT_EQ(q7test::ProcessesIn(plugins), 0);
}

}  // namespace
