// The page's fields with the program's own menu bar and click handler, as the app installs
// them, driven with real keys: the emoji chooser (Control+Space), undo and redo, the
// formatting keys in rich text, spelling guesses, and the menu as built. Part of
// nimbra_gtk_tests, under run-under-x.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "src/labels.h"
#include "src/menu.h"
#include "tests/gtk/gtk_harness.h"
#include "tests/gtk/gtk_widgets.h"

namespace zorvane::gtk_test {
namespace {

// Fields, and a log of what the page sees of the keys, the edits and the menu; a key named
// in __cancel is cancelled by the page.
constexpr const char* kFieldsSetup = R"js((function () {
  document.body.innerHTML = '<textarea id="t"></textarea><div id="ce" contenteditable></div>';
  window.__log = [];
  window.__cancel = null;
  ['keydown', 'beforeinput', 'input'].forEach(function (kind) {
    document.addEventListener(kind, function (e) {
      if (kind === 'keydown' && e.key === __cancel) e.preventDefault();
      __log.push(kind + ':' + (e.inputType || e.key));
    });
  });
  window.addEventListener('nimbra:menu', function (e) { __log.push('menu:' + e.detail); });
  return 1;
})())js";

constexpr const char* kNothingAccepted =
    "menu: nothing in the responder chain accepted orderFrontCharacterPalette: (item emoji); "
    "the item is inert \xE2\x80\x94 see src/menu.cpp";

std::string text_of(const std::string& field) {
  return "(function (f) { return f.tagName === 'TEXTAREA' ? f.value : f.textContent; })"
         "(document.getElementById('" +
         field + "'))";
}

class PageFields : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler list only grows: the program's handler is added once.
    static bool installed = false;
    if (!std::exchange(installed, true))
      s.on_main([&] { ASSERT_TRUE(nimbra::menu::init(s.app)); });
    else
      s.on_main([&] { ASSERT_TRUE(nimbra::menu::install(s.app)); });
    main_ = open_fields(std::string(nimbra::kMainLabel), "Fields test", nullptr);
    ASSERT_TRUE(main_);
    xid_ = x_window("Fields test");
    ASSERT_FALSE(xid_.empty());
  }
  void TearDown() override {
    s.close(main_);
    eventually([&] { return !find_window(s.app, std::string(nimbra::kMainLabel)); });
  }

  WindowRef open_fields(std::string label, std::string title, WindowRef parent) {
    WindowOptions options;
    options.label = std::move(label);
    options.url = LocalUrl{"/index.html"};
    options.title = std::move(title);
    options.inner_size = Size{800, 600};
    options.parent = std::move(parent);
    WindowRef w = s.open(std::move(options));
    if (w && s.ask(w, kFieldsSetup) != Json(1)) return nullptr;
    return w;
  }
  void keys(const std::string& xid, const std::string& keys) {
    sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1; xdotool key --delay 80 " + keys);
  }
  void type(const std::string& xid, const std::string& text) {
    sh("xdotool windowactivate --sync " + xid + " >/dev/null 2>&1; xdotool type --delay 80 " +
       quoted(text));
  }
  // What the page logged since the last call.
  std::vector<std::string> log(const WindowRef& w) {
    std::vector<std::string> out;
    Json entries = s.ask(w, "__log.splice(0)").value_or(Json::array());
    for (const Json& e : entries) out.push_back(e.is_string() ? e.get<std::string>() : "?");
    return out;
  }
  static size_t count(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
  }
  // Focuses the field and empties it.
  void focus(const WindowRef& w, const std::string& field) {
    ASSERT_EQ(s.ask(w,
                    "(function (f) { f.focus(); if (f.tagName === 'TEXTAREA') f.value = ''; "
                    "else f.textContent = ''; return 1; })(document.getElementById('" +
                        field + "'))"),
              Json(1));
  }
  // Whether an emoji chooser is up and has the keyboard, in any window.
  bool chooser_has_keys() {
    bool up = false;
    s.on_main([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* l = toplevels; l && !up; l = l->next) {
        if (!GTK_IS_WINDOW(l->data)) continue;
        for (GtkWidget* w = gtk_window_get_focus(GTK_WINDOW(l->data)); w && !up;
             w = gtk_widget_get_parent(w))
          up = std::string(G_OBJECT_TYPE_NAME(w)) == "GtkEmojiChooser" && gtk_widget_get_mapped(w);
      }
      g_list_free(toplevels);
    });
    return up;
  }
  // Control+Space, then the chooser's first emoji: success when it went into the field and
  // the chooser has gone again. The keys wait for the chooser: on a loaded machine it may take
  // a while to come up, or to give the keyboard back.
  ::testing::AssertionResult pick_emoji(const WindowRef& w, const std::string& xid,
                                        const std::string& field) {
    keys(xid, "ctrl+space");
    if (!eventually([&] { return chooser_has_keys(); }, 5s))
      return ::testing::AssertionFailure() << "no chooser came up";
    if (!eventually([&] { return emoji_chooser_ready(s); }))
      return ::testing::AssertionFailure() << "the chooser shows no emoji";
    keys(xid, "Down Return");
    Json text;
    if (!eventually([&] {
          text = s.ask(w, text_of(field)).value_or(Json());
          return text.is_string() && text.get<std::string>().rfind("\xF0\x9F", 0) == 0;
        }))
      return ::testing::AssertionFailure() << "the field holds " << text.dump();
    if (!eventually([&] { return !chooser_has_keys(); }, 5s))
      return ::testing::AssertionFailure() << "the chooser stayed";
    return ::testing::AssertionSuccess();
  }

  Shell& s = *running_shell();
  WindowRef main_;
  std::string xid_;
};

// The chooser opened in a child window (the sign-in pop-up) goes with it; the next request in
// the main window opens a new one, and GTK has nothing to say about it.
TEST_F(PageFields, EmojiChooserAfterThePopUpItOpenedInHasClosed) {
  StderrCapture err;
  WindowRef popup = open_fields("oauth", "Pop-up test", main_);
  ASSERT_TRUE(popup);
  std::string popup_xid = x_window("Pop-up test");
  ASSERT_FALSE(popup_xid.empty());
  focus(popup, "t");
  EXPECT_TRUE(pick_emoji(popup, popup_xid, "t"));
  s.close(popup);
  ASSERT_TRUE(eventually([&] { return !find_window(s.app, "oauth"); }));
  for (int round = 0; round < 2; ++round) {
    focus(main_, "t");
    EXPECT_TRUE(pick_emoji(main_, xid_, "t")) << round;
  }
  EXPECT_EQ(s.ask(main_, "1 + 1"), Json(2));  // a command, answered
  EXPECT_EQ(err.text().find("WARNING"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find("CRITICAL"), std::string::npos) << err.text();
}

// The pop-up closed the moment its chooser comes up, before GTK has begun to fill that
// chooser, as a user closing it at once on a busy machine does: GTK has nothing to say, and
// the main window's next chooser opens.
TEST_F(PageFields, PopUpClosedWhileItsEmojiChooserComesUp) {
  StderrCapture err;
  WindowRef popup = open_fields("oauth", "Pop-up test", main_);
  ASSERT_TRUE(popup);
  const std::string popup_xid = x_window("Pop-up test");
  ASSERT_FALSE(popup_xid.empty());
  focus(popup, "t");
  // The close runs before anything of lower priority than the loop's own events.
  struct Closer {
    WindowRef popup;
    gulong hook = 0;
    std::atomic<bool> closed{false};
  } closer{popup};
  const guint show = g_signal_lookup("show", GTK_TYPE_WIDGET);
  s.on_main([&] {
    closer.hook = g_signal_add_emission_hook(
        show, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
          if (std::string(G_OBJECT_TYPE_NAME(g_value_get_object(&params[0]))) != "GtkEmojiChooser")
            return TRUE;
          g_idle_add_full(
              G_PRIORITY_HIGH,
              [](gpointer data) {
                auto& c = *static_cast<Closer*>(data);
                (void)send_window_action(c.popup, WindowAction::Close);
                c.closed = true;
                return G_SOURCE_REMOVE;
              },
              data, nullptr);
          return FALSE;  // once
        },
        &closer, nullptr);
  });
  keys(popup_xid, "ctrl+space");
  const bool closed = eventually([&] { return closer.closed.load(); }, 5s);
  if (!closed) s.on_main([&] { g_signal_remove_emission_hook(show, closer.hook); });
  ASSERT_TRUE(closed) << "no chooser came up";
  ASSERT_TRUE(eventually([&] { return !find_window(s.app, "oauth"); }));
  focus(main_, "t");
  EXPECT_TRUE(pick_emoji(main_, xid_, "t"));
  std::this_thread::sleep_for(500ms);  // time for whatever GTK would say late
  EXPECT_EQ(err.text().find("CRITICAL"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find("WARNING"), std::string::npos) << err.text();
}

// Control+Space pressed while the last pick's chooser is still fading out opens it again.
TEST_F(PageFields, EmojiChooserOpensAgainRightAfterAPick) {
  focus(main_, "t");
  keys(xid_, "ctrl+space");
  ASSERT_TRUE(eventually([&] { return chooser_has_keys(); }, 5s));
  ASSERT_TRUE(eventually([&] { return emoji_chooser_ready(s); }));
  keys(xid_, "Down Return ctrl+space");
  EXPECT_TRUE(eventually([&] { return chooser_has_keys(); }, 5s));
  std::this_thread::sleep_for(1s);  // longer than any fade
  EXPECT_TRUE(chooser_has_keys());
  ASSERT_TRUE(eventually([&] { return emoji_chooser_ready(s); }));
  keys(xid_, "Down Return");
  EXPECT_TRUE(eventually([&] {
    Json text = s.ask(main_, text_of("t")).value_or(Json());
    if (!text.is_string()) return false;
    const std::string t = text.get<std::string>();
    return t.find("\xF0\x9F") == 0 && t.find("\xF0\x9F", 4) != std::string::npos;  // two
  })) << s.ask(main_, text_of("t")).value_or(Json());
}

// The program asks its question in a world of its own: what the page replaces there changes
// nothing, and the chooser still opens at the field. The fakes add up, case by case.
TEST_F(PageFields, EmojiChooserTrustsNothingThePageFakes) {
  const char* fakes[] = {
      "Element.prototype.getBoundingClientRect = function () {"
      "  return { left: 'a', top: 'b', x: 'a', y: 'b', width: 'c', height: 'd' }; }",
      "Element.prototype.getBoundingClientRect = function () {"
      "  return { left: null, top: null, x: null, y: null, width: null, height: null }; }",
      "Element.prototype.getBoundingClientRect = function () {"
      "  return { left: 1e308, top: 1e308, x: 1e308, y: 1e308, width: 1e308, height: 1e308 }; }",
      "Element.prototype.getBoundingClientRect = function () {"
      "  return { get left() { throw new Error('no'); }, get width() { throw new Error('no'); } }; "
      "}",
      "Range.prototype.getBoundingClientRect = Element.prototype.getBoundingClientRect",
      "JSON.stringify = function () { return '{\"x\":\"a\",\"y\":null,\"width\":1e308}'; }",
      "Object.defineProperty(HTMLElement.prototype, 'isContentEditable', "
      "  { get: function () { throw new Error('no'); } })",
  };
  for (const char* fake : fakes) {
    ASSERT_EQ(s.ask(main_, std::string("(function () { ") + fake + "; return 1; })()"), Json(1))
        << fake;
    for (const char* field : {"t", "ce"}) {
      focus(main_, field);
      EXPECT_TRUE(pick_emoji(main_, xid_, field)) << fake << " in " << field;
      EXPECT_EQ(s.ask(main_, "1 + 1"), Json(2)) << fake;
    }
  }
}

// The action answers at once and learns later whether the chooser opened; with no field, the
// program's line comes when the page has said so.
TEST_F(PageFields, EmojiActionIsAnsweredWhenThePageAnswers) {
  StderrCapture err;
  ASSERT_EQ(s.ask(main_, "(document.activeElement.blur(), 1)"), Json(1));
  sh("xdotool windowactivate --sync " + xid_ + " >/dev/null 2>&1");
  std::atomic<int> answered{-1};
  bool at_once = true;
  s.on_main([&] {
    send_responder_action(s.app, "orderFrontCharacterPalette:", [&](bool performed) {
      answered = performed ? 1 : 0;
    });
    at_once = answered != -1;
  });
  EXPECT_FALSE(at_once);
  EXPECT_TRUE(eventually([&] { return answered == 0; }, 3s));

  keys(xid_, "ctrl+space");
  EXPECT_TRUE(eventually([&] { return !err.lines("menu:").empty(); }, 3s));
  EXPECT_EQ(err.lines("menu:"), std::vector<std::string>{kNothingAccepted});
}

// Control+Z and Shift+Control+Z do what Edit's Undo and Redo do, after the page: each edit is
// undone once, and a key the page cancels does nothing else.
TEST_F(PageFields, UndoAndRedoKeysInTextareaAndRichText) {
  for (const std::string field : {"t", "ce"}) {
    focus(main_, field);
    type(xid_, "ab");
    keys(xid_, "Left");
    type(xid_, "c");  // a second edit: the caret moved in between
    ASSERT_TRUE(eventually([&] { return s.ask(main_, text_of(field)) == Json("acb"); })) << field;
    log(main_);
    struct Step {
      const char* keys;
      const char* text;
      const char* input;
    };
    const Step steps[] = {{"ctrl+z", "ab", "input:historyUndo"},
                          {"ctrl+z", "", "input:historyUndo"},
                          {"ctrl+shift+z", "ab", "input:historyRedo"}};
    for (const Step& step : steps) {
      keys(xid_, step.keys);
      EXPECT_TRUE(eventually([&] { return s.ask(main_, text_of(field)) == Json(step.text); }))
          << field << " " << step.keys << ": " << s.ask(main_, text_of(field)).value_or(Json());
      std::this_thread::sleep_for(400ms);  // time for a second action, if there were one
      EXPECT_EQ(s.ask(main_, text_of(field)), Json(step.text)) << field << " " << step.keys;
      EXPECT_EQ(count(log(main_), step.input), 1u) << field << " " << step.keys;
    }
    // The page cancels Control+Z: the text stays.
    ASSERT_EQ(s.ask(main_, "(__cancel = 'z', 1)"), Json(1));
    keys(xid_, "ctrl+z");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(s.ask(main_, text_of(field)), Json("ab")) << field;
    auto seen = log(main_);
    EXPECT_EQ(count(seen, "keydown:z"), 1u) << field;
    EXPECT_EQ(count(seen, "input:historyUndo"), 0u) << field;
    ASSERT_EQ(s.ask(main_, "(__cancel = null, 1)"), Json(1));
  }
}

// Control+B and Control+I on a selected word in rich text report "bold" and "italic" to the
// page, and the engine's own bold and italic do not act as well; a key the page cancels does
// neither; the page's own formatting later replays no key. With no menu item on the key, the
// engine's formatting stays.
TEST_F(PageFields, FormatKeysOnASelectionReachThePageAsMenuItems) {
  const std::string select_word =
      "(function () { var ce = document.getElementById('ce'); ce.focus();"
      " ce.innerHTML = 'hello world'; var r = document.createRange();"
      " r.setStart(ce.firstChild, 6); r.setEnd(ce.firstChild, 11);"
      " getSelection().removeAllRanges(); getSelection().addRange(r); return 1; })()";
  const std::string html = "document.getElementById('ce').innerHTML";
  struct Case {
    const char* keys;
    const char* id;
  };
  for (const Case& c : {Case{"ctrl+b", "bold"}, Case{"ctrl+i", "italic"}}) {
    ASSERT_EQ(s.ask(main_, select_word), Json(1));
    log(main_);
    keys(xid_, c.keys);
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
      auto more = log(main_);
      seen.insert(seen.end(), more.begin(), more.end());
      return count(seen, std::string("menu:") + c.id) > 0;
    })) << c.keys;
    std::this_thread::sleep_for(400ms);
    auto more = log(main_);
    seen.insert(seen.end(), more.begin(), more.end());
    EXPECT_EQ(count(seen, std::string("menu:") + c.id), 1u) << c.keys;
    // The page sees the key, and no formatting that did not happen.
    EXPECT_EQ(count(seen, std::string("keydown:") + (c.keys + 5)), 1u) << c.keys;
    for (const auto& entry : seen) EXPECT_EQ(entry.find("format"), std::string::npos) << entry;
    EXPECT_EQ(s.ask(main_, html), Json("hello world")) << c.keys;

    ASSERT_EQ(s.ask(main_, std::string("(__cancel = '") + (c.keys + 5) + "', 1)"), Json(1));
    keys(xid_, c.keys);
    std::this_thread::sleep_for(600ms);
    seen = log(main_);
    EXPECT_EQ(count(seen, std::string("menu:") + c.id), 0u) << c.keys << " cancelled";
    EXPECT_EQ(s.ask(main_, html), Json("hello world")) << c.keys << " cancelled";
    ASSERT_EQ(s.ask(main_, "(__cancel = null, 1)"), Json(1));
  }

  // A key the engine does not format on (Control+N, an item of the menu's), and later the
  // page's own formatting (its execCommand, from a timer): the formatting is the page's, and
  // the key is not taken again as a menu item.
  ASSERT_EQ(s.ask(main_, select_word), Json(1));
  log(main_);
  keys(xid_, "ctrl+n");
  std::vector<std::string> seen;
  auto more = [&] {
    auto entries = log(main_);
    seen.insert(seen.end(), entries.begin(), entries.end());
    return count(seen, "menu:new_message");
  };
  ASSERT_TRUE(eventually([&] { return more() == 1; }));
  s.eval(main_, "setTimeout(function () { document.execCommand('bold'); }, 200);");
  EXPECT_TRUE(eventually([&] { return s.ask(main_, html) == Json("hello <b>world</b>"); }))
      << s.ask(main_, html).value_or(Json());
  EXPECT_EQ(more(), 1u) << "the key was replayed";

  s.on_main([&] {
    auto edit =
        create_submenu(s.app, "Edit", {create_standard_item(s.app, StandardItem::Undo).value()});
    ASSERT_TRUE(set_app_menu(s.app, create_menu(s.app, {edit.value()}).value()));
  });
  ASSERT_EQ(s.ask(main_, select_word), Json(1));
  keys(xid_, "ctrl+b");
  EXPECT_TRUE(eventually([&] { return s.ask(main_, html) == Json("hello <b>world</b>"); }))
      << s.ask(main_, html).value_or(Json());
}

// The shown window's web view, and what its context menus offered: per menu, how many
// spelling guesses, and the labels GTK shows.
struct ContextMenus {
  WebKitWebView* view = nullptr;
  gulong handler = 0;
  std::vector<int> guesses;  // main thread only
};

WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  WebKitWebView* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  int guesses = 0;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    guesses += webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)) ==
               WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS;
  static_cast<ContextMenus*>(data)->guesses.push_back(guesses);
  return FALSE;  // shown, as the user sees it
}

// The labels of the menu that is up, in any window.
std::vector<std::string> shown_menu_labels() {
  std::vector<std::string> labels;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next)
      if (GTK_IS_MENU_ITEM(i->data) && !GTK_IS_SEPARATOR_MENU_ITEM(i->data))
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    g_list_free(items);
  }
  g_list_free(toplevels);
  return labels;
}

// A misspelt word typed into a textarea gets the spell checker's guesses in the context menu,
// a correct one none: the system's English dictionary, as the test's C locale falls back to.
TEST_F(PageFields, MisspeltWordGetsSpellingGuesses) {
  ContextMenus menus;
  s.on_main([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l && !menus.view; l = l->next)
      if (const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
          title && std::string(title) == "Fields test")
        menus.view = web_view_in(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    if (menus.view)
      menus.handler =
          g_signal_connect(menus.view, "context-menu", G_CALLBACK(on_context_menu), &menus);
  });
  ASSERT_TRUE(menus.view);
  ASSERT_EQ(s.ask(main_,
                  "(function (t) { t.style.cssText = 'position: fixed; left: 40px; top: 80px;"
                  " width: 500px; height: 80px; font: 24px monospace; padding: 4px'; return 1; })"
                  "(document.getElementById('t'))"),
            Json(1));
  focus(main_, "t");
  type(xid_, "recieve mail ");
  ASSERT_TRUE(eventually([&] { return s.ask(main_, text_of("t")) == Json("recieve mail "); }));

  // Right-clicks the middle of the word that starts `at` characters in, `length` long; answers
  // the guesses of the menu that came, and its labels.
  auto right_click = [&](int at, int length) {
    Json where = s.ask(main_,
                       "(function (t) { var m = document.createElement('span');"
                       " m.style.font = '24px monospace'; m.textContent = 'x';"
                       " document.body.appendChild(m); var w = m.getBoundingClientRect().width;"
                       " m.remove(); var r = t.getBoundingClientRect();"
                       " return [r.left + t.clientLeft + 4 + w * (" +
                           std::to_string(at) + " + " + std::to_string(length) +
                           " / 2), r.top + t.clientTop + 4 + 14]; })"
                           "(document.getElementById('t'))")
                     .value_or(Json());
    int x = 0, y = 0;
    s.on_main([&] {
      GtkWidget* view = GTK_WIDGET(menus.view);
      gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view),
                                       static_cast<int>(where[0].get<double>()),
                                       static_cast<int>(where[1].get<double>()), &x, &y);
    });
    size_t before = 0;
    s.on_main([&] { before = menus.guesses.size(); });
    sh("xdotool windowactivate --sync " + xid_ + " >/dev/null 2>&1; xdotool mousemove --window " +
       xid_ + " " + std::to_string(x) + " " + std::to_string(y) + " click 3");
    int guesses = -1;
    std::vector<std::string> labels;
    eventually([&] {
      s.on_main([&] {
        if (menus.guesses.size() > before) guesses = menus.guesses.back();
        labels = shown_menu_labels();
      });
      return guesses >= 0 && !labels.empty();
    });
    return std::make_pair(guesses, labels);
  };

  // The engine marks a word once it is typed; the menu offers guesses for a marked one.
  std::pair<int, std::vector<std::string>> misspelt;
  EXPECT_TRUE(eventually([&] {
    misspelt = right_click(0, 7);
    if (misspelt.first > 0) {
      screenshot("spelling-guesses");
      return true;
    }
    keys(xid_, "Escape");
    return false;
  }));
  EXPECT_NE(std::find(misspelt.second.begin(), misspelt.second.end(), "receive"),
            misspelt.second.end())
      << ::testing::PrintToString(misspelt.second);
  keys(xid_, "Escape");

  auto correct = right_click(8, 4);
  EXPECT_EQ(correct.first, 0) << ::testing::PrintToString(correct.second);
  keys(xid_, "Escape");
  screenshot("spelling-marked");
  s.on_main([&] { g_signal_handler_disconnect(menus.view, menus.handler); });
}

// The rows of the menu bar as GTK shows them: labels, "-" for a separator.
std::vector<std::vector<std::string>> menu_rows(GtkWidget* widget) {
  std::vector<std::vector<std::string>> menus;
  if (GTK_IS_MENU_BAR(widget)) {
    GList* tops = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* t = tops; t; t = t->next) {
      std::vector<std::string> rows{gtk_menu_item_get_label(GTK_MENU_ITEM(t->data))};
      GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
      GList* items = menu ? gtk_container_get_children(GTK_CONTAINER(menu)) : nullptr;
      for (GList* i = items; i; i = i->next)
        rows.push_back(GTK_IS_SEPARATOR_MENU_ITEM(i->data)
                           ? "-"
                           : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
      g_list_free(items);
      menus.push_back(rows);
    }
    g_list_free(tops);
  } else if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && menus.empty(); c = c->next)
      menus = menu_rows(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return menus;
}

TEST_F(PageFields, NimbraMenuHasNoSeparatorsTogether) {
  std::vector<std::vector<std::string>> menus;
  s.on_main([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
      if (const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
          title && std::string(title) == "Fields test")
        menus = menu_rows(GTK_WIDGET(l->data));
    g_list_free(toplevels);
  });
  ASSERT_EQ(menus.size(), 7u);
  EXPECT_EQ(menus[0],
            (std::vector<std::string>{"Nimbra", "About Nimbra", "Check for Updates\xE2\x80\xA6",
                                      "-", "Settings\xE2\x80\xA6", "-", "Hide", "Hide Others",
                                      "Show All", "-", "Quit"}));
  for (const auto& rows : menus) {
    EXPECT_NE(rows[1], "-") << rows[0];
    EXPECT_NE(rows.back(), "-") << rows[0];
    for (size_t i = 2; i < rows.size(); ++i)
      EXPECT_FALSE(rows[i] == "-" && rows[i - 1] == "-") << rows[0] << " row " << i;
  }
}

}  // namespace
}  // namespace zorvane::gtk_test
