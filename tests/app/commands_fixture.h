#pragma once
// The program's commands end to end: the real bridge, grant table and dispatcher on the
// headless backend, with every user folder inside a fresh temporary folder and a stand-in
// system opener on PATH that records its argument.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "src/dispatch_command.h"
#include "tests/app/watch_fixture.h"
#include "zorvane/headless/headless_driver.h"

namespace nimbra::testing {

using zorvane::headless::IpcAnswer;

class HeadlessApp : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    home_ = folder("home");
    documents_ = folder("home/Documents");
    downloads_ = folder("home/Downloads");
    config_base_ = dir_ / "config";
    temp_ = folder("tmp");
    saved_env_ = {env("HOME"), env("XDG_CONFIG_HOME"), env("PATH")};
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_base_.c_str(), 1);
    using zorvane::UserFolder;
    driver_.set_user_folder(UserFolder::Config, config_base_);
    driver_.set_user_folder(UserFolder::Home, home_);
    driver_.set_user_folder(UserFolder::Documents, documents_);
    driver_.set_user_folder(UserFolder::Downloads, downloads_);
    driver_.set_user_folder(UserFolder::Temp, temp_);

    // The system opener: records its one argument, exits with $NIMBRA_TEST_OPENER_STATUS.
    opened_log_ = dir_ / "opened.log";
    fs::path opener =
        write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_log_.string() +
                                  "\"\nexit ${NIMBRA_TEST_OPENER_STATUS:-0}\n");
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_env_[2].value_or("/usr/bin")).c_str(),
             1);
    ::unsetenv("NIMBRA_TEST_OPENER_STATUS");

    auto context = nimbra::config::build_app_context(nimbra::config::make_embedded_asset_table());
    ASSERT_TRUE(context.ok()) << context.error();
    auto builder = zorvane::create_app_builder();
    builder.set_command_handler(nimbra::dispatch_command);
    builder.set_setup_hook([](const zorvane::AppHandle& app) -> Result<void> {
      zorvane::WindowOptions main;
      main.label = "main";
      auto opened = zorvane::open_window(app, std::move(main));
      if (!opened) return std::move(opened).take_error();
      return {};
    });
    auto app = driver_.start(std::move(builder), std::move(*context));
    ASSERT_TRUE(app.ok()) << app.error();
    app_ = *app;
  }

  void TearDown() override {
    (void)driver_.stop();
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "PATH"};
    for (size_t i = 0; i < 3; ++i) {
      if (saved_env_[i]) {
        ::setenv(names[i], saved_env_[i]->c_str(), 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    TempFolderTest::TearDown();
  }

  IpcAnswer call(std::string_view command, Json args = Json::object(),
                 std::string_view window = "main") {
    return driver_.invoke(window, command, std::move(args));
  }
  // The answer as the page sees it: the result's JSON text, or "rejected: <text>".
  std::string answer_of(std::string_view command, Json args = Json::object(),
                        std::string_view window = "main") {
    IpcAnswer answer = call(command, std::move(args), window);
    if (answer.rejected()) return "rejected: " + answer.error();
    if (answer.resolved()) return answer.body;
    return "no answer";
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opened_log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The opener started from the main thread is not waited for there: poll its record.
  std::vector<std::string> opened_after_wait(size_t count) const {
    for (int i = 0; i < 500 && opened().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return opened();
  }
  fs::path config_folder() const { return config_base_ / "ai.nimbra.mail"; }

  zorvane::headless::HeadlessDriver driver_;
  zorvane::AppHandle app_;
  fs::path home_, documents_, downloads_, config_base_, temp_, opened_log_;

 private:
  static std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::vector<std::optional<std::string>> saved_env_;
};

}  // namespace nimbra::testing
