// Stored motion paths over arbitrary bytes, in both byte orders: the points are taken as stored (and
// converted from the other order when the first byte says so), recomputed, and walked by position, by
// point, by nearest point and by constraint. Whatever the coordinates, flags and stored lengths, nothing
// may read outside the block, divide by zero or overflow.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/swap.h"
#include "display/curve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool swapped = data[0] & 1;
  const bool recompute = data[0] & 2;
  const int32_t px = static_cast<int16_t>(data[1] | data[2] << 8);
  const int32_t py = static_cast<int16_t>(data[3] | data[4] << 8);
  std::vector<uint8_t> points(data + 5, data + size);
  if (points.size() > 64 * kCurvePointSize) points.resize(64 * kCurvePointSize);
  if (swapped) {
    SetSwapFlag(1);
    SwapCurvePoints(points.data(), static_cast<int32_t>(points.size()));
    SetSwapFlag(0);
  }
  MotionPath path;
  if (!CurveInit(&path)) return 0;
  if (!CurveSetPoints(&path, points.data(), points.size())) {
    CurveFree(&path);
    return 0;
  }
  if (recompute) {
    path.dirty = 1;
    CurveRecompute(&path);
  }
  for (const Fixed f : {Fixed{0}, Fixed{0x4000}, Fixed{0x8000}, Fixed{0xFFFF}, Fixed{0x10000}, Fixed{-1},
                        Fixed{0x7FFFFFFF}}) {
    CurvePointAtPosition(&path, f);
  }
  plat::POINT near{0, 0};
  const int32_t nearest = CurveNearestPoint(&path, px, py, &near);
  for (int32_t segment = 0; segment <= path.count + 1; ++segment) CurvePositionOfPoint(&path, px, py, segment);
  int32_t segment = nearest > 0 ? nearest : 1;
  plat::POINT on{0, 0};
  CurveConstrainPoint(&path, px, py, &segment, &on);
  CurvePointAt(&path, path.count);
  int32_t copied = 0;
  if (MemHandle copy = CurveCopyPoints(&path, &copied)) MemFree(copy);
  CurveFree(&path);
  return 0;
}
