#pragma once
// PNG decoding for images the shell shows (the status icon).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zorvane {

// Straight-alpha 8-bit RGBA pixels, rows top to bottom; owns its bytes.
struct DecodedImage {
  std::string rgba;
  uint32_t width = 0, height = 0;
};

// Any PNG (palette, grey, 16-bit, interlaced ...) converted to RGBA. Failure:
// "invalid PNG image: {reason}".
nimbra::Result<DecodedImage> decode_png(std::string_view data);

}  // namespace zorvane
