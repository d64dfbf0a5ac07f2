/*
 * Tests the guard that stops Escape from leaving full screen, first against fake window and class
 * types, then in a running app. With the fakes, each install outcome is read from standard error.
 * FakeClass accepts only one cancel action, so a second install on the same class takes the
 * already-implemented path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "setup_fixture.h"
#include "src/escape_fullscreen.h"

namespace {

namespace escape = nimbra::escape_fullscreen;

struct FakeClass : zorvane::WindowClass {
  bool has_own = false;
  std::function<void(zorvane::NativeWindow&)> action;
  bool add_cancel_operation(std::function<void(zorvane::NativeWindow&)> a) override {
    if (has_own) return false;
    has_own = true;
    action = std::move(a);
    return true;
  }
};

struct FakeWindow : zorvane::NativeWindow {
  FakeClass* cls = nullptr;
  uint64_t mask = 0;
  zorvane::WindowClass* window_class() override { return cls; }
  uint64_t style_mask() const override { return mask; }
};

// Returns everything written to standard error while body runs.
std::string stderr_of(const std::function<void()>& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(EscapeTest, GuardOutcomesOnStandardError) {
  FakeClass cls;
  FakeWindow window;
  window.cls = &cls;

  EXPECT_EQ(stderr_of([&] { escape::install_on(&window); }),
            "escape_fullscreen: Escape will no longer exit fullscreen\n");
  ASSERT_TRUE(cls.action);
  // The installed action swallows Escape in and out of full screen.
  window.mask = zorvane::kStyleMaskFullScreen;
  EXPECT_EQ(stderr_of([&] { cls.action(window); }), "");
  window.mask = 0;
  EXPECT_EQ(stderr_of([&] { cls.action(window); }), "");

  // A class with its own action keeps it.
  EXPECT_EQ(stderr_of([&] { escape::install_on(&window); }),
            "escape_fullscreen: the window class already implements cancelOperation:, so the "
            "guard was NOT installed \xE2\x80\x94 Escape can still exit fullscreen. "
            "See " NIMBRA_SOURCE_DIR "/src/escape_fullscreen.cpp\n");
  // The path named in the message must point at a real file.
  EXPECT_TRUE(std::filesystem::exists(NIMBRA_SOURCE_DIR "/src/escape_fullscreen.cpp"));

  // cls stays null, so this window reports no class.
  FakeWindow classless;
  EXPECT_EQ(stderr_of([&] { escape::install_on(&classless); }),
            "escape_fullscreen: window has no class; guard not installed\n");
  EXPECT_EQ(stderr_of([&] { escape::install_on(nullptr); }),
            "escape_fullscreen: no NSWindow to guard; Escape may exit fullscreen\n");
}

// The guard is once per process: a fresh process shows what a normal start does.
class EscapeAppTest : public nimbra::testing::AppTest {};

TEST_F(EscapeAppTest, ANormalStartGuardsTheSharedClassOnce) {
  // EXPECT_EXIT runs the body in a child process, so the once-per-process guard starts unset
  // there; the threadsafe style re-runs the test binary for that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 needs the class to have its cancel action, an unhandled Escape in full screen to
  // be taken, and a second install to succeed; the anchored pattern allows the install message
  // exactly once.
  EXPECT_EXIT(
      {
        start();
        bool guarded = driver_.has_cancel_operation();
        driver_.set_fullscreen("main", true);
        guarded = guarded && driver_.press_unhandled_escape("main");
        on_loop([&](const zorvane::AppHandle& app) {
          guarded = guarded && escape::install(zorvane::find_window(app, "main")).ok();
        });
        (void)driver_.stop();
        app_.reset();
        std::fflush(nullptr);
        std::_Exit(guarded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^escape_fullscreen: Escape will no longer exit fullscreen\n$");
}

// With native windows withheld, start-up fails with one line on standard error and yields no app.
TEST_F(EscapeAppTest, WithoutANativeWindowStartUpStops) {
  driver_.set_native_windows_missing(true);
  ::testing::internal::CaptureStderr();
  auto app =
      driver_.start(nimbra::testing::program_builder(std::string(nimbra::build_hosts::kAppUrl)),
                    nimbra::testing::program_context());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to setup app: view to be installed in window\n");
  EXPECT_FALSE(app);
}

}  // namespace
