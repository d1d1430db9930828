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
#include <stop_token>
#include <thread>
#include <utility>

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
// cycle pass (or the record's drop asks the worker to stop); each pass moves
// the fake clock on by one save period.
struct Pacer {
  std::mutex m;
  std::condition_variable_any cv;
  int pauses = 0;   // pauses begun by the worker
  int allowed = 0;  // pauses the test has ended
  std::chrono::steady_clock::time_point now{};
  std::stop_token stop;     // the worker's, from its first pause on
  bool hold_clock = false;  // the next cycle waits in its clock reading
  bool in_clock = false;    // ... and is there now

  DriverCacheWorkerOptions options(const std::shared_ptr<Pacer>& self) {
    DriverCacheWorkerOptions o;
    o.sleep = [self](std::stop_token stop) {
      std::unique_lock l(self->m);
      self->stop = stop;
      const int mine = self->pauses++;
      self->cv.notify_all();
      self->cv.wait(l, stop, [&] { return self->allowed > mine; });
      self->now += DRIVER_CACHE_SAVE_PERIOD;
    };
    o.clock = [self] {
      std::unique_lock l(self->m);
      if (std::exchange(self->hold_clock, false)) {
        self->in_clock = true;
        self->cv.notify_all();
        // Held until the record's drop has begun: the rest of the cycle, its
        // save, then runs while the drop is under way.
        self->cv.wait(l, self->stop, [] { return false; });
      }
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
  // Ends pause n - 1 and waits until that cycle is held in its clock reading.
  void hold_cycle(int n) {
    std::unique_lock l(m);
    hold_clock = true;
    allowed = n;
    cv.notify_all();
    cv.wait(l, [&] { return in_clock; });
  }
};

// A record over `file` whose worker the pacer drives, returned once the
// worker has made the GPU cache and begun its first pause.
std::shared_ptr<DriverPipelineCache> open_paced(const testing::SoftwareGpu& gpu, const fs::path& file,
                                                const std::shared_ptr<Pacer>& pacer) {
  auto record = DriverPipelineCache::open_at(gpu.pair.first, file, pacer->options(pacer));
  pacer->wait_for_pause(1);
  return record;
}

// A software device, a cache file in a fresh folder and a paced record over
// it, in its first pause.
struct PacedRecord {
  testing::SoftwareGpu gpu;
  TempFolder dir;
  fs::path file = dir.path() / "pipelines" / "cache.bin";
  std::shared_ptr<Pacer> pacer = std::make_shared<Pacer>();
  std::shared_ptr<DriverPipelineCache> record = open_paced(gpu, file, pacer);
};

// One pipeline created while the record's GPU cache is ready: it marks the
// record changed.
void create_a_pipeline(const testing::SoftwareGpu& gpu, std::shared_ptr<DriverPipelineCache> record) {
  PipelineCache cache(RenderDevice{gpu.pair.first}, true, std::move(record));
  Shader vs;
  vs.path = "t/vs.wgsl";
  vs.source = "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0); }\n";
  cache.set_shader(fw::AssetId<Shader>::from_index(1, 0), vs);
  RenderPipelineDescriptor d;
  d.vertex.stage.shader = fw::Handle<Shader>::weak(fw::AssetId<Shader>::from_index(1, 0));
  const auto id = cache.queue_render_pipeline(d);
  cache.process_queue();
  ASSERT_NE(cache.get_render_pipeline(id), nullptr);
}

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
  if (const auto here = DriverPipelineCache::file_for(gpu.pair.first, fw::EnvValue::value_of(""))) {
    EXPECT_EQ(here->parent_path(), fs::path("pipelines"));
  }
  // A device without the feature.
  auto bare = gpu.adapter.request_device(gpu_core::DeviceDescriptor{"bare", without_pipeline_cache(gpu.adapter.features()),
                                                                    gpu.adapter.limits()})
                  .poll();
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(DriverPipelineCache::file_for(bare->first, fw::EnvValue::value_of("")).has_value());
}

TEST(DriverPipelineCache, saves_within_one_cycle_after_a_creation_and_not_again_without_one) {
  fw::testing::init_task_pools();
  PacedRecord paced;
  auto& [gpu, dir, file, pacer, record] = paced;
  ASSERT_TRUE(record->worker_started());
  ASSERT_NE(record->cache(), nullptr) << "the GPU cache exists before the first pause";
  EXPECT_FALSE(fs::exists(file)) << "nothing to save yet";

  // A pipeline created while the cache is ready marks it changed.
  create_a_pipeline(gpu, record);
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
  auto again = open_paced(gpu, file, pacer2);
  ASSERT_NE(again->cache(), nullptr);
  EXPECT_EQ(again->cache()->get_data(), saved);

  // Dropping the records wakes the workers from their pauses and ends them.
  std::weak_ptr<DriverPipelineCache> weak = record;
  record.reset();
  again.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(pacer->pauses, 3) << "no cycle after the drop";
}

TEST(DriverPipelineCache, dropping_the_record_during_a_save_waits_for_the_save) {
  fw::testing::init_task_pools();
  PacedRecord paced;
  auto& [gpu, dir, file, pacer, record] = paced;
  create_a_pipeline(gpu, record);
  ASSERT_TRUE(record->changed());
  pacer->hold_cycle(1);
  // The worker reads the record's save cycle and GPU cache after the drop
  // has begun; a worker the record did not wait for would read freed memory.
  record.reset();
  EXPECT_TRUE(load_driver_cache(file).has_value()) << "the save was finished when the drop returned";
  EXPECT_FALSE(fs::exists(driver_cache_temp_path(file)));
  EXPECT_EQ(pacer->pauses, 2) << "the worker ended at its next pause";
}

TEST(DriverPipelineCache, dropping_the_record_wakes_the_worker_from_a_real_pause) {
  testing::SoftwareGpu gpu;
  TempFolder dir;
  auto record = DriverPipelineCache::open_at(gpu.pair.first, dir.path() / "pipelines" / "cache.bin");
  while (record->cache() == nullptr) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  record.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, DRIVER_CACHE_SAVE_PERIOD) << "the drop did not sit out the pause";
}

TEST(DriverPipelineCache, a_folder_that_refuses_writes_warns_once_and_leaves_no_temporary_file) {
  testing::SoftwareGpu gpu;
  TempFolder dir;
  // A plain file where the folder should be: every write fails.
  { std::ofstream(dir.path() / "pipelines") << "x"; }
  const fs::path file = dir.path() / "pipelines" / "cache.bin";
  auto pacer = std::make_shared<Pacer>();
  fw::testing::LogCapture logs;
  auto record = open_paced(gpu, file, pacer);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    record->mark_changed();
    pacer->pass_cycle(cycle);
    EXPECT_TRUE(record->changed()) << "re-armed for the next cycle";
  }
  EXPECT_EQ(logs.count("could not save the driver pipeline cache"), 1u);
  EXPECT_FALSE(fs::exists(driver_cache_temp_path(file)));
  record.reset();
}

}  // namespace
}  // namespace kelvo::render
