#pragma once
// The GPU driver's pipeline cache, loaded from disk by a background worker
// and saved back while pipelines are created with it.
//
// Active only when KELVO_NATIVE_CACHE is set (an empty value means the
// working folder), the device has the pipeline-cache feature and the adapter
// has a driver cache key (Vulkan); otherwise no thread starts and pipelines
// are created without a driver cache.
//
// The record is shared by the pipeline cache and every creation task; the
// worker holds it only weakly between cycles and ends at its first wake-up
// after the record is gone (at most one save period of data is lost at
// exit). Creation tasks never wait: until the worker has made the GPU cache
// they create pipelines without one.
//
// Threads: cache() and mark_changed() from any thread (one acquire load, one
// atomic store).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "fw/core/env.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/render_resource/driver_cache_file.hpp"

namespace kelvo::render {

inline constexpr const char* DRIVER_CACHE_LABEL = "Kelvo native pipelines";

struct DriverCacheWorkerOptions {
  // One pause between save cycles (DRIVER_CACHE_SAVE_PERIOD by default).
  std::function<void()> sleep;
  DriverCacheSaveCycle::Clock clock = &std::chrono::steady_clock::now;
  // Tests: receives the worker thread instead of detaching it, so the test
  // can join it once the record is gone (a thread still ending when the
  // process exits would look like a leak of its thread-local state).
  std::thread* keep_thread = nullptr;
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

private:
  static void run_worker(std::weak_ptr<DriverPipelineCache> record, gpu_api::Device device,
                         DriverCacheWorkerOptions options);

  std::optional<gpu_api::PipelineCache> cache_;  // written once, before ready_
  std::atomic<bool> ready_{false};
  std::unique_ptr<DriverCacheSaveCycle> cycle_;  // set before the worker starts
};

}  // namespace kelvo::render
