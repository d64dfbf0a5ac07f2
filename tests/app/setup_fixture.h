#pragma once
// The program's shell on the headless backend, assembled as start-up assembles it, with a
// stand-in system opener that records what it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "src/build_hosts.h"
#include "src/dispatch_command.h"
#include "src/setup.h"
#include "zorvane/components/components.h"
#include "zorvane/headless/headless_driver.h"

namespace nimbra::testing {

inline constexpr std::string_view kTitlebar = "/*titlebar*/";
inline constexpr std::string_view kBridge = "/*bridge*/";

inline zorvane::AppBuilder program_builder(std::string address) {
  auto builder = zorvane::create_app_builder();
  builder.register_component(zorvane::window_state_component())
      .register_component(zorvane::notification_component())
      .register_component(zorvane::opener_component())
      .register_component(zorvane::dialog_component())
      .register_component(zorvane::deep_link_component());
  builder.set_command_handler(dispatch_command);
  builder.set_setup_hook([address = std::move(address)](const zorvane::AppHandle& app) {
    return run_setup(app, address, std::string(kTitlebar), std::string(kBridge));
  });
  return builder;
}

inline zorvane::AppContext program_context() {
  auto context = config::build_app_context(config::make_embedded_asset_table());
  if (!context) ADD_FAILURE() << context.error();
  return std::move(*context);
}

// Sets an environment variable for the life of the object (unset when `value` is nullopt).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest()
      : dir_(make_dir()),
        path_("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH")),
        opener_log_("NIMBRA_TEST_OPENER_LOG", (dir_ / "opened").string()) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "config");
    const auto opener = dir_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$NIMBRA_TEST_OPENER_LOG\"\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    driver_.set_user_folder(zorvane::UserFolder::Config, dir_ / "config");
  }
  ~AppTest() override {
    if (app_) (void)driver_.stop();
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Starts the program's shell on `address`; setup has run when it returns.
  void start(std::string address = std::string(build_hosts::kAppUrl)) {
    auto app = driver_.start(program_builder(std::move(address)), program_context());
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
  }

  // What the opener has been given so far; waits a little for `expected` entries.
  std::vector<std::string> opened(size_t expected = 0) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(dir_ / "opened");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  // The scripts evaluated in a window's page once posted work is done, without the shell's
  // own event deliveries.
  std::vector<std::string> scripts(std::string_view label = "main") {
    EXPECT_TRUE(driver_.drain());
    std::vector<std::string> own;
    for (auto& script : driver_.scripts(label))
      if (!script.starts_with("window.__ZORVANE__")) own.push_back(std::move(script));
    return own;
  }
  std::vector<zorvane::WindowAction> actions(std::string_view label = "main") {
    EXPECT_TRUE(driver_.drain());
    return driver_.actions(label);
  }

  // Runs `fn` with the app handle on the main thread.
  template <class Fn>
  void on_loop(Fn fn) {
    ASSERT_TRUE(driver_.run_on_loop([&] { fn(app_); }));
  }

  std::filesystem::path dir_;
  ScopedEnv path_, opener_log_;
  zorvane::headless::HeadlessDriver driver_;
  zorvane::AppHandle app_;

 private:
  static std::filesystem::path make_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "nimbra-app-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return templ;
  }
};

}  // namespace nimbra::testing
