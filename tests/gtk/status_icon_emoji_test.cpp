// The status icon as a tray host sees it over D-Bus (the tests' own StatusNotifierWatcher),
// and the emoji chooser opened for a page's focused field. Part of nimbra_gtk_tests: runs on
// the program's one shell, under run-under-x.sh.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/gtk/gtk_harness.h"
#include "tests/gtk/gtk_widgets.h"
#include "zorvane/png.h"

namespace zorvane::gtk_test {

namespace {

using ::testing::ElementsAre;

std::string button_name(MouseButton b) {
  return b == MouseButton::Left ? "left" : b == MouseButton::Right ? "right" : "middle";
}

constexpr const char* kNoWatcherLine =
    "zorvane: no StatusNotifierWatcher on the D-Bus session bus; the status icon cannot be shown";
constexpr const char* kDroppedLine =
    "zorvane: the StatusNotifierWatcher does not keep the status icon after it registered again; "
    "the status icon cannot be shown";

// One icon for the whole sequence: the shell keeps an icon until the app ends. A watcher that
// drops the item (saying so, or only no longer listing it) gets it registered again, a few
// times, then standard error says so once.
TEST(StatusIcon, WatcherSeesItsPropertiesMenuAndClicksAndItRegistersAgain) {
  Shell& s = *running_shell();
  StderrCapture err;

  std::string png = read_file(NIMBRA_SOURCE_DIR "/icons/tray.png");
  auto image = decode_png(png);
  ASSERT_TRUE(image);
  Result<void> made = Error{"not run"};
  s.rec.clear();
  s.on_main([&] {
    StatusIconOptions options;
    options.png = png;
    options.tooltip = "Nimbra";
    options.menu =
        create_menu(s.app, {create_menu_item(s.app, "open", "Open Nimbra", true, {}).value(),
                            create_menu_item(s.app, "quit", "Quit", true, {}).value()})
            .value();
    options.menu_on_left_click = false;
    options.menu_handler = [&](const AppHandle&, std::string_view id) {
      s.rec.add("icon-menu", std::string(id));
    };
    options.icon_handler = [&](const AppHandle&, const IconEvent& e) {
      if (e.kind == IconEvent::Kind::Click)
        s.rec.add("icon-click", Json::array({button_name(e.button),
                                             e.state == ButtonState::Down ? "down" : "up"}));
    };
    made = create_status_icon(s.app, std::move(options));
    set_menu_handler(s.app, [&](const AppHandle&, std::string_view id) {
      s.rec.add("any-menu", std::string(id));
    });
  });
  // No watcher yet: the icon is made all the same, and standard error says so once.
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(eventually([&] { return !err.lines("zorvane:").empty(); }, 5s));
  EXPECT_THAT(err.lines("zorvane:"), ElementsAre(kNoWatcherLine));

  // A watcher that appears later gets the item.
  auto watcher = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/python3", NIMBRA_GTK_TEST_DIR "/sni_watcher.py"});
  ASSERT_EQ(watcher->read_line().value_or(""), "watching");
  auto seen = watcher->read_line();
  ASSERT_TRUE(seen);
  Json item = Json::parse(*seen);
  std::string service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(item["service"].get<std::string>().rfind(service, 0), 0u) << item["service"];
  EXPECT_EQ(item["category"], "ApplicationStatus");
  EXPECT_EQ(item["title"], "Nimbra");
  EXPECT_EQ(item["status"], "Active");
  EXPECT_EQ(item["tooltip"], Json::array({"", "Nimbra", ""}));
  EXPECT_EQ(item["item_is_menu"], false);
  EXPECT_EQ(item["labels"], Json::array({"Open Nimbra", "Quit"}));
  // The picture as ARGB32 in network byte order, straight from the PNG's RGBA pixels.
  std::string argb;
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < image->rgba.size(); i += 4)
    for (size_t c : {size_t{3}, size_t{0}, size_t{1}, size_t{2}}) {
      auto byte = static_cast<unsigned char>(image->rgba[i + c]);
      argb += hex[byte >> 4];
      argb += hex[byte & 15];
    }
  ASSERT_EQ(item["pixmaps"].size(), 1u);
  EXPECT_EQ(item["pixmaps"][0][0], image->width);
  EXPECT_EQ(item["pixmaps"][0][1], image->height);
  EXPECT_EQ(item["pixmaps"][0][2], argb);

  // The host's clicks. A left click (Activate) is the press and the release of the left
  // button; a middle click likewise; neither opens the menu.
  auto clicks = [&] { return Json(s.rec.all("icon-click")); };
  s.rec.clear();
  watcher->write_line("activate");
  watcher->write_line("secondary");
  EXPECT_TRUE(eventually([&] { return clicks().size() >= 4; }));
  EXPECT_EQ(clicks(),
            Json::parse(R"([["left","down"],["left","up"],["middle","down"],["middle","up"]])"));

  // ContextMenu (a right click) opens the icon's own menu at the pointer: its first item,
  // chosen with the keyboard, reports "open".
  s.rec.clear();
  watcher->write_line("context-menu");
  EXPECT_TRUE(eventually([&] { return clicks().size() >= 2; }));
  EXPECT_EQ(clicks(), Json::parse(R"([["right","down"],["right","up"]])"));
  ASSERT_TRUE(eventually([&] { return popup_menu_shown(s); }));
  screenshot("icon-context-menu");
  sh("xdotool key --delay 100 Down Return");
  EXPECT_EQ(s.rec.wait("icon-menu").value_or(Json()), "open");

  // The exported menu: dbusmenu's "clicked" reaches the icon's handler and the whole list.
  for (const char* label : {"Open Nimbra", "Quit"}) {
    s.rec.clear();
    watcher->write_line(std::string("click ") + label);
    std::string id = std::string(label) == "Quit" ? "quit" : "open";
    EXPECT_EQ(s.rec.wait("icon-menu").value_or(Json()), id);
    EXPECT_EQ(s.rec.wait("any-menu").value_or(Json()), id);
  }

  // The watcher restarts (a panel replaced): the item registers with the new one, and
  // nothing more is said on standard error.
  watcher->write_line("quit");
  EXPECT_EQ(watcher->wait(), 0);
  watcher.reset();
  std::this_thread::sleep_for(300ms);
  Child again({"/usr/bin/python3", NIMBRA_GTK_TEST_DIR "/sni_watcher.py"});
  ASSERT_EQ(again.read_line().value_or(""), "watching");
  seen = again.read_line();
  ASSERT_TRUE(seen) << "no registration with the new watcher";
  EXPECT_EQ(Json::parse(*seen)["labels"], Json::array({"Open Nimbra", "Quit"}));
  s.rec.clear();
  again.write_line("activate");
  EXPECT_TRUE(eventually([&] { return clicks().size() >= 2; }));
  again.write_line("quit");
  EXPECT_EQ(again.wait(), 0);
  EXPECT_THAT(err.lines("zorvane:"), ElementsAre(kNoWatcherLine));

  // A watcher that says it dropped the item (after the item saw itself listed) gets it again.
  std::this_thread::sleep_for(300ms);
  Child saying({"/usr/bin/python3", NIMBRA_GTK_TEST_DIR "/sni_watcher.py", "--say-listed"});
  ASSERT_EQ(saying.read_line().value_or(""), "watching");
  ASSERT_TRUE(saying.read_line());
  ASSERT_EQ(saying.read_line().value_or(""), "listed");
  saying.write_line("unregister");
  seen = saying.read_line();
  ASSERT_TRUE(seen) << "no registration after the watcher said it dropped the item";
  EXPECT_EQ(Json::parse(*seen)["labels"], Json::array({"Open Nimbra", "Quit"}));
  saying.write_line("quit");
  EXPECT_EQ(saying.wait(), 0);

  // A watcher that takes the item and loses it unsaid: a look at its list shows the item
  // missing, and it registers again. One that never keeps it: a few registrations, one line.
  for (int drops : {1, 1000}) {
    SCOPED_TRACE(drops);
    std::this_thread::sleep_for(300ms);
    Child dropping({"/usr/bin/python3", NIMBRA_GTK_TEST_DIR "/sni_watcher.py", "--drop",
                    std::to_string(drops)});
    ASSERT_EQ(dropping.read_line().value_or(""), "watching");
    ASSERT_EQ(dropping.read_line().value_or(""), "dropped");
    if (drops == 1) {
      seen = dropping.read_line();
      ASSERT_TRUE(seen) << "no registration after the watcher lost the item";
      EXPECT_EQ(Json::parse(*seen)["labels"], Json::array({"Open Nimbra", "Quit"}));
    } else {
      for (int more = 1; more < 4; ++more)
        EXPECT_EQ(dropping.read_line().value_or(""), "dropped") << more;
      EXPECT_TRUE(eventually([&] { return err.lines("zorvane:").size() == 2; }));
      EXPECT_EQ(dropping.read_line(3s), std::nullopt) << "registered a fifth time";
    }
    dropping.write_line("quit");
    EXPECT_EQ(dropping.wait(), 0);
  }
  EXPECT_THAT(err.lines("zorvane:"), ElementsAre(kNoWatcherLine, kDroppedLine));
}

// The emoji item's action in the shell's own window: the web view asks its page whether an
// editable element has the focus, and only then opens GTK's emoji chooser for it.
TEST(EmojiChooser, OpensForTheFocusedFieldAndTypesThePickIntoIt) {
  Shell& s = *running_shell();
  WindowOptions options;
  options.label = "emoji";
  options.url = LocalUrl{"/index.html"};
  options.title = "Emoji test";
  options.inner_size = Size{800, 600};
  WindowRef w = s.open(std::move(options));
  ASSERT_TRUE(w);
  std::string xid = x_window("Emoji test");
  ASSERT_FALSE(xid.empty());
  ASSERT_EQ(s.ask(w,
                  "(document.body.insertAdjacentHTML('beforeend', "
                  "'<textarea id=\"t\">ab</textarea><textarea id=\"ro\" readonly>'+"
                  "'</textarea><input id=\"n\" type=\"number\"><button id=\"b\">B</button>'+"
                  "'<div id=\"ce\" contenteditable>x</div>'), 1)"),
            Json(1));
  sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1");

  struct Case {
    const char* focus;  // a script that focuses (or blurs) something
    bool opens;
  };
  const Case cases[] = {
      {"document.activeElement.blur()", false},
      {"document.getElementById('ro').focus()", false},
      {"document.getElementById('n').focus()", false},
      {"document.getElementById('b').focus()", false},
      {"document.getElementById('ce').focus()", true},
      {"var t = document.getElementById('t'); t.focus(); t.setSelectionRange(1, 1)", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s.ask(w, std::string("(function () { ") + c.focus + "; return 1; })()")) << c.focus;
    EXPECT_EQ(send_responder_action(s.app, "orderFrontCharacterPalette:"), c.opens) << c.focus;
    if (c.opens && &c != &cases[std::size(cases) - 1]) {
      ASSERT_TRUE(eventually([&] { return emoji_chooser_search(s).has_value(); })) << c.focus;
      sh("xdotool key Escape");  // closes the chooser, which leaves the page as it was
      ASSERT_TRUE(eventually([&] { return !emoji_chooser_search(s); })) << c.focus;
    }
  }
  EXPECT_EQ(s.ask(w, "document.getElementById('ce').textContent"), Json("x"));

  // The chooser has the keyboard: what is typed now goes into its search, not the page.
  ASSERT_TRUE(eventually([&] { return emoji_chooser_search(s).has_value(); }));
  screenshot("emoji-chooser-open");
  sh("xdotool type --delay 80 grinning");
  EXPECT_TRUE(eventually([&] { return emoji_chooser_search(s) == "grinning"; }));
  screenshot("emoji-chooser-search");
  EXPECT_EQ(s.ask(w, "document.getElementById('t').value"), Json("ab"));
  // Which emoji the first move down reaches is the chooser's own layout; any emoji will do.
  sh("xdotool key --delay 150 Down Return");
  Json value;
  EXPECT_TRUE(eventually([&] {
    value = s.ask(w, "document.getElementById('t').value").value_or(Json());
    return value != Json("ab");
  }));
  std::string text = value.is_string() ? value.get<std::string>() : "";
  EXPECT_TRUE(text.size() > 6 && text.rfind("a\xF0\x9F", 0) == 0 && text.back() == 'b') << value;
  // The chooser has closed, and the keyboard is back in the field, after the emoji.
  sh("xdotool key z");
  EXPECT_TRUE(eventually([&] {
    return s.ask(w, "document.getElementById('t').value") ==
           Json(text.substr(0, text.size() - 1) + "zb");
  }));
  screenshot("emoji-chooser-picked");
  s.close(w);
}

}  // namespace
}  // namespace zorvane::gtk_test
