// Command bodies on the worker pool: bodies that block on a dialog do not hold up other
// calls, and stopping the app while they wait ends cleanly.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "core_harness.h"
#include "zorvane/reply.h"

namespace zorvane {
namespace {

using headless::HeadlessDriver;
using headless::IpcAnswer;

// "pick" waits in the folder dialog; "ping" answers at once. Both run as tasks.
AppBuilder dialog_app() {
  // The handler claims a command by returning true after starting its body with run_on_worker; any
  // other name gets false.
  auto builder = create_app_builder();
  builder.set_command_handler([](CommandCall& call) {
    if (call.name == "pick") {
      (void)run_on_worker(call, [](CommandCall& call) -> Reply {
        auto choice = pick_folder_dialog(inject_app_handle(call), "Choose", std::nullopt);
        if (!choice) return Error{choice.error()};
        // When the dialog answers with a filesystem path, the call resolves to that path as a
        // string; any other answer resolves to null.
        const auto* path = *choice ? std::get_if<std::filesystem::path>(&**choice) : nullptr;
        return path ? Json(path->string()) : Json();
      });
      return true;
    }
    if (call.name == "throw") {
      (void)run_on_worker(call,
                          [](CommandCall&) -> Reply { throw std::runtime_error("bad read"); });
      return true;
    }
    if (call.name == "ping") {
      (void)run_on_worker(call, [](CommandCall&) { return Json("pong"); });
      return true;
    }
    return false;
  });
  builder.set_setup_hook([](const AppHandle& app) -> Result<void> {
    auto window = open_window(app, core_test::window_named("main"));
    if (!window) return Error{window.error()};
    return {};
  });
  return builder;
}

// Eight pick bodies are held in the dialog at once. ping must still answer, so the held bodies do
// not block other calls, and a zero-length wait shows that every pick is still pending.
TEST(CommandTasks, ACallStillAnswersWhileEightBodiesWaitOnDialogs) {
  HeadlessDriver driver;
  driver.hold_dialogs(true);
  ASSERT_TRUE(
      driver
          .start(dialog_app(), core_test::test_context(core_test::test_authority({"pick", "ping"})))
          .ok());
  std::vector<std::future<IpcAnswer>> picks;
  for (int i = 0; i < 8; ++i) picks.push_back(driver.invoke_async("main", "pick"));
  ASSERT_TRUE(driver.wait_for_held_dialogs(8));

  IpcAnswer ping = driver.invoke("main", "ping");
  ASSERT_TRUE(ping.resolved());
  EXPECT_EQ(ping.value, "pong");
  for (auto& pick : picks)
    EXPECT_EQ(pick.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // One release answers all eight held dialogs with the same path.
  driver.release_dialogs(std::optional<FilePath>(std::filesystem::path("/home/u/Docs")));
  for (auto& pick : picks) {
    IpcAnswer answer = pick.get();
    ASSERT_TRUE(answer.resolved());
    EXPECT_EQ(answer.value, "/home/u/Docs");
  }
  EXPECT_TRUE(driver.stop().ok());
}

TEST(CommandTasks, ABodyThatThrowsRejectsItsCallAndTheAppGoesOn) {
  HeadlessDriver driver;
  ASSERT_TRUE(driver
                  .start(dialog_app(),
                         core_test::test_context(core_test::test_authority({"throw", "ping"})))
                  .ok());
  IpcAnswer thrown = driver.invoke("main", "throw");
  ASSERT_TRUE(thrown.rejected());
  // The exception does not escape the worker: the call is rejected with this text, and the next
  // call is still answered.
  EXPECT_EQ(thrown.error(), "Command throw ended without an answer");
  EXPECT_EQ(driver.invoke("main", "ping").value, "pong");
  EXPECT_TRUE(driver.stop().ok());
}

TEST(CommandTasks, StoppingWhileBodiesWaitEndsTheirCallsCleanly) {
  HeadlessDriver driver;
  driver.hold_dialogs(true);
  ASSERT_TRUE(
      driver.start(dialog_app(), core_test::test_context(core_test::test_authority({"pick"})))
          .ok());
  std::vector<std::future<IpcAnswer>> picks;
  for (int i = 0; i < 3; ++i) picks.push_back(driver.invoke_async("main", "pick"));
  ASSERT_TRUE(driver.wait_for_held_dialogs(3));
  // Stopping while three bodies are held still ends with status 0, and each pending call comes
  // back Dropped.
  auto status = driver.stop();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  // The page would see its pending calls fail; none is left hanging.
  for (auto& pick : picks) EXPECT_EQ(pick.get().kind, IpcAnswer::Kind::Dropped);
}

}  // namespace
}  // namespace zorvane
