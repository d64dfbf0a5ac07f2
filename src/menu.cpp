/*
 * Builds the menu bar from a fixed table of item rows and a layout that mixes those rows with
 * standard items, and routes clicks on the program's own items to what they do. `init` installs
 * the bar, then registers one click handler that shares a single zoom factor across all clicks.
 * The handler looks up the clicked id in the table and acts by the row's action: a DOM event for
 * the page, a responder-chain selector, pasting clipboard text as an event, a zoom step on the
 * main window, or hiding it. Clicks on ids with no row, or while the main window is missing, do
 * nothing.
 */
#include "src/menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "src/labels.h"

namespace nimbra::menu {

namespace {

using enum MenuAction;
using zorvane::StandardItem;

// A row whose click only tells the page its id; its zoom step is never read.
constexpr MenuItemSpec page(std::string_view id, std::string_view label,
                            std::optional<std::string_view> accelerator = std::nullopt) {
  return {Page, ZoomStep::In, std::nullopt, id, label, accelerator};
}

}  // namespace

// Each id is looked up by `find_row`, which returns the first match, so a repeated id would leave
// the later row unreachable.
constexpr std::array<MenuItemSpec, 22> MENU_ITEMS = {{
    page("about", "About Nimbra"),
    page("check_updates", "Check for Updates\u2026"),
    page("settings", "Settings\u2026", "CmdOrCtrl+,"),
    page("new_message", "New Message", "CmdOrCtrl+N"),
    page("new_tab", "New Tab", "CmdOrCtrl+T"),
    page("close_tab", "Close Tab", "CmdOrCtrl+W"),
    {HideWindow, ZoomStep::In, std::nullopt, "close_window", "Close Window", "CmdOrCtrl+Shift+W"},
    {PasteMatchStyle, ZoomStep::In, std::nullopt, "paste_match_style", "Paste and Match Style",
     "CmdOrCtrl+Shift+V"},
    page("find", "Find\u2026", "CmdOrCtrl+F"),
    {Selector, ZoomStep::In, "orderFrontCharacterPalette:", "emoji", "Emoji & Symbols",
     "Control+CmdOrCtrl+Space"},
    page("bold", "Bold", "CmdOrCtrl+B"),
    page("italic", "Italic", "CmdOrCtrl+I"),
    page("underline", "Underline", "CmdOrCtrl+U"),
    page("insert_link", "Insert Link\u2026", "CmdOrCtrl+K"),
    page("clear_formatting", "Clear Formatting"),
    {Zoom, ZoomStep::In, std::nullopt, "zoom_in", "Zoom In", "CmdOrCtrl+="},
    {Zoom, ZoomStep::Out, std::nullopt, "zoom_out", "Zoom Out", "CmdOrCtrl+-"},
    {Zoom, ZoomStep::Reset, std::nullopt, "zoom_reset", "Actual Size", "CmdOrCtrl+0"},
    page("next_tab", "Show Next Tab", "Control+Tab"),
    page("prev_tab", "Show Previous Tab", "Control+Shift+Tab"),
    page("help", "Nimbra Help"),
    page("shortcuts", "Keyboard Shortcuts"),
}};

namespace {

// Linear scan; usable both at compile time by `row` and at run time by `handle`, where an unknown
// id gives nullptr.
constexpr const MenuItemSpec* find_row(std::string_view id) {
  for (const auto& row : MENU_ITEMS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// One entry of a submenu: a row of the table, or a standard item.
struct Entry {
  // Null means this entry is the standard item below; when set, `standard` is ignored.
  const MenuItemSpec* row = nullptr;
  StandardItem standard = StandardItem::Separator;
};
// Not constexpr: reached while row() below is evaluated, it stops the build there.
void menu_layout_names_an_id_with_no_row() {}
// The row of the table with this id; a layout that names an id with no row does not compile.
consteval Entry row(std::string_view id) {
  const MenuItemSpec* spec = find_row(id);
  if (spec == nullptr) menu_layout_names_an_id_with_no_row();
  return {spec};
}
// Not consteval, unlike `row`: standard items need no table check.
Entry std_item(StandardItem kind) {
  return {nullptr, kind};
}

struct SubmenuSpec {
  std::string_view label;
  zorvane::MenuRole role;
  std::vector<Entry> entries;
};

// Submenus appear in this order, each entry in the order listed; `sep` is one separator entry
// reused wherever a rule is drawn.
std::vector<SubmenuSpec> bar_layout() {
  using enum StandardItem;
  const Entry sep = std_item(Separator);
  return {
      {"Nimbra",
       zorvane::MenuRole::None,
       {row("about"), row("check_updates"), sep, row("settings"), sep, std_item(Services), sep,
        std_item(Hide), std_item(HideOthers), std_item(ShowAll), sep, std_item(Quit)}},
      {"File",
       zorvane::MenuRole::None,
       {row("new_message"), row("new_tab"), sep, row("close_tab"), row("close_window")}},
      {"Edit",
       zorvane::MenuRole::None,
       {std_item(Undo), std_item(Redo), sep, std_item(Cut), std_item(Copy), std_item(Paste),
        row("paste_match_style"), std_item(SelectAll), sep, row("find"), sep, row("emoji")}},
      {"Format",
       zorvane::MenuRole::None,
       {row("bold"), row("italic"), row("underline"), sep, row("insert_link"),
        row("clear_formatting")}},
      {"View",
       zorvane::MenuRole::None,
       {row("zoom_in"), row("zoom_out"), row("zoom_reset"), sep, std_item(Fullscreen)}},
      {"Window",
       zorvane::MenuRole::Window,
       {std_item(Minimize), std_item(Maximize), sep, row("prev_tab"), row("next_tab"), sep,
        std_item(BringAllToFront)}},
      {"Help", zorvane::MenuRole::Help, {row("help"), row("shortcuts")}},
  };
}

// Standard items are made by the shell; table rows become items whose id is the row id, so a click
// hands that id back to `handle`. The optional accelerator is copied into an owned string.
Result<zorvane::MenuItem> make_entry(const zorvane::AppHandle& app, const Entry& entry) {
  if (entry.row == nullptr) return zorvane::create_standard_item(app, entry.standard);
  const MenuItemSpec* spec = entry.row;
  std::optional<std::string> accelerator;
  if (spec->accelerator) accelerator.emplace(*spec->accelerator);
  return zorvane::create_menu_item(app, std::string(spec->id), std::string(spec->label), true,
                                   std::move(accelerator));
}

// A DOM CustomEvent named `event` with the text `detail`, dispatched on the page's window (the
// application's own listeners; not the shell's event delivery).
std::string window_custom_event_script(std::string_view event, std::string_view detail) {
  // For event "nimbra:menu" and detail "find" this gives window.dispatchEvent(new
  // CustomEvent('nimbra:menu',{detail:"find"})); with the detail written as a JSON string literal.
  std::string script = "window.dispatchEvent(new CustomEvent('";
  script += event;
  script += "',{detail:";
  // If the text cannot be made into a literal, the event still fires with an empty detail.
  script += json_string_literal(detail).value_or("\"\"");
  script += "}));";
  return script;
}

void apply_zoom(const zorvane::WindowRef& main, ZoomStep step, ZoomFactor& zoom) {
  // Held across the read, the shell call and the store, so two zoom clicks cannot both start from
  // the same old value.
  std::lock_guard lock(zoom.mutex);
  const double value = next_zoom(zoom.value, step);
  // The stored value moves only when the shell accepts it, so a failed call leaves the next step
  // based on the zoom actually shown.
  if (zorvane::set_page_zoom(main, value)) zoom.value = value;
}

}  // namespace

double next_zoom(double current, ZoomStep step) {
  if (step == ZoomStep::Reset) return 1.0;
  // Counts in tenths and rounds to the nearest one, so off-grid values snap back: 1.04 zoomed in
  // gives 11.4, rounded 11, so 1.1; 0.5 zoomed out gives 4, so 0.4, clamped up to 0.5.
  const double n = step == ZoomStep::In ? (current + 0.1) / 0.1 : (current - 0.1) / 0.1;
  double value = std::round(n) * 0.1;
  if (value < 0.5) value = 0.5;
  if (value > 2.0) value = 2.0;
  return value;
}

Result<void> install(const zorvane::AppHandle& app) {
  std::vector<zorvane::MenuItem> submenus;
  // Stops at the first item or submenu the shell fails to create and returns that error, before
  // any bar is set.
  for (const auto& spec : bar_layout()) {
    std::vector<zorvane::MenuItem> items;
    for (const auto& entry : spec.entries) {
      auto item = make_entry(app, entry);
      if (!item) return std::move(item).take_error();
      items.push_back(std::move(*item));
    }
    auto submenu =
        zorvane::create_submenu(app, std::string(spec.label), std::move(items), spec.role);
    if (!submenu) return std::move(submenu).take_error();
    submenus.push_back(std::move(*submenu));
  }
  auto bar = zorvane::create_menu(app, std::move(submenus));
  if (!bar) return std::move(bar).take_error();
  return zorvane::set_app_menu(app, std::move(*bar));
}

Result<void> init(const zorvane::AppHandle& app) {
  // The click handler is registered only once the bar is in place.
  if (auto installed = install(app); !installed) return installed;
  // One factor for the life of the handler: every click reads and updates this same value.
  auto zoom = std::make_shared<ZoomFactor>();
  // The handler gets the application handle with every click, so it keeps none of its own
  // (the application owns the handler list).
  zorvane::set_menu_handler(app, [zoom](const zorvane::AppHandle& clicked_app,
                                        std::string_view id) { on_click(clicked_app, id, zoom); });
  return ok();
}

void on_click(const zorvane::AppHandle& app, std::string_view id,
              const std::shared_ptr<ZoomFactor>& zoom) {
  handle(app, id, *zoom);
}

void send_to_responder_chain(const zorvane::AppHandle& app, std::string_view selector,
                             std::function<void(bool performed)> done) {
  zorvane::send_responder_action(app, selector, std::move(done));
}

std::optional<std::string> pasteboard_string(const zorvane::AppHandle& app) {
  auto text = zorvane::clipboard_text(app);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  // With no NUL, `find` gives npos and the whole text is kept.
  view = view.substr(0, view.find('\0'));
  return utf8_lossy(view);
}

void handle(const zorvane::AppHandle& app, std::string_view id, ZoomFactor& zoom) {
  const MenuItemSpec* spec = find_row(id);
  // Ids with no table row are ignored.
  if (spec == nullptr) return;
  auto main = zorvane::find_window(app, kMainLabel);
  // Every action targets the main window, so without it nothing is done, not even the selector or
  // hide.
  if (!main) return;
  switch (spec->action) {
    case Page:
      (void)zorvane::run_page_script(main, window_custom_event_script("nimbra:menu", spec->id));
      return;
    case Selector:
      // The answer may come later (a page is asked first); the table's rows live for ever.
      send_to_responder_chain(app, *spec->selector, [spec](bool performed) {
        if (performed) return;
        std::fprintf(stderr,
                     "menu: nothing in the responder chain accepted %.*s (item %.*s); the item "
                     "is inert \u2014 see src/menu.cpp\n",
                     static_cast<int>(spec->selector->size()), spec->selector->data(),
                     static_cast<int>(spec->id.size()), spec->id.data());
      });
      return;
    case PasteMatchStyle:
      // Nothing is sent when the clipboard holds no text.
      if (auto text = pasteboard_string(app)) {
        (void)zorvane::run_page_script(
            main, window_custom_event_script("nimbra:paste-match-style", *text));
      }
      return;
    case Zoom:
      apply_zoom(main, spec->zoom_step, zoom);
      return;
    case HideWindow:
      (void)zorvane::send_window_action(main, zorvane::WindowAction::Hide);
      return;
  }
}

}  // namespace nimbra::menu
