/*
 * Drives the notification and dialog components and the built-in window and app command groups
 * through a headless driver, calling each command by name from the window main and checking both
 * its answer and what the driver recorded. Every test starts an app with testing::start_app,
 * passing the command names the page may call and the components that handle them; a name that is
 * granted but has no handler is answered with "Command <name> not found". Window effects,
 * notification events and service effects are checked after driver.drain(). Arguments of the wrong
 * type are refused before any dialog or notification reaches the driver.
 */
#include <gtest/gtest.h>

#include <future>

#include "components_fixture.h"
#include "zorvane/components/components.h"

namespace zorvane {
namespace {

TEST(ComponentsNotification, NotifyShowsASystemNotificationAndPermissionIsGranted) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(
      driver,
      {"plugin:notification|notify", "plugin:notification|request_permission",
       "plugin:notification|is_permission_granted", "plugin:notification|permission_state"},
      {notification_component()});
  ASSERT_TRUE(app);
  // The permission answers come back as plain values: request_permission and permission_state give
  // the string "granted", while is_permission_granted gives a boolean.
  EXPECT_EQ(driver.invoke("main", "plugin:notification|request_permission").value, "granted");
  EXPECT_EQ(driver.invoke("main", "plugin:notification|permission_state").value, "granted");
  EXPECT_EQ(driver.invoke("main", "plugin:notification|is_permission_granted").value, true);

  // Puts the fields in an "options" member, which is where notify reads them; a call without that
  // member is refused as missing a required key, as the arguments test below shows.
  auto notify = [&](Json options) {
    return driver.invoke("main", "plugin:notification|notify", {{"options", std::move(options)}});
  };
  // The answer is the notification's id, which the page's events name.
  auto first = notify({{"title", "Invoice paid"}, {"body", "INV-7"}, {"tag", "inv"}});
  ASSERT_TRUE(first.resolved()) << first.error();
  // A missing title gets its own message. Neither this call nor the refused one below leaves an
  // entry in driver.notifications(), which is why three entries are expected later, not five.
  EXPECT_EQ(notify({{"body", "no title"}}).error(), "a notification needs a title");
  // No service took it: the page is told so, and nothing is shown.
  driver.refuse_notifications("no notification service took the notification (none)");
  EXPECT_EQ(notify({{"title", "Lost"}, {"tag", "inv"}}).error(),
            "no notification service took the notification (none)");
  driver.refuse_notifications(std::nullopt);
  // The same tag takes the place of the one shown, which the page hears close; another
  // tag does not.
  auto second = notify({{"title", "Invoice sent"}, {"tag", "inv"}});
  auto other = notify({{"title", "Other"}, {"tag", "x"}});
  ASSERT_TRUE(second.resolved() && other.resolved());
  auto seen = driver.notifications();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].title, "Invoice paid");
  EXPECT_EQ(seen[0].body, "INV-7");
  // replaces holds the id of the notification that a new one takes the place of, and 0 for none.
  // seen[1] shares the tag inv with the first and names its id; seen[2], tagged x, replaces
  // nothing. The refused "Lost" call also used tag inv but displaced nothing, since seen[1] still
  // names the first id.
  EXPECT_EQ(seen[0].replaces, 0u);
  EXPECT_EQ(seen[1].replaces, first.value.get<NotificationId>());
  EXPECT_EQ(seen[2].replaces, 0u);
  // Looks for an exact event call among every script run in main. An id that dumps as 4 with type
  // close is sought as notification._event(4,'close'), so the id must be written the way
  // Json::dump writes it.
  auto told = [&](const Json& id, const char* type) {
    std::string call = "notification._event(" + id.dump() + ",'" + type + "')";
    for (const auto& script : driver.scripts("main"))
      if (script.find(call) != std::string::npos) return true;
    return false;
  };
  // The first notification hears close because the second one, with the same tag, replaced it; the
  // second has not been closed yet.
  EXPECT_TRUE(told(first.value, "close"));
  EXPECT_FALSE(told(second.value, "close"));

  // A click brings the window forward and reaches the page; so does the closing, after
  // which nothing more is heard of it.
  const auto id = second.value.get<NotificationId>();
  driver.notification_event(id, NotificationEvent::Clicked);
  ASSERT_TRUE(driver.drain());
  // A click on the current notification raises main in these three steps, in this order, and the
  // page is also told of the click.
  EXPECT_EQ(driver.actions("main"),
            (std::vector<WindowAction>{WindowAction::Unminimize, WindowAction::Show,
                                       WindowAction::Focus}));
  EXPECT_TRUE(told(second.value, "click"));
  // Once Closed is delivered, the second id is finished. Neither the click that follows nor a
  // click on the already replaced first id changes anything: the action count stays at 3 and the
  // first never hears a click.
  driver.notification_event(id, NotificationEvent::Closed);
  driver.notification_event(id, NotificationEvent::Clicked);
  driver.notification_event(first.value.get<NotificationId>(), NotificationEvent::Clicked);
  ASSERT_TRUE(driver.drain());
  EXPECT_TRUE(told(second.value, "close"));
  EXPECT_EQ(driver.actions("main").size(), 3u);
  EXPECT_FALSE(told(first.value, "click"));
}

TEST(ComponentsCoreGroups, WindowAppAndUnhandledCommands) {
  headless::HeadlessDriver driver;
  // inner_size and path|join are granted but have no handler, which the end of the test relies on.
  // No component list is passed, so the window and app groups answer without one.
  const std::vector<std::string> granted = {"plugin:window|minimize",
                                            "plugin:window|is_maximized",
                                            "plugin:window|internal_toggle_maximize",
                                            "plugin:window|start_dragging",
                                            "plugin:window|hide",
                                            "plugin:window|inner_size",
                                            "plugin:app|name",
                                            "plugin:app|version",
                                            "plugin:app|identifier",
                                            "plugin:path|join"};
  auto app = testing::start_app(driver, granted);
  ASSERT_TRUE(app);

  EXPECT_EQ(driver.invoke("main", "plugin:app|name").value, "Nimbra Test");
  EXPECT_EQ(driver.invoke("main", "plugin:app|version").value, "9.8.7");
  EXPECT_EQ(driver.invoke("main", "plugin:app|identifier").value, "ai.nimbra.test");

  EXPECT_EQ(driver.invoke("main", "plugin:window|is_maximized").value, false);
  // The toggle resolves at once, but the maximized state changes only once the driver drains, so
  // the drain before the next query is needed for it to read true.
  EXPECT_TRUE(driver.invoke("main", "plugin:window|internal_toggle_maximize").resolved());
  ASSERT_TRUE(driver.drain());
  EXPECT_EQ(driver.invoke("main", "plugin:window|is_maximized").value, true);
  // Toggling while maximized records Unmaximize. start_dragging is not among the window actions;
  // it is counted separately, by drag_starts.
  EXPECT_TRUE(driver.invoke("main", "plugin:window|internal_toggle_maximize").resolved());
  EXPECT_TRUE(driver.invoke("main", "plugin:window|minimize").resolved());
  EXPECT_TRUE(driver.invoke("main", "plugin:window|start_dragging").resolved());
  ASSERT_TRUE(driver.drain());
  EXPECT_EQ(driver.actions("main"),
            (std::vector<WindowAction>{WindowAction::Maximize, WindowAction::Unmaximize,
                                       WindowAction::Minimize}));
  EXPECT_EQ(driver.drag_starts("main"), 1);
  EXPECT_EQ(driver.invoke("main", "plugin:window|hide", {{"label", "nope"}}).error(),
            "window `nope` not found");

  // Granted, but no handler takes them.
  EXPECT_EQ(driver.invoke("main", "plugin:window|inner_size").error(),
            "Command inner_size not found");
  EXPECT_EQ(driver.invoke("main", "plugin:path|join").error(), "Command join not found");
}

TEST(ComponentsDialog, PageCommandsUseTheNativeDialogs) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(
      driver, {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message"},
      {dialog_component()});
  ASSERT_TRUE(app);
  // Answers are queued ahead and used in order, one per dialog shown: the path goes to the open
  // call, and the empty optional makes the save call resolve to null.
  driver.queue_dialog_answer(std::optional<FilePath>(std::filesystem::path("/srv/docs")));
  driver.queue_dialog_answer(std::optional<FilePath>());
  auto picked = driver.invoke("main", "plugin:dialog|open",
                              {{"options", {{"directory", true}, {"title", "Pick"}}}});
  EXPECT_EQ(picked.value, "/srv/docs");
  auto saved =
      driver.invoke("main", "plugin:dialog|save",
                    {{"options",
                      {{"defaultPath", "/home/ann/bill.pdf"},
                       {"filters", Json::array({{{"name", "PDF"}, {"extensions", {"pdf"}}}})}}}});
  EXPECT_TRUE(saved.resolved() && saved.value.is_null()) << saved.error();
  auto asked = driver.dialogs();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].folder.title, "Pick");
  // For the save dialog, defaultPath is split into a suggested file name, bill.pdf, and the folder
  // the dialog starts in, /home/ann.
  EXPECT_EQ(asked[1].save.suggested_name, "bill.pdf");
  EXPECT_EQ(asked[1].save.start, std::filesystem::path("/home/ann"));
  EXPECT_EQ(asked[1].save.filters.at(0).extensions, std::vector<std::string>{"pdf"});

  // Null members are as absent ones.
  driver.queue_dialog_answer(std::optional<FilePath>());
  driver.queue_dialog_answer(std::optional<FilePath>());
  EXPECT_TRUE(driver
                  .invoke("main", "plugin:dialog|open",
                          {{"options", {{"directory", true}, {"title", nullptr}}}})
                  .resolved());
  EXPECT_TRUE(
      driver
          .invoke("main", "plugin:dialog|save",
                  {{"options",
                    {{"filters", Json::array({{{"name", nullptr}, {"extensions", nullptr}}})}}}})
          .resolved());
  asked = driver.dialogs();
  ASSERT_EQ(asked.size(), 4u);
  // A null title reads as an empty one; a null filter name and a null extension list read as an
  // empty name and an empty list.
  EXPECT_EQ(asked[2].folder.title, "");
  EXPECT_EQ(asked[3].save.filters.at(0).name, "");
  EXPECT_TRUE(asked[3].save.filters.at(0).extensions.empty());
  // None of these sets directory to true: options is absent, null or empty, or sets it false. Each
  // is refused with the same message, because open here picks folders alone.
  for (const Json& args :
       {Json::object(), Json{{"options", nullptr}}, Json{{"options", Json::object()}},
        Json{{"options", {{"directory", false}}}}})
    EXPECT_EQ(driver.invoke("main", "plugin:dialog|open", args).error(),
              "only folders can be picked here")
        << args;
  EXPECT_EQ(driver.invoke("main", "plugin:dialog|message", {{"message", "hi"}}).error(),
            "Command message not found");
}

// A member of another type than the command reads is refused before anything is shown, in the
// words of the argument reader, with the argument that holds it.
TEST(ComponentsArguments, MistypedOptionsAreRefusedAndNothingIsShown) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(
      driver, {"plugin:dialog|open", "plugin:dialog|save", "plugin:notification|notify"},
      {dialog_component(), notification_component()});
  ASSERT_TRUE(app);
  // Each case holds one call and the reason expected after the fixed prefix that names the options
  // argument and the command.
  struct Case {
    const char* command;
    const char* args;
    const char* reason;  // after "invalid args `options` for command `{command}`: "
  };
  // Members nested deeper, such as a filter's extensions, are still reported under the options
  // argument. A missing options member gives a missing-key reason in place of a type one, under
  // the same prefix.
  const Case cases[] = {
      {"plugin:dialog|open", R"({"options": "Pick"})",
       R"(invalid type: string "Pick", expected a map)"},
      {"plugin:dialog|open", R"({"options": {"directory": "yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"plugin:dialog|open", R"({"options": {"directory": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {"plugin:dialog|open", R"({"options": {"directory": true, "title": 7}})",
       "invalid type: integer `7`, expected a string"},
      {"plugin:dialog|open", R"({"options": {"directory": false, "defaultPath": ["/tmp"]}})",
       "invalid type: sequence, expected a string"},
      {"plugin:dialog|save", R"({"options": [1]})", "invalid type: sequence, expected a map"},
      {"plugin:dialog|save", R"({"options": {"title": false}})",
       "invalid type: boolean `false`, expected a string"},
      {"plugin:dialog|save", R"({"options": {"defaultPath": 2.5}})",
       "invalid type: floating point `2.5`, expected a string"},
      {"plugin:dialog|save", R"({"options": {"filters": {"name": "PDF"}}})",
       "invalid type: map, expected a sequence"},
      {"plugin:dialog|save", R"({"options": {"filters": ["PDF"]}})",
       R"(invalid type: string "PDF", expected a map)"},
      {"plugin:dialog|save", R"({"options": {"filters": [{"name": 1, "extensions": ["pdf"]}]}})",
       "invalid type: integer `1`, expected a string"},
      {"plugin:dialog|save", R"({"options": {"filters": [{"name": "PDF", "extensions": "pdf"}]}})",
       R"(invalid type: string "pdf", expected a sequence)"},
      {"plugin:dialog|save", R"({"options": {"filters": [{"name": "PDF", "extensions": [1]}]}})",
       "invalid type: integer `1`, expected a string"},
      {"plugin:notification|notify", R"({})",
       "command plugin:notification|notify missing required key options"},
      {"plugin:notification|notify", R"({"options": "Paid"})",
       R"(invalid type: string "Paid", expected a map)"},
      {"plugin:notification|notify", R"({"options": {"title": 5}})",
       "invalid type: integer `5`, expected a string"},
      {"plugin:notification|notify", R"({"options": {"title": "Paid", "body": {}}})",
       "invalid type: map, expected a string"},
      {"plugin:notification|notify", R"({"options": {"title": "Paid", "tag": true}})",
       "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // For the first case the whole expected text is: invalid args `options` for command
    // `plugin:dialog|open`: invalid type: string "Pick", expected a map.
    EXPECT_EQ(driver.invoke("main", c.command, Json::parse(c.args)).error(),
              "invalid args `options` for command `" + std::string(c.command) + "`: " + c.reason);
  }
  // Draining first lets any posted work run, so empty records show that no refused call reached a
  // dialog or a notification.
  ASSERT_TRUE(driver.drain());
  EXPECT_TRUE(driver.dialogs().empty());
  EXPECT_TRUE(driver.notifications().empty());
}

TEST(ComponentsPlatform, ServicesCalledFromAWorkerRunOnTheMainThread) {
  headless::HeadlessDriver driver;
  // No command is granted and no component is added: the services are called as functions on the
  // app handle, not from a page.
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  // The driver is primed with the clipboard text and with the answer the responder action returns;
  // the worker's checks read both back.
  driver.set_clipboard("pasted \"text\"");
  driver.set_responder_answer(false);
  // std::launch::async runs the lambda on a new thread and get() waits for it, so every call below
  // is made off the main thread. EXPECT failures raised there still count toward this test.
  std::async(std::launch::async, [&] {
    set_badge_label(app, "7");
    EXPECT_EQ(clipboard_text(app), "pasted \"text\"");
    EXPECT_FALSE(send_responder_action(app, "orderFrontCharacterPalette:"));
    EXPECT_TRUE(set_default_handler_for_scheme(app, "mailto", "ai.nimbra.mail").ok());
    EXPECT_EQ(default_handler_for_scheme(app, "mailto"), "ai.nimbra.mail");
    EXPECT_TRUE(present_pdf_print_dialog(app, "/tmp/a.pdf"));
  }).get();
  ASSERT_TRUE(driver.drain());
  EXPECT_EQ(driver.badge_labels(), std::vector<std::string>{"7"});
  EXPECT_EQ(driver.responder_actions(), std::vector<std::string>{"orderFrontCharacterPalette:"});
  EXPECT_EQ(driver.print_requests(), std::vector<std::filesystem::path>{"/tmp/a.pdf"});
}

}  // namespace
}  // namespace zorvane
