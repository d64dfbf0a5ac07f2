/*
 * Checks that file dialogs asked from a worker block until the headless driver hands over a queued
 * answer, and that the driver records each request's kind, title, start folder, name and filters.
 * The queued answers are taken in queue order, one per dialog, so the three answers queued here
 * match the three calls below in sequence. The second test shows the wait ends with an error
 * rather than hanging in two cases: when the dialog is asked on the main loop, and when the app
 * stops while a dialog is open.
 */
#include <gtest/gtest.h>

#include <future>

#include "components_fixture.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;

TEST(Dialogs, TheWorkerWaitsForTheAnswer) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  auto url = nimbra::url::parse("file:///remote/share").value();
  // An answer can be a plain path or a parsed URL, and an empty optional stands for a cancelled
  // dialog.
  driver.queue_dialog_answer(std::optional<FilePath>(std::filesystem::path("/home/ann/Docs")));
  driver.queue_dialog_answer(std::optional<FilePath>(url));
  driver.queue_dialog_answer(std::optional<FilePath>());  // cancelled

  // std::async followed by get runs the dialog on its own thread and blocks the test until it
  // returns. The dialog thread in turn waits on the driver's loop for the answer.
  auto picked =
      std::async(std::launch::async, [&] {
        return pick_folder_dialog(app, "Choose a folder", std::filesystem::path("/home/ann"));
      }).get();
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(*picked, std::optional<FilePath>(std::filesystem::path("/home/ann/Docs")));

  auto saved =
      std::async(std::launch::async, [&] {
        return save_file_dialog(app, "Save the bill", "bill.pdf", std::nullopt, {{"PDF", {"pdf"}}});
      }).get();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, std::optional<FilePath>(url));

  auto cancelled = std::async(std::launch::async, [&] {
                     return save_file_dialog(app, "", "x", std::nullopt, {});
                   }).get();
  // A cancel is a successful result that holds nullopt, not an error.
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, std::nullopt);

  // The records follow the order in which the dialogs were asked, with the cancelled one third.
  auto asked = driver.dialogs();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, headless::DialogRecord::Kind::PickFolder);
  EXPECT_EQ(asked[0].folder.title, "Choose a folder");
  EXPECT_EQ(asked[0].folder.start, std::filesystem::path("/home/ann"));
  EXPECT_EQ(asked[1].kind, headless::DialogRecord::Kind::SaveFile);
  EXPECT_EQ(asked[1].save.suggested_name, "bill.pdf");
  EXPECT_EQ(asked[1].save.title, "Save the bill");
  ASSERT_EQ(asked[1].save.filters.size(), 1u);
  EXPECT_EQ(asked[1].save.filters[0].name, "PDF");
  EXPECT_EQ(asked[1].save.filters[0].extensions, std::vector<std::string>{"pdf"});
}

TEST(Dialogs, RefusedOnTheMainThreadAndAnsweredWhenTheAppEnds) {
  headless::HeadlessDriver driver;
  auto app = testing::start_app(driver, {});
  ASSERT_TRUE(app);
  // The main thread would wait on itself.
  std::optional<Result<std::optional<FilePath>>> on_main;
  // run_on_loop runs the lambda on the main thread. There the call fails at once, and the refusal
  // leaves no dialog record.
  ASSERT_TRUE(driver.run_on_loop([&] { on_main = pick_folder_dialog(app, "t", std::nullopt); }));
  ASSERT_TRUE(on_main && !on_main->ok());
  EXPECT_EQ(on_main->error(), "pick_folder_dialog cannot wait on the main thread");
  EXPECT_TRUE(driver.dialogs().empty());

  // A dialog still open when the app ends: the waiting worker is answered, not left hanging.
  driver.hold_dialogs(true);
  auto waiting = std::async(std::launch::async,
                            [&] { return save_file_dialog(app, "", "a.txt", std::nullopt, {}); });
  // Waiting until the driver holds the request ensures that the stop below, not a queued answer,
  // is what ends the wait.
  ASSERT_TRUE(driver.wait_for_held_dialogs(1));
  ASSERT_TRUE(driver.stop().ok());
  // The 10 s bound turns a hang into a test failure instead of stalling the run.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "the application ended before the dialog was answered");
}

}  // namespace
}  // namespace zorvane
