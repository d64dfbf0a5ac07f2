#pragma once
// The program's shell on the headless backend, assembled as start-up assembles it, with the
// stand-in system opener and stand-ins for the main window's page scripts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/build_hosts.h"
#include "src/program.h"
#include "tests/app/app_fixture.h"

namespace nimbra::testing {

inline constexpr std::string_view kTitlebar = "/*titlebar*/";
inline constexpr std::string_view kBridge = "/*bridge*/";

inline zorvane::AppBuilder program_builder(std::string address) {
  return assemble_program(std::move(address), std::string(kTitlebar), std::string(kBridge));
}

inline zorvane::AppContext program_context() {
  auto context = nimbra::program_context();
  if (!context) ADD_FAILURE() << context.error();
  return std::move(*context);
}

class AppTest : public AppFolderTest {
 protected:
  // Starts the program's shell on `address`; setup has run when it returns.
  void start(std::string address = std::string(build_hosts::kAppUrl)) {
    auto app = driver_.start(program_builder(std::move(address)), program_context());
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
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
};

}  // namespace nimbra::testing
