#pragma once
// A headless app for the shell's own tests: a `main` window on the local origin and a grant
// table that lets that window call the commands a test names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/stand_in_opener.h"
#include "zorvane/component.h"
#include "zorvane/headless/headless_driver.h"
#include "zorvane/permissions.h"
#include "zorvane/zorvane.h"

namespace zorvane::testing {

inline AppContext context_granting(const std::vector<std::string>& commands) {
  AppContext context;
  context.app_settings.identifier = "ai.nimbra.test";
  context.app_settings.product_name = "Nimbra Test";
  context.app_settings.version = "9.8.7";
  ResolvedAccess access;
  access.has_app_manifest = true;
  for (const auto& command : commands) {
    CommandGrant grant;
    grant.origin = GrantOriginLocal{};
    grant.window_patterns.push_back(nimbra::LabelPattern::compile("main").value());
    access.allowed[command].push_back(std::move(grant));
  }
  context.authority = create_command_authority({}, std::move(access));
  return context;
}

// Starts the app with `components` and a `main` window; `setup` runs inside the setup hook.
inline AppHandle start_app(headless::HeadlessDriver& driver,
                           const std::vector<std::string>& granted,
                           std::vector<std::shared_ptr<Component>> components = {},
                           std::function<void(const AppHandle&)> setup = {}) {
  AppBuilder builder = create_app_builder();
  for (auto& component : components) builder.register_component(std::move(component));
  builder.set_setup_hook([setup](const AppHandle& app) -> Result<void> {
    WindowOptions options;
    options.label = "main";
    auto window = open_window(app, std::move(options));
    if (!window) return std::move(window).take_error();
    if (setup) setup(app);
    return {};
  });
  auto app = driver.start(std::move(builder), context_granting(granted));
  EXPECT_TRUE(app.ok()) << app.error();
  return app.ok() ? *app : nullptr;
}

// A fresh folder under the temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string name = "zorvane-test-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using nimbra::testing::records_argument_in;
using nimbra::testing::StandInOpener;

}  // namespace zorvane::testing
