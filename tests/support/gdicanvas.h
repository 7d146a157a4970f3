// A test fixture drawing into a white bitmap in a memory DC, with the GDI reset around each test and a
// check that every object the test made is freed.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/gdi.h"

namespace q7test {

class GdiCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::ResetGdi();
    start_ = plat::test::LiveGdiObjects();
  }
  void TearDown() override {
    Drop();
    EXPECT_EQ(plat::test::LiveGdiObjects(), start_) << "every object the test made is freed";
    plat::test::ResetGdi();
  }
  // A white w x h bitmap (colour, or monochrome with bits 1) selected into a memory DC.
  plat::HDC Canvas(int w, int h, int bits = 32) {
    Drop();
    std::string art;
    for (int y = 0; y < h; ++y) art += std::string(static_cast<size_t>(w), '.') + (y + 1 < h ? "\n" : "");
    bm_ = plat::test::BitmapFromArt(art, bits);
    dc_ = plat::CreateCompatibleDC(0);
    plat::SelectObject(dc_, bm_);
    return dc_;
  }
  std::string Art() { return plat::test::Art(bm_); }
  plat::HDC dc_ = 0;
  plat::HBITMAP bm_ = 0;
  int start_ = 0;

 private:
  void Drop() {
    if (dc_) plat::DeleteDC(dc_);
    if (bm_) plat::DeleteObject(bm_);
    dc_ = 0;
    bm_ = 0;
  }
};

}  // namespace q7test
