#pragma once
// The GPU driver's pipeline-cache data kept on disk between runs, so a later
// run skips recompiling pipelines the driver has already built.
//
// File: "{root}/pipelines/{adapter key}-{sha256 of driver:info:adapter}.bin";
// a new driver version or another adapter gets a new file (old ones stay).
// Content: 32 bytes SHA-256 of the payload, then the payload (the driver's
// opaque bytes, at most DRIVER_CACHE_MAX_PAYLOAD). Anything else on disk -
// short, long, damaged, another program's file - is ignored and replaced by
// the next save.
//
// Saving is batched: a save cycle writes at most once per
// DRIVER_CACHE_SAVE_PERIOD and only when pipelines were created with the
// cache since the last save. The clock is injectable so tests never sleep.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/gpu_api/device.hpp"
#include "kelvo/platform/atomic_file.hpp"

namespace kelvo::render {

inline constexpr std::size_t DRIVER_CACHE_DIGEST_SIZE = 32;
inline constexpr std::size_t DRIVER_CACHE_MAX_PAYLOAD = 134'217'728;  // 128 MiB
inline constexpr std::chrono::seconds DRIVER_CACHE_SAVE_PERIOD{8};

// None for adapters whose back end has no driver pipeline cache key (all but
// Vulkan). An empty root puts "pipelines" in the working folder.
std::optional<std::filesystem::path> driver_cache_path(const std::filesystem::path& root,
                                                       const gpu_api::AdapterInfo& adapter);

// The same path with the extension "tmp": the file a save is written to
// before it is renamed over the cache file.
std::filesystem::path driver_cache_temp_path(const std::filesystem::path& path);

// The payload of a sound cache file; none for a missing, short, oversized or
// damaged file. Reads at most one byte past the largest valid file.
std::optional<std::vector<std::uint8_t>> load_driver_cache(const std::filesystem::path& path);

// Digest, payload, flush, rename. On failure the cache file is untouched and
// the temporary file is removed (a half-written one would otherwise stay on
// disk for ever while the folder keeps refusing writes).
std::optional<platform::IoError> write_driver_cache(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> payload,
                                                    const platform::AtomicWriteProbe& probe = {});

// Driver data now, or none when the driver gives none.
using DriverCacheData = std::function<std::optional<std::vector<std::uint8_t>>()>;

class DriverCacheSaveCycle {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit DriverCacheSaveCycle(std::filesystem::path path, Clock clock = &std::chrono::steady_clock::now);

  // Called by every pipeline creation that used the driver cache, from any
  // thread; the save cycle picks it up with one exchange.
  void mark_changed() { changed_.store(true, std::memory_order_release); }
  bool changed() const { return changed_.load(std::memory_order_acquire); }

  // One wake-up of the saver. Before a full period has passed since the last
  // cycle nothing happens. Otherwise the cycle restarts and, when something
  // changed, the driver's data is saved. True when a file was written. A
  // failed write logs one warning for the life of this cycle and is retried
  // at the next period.
  bool poll(const DriverCacheData& data);

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  Clock clock_;
  std::chrono::steady_clock::time_point cycle_start_;
  std::atomic<bool> changed_{false};
  bool warned_ = false;
};

}  // namespace kelvo::render
