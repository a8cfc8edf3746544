#include "platform/ui/window_api.h"

#include <gtest/gtest.h>

namespace quill::platform::ui {
namespace {

TEST(MakeArgbColourTest, SwapsRedAndBlueAndPutsTheAlphaOnTop) {
  struct Case {
    uint32_t colour;
    int alpha;
    uint32_t argb;
  };
  const Case cases[] = {
      {0x000000, 255, 0xFF000000},  // the note label's opaque black
      {0x332211, 0x80, 0x80112233},
      {0x0000FF, 0, 0x00FF0000},        // red in the low byte becomes red in the third
      {0xFF112233, 0x1FF, 0xFF332211},  // bits above the colour and the alpha are dropped
  };
  for (const Case& c : cases) EXPECT_EQ(make_argb_colour(c.colour, c.alpha), c.argb);
}

}  // namespace
}  // namespace quill::platform::ui
