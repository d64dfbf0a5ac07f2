#include "src/watch_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/file_name.h"
#include "base/json.h"
#include "base/posix_file.h"
#include "base/utf8.h"

namespace nimbra::watch_folder {

namespace {

constexpr std::string_view kNoSettingsFolder = "Couldn't find the app's settings folder";
constexpr std::string_view kCantSave = "Couldn't save the folder choice";
constexpr std::string_view kCantClear = "Couldn't stop watching the folder";
constexpr std::string_view kNotWatching = "No folder is being watched";
constexpr std::string_view kRootNotFound = "The watched folder can't be found";
constexpr std::string_view kRootNotFolder = "The watched path is not a folder";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kNotAFile = "Not a file";
constexpr std::string_view kTooBig = "Bigger than 25 MB";
constexpr std::string_view kCantRead = "Couldn't read this file";
constexpr std::string_view kPickerTitle = "Choose a folder for Nimbra to watch";

Error fail(std::string_view message) {
  return Error{std::string(message)};
}

using posix_file::Fd;
using posix_file::open_at;  // adds O_CLOEXEC
using posix_file::read_all;

bool is_directory_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The sax handler behind parse_config: keeps the top level's "path" and refuses the file
// (by stopping the parse) as soon as a rule is broken.
class ConfigReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> result() const {
    if (top_ == Top::Object && paths_ == 1 && path_) return path_;
    if (top_ == Top::Array && elements_ == 1 && path_) return path_;
    return std::nullopt;
  }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    at_path_ = name == "path";
    return !at_path_ || ++paths_ == 1;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { None, Object, Array };

  // A value at the level of the top container's members decides; deeper ones are skipped.
  bool value(const std::string* text) {
    if (depth_ == 0) return false;  // a bare value at the top
    if (depth_ > 1) return true;
    if (top_ == Top::Array) {
      if (++elements_ > 1 || !text) return false;
      path_ = *text;
      return true;
    }
    if (!at_path_) return true;
    if (!text) return false;
    path_ = *text;
    return true;
  }
  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1 && !value(nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Top top_ = Top::None;
  int depth_ = 0;
  int paths_ = 0;
  int elements_ = 0;
  bool at_path_ = false;
  std::optional<std::string> path_;
};

// Opens each folder of `parts` (all but the last) below `dir` without following links.
// Every failure is the same message: the level is missing, a link, or not a folder.
Result<Fd> open_folders_below(Fd dir, const std::vector<std::string_view>& parts) {
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    Fd next(open_at(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!next.ok()) return fail(kFileNotFound);
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// The setting file

Result<fs::path> config_dir(const zorvane::AppHandle& app) {
  auto dir = zorvane::app_config_folder(app);
  if (!dir) return fail(kNoSettingsFolder);
  return std::move(dir).value();
}

std::optional<std::string> serialize_config(const WatchConfig& config) {
  auto literal = json_string_literal(config.path.native());
  if (!literal) return std::nullopt;
  return "{\"path\":" + *literal + "}";
}

std::optional<std::string> parse_config(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The reader would take a NUL byte for the end of the file and ignore what follows.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  ConfigReader reader;
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader)) return std::nullopt;
  return reader.result();
}

std::optional<fs::path> load_config(const fs::path& dir) {
  // A pipe, a device, a folder or an oversized file in its place is a damaged file: nothing
  // is stored, and the command answers at once.
  auto bytes = posix_file::read_small_file(dir / kConfigFileName, posix_file::kMaxSettingFileBytes);
  if (!bytes) return std::nullopt;
  auto path = parse_config(*bytes);
  // A NUL would cut the path short at every system call: it names no folder.
  if (!path || !path->starts_with('/') || path->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return fs::path(std::move(*path));
}

Result<void> save_config(const fs::path& dir, const WatchConfig& config) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // mode 0777 before the file-creation mask
  if (ec) return fail(kCantSave);
  auto bytes = serialize_config(config);
  if (!bytes) return fail(kCantSave);

  // A unique temporary file per save: two saves close together cannot mix their bytes.
  if (!posix_file::replace_setting_file(dir / kConfigFileName, *bytes, 0666))
    return fail(kCantSave);
  return {};
}

Result<void> clear_config(const fs::path& dir) {
  const fs::path file = dir / kConfigFileName;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail(kCantClear);
  return {};
}

// ------------------------------------------------------------------------------------------
// Path rules and reading

bool is_junk_component(std::string_view name) {
  if (name.empty() || name.starts_with('.') || name.starts_with("~$")) return true;
  static constexpr std::array<std::string_view, 5> kJunk = {"icon\r", "__macosx", "thumbs.db",
                                                            "desktop.ini", "ehthumbs.db"};
  const std::string lowered = ascii_lowered(name);
  return std::find(kJunk.begin(), kJunk.end(), lowered) != kJunk.end();
}

bool extension_allowed(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  static constexpr std::array<std::string_view, 15> kAllowed = {
      "pdf", "csv", "tsv",  "txt", "xls",  "xlsx", "ofx", "qfx",
      "qbo", "jpg", "jpeg", "png", "webp", "heic", "zip"};
  const std::string ext = ascii_lowered(name.substr(dot + 1));
  return std::find(kAllowed.begin(), kAllowed.end(), ext) != kAllowed.end();
}

Result<fs::path> canonical_root(const fs::path& stored) {
  struct stat st;
  if (::lstat(stored.c_str(), &st) != 0) return fail(kRootNotFound);
  std::error_code ec;
  fs::path canonical = fs::canonical(stored, ec);
  if (ec) return fail(kRootNotFound);
  if (!S_ISDIR(st.st_mode) && !is_directory_following_links(canonical)) {
    return fail(kRootNotFolder);
  }
  return canonical;
}

Result<fs::path> configured_root(const zorvane::AppHandle& app) {
  auto dir = config_dir(app);
  if (!dir) return std::move(dir).take_error();
  auto stored = load_config(*dir);
  if (!stored) return fail(kNotWatching);
  return std::move(*stored);
}

Result<std::string> read_file_in(const fs::path& stored, std::string_view rel_path) {
  if (rel_path.empty()) return fail("empty path");
  if (rel_path.find('\0') != std::string_view::npos) return fail("invalid path");
  if (rel_path.starts_with('/') || rel_path.starts_with('\\')) {
    return fail("absolute paths are not allowed");
  }
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t sep = rel_path.find_first_of("/\\", start);
    if (sep == std::string_view::npos) {
      parts.push_back(rel_path.substr(start));
      break;
    }
    parts.push_back(rel_path.substr(start, sep - start));
    start = sep + 1;
  }
  for (std::string_view part : parts) {
    if (part == "..") return fail("path escapes the watched folder");
    if (part.empty() || part == ".") return fail("invalid path");
    if (is_junk_component(part)) return fail("not a document");
  }
  const std::string_view first = parts.front();
  if (first.size() >= 2 &&
      ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')) &&
      first[1] == ':') {
    return fail("absolute paths are not allowed");
  }
  if (parts.size() > kMaxParts) return fail("path is too deep");
  if (!extension_allowed(parts.back())) return fail("Nimbra can't read this kind of file");

  auto root = canonical_root(stored);
  if (!root) return std::move(root).take_error();

  // Every level below the root is opened relative to its parent without following a link,
  // so no link can take the read elsewhere, not even one swapped in after a check. The
  // file's own path is then the root joined with the parts: inside the root by construction.
  Fd root_fd(open_at(AT_FDCWD, root->c_str(), O_PATH | O_DIRECTORY));
  if (!root_fd.ok()) return fail(kFileNotFound);
  auto dir = open_folders_below(std::move(root_fd), parts);
  if (!dir) return std::move(dir).take_error();

  const std::string name(parts.back());
  struct stat st;
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
    return fail(kFileNotFound);
  }
  if (!S_ISREG(st.st_mode)) return fail(kNotAFile);
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return fail(kTooBig);

  // O_NONBLOCK: should a pipe take the file's place meanwhile, the open must not hang on it.
  Fd file(open_at(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.ok() || ::fstat(file.get(), &st) != 0) return fail(kCantRead);
  if (!S_ISREG(st.st_mode)) return fail(kNotAFile);
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return fail(kTooBig);

  // One allocation at the reported size; a file that grew since is read on, one byte past
  // the limit at most, and refused.
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(kCantRead);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (got == static_cast<size_t>(st.st_size) && !read_all(file.get(), bytes, kMaxFileBytes + 1)) {
    return fail(kCantRead);
  }
  if (bytes.size() > kMaxFileBytes) return fail(kTooBig);
  return bytes;
}

// ------------------------------------------------------------------------------------------
// The scan

Result<std::vector<WatchEntry>> scan_dir(const fs::path& stored) {
  auto root = canonical_root(stored);
  if (!root) return std::move(root).take_error();
  std::vector<WatchEntry> out;
  std::vector<std::string> parts;
  size_t counter = 0;
  int fd = open_at(AT_FDCWD, root->c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) walk(fd, parts, 1, counter, out);
  return out;
}

void walk(int folder_fd, std::vector<std::string>& parts, int depth, size_t& counter,
          std::vector<WatchEntry>& out) {
  DIR* listing = ::fdopendir(folder_fd);
  if (!listing) {
    ::close(folder_fd);
    return;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{listing};
  const int dir = ::dirfd(listing);

  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());  // byte order: char_traits<char> compares unsigned

  for (const std::string& name : names) {
    if (counter >= kMaxScanEntries) return;
    ++counter;
    if (is_junk_component(name)) continue;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Not a link, and the folder is reached from the root through no link: the entry's
    // canonical path is the root joined with the parts and the name, inside the root.
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxScanDepth) continue;
      int child = open_at(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child < 0) continue;
      parts.push_back(name);
      walk(child, parts, depth + 1, counter, out);
      parts.pop_back();
    } else if (S_ISREG(st.st_mode) && st.st_size != 0 && extension_allowed(name)) {
      std::string rel;
      for (const std::string& part : parts) rel.append(part).push_back('/');
      rel += name;
      uint64_t ms = 0;
      if (st.st_mtim.tv_sec >= 0) {
        ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
             static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
      }
      out.push_back({std::move(rel), static_cast<uint64_t>(st.st_size), ms});
    }
  }
}

std::string entries_json(const std::vector<WatchEntry>& entries) {
  std::string out = "[";
  for (const WatchEntry& e : entries) {
    if (out.size() > 1) out += ',';
    // Names were checked to be UTF-8 when they were listed.
    out += "{\"rel_path\":" + json_string_literal(e.rel_path).value_or("\"\"") +
           ",\"size\":" + std::to_string(e.size) +
           ",\"modified_ms\":" + std::to_string(e.modified_ms) + "}";
  }
  out += ']';
  return out;
}

// ------------------------------------------------------------------------------------------
// The folder choice

std::optional<std::string> refuse_choice(const fs::path& chosen,
                                         const std::optional<fs::path>& home) {
  auto chosen_parts = path_components(chosen.native());
  if (chosen_parts.size() == 1 && chosen_parts[0] == "/") {
    return "Choose a folder of documents, not the whole disk";
  }
  if (!home) return std::nullopt;
  std::error_code ec1, ec2;
  fs::path a = fs::canonical(chosen, ec1);
  fs::path b = fs::canonical(*home, ec2);
  if (ec1 || ec2) {
    a = chosen;
    b = *home;
  }
  if (path_components(a.native()) == path_components(b.native())) {
    return "Choose a folder of documents, not your whole home folder";
  }
  return std::nullopt;
}

std::string label_for(const fs::path& folder) {
  auto parts = path_components(folder.native());
  if (parts.empty() || parts.back() == "/" || parts.back() == ".." ||
      !is_valid_utf8(parts.back())) {
    return "folder";
  }
  return std::string(parts.back());
}

std::string status_json(const std::optional<fs::path>& stored) {
  if (!stored) return R"({"configured":false,"path_label":null,"available":false})";
  const std::string label = json_string_literal(label_for(*stored)).value_or("\"folder\"");
  const bool available = is_directory_following_links(*stored);
  return std::string(R"({"configured":true,"path_label":)") + label +
         ",\"available\":" + (available ? "true" : "false") + "}";
}

// ------------------------------------------------------------------------------------------
// The five commands

namespace {

// The picker's answer, checked and stored, on a worker (saving waits for the disk).
zorvane::Reply store_choice(const zorvane::CommandCall& call,
                            const Result<std::optional<zorvane::FilePath>>& choice) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  if (!choice) return fail(choice.error());
  if (!choice->has_value()) return Json(nullptr);

  const fs::path* chosen = std::get_if<fs::path>(&**choice);
  if (!chosen || !chosen->is_absolute() || !is_directory_following_links(*chosen)) {
    return fail("Invalid folder");
  }
  std::optional<fs::path> home;
  if (auto h = zorvane::home_folder(app)) home = std::move(h).value();
  if (auto refusal = refuse_choice(*chosen, home)) return fail(*refusal);
  auto dir = config_dir(app);
  if (!dir) return std::move(dir).take_error();
  if (auto saved = save_config(*dir, WatchConfig{*chosen}); !saved) {
    return std::move(saved).take_error();
  }
  return zorvane::JsonText{
      "{\"path_label\":" + json_string_literal(label_for(*chosen)).value_or("") + "}"};
}

}  // namespace

zorvane::Reply pick_watch_folder(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  std::optional<fs::path> start;
  if (auto docs = zorvane::documents_folder(app)) start = std::move(docs).value();
  // No worker waits while the picker is open: the answer comes on the main thread and is
  // handled on a worker again. A call dropped unanswered rejects.
  zorvane::pick_folder_dialog_async(
      app, std::string(kPickerTitle), std::move(start),
      [later = zorvane::Later(call)](Result<std::optional<zorvane::FilePath>> choice) {
        later.answer(zorvane::run_on_worker(
            later.call(), [choice = std::move(choice)](zorvane::CommandCall& call) {
              return store_choice(call, choice);
            }));
      });
  return zorvane::Deferred{};
}

zorvane::Reply watch_folder_status(zorvane::CommandCall& call) {
  auto dir = config_dir(zorvane::inject_app_handle(call));
  if (!dir) return std::move(dir).take_error();
  return zorvane::JsonText{status_json(load_config(*dir))};
}

zorvane::Reply clear_watch_folder(zorvane::CommandCall& call) {
  auto dir = config_dir(zorvane::inject_app_handle(call));
  if (!dir) return std::move(dir).take_error();
  return zorvane::null_or_error(clear_config(*dir));
}

zorvane::Reply scan_watch_folder(zorvane::CommandCall& call) {
  auto root = configured_root(zorvane::inject_app_handle(call));
  if (!root) return std::move(root).take_error();
  auto entries = scan_dir(*root);
  if (!entries) return std::move(entries).take_error();
  return zorvane::JsonText{entries_json(*entries)};
}

zorvane::Reply read_watch_file(zorvane::CommandCall& call) {
  zorvane::AppHandle app = zorvane::inject_app_handle(call);
  auto rel_path = zorvane::read_command_arg<std::string>(call, "relPath");
  if (!rel_path) return std::move(rel_path).take_error();
  auto root = configured_root(app);
  if (!root) return std::move(root).take_error();
  auto bytes = read_file_in(*root, *rel_path);
  if (!bytes) return std::move(bytes).take_error();
  return Json(base64::encode(*bytes));
}

}  // namespace nimbra::watch_folder
