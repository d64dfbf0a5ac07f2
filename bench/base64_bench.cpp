// Base64 of a 25 MiB file, the largest the bridge carries, beside memcpy of the same buffer.
// Every figure counts the 25 MiB of file bytes, so the three rates compare directly.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <random>
#include <string>

#include "base/base64.h"

namespace {

constexpr size_t kFileBytes = 25u << 20;

const std::string& file_bytes() {
  static const std::string bytes = [] {
    std::string b(kFileBytes, '\0');
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&b[i], &v, 8);
    }
    return b;
  }();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& src = file_bytes();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_Encode(benchmark::State& state) {
  const std::string& src = file_bytes();
  for (auto _ : state) {
    std::string text = nimbra::base64::encode(src);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& src = file_bytes();
  const std::string text = nimbra::base64::encode(src);
  for (auto _ : state) {
    auto bytes = nimbra::base64::decode(text);
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // glibc maps every block above 32 MiB afresh (the encoded file is 33 MiB), so each call
  // would pay one page fault per 4 KiB: that measures the kernel, not the codec, and under
  // a hypervisor it costs more than the encoding. Keep big blocks on the heap for reuse.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
