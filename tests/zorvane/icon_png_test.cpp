#include <gtest/gtest.h>

#include <string>

#include "zorvane/png.h"

namespace zorvane {
namespace {

using namespace std::string_literals;

// 2 x 1, colour type 6: opaque red, then blue at alpha 128.
const std::string kRgbaPng =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x01\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\xc0\x00\x42\x0d\x00\x0f\x7a\x03\x7e\x77\xe9\x7f\x97\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82"s;
// 2 x 1, colour type 3 (palette green, white): must come out as RGBA too.
const std::string kPalettePng =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x01\x08\x03\x00\x00\x00\xc3\xfc\x8f\xb8\x00\x00\x00\x06\x50\x4c\x54\x45\x00\xff\x00"
    "\xff\xff\xff\x6f\xbd\x58\x51\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x04\x00"
    "\x00\x04\x00\x02\xbf\x7a\x3f\x4a\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"s;

TEST(IconPng, DecodesToStraightRgba) {
  struct Case {
    const char* name;
    const std::string& png;
    std::string rgba;
  };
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
