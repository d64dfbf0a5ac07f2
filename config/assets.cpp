/*
 * Keeps Brotli-compressed pages in a map keyed by path and decodes one on every lookup, giving it
 * a MIME type from the key's ending. Listing returns the stored compressed bytes as they are.
 * Content-security hashes for a key are that page's own hashes followed by the global ones. The
 * free functions wrap constant data generated at build time: a table holding only the stub page,
 * the window icon and the status icon bytes.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace nimbra::config {

namespace embedded {
// Generated at build time from frontend-stub/ and icons/.
extern const std::string_view stub_page_br;
extern const std::string_view window_icon_rgba;
extern const std::string_view status_icon_png;
}  // namespace embedded

namespace {

// The whole stream decoded, or nothing when it is cut short, corrupt, or followed by bytes
// that belong to no stream.
std::optional<std::string> brotli_decode(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A decoder that cannot be created gives nothing, just like corrupt input.
  if (!decoder) return std::nullopt;

  size_t available_in = stored.size();
  auto next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::string out;
  for (;;) {
    // Each round decodes into a 16384-byte buffer; a 40000-byte page takes three rounds, writing
    // 16384, 16384 and then 7232 bytes.
    uint8_t buffer[16384];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The bytes written are appended before the result is checked, so the last partly filled
    // buffer is kept on success.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // The stream ended but input remains, meaning bytes follow that belong to no stream.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // Any other result, a stream cut short (more input needed) or an error, gives nothing.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

std::string mime_type_of(std::string_view key) {
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(Assets assets, std::vector<std::string> global_csp_hashes,
                                       PageHashes page_csp_hashes)
    : assets_(std::move(assets)),
      global_csp_hashes_(std::move(global_csp_hashes)),
      page_csp_hashes_(std::move(page_csp_hashes)) {}

std::optional<zorvane::Asset> EmbeddedAssetTable::get(std::string_view key) const {
  auto entry = assets_.find(key);
  if (entry == assets_.end()) return std::nullopt;
  // A key whose stored bytes do not decode is answered as if it were absent.
  std::optional<std::string> bytes = brotli_decode(entry->second);
  if (!bytes) return std::nullopt;
  return zorvane::Asset{std::move(*bytes), mime_type_of(key)};
}

std::vector<std::pair<std::string_view, std::string_view>> EmbeddedAssetTable::list() const {
  return {assets_.begin(), assets_.end()};
}

std::vector<std::string> EmbeddedAssetTable::csp_hashes(std::string_view key) const {
  std::vector<std::string> hashes;
  if (auto page = page_csp_hashes_.find(key); page != page_csp_hashes_.end()) {
    // A key without its own entry gets only the global hashes.
    hashes = page->second;
  }
  hashes.insert(hashes.end(), global_csp_hashes_.begin(), global_csp_hashes_.end());
  return hashes;
}

EmbeddedAssetTable make_embedded_asset_table() {
  return EmbeddedAssetTable(EmbeddedAssetTable::Assets{{kStubPageKey, embedded::stub_page_br}});
}

zorvane::RgbaImage default_window_icon() {
  // The stored data must hold 32 * 32 pixels of four bytes each, 4096 bytes.
  return {embedded::window_icon_rgba, 32, 32};
}

std::string_view status_icon_png() {
  return embedded::status_icon_png;
}

}  // namespace nimbra::config
