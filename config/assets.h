#pragma once
// Constant data handed to the shell: the asset table with the stub page, the default window
// icon and the status icon image.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/context.h"

namespace nimbra::config {

// Key of the one page of the local origin.
inline constexpr std::string_view kStubPageKey = "/index.html";

// Pages of the shell's local origin, stored Brotli-compressed and decoded on each lookup.
// The stored bytes are referred to, not copied: they must outlive the table.
class EmbeddedAssetTable final : public zorvane::AssetSource {
 public:
  using Assets = std::map<std::string_view, std::string_view, std::less<>>;
  using PageHashes = std::map<std::string_view, std::vector<std::string>, std::less<>>;

  explicit EmbeddedAssetTable(Assets assets, std::vector<std::string> global_csp_hashes = {},
                              PageHashes page_csp_hashes = {});

  void setup() const override {}
  std::optional<zorvane::Asset> get(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::string_view>> list() const override;
  std::vector<std::string> csp_hashes(std::string_view key) const override;

 private:
  Assets assets_;
  std::vector<std::string> global_csp_hashes_;
  PageHashes page_csp_hashes_;
};

// The program's table: the stub page under kStubPageKey, no content-security hashes.
EmbeddedAssetTable make_embedded_asset_table();

// 32 x 32 RGBA, referring to constant data.
zorvane::RgbaImage default_window_icon();

// The status icon: a 22 x 22 RGBA PNG.
std::string_view status_icon_png();

}  // namespace nimbra::config
