#pragma once
// The application context the shell runs with, and the types it is made of. The shell
// defines the types; config/ fills them with the program's values.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/semver.h"
#include "zorvane/permissions.h"

namespace zorvane {

// Pixels of an image, 8-bit RGBA rows top to bottom. The bytes are referred to, not owned.
struct RgbaImage {
  std::string_view rgba;
  uint32_t width = 0, height = 0;
};

// One asset of the local origin.
struct Asset {
  std::string bytes;
  std::string mime_type;  // e.g. "text/html; charset=utf-8"
};

// Source of the pages the shell serves under its local origin.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The asset under `key` (e.g. "/index.html"), decoded; nothing for an unknown key or a
  // stream that does not decode.
  virtual std::optional<Asset> get(std::string_view key) const = 0;
  // Content-security hashes of the served pages (script and style), by key.
  virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

// The built-in settings record; see config/ for the values. (Nested records are filled in
// by config/; the shell reads only the fields named below.)
struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> main_executable_name;
  std::optional<std::string> version;
  std::string identifier;  // the bundle identifier; names the configuration folder
  // ... application, build, bundle settings: config/
  nimbra::Json components = nimbra::Json::object();  // per-component settings by name
};

struct PackageIdentity {
  std::string name;
  nimbra::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

using PageApiBundle = std::string_view;

struct AppContext {
  AppSettings app_settings;
  std::shared_ptr<const AssetSource> asset_table;
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::string> app_image;
  std::optional<RgbaImage> status_icon_image;
  PackageIdentity package_identity;
  std::shared_ptr<CommandAuthority> authority;
  std::optional<std::vector<PageApiBundle>> page_api_bundles;
};

}  // namespace zorvane
