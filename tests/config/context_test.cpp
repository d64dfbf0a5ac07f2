// The application context as start-up hands it to the shell.
#include <gtest/gtest.h>

#include "config/app_context.h"

namespace nimbra::config {
namespace {

TEST(AppContext, BuiltWithTheBuiltInSettingsAndTables) {
  auto built = build_app_context(make_embedded_asset_table());
  ASSERT_TRUE(built) << built.error();
  const zorvane::AppContext& c = *built;

  const zorvane::AppSettings& s = c.app_settings;
  EXPECT_EQ(s.product_name, "Nimbra");
  EXPECT_FALSE(s.main_executable_name);
  EXPECT_EQ(s.version, "1.2.0");
  EXPECT_EQ(s.identifier, "ai.nimbra.mail");
  // The program opens its windows and status icon itself; no content-security policy.
  EXPECT_TRUE(s.application.declared_windows.empty());
  EXPECT_FALSE(s.application.declared_status_icon);
  EXPECT_FALSE(s.application.security.csp);
  EXPECT_FALSE(s.application.security.dev_csp);
  EXPECT_EQ(std::get<bool>(s.application.security.keep_asset_csp), false);
  EXPECT_FALSE(s.application.security.asset_protocol.enabled);
  EXPECT_TRUE(
      std::get<std::vector<std::string>>(s.application.security.asset_protocol.scope).empty());
  EXPECT_FALSE(s.application.security.isolation);
  EXPECT_TRUE(s.application.global_page_api);
  EXPECT_FALSE(s.application.macos_private_api);
  EXPECT_FALSE(s.application.linux_toolkit_app_id);
  EXPECT_EQ(std::get<zorvane::FrontendFolder>(s.build.frontend).path, "../frontend-stub");
  EXPECT_FALSE(s.build.prune_commands);
  EXPECT_TRUE(s.bundle.active);
  EXPECT_TRUE(std::holds_alternative<zorvane::AllPackageFormats>(s.bundle.formats));
  EXPECT_EQ(std::get<bool>(s.bundle.updater_artifacts), false);
  EXPECT_EQ(s.bundle.android.min_sdk_version, 24u);
  EXPECT_EQ(s.components.dump(), R"({"deep-link":{"desktop":{"schemes":["nimbra","mailto"]}}})");

  // Authors and description are there and empty; the version agrees with the settings.
  EXPECT_EQ(c.package_identity.name, "Nimbra");
  EXPECT_EQ(c.package_identity.package_name, "nimbra-mail");
  EXPECT_EQ(c.package_identity.authors, "");
  EXPECT_EQ(c.package_identity.description, "");
  EXPECT_EQ(c.package_identity.version, (nimbra::SemVer{1, 2, 0, "", ""}));
  EXPECT_EQ(c.package_identity.version.to_string(), *s.version);

  ASSERT_TRUE(c.asset_table);
  EXPECT_TRUE(c.asset_table->get(kStubPageKey));
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->rgba.data(), default_window_icon().rgba.data())
      << "the icon's pixels are referred to, not copied";
  EXPECT_FALSE(c.app_image);
  EXPECT_FALSE(c.status_icon_image);

  ASSERT_TRUE(c.authority);
  EXPECT_TRUE(c.authority->has_app_manifest);
  EXPECT_EQ(c.authority->manifests.size(), 16u);
  EXPECT_EQ(c.authority->allowed.size(), 135u);
  EXPECT_TRUE(c.authority->denied.empty());
  EXPECT_TRUE(c.authority->command_scopes.empty());
  EXPECT_TRUE(c.authority->global_scopes.empty());

  // The shell's page API, which creates the global page object, runs before the five
  // components' bundles that extend it.
  ASSERT_TRUE(c.page_api_bundles.has_value());
  ASSERT_EQ(c.page_api_bundles->size(), 6u);
  EXPECT_NE(c.page_api_bundles->front().find("__ZORVANE__"), std::string_view::npos);
}

}  // namespace
}  // namespace nimbra::config
