// The driver pipeline cache record and its worker: when a worker starts at
// all, the GPU cache it makes from the file, and its save cycles, driven by
// a fake sleep and clock so no test waits for real seconds.

#include <gtest/gtest.h>

#include "kelvo/render/testing/temp_folder.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "kelvo/render/render_resource/driver_pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

// The worker's sleep: it reports each pause and waits until the test lets a
// cycle pass; each pass moves the fake clock on by one save period.
struct Pacer {
  std::mutex m;
  std::condition_variable cv;
  int pauses = 0;   // pauses begun by the worker
  int allowed = 0;  // pauses the test has ended
  std::chrono::steady_clock::time_point now{};

  std::thread worker;

  DriverCacheWorkerOptions options(const std::shared_ptr<Pacer>& self) {
    DriverCacheWorkerOptions o;
    o.keep_thread = &worker;
    o.sleep = [self] {
      std::unique_lock l(self->m);
      const int mine = self->pauses++;
      self->cv.notify_all();
      self->cv.wait(l, [&] { return self->allowed > mine; });
      self->now += DRIVER_CACHE_SAVE_PERIOD;
    };
    o.clock = [self] {
      std::lock_guard l(self->m);
      return self->now;
    };
    return o;
  }
  void wait_for_pause(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return pauses >= n; });
  }
  // Ends pause n - 1 and waits until the worker has done that cycle's work
  // (it has begun pause n).
  void pass_cycle(int n) {
    {
      std::lock_guard l(m);
      allowed = n;
    }
    cv.notify_all();
    wait_for_pause(n + 1);
  }
  // Lets the worker run on; once its record is gone it ends, and is joined.
  void release() {
    {
      std::lock_guard l(m);
      allowed = 1 << 30;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }
};

gpu_core::Features without_pipeline_cache(gpu_core::Features f) {
  f.native &= ~gpu_core::feature::PIPELINE_CACHE;
  return f;
}

TEST(DriverPipelineCache, applies_only_with_the_variable_and_the_device_feature) {
  testing::SoftwareGpu gpu;
  ASSERT_NE(gpu.pair.first.features().native & gpu_core::feature::PIPELINE_CACHE, 0u);
  // Unset variable.
  EXPECT_FALSE(DriverPipelineCache::file_for(gpu.pair.first, fw::EnvValue::absent()).has_value());
  auto record = DriverPipelineCache::open_with(gpu.pair.first, fw::EnvValue::absent());
  EXPECT_FALSE(record->worker_started());
  EXPECT_EQ(record->cache(), nullptr);
  // With the variable, the file follows the adapter's key (adapters without
  // one, every back end but Vulkan, get none: see DriverCacheFile); an
  // empty value puts "pipelines" in the working folder.
  const auto info = gpu.pair.first.adapter_info();
  EXPECT_EQ(DriverPipelineCache::file_for(gpu.pair.first, fw::EnvValue::value_of("/cache")),
            driver_cache_path("/cache", info));
  if (const auto here = DriverPipelineCache::file_for(gpu.pair.first, fw::EnvValue::value_of("")))
    EXPECT_EQ(here->parent_path(), fs::path("pipelines"));
  // A device without the feature.
  auto bare = gpu.adapter.request_device(gpu_core::DeviceDescriptor{"bare", without_pipeline_cache(gpu.adapter.features()),
                                                                    gpu.adapter.limits()})
                  .poll();
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(DriverPipelineCache::file_for(bare->first, fw::EnvValue::value_of("")).has_value());
}

TEST(DriverPipelineCache, saves_within_one_cycle_after_a_creation_and_not_again_without_one) {
  fw::testing::init_task_pools();
  testing::SoftwareGpu gpu;
  TempFolder dir;
  const fs::path file = dir.path() / "pipelines" / "cache.bin";
  auto pacer = std::make_shared<Pacer>();
  auto record = DriverPipelineCache::open_at(gpu.pair.first, file, pacer->options(pacer));
  ASSERT_TRUE(record->worker_started());
  pacer->wait_for_pause(1);
  ASSERT_NE(record->cache(), nullptr) << "the GPU cache exists before the first pause";
  EXPECT_FALSE(fs::exists(file)) << "nothing to save yet";

  // A pipeline created while the cache is ready marks it changed.
  PipelineCache cache(RenderDevice{gpu.pair.first}, true, record);
  Shader vs;
  vs.path = "t/vs.wgsl";
  vs.source = "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }\n";
  cache.set_shader(fw::AssetId<Shader>::from_index(1, 0), vs);
  RenderPipelineDescriptor d;
  d.vertex.stage.shader = fw::Handle<Shader>::weak(fw::AssetId<Shader>::from_index(1, 0));
  const auto id = cache.queue_render_pipeline(d);
  cache.process_queue();
  ASSERT_NE(cache.get_render_pipeline(id), nullptr);
  EXPECT_TRUE(record->changed());

  pacer->pass_cycle(1);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(driver_cache_temp_path(file)));
  const std::optional<std::vector<std::uint8_t>> saved = load_driver_cache(file);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, record->cache()->get_data().value()) << "the driver's data, digest-checked";
  EXPECT_FALSE(record->changed());

  fs::remove(file);
  pacer->pass_cycle(2);
  EXPECT_FALSE(fs::exists(file)) << "no creation, no write";

  // A later run starts from the saved data.
  fs::create_directories(file.parent_path());
  ASSERT_FALSE(write_driver_cache(file, *saved).has_value());
  auto pacer2 = std::make_shared<Pacer>();
  auto again = DriverPipelineCache::open_at(gpu.pair.first, file, pacer2->options(pacer2));
  pacer2->wait_for_pause(1);
  ASSERT_NE(again->cache(), nullptr);
  EXPECT_EQ(again->cache()->get_data(), saved);

  // Dropping the records ends the workers at their next wake-up.
  std::weak_ptr<DriverPipelineCache> weak = record;
  record.reset();
  again.reset();
  cache = PipelineCache(RenderDevice{gpu.pair.first}, true, std::make_shared<DriverPipelineCache>());
  EXPECT_TRUE(weak.expired());
  pacer->release();
  pacer2->release();
}

TEST(DriverPipelineCache, a_folder_that_refuses_writes_warns_once_and_leaves_no_temporary_file) {
  testing::SoftwareGpu gpu;
  TempFolder dir;
  // A plain file where the folder should be: every write fails.
  { std::ofstream(dir.path() / "pipelines") << "x"; }
  const fs::path file = dir.path() / "pipelines" / "cache.bin";
  auto pacer = std::make_shared<Pacer>();
  fw::testing::LogCapture logs;
  auto record = DriverPipelineCache::open_at(gpu.pair.first, file, pacer->options(pacer));
  pacer->wait_for_pause(1);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    record->mark_changed();
    pacer->pass_cycle(cycle);
    EXPECT_TRUE(record->changed()) << "re-armed for the next cycle";
  }
  EXPECT_EQ(logs.count("could not save the driver pipeline cache"), 1u);
  EXPECT_FALSE(fs::exists(driver_cache_temp_path(file)));
  record.reset();
  pacer->release();
}

}  // namespace
}  // namespace kelvo::render
