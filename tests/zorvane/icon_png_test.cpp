/*
 * Checks that decode_png turns the shared sample images, one with an alpha channel and one with a
 * palette, into a width, a height and straight RGBA bytes. It also checks that empty, foreign,
 * truncated or corrupted data fails with an error starting with a fixed prefix.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/zorvane/png_samples.h"
#include "zorvane/png.h"

namespace zorvane {
namespace {

using namespace std::string_literals;

using testing::kPalettePng;
using testing::kRgbaPng;

TEST(IconPng, DecodesToStraightRgba) {
  struct Case {
    const char* name;
    // A reference binds the case to the shared sample, which outlives the loop.
    const std::string& png;
    std::string rgba;
  };
  // Both samples are 2 by 1, so each expected string holds 8 bytes, four per pixel. The s suffix
  // makes a std::string that keeps the embedded zero bytes a C string would cut off.
  const Case cases[] = {
      {"rgba", kRgbaPng, "\xff\x00\x00\xff\x00\x00\xff\x80"s},
      {"palette", kPalettePng, "\x00\xff\x00\xff\xff\xff\xff\xff"s},
  };
  for (const auto& c : cases) {
    auto image = decode_png(c.png);
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, 2u) << c.name;
    EXPECT_EQ(image->height, 1u) << c.name;
    EXPECT_EQ(image->rgba, c.rgba) << c.name;
  }
}

TEST(IconPng, RefusesDataThatDoesNotDecode) {
  std::string corrupt_pixels = kRgbaPng;
  corrupt_pixels[45] ^= 0x55;  // inside the compressed IDAT stream
  const std::string cases[] = {
      "",
      "not a png at all",
      kRgbaPng.substr(0, 8),   // signature only
      kRgbaPng.substr(0, 40),  // cut inside IDAT
      corrupt_pixels,
  };
  for (const auto& data : cases) {
    auto image = decode_png(data);
    ASSERT_FALSE(image.ok()) << "size " << data.size();
    EXPECT_TRUE(image.error().starts_with("invalid PNG image: ")) << image.error();
  }
}

}  // namespace
}  // namespace zorvane
