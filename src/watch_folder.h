#pragma once
// The watched folder: one folder of the user's documents that the page may list and read.
// The choice lives in watch_folder.json in the configuration folder and is read again by
// every command; the page never sees the folder's full path, only a label and paths relative
// to the folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zorvane/reply.h"
#include "zorvane/zorvane.h"

namespace nimbra::watch_folder {

namespace fs = std::filesystem;

inline constexpr std::string_view kConfigFileName = "watch_folder.json";
inline constexpr uint64_t kMaxFileBytes = 26'214'400;  // "25 MB"
inline constexpr size_t kMaxParts = 8;
inline constexpr size_t kMaxScanEntries = 5'000;
inline constexpr int kMaxScanDepth = 8;  // folders are entered from depths 1 to 7

struct WatchConfig {
  fs::path path;  // absolute, as the picker gave it
};

struct WatchEntry {
  std::string rel_path;
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  bool operator==(const WatchEntry&) const = default;
};

// --- the setting file ---------------------------------------------------------------------

Result<fs::path> config_dir(const zorvane::AppHandle& app);
// The stored folder, or nothing (missing, unreadable or refused file, relative path).
std::optional<fs::path> load_config(const fs::path& dir);
Result<void> save_config(const fs::path& dir, const WatchConfig& config);
Result<void> clear_config(const fs::path& dir);

// The file's bytes for `config`; nothing when the path is not valid UTF-8.
std::optional<std::string> serialize_config(const WatchConfig& config);
// The path a setting file holds under the reader's rules (before the absolute-path test).
std::optional<std::string> parse_config(std::string_view bytes);

// --- path rules and reading ---------------------------------------------------------------

bool is_junk_component(std::string_view name);
bool extension_allowed(std::string_view name);
Result<fs::path> canonical_root(const fs::path& stored);
Result<fs::path> configured_root(const zorvane::AppHandle& app);
// The whole content of the file at `rel_path` below the stored folder. No symbolic link
// below the folder is ever followed, not even one that appears while the checks run.
Result<std::string> read_file_in(const fs::path& stored, std::string_view rel_path);

// --- the scan -----------------------------------------------------------------------------

Result<std::vector<WatchEntry>> scan_dir(const fs::path& stored);
// Lists the open folder `folder_fd` (taken over and closed) at `depth` below the root,
// appending to `out`; `parts` names the folders between the root and this one.
void walk(int folder_fd, std::vector<std::string>& parts, int depth, size_t& counter,
          std::vector<WatchEntry>& out);
// Compact JSON array of the entries, members in field order.
std::string entries_json(const std::vector<WatchEntry>& entries);

// --- the folder choice --------------------------------------------------------------------

std::optional<std::string> refuse_choice(const fs::path& chosen,
                                         const std::optional<fs::path>& home);
std::string label_for(const fs::path& folder);
// {"configured":..,"path_label":..,"available":..}
std::string status_json(const std::optional<fs::path>& stored);

// --- the five commands --------------------------------------------------------------------

zorvane::Reply pick_watch_folder(zorvane::CommandCall& call);
zorvane::Reply watch_folder_status(zorvane::CommandCall& call);
zorvane::Reply clear_watch_folder(zorvane::CommandCall& call);
zorvane::Reply scan_watch_folder(zorvane::CommandCall& call);
zorvane::Reply read_watch_file(zorvane::CommandCall& call);

}  // namespace nimbra::watch_folder
