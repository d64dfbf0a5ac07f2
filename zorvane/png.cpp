#include "zorvane/png.h"

#include <png.h>

#include <cstring>

namespace zorvane {

nimbra::Result<DecodedImage> decode_png(std::string_view data) {
  auto fail = [](std::string reason) { return nimbra::err("invalid PNG image: " + reason); };
  if (data.empty()) return fail("no data");

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    std::string reason = image.message;
    png_image_free(&image);
    return fail(reason);
  }
  image.format = PNG_FORMAT_RGBA;
  // Refuse sizes whose buffer would not fit in memory terms we can represent; libpng itself
  // caps width and height at 2^31 - 1 each.
  uint64_t bytes = uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || bytes > (uint64_t{1} << 30)) {
    png_image_free(&image);
    return fail("image too large");
  }
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(static_cast<size_t>(bytes));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return fail(reason);
  }
  return out;
}

}  // namespace zorvane
