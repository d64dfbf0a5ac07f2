#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "components_fixture.h"
#include "tests/child_process.h"
#include "tests/file_size_limit.h"
#include "zorvane/backend.h"
#include "zorvane/components/components.h"
#include "zorvane/components/window_state/window_state.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

const std::vector<std::string> kCommands = {"plugin:window-state|filename",
                                            "plugin:window-state|restore_state",
                                            "plugin:window-state|save_window_state"};

class WindowStateComponent : public ::testing::Test {
 protected:
  std::filesystem::path file() const {
    return dir_.path() / "ai.nimbra.test" / ".window-state.json";
  }
  WindowStateMap stored() const { return parse_window_state(read_file(file())); }
  void store(const WindowStateMap& states) {
    ASSERT_TRUE(write_file_atomically(file(), serialize_window_state(states)).ok());
  }
  // Starts the app with the component; `labels` are opened in the setup step.
  AppHandle start(WindowStateSettings settings = {}, std::vector<std::string> labels = {}) {
    driver_.set_user_folder(UserFolder::Config, dir_.path());
    return testing::start_app(driver_, kCommands, {window_state_component(std::move(settings))},
                              [labels](const AppHandle& app) {
                                for (const auto& label : labels) {
                                  WindowOptions options;
                                  options.label = label;
                                  (void)open_window(app, std::move(options));
                                }
                              });
  }
  // Waits for the debounced write to show `label` with `width`.
  bool wait_for_width(const std::string& label, double width) {
    for (int i = 0; i < 300; ++i) {
      auto states = stored();
      if (states.count(label) && states[label].width == width) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir_;
  headless::HeadlessDriver driver_;
};

TEST_F(WindowStateComponent, RestoredWhenAWindowOpens) {
  const WindowStateRecord saved{.width = 900,
                                .height = 700,
                                .x = 30,
                                .y = 40,
                                .maximized = true,
                                .visible = true,
                                .decorated = false,
                                .fullscreen = false};
  store({{"main", saved}, {"denied", saved}, {"skipped", saved}});
  WindowStateSettings settings;
  settings.denylist = {"denied"};
  settings.skip_initial_state = {"skipped"};
  ASSERT_TRUE(start(settings, {"denied", "skipped"}));

  WindowGeometry main = driver_.geometry("main");
  EXPECT_EQ(main.inner_size.width, 900);
  EXPECT_EQ(main.inner_size.height, 700);
  EXPECT_EQ(main.position.x, 30);
  EXPECT_EQ(main.position.y, 40);
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(main.decorated);
  for (const char* label : {"denied", "skipped"}) {
    EXPECT_FALSE(driver_.geometry(label).maximized) << label;
    EXPECT_NE(driver_.geometry(label).inner_size.width, 900) << label;
  }
}

TEST_F(WindowStateComponent, AHiddenWindowIsNotHiddenByARestore) {
  store({{"main", {.width = 500, .height = 400, .visible = false}}});
  ASSERT_TRUE(start());
  EXPECT_TRUE(driver_.geometry("main").visible);
  EXPECT_EQ(driver_.geometry("main").inner_size.width, 500);
}

TEST_F(WindowStateComponent, SizesAndPositionsBeyondAnyScreenAreNotApplied) {
  // What a damaged or hostile file may hold. A size or position that is not applied leaves the
  // window as it opens without a stored state (as `main`, which has none).
  const struct {
    const char* label;
    const char* stored;  // width, height, x, y as the file holds them
    bool size_applied, position_applied;
  } cases[] = {
      {"plain", "1024, 768, -200, 50", true, true},
      {"at-the-limits", "1048576, 1, -1048576, 1048576", true, true},
      {"far-off-but-in-range", "500, 400, -100000, -100000", true, true},
      {"huge", "1e300, 3e9, 10, 20", false, true},
      {"one-side-huge", "3e9, 500, 10, 20", false, true},
      {"just-beyond", "1048577, 500, 1048577, 0", false, false},
      {"zero", "0, 600, 0, -1048577", false, false},
      {"below-a-pixel", "0.5, 0.5, 1e300, 5", false, false},
      {"not-finite", "1e400, 600, 10, 20", false, false},  // the reader drops the entry
  };
  std::string text = "{";
  std::vector<std::string> labels;
  for (const auto& c : cases) {
    std::vector<std::string> v;
    std::stringstream fields(c.stored);
    for (std::string f; std::getline(fields, f, ',');) v.push_back(f);
    ASSERT_EQ(v.size(), 4u) << c.label;
    text += std::string(labels.empty() ? "" : ",") + "\"" + c.label + "\": {\"width\": " + v[0] +
            ", \"height\":" + v[1] + ", \"x\":" + v[2] + ", \"y\":" + v[3] +
            R"(, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
    labels.push_back(c.label);
  }
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << text << "}";
  ASSERT_TRUE(start({}, labels));

  const WindowGeometry own = driver_.geometry("main");
  for (const auto& c : cases) {
    const WindowGeometry g = driver_.geometry(c.label);
    const WindowStateRecord stored = parse_window_state(text + "}")[c.label];
    const Size size = c.size_applied ? Size{stored.width, stored.height} : own.inner_size;
    const Position position = c.position_applied ? Position{stored.x, stored.y} : own.position;
    EXPECT_EQ(g.inner_size.width, size.width) << c.label;
    EXPECT_EQ(g.inner_size.height, size.height) << c.label;
    EXPECT_EQ(g.position.x, position.x) << c.label;
    EXPECT_EQ(g.position.y, position.y) << c.label;
  }
}

// The file is read before any window opens: whatever stands in its place must not hold up the
// start. It counts as a damaged file (nothing restored, commands answer), and the state is
// written afresh at exit.
TEST_F(WindowStateComponent, AFileThatIsNoSmallRegularFileDoesNotHoldUpTheStart) {
  const std::string valid =
      serialize_window_state({{"main", {.width = 900, .height = 700, .x = 30, .y = 40}}});
  for (auto kind : nimbra::testing::kNotAFileKinds) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(nimbra::testing::make_not_a_file(kind, file(), valid)) << name_of(kind);
    // In a child, bounded in time: a start that waits on the pipe, or reads /dev/zero through,
    // fails here instead of holding the run.
    std::string outcome = nimbra::testing::run_in_child(
        [&]() -> std::string {
          headless::HeadlessDriver driver;
          driver.set_user_folder(UserFolder::Config, dir_.path());
          auto app = testing::start_app(driver, kCommands,
                                        {window_state_component(WindowStateSettings{})});
          if (!app) return "no start";
          if (driver.geometry("main").inner_size.width == 900) return "restored";
          auto name = driver.invoke("main", "plugin:window-state|filename");
          if (!name.resolved() || name.value != ".window-state.json") return "no answer";
          driver.set_geometry("main", {.inner_size = {640, 480}});
          if (!driver.stop().ok()) return "no stop";
          return "";
        },
        10s);
    EXPECT_EQ(outcome, "") << name_of(kind);
    if (kind == nimbra::testing::NotAFile::Folder) continue;  // no rename replaces a folder
    // Looked at before it is read: this test's own read must not wait on a pipe either.
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())))
        << name_of(kind) << ": not written afresh at exit";
    EXPECT_EQ(stored()["main"].width, 640) << name_of(kind) << ": not written afresh at exit";
  }
}

TEST_F(WindowStateComponent, SavedAfterChangesAndAtExit) {
  ASSERT_TRUE(start());
  WindowGeometry g;
  g.inner_size = {1000, 640};
  g.position = {12, 34};
  driver_.set_geometry("main", g);
  driver_.window_event("main", WindowEventKind::Resized);
  ASSERT_TRUE(wait_for_width("main", 1000)) << "no write after a resize";
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

  // A desktop that does not say where its windows are: the size is kept, the place stays.
  g.position = {NAN, NAN};
  g.inner_size = {1010, 640};
  driver_.set_geometry("main", g);
  driver_.window_event("main", WindowEventKind::Resized);
  ASSERT_TRUE(wait_for_width("main", 1010));
  EXPECT_EQ(stored().at("main").x, 12);

  // Maximised at exit: the state says so, and keeps the size to return to.
  g.maximized = true;
  g.inner_size = {1920, 1080};
  driver_.set_geometry("main", g);
  ASSERT_TRUE(driver_.stop().ok());
  WindowStateRecord record = stored().at("main");
  EXPECT_TRUE(record.maximized);
  EXPECT_EQ(record.width, 1010);
  EXPECT_EQ(record.height, 640);
  EXPECT_EQ(record.x, 12);
}

TEST_F(WindowStateComponent, FailedSaveKeepsTheOldFile) {
  store({{"main", {.width = 300, .height = 200}}});
  const std::string before = read_file(file());
  ASSERT_TRUE(start());
  driver_.set_geometry("main", {.inner_size = {777, 555}});
  auto answer = [&] {
    nimbra::testing::FileSizeLimit full(4);  // the disk fills up during the write
    return driver_.invoke("main", "plugin:window-state|save_window_state");
  }();
  EXPECT_TRUE(answer.error().starts_with("could not write " + file().string())) << answer.error();
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(WindowStateComponent, Commands) {
  store({{"main", {.width = 640, .height = 480, .x = 5, .y = 6}}});
  ASSERT_TRUE(start());
  EXPECT_EQ(driver_.invoke("main", "plugin:window-state|filename").value, ".window-state.json");

  driver_.set_geometry("main", {.inner_size = {800, 600}});
  auto saved = driver_.invoke("main", "plugin:window-state|save_window_state");
  ASSERT_TRUE(saved.resolved()) << saved.error();
  EXPECT_EQ(stored().at("main").width, 800);  // written at once

  // Moved and resized since: restoring the size only gives back the saved size.
  driver_.set_geometry("main", {.position = {50, 60}, .inner_size = {1200, 900}});
  ASSERT_TRUE(driver_
                  .invoke("main", "plugin:window-state|restore_state",
                          {{"label", "main"}, {"flags", kStateSize}})
                  .resolved());
  EXPECT_EQ(driver_.geometry("main").inner_size.width, 800);
  EXPECT_EQ(driver_.geometry("main").position.x, 50);
  EXPECT_EQ(
      driver_.invoke("main", "plugin:window-state|restore_state", {{"label", "nope"}}).error(),
      "window `nope` not found");
}

}  // namespace
}  // namespace zorvane
