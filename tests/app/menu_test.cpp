/*
 * Tests the menu module at two levels: the zoom step function and the lossy UTF-8 converter as
 * plain functions, then menu clicks in a running app. MenuAppTest clicks an item and drains the
 * loop. The tests then read back the menu bar's shape, the zoom factors requested, the scripts
 * sent to the page and the native actions taken. Zoom expectations are exact doubles, so any
 * change in how the next factor is computed shows up.
 */
#include "src/menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/utf8.h"
#include "setup_fixture.h"

namespace {

using nimbra::menu::next_zoom;
using nimbra::menu::ZoomStep;

// Feeds each result back in as the next start and records every step.
std::vector<double> zoom_run(double start, ZoomStep step, int clicks) {
  std::vector<double> values;
  double z = start;
  for (int i = 0; i < clicks; ++i) values.push_back(z = next_zoom(z, step));
  return values;
}

// Exact doubles: the page sees these values to the last digit.
TEST(MenuZoomTest, StepsFollowTheGridOfTenths) {
  // Ten steps reach 2.0, after which In stays there; Out stops at 0.5 the same way.
  EXPECT_EQ(zoom_run(1.0, ZoomStep::In, 12),
            (std::vector<double>{1.1, 1.2000000000000002, 1.3, 1.4000000000000001, 1.5, 1.6,
                                 1.7000000000000002, 1.8, 1.9000000000000001, 2.0, 2.0, 2.0}));
  EXPECT_EQ(zoom_run(1.0, ZoomStep::Out, 7),
            (std::vector<double>{0.9, 0.8, 0.7000000000000001, 0.6000000000000001, 0.5, 0.5, 0.5}));
  // Reset returns 1.0 from any factor, and the next In then gives 1.1.
  EXPECT_EQ(next_zoom(1.7000000000000002, ZoomStep::Reset), 1.0);
  EXPECT_EQ(next_zoom(next_zoom(2.0, ZoomStep::Reset), ZoomStep::In), 1.1);
}

// Well-formed text, multi-byte sequences included, passes through unchanged; the marked cases show
// when a bad run costs one replacement and when it costs one per byte.
TEST(MenuTest, LossyUtf8ReplacesEachMaximalIllFormedPart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \"text\"\n", "plain \"text\"\n"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: two bad bytes
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated: one replacement
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(nimbra::utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace

namespace nimbra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class MenuAppTest : public AppTest {
 protected:
  // Activates an item and runs the loop until idle, so its effects are recorded before the test
  // looks.
  void click(std::string_view id) {
    driver_.activate_menu_item(id);
    ASSERT_TRUE(driver_.drain());
  }
  // Builds the script text that raises a page event with the given JSON as its detail.
  static std::string page_event(std::string_view event, std::string_view detail_json) {
    return "window.dispatchEvent(new CustomEvent('" + std::string(event) +
           "',{detail:" + std::string(detail_json) + "}));";
  }
};

// Each submenu as its entries: an item's id, or "-" for a separator, "*" for another
// standard item.
std::vector<std::string> entries(const zorvane::MenuItem& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu->items) {
    if (item->kind == zorvane::MenuItemData::Kind::Item) {
      out.push_back(item->id);
    } else {
      out.push_back(item->standard == zorvane::StandardItem::Separator ? "-" : "*");
    }
  }
  return out;
}

// Only Window and Help carry a special role; the others are plain submenus.
TEST_F(MenuAppTest, TheBarHasSevenSubmenusInOrder) {
  start();
  auto bar = driver_.menu_bar();
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->items.size(), 7u);
  const struct {
    std::string label;
    zorvane::MenuRole role;
    std::vector<std::string> entries;
  } expected[] = {
      {"Nimbra",
       zorvane::MenuRole::None,
       {"about", "check_updates", "-", "settings", "-", "*", "-", "*", "*", "*", "-", "*"}},
      {"File",
       zorvane::MenuRole::None,
       {"new_message", "new_tab", "-", "close_tab", "close_window"}},
      {"Edit",
       zorvane::MenuRole::None,
       {"*", "*", "-", "*", "*", "*", "paste_match_style", "*", "-", "find", "-", "emoji"}},
      {"Format",
       zorvane::MenuRole::None,
       {"bold", "italic", "underline", "-", "insert_link", "clear_formatting"}},
      {"View", zorvane::MenuRole::None, {"zoom_in", "zoom_out", "zoom_reset", "-", "*"}},
      {"Window", zorvane::MenuRole::Window, {"*", "*", "-", "prev_tab", "next_tab", "-", "*"}},
      {"Help", zorvane::MenuRole::Help, {"help", "shortcuts"}},
  };
  for (size_t i = 0; i < 7; ++i) {
    const auto& submenu = bar->items[i];
    EXPECT_EQ(submenu->label, expected[i].label);
    EXPECT_EQ(submenu->role, expected[i].role) << submenu->label;
    EXPECT_EQ(entries(submenu), expected[i].entries) << submenu->label;
  }
  // The standard kinds of the application and Edit menus, in order.
  using enum zorvane::StandardItem;
  std::vector<zorvane::StandardItem> kinds;
  // Indices 0, 2, 4 and 5 are the app, Edit, View and Window menus, the only ones with standard
  // items; 5 + 6 + 1 + 3 make the fifteen kinds below.
  for (size_t i : {0u, 2u, 4u, 5u})
    for (const auto& item : bar->items[i]->items)
      if (item->kind == zorvane::MenuItemData::Kind::Standard && item->standard != Separator)
        kinds.push_back(item->standard);
  EXPECT_THAT(kinds,
              ElementsAre(Services, Hide, HideOthers, ShowAll, Quit, Undo, Redo, Cut, Copy, Paste,
                          SelectAll, Fullscreen, Minimize, Maximize, BringAllToFront));
}

TEST_F(MenuAppTest, ZoomClicksRequestTheStepsAndKeepARefusedOnesFactor) {
  start();
  // Eleven clicks: ten steps reach 2.0, and the eleventh stays clamped there.
  for (int i = 0; i < 11; ++i) click("zoom_in");
  EXPECT_THAT(driver_.zooms("main"),
              ElementsAreArray({1.1, 1.2000000000000002, 1.3, 1.4000000000000001, 1.5, 1.6,
                                1.7000000000000002, 1.8, 1.9000000000000001, 2.0, 2.0}));
  click("zoom_reset");
  driver_.fail_zoom("refused");
  // The refused request leaves the stored factor at 1.0.
  click("zoom_out");
  driver_.fail_zoom(std::nullopt);
  click("zoom_out");  // from the 1.0 stored before the refusal
  click("zoom_in");
  auto zooms = driver_.zooms("main");
  // The tail 1.0, 0.9, 1.0 shows the next step started from 1.0; had the refused 0.9 been kept,
  // the last two would read 0.8 and 0.9.
  EXPECT_THAT(std::vector<double>(zooms.end() - 3, zooms.end()), ElementsAre(1.0, 0.9, 1.0));
}

TEST_F(MenuAppTest, ClicksReachThePageOrActNatively) {
  start();
  // The clipboard holds a quote, a newline, one invalid byte, a zero byte and more text; the
  // expected detail is JSON-escaped, has the bad byte replaced and ends at the zero byte.
  driver_.set_clipboard(std::string("say \"hi\"\nnow\xff\0tail", 18));
  click("new_message");
  click("paste_match_style");
  driver_.set_clipboard(std::nullopt);  // nothing but an image, say
  click("paste_match_style");
  click("New_Message");  // ids are case-sensitive
  click("check_updates");
  // Five clicks give three scripts: the empty paste and the unknown id add none.
  EXPECT_THAT(scripts("main"), ElementsAre(page_event("nimbra:menu", "\"new_message\""),
                                           page_event("nimbra:paste-match-style",
                                                      "\"say \\\"hi\\\"\\nnow\xEF\xBF\xBD\""),
                                           page_event("nimbra:menu", "\"check_updates\"")));

  // When no responder takes the palette action, the click only logs; with one it is silent, and
  // both attempts are recorded.
  driver_.set_responder_answer(false);
  ::testing::internal::CaptureStderr();
  click("emoji");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "menu: nothing in the responder chain accepted orderFrontCharacterPalette: (item "
            "emoji); the item is inert \xE2\x80\x94 see src/menu.cpp\n");
  driver_.set_responder_answer(true);
  ::testing::internal::CaptureStderr();
  click("emoji");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(driver_.responder_actions(),
              ElementsAre("orderFrontCharacterPalette:", "orderFrontCharacterPalette:"));

  // close_window hides the window, and items keep reaching the page afterwards.
  click("close_window");
  EXPECT_THAT(actions("main"), ElementsAre(zorvane::WindowAction::Hide));
  click("bold");  // also while hidden
  EXPECT_EQ(scripts("main").back(), page_event("nimbra:menu", "\"bold\""));
}

}  // namespace
}  // namespace nimbra::testing
