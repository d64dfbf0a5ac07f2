// Reading a 25 MiB document of the watched folder as read_watch_file does below the bridge
// (load the choice, the path rules, the link-free open, the read, Base64) beside reading the
// same file whole and encoding it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/base64.h"
#include "src/watch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace wf = nimbra::watch_folder;

// Both benchmarks share one fixture, built on first use. It is a temporary tree holding a single
// file of kFileBytes pseudo-random bytes at Documents/Bills/2024/scan.pdf, plus a saved
// configuration naming Documents as the root. The baseline opens the absolute path and reads the
// file into a buffer. The other benchmark loads the stored configuration and reads the file by its
// relative path, so the configuration load is timed on every iteration. Each benchmark reports one
// file size per iteration as bytes processed.
constexpr size_t kFileBytes = 25u << 20;  // the largest file the read accepts

struct Fixture {
  fs::path base, root, config;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "nimbra-read-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix in place, so pattern names the created directory
    // afterwards; without a directory nothing can be measured, so failure aborts.
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    root = base / "Documents";
    config = base / "config";
    fs::create_directories(root / "Bills" / "2024");
    std::string bytes(kFileBytes, '\0');
    // A fixed seed makes the file's content identical on every run.
    std::mt19937_64 rng(1);
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(root / "Bills" / "2024" / "scan.pdf", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!wf::save_config(config, {root}).ok()) std::abort();
  }
  ~Fixture() { fs::remove_all(base); }
};

const Fixture& fixture() {
  // A function-local static builds the fixture once, and its destructor removes the temporary tree
  // at program exit.
  static const Fixture f;
  return f;
}

void BM_ReadAndEncodeBaseline(benchmark::State& state) {
  const std::string path = (fixture().root / "Bills" / "2024" / "scan.pdf").string();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes(kFileBytes, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // End of file (0) or an error (-1) stops the loop; bytes keeps its full size, so a short
      // read still encodes kFileBytes bytes, the tail being zeros.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string text = nimbra::base64::encode(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_ReadWatchFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto stored = wf::load_config(f.config);
    auto bytes = wf::read_file_in(*stored, "Bills/2024/scan.pdf");
    // A failed read marks the benchmark skipped and leaves the loop, so the error text is reported
    // instead of a timing.
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    std::string text = nimbra::base64::encode(*bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_ReadAndEncodeBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWatchFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
