// The dispatcher: the fifteen names, exact, each reaching its own body as a task.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/acl.h"
#include "src/build_hosts.h"
#include "src/dispatch_command.h"
#include "src/page-scripts/page_scripts.h"
#include "tests/app/commands_fixture.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// Builds the exact rejection text for a call that lacks a required key; the command name appears
// twice and the key twice.
std::string missing(const std::string& command, const std::string& key) {
  return "rejected: invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

using Dispatch = nimbra::testing::HeadlessApp;

// Each name is called with no arguments: the six that need a key reject the call and name that
// key, and the rest answer from their own bodies, so a mix-up between two names shows as a wrong
// answer.
TEST_F(Dispatch, EveryNameReachesItsOwnBody) {
  const std::string unwatched = R"({"configured":false,"path_label":null,"available":false})";
  const std::string not_default =
      R"({"supported":true,"isDefault":false,"opensSystemSettings":false})";
  const std::string is_default =
      R"({"supported":true,"isDefault":true,"opensSystemSettings":false})";
  const struct {
    std::string name, answer;
  } cases[] = {
      {"print_pdf", missing("print_pdf", "filename")},
      {"open_external", missing("open_external", "url")},
      {"set_badge_count", missing("set_badge_count", "count")},
      {"read_watch_file", missing("read_watch_file", "relPath")},
      {"open_oauth_window", missing("open_oauth_window", "url")},
      {"save_to_downloads", missing("save_to_downloads", "filename")},
      {"window_minimize", "null"},
      {"window_maximize", "null"},
      {"window_close", "null"},
      {"pick_watch_folder", "null"},  // the picker answers "nothing chosen"
      {"scan_watch_folder", "rejected: No folder is being watched"},
      {"clear_watch_folder", "null"},
      {"watch_folder_status", unwatched},
      {"default_mail_app_status", not_default},
      {"set_default_mail_app", is_default},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_of(c.name), c.answer) << c.name;
  // Only the three window commands touch the window, in call order; window_close records a Hide.
  EXPECT_EQ(driver_.actions("main"),
            (std::vector<zorvane::WindowAction>{zorvane::WindowAction::Minimize,
                                                zorvane::WindowAction::Maximize,
                                                zorvane::WindowAction::Hide}));
  // Only the one picker call opens a dialog.
  EXPECT_EQ(driver_.dialogs().size(), 1u);
}

TEST_F(Dispatch, CallsRunAsIndependentTasks) {
  // Two pickers wait on the main thread's dialogs at once; meanwhile other calls answer,
  // and two quick maximise calls both run.
  driver_.hold_dialogs(true);
  auto first = driver_.invoke_async("main", "pick_watch_folder");
  auto second = driver_.invoke_async("main", "pick_watch_folder");
  // The maximise calls are sent only after both pickers are blocked in their dialogs; if calls ran
  // one at a time, the futures below would never resolve.
  ASSERT_TRUE(driver_.wait_for_held_dialogs(2));
  auto max1 = driver_.invoke_async("main", "window_maximize");
  auto max2 = driver_.invoke_async("main", "window_maximize");
  EXPECT_TRUE(max1.get().resolved());
  EXPECT_TRUE(max2.get().resolved());
  // Two identical calls both act; nothing merges them.
  EXPECT_EQ(driver_.actions("main").size(), 2u);
  // Releasing with no path makes each picker answer null, as if nothing was chosen.
  driver_.release_dialogs(std::optional<zorvane::FilePath>());
  EXPECT_EQ(first.get().body, "null");
  EXPECT_EQ(second.get().body, "null");
}

// Each name differs from a real one by case, spacing, length or a plugin prefix, or is empty.
TEST(DispatchNames, OnlyTheExactNamesAreTaken) {
  for (const char* name : {"Print_pdf", "print_pdf ", " print_pdf", "print_pd", "print_pdfs",
                           "PRINT_PDF", "plugin:app|print_pdf", ""}) {
    zorvane::CommandCall call;
    call.name = name;
    bool answered = false;
    call.responder = [&](Result<std::string>) { answered = true; };
    // A false return means the dispatcher declined the call, leaving its name and responder
    // untouched.
    EXPECT_FALSE(dispatch_command(call)) << '"' << name << '"';
    EXPECT_EQ(call.name, name) << "the call stays with the shell";
    call.responder = nullptr;
    EXPECT_FALSE(answered);
  }
}

// A command is registered in four places tied only by its name: the dispatcher's table, the
// program's manifest, the grant table drawn from it, and the bridge method that sends it.
TEST(DispatchNames, TheManifestTheGrantsAndTheBridgeNameTheSameFifteen) {
  const auto names = command_names();
  const std::set<std::string> dispatched(names.begin(), names.end());
  // Duplicates in the dispatcher's list would shrink the set below fifteen.
  ASSERT_EQ(dispatched.size(), 15u);

  const auto manifests = config::build_manifest_table();
  std::set<std::string> manifest;
  // Gathers the allowed commands of every permission in the app's own manifest entry; at() throws
  // if that entry is absent.
  for (const auto& [id, permission] : manifests.at("__app-acl__").permissions)
    manifest.insert(permission.allowed_commands.begin(), permission.allowed_commands.end());
  EXPECT_EQ(manifest, dispatched) << "config/acl.cpp";

  auto grants = config::build_command_grant_table(manifests, build_hosts::kPrimaryDomain,
                                                  build_hosts::kSecondDomain);
  ASSERT_TRUE(grants) << grants.error();
  std::set<std::string> granted;  // the program's own are the bare names
  for (const auto& [name, grant] : *grants)
    if (!name.starts_with("plugin:")) granted.insert(name);
  EXPECT_EQ(granted, dispatched) << "the grant table";

  const std::string bridge(page_scripts::bridge);
  // Captures the first single-quoted argument of each bridge call; for example invoke('print_pdf'
  // yields print_pdf. A name with capitals or digits would not match.
  const std::regex call(R"((?:callNative|fireNative|invoke|sendFile)\('([a-z_]+)')");
  std::set<std::string> sent;
  for (auto m = std::sregex_iterator(bridge.begin(), bridge.end(), call);
       m != std::sregex_iterator(); ++m)
    sent.insert((*m)[1]);
  EXPECT_EQ(sent, dispatched) << "src/page-scripts";
}

}  // namespace
}  // namespace nimbra
