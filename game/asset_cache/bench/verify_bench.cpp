// Verifying a 64 MiB blob against its digest, as a cache read does (read
// into memory while hashing) and as the fetch checks a held copy (streamed),
// next to `openssl dgst -sha256` on the same file in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kelvo/game/asset_cache/store.hpp"
#include "kelvo/platform/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::game::asset_cache;

constexpr std::size_t BLOB_BYTES = std::size_t{64} << 20;

struct BlobOnDisk {
  fs::path root;
  std::string name = "district-v22-0-0.ksp";
  std::string digest;
  fs::path file;

  BlobOnDisk() {
    root = fs::temp_directory_path() / ("kelvo_verify_bench_" + std::to_string(::getpid()));
    std::string bytes(BLOB_BYTES, '\0');
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    digest = kelvo::platform::sha256_hex(bytes);
    file = blob_path(root, name, digest);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  ~BlobOnDisk() { fs::remove_all(root); }
};

BlobOnDisk& blob() {
  static BlobOnDisk b;
  return b;
}

void BM_ReadVerifiedBlob(benchmark::State& state) {
  BlobOnDisk& b = blob();
  const Record record{0, "", b.digest, false};
  for (auto _ : state) {
    auto bytes = read_verified_blob(b.root, b.name, record);
    if (!bytes) state.SkipWithError("blob did not verify");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BLOB_BYTES));
}
BENCHMARK(BM_ReadVerifiedBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileMatchesDigest(benchmark::State& state) {
  BlobOnDisk& b = blob();
  for (auto _ : state) {
    if (!file_matches_digest(b.file, b.digest)) state.SkipWithError("blob did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BLOB_BYTES));
}
BENCHMARK(BM_FileMatchesDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the system's openssl command on the same file, process
// start included (about a millisecond of the figure).
void BM_OpensslDgstCommand(benchmark::State& state) {
  BlobOnDisk& b = blob();
  const std::string cmd = "openssl dgst -sha256 '" + b.file.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(BLOB_BYTES));
}
BENCHMARK(BM_OpensslDgstCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
