// The scatter itself: on the Vulkan run the compute shader writes the staged
// elements into the GPU copy; on the software back end the pass is recorded
// with the expected dispatches (nothing executes there).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "fw/testing/task_pools.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"
#include "kelvo/render/render_resource/driver_pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render {
namespace {

struct Element {
  std::uint32_t a, b, c;  // three words, so indices and words differ
};

// Members are built in declaration order and the GPU objects feed one another: adapter from
// instance, device and queue from adapter, cache from device. Reordering them would use a member
// before it exists. The jobs and bind groups are the state shared between dispatch_sparse_updates,
// which is handed both, and run_pass, which encodes them.
struct SparseScatter : ::testing::Test {
  gpu_api::Instance instance = gpu_api::Instance::from_core(gpu_core::testing::make_test_core());
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> pair =
      std::move(*adapter.request_device(gpu_core::DeviceDescriptor{"scatter test", adapter.features(), adapter.limits()})
                     .poll());
  RenderDevice device{pair.first};
  RenderQueue queue{pair.second};
  PipelineCache cache{device, true, std::make_shared<DriverPipelineCache>()};
  SparseBufferUpdatePipeline pipeline;
  SpecializedComputePipelines<SparseBufferUpdatePipeline> pipelines;
  SparseBufferUpdateJobs jobs;
  SparseBufferUpdateBindGroups bind_groups;

  void SetUp() override {
    fw::testing::init_task_pools();
    const auto id = fw::AssetId<Shader>::from_index(1, 0);
    // The code below reads entry 0 of the shader list, so an empty list must stop SetUp here; a
    // second shader would also need its own id in the cache.
    ASSERT_EQ(render_resource_shaders().size(), 1u);
    Shader s;
    s.path = std::string(render_resource_shaders()[0].path);
    s.import_path = shader_import_path(s.path);
    s.source = std::string(render_resource_shaders()[0].text);
    cache.set_shader(id, std::move(s));
    // The pipeline is made ready by hand. Its handle must carry the same id that set_shader used
    // above, or the cache could not find the source.
    pipeline.ready = SparseBufferUpdatePipeline::Ready{sparse_buffer_update_layout(), fw::Handle<Shader>::weak(id)};
    bind_groups.pipeline_id = pipelines.specialize(cache, pipeline, 0);
    // Specializing hands back an id; the queue is processed here so that get_compute_pipeline in
    // run_pass has a pipeline to return for it.
    cache.process_queue();
  }
  static bool executing() { return gpu_core::testing::vulkan_requested() && !gpu_core::testing::vulkan_missing(); }
  // A failed ASSERT in this helper leaves the helper alone, not the test that called it. The inner
  // scope destroys the pass before finish consumes the encoder.
  void run_pass() {
    const ComputePipeline* compute = cache.get_compute_pipeline(*bind_groups.pipeline_id);
    ASSERT_NE(compute, nullptr);
    gpu_api::CommandEncoder encoder = device.device.create_command_encoder("scatter");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"sparse buffer updates", {}});
      encode_sparse_buffer_updates(pass, *compute, jobs, bind_groups);
    }
    (void)queue.queue.submit(std::move(encoder).finish());
    (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  // Searching backwards from position 0 can match at the start of the line and nowhere else, so
  // this is a prefix test. The log is not cleared in these tests, so the result covers all
  // dispatches since the fixture was built.
  std::vector<std::string> dispatches() {
    std::vector<std::string> out;
    for (const auto& line : instance.core().call_log())
      if (line.rfind("dispatch", 0) == 0) out.push_back(line);
    return out;
  }
};

TEST_F(SparseScatter, staged_elements_land_at_their_indices_and_nothing_else_changes) {
  AtomicSparseBufferVec<Element> v(gpu_core::buffer_usage::STORAGE, "elements");
  v.resize(1000);
  for (std::uint32_t i = 0; i < 1000; ++i) v.set_mesh_input(i, {i, i, i});
  v.write_buffer(device, queue);  // whole
  // False here means that no staged scatter was lost: the first upload went up whole and left
  // nothing to scatter.
  ASSERT_FALSE(v.dispatch_sparse_updates(device, cache, jobs, bind_groups, pipeline));
  // 100 changed elements (300 words): one scatter of two workgroups.
  for (std::uint32_t i = 0; i < 100; ++i) v.set_mesh_input(i * 7, {7000 + i, 8000 + i, 9000 + i});
  // 100 of 1000 elements is 10 %, under the 15 % limit, so this write stages a scatter. At 256
  // words per workgroup, 300 words need two workgroups. The highest index written is 99 * 7 = 693,
  // inside the vector.
  v.write_buffer(device, queue);
  ASSERT_TRUE(v.words().sparse_pending());
  ASSERT_FALSE(v.dispatch_sparse_updates(device, cache, jobs, bind_groups, pipeline));
  ASSERT_EQ(jobs.jobs.size(), 1u);
  EXPECT_EQ(jobs.jobs[0].updated_element_count, 100u);
  EXPECT_EQ(jobs.jobs[0].element_words, 3u);
  // A job of a vector that never scattered has no bind group: skipped.
  AtomicSparseBufferVec<Element> other(gpu_core::buffer_usage::STORAGE, "other");
  // The job carries the key of a vector that was never written. If it were encoded anyway, a
  // second dispatch line would show up in the log and break the size check below.
  jobs.jobs.push_back(SparseBufferUpdateJob{std::make_shared<const std::uint64_t>(other.words().key()), 5, 3});
  run_pass();
  const auto lines = dispatches();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "dispatch 2x1x1"), 1);
  EXPECT_EQ(lines.size(), 1u);
  // The skip returns from the test, so the checks on jobs and dispatches above still count on the
  // software back end, and the GPU contents are compared on Vulkan alone.
  if (!executing()) GTEST_SKIP() << "the software back end records the pass without running it";
  for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  std::vector<Element> gpu(1000);
  const auto bytes = instance.core().debug_read_buffer(v.buffer()->object.id());
  // The buffer is allocated with spare capacity beyond the 1000 elements, so its size is checked
  // as a lower bound and the tail is ignored.
  ASSERT_GE(bytes.size(), sizeof(Element) * gpu.size());
  std::memcpy(gpu.data(), bytes.data(), sizeof(Element) * gpu.size());
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // Element 14 is a multiple of 7 with 14 / 7 = 2, so it expects {7002, 8002, 9002}. Element 700
    // gives 100, which was not changed, and keeps {700, 700, 700}.
    const Element expected = i % 7 == 0 && i / 7 < 100 ? Element{7000 + i / 7, 8000 + i / 7, 9000 + i / 7} : Element{i, i, i};
    ASSERT_EQ(gpu[i].a, expected.a) << i;
    ASSERT_EQ(gpu[i].b, expected.b) << i;
    ASSERT_EQ(gpu[i].c, expected.c) << i;
  }
}

// A 112-byte mesh input record as the vector stores it (28 words).
using MeshInputWords = std::array<std::uint32_t, 28>;

TEST_F(SparseScatter, ten_frames_of_random_sparse_changes_reproduce_the_whole_array) {
  // A CPU model of the scatter (word k of staged record e to index[e] * W + k)
  // applied to what each frame stages, or the whole array on a full upload,
  // must equal the CPU array every frame; on Vulkan the GPU copy must too.
  constexpr std::uint32_t RECORDS = 2000;
  AtomicSparseBufferVec<MeshInputWords> v(gpu_core::buffer_usage::STORAGE, "instance input uniform buffer");
  // The fixed seed gives the same sequence in each run, so a failing frame can be reproduced.
  std::mt19937 random(77);
  MeshInputWords record{};
  for (std::uint32_t i = 0; i < RECORDS; ++i) {
    for (auto& w : record) w = static_cast<std::uint32_t>(random());
    v.push(record);
  }
  // Starts empty and gets its size from the whole upload of frame 0. Were that frame staged as a
  // scatter, the model.at call below would throw.
  std::vector<std::uint32_t> model;
  std::uint32_t sparse_frames = 0;
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    // The same record may be drawn twice, which lowers the number of distinct changes, so 250 of
    // 2000 is the upper bound and stays under the 15 % limit.
    const std::uint32_t changes = 1 + static_cast<std::uint32_t>(random() % 250);  // at most 12.5 %
    for (std::uint32_t c = 0; c < changes; ++c) {
      for (auto& w : record) w = static_cast<std::uint32_t>(random());
      v.set_mesh_input(static_cast<std::uint32_t>(random() % RECORDS), record);
    }
    v.write_buffer(device, queue);
    // The staged lists are read after write_buffer has filled them and before
    // dispatch_sparse_updates is called on the vector.
    if (v.words().sparse_pending()) {
      ++sparse_frames;
      const auto words = v.words().staged_words();
      const auto indices = v.words().staged_indices();
      ASSERT_EQ(words.size(), indices.size() * 28);
      // With indices[e] = 5, word k = 3 of the record lands at 5 * 28 + 3 = 143.
      for (std::size_t e = 0; e < indices.size(); ++e)
        for (std::size_t k = 0; k < 28; ++k) model.at(std::size_t(indices[e]) * 28 + k) = words[e * 28 + k];
    } else {
      model.assign(v.words().words().begin(), v.words().words().end());
    }
    // The four-iterator form also compares the lengths, so a model that is too short fails.
    ASSERT_TRUE(std::equal(model.begin(), model.end(), v.words().words().begin(), v.words().words().end()));
    ASSERT_FALSE(v.dispatch_sparse_updates(device, cache, jobs, bind_groups, pipeline));
    run_pass();
    // The list is emptied by hand so that the next frame's pass starts without this frame's job.
    jobs.jobs.clear();
  }
  EXPECT_EQ(sparse_frames, 9u);  // the first upload is whole, every later one a scatter
  if (!executing()) GTEST_SKIP() << "the software back end records the pass without running it";
  for (const auto& e : gpu_core::testing::take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  const auto bytes = instance.core().debug_read_buffer(v.buffer()->object.id());
  ASSERT_GE(bytes.size(), std::size_t(RECORDS) * sizeof(MeshInputWords));
  // This compares the final state after all ten frames; a scatter that went wrong in an earlier
  // frame shows up here unless a later change overwrote the same record.
  EXPECT_EQ(std::memcmp(bytes.data(), v.words().words().data(), std::size_t(RECORDS) * sizeof(MeshInputWords)), 0);
}

}  // namespace
}  // namespace kelvo::render
