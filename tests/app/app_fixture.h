#pragma once
// What the app's fixtures share: a fresh temporary folder per test, environment variables put
// back as they were when the test ends, a stand-in system opener first on PATH, and the
// headless driver whose configuration folder is inside the temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/watch_fixture.h"
#include "tests/stand_in_opener.h"
#include "zorvane/headless/headless_driver.h"

namespace nimbra::testing {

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

// The opener records its one argument in opened_log_ and exits with
// $NIMBRA_TEST_OPENER_STATUS (0 unless a test sets it).
class AppFolderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    driver_.set_user_folder(zorvane::UserFolder::Config, folder("config"));
    opened_log_ = dir_ / "opened.log";
    set_env("NIMBRA_TEST_OPENER_STATUS", std::nullopt);
    opener_.emplace(dir_ / "bin",
                    records_argument_in(opened_log_) + "\nexit ${NIMBRA_TEST_OPENER_STATUS:-0}");
  }
  void TearDown() override {
    if (app_) (void)driver_.stop();
    app_.reset();
    opener_.reset();
    while (!env_.empty()) env_.pop_back();  // the last one set is put back first
    TempFolderTest::TearDown();
  }

  // Sets (nullopt: unsets) an environment variable until the test ends.
  void set_env(const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  // What the opener has been given so far; waits a little for `expected` entries (the opener
  // started from the main thread is not waited for there).
  std::vector<std::string> opened(size_t expected = 0) const {
    std::vector<std::string> lines = lines_of(opened_log_);
    for (int i = 0; i < 500 && lines.size() < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = lines_of(opened_log_);
    }
    return lines;
  }

  zorvane::headless::HeadlessDriver driver_;
  zorvane::AppHandle app_;
  fs::path opened_log_;

 private:
  std::optional<StandInOpener> opener_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace nimbra::testing
