// Windows brought forward on a real Wayland compositor (a headless sway, run-under-wayland.sh):
// from the status icon, with and without the host's activation token, and from a second
// launch that carries the launch's token. A request with no valid token does nothing at all
// there. sway focuses a window for a token made from the user's input on its seat (which a
// headless run has none of); for any other valid token, the one a launcher or a host hands
// on here as well as the window's own request for attention, it marks the window urgent.
// Part of nimbra_gtk_tests; outside a sway session the test runs itself again on a headless
// sway of its own.
//
// The run sets WAYLAND_DEBUG=client: the protocol log on standard error shows which token
// each activation used.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstring>
#include <filesystem>

#include "tests/gtk/gtk_harness.h"
#include "xdg-activation-v1-client-protocol.h"

namespace zorvane::gtk_test {
namespace {

bool on_sway() {
  const char* compositor = std::getenv("NIMBRA_COMPOSITOR");
  return compositor && std::string_view(compositor) == "sway" && std::getenv("SWAYSOCK");
}

struct View {
  bool focused = false, urgent = false;
  std::string workspace;
};

// The window titled `title` as sway has it.
std::optional<View> view_of(const std::string& title) {
  Json tree = Json::parse(sh("swaymsg -t get_tree"), nullptr, false);
  std::optional<View> found;
  std::function<void(const Json&, const std::string&)> walk = [&](const Json& node,
                                                                  std::string workspace) {
    if (!node.is_object()) return;
    if (node.value("type", "") == "workspace") workspace = node.value("name", "");
    if (node.value("name", "") == title && node.contains("pid"))
      found = View{node.value("focused", false), node.value("urgent", false), workspace};
    for (const char* list : {"nodes", "floating_nodes"})
      if (node.contains(list))
        for (const Json& child : node[list]) walk(child, workspace);
  };
  walk(tree, "");
  return found;
}

void sway(const std::string& command) {
  sh("swaymsg -q " + quoted(command));
}

// A token the compositor issued, as a launcher (or the status icon's host) hands one on: made
// on a connection of the test's own.
std::string compositor_token() {
  struct Got {
    xdg_activation_v1* manager = nullptr;
    std::string token;
    bool done = false;
  } got;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return "";
  wl_registry* registry = wl_display_get_registry(display);
  static constexpr wl_registry_listener kListener = {
      [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
        if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
          static_cast<Got*>(data)->manager = static_cast<xdg_activation_v1*>(
              wl_registry_bind(r, name, &xdg_activation_v1_interface, 1));
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &kListener, &got);
  wl_display_roundtrip(display);
  if (got.manager) {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(got.manager);
    static constexpr xdg_activation_token_v1_listener kDone = {
        [](void* data, xdg_activation_token_v1*, const char* text) {
          static_cast<Got*>(data)->token = text;
          static_cast<Got*>(data)->done = true;
        }};
    xdg_activation_token_v1_add_listener(token, &kDone, &got);
    xdg_activation_token_v1_commit(token);
    while (!got.done && wl_display_dispatch(display) != -1) {
    }
    xdg_activation_token_v1_destroy(token);
    xdg_activation_v1_destroy(got.manager);
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return got.token;
}

WindowRef open_window_titled(Shell& s, const std::string& label, const std::string& title) {
  WindowOptions options;
  options.label = label;
  options.url = LocalUrl{"/index.html"};
  options.title = title;
  options.inner_size = Size{700, 500};
  WindowRef w = s.open(std::move(options));
  eventually([&] { return view_of(title).has_value(); });
  return w;
}

TEST(Wayland, BroughtForwardWithTheTokenItCameWithOrAskingForAttention) {
  if (!on_sway()) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const int status =
        std::system(("WAYLAND_DEBUG=client " NIMBRA_GTK_TEST_DIR "/run-under-wayland.sh sway " +
                     quoted(self) + " --gtest_filter=Wayland.*")
                        .c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test on a headless sway failed (status " << status << ")";
    return;
  }
  Shell& s = *running_shell();
  WindowRef front = open_window_titled(s, "wl-front", "Wayland front");
  WindowRef other = open_window_titled(s, "wl-other", "Wayland other");
  ASSERT_TRUE(front && other);

  // The status icon brings the window forward, as the program's does; so does a link that a
  // second launch hands over.
  Result<void> made = Error{"not run"};
  s.on_main([&] {
    StatusIconOptions options;
    options.png = read_file(NIMBRA_SOURCE_DIR "/icons/tray.png");
    options.menu_on_left_click = false;
    options.icon_handler = [front](const AppHandle&, const IconEvent& e) {
      if (e.kind == IconEvent::Kind::Click && e.state == ButtonState::Up)
        (void)bring_window_forward(front);
    };
    made = create_status_icon(s.app, std::move(options));
  });
  ASSERT_TRUE(made) << made.error();
  register_deep_link_listener(s.app,
                              [front](std::string_view) { (void)bring_window_forward(front); });
  Child watcher({"/usr/bin/python3", NIMBRA_GTK_TEST_DIR "/sni_watcher.py"});
  ASSERT_EQ(watcher.read_line().value_or(""), "watching");
  ASSERT_TRUE(watcher.read_line());  // the item

  enum class From { Icon, IconWithToken, SecondLaunch };
  struct Case {
    const char* what;
    From from;
    bool elsewhere;  // the window is on a workspace out of view
  };
  const Case cases[] = {
      {"behind another window, the icon's host without a token", From::Icon, false},
      {"on another workspace, the host's token", From::IconWithToken, true},
      {"behind another window, a second launch's token", From::SecondLaunch, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The other window has the focus; the one to bring forward is behind it or out of view
    // (and not marked: a focus clears the mark).
    sway(R"([title="^Wayland front$"] move to workspace 1)");
    sway("workspace 1");
    sway(R"([title="^Wayland front$"] focus)");
    sway(R"([title="^Wayland other$"] focus)");
    if (c.elsewhere) sway(R"([title="^Wayland front$"] move to workspace 2)");
    ASSERT_TRUE(eventually([&] {
      auto v = view_of("Wayland front");
      return v && !v->focused && !v->urgent && (v->workspace == "2") == c.elsewhere;
    }));

    StderrCapture log;
    std::string token;
    if (c.from == From::Icon) {
      watcher.write_line("activate");
    } else if (c.from == From::IconWithToken) {
      token = compositor_token();
      ASSERT_FALSE(token.empty());
      watcher.write_line("token " + token);
      watcher.write_line("activate");
    } else {
      token = compositor_token();
      ASSERT_FALSE(token.empty());
      Child second({std::filesystem::canonical("/proc/self/exe").string(), "--second-launch",
                    "mailto:ada@example.com"},
                   {"XDG_ACTIVATION_TOKEN=" + token, "WAYLAND_DEBUG="});
      EXPECT_EQ(second.wait(), 0);
    }
    EXPECT_TRUE(eventually([&] {
      auto v = view_of("Wayland front");
      return v && v->urgent;
    }));
    // The window was activated with the token the request came with.
    if (!token.empty()) {
      EXPECT_NE(log.text().find(".activate(\"" + token + "\""), std::string::npos);
    }
  }
  watcher.write_line("quit");
  EXPECT_EQ(watcher.wait(), 0);
  s.close(front);
  s.close(other);
}

}  // namespace
}  // namespace zorvane::gtk_test
