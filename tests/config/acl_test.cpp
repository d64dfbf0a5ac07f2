// The permission manifests, the grant table built from them, and the access decisions the
// shell's bridge gets from the authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/url.h"
#include "config/acl.h"
#include "config/app_context.h"
#include "config/build_hosts.h"
#include "zorvane/permissions.h"

namespace nimbra::config {
namespace {

using zorvane::CommandGrant;
using zorvane::CommandGrantTable;
using zorvane::ManifestTable;

// "a, b, c" with each name prefixed.
std::vector<std::string> names(const std::string& prefix, const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    // When a piece is all spaces, find_first_not_of returns npos and erase(0, npos) empties it, so
    // the prefix alone is pushed. Trailing spaces are never stripped, and an empty list yields no
    // names at all, because the first getline already fails.
    name.erase(0, name.find_first_not_of(' '));
    out.push_back(prefix + name);
  }
  return out;
}

std::string hyphenated(std::string text) {
  // Turns a command into the spelling its permission identifiers use, for example
  // "read_watch_file" becomes "read-watch-file"; only underscores change.
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

const ManifestTable& manifests() {
  // Built once, on first use, and shared by every test in the process, so no test may rely on
  // building a fresh table.
  static const ManifestTable table = build_manifest_table();
  return table;
}

const CommandGrantTable& grants() {
  // Built from the manifests with the two build domains. If the build fails, the EXPECT fails
  // whichever test called grants() first, and an empty table is cached. Later tests then fail on
  // their counts instead of reading through a missing value.
  static const CommandGrantTable table = [] {
    auto built = build_command_grant_table(manifests(), build_hosts::kPrimaryDomain,
                                           build_hosts::kSecondDomain);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : CommandGrantTable{};
  }();
  return table;
}

// The granted names, by group, as the page sends them.
std::vector<std::string> granted_names() {
  // Bare names are the program's own commands; the rest carry "plugin:<group>|", the spelling
  // page_name produces from a manifest key. Each group is listed alphabetically, but the flattened
  // whole is not sorted, so callers that need the table's order must sort it.
  std::vector<std::vector<std::string>> groups = {
      names("",
            "clear_watch_folder, default_mail_app_status, open_external, open_oauth_window, "
            "pick_watch_folder, print_pdf, read_watch_file, save_to_downloads, "
            "scan_watch_folder, set_badge_count, set_default_mail_app, watch_folder_status, "
            "window_close, window_maximize, window_minimize"),
      names("plugin:app|",
            "bundle_type, identifier, name, register_listener, remove_listener, "
            "supports_multiple_windows, version, zorvane_version"),
      names("plugin:deep-link|", "get_current"),
      names("plugin:event|", "emit, emit_to, listen, unlisten"),
      names("plugin:image|", "from_bytes, from_path, new, rgba, size"),
      names("plugin:menu|",
            "append, create_default, get, insert, is_checked, is_enabled, items, new, popup, "
            "prepend, remove, remove_at, set_accelerator, set_as_app_menu, "
            "set_as_help_menu_for_nsapp, set_as_window_menu, set_as_windows_menu_for_nsapp, "
            "set_checked, set_enabled, set_icon, set_text, text"),
      names("plugin:notification|",
            "batch, cancel, check_permissions, create_channel, delete_channel, get_active, "
            "get_pending, is_permission_granted, list_channels, notify, permission_state, "
            "register_action_types, register_listener, remove_active, request_permission, show"),
      names("plugin:path|",
            "basename, dirname, extname, is_absolute, join, normalize, resolve, "
            "resolve_directory"),
      names("plugin:resources|", "close"),
      names("plugin:shell|", "open"),
      names("plugin:tray|",
            "get_by_id, new, remove_by_id, set_icon, set_icon_as_template, "
            "set_icon_with_as_template, set_menu, set_show_menu_on_left_click, "
            "set_temp_dir_path, set_title, set_tooltip, set_visible"),
      names("plugin:webview|",
            "get_all_webviews, internal_toggle_devtools, webview_position, webview_size"),
      names("plugin:window-state|", "filename, restore_state, save_window_state"),
      names("plugin:window|",
            "activity_name, available_monitors, close, current_monitor, cursor_position, "
            "get_all_windows, hide, inner_position, inner_size, internal_toggle_maximize, "
            "is_always_on_top, is_closable, is_decorated, is_enabled, is_focused, "
            "is_fullscreen, is_maximizable, is_maximized, is_minimizable, is_minimized, "
            "is_resizable, is_visible, maximize, minimize, monitor_from_point, "
            "outer_position, outer_size, primary_monitor, scale_factor, scene_identifier, "
            "set_focus, show, theme, title, unmaximize"),
  };
  std::vector<std::string> all;
  // Concatenates the groups in listing order, keeping duplicates, of which there are none here.
  for (auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  return all;
}

// Commands the manifests name and no grant allows, by manifest.
std::map<std::string, std::vector<std::string>> refused_commands() {
  // Keyed by manifest key, with bare command names. Together with the granted names these cover
  // every "allow-" command: 135 granted plus 76 refused gives the 211 commands counted from the
  // manifests.
  return {
      {"core:app", names("",
                         "app_hide, app_show, default_window_icon, "
                         "fetch_data_store_identifiers, remove_data_store, set_app_theme, "
                         "set_dock_visibility")},
      {"core:webview",
       names("",
             "clear_all_browsing_data, create_webview, create_webview_window, print, "
             "reparent, set_webview_auto_resize, set_webview_background_color, "
             "set_webview_focus, set_webview_position, set_webview_size, set_webview_zoom, "
             "webview_close, webview_hide, webview_show")},
      {"core:window",
       names("",
             "center, create, destroy, request_user_attention, set_always_on_bottom, "
             "set_always_on_top, set_background_color, set_badge_count, set_badge_label, "
             "set_closable, set_content_protected, set_cursor_grab, set_cursor_icon, "
             "set_cursor_position, set_cursor_visible, set_decorations, set_effects, "
             "set_enabled, set_focusable, set_fullscreen, set_icon, "
             "set_ignore_cursor_events, set_max_size, set_maximizable, set_min_size, "
             "set_minimizable, set_overlay_icon, set_position, set_progress_bar, "
             "set_resizable, set_shadow, set_simple_fullscreen, set_size, "
             "set_size_constraints, set_skip_taskbar, set_theme, set_title, "
             "set_title_bar_style, set_visible_on_all_workspaces, start_dragging, "
             "start_resize_dragging, toggle_maximize, unminimize")},
      {"deep-link", names("", "is_registered, register, unregister")},
      {"dialog", names("", "ask, confirm, message, open, save")},
      {"shell", names("", "execute, kill, spawn, stdin_write")},
  };
}

std::string page_name(const std::string& manifest, const std::string& command) {
  // The program's own manifest is reached by the bare command name.
  if (manifest == "__app-acl__") return command;
  // A "core:" prefix is dropped, so "core:window" with "close" gives "plugin:window|close", while
  // "dialog" with "ask" gives "plugin:dialog|ask".
  std::string group = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + group + "|" + command;
}

// The bare commands of a manifest, from its "allow-" permissions.
std::vector<std::string> commands_of(const zorvane::PermissionManifest& manifest) {
  std::vector<std::string> out;
  // Only "allow-" permissions are read: every command also has a "deny-" twin, and collecting both
  // would list each command twice.
  for (const auto& [id, p] : manifest.permissions) {
    if (id.starts_with("allow-"))
      out.insert(out.end(), p.allowed_commands.begin(), p.allowed_commands.end());
  }
  return out;
}

std::string origin_text(const CommandGrant& grant) {
  // Reduces a grant to a comparable string: "local", or the remote pattern's own text, so that
  // grant lists can be checked against plain expected strings.
  if (std::holds_alternative<zorvane::GrantOriginLocal>(grant.origin)) return "local";
  return std::get<zorvane::GrantOriginRemote>(grant.origin).pattern.text();
}

TEST(Manifests, SixteenManifestsWithTheirCommandsAndDefaultSets) {
  struct Row {
    std::string key;
    size_t permissions;
    int default_members;  // -1: no default set
  };
  // Rows follow the manifest table's iteration order, which begins with "__app-acl__" and then the
  // "core" keys. The comparison below is positional, so a reordering fails the test as surely as a
  // wrong count.
  const std::vector<Row> expected = {
      {"__app-acl__", 30, -1}, {"core", 0, 9},           {"core:app", 30, 8},
      {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
      {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 156, 28}, {"deep-link", 8, 1},
      {"dialog", 10, 5},       {"notification", 32, 16}, {"shell", 10, 1},
      {"window-state", 6, 3},
  };
  std::vector<Row> actual;
  // Sums over all manifests: the permission counts in the rows add up to 422, and every row except
  // "__app-acl__" has a default set, giving 15.
  size_t permissions = 0, default_sets = 0;
  for (const auto& [key, m] : manifests()) {
    actual.push_back({key, m.permissions.size(),
                      m.default_set ? static_cast<int>(m.default_set->members.size()) : -1});
    permissions += m.permissions.size();
    // The bool from has_value() adds 0 or 1.
    default_sets += m.default_set.has_value();
    EXPECT_TRUE(m.permission_sets.empty()) << key;
    EXPECT_FALSE(m.global_scope_schema) << key;
    if (m.default_set) {
      EXPECT_EQ(m.default_set->identifier, "default") << key;
      EXPECT_EQ(m.default_set->description, "") << key;
    }
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].key, expected[i].key);
    EXPECT_EQ(actual[i].permissions, expected[i].permissions) << expected[i].key;
    EXPECT_EQ(actual[i].default_members, expected[i].default_members) << expected[i].key;
  }
  EXPECT_EQ(permissions, 422u);
  // Each command has exactly one allow and one deny, so half the permissions is the number of
  // commands, 211. That is the 135 granted plus 76 refused checked in
  // ManifestCommandsAreGrantedOrRefused.
  EXPECT_EQ(permissions / 2, 211u);
  EXPECT_EQ(default_sets, 15u);
}

TEST(Manifests, EveryPermissionIsTheAllowOrDenyOfOneCommand) {
  for (const auto& [key, m] : manifests()) {
    std::set<std::string> allowed, denied;
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(p.identifier, id);
      // An ASSERT here ends the whole test at the first malformed permission, so later manifests
      // go unchecked; the indexing [0] below relies on exactly one command.
      ASSERT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u);
      if (!p.allowed_commands.empty()) {
        // For example, allowed command "print_pdf" must sit under identifier "allow-print-pdf".
        EXPECT_EQ(id, "allow-" + hyphenated(p.allowed_commands[0]));
        allowed.insert(p.allowed_commands[0]);
      } else {
        EXPECT_EQ(id, "deny-" + hyphenated(p.denied_commands[0]));
        denied.insert(p.denied_commands[0]);
      }
      // Every optional field of a permission is absent; the manifests carry only the command
      // lists.
      EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version);
    }
    // Equal sets mean each allowed command is also denied somewhere in the same manifest. The size
    // check then rules out a command with two allows or two denies.
    EXPECT_EQ(allowed, denied) << key;
    EXPECT_EQ(allowed.size() * 2, m.permissions.size()) << key;
  }
  // Only underscores change in an identifier.
  const auto& app = manifests().at("core:app").permissions;
  // "zorvane_version" becomes "allow-zorvane-version", with only the underscore changed and the
  // rest of the name kept as is.
  ASSERT_TRUE(app.contains("allow-zorvane-version"));
  EXPECT_EQ(app.at("allow-zorvane-version").allowed_commands,
            std::vector<std::string>{"zorvane_version"});
}

TEST(Manifests, RepresentativeManifestsEntryForEntry) {
  // The program's own: thirty permissions, every "allow-" before every "deny-", no default set.
  const auto& app = manifests().at("__app-acl__");
  EXPECT_FALSE(app.default_set);
  std::vector<std::string> ids;
  // Identifiers are taken in the manifest's iteration order, so the comparison below also checks
  // order.
  for (const auto& [id, p] : app.permissions) ids.push_back(id);
  std::vector<std::string> commands =
      names("",
            "clear_watch_folder, default_mail_app_status, open_external, open_oauth_window, "
            "pick_watch_folder, print_pdf, read_watch_file, save_to_downloads, "
            "scan_watch_folder, set_badge_count, set_default_mail_app, watch_folder_status, "
            "window_close, window_maximize, window_minimize");
  std::vector<std::string> expected_ids;
  // The expected list is every allow identifier in the commands' listed order, then every deny
  // identifier in the same order.
  for (const auto& c : commands) expected_ids.push_back("allow-" + hyphenated(c));
  for (const auto& c : commands) expected_ids.push_back("deny-" + hyphenated(c));
  EXPECT_EQ(ids, expected_ids);
  EXPECT_EQ(app.permissions.at("allow-read-watch-file").allowed_commands,
            std::vector<std::string>{"read_watch_file"});
  EXPECT_TRUE(app.permissions.at("allow-read-watch-file").denied_commands.empty());
  EXPECT_EQ(app.permissions.at("deny-print-pdf").denied_commands,
            std::vector<std::string>{"print_pdf"});

  // The umbrella: no permissions, only the nine groups' sets.
  const auto& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  // Members keep the manifest's own order, which is not alphabetical, and each is written
  // "core:<group>:default".
  EXPECT_EQ(core.default_set->members,
            names("core:",
                  "path:default, event:default, window:default, webview:default, "
                  "app:default, image:default, resources:default, menu:default, "
                  "tray:default"));

  // The stored order "ask, confirm, message, save, open" is kept exactly; the members are not
  // re-sorted.
  EXPECT_EQ(manifests().at("dialog").default_set->members,
            names("allow-", "ask, confirm, message, save, open"));
  EXPECT_EQ(manifests().at("shell").default_set->members, names("allow-", "open"));
  EXPECT_EQ(manifests().at("core:event").default_set->members,
            names("allow-", "listen, unlisten, emit, emit-to"));

  // Every member names an "allow-" permission of its own manifest, or another manifest's set.
  for (const auto& [key, m] : manifests()) {
    if (!m.default_set) continue;
    for (const std::string& member : m.default_set->members) {
      // The last colon splits a cross-manifest member such as "core:path:default" into the
      // manifest key "core:path" and the set name "default". A member with no colon must be a
      // permission of the same manifest.
      auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        EXPECT_TRUE(member.starts_with("allow-") && m.permissions.contains(member))
            << key << " " << member;
      } else {
        EXPECT_EQ(member.substr(colon + 1), "default") << key << " " << member;
        auto other = manifests().find(member.substr(0, colon));
        EXPECT_TRUE(other != manifests().end() && other->second.default_set)
            << key << " " << member;
      }
    }
  }
}

TEST(GrantTable, CountsNamesAndOrder) {
  const CommandGrantTable& table = grants();
  std::vector<std::string> table_names;
  size_t total = 0, window_patterns = 0, url_patterns = 0;
  std::vector<std::string> held_twice;
  // Iterates in the table's key order, which is compared against the sorted granted names at the
  // end.
  for (const auto& [name, list] : table) {
    table_names.push_back(name);
    total += list.size();
    // A list of ten holds the five-grant run twice, as EveryListIsRunsOfTheFiveGrants requires;
    // four names have one.
    if (list.size() == 10) held_twice.push_back(name);
    for (const CommandGrant& g : list) {
      window_patterns += g.window_patterns.size();
      url_patterns += std::holds_alternative<zorvane::GrantOriginRemote>(g.origin);
    }
  }
  EXPECT_EQ(table.size(), 135u);
  // 131 names of five grants plus 4 names of ten gives 655 + 40 = 695.
  EXPECT_EQ(total, 695u);
  // Every grant carries two window patterns: 695 × 2 = 1390.
  EXPECT_EQ(window_patterns, 1390u);
  // Four of every five grants are remote, leaving one local: 695 × 4 / 5 = 556.
  EXPECT_EQ(url_patterns, 556u);
  EXPECT_EQ(held_twice,
            (std::vector<std::string>{
                "plugin:notification|is_permission_granted", "plugin:notification|notify",
                "plugin:notification|request_permission", "plugin:window|is_maximized"}));

  // Ascending byte order, and exactly the granted names.
  std::vector<std::string> expected = granted_names();
  // Sorts by unsigned byte value, so the order would also hold for bytes above 0x7F. For example
  // "plugin:…" sorts before "print_pdf", because 'l' < 'r'.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  EXPECT_EQ(table_names, expected);
}

TEST(GrantTable, EveryListIsRunsOfTheFiveGrants) {
  // Each run is local, then the primary domain and its subdomains, then the second domain and its
  // subdomains, in that order.
  const std::string p(build_hosts::kPrimaryDomain), s(build_hosts::kSecondDomain);
  const std::vector<std::string> run = {"local", "https://" + p + "/*", "https://*." + p + "/*",
                                        "https://" + s + "/*", "https://*." + s + "/*"};
  for (const auto& [name, list] : grants()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(list.size() == 5 || list.size() == 10);
    for (size_t i = 0; i < list.size(); ++i) {
      const CommandGrant& g = list[i];
      // i % 5 makes a ten-grant list repeat the same run.
      EXPECT_EQ(origin_text(g), run[i % 5]);
      ASSERT_EQ(g.window_patterns.size(), 2u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_EQ(g.window_patterns[1].text(), "oauth");
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_key);
    }
  }
}

TEST(GrantTable, ManifestCommandsAreGrantedOrRefused) {
  const CommandGrantTable& table = grants();
  auto refused = refused_commands();
  size_t granted = 0, not_granted = 0;
  for (const auto& [key, m] : manifests()) {
    // A manifest with nothing refused gets an empty list from operator[].
    std::vector<std::string> expected_refused = refused[key];
    for (const std::string& command : commands_of(m)) {
      bool in_table = table.contains(page_name(key, command));
      bool listed_refused = std::find(expected_refused.begin(), expected_refused.end(), command) !=
                            expected_refused.end();
      // Each command must be either in the table or on the refused list, never both and never
      // neither. For example core:window allows 78 commands: 35 are granted as "plugin:window|…"
      // and 43 are refused.
      EXPECT_NE(in_table, listed_refused) << key << " " << command;
      (in_table ? granted : not_granted)++;
    }
  }
  EXPECT_EQ(granted, 135u);
  EXPECT_EQ(not_granted, 76u);
}

TEST(GrantTable, APatternThatDoesNotCompileFailsTheBuild) {
  // A primary domain containing parentheses must make the build fail, not yield a partial table,
  // and the error text must quote that domain.
  auto built = build_command_grant_table(manifests(), "nimbra.app(x)", build_hosts::kSecondDomain);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("nimbra.app(x)"), std::string::npos) << built.error();
}

// The decisions the bridge gets: which grants match a call from a window on a page.
TEST(AccessRule, WindowOriginCommandTable) {
  auto context = build_app_context(make_embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  const zorvane::CommandAuthority& authority = *context->authority;
  const std::string p(build_hosts::kPrimaryDomain), s(build_hosts::kSecondDomain);
  // The four remote patterns; each case names the ones it expects to match, in grant-list order.
  const std::string P = "https://" + p + "/*", subP = "https://*." + p + "/*";
  const std::string S = "https://" + s + "/*", subS = "https://*." + s + "/*";

  struct Case {
    std::string window;
    std::string webview;
    std::string page;  // "local", or the calling page's address
    std::string command;
    std::vector<std::string> matched;  // origins of the matching grants; empty: refused
  };
  const std::string app = "https://" + p + "/app/";
  // The cases show the following. Only https matches. Query and fragment are ignored. A subdomain
  // matches only the "*." pattern. Hosts that merely contain or prefix a domain match nothing.
  // Window labels are case-sensitive, and only "main" and "oauth" pass. Matching uses the window
  // label and ignores the web-view label. Command names must match exactly, including the
  // "plugin:<group>|" prefix. A name held twice returns both of its grants.
  const std::vector<Case> cases = {
      {"main", "main", app, "read_watch_file", {P}},
      {"main", "main", "http://" + p + "/app/", "read_watch_file", {}},
      {"oauth", "oauth", "https://login." + s + "/sso?x=1#y", "read_watch_file", {subS}},
      {"oauth", "oauth", "https://" + s + "/", "read_watch_file", {S}},
      {"main", "main", "https://mail." + p + "/app/", "read_watch_file", {subP}},
      {"oauth", "oauth", "https://accounts.google.com/signin", "read_watch_file", {}},
      {"oauth", "oauth", "https://login.microsoftonline.com/common", "read_watch_file", {}},
      {"main", "main", "https://not" + p + "/app/", "read_watch_file", {}},
      {"main", "main", "https://evil-" + s + "/", "read_watch_file", {}},
      {"main", "main", "https://" + p + ".example.com/", "read_watch_file", {}},
      {"settings", "settings", app, "read_watch_file", {}},
      {"settings", "settings", "local", "read_watch_file", {}},
      {"Main", "Main", "local", "read_watch_file", {}},
      {"", "", "local", "read_watch_file", {}},
      {"other", "main", "local", "read_watch_file", {}},  // a web-view label is no window label
      {"oauth", "popup", "local", "read_watch_file", {"local"}},
      {"main", "main", app, "plugin:window|internal_toggle_maximize", {P}},
      {"main", "main", "local", "plugin:window|internal_toggle_maximize", {"local"}},
      {"main", "main", app, "plugin:window|start_dragging", {}},
      {"main", "main", "local", "plugin:window|start_dragging", {}},
      {"main", "main", app, "plugin:dialog|ask", {}},
      {"main", "main", "local", "plugin:dialog|confirm", {}},
      {"main", "main", app, "plugin:dialog|message", {}},
      {"main", "main", app, "plugin:dialog|open", {}},
      {"main", "main", app, "plugin:dialog|save", {}},
      {"main", "main", app, "plugin:shell|execute", {}},
      {"main", "main", "local", "plugin:shell|execute", {}},
      {"main", "main", app, "plugin:shell|open", {P}},
      {"main", "main", app, "read_watch_fils", {}},
      {"main", "main", "local", "window_minimise", {}},
      {"main", "main", "local", "plugin:window", {}},
      {"main", "main", "local", "plugin:window|", {}},
      {"main", "main", "local", "close", {}},  // a group command needs its group
      {"main", "main", app, "plugin:window|is_maximized", {P, P}},
      {"main", "main", "local", "plugin:window|is_maximized", {"local", "local"}},
      {"oauth", "oauth", "https://a.b." + s + "/", "plugin:notification|notify", {subS, subS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.page + " " + c.command);
    zorvane::CallOrigin origin;
    // For "local" the origin stays default-constructed, which the final loop also passes as {} for
    // the stub page.
    if (c.page != "local") {
      auto url = nimbra::url::parse(c.page);
      ASSERT_TRUE(url) << url.error();
      origin = {zorvane::CallOriginKind::Remote, std::move(*url)};
    }
    // A failed result means refused; a successful one lists every matching grant in table order,
    // so is_maximized from the app page yields P twice.
    auto result = zorvane::check_command_access(authority, c.command, c.window, c.webview, origin);
    std::vector<std::string> matched;
    if (result) {
      EXPECT_FALSE(result->empty()) << "a match is never an empty list";
      for (const CommandGrant& g : *result) matched.push_back(origin_text(g));
    }
    EXPECT_EQ(matched, c.matched);
  }

  // The local stub page may call every granted name, from both windows.
  for (const std::string& name : granted_names()) {
    for (const char* window : {"main", "oauth"}) {
      EXPECT_TRUE(zorvane::check_command_access(authority, name, window, window, {}))
          << window << " " << name;
    }
  }
}

TEST(AccessRule, ACommandTheDeniedTableHoldsIsRefused) {
  zorvane::ResolvedAccess resolved;
  // The authority is assembled by hand: the full allowed table, plus the same grants for
  // read_watch_file entered as denied.
  resolved.has_app_manifest = true;
  resolved.allowed = grants();
  resolved.denied["read_watch_file"] = grants().at("read_watch_file");
  auto authority = zorvane::create_command_authority({}, std::move(resolved));
  // The deny entry wins even though an identical allow grant matches. Other commands, such as
  // print_pdf, are unaffected.
  EXPECT_FALSE(zorvane::check_command_access(*authority, "read_watch_file", "main", "main", {}));
  EXPECT_TRUE(zorvane::check_command_access(*authority, "print_pdf", "main", "main", {}));
}

}  // namespace
}  // namespace nimbra::config
