/*
 * Converts a 0x00BBGGRR colour plus an alpha into a 0xAARRGGBB value.
 */
#include "platform/ui/window_api.h"

namespace quill::platform::ui {

uint32_t make_argb_colour(uint32_t colour, int alpha) {
  const uint32_t red = colour & 0xFF;
  const uint32_t green = (colour >> 8) & 0xFF;
  const uint32_t blue = (colour >> 16) & 0xFF;
  // Only the low byte of the alpha is kept, so 256 gives 0 and 300 gives 44.
  const uint32_t a = static_cast<uint32_t>(alpha) & 0xFF;
  // Example: colour 0x00332211 with alpha 0x80 gives 0x80112233.
  return (a << 24) | (red << 16) | (green << 8) | blue;
}

}  // namespace quill::platform::ui
