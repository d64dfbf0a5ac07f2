#pragma once
// The application context the shell runs with, and the types it is made of. The shell
// defines the types; config/ fills them with the program's values.
//
// Optional fields tell "absent" (no value) from "present and empty"; member initialisers are
// the shell's own defaults.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/semver.h"
#include "zorvane/permissions.h"

namespace zorvane {

// Pixels of an image, 8-bit RGBA rows top to bottom, each row from the left, straight alpha.
// The bytes are referred to, not owned.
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
  // Called once when the shell starts serving.
  virtual void setup() const {}
  // The asset under `key` (e.g. "/index.html"), decoded; nothing for an unknown key or a
  // stream that does not decode.
  virtual std::optional<Asset> get(std::string_view key) const = 0;
  // Every key with its bytes as stored (compressed, for a compressed source), in the
  // source's order. The views live as long as the source.
  virtual std::vector<std::pair<std::string_view, std::string_view>> list() const { return {}; }
  // Content-security hashes of the served pages (script and style), by key: the page's own
  // and the ones for every page.
  virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

// ---------------------------------------------------------------------------------------
// The settings record

// A window the shell would open by itself at start.
struct WindowDeclaration {
  std::string label;
  std::string url;  // an outside address, or a path of the local origin
  std::string title;
  std::optional<double> width, height;
};

// A status icon the shell would create by itself at start.
struct StatusIconDeclaration {
  std::optional<std::string> id;
  std::string icon_path;
  std::optional<std::string> tooltip;
  bool icon_as_template = false;
};

// Paths that a file-serving protocol may reach: the plain list of glob patterns, or
// allow and deny lists.
struct FsScopePatterns {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<bool> require_literal_leading_dot;
};
using FsScope = std::variant<std::vector<std::string>, FsScopePatterns>;

struct AssetProtocolSettings {
  bool enabled = false;
  FsScope scope = std::vector<std::string>{};
};

// A frame of the given folder through which page commands pass.
struct IsolationSettings {
  std::string folder;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // The switch, or the policy directive names to leave as served pages give them.
  std::variant<bool, std::vector<std::string>> keep_asset_csp = false;
  AssetProtocolSettings asset_protocol;
  std::optional<IsolationSettings> isolation;
  std::vector<nimbra::Json> inline_capabilities;
  std::optional<std::map<std::string, std::string>> extra_headers;
};

struct ApplicationSettings {
  std::vector<WindowDeclaration> declared_windows;
  SecuritySettings security;
  std::optional<StatusIconDeclaration> declared_status_icon;
  bool macos_private_api = false;
  // The global page object and the components' page bundles are given to every page.
  bool global_page_api = false;
  bool linux_toolkit_app_id = false;  // the identifier doubles as the toolkit's app id
};

// Where the frontend comes from: an address, a local folder, or a list of files.
struct FrontendAddress {
  std::string url;
};
struct FrontendFolder {
  std::string path;
};
struct FrontendFiles {
  std::vector<std::string> files;
};
using Frontend = std::variant<FrontendAddress, FrontendFolder, FrontendFiles>;

struct BuildSettings {
  std::optional<std::string> runner;
  std::optional<std::string> dev_address;
  Frontend frontend = FrontendFolder{};
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  bool prune_commands = false;  // leave out commands that no grant names
};

struct FileAssociation {
  std::vector<std::string> extensions;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

struct AllPackageFormats {};
using PackageFormats = std::variant<AllPackageFormats, std::vector<std::string>>;

// How the Windows installer brings the web-view runtime.
struct WebviewInstallMode {
  enum class Kind { Skip, DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime };
  Kind kind = Kind::DownloadBootstrapper;
  bool silent = true;
  std::optional<std::string> fixed_runtime_path;
};

struct WindowsBundleSettings {
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_url;
  bool timestamp_protocol = false;
  WebviewInstallMode webview_install_mode;
  bool allow_downgrades = true;
  std::optional<nimbra::Json> wix;
  std::optional<nimbra::Json> nsis;
  std::optional<std::string> sign_command;
};

// Install-time scripts of a Linux package.
struct PackageScripts {
  std::optional<std::string> pre_install, post_install, pre_remove, post_remove;
};

struct DebSettings {
  std::optional<std::vector<std::string>> depends;
  std::map<std::string, std::string> files;  // package path to source path
  PackageScripts scripts;
};

struct AppImageSettings {
  bool bundle_media_framework = false;
  std::map<std::string, std::string> files;
};

struct RpmSettings {
  std::optional<std::vector<std::string>> depends;
  std::string release = "1";
  uint32_t epoch = 0;
  std::map<std::string, std::string> files;
  PackageScripts scripts;
};

struct LinuxBundleSettings {
  DebSettings deb;
  AppImageSettings appimage;
  RpmSettings rpm;
};

struct MacosBundleSettings {
  std::optional<std::vector<std::string>> frameworks;
  std::map<std::string, std::string> files;
  std::optional<std::string> minimum_system_version = "10.15";
  std::optional<std::string> signing_identity;
  std::optional<std::string> entitlements;
  bool hardened_runtime = true;
};

struct IosBundleSettings {
  std::optional<std::string> development_team;
  std::string minimum_system_version = "13.0";
};

struct AndroidBundleSettings {
  uint32_t min_sdk_version = 24;
  std::optional<uint32_t> version_code;
  bool auto_increment_version_code = false;
};

// Used only when the application is packaged.
struct BundleSettings {
  bool active = false;
  PackageFormats formats = AllPackageFormats{};
  std::variant<bool, std::string> updater_artifacts = false;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> license_file;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::vector<std::string> icons;
  std::optional<std::vector<std::string>> resources;
  std::optional<std::vector<std::string>> external_binaries;
  std::optional<std::vector<FileAssociation>> file_associations;
  bool use_local_tools_dir = false;
  WindowsBundleSettings windows_installer;
  LinuxBundleSettings linux_packages;
  MacosBundleSettings macos;
  IosBundleSettings ios;
  AndroidBundleSettings android;
};

// Per-component settings: a JSON object keyed by component name; each component reads its
// own entry when it starts.
using ComponentSettings = nimbra::Json;

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> main_executable_name;
  std::optional<std::string> version;
  std::string identifier;  // the bundle identifier; names the configuration folder
  ApplicationSettings application;
  BuildSettings build;
  BundleSettings bundle;
  ComponentSettings components = nimbra::Json::object();
};

struct PackageIdentity {
  std::string name;
  nimbra::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One page-side script of the shell or of a component: minified JavaScript on one line.
using PageApiBundle = std::string_view;

struct AppContext {
  AppSettings app_settings;
  std::shared_ptr<const AssetSource> asset_table;
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::string> app_image;
  std::optional<RgbaImage> status_icon_image;
  PackageIdentity package_identity;
  std::shared_ptr<CommandAuthority> authority;
  // Added, in this order, to the document-start scripts of every web view's main frame.
  std::optional<std::vector<PageApiBundle>> page_api_bundles;
};

}  // namespace zorvane
