// read_file_in on a fixed temporary tree, with any relative path. Next to the watched folder
// lie secret files, and links inside the folder point at them, at the folder's parent and at
// files inside. Whatever the path, the answer is either the content of one of the tree's
// readable files (the one the path names, its parts split at "/" and "\") or one of the
// routine's own messages; never a byte from elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fail.h"
#include "src/watch_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path g_base;                   // holds the secrets, the watched folder and a link to it
std::set<std::string> g_readable;  // relative paths that read_file_in must give

std::string content_of(const std::string& rel) {
  return "inside:" + rel;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void build_tree() {
  const fs::path root = g_base / "root";
  write_file(g_base / "secret.pdf", "SECRET");
  write_file(g_base / "secret.txt", "SECRET");
  write_file(g_base / "rootx" / "a.pdf", "SECRET");  // a sibling whose name extends the root's

  // Files that can be read, each holding its own relative path.
  for (const char* rel : {"a.pdf", "Bills/2024/March.PDF", "notes.txt", "report.csv", "a b.pdf",
                          "x.tar.zip", "caf\xc3\xa9.jpeg", "deep/2/3/4/5/6/7/8.pdf", "empty.txt",
                          "sub/doc.pdf", "folder.pdf/inner.pdf"}) {
    write_file(root / rel, std::string(rel) == "empty.txt" ? "" : content_of(rel));
    g_readable.insert(rel);
  }
  // Files that cannot: too deep, a drive-letter look-alike, junk names, bad extensions, a name
  // holding a backslash. Their content is secret too, so a read of one would show.
  for (const char* rel :
       {"deep/2/3/4/5/6/7/8/9.pdf", "c:x.pdf", ".hidden/x.pdf", "__MACOSX/x.pdf", "~$budget.xlsx",
        "Thumbs.db", "notes.md", "pdf", "a.", "back\\slash.pdf"}) {
    write_file(root / rel, "SECRET");
  }
  ::mkfifo((root / "fifo.pdf").c_str(), 0600);
  // Links: out of the folder, to the folder's parent, to a file inside, to themselves.
  fs::create_symlink("../secret.pdf", root / "out.pdf");
  fs::create_symlink(g_base / "secret.txt", root / "abs.txt");
  fs::create_symlink("..", root / "up");
  fs::create_symlink(g_base, root / "base");
  fs::create_symlink("../a.pdf", root / "sub" / "inner.pdf");
  fs::create_symlink(".", root / "sub" / "loop");
  fs::create_symlink("../rootx", root / "sibling");
  fs::create_symlink("missing.pdf", root / "dangling.pdf");
  // The stored folder may itself be a link.
  fs::create_symlink(root, g_base / "rootlink");
}

bool known_message(std::string_view text) {
  static constexpr std::string_view kMessages[] = {
      "empty path",
      "invalid path",
      "absolute paths are not allowed",
      "path escapes the watched folder",
      "not a document",
      "path is too deep",
      "Nimbra can't read this kind of file",
      "The watched folder can't be found",
      "The watched path is not a folder",
      "File not found",
      "Not a file",
      "Bigger than 25 MB",
      "Couldn't read this file",
  };
  for (auto m : kMessages) {
    if (m == text) return true;
  }
  return false;
}

// The path's parts split at both separators, joined again with "/".
std::string joined(std::string_view rel) {
  std::string out(rel);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/nimbra-fuzz-read-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  g_base = tmpl;
  build_tree();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view rel(reinterpret_cast<const char*>(data), size);
  const std::string name = joined(rel);
  const bool readable = g_readable.count(name) > 0;

  for (const fs::path& stored : {g_base / "root", g_base / "rootlink", g_base / "root/"}) {
    const auto got = nimbra::watch_folder::read_file_in(stored, rel);
    if (got.ok()) {
      if (got->find("SECRET") != std::string::npos) fail("read a secret", rel, *got);
      if (!readable) fail("read a file it must refuse", rel, *got);
      const std::string want = name == "empty.txt" ? "" : content_of(name);
      if (*got != want) fail("read another file than the path names", rel, *got);
    } else {
      if (!known_message(got.error())) fail("a message outside the stated list", rel, got.error());
      if (readable) fail("refused a readable file", rel, got.error());
    }
  }
  return 0;
}
