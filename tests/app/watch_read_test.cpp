// Reading one document of the watched folder: every refusal in its order, on real files,
// folders and links.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <variant>

#include "src/watch_folder.h"
#include "tests/app/watch_fixture.h"

namespace nimbra::watch_folder {
namespace {

struct Bytes {
  std::string content;
  bool operator==(const Bytes&) const = default;
};
using Outcome = std::variant<Bytes, std::string>;  // the bytes read, or the message

Outcome outcome(const Result<std::string>& r) {
  if (r.ok()) return Bytes{r.value()};
  return r.error();
}

std::string describe(const Outcome& o) {
  if (auto* b = std::get_if<Bytes>(&o)) {
    if (b->content.size() <= 16) return "bytes \"" + b->content + "\"";
    return "bytes of size " + std::to_string(b->content.size());
  }
  return std::get<std::string>(o);
}

class ReadFileIn : public nimbra::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = folder("root");
    write("root/Bills/2024/March.PDF", "march");
    write("root/a.pdf", "aaa");
    write("root/c:x.pdf", "drive");
    write("root/1/2/3/4/5/6/7/8.pdf", "eight");
    write("root/1/2/3/4/5/6/7/8/9.pdf", "nine");
    write("root/empty.pdf", "");
    folder("root/x.pdf");
    sized("root/exact.pdf", kMaxFileBytes);
    sized("root/over.pdf", kMaxFileBytes + 1);
    ASSERT_EQ(::mkfifo((root_ / "fifo.pdf").c_str(), 0600), 0);
    write("outside/secret.pdf", "secret");
    fs::create_symlink("a.pdf", root_ / "link.pdf");
    fs::create_symlink("Bills", root_ / "linkdir");
    fs::create_symlink(dir_ / "outside", root_ / "out");
  }
  fs::path root_;
};

TEST_F(ReadFileIn, ChecksRunInOrderAndReadOnlyPlainFilesBelowTheRoot) {
  using B = Bytes;
  const struct {
    std::string rel;
    Outcome expected;
  } cases[] = {
      {"Bills/2024/March.PDF", B{"march"}},
      {"Bills\\2024\\March.PDF", B{"march"}},
      {"1/2/3/4/5/6/7/8.pdf", B{"eight"}},
      {"empty.pdf", B{""}},
      {"exact.pdf", B{std::string(kMaxFileBytes, '\0')}},
      {"", "empty path"},
      {std::string("a\0.pdf", 6), "invalid path"},
      {"/a.pdf", "absolute paths are not allowed"},
      {"\\a.pdf", "absolute paths are not allowed"},
      {"a//b.pdf", "invalid path"},
      {"a/b.pdf/", "invalid path"},
      {"./a.pdf", "invalid path"},
      {"a/../b.pdf", "path escapes the watched folder"},
      {"...", "not a document"},
      {"C:x.pdf", "absolute paths are not allowed"},
      {"c:/x.pdf", "absolute paths are not allowed"},
      {"c:x.pdf", "absolute paths are not allowed"},                 // even though it exists
      {"C:/../x.pdf", "path escapes the watched folder"},            // parts come first
      {"C:/1/2/3/4/5/6/7/8.pdf", "absolute paths are not allowed"},  // drive before depth
      {"1/2/3/4/5/6/7/8/9.pdf", "path is too deep"},
      {"notes.md", "Nimbra can't read this kind of file"},
      {"pdf", "Nimbra can't read this kind of file"},
      {"a.", "Nimbra can't read this kind of file"},
      {".pdf", "not a document"},
      {"Thumbs.DB", "not a document"},
      {"Desktop.ini", "not a document"},
      {"EHTHUMBS.DB", "not a document"},
      {"Icon\r", "not a document"},
      {"__MACOSX/x.pdf", "not a document"},
      {".hidden/x.pdf", "not a document"},
      {"~$budget.xlsx", "not a document"},
      {"missing.pdf", "File not found"},
      {"a.pdf/b.pdf", "File not found"},
      {"link.pdf", "File not found"},  // a link, even to a file inside
      {"linkdir/2024/March.PDF", "File not found"},
      {"out/secret.pdf", "File not found"},
      {"x.pdf", "Not a file"},
      {"fifo.pdf", "Not a file"},
      {"over.pdf", "Bigger than 25 MB"},
  };
  for (const auto& c : cases) {
    Outcome got = outcome(read_file_in(root_, c.rel));
    EXPECT_TRUE(got == c.expected)
        << '"' << c.rel << "\": got " << describe(got) << ", expected " << describe(c.expected);
  }
}

TEST_F(ReadFileIn, UnreadableFileIsRefusedAfterTheSizeCheck) {
  fs::permissions(write("root/locked.pdf", "x"), fs::perms::none);
  sized("root/locked-big.pdf", kMaxFileBytes + 1);
  fs::permissions(root_ / "locked-big.pdf", fs::perms::none);
  EXPECT_EQ(as_unprivileged_user([&] {
              std::string wrong;
              for (const auto& [rel, expected] :
                   {std::pair<std::string, Outcome>{"a.pdf", Bytes{"aaa"}},  // reaches the folder
                    {"locked.pdf", "Couldn't read this file"},
                    {"locked-big.pdf", "Bigger than 25 MB"}}) {
                Outcome got = outcome(read_file_in(root_, rel));
                if (!(got == expected)) wrong += rel + ": got " + describe(got) + "; ";
              }
              return wrong;
            }),
            "");
}

// The races below swap the file for something else over and over while it is read. Swapping
// two names in one step (RENAME_EXCHANGE) leaves no moment where neither exists.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    ok_ = ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0;
    if (ok_)
      thread_ = std::thread([this] {
        while (!stop_) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
      });
  }
  ~Swapper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  fs::path a_, b_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ReadFileIn, ALinkSwappedInDuringTheReadIsNeverFollowed) {
  write("root/doc.pdf", "inside");
  folder("decoy");
  fs::create_symlink(dir_ / "outside/secret.pdf", dir_ / "decoy/doc.pdf");
  Swapper swapper(root_ / "doc.pdf", dir_ / "decoy/doc.pdf");
  ASSERT_TRUE(swapper.ok()) << "this file system cannot swap two names";

  // Reads until the link has turned up between the checks and the open a number of times (the
  // open refuses it), or for 5 s; an outside byte may never come back.
  std::map<std::string, int> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seen["Couldn't read this file"] < 200 && std::chrono::steady_clock::now() < until)
    ++seen[describe(outcome(read_file_in(root_, "doc.pdf")))];
  std::string all;
  for (const auto& [what, count] : seen) all += what + " x" + std::to_string(count) + "; ";
  EXPECT_EQ(seen.count("bytes \"secret\""), 0u) << all;
  EXPECT_GT(seen["bytes \"inside\""], 0) << all;
  EXPECT_GT(seen["Couldn't read this file"], 0) << "the race was never hit: " << all;
  for (const auto& [what, count] : seen) {
    EXPECT_THAT(what,
                ::testing::AnyOf("bytes \"inside\"", "File not found", "Couldn't read this file"));
  }
}

TEST_F(ReadFileIn, APipeSwappedInDuringTheReadEndsItWithoutWaiting) {
  write("root/doc.pdf", "inside");
  folder("decoy");
  ASSERT_EQ(::mkfifo((dir_ / "decoy/doc.pdf").c_str(), 0600), 0);
  auto reads = [&] {
    Swapper swapper(root_ / "doc.pdf", dir_ / "decoy/doc.pdf");
    if (!swapper.ok()) return std::string("this file system cannot swap two names");
    std::string wrong;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      std::string got = describe(outcome(read_file_in(root_, "doc.pdf")));
      if (got != "bytes \"inside\"" && got != "Not a file") wrong = got;
    }
    return wrong;
  };
  // Opening a pipe that no one writes to would wait for ever: the child that reads is bounded.
  EXPECT_EQ(nimbra::testing::run_in_child(reads, std::chrono::seconds(15)), "");
}

// How one read of `rel` went, with `file` (open on it) made to grow to 64 GiB (sparse) the
// moment the read opens it: the outcome, and the order of what inotify saw (o opened, m grown,
// a read).
std::pair<Result<std::string>, std::string> read_while_it_grows(const fs::path& root,
                                                                const char* rel, int file) {
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ::inotify_add_watch(events, (root / rel).c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY);
  std::string order;
  std::atomic<bool> read_over{false};
  std::thread grower([&] {
    for (bool last = false; !last;) {
      last = read_over;  // all the read did is queued once it is over
      pollfd p{events, POLLIN, 0};
      if (::poll(&p, 1, last ? 0 : 10) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      ssize_t n = ::read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_OPEN) {
          order += 'o';
          if (order == "o") (void)!::ftruncate(file, off_t{64} << 30);
        }
        if (e->mask & IN_MODIFY) order += 'm';
        if (e->mask & IN_ACCESS) order += 'a';
      }
      if (last) last = n <= 0;  // drained
    }
  });
  auto read = read_file_in(root, rel);
  read_over = true;
  grower.join();
  ::close(events);
  return {std::move(read), order};
}

TEST_F(ReadFileIn, AFileThatGrowsPastTheLimitDuringTheReadIsRefused) {
  const fs::path path = sized("root/grows.pdf", kMaxFileBytes);
  auto reads = [&]() -> std::string {
    // 1 GiB of address space to spare: a read past the bound runs out of it.
    std::ifstream status("/proc/self/status");
    size_t vm_kib = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoul(line.substr(7));
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = (vm_kib << 10) + (1ul << 30);
    if (vm_kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return "no memory limit";

    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) return "cannot open the file";
    int grown_in_time = 0;
    std::string wrong;
    for (int round = 0; round < 100 && grown_in_time < 5 && wrong.empty(); ++round) {
      if (::ftruncate(file, kMaxFileBytes) != 0) return "cannot shrink the file";
      auto [read, order] = read_while_it_grows(root_, "grows.pdf", file);
      if (read.ok() && read.value().size() != kMaxFileBytes)
        wrong = std::to_string(read.value().size()) + " bytes read";
      // Grown after the size was checked (else nothing would have been read) and before the
      // first byte was read: the read must notice.
      if (order.starts_with("om") && order.find('a') != std::string::npos) {
        ++grown_in_time;
        if (read.ok()) {
          wrong = "read " + std::to_string(read.value().size()) +
                  " bytes of a file grown past the limit";
        } else if (read.error() != "Bigger than 25 MB") {
          wrong = read.error();
        }
      }
    }
    ::close(file);
    if (wrong.empty() && grown_in_time == 0) wrong = "the file never grew in time";
    return wrong;
  };
  EXPECT_EQ(nimbra::testing::run_in_child(reads, std::chrono::seconds(30)), "");
}

TEST_F(ReadFileIn, TheStoredFolderMayBeALinkButMustStillBeAFolder) {
  fs::create_symlink(root_, dir_ / "root-link");
  EXPECT_EQ(read_file_in(dir_ / "root-link", "a.pdf").value(), "aaa");

  EXPECT_EQ(read_file_in(root_ / "a.pdf", "a.pdf").error(), "The watched path is not a folder");
  fs::create_symlink(root_ / "a.pdf", dir_ / "file-link");
  EXPECT_EQ(read_file_in(dir_ / "file-link", "a.pdf").error(), "The watched path is not a folder");

  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  EXPECT_EQ(read_file_in(dir_ / "dangling", "a.pdf").error(), "The watched folder can't be found");
  // A deleted folder: a bad path still gets its own message first.
  EXPECT_EQ(read_file_in(dir_ / "gone", "a//b.pdf").error(), "invalid path");
  EXPECT_EQ(read_file_in(dir_ / "gone", "a.pdf").error(), "The watched folder can't be found");
}

}  // namespace
}  // namespace nimbra::watch_folder
