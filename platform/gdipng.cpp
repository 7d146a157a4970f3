// Screenshots as PNG files (libpng), and the test controls that read pixels back.
#include <png.h>

#include <cstring>

#include "platform/embed_internal.h"
#include "platform/gdi_internal.h"
#include "platform/window_internal.h"

namespace plat {
namespace gdi {
namespace {

// Clips the rectangle to the surface, converts each pixel to 8-bit RGB and writes the result. A
// rectangle from x = -10 to 90 gives an image 90 pixels wide, and one wholly outside the surface
// fails with ERROR_INVALID_PARAMETER.
bool WritePng(const Surface& s, RECT r, const char* path) {
  RECT all{0, 0, s.w, s.h};
  if (!path || !IntersectRect(&r, &r, &all)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<png_byte> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = s.Row(r.top + y) + r.left;
    png_byte* o = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (int x = 0; x < w; ++x) {
      // The conversion goes through the surface's format, so on an 8-bit screen the image shows
      // the system palette as it is now.
      uint32_t c = PixelToRgb(row[x], s);
      o[x * 3] = static_cast<png_byte>(c >> 16);
      o[x * 3 + 1] = static_cast<png_byte>(c >> 8);
      o[x * 3 + 2] = static_cast<png_byte>(c);
    }
  }
  png_image img;
  // The simplified libpng interface needs the structure zeroed and its version set before the
  // call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  // The row stride is w * 3 because the rows are packed without padding. Whatever makes the write
  // fail, the caller sees ERROR_ACCESS_DENIED.
  if (!png_image_write_to_file(&img, path, 0, rgb.data(), w * 3, nullptr)) {
    png_image_free(&img);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace gdi

using namespace gdi;

BOOL SaveWindowPng(HWND hwnd, const char* path) {
  detail::Window* w = detail::FindWindowRec(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  if (const detail::Window* held = detail::HeldRoot(hwnd)) {
    // A held window is drawn on its own surface (its holder's process shows it).
    if (!held->surface) return FALSE_;
    RECT r = w->rect;
    // Window rectangles are in screen coordinates, but the surface starts at the held root's
    // corner. With the root at (100, 50), a child at (110, 70) is read from (10, 20).
    OffsetRect(&r, -held->rect.left, -held->rect.top);
    return WritePng(*held->surface, r, path) ? TRUE_ : FALSE_;
  }
  // Reads the screen under the window's rectangle, so anything drawn over the window appears in
  // the image too.
  return WritePng(Screen(), w->rect, path) ? TRUE_ : FALSE_;
}

BOOL SaveScreenPng(const char* path) {
  Surface& s = Screen();
  return WritePng(s, {0, 0, s.w, s.h}, path) ? TRUE_ : FALSE_;
}

namespace test {

void ResetGdiObjects();  // gdiobj
void ResetScreen();      // gdipal

void ResetGdi() {
  ResetGdiObjects();
  ResetScreen();
}

Legend DefaultLegend() {
  return {{'.', RGB(255, 255, 255)}, {'#', RGB(0, 0, 0)},     {'r', RGB(255, 0, 0)},   {'g', RGB(0, 255, 0)},
          {'b', RGB(0, 0, 255)},     {'y', RGB(255, 255, 0)}, {'c', RGB(0, 255, 255)}, {'m', RGB(255, 0, 255)}};
}

namespace {
// Draws one character per pixel: a space outside the surface, '?' for a colour that isn't in the
// legend. Rows are separated by a newline with none after the last, so expected strings shouldn't
// end in one.
std::string ArtOfSurface(const Surface& s, RECT r, const Legend& legend) {
  std::string out;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      char ch = ' ';
      if (x >= 0 && y >= 0 && x < s.w && y < s.h) {
        COLORREF c = ColorrefOfRgb(PixelToRgb(s.Row(y)[x], s));
        ch = '?';
        // The colour must match exactly, and the first legend entry with that colour wins.
        for (const auto& [k, v] : legend)
          if (v == c) {
            ch = k;
            break;
          }
      }
      out += ch;
    }
    if (y + 1 < r.bottom) out += '\n';
  }
  return out;
}
}  // namespace

std::string Art(HBITMAP bm, const Legend& legend) {
  auto* b = FindAs<BitmapObj>(bm, Kind::Bitmap);
  if (!b || !b->surf) return "";
  return ArtOfSurface(*b->surf, {0, 0, b->width, b->height}, legend);
}

std::string ArtOf(HDC hdc, RECT r, const Legend& legend) {
  DCObj* dc = FindDC(hdc);
  Target t;
  if (!dc || !GetTarget(*dc, &t)) return "";
  // The rectangle is in device coordinates, not logical ones. The target's clip isn't applied, so
  // pixels the DC couldn't draw on are read as well.
  OffsetRect(&r, t.origin.x, t.origin.y);
  return ArtOfSurface(*t.s, r, legend);
}

std::string ScreenArt(RECT r, const Legend& legend) { return ArtOfSurface(Screen(), r, legend); }

// Builds a bitmap from text, one row for each line. Depths other than 1 give 32 bits. The caller
// owns the returned bitmap.
HBITMAP BitmapFromArt(const std::string& art, int bits, const Legend& legend) {
  std::vector<std::string> rows;
  size_t at = 0;
  while (at <= art.size()) {
    size_t nl = art.find('\n', at);
    if (nl == std::string::npos) nl = art.size();
    // Empty lines are dropped, so a raw string may begin and end with a newline: "\n##\n##\n"
    // gives two rows.
    if (nl > at) rows.push_back(art.substr(at, nl - at));
    at = nl + 1;
  }
  if (rows.empty()) return 0;
  // The first row sets the width. Longer rows are cut off there, and shorter ones leave the rest
  // of their pixels as CreateBitmap made them.
  int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  HBITMAP bm = bits == 1 ? CreateBitmap(w, h, 1, 1, nullptr) : CreateBitmap(w, h, 1, 32, nullptr);
  auto* b = FindAs<BitmapObj>(bm, Kind::Bitmap);
  if (!b) return 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w && x < static_cast<int>(rows[static_cast<size_t>(y)].size()); ++x) {
      // A character that isn't in the legend becomes black. If a character is listed twice the
      // last entry wins, since the loop doesn't stop at a match.
      COLORREF c = 0;
      for (const auto& [k, v] : legend)
        if (k == rows[static_cast<size_t>(y)][static_cast<size_t>(x)]) c = v;
      b->surf->Row(y)[x] = RgbToPixel(RgbOfColorref(c), b->bpp);
    }
  return bm;
}

// Takes device coordinates like ArtOf and ignores the clip too. CLR_INVALID means no target or a
// point outside its surface.
COLORREF PixelAt(HDC hdc, int x, int y) {
  DCObj* dc = FindDC(hdc);
  Target t;
  if (!dc || !GetTarget(*dc, &t)) return CLR_INVALID;
  x += t.origin.x;
  y += t.origin.y;
  if (x < 0 || y < 0 || x >= t.s->w || y >= t.s->h) return CLR_INVALID;
  return ColorrefOfRgb(PixelToRgb(t.s->Row(y)[x], *t.s));
}

COLORREF ScreenPixel(int x, int y) {
  Surface& s = Screen();
  if (x < 0 || y < 0 || x >= s.w || y >= s.h) return CLR_INVALID;
  return ColorrefOfRgb(PixelToRgb(s.Row(y)[x], s));
}

}  // namespace test
}  // namespace plat
