// The page's notifications as the desktop's notification services see them (services of the
// tests' own on the session bus: notification_service.py), and what the page hears back.
// Part of nimbra_gtk_tests: runs on the program's one shell, under run-under-x.sh.
#include <gtest/gtest.h>

#include "tests/gtk/gtk_harness.h"

namespace zorvane::gtk_test {
namespace {

// The page's side: each notification reports its events as ["name", type, ...].
constexpr const char* kNotesScript = R"js(
window.__make = function (name, title, options) {
  var n = new Notification(title, options);
  var note = function (type, more) { __report('note', [name, type].concat(more || [])); };
  n.onshow = function () { note('show'); };
  n.onerror = function () { note('error'); };
  n.onclick = function (e) { note('click', [e.target === n, this === n]); };
  n.addEventListener('click', function () { note('click-listener'); });
  n.onclose = function () { note('close'); };
};
)js";

std::string notification_bundle() {
  for (std::string_view bundle : page_api_bundles())
    if (bundle.find("plugin:notification|notify") != std::string_view::npos)
      return std::string(bundle);
  return {};
}

class Service {
 public:
  Service() : child_({"/usr/bin/python3", NIMBRA_GTK_TEST_DIR "/notification_service.py"}) {
    ready_ = child_.read_line().value_or("") == "ready";
  }
  ~Service() {
    child_.write_line("quit");
    (void)child_.wait();
  }
  bool ready() const { return ready_; }
  // A command, and the line that says it was done.
  std::string ask(const std::string& command) {
    child_.write_line(command);
    return child_.read_line().value_or("");
  }
  void tell(const std::string& command) { child_.write_line(command); }
  // The next call the services took.
  Json call() {
    auto line = child_.read_line();
    return line ? Json::parse(*line) : Json();
  }

 private:
  Child child_;
  bool ready_ = false;
};

std::string x_state(const std::string& xid) {
  return sh("xprop -id " + xid + " _NET_WM_STATE");
}

TEST(Notification, ShownOnlyWhenAServiceTakesItReplacedByTagAndItsClickAndCloseReachThePage) {
  Shell& s = *running_shell();
  WindowOptions options;
  options.label = "notify";
  options.url = LocalUrl{"/index.html"};
  options.title = "Notify test";
  options.inner_size = Size{500, 400};
  options.initialization_script = notification_bundle();
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);
  ASSERT_EQ(s.ask(w, "typeof __ZORVANE__.notification").value_or(Json()), "object");
  std::string xid = x_window("Notify test");
  ASSERT_FALSE(xid.empty());
  s.rec.clear();
  s.eval(w, kNotesScript);
  auto heard = [&](const std::string& name, const std::string& type) {
    return s.rec
        .wait("report:note", 10s, [&](const Json& v) { return v[0] == name && v[1] == type; })
        .value_or(Json());
  };
  auto make = [&](const std::string& name, const std::string& title, const Json& opts) {
    s.eval(w, "__make(" + Json(name).dump() + ", " + Json(title).dump() + ", " + opts.dump() + ")");
  };

  // No service on the bus: the page hears `error`, never `show`.
  make("lost", "Nobody listens", Json::object());
  EXPECT_FALSE(heard("lost", "error").is_null());
  s.eval(w,
         "__ZORVANE__.notification.sendNotification({ title: 'x' }).then("
         "function (v) { __report('refusal', ['shown', v]); },"
         "function (e) { __report('refusal', e); })");
  Json refusal = s.rec.wait("report:refusal").value_or(Json());
  ASSERT_TRUE(refusal.is_string()) << refusal;
  EXPECT_EQ(refusal.get<std::string>().rfind("no notification service took the notification (", 0),
            0u)
      << refusal;
  EXPECT_EQ(s.rec.all("report:note").size(), 1u) << Json(s.rec.all("report:note"));

  Service service;
  ASSERT_TRUE(service.ready());
  ASSERT_EQ(service.ask("refuse gtk"), "owned org.gtk.Notifications");
  ASSERT_EQ(service.ask("own fdo"), "owned org.freedesktop.Notifications");

  // GNOME's service refuses the program (no desktop entry there): the freedesktop service
  // shows it, with a default action and the program's icon.
  make("a", "First", {{"body", "one"}, {"tag", "t"}});
  Json gtk = service.call();
  EXPECT_EQ(gtk["service"], "gtk");
  EXPECT_EQ(gtk["refused"], true);
  Json fdo = service.call();
  EXPECT_EQ(fdo["service"], "fdo") << fdo;
  EXPECT_EQ(fdo["summary"], "First");
  EXPECT_EQ(fdo["body"], "one");
  EXPECT_EQ(fdo["replaces_id"], 0);
  EXPECT_EQ(fdo["actions"], Json::array({"default", ""}));
  EXPECT_EQ(fdo["hints"]["desktop-entry"], "ai.nimbra.mail");
  EXPECT_EQ(fdo["hints"]["image-data"], Json::array({32, 32, 128, true, 8, 4, 4096}));
  EXPECT_FALSE(heard("a", "show").is_null());

  // The same tag takes the first one's place: the service replaces it, the page hears it
  // close. Another without a tag is a notification of its own.
  make("b", "Second", {{"tag", "t"}});
  EXPECT_EQ(service.call()["refused"], true);
  Json replaced = service.call();
  EXPECT_EQ(replaced["replaces_id"], fdo["id"]);
  EXPECT_FALSE(heard("a", "close").is_null());
  EXPECT_FALSE(heard("b", "show").is_null());
  make("c", "Third", Json::object());
  EXPECT_EQ(service.call()["refused"], true);
  Json third = service.call();
  EXPECT_EQ(third["replaces_id"], 0);
  EXPECT_NE(third["id"], fdo["id"]);
  EXPECT_FALSE(heard("c", "show").is_null());

  // A click on it: the window comes forward and the page hears the click, then the close.
  ASSERT_TRUE(send_window_action(w, WindowAction::Minimize));
  ASSERT_TRUE(
      eventually([&] { return x_state(xid).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
  service.tell("click " + replaced["id"].dump());
  EXPECT_EQ(heard("b", "click"), Json::parse(R"(["b", "click", true, true])"));
  EXPECT_FALSE(heard("b", "click-listener").is_null());
  EXPECT_FALSE(heard("b", "close").is_null());
  EXPECT_TRUE(
      eventually([&] { return x_state(xid).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return sh("xdotool getactivewindow") == xid; }));
  service.tell("close " + third["id"].dump());
  EXPECT_FALSE(heard("c", "close").is_null());

  // GNOME's service takes it: the click comes as the application's action, and the
  // notification is gone with it.
  ASSERT_EQ(service.ask("own gtk"), "owned org.gtk.Notifications");
  make("d", "Fourth", {{"tag", "u"}});
  Json d = service.call();
  EXPECT_EQ(d["refused"], false) << d;
  EXPECT_EQ(d["app"], "ai.nimbra.mail");
  EXPECT_EQ(d["title"], "Fourth");
  EXPECT_EQ(d["icon"], "bytes");
  EXPECT_EQ(d["default_action"], "app.notification-clicked");
  EXPECT_EQ(d["target"], d["id"]);
  EXPECT_FALSE(heard("d", "show").is_null());
  make("e", "Fifth", {{"tag", "u"}});
  Json e = service.call();
  EXPECT_EQ(e["id"], d["id"]);
  EXPECT_FALSE(heard("d", "close").is_null());
  EXPECT_FALSE(heard("e", "show").is_null());
  ASSERT_TRUE(send_window_action(w, WindowAction::Hide));
  ASSERT_TRUE(eventually(
      [&] { return sh("xdotool search --onlyvisible --name '^Notify test$'").empty(); }));
  service.tell("click-gtk " + e["id"].get<std::string>());
  EXPECT_EQ(heard("e", "click"), Json::parse(R"(["e", "click", true, true])"));
  EXPECT_FALSE(heard("e", "close").is_null());
  EXPECT_TRUE(eventually([&] { return sh("xdotool getactivewindow") == xid; }));
  s.close(w);
}

}  // namespace
}  // namespace zorvane::gtk_test
