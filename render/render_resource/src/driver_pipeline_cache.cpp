/*
 * Runs a driver pipeline cache on a worker thread, which loads the file, creates the GPU cache,
 * publishes it through ready_ and then polls for saves until told to stop. open and open_with
 * first settle whether there is a file to use, and without one the object has no worker. Opening
 * therefore does not wait for the disk or the driver.
 */
#include "kelvo/render/render_resource/driver_pipeline_cache.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "fw/core/fatal.hpp"

namespace kelvo::render {

std::optional<std::filesystem::path> DriverPipelineCache::file_for(const gpu_api::Device& device,
                                                                   const fw::EnvValue& root) {
  if (!root.is_value()) return std::nullopt;
  if ((device.features().native & gpu_core::feature::PIPELINE_CACHE) == 0) return std::nullopt;
  return driver_cache_path(std::filesystem::path(root.value()), device.adapter_info());
}

std::shared_ptr<DriverPipelineCache> DriverPipelineCache::open(const gpu_api::Device& device) {
  return open_with(device, fw::env_var("KELVO_NATIVE_CACHE"));
}

std::shared_ptr<DriverPipelineCache> DriverPipelineCache::open_with(const gpu_api::Device& device,
                                                                    const fw::EnvValue& root,
                                                                    DriverCacheWorkerOptions options) {
  const std::optional<std::filesystem::path> file = file_for(device, root);
  // Without a worker nothing sets ready_, so this object stays without a cache.
  if (!file) return std::make_shared<DriverPipelineCache>();
  return open_at(device, *file, std::move(options));
}

std::shared_ptr<DriverPipelineCache> DriverPipelineCache::open_at(const gpu_api::Device& device,
                                                                  std::filesystem::path file,
                                                                  DriverCacheWorkerOptions options) {
  auto record = std::make_shared<DriverPipelineCache>();
  record->cycle_ = std::make_unique<DriverCacheSaveCycle>(std::move(file), options.clock);
  if (!options.sleep) {
    // The predicate is always false, so the wait ends either when the period is over or at once on
    // a stop request.
    options.sleep = [](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      (void)wake.wait_for(lock, stop, DRIVER_CACHE_SAVE_PERIOD, [] { return false; });
    };
  }
  try {
    // The thread holds a plain pointer on purpose: a shared_ptr would keep the object alive for as
    // long as its own worker runs, and the destructor that stops the worker would not be reached.
    DriverPipelineCache* self = record.get();
    record->worker_ = std::jthread([self, device, options = std::move(options)](std::stop_token stop) {
      self->run_worker(stop, device, options);
    });
  } catch (const std::system_error& e) {
    fw::fatal(std::string("failed to spawn thread: ") + e.what());
  }
  return record;
}

// Joining in the body ends the worker before any member is destroyed, as it uses cycle_, cache_
// and ready_ until it returns.
DriverPipelineCache::~DriverPipelineCache() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void DriverPipelineCache::run_worker(const std::stop_token& stop, const gpu_api::Device& device,
                                     const DriverCacheWorkerOptions& options) {
  if (stop.stop_requested()) return;
  std::optional<std::vector<std::uint8_t>> initial = load_driver_cache(cycle_->path());
  cache_ = device.create_pipeline_cache(gpu_api::PipelineCacheDescriptor{DRIVER_CACHE_LABEL, std::move(initial), true});
  // The release store comes after cache_ is set, so a thread that reads true with acquire order
  // also sees the finished cache_.
  ready_.store(true, std::memory_order_release);
  for (;;) {
    options.sleep(stop);
    // A stop leaves without a last save, so changes since the previous one are not written.
    if (stop.stop_requested()) return;
    (void)cycle_->poll([this] { return cache_->get_data(); });
  }
}

}  // namespace kelvo::render
