/*
 * Fills the settings record from constants and turns it into the application context: the
 * settings, the asset table shared as a constant, the default window icon, the package identity
 * and the command authority. The manifest table is built first, the grant table is derived from
 * it, and both then move into the authority. A bad version constant or a grant pattern that does
 * not compile stops the build with an error instead of a context.
 */
#include "config/app_context.h"

#include <memory>
#include <string>

#include "config/build_hosts.h"
#include "zorvane/page_bundles.h"

namespace nimbra::config {

namespace {

// The same constant is the settings' version text and, parsed, the identity's version, so the two
// always agree.
constexpr const char* kVersion = NIMBRA_VERSION;

}  // namespace

zorvane::AppSettings builtin_settings() {
  zorvane::AppSettings s;
  s.product_name = "Nimbra";
  s.version = kVersion;
  s.identifier = "ai.nimbra.mail";

  // No declared windows or status icon: the program makes both in code. No content-security
  // policy; the shell's global page object on.
  s.application.declared_windows = {};
  s.application.security = zorvane::SecuritySettings{};
  s.application.declared_status_icon = std::nullopt;
  s.application.macos_private_api = false;
  s.application.global_page_api = true;
  s.application.linux_toolkit_app_id = false;

  s.build.frontend = zorvane::FrontendFolder{"../frontend-stub"};

  s.bundle.active = true;
  s.bundle.formats = zorvane::AllPackageFormats{};
  s.bundle.updater_artifacts = false;
  s.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  s.bundle.use_local_tools_dir = false;
  s.bundle.windows_installer.webview_install_mode = {
      zorvane::WebviewInstallMode::Kind::DownloadBootstrapper, true, std::nullopt};
  s.bundle.windows_installer.allow_downgrades = true;
  s.bundle.android.min_sdk_version = 24;
  s.bundle.android.version_code = std::nullopt;
  s.bundle.android.auto_increment_version_code = false;
  // RPM, macOS and iOS: the shell's defaults.

  nimbra::Json schemes = nimbra::Json::array({"nimbra", "mailto"});
  nimbra::Json desktop = {{"schemes", std::move(schemes)}};
  s.components = nimbra::Json::object();
  // The deep-link component's settings register the desktop schemes "nimbra" and "mailto", read as
  // components.deep-link.desktop.schemes.
  s.components["deep-link"] = {{"desktop", std::move(desktop)}};
  return s;
}

nimbra::Result<zorvane::AppContext> build_app_context(EmbeddedAssetTable assets) {
  zorvane::AppSettings settings = builtin_settings();
  auto asset_table = std::make_shared<const EmbeddedAssetTable>(std::move(assets));

  auto version = nimbra::SemVer::parse(kVersion);
  if (!version) {
    // The error quotes the constant and appends the parser's own reason.
    return nimbra::err("invalid built-in version `" + std::string(kVersion) +
                       "`: " + version.error());
  }
  zorvane::PackageIdentity identity{"Nimbra", std::move(*version), "", "", "nimbra-mail"};

  // The grant table only reads the manifests by reference, so it must be built before they are
  // moved into the authority.
  zorvane::ManifestTable manifests = build_manifest_table();
  auto grants =
      build_command_grant_table(manifests, build_hosts::kPrimaryDomain, build_hosts::kSecondDomain);
  // A pattern that fails to compile ends here, before any authority exists, and its error passes
  // up unchanged.
  if (!grants) return std::move(grants).take_error();

  zorvane::ResolvedAccess resolved;
  resolved.has_app_manifest = true;
  resolved.allowed = std::move(*grants);
  auto authority = zorvane::create_command_authority(std::move(manifests), std::move(resolved));

  return zorvane::AppContext{std::move(settings), std::move(asset_table), default_window_icon(),
                             std::nullopt, std::nullopt, std::move(identity), std::move(authority),
                             // The shell's page API first (it creates the global page
                             // object), then the five components' bundles.
                             zorvane::page_api_bundles()};
}

}  // namespace nimbra::config
