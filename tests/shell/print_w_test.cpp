// Printing on the layer's PDF printer: the device entry split, the scale to the page (and what is no
// number), the alerts that stop a print, Cancel dropping the job before EndDoc, the settings change that
// releases the printer, and the one-page PDF holding the window at its top-left.
#include "shell/print_w.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dialog.h"
#include "platform/message.h"
#include "platform/printer.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "shell/winlist_w.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

namespace {

TEST(PrinterDevice, EntriesSplitIntoThreeBoundedParts) {
  struct Case {
    const char* entry;
    const char* device;
    const char* driver;
    const char* port;
    int32_t all;
  } cases[] = {
      {"Office PDF,PDF,FILE:", "Office PDF", "PDF", "FILE:", 1},
      {"Laser,  winspool,   LPT1:", "Laser", "winspool", "LPT1:", 1},  // blanks after commas are skipped
      {"Laser,winspool", "Laser", "winspool", "", 0},
      {"", "", "", "", 0},
      {",,", "", "", "", 0},
      {"a,b,c,d", "a", "b", "c", 1},
  };
  for (const Case& c : cases) {
    char device[kPrinterPartSize], driver[kPrinterPartSize], port[kPrinterPartSize];
    EXPECT_EQ(SplitPrinterDevice(c.entry, device, driver, port), c.all) << c.entry;
    EXPECT_STREQ(device, c.device) << c.entry;
    EXPECT_STREQ(driver, c.driver) << c.entry;
    EXPECT_STREQ(port, c.port) << c.entry;
  }
  // A part longer than its 80 bytes is cut, not run past its buffer.
  const std::string longName(200, 'x');
  char device[kPrinterPartSize + 8];
  std::memset(device, '#', sizeof device);
  char driver[kPrinterPartSize], port_[kPrinterPartSize];
  SplitPrinterDevice((longName + ",d,p").c_str(), device, driver, nullptr);
  EXPECT_EQ(std::strlen(device), static_cast<size_t>(kPrinterPartSize - 1));
  EXPECT_EQ(device[kPrinterPartSize], '#');
  EXPECT_STREQ(driver, "d");
  // On a double-byte system a character that would not fit whole is left out.
  plat::test::SetActiveCodePage(932);
  const std::string wide = std::string(78, 'x') + "\x82\xA0" + ",d,p";
  SplitPrinterDevice(wide.c_str(), device, driver, port_);
  EXPECT_EQ(std::strlen(device), 78u);
  EXPECT_STREQ(driver, "d");
  plat::test::SetActiveCodePage(1252);
}

TEST(PrintScale, FitsTheScreenToThePage) {
  struct Case {
    int32_t dpi, pageW, pageH, screenW, screenH;
    double want;
  } cases[] = {
      {600, 4800, 6600, 1024, 768, 6.25 * 0.7425},  // f = 0.75
      {96, 1010, 10100, 1000, 100, 1.01 * 0.99},    // exactly 1 % to spare still shrinks
      {96, 2000, 2000, 1000, 1000, 1.0},            // more to spare: the physical size
  };
  for (const Case& c : cases) {
    double sx = 0, sy = 0;
    ASSERT_TRUE(ComputePrintScaleFor(c.dpi, c.dpi, c.pageW, c.pageH, c.screenW, c.screenH, &sx, &sy));
    EXPECT_DOUBLE_EQ(sx, c.want) << c.pageW;
    EXPECT_DOUBLE_EQ(sy, c.want) << c.pageW;
  }
  double sx = 0, sy = 0;
  EXPECT_FALSE(ComputePrintScaleFor(0, 0, 0, 0, 1024, 768, &sx, &sy)) << "a zero page and printer: no number";
  int32_t out = 0;
  EXPECT_TRUE(ScaledPrintSize(1024, 4.640625, &out));
  EXPECT_EQ(out, 4752);
  EXPECT_FALSE(ScaledPrintSize(1024, NAN, &out));
  EXPECT_FALSE(ScaledPrintSize(1 << 30, 4.0, &out)) << "past the i32 range";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page's image (RGB rows) of a one-page PDF of ours, with its size.
bool PageImage(const std::string& pdf, int* width, int* height, std::string* rgb) {
  const size_t image = pdf.find("/Subtype /Image");
  if (image == std::string::npos) return false;
  const size_t w = pdf.find("/Width ", image), h = pdf.find("/Height ", image), l = pdf.find("/Length ", image);
  *width = std::atoi(pdf.c_str() + w + 7);
  *height = std::atoi(pdf.c_str() + h + 8);
  const size_t length = static_cast<size_t>(std::atol(pdf.c_str() + l + 8));
  const size_t start = pdf.find("stream\n", l) + 7;
  rgb->resize(static_cast<size_t>(*width) * *height * 3);
  uLongf size = static_cast<uLongf>(rgb->size());
  return uncompress(reinterpret_cast<Bytef*>(rgb->data()), &size, reinterpret_cast<const Bytef*>(pdf.data() + start),
                    static_cast<uLong>(length)) == Z_OK &&
         size == rgb->size();
}

plat::LRESULT RedProc(plat::HWND w, plat::UINT m, plat::WPARAM wp, plat::LPARAM lp) {
  if (m == plat::WM_ERASEBKGND) {
    plat::RECT r;
    plat::GetClientRect(w, &r);
    plat::HBRUSH red = plat::CreateSolidBrush(plat::RGB(255, 0, 0));
    plat::FillRect(static_cast<plat::HDC>(wp), &r, red);
    plat::DeleteObject(red);
    return 1;
  }
  // Cancel pressed while the page is sent: a message the abort procedure takes from the queue.
  if (m == plat::WM_USER + 7 && PrintingDialog())
    plat::SendMessageA(PrintingDialog(), plat::WM_COMMAND, plat::MAKEWPARAM(2, plat::BN_CLICKED), 0);
  return plat::DefWindowProcA(w, m, wp, lp);
}

class Printing : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    plat::test::ResetDialogs();
    plat::test::SetScreenSize(1024, 768);
    WindowListFree();
    WindowListInit();
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = RedProc;
    wc.lpszClassName = "PrMain";
    plat::RegisterClassA(&wc);
    main_ = plat::CreateWindowExA(0, "PrMain", "main", plat::WS_POPUP | plat::WS_VISIBLE, 0, 0, 320, 200, 0, 0, 0, nullptr);
    plat::UpdateWindow(main_);
    SetPresentationWindowHandle(main_);
    InstallPrintServices();
    Shell().GetSystemMetricsMM = [](int32_t index) -> int32_t { return plat::GetSystemMetrics(index); };
  }
  void TearDown() override {
    PrinterRelease();
    plat::test::SetPrinter("", 0, 0, 0);
    SetPresentationWindowHandle(0);
    WindowListFree();
    q7test::RecordFileTest::TearDown();
  }
  // The alerts shown (their texts), in order.
  std::vector<std::string> Alerts() const {
    std::vector<std::string> out;
    for (const auto& d : plat::test::ShownDialogs())
      for (const auto& c : d.controls)
        if (c.id == 100 && c.class_name == "static" && !c.text.empty() && d.title == "Pelorvanta") out.push_back(c.text);
    return out;
  }
  plat::HWND main_ = 0;
};

TEST_F(Printing, APageOfTheWindowAtTheScreensPhysicalSize) {
  plat::test::SetPrinter("Office PDF", 1275, 1650, 150);  // letter at 150 dpi
  ASSERT_EQ(PrinterSetup(), 1);
  ASSERT_EQ(plat::test::ShownDialogs().size(), 1u) << "the settings prompt";
  plat::UpdateWindow(main_);  // the prompt's place painted again, as PrintScreen repaints first
  PrintWindowImage(0);
  EXPECT_TRUE(Alerts().empty());
  const auto files = plat::test::SpooledFiles();
  ASSERT_EQ(files.size(), 1u);
  int width = 0, height = 0;
  std::string rgb;
  ASSERT_TRUE(PageImage(ReadFile(files[0]), &width, &height, &rgb));
  EXPECT_EQ(width, 1275);
  EXPECT_EQ(height, 1650);
  // scale 150 / 96 = 1.5625; f = 1275 / (1024 x 1.5625) = 0.797 shrinks it: 1.5625 x 0.797 x 0.99
  const double scale = 1.5625 * (1275.0 / (1024 * 1.5625)) * 0.99;
  const int right = static_cast<int>(321 * scale), bottom = static_cast<int>(201 * scale);
  auto pixel = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return (static_cast<uint8_t>(rgb[i]) << 16) | (static_cast<uint8_t>(rgb[i + 1]) << 8) | static_cast<uint8_t>(rgb[i + 2]);
  };
  EXPECT_EQ(pixel(2, 2), 0xFF0000) << "the window at the page's top-left";
  EXPECT_EQ(pixel(right - 3, bottom - 3) & 0xFF0000, 0xFF0000u);
  EXPECT_EQ(pixel(right + 3, 5), 0xFFFFFF) << "white past the window";
  EXPECT_EQ(pixel(5, bottom + 3), 0xFFFFFF);
  EXPECT_TRUE(plat::IsWindowEnabled(main_)) << "enabled again";
  EXPECT_EQ(PrintingDialog(), 0u);
}

TEST_F(Printing, FailuresStopWithAlert36) {
  // No printer: the setup fails with part 1 and nothing is printed.
  EXPECT_EQ(PrinterSetup(), 0);
  ASSERT_EQ(Alerts().size(), 1u);
  EXPECT_NE(Alerts()[0].find("Cannot load default printer"), std::string::npos);
  EXPECT_NE(Alerts()[0].find("Printing request cancelled."), std::string::npos);
  plat::test::ResetDialogs();
  PrintWindowImage(0);
  ASSERT_EQ(Alerts().size(), 1u);
  EXPECT_NE(Alerts()[0].find("Cannot load default printer"), std::string::npos);
  EXPECT_TRUE(plat::test::SpooledFiles().empty());
  // A printer that cannot take bitmaps: part 6, before any dialog of its own.
  plat::test::ResetDialogs();
  plat::test::SetPrinter("Office PDF", 1275, 1650, 150);
  plat::test::SetPrinterCannotBlit();
  PrintWindowImage(0);
  ASSERT_EQ(Alerts().size(), 1u);
  EXPECT_NE(Alerts()[0].find("does not support bitmap transfer"), std::string::npos);
  EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
  // No picture: part 5.
  plat::test::ResetDialogs();
  plat::test::SetPrinter("Office PDF", 1275, 1650, 150);
  plat::MoveWindow(main_, 5000, 5000, 10, 10, 0);
  plat::ShowWindow(main_, plat::SW_HIDE);
  SetPresentationWindowHandle(0);
  PrintWindowImage(0);
  ASSERT_EQ(Alerts().size(), 1u);
  EXPECT_NE(Alerts()[0].find("Insufficient memory to create printing tools"), std::string::npos);
}

TEST_F(Printing, CancelDropsTheJobBeforeEndDoc) {
  plat::test::SetPrinter("Office PDF", 600, 800, 72);
  plat::PostMessageA(main_, plat::WM_USER + 7, 0, 0);
  PrintWindowImage(0);
  EXPECT_GT(plat::test::AbortProcCalls(), 0);
  EXPECT_TRUE(plat::test::SpooledFiles().empty()) << "no EndDoc, no file";
  EXPECT_TRUE(Alerts().empty()) << (Alerts().empty() ? "" : Alerts()[0]);
  PrintWindowImage(0);
  EXPECT_EQ(plat::test::SpooledFiles().size(), 1u) << "the next print goes through";
}

TEST_F(Printing, ASettingChangeReleasesTheKeptPrinterOnlyWhenItChanged) {
  plat::test::SetPrinter("Office PDF", 600, 800, 72);
  ASSERT_EQ(PrinterSetup(), 1);
  EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
  // "intl" and an unchanged printer keep it: the next setup reuses the settings (no new settings read).
  PrinterSettingChanged(reinterpret_cast<plat::LPARAM>("intl"));
  PrinterSettingChanged(reinterpret_cast<plat::LPARAM>("Windows"));
  PrinterSettingChanged(0);
  plat::test::ResetDialogs();
  EXPECT_EQ(PrinterSetup(), 1);
  // A new default printer: released, so a setup opens the new one.
  plat::test::SetPrinter("Other PDF", 600, 800, 72);
  PrinterSettingChanged(reinterpret_cast<plat::LPARAM>("windows"));
  plat::test::SetPrinter("", 0, 0, 0);
  plat::test::ResetDialogs();
  EXPECT_EQ(PrinterSetup(), 0) << "nothing kept: the missing printer is noticed";
}

}  // namespace
