#include "kelvo/render/render_resource/driver_pipeline_cache.hpp"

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
  if (!file) return std::make_shared<DriverPipelineCache>();
  return open_at(device, *file, std::move(options));
}

std::shared_ptr<DriverPipelineCache> DriverPipelineCache::open_at(const gpu_api::Device& device,
                                                                  std::filesystem::path file,
                                                                  DriverCacheWorkerOptions options) {
  auto record = std::make_shared<DriverPipelineCache>();
  record->cycle_ = std::make_unique<DriverCacheSaveCycle>(std::move(file), options.clock);
  if (!options.sleep) options.sleep = [] { std::this_thread::sleep_for(DRIVER_CACHE_SAVE_PERIOD); };
  try {
    std::thread* keep = options.keep_thread;
    std::thread worker(&DriverPipelineCache::run_worker, std::weak_ptr<DriverPipelineCache>(record), device,
                       std::move(options));
    if (keep)
      *keep = std::move(worker);
    else
      worker.detach();
  } catch (const std::system_error& e) {
    fw::fatal(std::string("failed to spawn thread: ") + e.what());
  }
  return record;
}

void DriverPipelineCache::run_worker(std::weak_ptr<DriverPipelineCache> weak, gpu_api::Device device,
                                     DriverCacheWorkerOptions options) {
  std::optional<gpu_api::PipelineCache> cache;
  {
    std::shared_ptr<DriverPipelineCache> record = weak.lock();
    if (!record) return;
    std::optional<std::vector<std::uint8_t>> initial = load_driver_cache(record->cycle_->path());
    record->cache_ = device.create_pipeline_cache(gpu_api::PipelineCacheDescriptor{DRIVER_CACHE_LABEL, std::move(initial), true});
    cache = record->cache_;
    record->ready_.store(true, std::memory_order_release);
  }
  for (;;) {
    options.sleep();
    std::shared_ptr<DriverPipelineCache> record = weak.lock();
    if (!record) return;
    (void)record->cycle_->poll([&cache] { return cache->get_data(); });
  }
}

}  // namespace kelvo::render
