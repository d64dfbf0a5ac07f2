/*
 * Builds the two tables the shell consults for page commands. The manifest table gives every owner
 * an allow and a deny permission per command and, for all owners but the program itself, a default
 * set. The grant table maps each page-visible command name to its grants.
 * build_command_grant_table walks the default sets listed in kGrantedDefaultSets, following
 * references into other manifests' sets. It also takes the listed single permissions and every
 * allow permission of the program's own manifest. It collects the commands these reach, then gives
 * each command one run of five grants for every time it was reached. Manifests, permissions or
 * sets that cannot be found are skipped silently.
 */
#include "config/acl.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace nimbra::config {

namespace {

using zorvane::CommandGrant;
using zorvane::CommandGrantTable;
using zorvane::ManifestTable;
using zorvane::Permission;
using zorvane::PermissionManifest;
using zorvane::PermissionSet;

// Key of the program's own manifest; page_command_name leaves its commands unprefixed.
constexpr std::string_view kAppManifest = "__app-acl__";

// One owner's commands and default set, written as space-separated text that build_manifest_table
// expands into permissions and set members.
struct ManifestSource {
  std::string_view key;
  std::string_view commands;  // separated by spaces
  // Only the program's manifest sets this false; it then has no default set, and its commands are
  // reached through their allow permissions instead.
  bool has_default_set = true;
  // The default set's members in stored order: commands whose "allow-" permission is a
  // member, or (for "core") other manifests' sets.
  std::string_view default_allows;
  // Members naming another manifest's set as "<key>:<set>"; build_manifest_table stores them ahead
  // of the allow members.
  std::string_view default_refs;
};

// Every owner of page commands: the program, the shell's core groups and their umbrella,
// and the components the program registers.
constexpr ManifestSource kManifests[] = {
    {kAppManifest,
     "clear_watch_folder default_mail_app_status open_external open_oauth_window "
     "pick_watch_folder print_pdf read_watch_file save_to_downloads scan_watch_folder "
     "set_badge_count set_default_mail_app watch_folder_status window_close window_maximize "
     "window_minimize",
     false, ""},
    {"core", "", true, "",
     "core:path:default core:event:default core:window:default core:webview:default "
     "core:app:default core:image:default core:resources:default core:menu:default "
     "core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name register_listener remove_data_store remove_listener set_app_theme "
     "set_dock_visibility supports_multiple_windows version zorvane_version",
     true,
     "version name zorvane_version identifier bundle_type register_listener remove_listener "
     "supports_multiple_windows"},
    {"core:event", "emit emit_to listen unlisten", true, "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", true,
     "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     true,
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
     "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     true, "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources", "close", true, "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
     "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     true,
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
     "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
     "set_show_menu_on_left_click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     true, "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position "
     "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
     "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
     "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
     "minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
     "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
     "set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable "
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar set_resizable "
     "set_shadow set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme "
     "set_title set_title_bar_style set_visible_on_all_workspaces show start_dragging "
     "start_resize_dragging theme title toggle_maximize unmaximize unminimize",
     true,
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
     "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
     "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
     "primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
    {"deep-link", "get_current is_registered register unregister", true, "get_current"},
    {"dialog", "ask confirm message open save", true, "ask confirm message save open"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show",
     true,
     "is_permission_granted request_permission notify register_action_types register_listener "
     "cancel get_pending remove_active get_active check_permissions show batch list_channels "
     "delete_channel create_channel permission_state"},
    {"shell", "execute kill open spawn stdin_write", true, "open"},
    {"window-state", "filename restore_state save_window_state", true,
     "filename restore_state save_window_state"},
};

// What the grant table draws on: these manifests' default sets ...
constexpr std::string_view kGrantedDefaultSets[] = {
    "core:app",  "core:event",   "core:image",  "core:menu", "core:path",    "core:resources",
    "core:tray", "core:webview", "core:window", "deep-link", "window-state", "notification"};

// ... and these single permissions (besides every command of the program's own manifest).
struct SinglePermission {
  std::string_view manifest;
  std::string_view command;
};
// These overlap the default sets on purpose of nothing here: is_maximized is already in the
// core:window default set, and notify, request_permission and is_permission_granted are in the
// notification default set, so each is reached twice and gets two runs; shell's open is reached
// only here, since shell's default set is not drawn on.
constexpr SinglePermission kGrantedSingles[] = {
    {"core:window", "close"},
    {"core:window", "hide"},
    {"core:window", "maximize"},
    {"core:window", "minimize"},
    {"core:window", "set_focus"},
    {"core:window", "show"},
    {"core:window", "unmaximize"},
    {"core:window", "is_maximized"},
    {"notification", "notify"},
    {"notification", "request_permission"},
    {"notification", "is_permission_granted"},
    {"shell", "open"},
};

// The words of a text separated by single spaces.
std::vector<std::string_view> words(std::string_view text) {
  // Empty text gives no words, and a trailing space adds none, but a doubled space yields an empty
  // word: "a  b" gives "a", "", "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t space = text.find(' ');
    out.push_back(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return out;
}

std::string hyphenated(std::string_view command) {
  std::string text(command);
  // For example, "set_badge_count" becomes "set-badge-count", so allow_id gives
  // "allow-set-badge-count" and deny_id gives "deny-set-badge-count".
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

std::string allow_id(std::string_view command) {
  return "allow-" + hyphenated(command);
}
std::string deny_id(std::string_view command) {
  return "deny-" + hyphenated(command);
}

// The name the page sends for a command of a manifest: bare for the program's own, else
// "plugin:<group>|<command>", the group being the key without "core:".
std::string page_command_name(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  // For example, ("core:window", "close") gives "plugin:window|close", ("deep-link",
  // "get_current") gives "plugin:deep-link|get_current", and the program's "print_pdf" stays
  // "print_pdf"; the command keeps its underscores.
  std::string_view group = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + std::string(group) + "|" + std::string(command);
}

// One command paired with its owning manifest; repeats are kept so that build_command_grant_table
// can count them.
struct Reached {
  std::string manifest;
  std::string command;
};

void resolve_permission(const ManifestTable& manifests, std::string_view manifest,
                        std::string_view identifier, std::vector<Reached>& out) {
  // An unknown manifest or permission adds nothing, and a deny permission adds nothing because it
  // allows no commands.
  auto m = manifests.find(manifest);
  if (m == manifests.end()) return;
  auto p = m->second.permissions.find(identifier);
  if (p == m->second.permissions.end()) return;
  for (const std::string& command : p->second.allowed_commands) {
    out.push_back({std::string(manifest), command});
  }
}

// The commands a set allows, following references to other manifests' sets.
void resolve_set(const ManifestTable& manifests, std::string_view manifest,
                 const PermissionSet& set, std::vector<Reached>& out) {
  for (const std::string& member : set.members) {
    // Splitting at the last colon turns "core:window:default" into manifest "core:window" and set
    // "default"; a member with no colon is a permission of the current manifest.
    auto colon = member.rfind(':');
    if (colon == std::string::npos) {
      resolve_permission(manifests, manifest, member, out);
      continue;
    }
    std::string_view other = std::string_view(member).substr(0, colon);
    std::string_view set_id = std::string_view(member).substr(colon + 1);
    auto m = manifests.find(other);
    if (m == manifests.end()) continue;
    // "default" is looked up in the separately stored default_set, and any other name in
    // permission_sets; a reference to neither is ignored.
    if (set_id == "default" && m->second.default_set) {
      resolve_set(manifests, other, *m->second.default_set, out);
    } else if (auto s = m->second.permission_sets.find(set_id);
               s != m->second.permission_sets.end()) {
      resolve_set(manifests, other, s->second, out);
    }
  }
}

// Compiles fresh patterns for the window labels "main" and "oauth" on each call, so every grant
// can take ownership of its own vector.
nimbra::Result<std::vector<nimbra::LabelPattern>> window_patterns() {
  std::vector<nimbra::LabelPattern> patterns;
  for (std::string_view text : {"main", "oauth"}) {
    auto pattern = nimbra::LabelPattern::compile(text);
    if (!pattern) {
      return nimbra::err("invalid built-in window pattern `" + std::string(text) +
                         "`: " + pattern.error());
    }
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// The five grants of one run, each with patterns of its own.
nimbra::Result<void> append_grant_run(std::vector<CommandGrant>& grants, std::string_view primary,
                                      std::string_view second) {
  const std::string remote_texts[] = {
      "https://" + std::string(primary) + "/*",
      "https://*." + std::string(primary) + "/*",
      "https://" + std::string(second) + "/*",
      "https://*." + std::string(second) + "/*",
  };
  auto local_windows = window_patterns();
  // Any compile failure is returned at once, leaving grants holding whatever was appended before
  // it.
  if (!local_windows) return std::move(local_windows).take_error();
  grants.push_back({zorvane::GrantOriginLocal{}, std::move(*local_windows), {}, std::nullopt});
  for (const std::string& text : remote_texts) {
    auto pattern = nimbra::UrlPattern::compile_grant(text);
    if (!pattern) {
      return nimbra::err("invalid built-in URL pattern `" + text + "`: " + pattern.error());
    }
    auto windows = window_patterns();
    if (!windows) return std::move(windows).take_error();
    grants.push_back(
        {zorvane::GrantOriginRemote{std::move(*pattern)}, std::move(*windows), {}, std::nullopt});
  }
  return nimbra::ok();
}

}  // namespace

// For example, "core:resources" yields allow-close, deny-close and a default set holding just
// "allow-close", while "core" yields no permissions and a default set of nine references.
ManifestTable build_manifest_table() {
  ManifestTable table;
  for (const ManifestSource& source : kManifests) {
    PermissionManifest manifest;
    for (std::string_view command : words(source.commands)) {
      std::string allow = allow_id(command);
      std::string deny = deny_id(command);
      // emplace keeps the first entry when a key repeats, so a command listed twice would not
      // replace its permissions.
      manifest.permissions.emplace(allow, Permission{allow, {}, {std::string(command)}, {}});
      manifest.permissions.emplace(deny, Permission{deny, {}, {}, {std::string(command)}});
    }
    if (source.has_default_set) {
      PermissionSet set{"default", "", {}};
      for (std::string_view ref : words(source.default_refs)) set.members.emplace_back(ref);
      for (std::string_view command : words(source.default_allows)) {
        // Allow members follow the reference members, giving the stored order described on
        // default_allows.
        set.members.push_back(allow_id(command));
      }
      manifest.default_set = std::move(set);
    }
    table.emplace(std::string(source.key), std::move(manifest));
  }
  return table;
}

nimbra::Result<CommandGrantTable> build_command_grant_table(const ManifestTable& manifests,
                                                            std::string_view primary,
                                                            std::string_view second) {
  std::vector<Reached> reached;
  // "core", "dialog" and "shell" are absent from this list, so their default sets contribute
  // nothing.
  for (std::string_view key : kGrantedDefaultSets) {
    auto m = manifests.find(key);
    if (m != manifests.end() && m->second.default_set) {
      resolve_set(manifests, key, *m->second.default_set, reached);
    }
  }
  for (const SinglePermission& single : kGrantedSingles) {
    resolve_permission(manifests, single.manifest, allow_id(single.command), reached);
  }
  // Each allow permission of the program's manifest allows exactly its one command, so every
  // program command is reached once here.
  if (auto app = manifests.find(kAppManifest); app != manifests.end()) {
    for (const auto& [identifier, permission] : app->second.permissions) {
      if (identifier.starts_with("allow-")) {
        resolve_permission(manifests, kAppManifest, identifier, reached);
      }
    }
  }

  // A command reached twice holds its run of grants twice.
  std::map<std::string, int, std::less<>> runs;
  // Keys are page names, so the table ends up in sorted name order, and
  // "plugin:window|is_maximized", reached once by its default set and once as a single, counts 2.
  for (const Reached& r : reached) ++runs[page_command_name(r.manifest, r.command)];

  CommandGrantTable table;
  for (const auto& [name, count] : runs) {
    std::vector<CommandGrant> grants;
    // A command reached once gets 5 grants; one reached twice gets 10, with the second run
    // identical to the first.
    for (int i = 0; i < count; ++i) {
      // Any pattern failure abandons the whole table rather than omitting one command.
      if (auto added = append_grant_run(grants, primary, second); !added) {
        return std::move(added).take_error();
      }
    }
    table.emplace(name, std::move(grants));
  }
  return table;
}

}  // namespace nimbra::config
