// The allocation, unpacking and build shaders on the run's GPU back end
// against their C++ models: integers exactly. On the software back end the
// dispatches are recorded but not run, so the comparisons are skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

#include "kelvo/lit_renderer/gpu_preprocess/gpu_preprocess_plugin.hpp"
#include "kelvo/lit_renderer/reference/gpu_preprocess.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render::shader_reference::Mat4;
using render::shader_reference::Vec4;
using render::testing::PipelineTestGpu;
constexpr std::uint32_t RW = gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::COPY_DST;

template <class T>
std::span<const std::byte> bytes(const std::vector<T>& v) {
  return std::as_bytes(std::span(v));
}

struct ShaderGpu {
  PipelineTestGpu gpu{"preprocess shaders"};
  MeshPreprocessPipelines p;

  ShaderGpu() {
    gpu.add_shaders(render::render_core_shader_library());
    gpu.add_shaders(render::mesh_preprocess_types_library());
    gpu.add_shaders(pbr_shader_library());
    gpu.add_shaders(gpu_preprocess_shader_library());
    p = MeshPreprocessPipelines::create({gpu.shader(MESH_PREPROCESS_SHADER_PATH), gpu.shader(RESET_INDIRECT_BATCH_SETS_SHADER_PATH),
                                         gpu.shader(BUILD_INDIRECT_PARAMS_SHADER_PATH), gpu.shader(UNPACK_BINS_SHADER_PATH),
                                         gpu.shader(ALLOCATE_UNIFORMS_SHADER_PATH)});
  }
  // Queued, then made; the pointer lives until the next queue is processed.
  render::CachedComputePipelineId queue(render::ComputePipelineDescriptor d) {
    return gpu.cache.queue_compute_pipeline(std::move(d));
  }
  const render::ComputePipeline* made(render::CachedComputePipelineId id) { return gpu.cache.get_compute_pipeline(id); }
  render::Buffer buffer(const char* label, std::span<const std::byte> data, std::uint32_t usage = RW) {
    return gpu.device.create_buffer_with_data(label, data, usage);
  }
  render::BindGroup group(const PreprocessPipelineSlot& slot, std::vector<gpu_api::BindGroupEntry> entries) {
    const render::BindGroupLayout l = gpu.cache.get_bind_group_layout(slot.layout);
    gpu_api::BindGroupDescriptor d;
    d.label = slot.layout.label;
    d.layout = &l.object;
    d.entries = std::move(entries);
    return gpu.device.create_bind_group(d);
  }
  struct Step {
    const render::ComputePipeline* pipeline;
    const render::BindGroup* group;
    std::vector<std::uint32_t> offsets;
    std::uint32_t workgroups;
  };
  void run(const std::vector<Step>& steps) {
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("preprocess shaders");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"preprocess shaders", std::nullopt});
      for (const Step& s : steps) {
        pass.set_pipeline(s.pipeline->object);
        pass.set_bind_group(0, &s.group->object, s.offsets);
        pass.dispatch_workgroups(s.workgroups, 1, 1);
      }
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  template <class T>
  std::vector<T> read(const render::Buffer& b, std::size_t n) {
    const std::vector<std::byte> raw = gpu.core().debug_read_buffer(b.object.id());
    std::vector<T> out(n);
    if (raw.size() >= n * sizeof(T)) std::memcpy(out.data(), raw.data(), n * sizeof(T));
    return out;
  }
};

gpu_api::BindGroupEntry whole(std::uint32_t binding, const render::Buffer& b) {
  return {binding, {gpu_api::BufferBinding{&b.object, 0, std::nullopt}}};
}
gpu_api::BindGroupEntry at(std::uint32_t binding, const render::Buffer& b, std::uint64_t offset, std::uint64_t size) {
  return {binding, {gpu_api::BufferBinding{&b.object, offset, size}}};
}

TEST(PreprocessShadersGpu, allocation_and_unpacking_of_300_bins_match_the_models) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  ShaderGpu s;
  constexpr std::uint32_t BINS = 300, SLOT = 3;
  // Bins with counts 1..3 at scrambled offsets; instances in scrambled order.
  std::vector<ref::BinMetadataRecord> bins(BINS);
  for (std::uint32_t i = 0; i < BINS; ++i) bins[i] = {(i * 7) % BINS, i, 1 + i % 3};
  std::vector<ref::BinnedInstance> instances;
  for (std::uint32_t i = 0; i < BINS; ++i)
    for (std::uint32_t k = 0; k < bins[i].instance_count; ++k) instances.push_back({1000 + i * 4 + k, i});
  for (std::size_t i = 0; i < instances.size(); i += 3) std::swap(instances[i], instances[instances.size() - 1 - i]);
  std::vector<std::uint32_t> map(BINS);
  for (std::uint32_t i = 0; i < BINS; ++i) map[i] = i;
  const ref::UniformAllocationRecord u{2, BINS, 5, 1000};
  const ref::BinUnpackingRecord m{11, 5, static_cast<std::uint32_t>(instances.size())};

  std::vector<std::uint32_t> alloc_words(64 * (SLOT + 1), 0), unpack_words(64 * (SLOT + 1), 0);
  std::memcpy(&alloc_words[64 * SLOT], &u, sizeof(u));
  std::memcpy(&unpack_words[64 * SLOT], &m, sizeof(m));
  const render::Buffer alloc_meta = s.buffer("allocation metadata", bytes(alloc_words), gpu_core::buffer_usage::UNIFORM);
  const render::Buffer unpack_meta = s.buffer("unpacking metadata", bytes(unpack_words), gpu_core::buffer_usage::UNIFORM);
  const render::Buffer bin_buffer = s.buffer("bins", bytes(bins));
  const std::vector<ref::DrawMetadata> metadata_init(BINS + 5, ref::DrawMetadata{7, 7, 7, 7, 7});
  const render::Buffer metadata = s.buffer("metadata", bytes(metadata_init));
  const render::Buffer fan = s.buffer("fan", bytes(std::vector<std::uint32_t>(2, 0)));
  const render::Buffer inst = s.buffer("instances", bytes(instances));
  const render::Buffer index_map = s.buffer("bin index map", bytes(map));
  const std::vector<ref::WorkItem> items_init(instances.size() + 11);
  const render::Buffer items = s.buffer("work items", bytes(items_init));

  const render::BindGroup alloc_group = s.group(
      s.p.allocate_local_scan, {at(0, alloc_meta, metadata_binding_offset(SLOT), 256), whole(1, bin_buffer), whole(2, metadata), whole(3, fan)});
  const render::BindGroup unpack_group =
      s.group(s.p.bin_unpacking, {at(0, unpack_meta, metadata_binding_offset(SLOT), 256), whole(1, inst), whole(2, items),
                                  whole(3, bin_buffer), whole(4, index_map)});
  const auto ids = std::array{s.queue(specialize_allocate_local_scan(s.p.allocate_local_scan)),
                              s.queue(specialize_allocate_global_scan(s.p.allocate_global_scan)),
                              s.queue(specialize_allocate_fan(s.p.allocate_fan)),
                              s.queue(specialize_bin_unpacking(s.p.bin_unpacking))};
  s.gpu.cache.process_queue();
  const auto* local = s.made(ids[0]);
  const auto* global = s.made(ids[1]);
  const auto* fan_pipeline = s.made(ids[2]);
  const auto* unpack = s.made(ids[3]);
  ASSERT_TRUE(local && global && fan_pipeline && unpack);
  s.run({{local, &alloc_group, {}, local_scan_workgroups(BINS)},
         {global, &alloc_group, {}, 1},
         {fan_pipeline, &alloc_group, {}, local_scan_workgroups(BINS) - 1},
         {unpack, &unpack_group, {}, workgroups_for(instances.size(), 64)}});

  std::vector<ref::DrawMetadata> want_metadata = metadata_init;
  std::vector<std::uint32_t> want_fan(2, 0);
  ref::run_allocate_local_scan(u, bins, want_metadata, want_fan, 2);
  ref::run_allocate_global_scan(u, want_fan);
  ref::run_allocate_fan(u, bins, want_metadata, want_fan, 1);
  std::vector<ref::WorkItem> want_items = items_init;
  ref::run_unpack_bins(m, instances, bins, map, want_items, workgroups_for(instances.size(), 64));

  EXPECT_EQ(s.read<ref::DrawMetadata>(metadata, want_metadata.size()), want_metadata);
  EXPECT_EQ(s.read<std::uint32_t>(fan, 2), want_fan);
  EXPECT_EQ(s.read<ref::WorkItem>(items, want_items.size()), want_items);
  PipelineTestGpu::expect_no_validation_errors();
}

TEST(PreprocessShadersGpu, the_reset_and_build_passes_match_the_model_with_and_without_multi_draw_count) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  using BK = IndirectParametersBuildKey;
  for (const bool mdic : {false, true}) {
    for (const auto& [bit, phase] : {std::pair{BK::EARLY_PHASE, ref::BuildPhase::Early}, std::pair{BK::LATE_PHASE, ref::BuildPhase::Late},
                                     std::pair{BK::MAIN_PHASE, ref::BuildPhase::Main}}) {
      SCOPED_TRACE(std::to_string(mdic) + " phase " + std::to_string(bit));
      ShaderGpu s;
      std::vector<ref::MeshInputRecord> inputs(4);
      for (std::uint32_t i = 0; i < 4; ++i) {
        inputs[i].first_vertex_index = 100 * i;
        inputs[i].first_index_index = 1000 * i;
        inputs[i].index_count = 3 + i;
      }
      // 70 draws: two batch sets (0: draws 0..39, 1: 40..69), every fifth
      // empty, the last two in no set.
      std::vector<ref::DrawMetadata> metadata(70);
      for (std::uint32_t i = 0; i < 70; ++i)
        metadata[i] = {10 * i, i >= 68 ? ref::PREPROCESS_NO_INDEX : (i < 40 ? 0u : 1u), i % 4, i % 5 == 0 ? 0u : i % 3,
                       i % 5 == 0 ? 0u : i % 2};
      std::vector<ref::BatchSet> sets{{9, 0}, {9, 40}};
      // The mesh inputs as the GPU reads them (112-byte records).
      std::vector<std::uint32_t> input_words(28 * 4, 0);
      for (std::uint32_t i = 0; i < 4; ++i) {
        input_words[28 * i + 16] = inputs[i].first_vertex_index;
        input_words[28 * i + 17] = inputs[i].first_index_index;
        input_words[28 * i + 18] = inputs[i].index_count;
      }
      const render::Buffer input_buffer = s.buffer("inputs", bytes(input_words));
      const render::Buffer meta = s.buffer("metadata", bytes(metadata));
      const render::Buffer set_buffer = s.buffer("sets", bytes(sets));
      std::vector<std::uint32_t> jobs(128, 0);
      jobs[0] = 0, jobs[1] = 30, jobs[64] = 30, jobs[65] = 70;  // two jobs at offsets 0 and 256
      const render::Buffer job_buffer = s.buffer("jobs", bytes(jobs), gpu_core::buffer_usage::UNIFORM);
      const render::Buffer args = s.buffer("arguments", bytes(std::vector<std::uint32_t>(70 * 5, 0xEEEEEEEEu)));
      const PreprocessPipelineSlot& slot = s.p.main_phase.build_indexed;
      const render::BindGroup reset_group = s.group(s.p.main_phase.reset, {whole(0, set_buffer)});
      const render::BindGroup build_group = s.group(
          slot, {whole(0, input_buffer), whole(1, meta), whole(3, set_buffer), at(4, job_buffer, 0, 256), whole(5, args)});
      const auto reset_id = s.queue(specialize_reset(s.p.main_phase.reset));
      const auto build_id = s.queue(specialize_indirect_parameters_build(
          slot, BK{static_cast<std::uint8_t>(BK::INDEXED | BK::OCCLUSION_CULLING | bit |
                                             (mdic ? BK::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED : 0))}));
      s.gpu.cache.process_queue();
      const auto* reset = s.made(reset_id);
      const auto* build = s.made(build_id);
      ASSERT_TRUE(reset && build);
      s.run({{reset, &reset_group, {}, 1}, {build, &build_group, {0}, 1}, {build, &build_group, {256}, 1}});

      std::vector<ref::DrawArguments> want(70);
      ref::run_reset_indirect_batch_sets(sets);
      ref::run_build_indirect_params(phase, true, mdic, inputs, metadata, sets, 0, 30, want);
      ref::run_build_indirect_params(phase, true, mdic, inputs, metadata, sets, 30, 70, want);
      const auto got_sets = s.read<std::uint32_t>(set_buffer, 4);
      EXPECT_EQ(got_sets[0], sets[0].indirect_parameters_count);
      EXPECT_EQ(got_sets[2], sets[1].indirect_parameters_count);
      const auto got = s.read<std::uint32_t>(args, 70 * 5);
      // Packed slots take arrival order on the GPU: compare each set's
      // records as a multiset, the fixed slots one by one.
      auto record = [](const std::uint32_t* w) { return std::array<std::uint32_t, 5>{w[0], w[1], w[2], w[3], w[4]}; };
      std::vector<std::array<std::uint32_t, 5>> got_written, want_written;
      for (std::uint32_t i = 0; i < 70; ++i) {
        if (want[i].written)
          want_written.push_back({want[i].index_count, want[i].instance_count, want[i].first_index, want[i].base_vertex,
                                  want[i].first_instance});
        if (got[5 * i] != 0xEEEEEEEEu) got_written.push_back(record(&got[5 * i]));
      }
      std::sort(got_written.begin(), got_written.end());
      std::sort(want_written.begin(), want_written.end());
      EXPECT_EQ(got_written, want_written);
      if (!mdic) {
        for (std::uint32_t i = 0; i < 70; ++i)
          EXPECT_EQ(record(&got[5 * i]), (std::array<std::uint32_t, 5>{want[i].index_count, want[i].instance_count,
                                                                       want[i].first_index, want[i].base_vertex,
                                                                       want[i].first_instance}))
              << i;
      }
      PipelineTestGpu::expect_no_validation_errors();
    }
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// 200 meshes against one plane facing +x, two draws, some flagged never to
// be frustum-culled: the surviving Mesh records and each draw's count and
// base equal the model's (floats within 2 ulp; order within a draw follows
// the GPU's atomics, so records are matched by tag).
TEST(PreprocessShadersGpu, frustum_culled_preprocessing_writes_the_models_mesh_records) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  ShaderGpu s;
  constexpr std::uint32_t N = 200;
  render::ViewUniform view;
  view.clip_from_world = view.unjittered_clip_from_world = view.world_from_clip = view.world_from_view =
      view.view_from_world = view.clip_from_view = view.view_from_clip = fw::Mat4::IDENTITY;
  for (auto& p : view.frustum) p = fw::Vec4{1, 0, 0, 0};
  view.frame_count = 5;
  std::vector<std::byte> view_bytes(render::VIEW_UNIFORM_SIZE);
  view.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));

  std::vector<ref::MeshInputRecord> inputs(N);
  std::vector<std::uint32_t> input_words(28 * N, 0);
  std::vector<ref::CullingBounds> culling(N);
  std::vector<ref::WorkItem> items(N);
  for (std::uint32_t i = 0; i < N; ++i) {
    const float x = -100.0f + static_cast<float>(i) + 0.25f;
    ref::MeshInputRecord& in = inputs[i];
    in.world_from_local.c[0] = {2, 0, 0, x};
    in.world_from_local.c[1] = {0, 1, 0, 1};
    in.world_from_local.c[2] = {0, 0, 4, -3};
    in.flags = 7 | (i % 17 == 0 ? ref::NO_FRUSTUM_CULLING_BIT : 0u);  // range index 7: past the one range
    in.previous_input_index = 0;
    in.timestamp = i % 2 == 0 ? 5 : 4;
    in.tag = i;
    in.first_vertex_index = 3 * i;
    in.metadata_index = i + 1;
    std::memcpy(&input_words[28 * i], &in.world_from_local, 48);
    input_words[28 * i + 14] = in.flags;
    input_words[28 * i + 15] = in.previous_input_index;
    input_words[28 * i + 16] = in.first_vertex_index;
    input_words[28 * i + 21] = in.timestamp;
    input_words[28 * i + 22] = in.tag;
    input_words[28 * i + 23] = in.morph_descriptor_index;
    input_words[28 * i + 24] = in.metadata_index;
    culling[i] = {{0.5f, 0, 0, 0}, {1, 1, 1, 0}};
    items[i] = {i, i < N / 2 ? 0u : 1u};
  }
  std::vector<ref::Mat3x4> previous(1);
  previous[0].c[0] = {1, 0, 0, 9};
  previous[0].c[1] = {0, 1, 0, 9};
  previous[0].c[2] = {0, 0, 1, 9};
  const std::vector<Vec4> ranges{{0, 0, 1e9f, 1e9f}};
  std::vector<ref::DrawMetadata> metadata{{0, ref::PREPROCESS_NO_INDEX, 0, 0, 0}, {N, ref::PREPROCESS_NO_INDEX, 0, 0, 0}};

  const render::Buffer view_buffer = s.buffer("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
  const render::Buffer input_buffer = s.buffer("inputs", bytes(input_words));
  const render::Buffer previous_buffer = s.buffer("previous", bytes(previous));
  const render::Buffer item_buffer = s.buffer("items", bytes(items));
  const render::Buffer output = s.buffer("output", bytes(std::vector<std::uint32_t>(44 * 2 * N, 0)));
  const render::Buffer meta = s.buffer("metadata", bytes(metadata));
  const render::Buffer culling_buffer = s.buffer("culling", bytes(culling));
  const render::Buffer range_buffer = s.buffer("ranges", bytes(ranges));
  const render::BindGroup group =
      s.group(s.p.frustum_culling, {at(0, view_buffer, 0, render::VIEW_UNIFORM_SIZE), whole(3, input_buffer),
                                    whole(4, previous_buffer), at(5, item_buffer, 0, work_item_binding_size(N, 0)),
                                    whole(6, output), whole(7, meta), whole(9, culling_buffer), whole(10, range_buffer)});
  const auto id = s.queue(specialize_mesh_preprocess(s.p.frustum_culling, MeshPreprocessKey{MeshPreprocessKey::FRUSTUM_CULLING}));
  s.gpu.cache.process_queue();
  const auto* pipeline = s.made(id);
  ASSERT_NE(pipeline, nullptr);
  s.run({{pipeline, &group, {0}, workgroups_for(N, 64)}});

  ref::PreprocessView v;
  v.clip_from_world = v.view_from_world = v.clip_from_view =
      Mat4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  for (auto& p : v.frustum) p = Vec4{1, 0, 0, 0};
  v.frame_count = 5;
  std::vector<ref::MeshRecord> want(2 * N);
  ref::MeshPreprocessBindings b;
  b.view = &v;
  b.current_input = &inputs;
  b.previous_input = &previous;
  b.work_items = &items;
  b.output = &want;
  b.metadata = &metadata;
  b.culling = &culling;
  b.visibility_ranges = &ranges;
  ref::run_mesh_preprocess(ref::MeshPreprocessVariant::FrustumCulling, b, workgroups_for(N, 64) * 64);

  const auto got_meta = s.read<ref::DrawMetadata>(meta, 2);
  for (std::uint32_t d = 0; d < 2; ++d) {
    EXPECT_EQ(got_meta[d].early_instance_count, metadata[d].early_instance_count) << d;
    EXPECT_EQ(got_meta[d].base_output_index, metadata[d].base_output_index) << d;
  }
  EXPECT_GT(metadata[0].early_instance_count, 0u);
  EXPECT_LT(metadata[0].early_instance_count, N / 2);
  const auto words = s.read<std::uint32_t>(output, 44 * 2 * N);
  auto ulps = [](float a, float b) {
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::abs(static_cast<std::int64_t>(ia) - ib);
  };
  std::map<std::uint32_t, ref::MeshRecord> by_tag;
  for (const auto& r : want)
    if (r.written) by_tag[r.tag] = r;
  std::size_t seen = 0;
  for (std::uint32_t d = 0; d < 2; ++d) {
    for (std::uint32_t k = 0; k < metadata[d].early_instance_count; ++k) {
      const std::uint32_t* w = &words[44 * (metadata[d].base_output_index + k)];
      const auto it = by_tag.find(w[39]);
      ASSERT_NE(it, by_tag.end()) << "tag " << w[39];
      const ref::MeshRecord& r = it->second;
      float f[33];
      std::memcpy(f, w, sizeof(f));
      const float* want_f[] = {&r.world_from_local.c[0].x, &r.previous_world_from_local.c[0].x,
                               &r.local_from_world_transpose_a[0].x};
      for (int i = 0; i < 12; ++i) EXPECT_LE(ulps(f[i], want_f[0][i]), 2) << "tag " << r.tag << " world " << i;
      for (int i = 0; i < 12; ++i) EXPECT_LE(ulps(f[12 + i], want_f[1][i]), 2) << "tag " << r.tag << " previous " << i;
      for (int i = 0; i < 8; ++i) EXPECT_LE(ulps(f[24 + i], want_f[2][i]), 2) << "tag " << r.tag << " inverse " << i;
      EXPECT_LE(ulps(f[32], r.local_from_world_transpose_b), 2);
      EXPECT_EQ(w[33], r.flags);
      EXPECT_EQ(w[36], r.first_vertex_index);
      EXPECT_EQ(w[41], r.metadata_index);
      ++seen;
    }
  }
  EXPECT_EQ(seen, by_tag.size());
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
