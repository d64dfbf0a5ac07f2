// Windows restored from the window-state file on the real GTK backend: from a damaged or
// hostile one, each comes back on the screen, at a size the screen can show, and GTK reports
// nothing; one kept maximised comes back maximised and unmaximises to its own size. A window
// hidden and shown again, or brought forward, comes back where it was, focused or asking for
// attention. Runs in the program of gtk_shell_test.cpp, on its shell.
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

// Kept maximised at the last exit, with the size and place it had before.
constexpr const char* kMaximized = "restore-maximized";
constexpr const char* kMaximizedState =
    R"("width": 1000, "height": 700, "x": 100, "y": 80, "maximized": true)";

// The window-state component reads its file when the app starts: the file is in place before
// main() starts the shell.
fs::path state_file() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  return fs::path(config_home ? config_home : "/nonexistent") / "ai.nimbra.mail" /
         ".window-state.json";
}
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
  file << ",\"" << kMaximized << "\": {" << kMaximizedState
       << R"(, "visible": true, "decorated": true, "fullscreen": false})";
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

// The record the window-state file keeps for `label`; nullopt while it has none.
std::optional<Json> kept(const std::string& label) {
  Json file = Json::parse(read_file(state_file()), nullptr, false);
  if (!file.is_object() || !file.contains(label)) return std::nullopt;
  return file[label];
}

std::string net_wm_state(const std::string& xid) {
  return sh("xprop -id " + xid + " _NET_WM_STATE 2>/dev/null");
}

bool maximized(const WindowRef& w) {
  auto answer = query_window_maximized(w);
  return answer && *answer;
}

bool is_active(const std::string& xid) {
  return sh("xdotool getactivewindow 2>/dev/null") == xid;
}

// Settled once two looks a moment apart agree (the window manager is placing it).
std::optional<Rect> settled_geometry(const std::string& xid) {
  std::optional<Rect> shown;
  eventually([&] {
    auto first = x_geometry(xid);
    std::this_thread::sleep_for(200ms);
    shown = x_geometry(xid);
    return first && shown && first->x == shown->x && first->y == shown->y &&
           first->width == shown->width && first->height == shown->height;
  });
  return shown;
}

WindowRef open_test_window(Shell& s, const std::string& label, const std::string& title,
                           Size size) {
  WindowOptions options;
  options.label = label;
  options.url = LocalUrl{"/index.html"};
  options.title = title;
  options.inner_size = size;
  return s.open(std::move(options));
}

// Also run on a Wayland compositor (weston): there the compositor places windows and never
// tells a window where it is, so only the size and the maximised state are its own to keep.
TEST(Window, KeptMaximisedComesBackMaximisedAndUnmaximisesToItsOwnSizeAndPlace) {
  ASSERT_TRUE(kStateFileWritten);
  Shell& s = *running_shell();
  const bool x11 = std::getenv("DISPLAY") != nullptr;
  const auto opened = fs::file_time_type::clock::now();
  // The program's own size, 1280 by 800, is not the user's: the kept one is.
  WindowRef w = open_test_window(s, kMaximized, "Restore maximised", Size{1280, 800});
  ASSERT_TRUE(w);
  const std::string xid = x11 ? x_window("Restore maximised") : "";
  EXPECT_TRUE(eventually([&] {
    return maximized(w) &&
           (!x11 || net_wm_state(xid).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos);
  }));
  if (x11) settled_geometry(xid);
  // Written again since it opened, maximised: the size and place to return to are the kept
  // ones, not the program's size or the maximised one.
  std::optional<Json> record;
  EXPECT_TRUE(eventually([&] {
    std::error_code e;
    record = kept(kMaximized);
    return fs::last_write_time(state_file(), e) > opened && record &&
           record->value("maximized", false);
  }));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->value("width", 0.0), 1000);
  EXPECT_EQ(record->value("height", 0.0), 700);
  EXPECT_EQ(record->value("x", 0.0), 100);
  EXPECT_EQ(record->value("y", 0.0), 80);

  ASSERT_TRUE(send_window_action(w, WindowAction::Unmaximize));
  EXPECT_TRUE(eventually([&] { return !maximized(w); }));
  if (x11) {
    auto shown = settled_geometry(xid);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 1000);
    EXPECT_EQ(shown->height, 700);
    // The place is the frame's; the X window sits inside the frame's edge and title bar.
    EXPECT_GE(shown->x, 100);
    EXPECT_LE(shown->x, 100 + 16);
    EXPECT_GE(shown->y, 80);
    EXPECT_LE(shown->y, 80 + 48);
  }
  EXPECT_TRUE(eventually([&] {
    record = kept(kMaximized);
    return record && !record->value("maximized", true);
  }));
  EXPECT_EQ(record->value("width", 0.0), 1000);
  EXPECT_EQ(record->value("height", 0.0), 700);
  // Where the window is (on X), or, where the desktop does not say, the place kept before.
  EXPECT_EQ(record->value("x", 0.0), 100);
  EXPECT_EQ(record->value("y", 0.0), 80);
  s.close(w);
}

// Hidden (the close button only hides the main window) and shown again from the status icon:
// where it was, not where the window manager places a new window, and so nothing new is kept.
TEST(Window, ShownAgainWhereItWasHidden) {
  Shell& s = *running_shell();
  WindowRef w = open_test_window(s, "hide-and-show", "Hide and show", Size{500, 400});
  ASSERT_TRUE(w);
  const std::string xid = x_window("Hide and show");
  ASSERT_FALSE(xid.empty());
  settled_geometry(xid);
  sh("xdotool windowmove " + xid + " 321 233");
  auto before = settled_geometry(xid);
  ASSERT_TRUE(before);
  for (bool forward : {false, true}) {
    SCOPED_TRACE(forward ? "brought forward" : "shown");
    ASSERT_TRUE(send_window_action(w, WindowAction::Hide));
    ASSERT_TRUE(eventually(
        [&] { return sh("xdotool search --onlyvisible --name '^Hide and show$'").empty(); }));
    ASSERT_TRUE(forward ? bring_window_forward(w) : send_window_action(w, WindowAction::Show));
    ASSERT_FALSE(x_window("Hide and show").empty());
    auto after = settled_geometry(xid);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x, before->x);
    EXPECT_EQ(after->y, before->y);
    EXPECT_EQ(after->width, before->width);
  }
  s.close(w);
}

// Brought forward from where it was, on X: the window manager gives it the focus, or, where
// it keeps the focus elsewhere, the window asks for attention (the urgency hint), until it
// gets the focus.
TEST(Window, BroughtForwardFocusedOrAskingForAttention) {
  Shell& s = *running_shell();
  WindowRef w = open_test_window(s, "forward", "Brought forward", Size{500, 400});
  WindowRef other = open_test_window(s, "forward-other", "In front", Size{500, 400});
  ASSERT_TRUE(w && other);
  const std::string xid = x_window("Brought forward"), other_xid = x_window("In front");
  ASSERT_FALSE(xid.empty() || other_xid.empty());
  auto urgent = [&] {
    // WM_HINTS' flags: UrgencyHint is 1 << 8.
    std::string flags = sh("xprop -id " + xid + " -f WM_HINTS 32i ' $0' WM_HINTS 2>/dev/null");
    size_t at = flags.rfind(' ');
    return at != std::string::npos && (std::strtol(flags.c_str() + at, nullptr, 10) & 256) != 0;
  };
  struct Case {
    const char* what;
    std::string setup;  // what xdotool does first
    bool focused;       // else asking for attention
  };
  const Case cases[] = {
      {"minimised", "windowminimize " + xid, true},
      {"behind another window", "windowraise " + other_xid, true},
      {"on another desktop", "set_desktop_for_window " + xid + " 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sh("xdotool set_desktop 0; xdotool windowactivate --sync " + other_xid);
    sh("xdotool " + c.setup);
    ASSERT_TRUE(eventually([&] { return !is_active(xid); }));
    ASSERT_TRUE(bring_window_forward(w));
    if (c.focused) {
      EXPECT_TRUE(eventually([&] { return is_active(xid); })) << net_wm_state(xid);
      EXPECT_EQ(net_wm_state(xid).find("_NET_WM_STATE_HIDDEN"), std::string::npos);
      EXPECT_FALSE(urgent());
    } else {
      EXPECT_TRUE(eventually(urgent));
      EXPECT_FALSE(is_active(xid));
      // Once the user goes to it, it stops asking.
      sh("xdotool set_desktop 1; xdotool windowactivate --sync " + xid);
      EXPECT_TRUE(eventually([&] { return !urgent(); }));
      sh("xdotool set_desktop_for_window " + xid + " 0");
    }
  }
  s.close(w);
  s.close(other);
}

}  // namespace
}  // namespace zorvane::gtk_test
