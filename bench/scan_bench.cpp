// Listing a watched folder of 5,000 documents (what scan_watch_folder does below the bridge:
// load the choice, walk, write the JSON) beside a find-style walk that lstat()s every entry.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/watch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace wf = nimbra::watch_folder;

// Both benchmarks share one fixture, built once on first use: a temporary Documents folder of
// kFiles four-byte files named bill-0000.pdf to bill-4999.pdf, and a saved configuration naming
// that folder as the root. The baseline counts regular files with find_walk. The other benchmark
// loads the stored configuration, lists the folder and serializes the listing to JSON inside the
// timed loop. It treats any count other than kFiles as an error. Both report kFiles items per
// iteration.
constexpr int kFiles = 5000;

struct Fixture {
  fs::path base, root, config;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "nimbra-scan-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    root = base / "Documents";
    config = base / "config";
    fs::create_directories(root);
    char name[32];
    for (int i = 0; i < kFiles; ++i) {
      // %04d pads to four digits, so 0 becomes bill-0000.pdf and 4999 becomes bill-4999.pdf, well
      // within name's 32 bytes.
      std::snprintf(name, sizeof name, "bill-%04d.pdf", i);
      std::ofstream(root / name) << "%PDF";
    }
    if (!wf::save_config(config, {root}).ok()) std::abort();
  }
  ~Fixture() { fs::remove_all(base); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// opendir/readdir by path, lstat of every entry's full path, recursing into folders.
size_t find_walk(const std::string& folder) {
  size_t found = 0;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as zero files rather than failing.
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // Without skipping these two entries, the recursion would revisit the same folder and its
    // parent without end.
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat st;
    // lstat does not follow symbolic links, so a link is neither counted nor descended into, and
    // an entry whose lstat fails is skipped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      found += find_walk(path);
    } else if (S_ISREG(st.st_mode)) {
      ++found;
    }
  }
  ::closedir(dir);
  return found;
}

void BM_FindWalkBaseline(benchmark::State& state) {
  const std::string root = fixture().root.string();
  // DoNotOptimize keeps the count alive so the walk cannot be dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(find_walk(root));
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ScanWatchFolder(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto stored = wf::load_config(f.config);
    auto entries = wf::scan_dir(*stored);
    // A failed listing, or one whose size differs from kFiles, ends the benchmark as skipped.
    if (!entries || entries->size() != kFiles) {
      state.SkipWithError("wrong listing");
      break;
    }
    std::string json = wf::entries_json(*entries);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_FindWalkBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanWatchFolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
