// Windows restored from a damaged or hostile window-state file, on the real GTK backend: each
// comes back on the screen, at a size the screen can show, and GTK reports nothing. Runs in
// the program of gtk_shell_test.cpp, on its shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

namespace fs = std::filesystem;

struct Hostile {
  const char* label;
  const char* values;  // width, height, x and y as the file holds them
};
constexpr Hostile kHostile[] = {
    {"restore-huge", R"("width": 1e300, "height": 3e9, "x": 100, "y": 80)"},
    {"restore-far-off", R"("width": 500, "height": 400, "x": -100000, "y": -100000)"},
    {"restore-far-right", R"("width": 500, "height": 400, "x": 900000, "y": 700000)"},
    {"restore-too-big", R"("width": 30000, "height": 20000, "x": 0, "y": 0)"},
};

// The window-state component reads its file when the app starts: the file is in place before
// main() starts the shell.
const bool kStateFileWritten = [] {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (!config_home) return false;
  fs::path dir = fs::path(config_home) / "ai.nimbra.mail";
  fs::create_directories(dir);
  std::ofstream file(dir / ".window-state.json");
  file << "{";
  for (const auto& h : kHostile)
    file << (&h == kHostile ? "" : ",") << '"' << h.label << "\": {" << h.values
         << R"(, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
  file << "}";
  return true;
}();

// What the program writes to standard error while `fn` runs.
std::string standard_error_of(const std::function<void()>& fn) {
  fs::path capture = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "stderr";
  int saved = dup(2);
  int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
  fn();
  dup2(saved, 2);
  close(saved);
  std::ifstream in(capture);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The X window's place and size as the X server has them.
std::optional<Rect> x_geometry(const std::string& xid) {
  std::string text = sh("xdotool getwindowgeometry " + xid);
  Rect r;
  if (std::sscanf(text.c_str(), "Window %*s Position: %d,%d (screen: %*d) Geometry: %dx%d", &r.x,
                  &r.y, &r.width, &r.height) != 4)
    return std::nullopt;
  return r;
}

TEST(Window, RestoredFromAHostileStateFileOnScreen) {
  ASSERT_TRUE(kStateFileWritten);
  Shell& s = *running_shell();
  Rect screen;
  ASSERT_EQ(
      std::sscanf(sh("xdotool getdisplaygeometry").c_str(), "%d %d", &screen.width, &screen.height),
      2);
  for (const auto& h : kHostile) {
    SCOPED_TRACE(h.label);
    const std::string title = std::string("Restore ") + h.label;
    WindowRef w;
    std::optional<Rect> shown;
    std::string errors = standard_error_of([&] {
      WindowOptions options;
      options.label = h.label;
      options.url = LocalUrl{"/index.html"};
      options.title = title;
      options.inner_size = Size{800, 600};
      w = s.open(std::move(options));
      ASSERT_TRUE(w);
      std::string xid = w ? x_window(title) : "";
      // Settled once two looks a moment apart agree (the window manager places it).
      eventually([&] {
        auto first = xid.empty() ? std::nullopt : x_geometry(xid);
        std::this_thread::sleep_for(200ms);
        shown = xid.empty() ? std::nullopt : x_geometry(xid);
        return first && shown && first->x == shown->x && first->y == shown->y &&
               first->width == shown->width;
      });
    });
    s.close(w);
    ASSERT_TRUE(eventually([&] { return !find_window(s.app, h.label); }));
    ASSERT_TRUE(shown) << "the window was not shown";
    EXPECT_EQ(errors.find("CRITICAL"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("WARNING"), std::string::npos) << errors;
    // On the screen: its top-left part at least, and no bigger than the screen.
    EXPECT_GE(shown->x, 0);
    EXPECT_GE(shown->y, 0);
    EXPECT_LE(shown->x + 64, screen.width);
    EXPECT_LE(shown->y + 64, screen.height);
    EXPECT_LE(shown->width, screen.width);
    EXPECT_LE(shown->height, screen.height);
  }
}

}  // namespace
}  // namespace zorvane::gtk_test
