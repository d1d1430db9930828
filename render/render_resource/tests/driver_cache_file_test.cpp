/*
 * Checks how the driver's pipeline cache is stored on disk and when the timed save cycle writes
 * it. The file tests build the expected bytes on their own, a SHA-256 digest followed by the
 * payload, and compare them with what the writer leaves and the loader accepts. A write goes to a
 * temporary path first and is then renamed over the target, so several tests look for that path
 * afterwards. The save cycle tests run on a hand-moved clock, so a poll sees just the time the
 * test has added. A value returned by write_driver_cache means failure, while one returned by
 * load_driver_cache means usable data.
 */
#include <gtest/gtest.h>

#include "kelvo/render/testing/temp_folder.hpp"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/platform/sha256.hpp"
#include "kelvo/render/render_resource/driver_cache_file.hpp"

namespace kelvo::render {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testing::TempFolder;

// A file that cannot be opened gives an empty vector, so a missing file and an empty one look
// alike here.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, because opening an output stream does not. Truncation keeps
// bytes of a longer earlier file from surviving.
void write_file(const fs::path& p, const Bytes& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the expected file without the writer under test. The inner copy places the digest and
// returns the position just after it, where the outer copy puts the payload: 3 payload bytes give
// 32 + 3 = 35 bytes.
Bytes file_of(const Bytes& payload) {
  const platform::Sha256Digest d = platform::sha256(std::as_bytes(std::span(payload)));
  Bytes out(d.size() + payload.size());
  std::copy(payload.begin(), payload.end(), std::copy(d.begin(), d.end(), out.begin()));
  return out;
}

// The expected file names depend on these values: vendor 10 and device 20 appear as plain numbers,
// while driver, driver info and name go into the hashed text.
gpu_api::AdapterInfo vulkan_adapter() {
  gpu_api::AdapterInfo a;
  a.name = "Test GPU";
  a.vendor = 10;
  a.device = 20;
  a.driver = "testdrv";
  a.driver_info = "1.2.3";
  a.backend = gpu_core::BackendKind::Vulkan;
  return a;
}

TEST(DriverCacheFile, path_names_the_adapter_key_and_the_driver_identity_digest) {
  const auto path = driver_cache_path("/cache", vulkan_adapter());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, fs::path("/cache/pipelines/webvane_pipeline_cache_vulkan_10_20-" +
                            platform::sha256_hex(std::string_view("testdrv:1.2.3:Test GPU")) + ".bin"));
  // The temporary name differs from the final one in its extension alone, so each cache file has
  // its own temporary file.
  EXPECT_EQ(driver_cache_temp_path(*path).filename().string(),
            "webvane_pipeline_cache_vulkan_10_20-" + platform::sha256_hex(std::string_view("testdrv:1.2.3:Test GPU")) +
                ".tmp");
  // Another driver version gets another file.
  gpu_api::AdapterInfo newer = vulkan_adapter();
  // Changes just the hashed text, to "testdrv:1.2.4:Test GPU"; the readable part of the name stays
  // the same.
  newer.driver_info = "1.2.4";
  EXPECT_NE(driver_cache_path("/cache", newer), path);
  // An empty root keeps "pipelines" relative to the working folder.
  EXPECT_EQ(driver_cache_path("", vulkan_adapter())->parent_path(), fs::path("pipelines"));
  // These back ends get no path even though the other adapter fields are unchanged, so a caller
  // has to handle an empty result.
  for (const auto backend : {gpu_core::BackendKind::Dx12, gpu_core::BackendKind::Metal, gpu_core::BackendKind::Gl}) {
    gpu_api::AdapterInfo other = vulkan_adapter();
    other.backend = backend;
    EXPECT_FALSE(driver_cache_path("/cache", other).has_value());
  }
}

TEST(DriverCacheFile, round_trip_writes_digest_then_payload) {
  const TempFolder dir;
  const fs::path path = *driver_cache_path(dir.path(), vulkan_adapter());
  // The three payloads go to the same path, so the files are 37, 70,032 and 32 bytes long in turn.
  // The last pass shows that a shorter write leaves no tail of the longer one, and that an empty
  // payload loads as present but empty data.
  for (const Bytes& payload : {Bytes{1, 2, 3, 4, 5}, Bytes(70'000, 0xAB), Bytes{}}) {
    ASSERT_FALSE(write_driver_cache(path, payload).has_value());
    EXPECT_EQ(read_file(path), file_of(payload));
    EXPECT_EQ(load_driver_cache(path), payload);
    EXPECT_FALSE(fs::exists(driver_cache_temp_path(path)));
  }
}

TEST(DriverCacheFile, unsound_or_foreign_files_give_no_data) {
  const TempFolder dir;
  const fs::path path = dir.path() / "pipelines" / "x.bin";
  EXPECT_FALSE(load_driver_cache(path).has_value()) << "missing file";

  Bytes flipped = file_of({9, 8, 7, 6});
  // One changed bit in the payload is enough: the stored digest still belongs to the old bytes.
  flipped.back() ^= 1;
  Bytes bad_digest = file_of({9, 8, 7, 6});
  bad_digest.front() ^= 1;
  // 31 bytes is one short of a digest. The 100-byte text file is long enough to be split into 32
  // digest bytes and 68 payload bytes, so it has to fail on the comparison instead.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"31 bytes", Bytes(31, 0)},
      {"empty file", Bytes{}},
      {"payload byte changed", flipped},
      {"digest byte changed", bad_digest},
      {"foreign text file", Bytes(100, 'x')},
  };
  for (const auto& c : cases) {
    write_file(path, c.bytes);
    EXPECT_FALSE(load_driver_cache(path).has_value()) << c.name;
  }
  // Exactly the digest of nothing: valid, empty initial data.
  write_file(path, file_of({}));
  // The comparison needs a present, empty vector; an absent result would not equal it.
  EXPECT_EQ(load_driver_cache(path), Bytes{});
}

TEST(DriverCacheFile, oversize_payload_is_rejected) {
  const TempFolder dir;
  const fs::path path = dir.path() / "big.bin";
  // Sparse file: one byte longer than the largest valid file.
  write_file(path, Bytes(DRIVER_CACHE_DIGEST_SIZE, 0));
  // Extending the file fills it with zero bytes, so the large payload is never built in memory by
  // the test.
  fs::resize_file(path, DRIVER_CACHE_DIGEST_SIZE + DRIVER_CACHE_MAX_PAYLOAD + 1);
  EXPECT_FALSE(load_driver_cache(path).has_value());
}

TEST(DriverCacheFile, torn_or_stale_temporary_file_never_replaces_the_good_file) {
  const TempFolder dir;
  const fs::path path = dir.path() / "pipelines" / "a.bin";
  const Bytes good{1, 2, 3};
  ASSERT_FALSE(write_driver_cache(path, good).has_value());

  // A stale half-written temporary file from an earlier crash is not read.
  write_file(driver_cache_temp_path(path), Bytes{0xDE, 0xAD});
  EXPECT_EQ(load_driver_cache(path), good);

  // A write stopped at each step before the rename leaves the good file.
  for (const auto stop : {platform::AtomicWriteStep::TempOpened, platform::AtomicWriteStep::ChunkWritten,
                          platform::AtomicWriteStep::Flushed, platform::AtomicWriteStep::Closed}) {
    // A type local to the loop body, so the expected exception can come from this hook alone and
    // not from some other failure in the write.
    struct Stopped {};
    EXPECT_THROW(
        (void)write_driver_cache(path, Bytes(5000, 7),
                                 [stop](platform::AtomicWriteStep s) {
                                   if (s == stop) throw Stopped{};
                                 }),
        Stopped);
    // The attempted payload, 5000 sevens, shares nothing with the good one, so even a partly
    // replaced file would fail this check.
    EXPECT_EQ(load_driver_cache(path), good) << static_cast<int>(stop);
  }
  // The next full write replaces whatever temporary file was left.
  ASSERT_FALSE(write_driver_cache(path, Bytes{4, 5}).has_value());
  EXPECT_EQ(load_driver_cache(path), (Bytes{4, 5}));
  EXPECT_FALSE(fs::exists(driver_cache_temp_path(path)));
}

TEST(DriverCacheFile, failed_write_removes_the_temporary_file) {
  const TempFolder dir;
  const fs::path path = dir.path() / "pipelines" / "a.bin";
  fs::create_directories(path);  // a folder in the way: the rename fails after the data is on disk
  // The failed rename is reported through the returned value, not by an exception.
  EXPECT_TRUE(write_driver_cache(path, Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(fs::exists(driver_cache_temp_path(path)));
}

// The function from clock() captures this object's address and reads the current value on each
// call, so the FakeClock must outlive the cycle that holds it and must not move.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  DriverCacheSaveCycle::Clock clock() {
    return [this] { return now; };
  }
};

TEST(DriverCacheSaveCycle, writes_only_after_a_full_period_and_only_when_changed) {
  const TempFolder dir;
  const fs::path path = dir.path() / "pipelines" / "a.bin";
  FakeClock clock;
  DriverCacheSaveCycle cycle(path, clock.clock());
  // Counts how often the cycle fetches the driver's data. The callback captures by reference, so a
  // later change to the driver bytes is seen without building a new one.
  int asked = 0;
  Bytes driver{1, 2, 3};
  const DriverCacheData data = [&]() -> std::optional<Bytes> {
    ++asked;
    return driver;
  };

  cycle.mark_changed();
  // One millisecond short of the 8-second period; the single millisecond added below makes the
  // same pending change due.
  clock.now += std::chrono::milliseconds(7999);
  EXPECT_FALSE(cycle.poll(data));
  EXPECT_FALSE(fs::exists(path));
  clock.now += std::chrono::milliseconds(1);
  EXPECT_TRUE(cycle.poll(data));
  EXPECT_EQ(load_driver_cache(path), driver);
  EXPECT_FALSE(cycle.changed());

  // No creation since: later cycles neither ask the driver nor write.
  for (int i = 0; i < 3; ++i) {
    clock.now += DRIVER_CACHE_SAVE_PERIOD;
    EXPECT_FALSE(cycle.poll(data));
  }
  EXPECT_EQ(asked, 1);

  // A change just after a save waits for the next full period.
  driver = {4, 5};
  // The clock stands at 32 s, the first 8 s plus three periods, and the last save was at 8 s. The
  // poll at 36 s must still refuse and the one at 40 s must save, so the wait cannot be counted
  // from the last save alone.
  cycle.mark_changed();
  clock.now += std::chrono::seconds(4);
  EXPECT_FALSE(cycle.poll(data));
  clock.now += std::chrono::seconds(4);
  EXPECT_TRUE(cycle.poll(data));
  EXPECT_EQ(load_driver_cache(path), driver);
}

TEST(DriverCacheSaveCycle, no_or_unusable_driver_data_is_not_written_and_not_retried) {
  const TempFolder dir;
  const fs::path path = dir.path() / "a.bin";
  FakeClock clock;
  DriverCacheSaveCycle cycle(path, clock.clock());
  // Covers absent data and present but empty data. Both clear the change mark without creating a
  // file, so the driver is not asked again until something marks a new change.
  for (const std::optional<Bytes>& given : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes{}}}) {
    cycle.mark_changed();
    clock.now += DRIVER_CACHE_SAVE_PERIOD;
    EXPECT_FALSE(cycle.poll([&] { return given; }));
    EXPECT_FALSE(cycle.changed());
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(DriverCacheSaveCycle, failing_folder_warns_once_retries_and_leaves_no_temporary_file) {
  const TempFolder dir;
  const fs::path path = dir.path() / "pipelines" / "a.bin";
  fs::create_directories(path);  // the target name is taken by a folder
  FakeClock clock;
  DriverCacheSaveCycle cycle(path, clock.clock());
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  int asked = 0;
  const DriverCacheData data = [&]() -> std::optional<Bytes> {
    ++asked;
    return Bytes{1};
  };
  cycle.mark_changed();
  for (int i = 0; i < 3; ++i) {
    // Each failed save keeps the change mark, so the next period asks the driver again: three
    // fetches in all, but one warning.
    clock.now += DRIVER_CACHE_SAVE_PERIOD;
    EXPECT_FALSE(cycle.poll(data));
    EXPECT_TRUE(cycle.changed()) << "kept for the next try";
    EXPECT_FALSE(fs::exists(driver_cache_temp_path(path)));
  }
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(logs.records().size(), 1u);

  // Once the folder accepts the file, the retry lands.
  fs::remove(path);
  // No new mark_changed is needed, because the mark outlived the three failures.
  clock.now += DRIVER_CACHE_SAVE_PERIOD;
  EXPECT_TRUE(cycle.poll(data));
  EXPECT_EQ(load_driver_cache(path), Bytes{1});
}

}  // namespace
}  // namespace kelvo::render
