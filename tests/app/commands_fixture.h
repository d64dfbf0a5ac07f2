#pragma once
// The program's commands end to end: the real bridge, grant table and dispatcher on the
// headless backend, with every user folder inside a fresh temporary folder and the stand-in
// system opener.
#include <gtest/gtest.h>

#include <string>

#include "config/app_context.h"
#include "src/dispatch_command.h"
#include "tests/app/app_fixture.h"

namespace nimbra::testing {

using zorvane::headless::IpcAnswer;

class HeadlessApp : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    home_ = folder("home");
    documents_ = folder("home/Documents");
    downloads_ = folder("home/Downloads");
    config_base_ = dir_ / "config";
    temp_ = folder("tmp");
    set_env("HOME", home_.string());
    set_env("XDG_CONFIG_HOME", config_base_.string());
    using zorvane::UserFolder;
    driver_.set_user_folder(UserFolder::Home, home_);
    driver_.set_user_folder(UserFolder::Documents, documents_);
    driver_.set_user_folder(UserFolder::Downloads, downloads_);
    driver_.set_user_folder(UserFolder::Temp, temp_);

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
  fs::path config_folder() const { return config_base_ / "ai.nimbra.mail"; }

  fs::path home_, documents_, downloads_, config_base_, temp_;
};

}  // namespace nimbra::testing
