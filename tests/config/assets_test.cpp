// The stub page's asset table and the icons: what the shell serves and shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/assets.h"

namespace nimbra::config {
namespace {

using namespace std::string_view_literals;

std::string read_source_file(const std::string& relative) {
  // The path is relative to NIMBRA_SOURCE_DIR, opened in binary so bytes pass unchanged; a missing
  // file reads as an empty string.
  std::ifstream in(std::filesystem::path(NIMBRA_SOURCE_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t be32(std::string_view bytes, size_t at) {
  // Each char goes through uint8_t before widening, so bytes of 0x80 and above are not
  // sign-extended. There is no bounds check: the caller must ensure at + 4 ≤ size.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])); };
  // Big-endian: bytes 00 00 00 0D read as 13.
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint32_t le32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])); };
  // Little-endian: the same four bytes in reverse significance.
  return b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}
uint16_t le16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

uint32_t crc32(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Reflected CRC-32 as PNG uses. 0u - (crc & 1) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is XORed in only then, without a branch. The all-ones start and
    // the final complement are part of the standard.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct PngInfo {
  std::vector<std::string> chunks;
  uint32_t width = 0, height = 0;
  // -1 means no 13-byte IHDR was seen.
  int bit_depth = -1, colour_type = -1, interlace = -1;
  bool crcs_ok = true;
};

// Walks the chunks of a PNG file; chunks stay empty when it is not one.
PngInfo read_png(std::string_view png) {
  PngInfo info;
  if (!png.starts_with("\x89PNG\r\n\x1a\n")) return info;
  // A chunk is 4 length + 4 type + data + 4 CRC, so 12 + length bytes. The loop stops once fewer
  // than 12 bytes remain, so a short trailing fragment is ignored without a marker.
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = be32(png, at);
    // A declared length running past the end records "(cut)" and stops the walk.
    if (at + 12 + length > png.size()) {
      info.chunks.push_back("(cut)");
      break;
    }
    // The CRC covers the type and data but not the length field.
    std::string_view type_and_data = png.substr(at + 4, 4 + length);
    info.chunks.emplace_back(type_and_data.substr(0, 4));
    if (crc32(type_and_data) != be32(png, at + 8 + length)) info.crcs_ok = false;
    if (info.chunks.back() == "IHDR" && length == 13) {
      // IHDR data holds width and height, then bit depth, colour type, compression and filter,
      // then interlace. Reading interlace at at + 20 skips the two bytes between.
      info.width = be32(png, at + 8);
      info.height = be32(png, at + 12);
      info.bit_depth = static_cast<uint8_t>(png[at + 16]);
      info.colour_type = static_cast<uint8_t>(png[at + 17]);
      info.interlace = static_cast<uint8_t>(png[at + 20]);
    }
    at += 12 + length;
  }
  return info;
}

TEST(StubPage, LookupDecodesThePageByteForByte) {
  EmbeddedAssetTable table = make_embedded_asset_table();
  std::string page = read_source_file("frontend-stub/index.html");
  // The size guard makes an edit to the page fail here first, with a clear message.
  ASSERT_EQ(page.size(), 384u) << "frontend-stub/index.html changed: update this size";

  std::optional<zorvane::Asset> asset = table.get("/index.html");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->bytes, page);
  EXPECT_EQ(asset->mime_type, "text/html; charset=utf-8");
  // Decoded anew on each lookup: a second one gives the same.
  EXPECT_EQ(table.get("/index.html")->bytes, page);

  // Listing gives the stored stream, which is compressed.
  auto listed = table.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "/index.html");
  // Listing returns the stored stream. It is smaller than the page and differs from it, which
  // shows it is compressed and that get decodes.
  EXPECT_LT(listed[0].second.size(), page.size());
  EXPECT_NE(listed[0].second, page);

  // No CSP hashes are kept for any key, known or unknown.
  for (std::string_view key : {"/index.html", "/", "/other.html"}) {
    EXPECT_TRUE(table.csp_hashes(key).empty()) << key;
  }
  // Keys match exactly: there is no "/" default, matching is case-sensitive, and trailing "/" or
  // an embedded NUL fails. The sv literal keeps the NUL, which a plain char pointer would cut off.
  for (std::string_view key : {"/"sv, ""sv, "index.html"sv, "/index.htm"sv, "/INDEX.HTML"sv,
                               "/index.html/"sv, "/index.html\0"sv}) {
    EXPECT_FALSE(table.get(key)) << key;
  }
}

TEST(StubPage, StreamsThatDoNotDecodeGiveNothing) {
  std::string_view stream = make_embedded_asset_table().list().at(0).second;
  // Half of a valid stream, a stream followed by one extra byte, plain HTML and an empty string
  // must all fail to decode. The untouched stream must still succeed.
  std::string cut(stream.substr(0, stream.size() / 2));
  std::string trailing = std::string(stream) + "x";
  EmbeddedAssetTable table(EmbeddedAssetTable::Assets{{"/cut.html", cut},
                                                      {"/junk.html", "<!doctype html>"},
                                                      {"/empty.html", ""},
                                                      {"/trailing.html", trailing},
                                                      {"/whole.html", stream}});
  for (std::string_view key : {"/cut.html", "/junk.html", "/empty.html", "/trailing.html"}) {
    EXPECT_FALSE(table.get(key)) << key;
  }
  EXPECT_TRUE(table.get("/whole.html"));
}

TEST(Icons, WindowIconIsTheRoundedSquarePicture) {
  zorvane::RgbaImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Row-major: pixel (x, y) starts at byte (y × 32 + x) × 4.
    std::string_view p = icon.rgba.substr((y * 32 + x) * 4, 4);
    char hex[9];
    snprintf(hex, sizeof hex, "%02x%02x%02x%02x", static_cast<uint8_t>(p[0]),
             static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[3]));
    return std::string(hex);
  };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
    // substr(6) is the alpha byte: all four corners are fully transparent.
    EXPECT_EQ(pixel(x, y).substr(6), "00") << x << "," << y;
  }
  EXPECT_EQ(pixel(0, 16), "0e1013ff");   // the square's edge, away from the glow
  EXPECT_EQ(pixel(16, 11), "b87a45ff");  // the large amber dot
  EXPECT_EQ(pixel(15, 26), "6b6862ff");  // the grey dot near the bottom
  // On the rounded corner: the square's colour, partly transparent.
  std::string arc = pixel(1, 2);
  EXPECT_EQ(arc.substr(0, 6), "0e1013");
  EXPECT_NE(arc.substr(6), "00");
  EXPECT_NE(arc.substr(6), "ff");
}

TEST(Icons, StatusIconIsA22PixelRgbaPngOfThreeChunks) {
  std::string_view png = status_icon_png();
  EXPECT_EQ(png, read_source_file("icons/tray.png"));
  PngInfo info = read_png(png);
  EXPECT_EQ(info.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_TRUE(info.crcs_ok);
  EXPECT_EQ(info.width, 22u);
  EXPECT_EQ(info.height, 22u);
  EXPECT_EQ(info.bit_depth, 8);
  // In PNG, colour type 6 is RGBA, and interlace 0 is non-interlaced.
  EXPECT_EQ(info.colour_type, 6);
  EXPECT_EQ(info.interlace, 0);
}

// Each bundle icon the settings name is a well-formed file of its format.
TEST(Icons, BundleIconsAreRealFilesOfTheirFormats) {
  auto expect_png = [](std::string_view png, uint32_t size, const std::string& what) {
    PngInfo info = read_png(png);
    EXPECT_EQ(info.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << what;
    EXPECT_TRUE(info.crcs_ok) << what;
    EXPECT_EQ(info.width, size) << what;
    EXPECT_EQ(info.height, size) << what;
    EXPECT_EQ(info.colour_type, 6) << what;
  };
  const std::vector<std::string> icons = builtin_settings().bundle.icons;
  ASSERT_EQ(icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"}));
  expect_png(read_source_file(icons[0]), 32, icons[0]);
  expect_png(read_source_file(icons[1]), 128, icons[1]);
  // The @2x variant of 128 is 256 pixels.
  expect_png(read_source_file(icons[2]), 256, icons[2]);

  // icns: "icns", total length, then entries of type, length (with its 8-byte head), PNG.
  std::string icns = read_source_file(icons[3]);
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The header's total length must equal the file size exactly.
  EXPECT_EQ(be32(icns, 4), icns.size());
  const std::map<std::string, uint32_t> icns_sizes = {
      {"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}};
  std::vector<std::string> types;
  for (size_t at = 8; at + 8 <= icns.size();) {
    uint32_t length = be32(icns, at + 4);
    // The length includes the entry's own 8-byte head; requiring at least 8 also keeps a zero
    // length from looping forever.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    std::string type = icns.substr(at, 4);
    types.push_back(type);
    ASSERT_TRUE(icns_sizes.contains(type)) << type;
    expect_png(std::string_view(icns).substr(at + 8, length - 8), icns_sizes.at(type),
               "icns " + type);
    at += length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"icp4", "icp5", "ic07", "ic08"}));

  // ico: a directory of entries pointing at 32-bit DIBs (height doubled for the mask) or PNGs.
  std::string ico = read_source_file(icons[4]);
  ASSERT_GE(ico.size(), 6u);
  // The ICO header is reserved 0, then type 1 for icons, then the entry count.
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  uint16_t count = le16(ico, 4);
  // The 16-byte directory entries follow the 6-byte header.
  ASSERT_GE(ico.size(), 6u + 16u * count);
  std::vector<uint32_t> sizes;
  for (uint16_t i = 0; i < count; ++i) {
    size_t entry = 6 + 16 * i;
    uint32_t size = static_cast<uint8_t>(ico[entry]);
    // In ICO a width byte of 0 means 256.
    if (size == 0) size = 256;
    sizes.push_back(size);
    EXPECT_EQ(le16(ico, entry + 6), 32) << size;  // bits per pixel
    uint32_t bytes = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    // The sum is widened to 64 bits so a large offset plus length cannot wrap past the check.
    ASSERT_LE(uint64_t{offset} + bytes, ico.size()) << size;
    std::string_view image = std::string_view(ico).substr(offset, bytes);
    if (image.starts_with("\x89PNG")) {
      expect_png(image, size, "ico png");
    } else {
      // The mask has one bit per pixel, with rows padded to 4 bytes: 16 gives 4, 48 gives 8.
      uint32_t mask_stride = (size + 31) / 32 * 4;
      // A 40-byte info header, whose height counts both the colour rows and the mask rows.
      EXPECT_EQ(le32(image, 0), 40u);
      EXPECT_EQ(le32(image, 4), size);
      EXPECT_EQ(le32(image, 8), 2 * size);
      EXPECT_EQ(le16(image, 14), 32);
      // For 16 pixels: 40 + 16 × 16 × 4 + 4 × 16 = 1128 bytes.
      EXPECT_EQ(image.size(), 40 + size * size * 4 + mask_stride * size);
    }
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 32, 48, 256}));
}

}  // namespace
}  // namespace nimbra::config
