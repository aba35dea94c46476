#include <array>
#include <cstdint>

#include "context/app_context.h"

namespace tarvelo {

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};
constexpr Rgba kAmber{0xF2, 0xA9, 0x00, 0xFF};
constexpr Rgba kBackground{0x17, 0x18, 0x1c, 0xFF};
constexpr Rgba kClear{0, 0, 0, 0};
constexpr int kSize = kWindowIconSize;
constexpr int kCornerRadius = 6;

// A ring with a "T" inside on a rounded dark square. Distances are taken in
// doubled coordinates so that pixel centres stay whole numbers.
constexpr Rgba pixel(int x, int y) {
  const int cx = 2 * x + 1 - kSize;
  const int cy = 2 * y + 1 - kSize;
  const int corner_x = cx < 0 ? cx + kSize - 2 * kCornerRadius : cx - kSize + 2 * kCornerRadius;
  const int corner_y = cy < 0 ? cy + kSize - 2 * kCornerRadius : cy - kSize + 2 * kCornerRadius;
  const bool in_corner =
      (cx < 0 ? corner_x < 0 : corner_x > 0) && (cy < 0 ? corner_y < 0 : corner_y > 0);
  if (in_corner && corner_x * corner_x + corner_y * corner_y > 4 * kCornerRadius * kCornerRadius) {
    return kClear;
  }
  const int d2 = cx * cx + cy * cy;
  if (d2 >= 22 * 22 && d2 <= 27 * 27)
    return kAmber;
  const bool bar = y >= 10 && y <= 12 && x >= 10 && x <= 21;
  const bool stem = x >= 15 && x <= 16 && y >= 10 && y <= 22;
  return bar || stem ? kAmber : kBackground;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> draw() {
  std::array<std::uint8_t, kSize * kSize * 4> out{};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const Rgba p = pixel(x, y);
      const int at = (y * kSize + x) * 4;
      out[at] = p.r;
      out[at + 1] = p.g;
      out[at + 2] = p.b;
      out[at + 3] = p.a;
    }
  }
  return out;
}

constexpr std::array<std::uint8_t, kSize* kSize* 4> kPixels = draw();

}  // namespace

platform::Icon window_icon() {
  return {kSize, kSize, kPixels};
}

}  // namespace tarvelo
