/*
 * Computes the tray icon pixel by pixel from each pixel's distance to the centre, so no image file
 * is needed.
 */
#include <algorithm>
#include <cmath>

#include "tray/tray.h"

namespace tray {

framework::Image draw_icon() {
  constexpr float kInner = 14.0f, kOuter = 16.0f;
  constexpr uint8_t kRed = 139, kGreen = 92, kBlue = 246;
  framework::Image image;
  image.width = image.height = kIconSize;
  image.rgba.assign(std::size_t(kIconSize) * kIconSize * 4, 0);
  for (uint32_t y = 0; y < kIconSize; ++y) {
    for (uint32_t x = 0; x < kIconSize; ++x) {
      // Measures from the pixel's middle: columns 15 and 16 give -0.5 and 0.5, which keeps the
      // disc symmetric.
      const float dx = (float(x) - 16.0f) + 0.5f;
      const float dy = (float(y) - 16.0f) + 0.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d >= kOuter) continue;
      uint8_t alpha = 255;
      if (d >= kInner) {
        // Falls from 1 to 0 across the rim; at d = 15, t is 0.5 and alpha 127.
        const float t = (kOuter - d) * 0.5f;
        alpha = uint8_t(std::clamp(t * 255.0f, 0.0f, 255.0f));
      }
      uint8_t* px = &image.rgba[(std::size_t(y) * kIconSize + x) * 4];
      px[0] = kRed;
      px[1] = kGreen;
      px[2] = kBlue;
      px[3] = alpha;
    }
  }
  return image;
}

}  // namespace tray
