#pragma once
// The GPU driver's pipeline cache, loaded from disk by a background worker
// and saved back while pipelines are created with it.
//
// Active only when KELVO_NATIVE_CACHE is set (an empty value means the
// working folder), the device has the pipeline-cache feature and the adapter
// has a driver cache key (Vulkan); otherwise no thread starts and pipelines
// are created without a driver cache.
//
// The record is shared by the pipeline cache and every creation task, and it
// owns its worker: the worker only borrows the record. Dropping the last
// reference wakes the worker from its pause and waits for it, so a save or
// the GPU cache's creation in flight finishes before the record goes (a
// detached worker would write through a freed record, or run into the
// process's exit). Changes since the last save are not saved: at most one
// save period of data is lost at exit. Creation tasks never wait: until the
// worker has made the GPU cache they create pipelines without one.
//
// Threads: cache() and mark_changed() from any thread (one acquire load, one
// atomic store). The record may be dropped on any thread; the drop blocks
// for at most one save.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "fw/core/env.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/render_resource/driver_cache_file.hpp"

namespace kelvo::render {

inline constexpr const char* DRIVER_CACHE_LABEL = "Kelvo native pipelines";

struct DriverCacheWorkerOptions {
  // One pause between save cycles (DRIVER_CACHE_SAVE_PERIOD by default). It
  // must return soon once the token's stop is requested: the record's drop
  // waits for it.
  std::function<void(std::stop_token)> sleep;
  DriverCacheSaveCycle::Clock clock = &std::chrono::steady_clock::now;
};

class DriverPipelineCache {
public:
  // Reads KELVO_NATIVE_CACHE and starts the worker when the cache applies.
  static std::shared_ptr<DriverPipelineCache> open(const gpu_api::Device& device);
  static std::shared_ptr<DriverPipelineCache> open_with(const gpu_api::Device& device, const fw::EnvValue& root,
                                                        DriverCacheWorkerOptions options = {});
  // Starts the worker for an explicit file, whatever the adapter.
  static std::shared_ptr<DriverPipelineCache> open_at(const gpu_api::Device& device, std::filesystem::path file,
                                                      DriverCacheWorkerOptions options = {});

  // The file the cache applies to: none for an unset root, a device without
  // the pipeline-cache feature or an adapter without a key.
  static std::optional<std::filesystem::path> file_for(const gpu_api::Device& device, const fw::EnvValue& root);

  // The GPU cache once the worker has made it, else null.
  const gpu_api::PipelineCache* cache() const {
    return ready_.load(std::memory_order_acquire) ? &*cache_ : nullptr;
  }
  // A pipeline was created with the cache: the next cycle saves.
  void mark_changed() {
    if (cycle_) cycle_->mark_changed();
  }
  bool changed() const { return cycle_ && cycle_->changed(); }
  bool worker_started() const { return cycle_ != nullptr; }

  DriverPipelineCache() = default;
  // Stops the worker and waits for it.
  ~DriverPipelineCache();
  DriverPipelineCache(const DriverPipelineCache&) = delete;
  DriverPipelineCache& operator=(const DriverPipelineCache&) = delete;

private:
  void run_worker(const std::stop_token& stop, const gpu_api::Device& device, const DriverCacheWorkerOptions& options);

  std::optional<gpu_api::PipelineCache> cache_;  // written once, before ready_
  std::atomic<bool> ready_{false};
  std::unique_ptr<DriverCacheSaveCycle> cycle_;  // set before the worker starts
  std::jthread worker_;                          // uses the members above
};

}  // namespace kelvo::render
