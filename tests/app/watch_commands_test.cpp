// The five watched-folder commands end to end, with scripted picker answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "src/watch_folder.h"
#include "tests/app/commands_fixture.h"
#include "tests/child_process.h"

namespace nimbra::watch_folder {
namespace {

using zorvane::FilePath;
using zorvane::headless::DialogRecord;

// The helpers answer with the command's reply text. A JSON body is given as is, and a refusal as
// "rejected: " followed by the message.
class WatchCommands : public nimbra::testing::HeadlessApp {
 protected:
  // The answer is queued before the command is invoked because pick_watch_folder opens the folder
  // dialog, which takes the queued answer. std::nullopt plays a cancelled dialog.
  std::string pick(std::optional<FilePath> answer) {
    driver_.queue_dialog_answer(std::move(answer));
    return answer_of("pick_watch_folder");
  }
  std::string pick(const fs::path& path) { return pick(std::optional<FilePath>(path)); }
  std::string read_file(const std::string& rel) {
    return answer_of("read_watch_file", {{"relPath", rel}});
  }
  // The raw bytes of the stored setting, so tests can check exactly what was written or that a
  // refused pick left it alone.
  std::string stored() { return read(config_folder() / "watch_folder.json"); }
};

TEST_F(WatchCommands, NothingStored) {
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":false,"path_label":null,"available":false})");
  // With no stored folder, scan and read are refused with the same message, while clear still
  // answers null because there is nothing to delete.
  EXPECT_EQ(answer_of("scan_watch_folder"), "rejected: No folder is being watched");
  EXPECT_EQ(read_file(""), "rejected: No folder is being watched");  // before the path rules
  EXPECT_EQ(answer_of("clear_watch_folder"), "null");
  // A call without the relPath key is refused while its arguments are decoded, before the
  // command's own checks, so the text comes from the argument layer.
  EXPECT_EQ(answer_of("read_watch_file"),
            "rejected: invalid args `relPath` for command `read_watch_file`: command "
            "read_watch_file missing required key relPath");
}

TEST_F(WatchCommands, PickListReadAndForget) {
  const fs::path bills = folder("home/Documents/Bills");
  write("home/Documents/Bills/2024/March.pdf", "march");
  write("home/Documents/Bills/a.csv", "");
  write("home/Documents/Bills/B.txt", "bb");

  EXPECT_EQ(pick(bills), R"({"path_label":"Bills"})");
  ASSERT_EQ(driver_.dialogs().size(), 1u);
  const DialogRecord dialog = driver_.dialogs()[0];
  EXPECT_EQ(dialog.kind, DialogRecord::Kind::PickFolder);
  EXPECT_EQ(dialog.folder.title, "Choose a folder for Nimbra to watch");
  // The dialog opens in the user's documents folder, and its title is the only text checked.
  EXPECT_EQ(dialog.folder.start, documents_);
  EXPECT_EQ(stored(), "{\"path\":\"" + bills.string() + "\"}");

  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":true,"path_label":"Bills","available":true})");
  const std::string scan = answer_of("scan_watch_folder");
  // Scan entries carry a path relative to the watched folder with '/' separators, the size in
  // bytes and a modification time. The time is not compared because it depends on when the files
  // were written, so only the fixed prefix and a later entry's start are matched.
  EXPECT_TRUE(scan.starts_with(R"([{"rel_path":"2024/March.pdf","size":5,"modified_ms":)")) << scan;
  EXPECT_NE(scan.find(R"(},{"rel_path":"B.txt","size":2,"modified_ms":)"), std::string::npos)
      << scan;
  EXPECT_EQ(Json::parse(scan).size(), 2u);  // the empty a.csv is not listed
  // File contents come back as a JSON string of their base64 text. The empty a.csv can still be
  // read as "" even though scan leaves it out.
  EXPECT_EQ(read_file("2024/March.pdf"), "\"" + base64::encode("march") + "\"");
  EXPECT_EQ(read_file("a.csv"), R"("")");
  EXPECT_EQ(read_file(""), "rejected: empty path");
  EXPECT_EQ(read_file("../secret.pdf"), "rejected: path escapes the watched folder");

  // A cancelled pick keeps the choice; a second pick replaces it.
  EXPECT_EQ(pick(std::nullopt), "null");
  // The cancelled pick answered null and left the stored folder as it was.
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":true,"path_label":"Bills","available":true})");
  EXPECT_EQ(pick(folder("home/Tax")), R"({"path_label":"Tax"})");
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":true,"path_label":"Tax","available":true})");

  // Gone on disk: still stored, not available.
  fs::remove_all(home_ / "Tax");
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":true,"path_label":"Tax","available":false})");
  // The choice is still stored, but every command that needs the folder now refuses.
  EXPECT_EQ(answer_of("scan_watch_folder"), "rejected: The watched folder can't be found");
  // The path's form is checked before the folder is looked up, so a malformed path gets "invalid
  // path" even though the folder is gone.
  EXPECT_EQ(read_file("a//b.pdf"), "rejected: invalid path");
  EXPECT_EQ(read_file("a.pdf"), "rejected: The watched folder can't be found");

  EXPECT_EQ(answer_of("clear_watch_folder"), "null");
  // Clearing deletes the setting file itself rather than writing an empty choice.
  EXPECT_FALSE(fs::exists(config_folder() / "watch_folder.json"));
  EXPECT_EQ(answer_of("watch_folder_status"),
            R"({"configured":false,"path_label":null,"available":false})");
}

TEST_F(WatchCommands, RefusedChoicesSaveNothing) {
  ASSERT_EQ(pick(folder("home/Kept")), R"({"path_label":"Kept"})");
  fs::create_symlink(home_, dir_ / "home-link");
  // The folder exists on disk, but its name is not UTF-8. It passes the folder checks and fails
  // only when the choice is written, so the save error is what comes back.
  const fs::path odd = folder("home/bad\xFF");
  const struct {
    std::optional<FilePath> choice;
    std::string answer;
  } cases[] = {
      {FilePath(fs::path("/")), "rejected: Choose a folder of documents, not the whole disk"},
      {FilePath(home_), "rejected: Choose a folder of documents, not your whole home folder"},
      {FilePath(dir_ / "home-link"),
       "rejected: Choose a folder of documents, not your whole home folder"},
      {FilePath(*nimbra::url::parse("file:///tmp")), "rejected: Invalid folder"},
      {FilePath(fs::path("home/Kept")), "rejected: Invalid folder"},  // not absolute
      {FilePath(home_ / "missing"), "rejected: Invalid folder"},
      {FilePath(write("home/file.pdf")), "rejected: Invalid folder"},
      {FilePath(odd), "rejected: Couldn't save the folder choice"},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.choice), c.answer);
  EXPECT_EQ(stored(), "{\"path\":\"" + (home_ / "Kept").string() + "\"}");

  // A folder above the home folder is accepted.
  EXPECT_EQ(pick(home_.parent_path()),
            "{\"path_label\":\"" + home_.parent_path().filename().string() + "\"}");
}

TEST_F(WatchCommands, NoHomeFolderRefusesOnlyTheDisk) {
  driver_.set_user_folder(zorvane::UserFolder::Home, std::nullopt);
  // With no home folder known, home_ is an ordinary choice, labelled by its last name "home".
  EXPECT_EQ(pick(home_), R"({"path_label":"home"})");
  EXPECT_EQ(pick(fs::path("/")), "rejected: Choose a folder of documents, not the whole disk");
}

TEST_F(WatchCommands, NoSettingsFolder) {
  // Without a settings folder, every one of the five commands answers the same refusal, whether it
  // reads, writes or deletes the setting.
  driver_.set_user_folder(zorvane::UserFolder::Config, std::nullopt);
  const std::string message = "rejected: Couldn't find the app's settings folder";
  EXPECT_EQ(answer_of("watch_folder_status"), message);
  EXPECT_EQ(answer_of("clear_watch_folder"), message);
  EXPECT_EQ(answer_of("scan_watch_folder"), message);
  EXPECT_EQ(read_file("a.pdf"), message);
  EXPECT_EQ(pick(folder("home/Bills")), message);
}

// Lets go of every reader that waits on the FIFO at `path` (a build whose reader would wait
// there), so that a failing test ends instead of holding the worker pool.
void release_fifo_readers(const fs::path& path) {
  // At most 100 tries, 10 ms apart, so about a second in all. A non-blocking write-only open of a
  // FIFO fails when no reader has it open, which ends the loop. Each open that succeeds lets a
  // waiting reader's open return.
  for (int i = 0; i < 100; ++i) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // no reader left
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A pipe, a device, a huge file or a folder in the setting file's place is nothing stored, and
// no call waits on it: more calls at once than the pool has workers all answer, and the
// thing in its place is left as it was.
TEST_F(WatchCommands, ASettingFileThatIsNoSmallFileIsNothingStoredAndCallsAnswer) {
  const fs::path file = config_folder() / "watch_folder.json";
  fs::create_directories(config_folder());
  const std::string nothing = R"({"configured":false,"path_label":null,"available":false})";
  const std::string valid = "{\"path\":\"" + folder("home/Bills").string() + "\"}";
  // Each kind replaces the setting file with something that is no small regular file, even where
  // it would hold a valid choice.
  for (auto kind : nimbra::testing::kNotAFileKinds) {
    ASSERT_TRUE(nimbra::testing::make_not_a_file(kind, file, valid)) << name_of(kind);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<zorvane::headless::IpcAnswer>> calls;
    // 70 calls are started before any answer is awaited, so a call blocked on the file would hold
    // a worker while the others queue behind it.
    for (int i = 0; i < 70; ++i)
      calls.push_back(driver_.invoke_async("main", "watch_folder_status"));
    int answered = 0;
    for (auto& call : calls) {
      // All calls share one deadline 10 s after the start. The first call not ready by then stops
      // the counting, so the count falls short of 70 and the test fails instead of hanging.
      if (call.wait_until(started + std::chrono::seconds(10)) != std::future_status::ready) break;
      auto answer = call.get();
      if (answer.resolved() && answer.body == nothing) ++answered;
    }
    EXPECT_EQ(answered, 70) << name_of(kind);
    EXPECT_EQ(answer_of("scan_watch_folder"), "rejected: No folder is being watched")
        << name_of(kind);
    if (kind == nimbra::testing::NotAFile::Fifo) {
      // symlink_status checks the path itself without following it, showing the FIFO was neither
      // removed nor replaced.
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
      release_fifo_readers(file);
    }
  }
}
}  // namespace
}  // namespace nimbra::watch_folder
