// The allocation, unpacking and build shaders on the run's GPU back end
// against their C++ models: integers exactly. On the software back end the
// dispatches are recorded but not run, so the comparisons are skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/render/batching/mesh_uniform.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

#include "kelvo/lit_renderer/gpu_preprocess/gpu_preprocess_plugin.hpp"
#include "kelvo/lit_renderer/reference/gpu_preprocess.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render::shader_reference::Mat4;
using render::shader_reference::Vec4;
using render::testing::PipelineTestGpu;
// Usage for buffers that a shader may read or write and that the test fills before the run or
// reads back after it. Uniform and index buffers pass their own usage instead.
constexpr std::uint32_t RW = gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::COPY_DST;

// A view of the vector's memory, not a copy. Passing a temporary vector is fine as long as the
// span is used within the same full expression, as the calls to buffer below do.
template <class T>
std::span<const std::byte> bytes(const std::vector<T>& v) {
  return std::as_bytes(std::span(v));
}

// The device, shader libraries and slots for one test. The slots in p supply shader handles and
// layouts but their pipeline ids stay empty: tests specialize descriptors themselves, queue them
// and keep the ids.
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
  // Null until the pipeline is ready, so callers process the queue first and assert the result
  // before they use it.
  const render::ComputePipeline* made(render::CachedComputePipelineId id) { return gpu.cache.get_compute_pipeline(id); }
  render::Buffer buffer(const char* label, std::span<const std::byte> data, std::uint32_t usage = RW) {
    return gpu.device.create_buffer_with_data(label, data, usage);
  }
  // Builds a group from the slot's own layout description, fetched through the pipeline cache, so
  // the group fits the pipelines specialized from that slot. The entries must name the bindings of
  // that layout.
  render::BindGroup group(const PreprocessPipelineSlot& slot, std::vector<gpu_api::BindGroupEntry> entries) {
    const render::BindGroupLayout l = gpu.cache.get_bind_group_layout(slot.layout);
    gpu_api::BindGroupDescriptor d;
    d.label = slot.layout.label;
    // Points at the local above, which stays alive through the create call on the last line.
    d.layout = &l.object;
    d.entries = std::move(entries);
    return gpu.device.create_bind_group(d);
  }
  // One dispatch of a pass. The pipeline and the group are borrowed, so both must stay at the same
  // address until the step has been recorded. The offsets are the dynamic ones, one for each
  // binding of the layout that has a dynamic offset and empty when there is none.
  struct Step {
    const render::ComputePipeline* pipeline;
    const render::BindGroup* group;
    std::vector<std::uint32_t> offsets;
    std::uint32_t workgroups;
  };
  // Records all steps in list order into one compute pass, submits it and polls the device before
  // returning, so that a read afterwards finds the results. Steps depend on their order: later
  // ones read the storage buffers that earlier ones wrote.
  void run(const std::vector<Step>& steps) {
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("preprocess shaders");
    {
      // The inner scope ends the pass before the encoder is finished, which has to happen in that
      // order.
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
  // Reads the first n records back as T, which must be trivially copyable and laid out as the
  // shader wrote it. If the buffer holds fewer bytes, nothing is copied and n default records come
  // back, so the caller's comparison decides the outcome.
  template <class T>
  std::vector<T> read(const render::Buffer& b, std::size_t n) {
    const std::vector<std::byte> raw = gpu.core().debug_read_buffer(b.object.id());
    std::vector<T> out(n);
    if (raw.size() >= n * sizeof(T)) std::memcpy(out.data(), raw.data(), n * sizeof(T));
    return out;
  }
};

// The distance of two floats in units in the last place.
std::int64_t ulps(float a, float b) {
  // The bit patterns are compared as integers, which for floats of one sign are ordered like the
  // values: 1.0f and the next float above it differ by 1. The subtraction is done in 64 bits, so
  // it cannot overflow. Values of opposite sign come out far apart, even +0 and -0, which differ
  // by 2147483648.
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  return std::abs(static_cast<std::int64_t>(ia) - ib);
}

// Binds a buffer from its start with no explicit size, which leaves the extent to the buffer
// itself.
gpu_api::BindGroupEntry whole(std::uint32_t binding, const render::Buffer& b) {
  return {binding, {gpu_api::BufferBinding{&b.object, 0, std::nullopt}}};
}
// Binds a window of a buffer. It is used where the range matters: one 256-byte block out of
// several, or a binding that a dynamic offset moves along.
gpu_api::BindGroupEntry at(std::uint32_t binding, const render::Buffer& b, std::uint64_t offset, std::uint64_t size) {
  return {binding, {gpu_api::BufferBinding{&b.object, offset, size}}};
}

// Runs local scan, global scan, fan and unpacking in one pass and compares the three buffers they
// write with the models run from the same starting contents.
TEST(PreprocessShadersGpu, allocation_and_unpacking_of_300_bins_match_the_models) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  ShaderGpu s;
  // 300 bins take two local scan groups, which is why the fan buffer has two words and the models
  // below run two groups and then one. Using slot 3 rather than 0 makes the metadata offset
  // matter.
  constexpr std::uint32_t BINS = 300, SLOT = 3;
  // Bins with counts 1..3 at scrambled offsets; instances in scrambled order.
  std::vector<ref::BinMetadataRecord> bins(BINS);
  // 7 and 300 share no factor, so the first values are all different: bin 43 gets 301 % 300 = 1.
  // The counts repeat 1, 2, 3, which makes 100 * 6 = 600 instances in all.
  for (std::uint32_t i = 0; i < BINS; ++i) bins[i] = {(i * 7) % BINS, i, 1 + i % 3};
  std::vector<ref::BinnedInstance> instances;
  // Input indices step by 4 from bin to bin while k stays below 3, so no two instances share one:
  // bin 2 has 1008, 1009 and 1010.
  for (std::uint32_t i = 0; i < BINS; ++i)
    for (std::uint32_t k = 0; k < bins[i].instance_count; ++k) instances.push_back({1000 + i * 4 + k, i});
  // Swaps each third instance with its mirror image. With 600 instances the partner of i is 599 -
  // i, which is never a multiple of 3 when i is one, so no later swap undoes an earlier one.
  for (std::size_t i = 0; i < instances.size(); i += 3) std::swap(instances[i], instances[instances.size() - 1 - i]);
  // The index map is the identity, so an instance's bin number is also the index of its bin
  // record.
  std::vector<std::uint32_t> map(BINS);
  for (std::uint32_t i = 0; i < BINS; ++i) map[i] = i;
  // The 5 and the 11 in these two records match the spare entries that the metadata and work item
  // buffers get below, so output placed at the wrong base would differ from the model.
  const ref::UniformAllocationRecord u{2, BINS, 5, 1000};
  const ref::BinUnpackingRecord m{11, 5, static_cast<std::uint32_t>(instances.size())};

  // One slot is 64 words, or 256 bytes, so slot 3 starts at word 192 and byte 768. The slots
  // before it stay zero, so a binding at a wrong offset would read an empty job.
  std::vector<std::uint32_t> alloc_words(64 * (SLOT + 1), 0), unpack_words(64 * (SLOT + 1), 0);
  std::memcpy(&alloc_words[64 * SLOT], &u, sizeof(u));
  std::memcpy(&unpack_words[64 * SLOT], &m, sizeof(m));
  const render::Buffer alloc_meta = s.buffer("allocation metadata", bytes(alloc_words), gpu_core::buffer_usage::UNIFORM);
  const render::Buffer unpack_meta = s.buffer("unpacking metadata", bytes(unpack_words), gpu_core::buffer_usage::UNIFORM);
  const render::Buffer bin_buffer = s.buffer("bins", bytes(bins));
  // Filled with sevens instead of zeros, so that fields the shader leaves alone can be told from
  // fields it clears, in the spare entries too.
  const std::vector<ref::DrawMetadata> metadata_init(BINS + 5, ref::DrawMetadata{7, 7, 7, 7, 7});
  const render::Buffer metadata = s.buffer("metadata", bytes(metadata_init));
  const render::Buffer fan = s.buffer("fan", bytes(std::vector<std::uint32_t>(2, 0)));
  const render::Buffer inst = s.buffer("instances", bytes(instances));
  const render::Buffer index_map = s.buffer("bin index map", bytes(map));
  const std::vector<ref::WorkItem> items_init(instances.size() + 11);
  const render::Buffer items = s.buffer("work items", bytes(items_init));

  // Made from the local scan's layout but bound for the global scan and the fan as well, so the
  // three allocation layouts have to stay compatible.
  const render::BindGroup alloc_group = s.group(
      s.p.allocate_local_scan, {at(0, alloc_meta, metadata_binding_offset(SLOT), 256), whole(1, bin_buffer), whole(2, metadata), whole(3, fan)});
  const render::BindGroup unpack_group =
      s.group(s.p.bin_unpacking, {at(0, unpack_meta, metadata_binding_offset(SLOT), 256), whole(1, inst), whole(2, items),
                                  whole(3, bin_buffer), whole(4, index_map)});
  // The order of the ids is the order in which they are unpacked below: local scan, global scan,
  // fan, unpacking.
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
  // The order is the algorithm: the global scan works on the fan words left by the local scan, and
  // the fan pass then applies them to the metadata. The fan needs one group less than the local
  // scan. 600 instances need at least ten unpacking groups of 64, so some invocations have no
  // instance to handle.
  s.run({{local, &alloc_group, {}, local_scan_workgroups(BINS)},
         {global, &alloc_group, {}, 1},
         {fan_pipeline, &alloc_group, {}, local_scan_workgroups(BINS) - 1},
         {unpack, &unpack_group, {}, workgroups_for(instances.size(), 64)}});

  // The models start from copies of what was uploaded and are given the same group counts as the
  // GPU, so even entries that nobody writes must agree.
  std::vector<ref::DrawMetadata> want_metadata = metadata_init;
  std::vector<std::uint32_t> want_fan(2, 0);
  ref::run_allocate_local_scan(u, bins, want_metadata, want_fan, 2);
  ref::run_allocate_global_scan(u, want_fan);
  ref::run_allocate_fan(u, bins, want_metadata, want_fan, 1);
  std::vector<ref::WorkItem> want_items = items_init;
  ref::run_unpack_bins(m, instances, bins, map, want_items, workgroups_for(instances.size(), 64));

  // Whole buffers are compared, spare entries included, so a stray write outside the job's range
  // fails as well.
  EXPECT_EQ(s.read<ref::DrawMetadata>(metadata, want_metadata.size()), want_metadata);
  EXPECT_EQ(s.read<std::uint32_t>(fan, 2), want_fan);
  EXPECT_EQ(s.read<ref::WorkItem>(items, want_items.size()), want_items);
  PipelineTestGpu::expect_no_validation_errors();
}

TEST(PreprocessShadersGpu, the_reset_and_build_passes_match_the_model_with_and_without_multi_draw_count) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  using BK = IndirectParametersBuildKey;
  // Six combinations: both settings of multi-draw count for each of the three phases.
  for (const bool mdic : {false, true}) {
    for (const auto& [bit, phase] : {std::pair{BK::EARLY_PHASE, ref::BuildPhase::Early}, std::pair{BK::LATE_PHASE, ref::BuildPhase::Late},
                                     std::pair{BK::MAIN_PHASE, ref::BuildPhase::Main}}) {
      SCOPED_TRACE(std::to_string(mdic) + " phase " + std::to_string(bit));
      // Everything is made anew for each combination, so no set count or argument record carries
      // over from the one before.
      ShaderGpu s;
      std::vector<ref::MeshInputRecord> inputs(4);
      // Each mesh gets its own vertex, index and count values, so a record built from the wrong
      // mesh shows: mesh 2 has 200, 2000 and 5.
      for (std::uint32_t i = 0; i < 4; ++i) {
        inputs[i].first_vertex_index = 100 * i;
        inputs[i].first_index_index = 1000 * i;
        inputs[i].index_count = 3 + i;
      }
      // 70 draws: two batch sets (0: draws 0..39, 1: 40..69), every fifth
      // empty, the last two in no set.
      std::vector<ref::DrawMetadata> metadata(70);
      // The fields are output base, batch set, mesh and the two instance counts. Draw 7 becomes
      // {70, 0, 3, 1, 1}. Besides every fifth draw, those divisible by 6 also have two zero
      // counts, since both remainders vanish: draw 6 is empty too.
      for (std::uint32_t i = 0; i < 70; ++i)
        metadata[i] = {10 * i, i >= 68 ? ref::PREPROCESS_NO_INDEX : (i < 40 ? 0u : 1u), i % 4, i % 5 == 0 ? 0u : i % 3,
                       i % 5 == 0 ? 0u : i % 2};
      // Both counts start at 9 so that the reset pass has something to clear; without it the
      // counts would come out 9 too high. The second field is the first draw of the set, 0 or 40.
      std::vector<ref::BatchSet> sets{{9, 0}, {9, 40}};
      // The mesh inputs as the GPU reads them (112-byte records).
      std::vector<std::uint32_t> input_words(28 * 4, 0);
      // Words 16 to 18 hold first vertex, first index and index count. The other words of the 28
      // stay zero, and the model's records keep their defaults there.
      for (std::uint32_t i = 0; i < 4; ++i) {
        input_words[28 * i + 16] = inputs[i].first_vertex_index;
        input_words[28 * i + 17] = inputs[i].first_index_index;
        input_words[28 * i + 18] = inputs[i].index_count;
      }
      const render::Buffer input_buffer = s.buffer("inputs", bytes(input_words));
      const render::Buffer meta = s.buffer("metadata", bytes(metadata));
      const render::Buffer set_buffer = s.buffer("sets", bytes(sets));
      // Two 256-byte blocks, each starting with the first draw and the end of its range: draws 0
      // to 29 and 30 to 69. The split falls inside the first batch set, so that set is filled by
      // two separate dispatches.
      std::vector<std::uint32_t> jobs(128, 0);
      jobs[0] = 0, jobs[1] = 30, jobs[64] = 30, jobs[65] = 70;  // two jobs at offsets 0 and 256
      const render::Buffer job_buffer = s.buffer("jobs", bytes(jobs), gpu_core::buffer_usage::UNIFORM);
      // The fill value marks records that the shader never wrote. It cannot be mistaken for a real
      // record, because the first word is an index count and these meshes have 3 to 6.
      const render::Buffer args = s.buffer("arguments", bytes(std::vector<std::uint32_t>(70 * 5, 0xEEEEEEEEu)));
      // The main phase slot serves all three phases here. The phase under test comes from the key
      // alone, while the slot supplies the shader and the layout.
      const PreprocessPipelineSlot& slot = s.p.main_phase.build_indexed;
      const render::BindGroup reset_group = s.group(s.p.main_phase.reset, {whole(0, set_buffer)});
      // The job binding is a 256-byte window at 0. The dynamic offsets 0 and 256 passed with the
      // steps move it to the first or the second job.
      const render::BindGroup build_group = s.group(
          slot, {whole(0, input_buffer), whole(1, meta), whole(3, set_buffer), at(4, job_buffer, 0, 256), whole(5, args)});
      const auto reset_id = s.queue(specialize_reset(s.p.main_phase.reset));
      // INDEXED and OCCLUSION_CULLING are always set; the phase bit and the multi-draw bit vary
      // with the loops.
      const auto build_id = s.queue(specialize_indirect_parameters_build(
          slot, BK{static_cast<std::uint8_t>(BK::INDEXED | BK::OCCLUSION_CULLING | bit |
                                             (mdic ? BK::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED : 0))}));
      s.gpu.cache.process_queue();
      const auto* reset = s.made(reset_id);
      const auto* build = s.made(build_id);
      ASSERT_TRUE(reset && build);
      // The reset has to come first, since the builds add to the set counts. One group is enough
      // for each job, as 30 and 40 draws are both below 64.
      s.run({{reset, &reset_group, {}, 1}, {build, &build_group, {0}, 1}, {build, &build_group, {256}, 1}});

      std::vector<ref::DrawArguments> want(70);
      // The same steps on the models. They change the sets in place, so this must come after the
      // buffers were filled from them.
      ref::run_reset_indirect_batch_sets(sets);
      ref::run_build_indirect_params(phase, true, mdic, inputs, metadata, sets, 0, 30, want);
      ref::run_build_indirect_params(phase, true, mdic, inputs, metadata, sets, 30, 70, want);
      // A batch set is two words, so the counts of the two sets are words 0 and 2.
      const auto got_sets = s.read<std::uint32_t>(set_buffer, 4);
      EXPECT_EQ(got_sets[0], sets[0].indirect_parameters_count);
      EXPECT_EQ(got_sets[2], sets[1].indirect_parameters_count);
      const auto got = s.read<std::uint32_t>(args, 70 * 5);
      // Packed slots take arrival order on the GPU: compare each set's
      // records as a multiset, the fixed slots one by one.
      auto record = [](const std::uint32_t* w) { return std::array<std::uint32_t, 5>{w[0], w[1], w[2], w[3], w[4]}; };
      // Both lists hold whole records with their fields in the same order, so that they can be
      // sorted and compared directly.
      std::vector<std::array<std::uint32_t, 5>> got_written, want_written;
      for (std::uint32_t i = 0; i < 70; ++i) {
        if (want[i].written)
          want_written.push_back({want[i].index_count, want[i].instance_count, want[i].first_index, want[i].base_vertex,
                                  want[i].first_instance});
        // A record counts as written when its first word is no longer the fill value.
        if (got[5 * i] != 0xEEEEEEEEu) got_written.push_back(record(&got[5 * i]));
      }
      // Sorting whole arrays removes the order but keeps duplicates, so a record that is missing
      // or written twice still makes the lists differ.
      std::sort(got_written.begin(), got_written.end());
      std::sort(want_written.begin(), want_written.end());
      EXPECT_EQ(got_written, want_written);
      // Without multi-draw count the records are not packed: record i belongs to draw i, so the
      // position can be checked as well.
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
  // Identity matrices leave world, view and clip space the same, so what is culled depends only on
  // the planes set below.
  view.clip_from_world = view.unjittered_clip_from_world = view.world_from_clip = view.world_from_view =
      view.view_from_world = view.clip_from_view = view.view_from_clip = fw::Mat4::IDENTITY;
  // All six planes are the same one, x >= 0, so a box is outside when it lies wholly at negative
  // x.
  for (auto& p : view.frustum) p = fw::Vec4{1, 0, 0, 0};
  view.frame_count = 5;
  std::vector<std::byte> view_bytes(render::VIEW_UNIFORM_SIZE);
  view.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));

  // Each mesh is kept twice: as a record for the model and as 28 packed words for the GPU. A field
  // set in one and not in the other would look like a shader error.
  std::vector<ref::MeshInputRecord> inputs(N);
  std::vector<std::uint32_t> input_words(28 * N, 0);
  std::vector<ref::CullingBounds> culling(N);
  std::vector<ref::WorkItem> items(N);
  for (std::uint32_t i = 0; i < N; ++i) {
    // The meshes run along x from -99.75 to 99.25. With scale 2 and local centre 0.5 a box spans x
    // - 1 to x + 3 in the world. Mesh 97 at -2.75 therefore just reaches over the plane to 0.25,
    // while mesh 96 ends at -0.75.
    const float x = -100.0f + static_cast<float>(i) + 0.25f;
    ref::MeshInputRecord& in = inputs[i];
    // The transform is stored as three rows with the translation in the last component of each.
    // The differing scales 2, 1 and 4 make a mixed-up axis show in the inverse transpose too.
    in.world_from_local.c[0] = {2, 0, 0, x};
    in.world_from_local.c[1] = {0, 1, 0, 1};
    in.world_from_local.c[2] = {0, 0, 4, -3};
    // Every 17th mesh must be kept although it may lie behind the plane: 0, 17, 34, 51, 68 and 85
    // all do.
    in.flags = 7 | (i % 17 == 0 ? ref::NO_FRUSTUM_CULLING_BIT : 0u);  // range index 7: past the one range
    in.previous_input_index = 0;
    // Even meshes carry the view's frame count, 5, and odd ones the one before it, so both kinds
    // appear in the comparison of previous transforms.
    in.timestamp = i % 2 == 0 ? 5 : 4;
    in.tag = i;
    in.first_vertex_index = 3 * i;
    // One more than the tag, so the two cannot be confused, and never zero, so a field the shader
    // did not write is noticed.
    in.metadata_index = i + 1;
    // 48 bytes are words 0 to 11, the three rows of the transform. Words not set here stay zero.
    std::memcpy(&input_words[28 * i], &in.world_from_local, 48);
    input_words[28 * i + 14] = in.flags;
    input_words[28 * i + 15] = in.previous_input_index;
    input_words[28 * i + 16] = in.first_vertex_index;
    input_words[28 * i + 21] = in.timestamp;
    input_words[28 * i + 22] = in.tag;
    input_words[28 * i + 23] = in.morph_descriptor_index;
    input_words[28 * i + 24] = in.metadata_index;
    culling[i] = {{0.5f, 0, 0, 0}, {1, 1, 1, 0}};
    // The first 100 meshes go to draw 0, which is largely behind the plane, and the other 100 to
    // draw 1, which is in front of it.
    items[i] = {i, i < N / 2 ? 0u : 1u};
  }
  std::vector<ref::Mat3x4> previous(1);
  previous[0].c[0] = {1, 0, 0, 9};
  previous[0].c[1] = {0, 1, 0, 9};
  previous[0].c[2] = {0, 0, 1, 9};
  const std::vector<Vec4> ranges{{0, 0, 1e9f, 1e9f}};
  // The output bases are 0 and 200, so each draw has room for all 200 meshes and a wrong base
  // cannot overwrite the other draw's records.
  std::vector<ref::DrawMetadata> metadata{{0, ref::PREPROCESS_NO_INDEX, 0, 0, 0}, {N, ref::PREPROCESS_NO_INDEX, 0, 0, 0}};

  const render::Buffer view_buffer = s.buffer("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
  const render::Buffer input_buffer = s.buffer("inputs", bytes(input_words));
  const render::Buffer previous_buffer = s.buffer("previous", bytes(previous));
  const render::Buffer item_buffer = s.buffer("items", bytes(items));
  // 44 words for each of the 400 output records, zeroed so that unwritten slots have a known
  // content.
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
  // 200 items need at least four groups of 64. That is 256 invocations, so the last ones run past
  // the end of the items.
  s.run({{pipeline, &group, {0}, workgroups_for(N, 64)}});

  // The model has its own view type, so the values given to the GPU view above are repeated here
  // and must be kept the same.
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
  // The model is given the number of invocations, not the number of items, so it goes through the
  // surplus ones as the GPU does. It counts instances in the metadata vector itself, which is why
  // this runs after that vector was uploaded.
  ref::run_mesh_preprocess(ref::MeshPreprocessVariant::FrustumCulling, b, workgroups_for(N, 64) * 64);

  const auto got_meta = s.read<ref::DrawMetadata>(meta, 2);
  for (std::uint32_t d = 0; d < 2; ++d) {
    // The counts do not depend on the order in which invocations ran, so they can be compared
    // directly, unlike the slots.
    EXPECT_EQ(got_meta[d].early_instance_count, metadata[d].early_instance_count) << d;
    EXPECT_EQ(got_meta[d].base_output_index, metadata[d].base_output_index) << d;
  }
  // Guards against a scene that proves nothing: in draw 0 some meshes must survive and some must
  // be culled.
  EXPECT_GT(metadata[0].early_instance_count, 0u);
  EXPECT_LT(metadata[0].early_instance_count, N / 2);
  const auto words = s.read<std::uint32_t>(output, 44 * 2 * N);
  // Tags are unique, so one map over both draws is enough to find the expected record for whatever
  // the GPU put in a slot.
  std::map<std::uint32_t, ref::MeshRecord> by_tag;
  for (const auto& r : want)
    if (r.written) by_tag[r.tag] = r;
  std::size_t seen = 0;
  for (std::uint32_t d = 0; d < 2; ++d) {
    for (std::uint32_t k = 0; k < metadata[d].early_instance_count; ++k) {
      // The survivors of a draw lie without gaps from its base: record k of draw 1 starts at word
      // 44 * (200 + k).
      const std::uint32_t* w = &words[44 * (metadata[d].base_output_index + k)];
      // Word 39 is the tag. ASSERT stops the test here, because the iterator is dereferenced next.
      const auto it = by_tag.find(w[39]);
      ASSERT_NE(it, by_tag.end()) << "tag " << w[39];
      const ref::MeshRecord& r = it->second;
      // The first 33 words are floats: 12 for the transform, 12 for the previous one and 9 for the
      // inverse transpose, split 8 + 1.
      float f[33];
      std::memcpy(f, w, sizeof(f));
      // Each pointer starts at the first component of a row array and is read on through the
      // following rows, so this relies on the rows lying next to each other without padding.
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
  // The number of records in the GPU's slots has to be the number that the model wrote.
  EXPECT_EQ(seen, by_tag.size());
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// Copies column by column, so both matrix types must mean the same column order.
ref::Mat4 to_ref(const fw::Mat4& m) {
  auto c = [&](int i) {
    const fw::Vec4 v = m.col(i);
    return Vec4{v.x, v.y, v.z, v.w};
  };
  return ref::Mat4{{c(0), c(1), c(2), c(3)}};
}

// A min-depth pyramid of `size`² texels down to 1×1 whose base holds
// `depth` inside the square [lo, hi)² of uv and 0 (the far plane) outside.
ref::DepthPyramid occluder_pyramid(std::uint32_t size, float lo, float hi, float depth) {
  ref::DepthPyramid p;
  // Depth is reversed here, so 0 is infinitely far and hides nothing.
  std::vector<float> base(std::size_t{size} * size, 0.0f);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      // Texels are judged by their centres. With 64 texels and the range 0.25 to 0.75, texel 15 at
      // 0.242 is outside, 16 at 0.258 and 47 at 0.742 are inside and 48 at 0.758 is outside, which
      // makes the square 32 texels wide.
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
      if (u >= lo && u < hi && v >= lo && v < hi) base[std::size_t{y} * size + x] = depth;
    }
  p.sizes.push_back({size, size});
  p.levels.push_back(std::move(base));
  // Halves the size until 1, so 64 gives seven levels. The size must be a power of two, or a last
  // row and column would be left out of the next level.
  for (std::uint32_t s = size / 2; s >= 1; s /= 2) {
    // This reference points into the vector of levels, which may move its contents when it grows.
    // The new level is therefore pushed only after the last read through it.
    const std::vector<float>& up = p.levels.back();
    std::vector<float> next(std::size_t{s} * s);
    for (std::uint32_t y = 0; y < s; ++y)
      for (std::uint32_t x = 0; x < s; ++x) {
        const std::size_t w = 2 * s;
        // Takes the smallest of the four texels below, which with reversed depth is the farthest.
        // A box behind a texel's depth is then behind everything that the texel covers.
        next[std::size_t{y} * s + x] = std::min(std::min(up[2 * y * w + 2 * x], up[2 * y * w + 2 * x + 1]),
                                                std::min(up[(2 * y + 1) * w + 2 * x], up[(2 * y + 1) * w + 2 * x + 1]));
      }
    // Sizes and levels grow together, so index l means the same level in both.
    p.sizes.push_back({s, s});
    p.levels.push_back(std::move(next));
  }
  return p;
}

// Uploads the levels in one piece, largest first and without padding between rows: for 64 texels
// that is 4096 + 1024 + 256 + 64 + 16 + 4 + 1 = 5461 floats. The pyramid must have at least one
// level.
render::Texture pyramid_texture(ShaderGpu& s, const ref::DepthPyramid& p) {
  gpu_api::TextureDescriptor d;
  d.label = "depth pyramid";
  d.size = {p.sizes[0][0], p.sizes[0][1], 1};
  d.mip_level_count = static_cast<std::uint32_t>(p.sizes.size());
  d.format = gpu_core::TextureFormat::R32Float;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
  std::vector<float> all;
  for (const auto& level : p.levels) all.insert(all.end(), level.begin(), level.end());
  return s.gpu.device.create_texture_with_data(s.gpu.queue, d, gpu_api::TextureDataOrder::LayerMajor,
                                               std::as_bytes(std::span(all)));
}

// The occlusion-culled chain's pipelines: early and late preprocessing,
// the reset, and the early and late builds of indexed and non-indexed
// draws (build[2 * late + non-indexed]). Queued together, made together.
struct OcclusionChainIds {
  // Ids stay valid when the cache processes its queue again; the pointers in the next struct have
  // to be fetched anew.
  render::CachedComputePipelineId early, late, reset;
  std::array<render::CachedComputePipelineId, 4> build;
};
struct OcclusionChainPipelines {
  const render::ComputePipeline *early = nullptr, *late = nullptr, *reset = nullptr;
  std::array<const render::ComputePipeline*, 4> build{};
  // True when all seven pipelines exist. Callers assert this before recording, since the steps
  // dereference the pointers without a check.
  bool made() const {
    return early && late && reset && std::all_of(build.begin(), build.end(), [](auto* b) { return b != nullptr; });
  }
};
// Queues the seven pipelines but processes nothing, so a caller can queue more pipelines of its
// own and then process all of them at once.
OcclusionChainIds queue_occlusion_chain(ShaderGpu& s) {
  using BK = IndirectParametersBuildKey;
  // The multi-draw count bit is left out on purpose of the tests that follow: the arguments of
  // draw d then stay in record d, which is where those tests look for them.
  auto build_key = [](bool indexed, std::uint8_t phase) {
    return BK{static_cast<std::uint8_t>((indexed ? BK::INDEXED : 0) | BK::OCCLUSION_CULLING | phase)};
  };
  // The late preprocessing key is the early one without EARLY_PHASE. The builds are listed as
  // early indexed, early non-indexed, late indexed, late non-indexed, and the index arithmetic of
  // the callers depends on that order.
  return {s.queue(specialize_mesh_preprocess(s.p.early_occlusion_culling,
                                             MeshPreprocessKey{MeshPreprocessKey::FRUSTUM_CULLING |
                                                               MeshPreprocessKey::OCCLUSION_CULLING |
                                                               MeshPreprocessKey::EARLY_PHASE})),
          s.queue(specialize_mesh_preprocess(
              s.p.late_occlusion_culling,
              MeshPreprocessKey{MeshPreprocessKey::FRUSTUM_CULLING | MeshPreprocessKey::OCCLUSION_CULLING})),
          s.queue(specialize_reset(s.p.early_phase.reset)),
          {s.queue(specialize_indirect_parameters_build(s.p.early_phase.build_indexed, build_key(true, BK::EARLY_PHASE))),
           s.queue(specialize_indirect_parameters_build(s.p.early_phase.build_non_indexed, build_key(false, BK::EARLY_PHASE))),
           s.queue(specialize_indirect_parameters_build(s.p.late_phase.build_indexed, build_key(true, BK::LATE_PHASE))),
           s.queue(specialize_indirect_parameters_build(s.p.late_phase.build_non_indexed, build_key(false, BK::LATE_PHASE)))}};
}
// To be called after the queue was processed. The pointers it collects are good until the next
// processing.
OcclusionChainPipelines made_occlusion_chain(ShaderGpu& s, const OcclusionChainIds& ids) {
  return {s.made(ids.early), s.made(ids.late), s.made(ids.reset),
          {s.made(ids.build[0]), s.made(ids.build[1]), s.made(ids.build[2]), s.made(ids.build[3])}};
}

// What every view and class of the chain binds in common.
struct OcclusionChainShared {
  // References only, so the buffers and views they name have to outlive the wiring and the
  // recording.
  const render::Buffer &inputs, &previous, &culling, &ranges, &jobs, &dispatch;
  const render::TextureView &early_pyramid, &late_pyramid;
};
// One view's buffers.
struct OcclusionChainView {
  const render::Buffer &view, &previous_view, &output;
};
// One view and class on the GPU: its buffers, and its bind groups (early,
// late, reset, early build, late build).
struct OcclusionChainClass {
  // Optional because a buffer has no contents to be made from until the class is wired.
  std::optional<render::Buffer> items, metadata, sets, late_items, early_args, late_args;
  // Steps keep pointers to these elements. Once the class has been wired, the vector must not grow
  // and the struct must not move, or those pointers would dangle.
  std::vector<render::BindGroup> groups;
};

// Makes one view and class's buffers from its work items and draws (the
// argument buffers with `args_usage`, every word `args_fill`), its five
// bind groups, and its steps: the early pass into steps[0], the reset and
// early build into steps[1], the late build into steps[late_build_step].
// The late pass itself is dispatched indirectly, from late dispatch record
// `record`, by the caller.
void wire_occlusion_chain_class(ShaderGpu& s, const OcclusionChainPipelines& pipes, const OcclusionChainShared& shared,
                                const OcclusionChainView& view, OcclusionChainClass& cb, bool indexed,
                                std::uint32_t record, const std::vector<ref::WorkItem>& items,
                                const std::vector<ref::DrawMetadata>& metadata, std::uint32_t args_usage,
                                std::uint32_t args_fill, std::vector<std::vector<ShaderGpu::Step>>& steps,
                                std::size_t late_build_step) {
  const auto class_size = static_cast<std::uint32_t>(items.size());
  const auto draws = static_cast<std::uint32_t>(metadata.size());
  cb.items = s.buffer("items", bytes(items));
  cb.metadata = s.buffer("metadata", bytes(metadata));
  // One batch set starting at draw 0 takes all draws of the class, which is why their metadata
  // names set 0.
  cb.sets = s.buffer("sets", bytes(std::vector<ref::BatchSet>{{0, 0}}));
  // Has room for every work item, since in the worst case the early pass queues all of them for
  // the late one.
  cb.late_items = s.buffer("late items", bytes(std::vector<ref::WorkItem>(class_size)));
  // Five words per draw, also for non-indexed draws, which use four, so both classes can share the
  // same size.
  const std::vector<std::uint32_t> no_args(std::size_t{draws} * 5, args_fill);
  cb.early_args = s.buffer("early arguments", bytes(no_args), args_usage);
  cb.late_args = s.buffer("late arguments", bytes(no_args), args_usage);
  // What the early and late groups have in common. The view is bound with an explicit size because
  // its binding has a dynamic offset, to which the steps pass 0.
  const std::vector<gpu_api::BindGroupEntry> common{
      at(0, view.view, 0, render::VIEW_UNIFORM_SIZE), whole(3, shared.inputs),      whole(4, shared.previous),
      whole(6, view.output),                           whole(7, *cb.metadata),       whole(9, shared.culling),
      whole(10, shared.ranges), at(2, view.previous_view, 0, render_passes::PREVIOUS_VIEW_DATA_SIZE)};
  // The early group adds the full list of work items, last frame's pyramid, the list it queues
  // hidden items into at 12 and the dispatch records at 13.
  std::vector<gpu_api::BindGroupEntry> e = common;
  e.push_back(at(5, *cb.items, 0, work_item_binding_size(class_size, 0)));
  e.push_back({11, {&shared.early_pyramid.object}});
  e.push_back(whole(12, *cb.late_items));
  // The binding starts at 0 and takes its size from the record number. This and the matching line
  // for the late group are the only uses of that number here.
  e.push_back(at(13, shared.dispatch, 0, late_dispatch_binding_size(record)));
  // The late group reads what the early one wrote: the queued items take the place of the full
  // list at 5. It has this frame's pyramid and no binding 12, as nothing is queued after it.
  std::vector<gpu_api::BindGroupEntry> l = common;
  l.push_back(at(5, *cb.late_items, 0, work_item_binding_size(class_size, 0)));
  l.push_back({11, {&shared.late_pyramid.object}});
  l.push_back(at(13, shared.dispatch, 0, late_dispatch_binding_size(record)));
  // The two builds share the inputs, metadata, sets and job and differ only in the argument buffer
  // they write.
  auto build_entries = [&](const render::Buffer& args) {
    return std::vector<gpu_api::BindGroupEntry>{whole(0, shared.inputs), whole(1, *cb.metadata), whole(3, *cb.sets),
                                                at(4, shared.jobs, 0, 256), whole(5, args)};
  };
  // The groups are pushed in the order early, late, reset, early build, late build, and the steps
  // and callers pick them by these positions.
  cb.groups.push_back(s.group(s.p.early_occlusion_culling, std::move(e)));
  cb.groups.push_back(s.group(s.p.late_occlusion_culling, std::move(l)));
  cb.groups.push_back(s.group(s.p.early_phase.reset, {whole(0, *cb.sets)}));
  cb.groups.push_back(s.group(indexed ? s.p.early_phase.build_indexed : s.p.early_phase.build_non_indexed,
                              build_entries(*cb.early_args)));
  cb.groups.push_back(s.group(indexed ? s.p.late_phase.build_indexed : s.p.late_phase.build_non_indexed,
                              build_entries(*cb.late_args)));
  // The group pointers are taken after the last push_back, when the vector no longer moves. A
  // class of 500 items needs at least eight groups of 64.
  steps[0].push_back({pipes.early, &cb.groups[0], {0}, workgroups_for(class_size, 64)});
  // The reset goes in just before the early build in the same list, so it runs first. There is
  // none before the late build.
  steps[1].push_back({pipes.reset, &cb.groups[2], {}, 1});
  steps[1].push_back({pipes.build[indexed ? 0 : 1], &cb.groups[3], {0}, workgroups_for(draws, 64)});
  steps[late_build_step].push_back({pipes.build[indexed ? 2 : 3], &cb.groups[4], {0}, workgroups_for(draws, 64)});
}

// 1,000 unit cubes, the first 500 indexed and the rest not, ten draws of 50
// per class, seen by three cameras side by side. Each view runs the whole
// occlusion-culled chain: early preprocessing against last frame's pyramid
// (a near occluder over the middle of the screen), the early build, the
// late pass dispatched indirectly from the record the early pass wrote
// (against this frame's pyramid, whose occluder is smaller) and the late
// build. Some cubes fall outside each frustum, some stay behind the
// occluder in both phases, some come back in the late phase. The read-back
// Mesh records (matched by tag within each draw), draw metadata, late
// dispatch records, late work items and draw arguments equal the models'.
// Run with boxes of 10 cm, which cover less than a base texel so that every
// occlusion test reads level 0 of the pyramid, and with metre boxes, whose
// tests mix levels 0 to 4 within a workgroup (while the pyramid was read at
// a level that differed between invocations, lavapipe kept such boxes
// visible where the model hid them).
void check_occlusion_chain(float half) {
  ShaderGpu s;
  // Each class has ten draws of 50 cubes, and the pyramid base is 64 texels wide, which gives
  // levels 0 to 6.
  constexpr std::uint32_t N = 1000, CLASS = 500, DRAWS = 10, PER_DRAW = CLASS / DRAWS, VIEWS = 3, PYRAMID = 64;

  // The instances: rows of cubes from 4 m to 60 m away, spread wider than
  // the cameras see.
  std::vector<ref::MeshInputRecord> inputs(N);
  std::vector<std::uint32_t> input_words(28 * N, 0);
  // The bounds are centred on the cube's origin. With the unscaled transforms below, the half
  // extent is the size in the world.
  std::vector<ref::CullingBounds> culling(N, ref::CullingBounds{{0, 0, 0, 0}, {half, half, half, 0}});
  for (std::uint32_t i = 0; i < N; ++i) {
    // Both classes use the same grid of 500 places. The non-indexed half is moved by 0.6 along x
    // so that the cubes do not coincide.
    const std::uint32_t k = i % CLASS;
    // Twenty-five columns from -20.4 to 20.4, four rows at 0.65 and 1.95 above and below the axis,
    // and five layers of 100 cubes. Cube 137 stands in column 12, row 1, layer 1, which puts it at
    // x = 0, y = -0.65, z = -19.
    const float x = (static_cast<float>(k % 25) - 12.0f) * 1.7f + (i >= CLASS ? 0.6f : 0.0f);
    const float y = (static_cast<float>((k / 25) % 4) - 1.5f) * 1.3f;
    const float z = -4.0f - static_cast<float>(k / 100) * 14.0f - static_cast<float>(i % 3) * 0.5f;
    ref::MeshInputRecord& in = inputs[i];
    in.world_from_local.c[0] = {1, 0, 0, x};
    in.world_from_local.c[1] = {0, 1, 0, y};
    in.world_from_local.c[2] = {0, 0, 1, z};
    in.flags = 7;  // visibility range 7: past the one range
    in.timestamp = 3;
    in.tag = i;
    // The vertex and index offsets repeat with periods 5 and 7, so neighbouring records differ and
    // a field copied from the wrong input shows.
    in.first_vertex_index = 24 * (i % 5);
    in.first_index_index = 36 * (i % 7);
    in.index_count = 36;
    in.metadata_index = i;
    // The same fields again as packed words for the GPU. A field added to the record above has to
    // be added here too.
    std::memcpy(&input_words[28 * i], &in.world_from_local, 48);
    input_words[28 * i + 14] = in.flags;
    input_words[28 * i + 15] = in.previous_input_index;
    input_words[28 * i + 16] = in.first_vertex_index;
    input_words[28 * i + 17] = in.first_index_index;
    input_words[28 * i + 18] = in.index_count;
    input_words[28 * i + 21] = in.timestamp;
    input_words[28 * i + 22] = in.tag;
    input_words[28 * i + 23] = in.morph_descriptor_index;
    input_words[28 * i + 24] = in.metadata_index;
  }
  const std::vector<ref::Mat3x4> previous(1);
  const std::vector<Vec4> ranges{{0, 0, 1e9f, 1e9f}};
  const render::Buffer input_buffer = s.buffer("inputs", bytes(input_words));
  const render::Buffer previous_buffer = s.buffer("previous", bytes(previous));
  const render::Buffer culling_buffer = s.buffer("culling", bytes(culling));
  const render::Buffer range_buffer = s.buffer("ranges", bytes(ranges));

  // Last frame's pyramid: an occluder 10 m away over the middle of the
  // screen; this frame's: a smaller one.
  constexpr float NEAR = 0.1f;
  // With an infinite reversed projection, depth is near distance over distance, so 0.1 / 10 = 0.01
  // stands for a surface 10 m away.
  const ref::DepthPyramid early_pyramid = occluder_pyramid(PYRAMID, 0.25f, 0.75f, NEAR / 10.0f);
  // Half as wide as last frame's square. Cubes behind the ring between the two squares fail the
  // early test and can pass the late one.
  const ref::DepthPyramid late_pyramid = occluder_pyramid(PYRAMID, 0.375f, 0.625f, NEAR / 10.0f);
  const render::Texture early_texture = pyramid_texture(s, early_pyramid);
  const render::Texture late_texture = pyramid_texture(s, late_pyramid);
  const render::TextureView early_view = render::create_view(early_texture);
  const render::TextureView late_view = render::create_view(late_texture);

  // Every view and class has its own late dispatch record in one buffer,
  // record 2v + (indexed ? 0 : 1).
  std::vector<ref::LateDispatch> want_dispatch(2 * VIEWS, ref::LateDispatch{0, 1, 1, 0});
  const std::vector<render::LatePreprocessWorkItemIndirectParameters> dispatch_init(2 * VIEWS);
  // The extra usage is needed because the late pass takes its group counts straight from this
  // buffer.
  const render::Buffer dispatch_buffer = s.buffer(
      "late dispatch", bytes(dispatch_init), RW | gpu_core::buffer_usage::INDIRECT);

  const OcclusionChainIds ids = queue_occlusion_chain(s);
  s.gpu.cache.process_queue();
  // Fetched after the one processing of the queue in this function, so the pointers hold until the
  // end.
  const OcclusionChainPipelines pipes = made_occlusion_chain(s, ids);
  ASSERT_TRUE(pipes.made());

  // The models' buffers beside the GPU's.
  struct ClassBuffers {
    // The model's side of one class. It starts with the same contents as the GPU buffers and is
    // then changed only by the model runs further down.
    std::vector<ref::WorkItem> items;
    std::vector<ref::DrawMetadata> metadata;
    std::vector<ref::BatchSet> sets{{0, 0}};
    std::vector<ref::WorkItem> late_items;
    std::vector<ref::DrawArguments> early_args, late_args;
    OcclusionChainClass gpu;
  };
  // The output is shared by the two classes of a view: their draws have separate ranges in it.
  struct View {
    ref::PreprocessView view;
    ref::PreprocessPreviousView previous;
    std::optional<render::Buffer> view_buffer, previous_view_buffer, output;
    std::vector<ref::MeshRecord> want_output;
    std::array<ClassBuffers, 2> classes;
  };
  // Sized once and never grown, because the steps point to bind groups inside these elements.
  std::vector<View> views(VIEWS);
  // One job of 256 bytes that covers all ten draws.
  std::vector<std::uint32_t> jobs(64, 0);
  jobs[0] = 0, jobs[1] = DRAWS;
  const render::Buffer job_buffer = s.buffer("jobs", bytes(jobs), gpu_core::buffer_usage::UNIFORM);
  const OcclusionChainShared shared{input_buffer, previous_buffer, culling_buffer, range_buffer,
                                    job_buffer,   dispatch_buffer, early_view,     late_view};
  const fw::Mat4 clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.0f, NEAR);
  // List 2 stays empty, since the late pass is dispatched indirectly and recorded by hand.
  std::vector<std::vector<ShaderGpu::Step>> steps(4);  // early, early build, late, late build
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    View& view = views[v];
    // The cameras stand at x = -6, 0 and 6 and look along -z, so each sees a different part of the
    // same grid.
    const fw::Mat4 world_from_view = fw::Mat4::from_translation({(static_cast<float>(v) - 1.0f) * 6.0f, 0.0f, 0.0f});
    const fw::Mat4 view_from_world = world_from_view.inverse();
    const fw::Mat4 clip_from_world = clip_from_view * view_from_world;
    render::ViewUniform u;
    u.clip_from_world = u.unjittered_clip_from_world = clip_from_world;
    u.world_from_clip = clip_from_world.inverse();
    u.world_from_view = world_from_view;
    u.view_from_world = view_from_world;
    u.clip_from_view = clip_from_view;
    u.view_from_clip = clip_from_view.inverse();
    u.world_position = world_from_view.col(3).xyz();
    u.lod_view_world_position = u.world_position;
    // Left, right, bottom, top, near (reverse Z: depth up to 1) and the far
    // plane at infinity, which the test does not read.
    const fw::Vec4 r0 = clip_from_world.row(0), r1 = clip_from_world.row(1), r2 = clip_from_world.row(2),
                   r3 = clip_from_world.row(3);
    // A point is inside a plane when its dot product with it is not negative. In clip space that
    // is -w <= x <= w, so the left plane is row 3 plus row 0 and the right one row 3 minus row 0.
    // The planes are not scaled to unit normals.
    u.frustum = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 - r2, r2};
    u.frame_count = 3;
    std::vector<std::byte> view_bytes(render::VIEW_UNIFORM_SIZE);
    u.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    view.view_buffer = s.buffer("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
    // Six matrices of 64 bytes make the 384 bytes of the binding. They are this frame's own, so
    // the camera stands still and only the pyramids differ between the frames.
    std::vector<fw::Mat4> previous_view{view_from_world, clip_from_world, clip_from_world, clip_from_view,
                                        u.world_from_clip, u.view_from_clip};
    view.previous_view_buffer = s.buffer("previous view", bytes(previous_view), gpu_core::buffer_usage::UNIFORM);
    // The model gets the same matrices, planes and position as the GPU, taken from the values
    // above and not computed a second time.
    view.view.clip_from_world = to_ref(clip_from_world);
    view.view.view_from_world = to_ref(view_from_world);
    view.view.clip_from_view = to_ref(clip_from_view);
    for (int p = 0; p < 6; ++p) view.view.frustum[p] = Vec4{u.frustum[p].x, u.frustum[p].y, u.frustum[p].z, u.frustum[p].w};
    view.view.lod_view_world_position = {u.world_position.x, u.world_position.y, u.world_position.z};
    view.view.frame_count = 3;
    view.previous = {view.view.view_from_world, view.view.clip_from_world, view.view.clip_from_view};
    // One slot for each cube and no more. That is enough because a cube is drawn early or late,
    // never in both phases.
    view.output = s.buffer("output", bytes(std::vector<std::uint32_t>(44 * N, 0)));
    view.want_output.assign(N, ref::MeshRecord{});

    for (std::uint32_t c = 0; c < 2; ++c) {
      ClassBuffers& cb = view.classes[c];
      for (std::uint32_t d = 0; d < DRAWS; ++d) {
        // Draw 3 of the non-indexed class starts at 500 + 3 * 50 = 650 and owns slots 650 to 699.
        // All draws name mesh 0, which is enough here as the arguments are compared but nothing is
        // drawn.
        cb.metadata.push_back({c * CLASS + d * PER_DRAW, 0, 0, 0, 0});
        for (std::uint32_t k = 0; k < PER_DRAW; ++k) cb.items.push_back({c * CLASS + d * PER_DRAW + k, d});
      }
      cb.late_items.assign(CLASS, ref::WorkItem{});
      cb.early_args.assign(DRAWS, ref::DrawArguments{});
      cb.late_args.assign(DRAWS, ref::DrawArguments{});
      // The record number is 2v + c, so the non-indexed class of view 1 has record 3. The indexed
      // class is c == 0, and the late build goes to the last list.
      wire_occlusion_chain_class(s, pipes, shared, {*view.view_buffer, *view.previous_view_buffer, *view.output}, cb.gpu,
                                 c == 0, 2 * v + c, cb.items, cb.metadata, RW, 0xEEEEEEEEu, steps, 3);
    }
  }
  // Early preprocessing and build, then the late pass from the records the
  // early pass wrote (one command stream; the late dispatch is indirect).
  {
    // Recorded by hand because the step lists have no form for an indirect dispatch. Everything
    // else is done as ShaderGpu::run does it.
    gpu_api::CommandEncoder encoder = s.gpu.device.device.create_command_encoder("occlusion chain");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"occlusion chain", std::nullopt});
      for (const auto& step : steps[0]) {
        pass.set_pipeline(step.pipeline->object);
        pass.set_bind_group(0, &step.group->object, step.offsets);
        pass.dispatch_workgroups(step.workgroups, 1, 1);
      }
      // Holds the reset and the early build of each class and must follow the early pass, whose
      // instance counts the builds turn into arguments.
      for (const auto& step : steps[1]) {
        pass.set_pipeline(step.pipeline->object);
        pass.set_bind_group(0, &step.group->object, step.offsets);
        pass.dispatch_workgroups(step.workgroups, 1, 1);
      }
      // The dynamic offset for the view binding. The late groups have that one dynamic offset as
      // well.
      const std::array<std::uint32_t, 1> zero{0};
      for (std::uint32_t v = 0; v < VIEWS; ++v)
        for (std::uint32_t c = 0; c < 2; ++c) {
          pass.set_pipeline(pipes.late->object);
          pass.set_bind_group(0, &views[v].classes[c].gpu.groups[1].object, zero);
          // The byte offset has to select the same record the early pass of this view and class
          // filled, or the late pass would run with another class's group count.
          pass.dispatch_workgroups_indirect(dispatch_buffer.object,
                                            std::uint64_t{2 * v + c} * sizeof(render::LatePreprocessWorkItemIndirectParameters));
        }
      // The late builds come last, as they need the instance counts of the late pass.
      for (const auto& step : steps[3]) {
        pass.set_pipeline(step.pipeline->object);
        pass.set_bind_group(0, &step.group->object, step.offsets);
        pass.dispatch_workgroups(step.workgroups, 1, 1);
      }
    }
    (void)s.gpu.queue.queue.submit(std::move(encoder).finish());
    (void)s.gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }

  // The models, in the same order. The late phase reads the work items the
  // early phase queued and this frame's pyramid.
  auto model_bindings = [&](View& view, ClassBuffers& cb, std::uint32_t record, bool late_phase) {
    // Output, metadata and dispatch records are the same for both phases, so the late run
    // continues from what the early run left. Only the work items and the pyramid are exchanged.
    ref::MeshPreprocessBindings b;
    b.view = &view.view;
    b.previous_view = &view.previous;
    b.current_input = &inputs;
    b.previous_input = &previous;
    b.work_items = late_phase ? &cb.late_items : &cb.items;
    b.output = &view.want_output;
    b.metadata = &cb.metadata;
    b.culling = &culling;
    b.visibility_ranges = &ranges;
    b.pyramid = late_phase ? &late_pyramid : &early_pyramid;
    // Only the early phase queues items. For the late phase the same vector is the input above.
    if (!late_phase) b.late_work_items = &cb.late_items;
    b.late_dispatch = &want_dispatch;
    b.late_dispatch_index = record;
    return b;
  };
  std::uint32_t outside = 0, occluded = 0, back_late = 0;
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    View& view = views[v];
    for (std::uint32_t c = 0; c < 2; ++c) {
      ClassBuffers& cb = view.classes[c];
      ref::MeshPreprocessBindings b = model_bindings(view, cb, 2 * v + c, false);
      // The count is whole groups times 64, as on the GPU, so the surplus invocations past the 500
      // items are modelled too.
      ref::run_mesh_preprocess(ref::MeshPreprocessVariant::EarlyOcclusionCulling, b, workgroups_for(CLASS, 64) * 64);
      ref::run_reset_indirect_batch_sets(cb.sets);
      ref::run_build_indirect_params(ref::BuildPhase::Early, c == 0, false, inputs, cb.metadata, cb.sets, 0, DRAWS,
                                     cb.early_args);
    }
  }
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    View& view = views[v];
    for (std::uint32_t c = 0; c < 2; ++c) {
      ClassBuffers& cb = view.classes[c];
      ref::MeshPreprocessBindings b = model_bindings(view, cb, 2 * v + c, true);
      // The number of cubes that the early phase found inside the frustum but hidden. It is needed
      // below to tell the three kinds of cube apart.
      const std::uint32_t queued = want_dispatch[2 * v + c].work_item_count;
      // Runs as many groups as the early model asked for in its record, just as the indirect
      // dispatch does.
      ref::run_mesh_preprocess(ref::MeshPreprocessVariant::LateOcclusionCulling, b, want_dispatch[2 * v + c].dispatch_x * 64);
      ref::run_build_indirect_params(ref::BuildPhase::Late, c == 0, false, inputs, cb.metadata, cb.sets, 0, DRAWS,
                                     cb.late_args);
      std::uint32_t early_drawn = 0, late_drawn = 0;
      for (const auto& m : cb.metadata) early_drawn += m.early_instance_count, late_drawn += m.late_instance_count;
      // A cube neither drawn early nor queued was outside the frustum. If a class drew 120 early,
      // queued 80 and drew 30 of those late, this adds 300 outside, 30 back late and 50 occluded.
      outside += CLASS - early_drawn - queued;
      back_late += late_drawn;
      occluded += queued - late_drawn;
    }
  }
  // The scene does what it says: each kind of cube is there.
  EXPECT_GT(outside, 0u);
  EXPECT_GT(occluded, 0u);
  EXPECT_GT(back_late, 0u);

  // Compares the group counts as well as the item count, since a wrong group count would make the
  // late pass skip items or do surplus work.
  const auto got_dispatch = s.read<render::LatePreprocessWorkItemIndirectParameters>(dispatch_buffer, 2 * VIEWS);
  for (std::uint32_t r = 0; r < 2 * VIEWS; ++r)
    EXPECT_EQ((ref::LateDispatch{got_dispatch[r].dispatch_x, got_dispatch[r].dispatch_y, got_dispatch[r].dispatch_z,
                                 got_dispatch[r].work_item_count}),
              want_dispatch[r])
        << "record " << r;
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    View& view = views[v];
    const auto words = s.read<std::uint32_t>(*view.output, 44 * N);
    for (std::uint32_t c = 0; c < 2; ++c) {
      SCOPED_TRACE("view " + std::to_string(v) + (c == 0 ? " indexed" : " non-indexed"));
      ClassBuffers& cb = view.classes[c];
      // The counts add up to the same totals in any order, so the metadata can be compared without
      // sorting.
      EXPECT_EQ(s.read<ref::DrawMetadata>(*cb.gpu.metadata, DRAWS), cb.metadata);
      // The queued work items: the same set; the GPU's atomics pick the order.
      const std::uint32_t queued = want_dispatch[2 * v + c].work_item_count;
      auto got_late = s.read<ref::WorkItem>(*cb.gpu.late_items, queued);
      // Only the queued part is compared. What lies behind it is unused room.
      std::vector<ref::WorkItem> want_late(cb.late_items.begin(), cb.late_items.begin() + queued);
      // An input occurs once in a class, so the input index alone gives one definite order.
      auto by_input = [](const ref::WorkItem& a, const ref::WorkItem& b) { return a.input_index < b.input_index; };
      std::sort(got_late.begin(), got_late.end(), by_input);
      std::sort(want_late.begin(), want_late.end(), by_input);
      EXPECT_EQ(got_late, want_late);
      const auto early_args = s.read<std::uint32_t>(*cb.gpu.early_args, DRAWS * 5);
      const auto late_args = s.read<std::uint32_t>(*cb.gpu.late_args, DRAWS * 5);
      for (std::uint32_t d = 0; d < DRAWS; ++d) {
        // Early and late arguments go through the same comparison, each GPU buffer paired with the
        // model's records.
        for (const auto& [got, want] : {std::pair{&early_args, &cb.early_args}, std::pair{&late_args, &cb.late_args}}) {
          const ref::DrawArguments& a = (*want)[d];
          // Indexed records are five words, non-indexed ones four.
          const std::uint32_t* w = &(*got)[(c == 0 ? 5 : 4) * d];
          if (c == 0) {
            EXPECT_EQ((std::array<std::uint32_t, 5>{w[0], w[1], w[2], w[3], w[4]}),
                      (std::array<std::uint32_t, 5>{a.index_count, a.instance_count, a.first_index, a.base_vertex,
                                                    a.first_instance}))
                << "draw " << d;
          } else {
            // There is no first index in a non-indexed record, so the base vertex moves up to the
            // third word.
            EXPECT_EQ((std::array<std::uint32_t, 4>{w[0], w[1], w[2], w[3]}),
                      (std::array<std::uint32_t, 4>{a.index_count, a.instance_count, a.base_vertex, a.first_instance}))
                << "draw " << d;
          }
        }
        // The late draw starts behind the early one's instances.
        EXPECT_EQ(cb.late_args[d].first_instance, cb.metadata[d].base_output_index + cb.metadata[d].early_instance_count);
      }
      // The Mesh records of each draw, early ones then late ones, by tag.
      std::map<std::uint32_t, const ref::MeshRecord*> by_tag;
      // The pointers lead into the model's output, which is not changed any more. Tags are unique
      // within a view, across both classes.
      for (const auto& r : view.want_output)
        if (r.written) by_tag[r.tag] = &r;
      for (std::uint32_t d = 0; d < DRAWS; ++d) {
        const ref::DrawMetadata& m = cb.metadata[d];
        // Goes over early and late instances in one run, since the late ones follow the early ones
        // directly in the draw's range.
        for (std::uint32_t k = 0; k < m.early_instance_count + m.late_instance_count; ++k) {
          const std::uint32_t slot = m.base_output_index + k;
          const std::uint32_t* w = &words[44 * slot];
          const auto it = by_tag.find(w[39]);
          ASSERT_NE(it, by_tag.end()) << "slot " << slot << " tag " << w[39];
          const ref::MeshRecord& r = *it->second;
          // The record landed in its own draw and phase.
          const bool want_late_phase =
              std::find_if(view.want_output.begin() + m.base_output_index + m.early_instance_count,
                           view.want_output.begin() + m.base_output_index + m.early_instance_count + m.late_instance_count,
                           [&](const ref::MeshRecord& x) { return x.written && x.tag == r.tag; }) !=
              view.want_output.begin() + m.base_output_index + m.early_instance_count + m.late_instance_count;
          // Within a phase the slot is left open, so only the boundary is checked. If a draw has
          // 12 early instances, a tag found at k = 12 or later must be among the model's late
          // records for that draw.
          EXPECT_EQ(k >= m.early_instance_count, want_late_phase) << "tag " << r.tag;
          float f[33];
          std::memcpy(f, w, sizeof(f));
          // Each pointer is read on over the rows that follow, as in the frustum culling test, and
          // the same 2 ulp are allowed.
          const float* world = &r.world_from_local.c[0].x;
          const float* prev = &r.previous_world_from_local.c[0].x;
          const float* inverse = &r.local_from_world_transpose_a[0].x;
          for (int i = 0; i < 12; ++i) EXPECT_LE(ulps(f[i], world[i]), 2) << "tag " << r.tag;
          for (int i = 0; i < 12; ++i) EXPECT_LE(ulps(f[12 + i], prev[i]), 2) << "tag " << r.tag;
          for (int i = 0; i < 8; ++i) EXPECT_LE(ulps(f[24 + i], inverse[i]), 2) << "tag " << r.tag;
          EXPECT_LE(ulps(f[32], r.local_from_world_transpose_b), 2);
          // Integer fields must match exactly. The words follow the Mesh record: flags at 33,
          // first vertex at 36, metadata index at 41.
          EXPECT_EQ(w[33], r.flags);
          EXPECT_EQ(w[36], r.first_vertex_index);
          EXPECT_EQ(w[41], r.metadata_index);
        }
      }
    }
  }
  PipelineTestGpu::expect_no_validation_errors();
}

TEST(PreprocessShadersGpu, occlusion_culled_chain_over_three_views_matches_the_models) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  // The trace names the box size, as the same checks run twice and their messages would otherwise
  // look alike.
  for (const float half : {0.05f, 0.5f}) {
    SCOPED_TRACE("boxes of half extent " + std::to_string(half) + " m");
    check_occlusion_chain(half);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// What the occlusion test reads of a pyramid: each level's size and texels
// through textureDimensions and textureLoad at that level (a pyramid whose
// level l holds l + 1 everywhere, uploaded as the tests above upload theirs).
TEST(PreprocessShadersGpu, each_pyramid_level_reads_back_its_own_size_and_texels) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  ShaderGpu s;
  // Writes four words for each of seven levels: width, height, then the bits of the last texel and
  // of the first. Reading both corners shows a wrong row pitch as well as a wrong level.
  s.gpu.add_shader("pyramid_levels.wesl", R"(
@group(0) @binding(11) var t: texture_2d<f32>;
@group(0) @binding(12) var<storage, read_write> out: array<vec4<u32>>;
@compute @workgroup_size(1) fn main() {
  for (var l = 0; l < 7; l += 1) {
    let d = textureDimensions(t, l);
    let v = textureLoad(t, vec2<u32>(d.x - 1u, d.y - 1u), l).x;
    let v0 = textureLoad(t, vec2<u32>(0u, 0u), l).x;
    out[l] = vec4<u32>(d.x, d.y, bitcast<u32>(v), bitcast<u32>(v0));
  }
}
)");
  // A slot of the test's own, which holds just what specializing and binding need: a shader and a
  // layout.
  PreprocessPipelineSlot slot;
  slot.shader = s.gpu.shader("pyramid_levels.wesl");
  slot.layout.label = "pyramid levels";
  // The entries are taken from the real early layout, so the texture is bound here exactly as the
  // occlusion test binds it.
  for (const auto& e : early_occlusion_culling_preprocess_layout().entries)
    if (e.binding == 11 || e.binding == 12) slot.layout.entries.push_back(e);
  // Used only for its level sizes, 64 down to 1. The texels are overwritten on the next line.
  ref::DepthPyramid p = occluder_pyramid(64, 0, 1, 0);
  for (std::size_t l = 0; l < p.levels.size(); ++l) std::fill(p.levels[l].begin(), p.levels[l].end(), float(l + 1));
  const render::Texture tex = pyramid_texture(s, p);
  const render::TextureView view = render::create_view(tex);
  // Seven levels of four words.
  const render::Buffer out = s.buffer("out", bytes(std::vector<std::uint32_t>(28, 0)));
  const render::BindGroup g = s.group(slot, {{11, {&view.object}}, whole(12, out)});
  // Serves as a plain specialization: it sets neither an entry point nor definitions, so it can
  // run a shader that has nothing to do with unpacking.
  const auto id = s.queue(specialize_bin_unpacking(slot));
  s.gpu.cache.process_queue();
  const auto* pipe = s.made(id);
  ASSERT_NE(pipe, nullptr);
  s.run({{pipe, &g, {}, 1}});
  const auto got = s.read<std::uint32_t>(out, 28);
  for (std::uint32_t l = 0; l < 7; ++l) {
    float last, first;
    // The shader stored the bits of the floats in unsigned words, so they are copied back and not
    // converted.
    std::memcpy(&last, &got[4 * l + 2], 4);
    std::memcpy(&first, &got[4 * l + 3], 4);
    // Level 3 must be 8 by 8 and hold 4.0 in both corners.
    EXPECT_EQ(got[4 * l], 64u >> l) << "level " << l;
    EXPECT_EQ(got[4 * l + 1], 64u >> l) << "level " << l;
    EXPECT_EQ(last, static_cast<float>(l + 1)) << "level " << l;
    EXPECT_EQ(first, static_cast<float>(l + 1)) << "level " << l;
  }
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// The side of each picture in pixels. A row has 512 bytes.
constexpr std::uint32_t PICTURE = 128;
// The shader below turns 36 vertices into six faces of two triangles. Bit k of 50 (110010) is the
// corner's x and bit k of 44 (101100) its y, so k = 1 gives (1, 0). Half the face number selects
// the axis and its lowest bit the side. A vector times the three stored rows gives three dot
// products, which is the world position.
constexpr const char* CUBES_SHADER = "preprocess_pictures/cubes.wgsl";
// One 36-vertex cube per instance, read from the Mesh records by the
// instance index (which carries the draw's first instance), in a colour
// made from the record's tag. The cube's corner comes from the vertex index
// less the record's first vertex, so indexed and non-indexed draws of one
// mesh give the same triangles.
constexpr const char* CUBES_SOURCE = R"(
struct Mesh {
  world_from_local: mat3x4<f32>,
  previous_world_from_local: mat3x4<f32>,
  local_from_world_transpose_a: mat2x4<f32>,
  local_from_world_transpose_b: f32,
  flags: u32,
  lightmap_uv_rect: vec2<u32>,
  first_vertex_index: u32,
  current_skin_index: u32,
  material_and_lightmap_bind_group_slot: u32,
  tag: u32,
  morph_descriptor_index: u32,
  metadata_index: u32,
}

@group(0) @binding(0) var<storage, read> meshes: array<Mesh>;
@group(0) @binding(1) var<uniform> clip_from_world: mat4x4<f32>;

struct VertexOutput {
  @builtin(position) position: vec4<f32>,
  @location(0) @interpolate(flat) color: vec4<f32>,
}

@vertex
fn vertex(@builtin(vertex_index) v: u32, @builtin(instance_index) i: u32) -> VertexOutput {
  let local_vertex = v - meshes[i].first_vertex_index;
  let face = local_vertex / 6u;
  let k = local_vertex % 6u;
  // Corners of two triangles: (0,0) (1,0) (0,1) (0,1) (1,0) (1,1).
  let corner = vec2<f32>(f32((50u >> k) & 1u), f32((44u >> k) & 1u)) * 2.0 - vec2<f32>(1.0, 1.0);
  let side = select(-1.0, 1.0, (face & 1u) != 0u);
  var p = vec3<f32>(side, corner.x, corner.y);
  if (face / 2u == 1u) { p = vec3<f32>(corner.x, side, corner.y); }
  if (face / 2u == 2u) { p = vec3<f32>(corner.x, corner.y, side); }
  let world = vec4<f32>(p, 1.0) * meshes[i].world_from_local;
  var out: VertexOutput;
  out.position = clip_from_world * vec4<f32>(world, 1.0);
  let t = meshes[i].tag;
  out.color = vec4<f32>(f32(t % 251u) / 250.0, f32((t / 7u) % 241u) / 240.0, f32((t * 13u) % 239u) / 238.0, 1.0);
  return out;
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
  return in.color;
}
)";

// The occlusion-culled chain of the test above on its own scene of 1,000
// cubes (half indexed, ten draws of 50 per class, each draw one mesh), over
// three views, then drawn two ways into a 128² picture per view:
// - GPU-driven: the preprocessed Mesh records through the early and late
//   draw arguments the build passes wrote, by indirect multi-draw;
// - CPU-batched: every instance's record written on the CPU
//   (new_mesh_uniform, the CPU path's writer) and one instanced draw per
//   draw of the scene, nothing culled.
// Both pictures end with the occluder the pyramid stands for, an opaque
// slab exactly over the pyramid's occluded square at its depth. What the
// GPU path culled lies outside the view or wholly behind that slab, so the
// two pictures must be equal pixel for pixel; a lost draw, a wrong first
// instance or a wrongly culled cube shows as differing pixels.
TEST(PreprocessShadersGpu, the_indirect_drawn_culled_scene_equals_the_cpu_batched_picture) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  ShaderGpu s;
  constexpr std::uint32_t N = 1000, CLASS = 500, DRAWS = 10, PER_DRAW = CLASS / DRAWS, VIEWS = 3, PYRAMID = 64;
  constexpr float NEAR = 0.1f, HALF = 0.05f, OCCLUDER_DISTANCE = 10.0f;
  constexpr std::uint32_t INDIRECT = gpu_core::buffer_usage::INDIRECT;

  // The real input record is used this time and uploaded as it is, so its layout in memory is
  // tested together with the shader.
  std::vector<MeshInputUniform> inputs(N);
  std::vector<fw::Affine3A> transforms(N);
  // The bounds are the mesh's, in its own space: the unit cube, scaled to
  // HALF by the transform.
  const std::vector<ref::CullingBounds> culling(N, ref::CullingBounds{{0, 0, 0, 0}, {1, 1, 1, 0}});
  // The draw of a cube within its class: cube 637 is place 137 and belongs to draw 2. All 50 cubes
  // of a draw get the same result and so the same mesh offsets.
  auto draw_of = [&](std::uint32_t i) { return (i % CLASS) / PER_DRAW; };
  for (std::uint32_t i = 0; i < N; ++i) {
    const std::uint32_t k = i % CLASS;
    // The same grid as in the chain test above.
    const float x = (static_cast<float>(k % 25) - 12.0f) * 1.7f + (i >= CLASS ? 0.6f : 0.0f);
    const float y = (static_cast<float>((k / 25) % 4) - 1.5f) * 1.3f;
    const float z = -4.0f - static_cast<float>(k / 100) * 14.0f - static_cast<float>(i % 3) * 0.5f;
    transforms[i] = fw::Affine3A::from_scale_rotation_translation({HALF, HALF, HALF}, fw::Quat::IDENTITY, {x, y, z});
    MeshInputUniform& in = inputs[i];
    // The record stores the three rows of the affine transform, so it is transposed before it is
    // kept.
    in.world_from_local = transpose_affine_rows(transforms[i]);
    in.flags = 7;  // visibility range 7: past the one range
    in.timestamp = 3;
    in.tag = i;
    // Draws differ in first vertex (0, 36 or 72) and first index (0, 36, 72 or 108), so an
    // argument taken from another draw gives different geometry or a different range.
    in.first_vertex_index = 36 * (draw_of(i) % 3);
    in.first_index_index = 36 * (draw_of(i) % 4);
    in.index_count = 36;
    in.metadata_index = i;
  }
  const std::vector<ref::Mat3x4> previous(1);
  const std::vector<Vec4> ranges{{0, 0, 1e9f, 1e9f}};
  const render::Buffer input_buffer = s.buffer("inputs", bytes(inputs));
  const render::Buffer previous_buffer = s.buffer("previous", bytes(previous));
  const render::Buffer culling_buffer = s.buffer("culling", bytes(culling));
  const render::Buffer range_buffer = s.buffer("ranges", bytes(ranges));
  // Four copies of the 36 cube indices (0..35 each, the base vertex adds
  // the mesh's first vertex).
  std::vector<std::uint32_t> indices;
  // For draw 2 the indices 72 to 107 hold 0 to 35, the base vertex adds 72, and the shader takes
  // 72 away again as the record's first vertex.
  for (std::uint32_t c = 0; c < 4; ++c)
    for (std::uint32_t v = 0; v < 36; ++v) indices.push_back(v);
  const render::Buffer index_buffer = s.buffer("cube indices", bytes(indices), gpu_core::buffer_usage::INDEX);

  const ref::DepthPyramid early_pyramid = occluder_pyramid(PYRAMID, 0.25f, 0.75f, NEAR / OCCLUDER_DISTANCE);
  const ref::DepthPyramid late_pyramid = occluder_pyramid(PYRAMID, 0.375f, 0.625f, NEAR / OCCLUDER_DISTANCE);
  const render::Texture early_texture = pyramid_texture(s, early_pyramid);
  const render::Texture late_texture = pyramid_texture(s, late_pyramid);
  const render::TextureView early_view = render::create_view(early_texture);
  const render::TextureView late_view = render::create_view(late_texture);
  const std::vector<render::LatePreprocessWorkItemIndirectParameters> dispatch_init(2 * VIEWS);
  const render::Buffer dispatch_buffer = s.buffer("late dispatch", bytes(dispatch_init), RW | INDIRECT);

  // Only queued here. The picture pipeline joins the queue below, and everything is processed
  // once.
  const OcclusionChainIds ids = queue_occlusion_chain(s);

  // The picture pipeline: reverse depth, nearer wins.
  s.gpu.add_shader(CUBES_SHADER, CUBES_SOURCE);
  const render::BindGroupLayoutDescriptor cubes_layout{
      "preprocess pictures",
      {render::layout_entry(0, 1, gpu_core::BindingKind::ReadOnlyStorageBuffer),
       render::layout_entry(1, 1, gpu_core::BindingKind::UniformBuffer)}};
  render::RenderPipelineDescriptor picture;
  picture.label = "preprocess pictures";
  picture.layout = {cubes_layout};
  picture.vertex.stage.shader = s.gpu.shader(CUBES_SHADER);
  picture.vertex.stage.entry_point = "vertex";
  // Pairs with a depth clear of 0: with reversed depth, larger is nearer, and a pixel with nothing
  // drawn keeps the farthest value.
  picture.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, true,
                                                      gpu_core::CompareFunction::Greater, {}};
  // All four channels are written and nothing is blended, so a pixel is the exact colour of the
  // nearest cube.
  picture.fragment = render::FragmentStateDescriptor{
      {s.gpu.shader(CUBES_SHADER), "fragment", {}, {}},
      {gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba8Unorm, 0xF, std::nullopt}}};
  const render::CachedRenderPipelineId picture_id = s.gpu.cache.queue_render_pipeline(picture);
  s.gpu.cache.process_queue();
  s.gpu.cache.block_on_render_pipeline(picture_id);
  const render::RenderPipeline* cubes = s.gpu.cache.get_render_pipeline(picture_id);
  // The compute pipelines are fetched after the queue was last processed, since an earlier pointer
  // would no longer be good.
  const OcclusionChainPipelines pipes = made_occlusion_chain(s, ids);
  ASSERT_TRUE(cubes && pipes.made());
  const render::BindGroupLayout picture_layout = s.gpu.cache.get_bind_group_layout(cubes_layout);

  struct ClassBuffers {
    std::vector<ref::DrawMetadata> metadata;
    OcclusionChainClass gpu;
  };
  // Beside the chain's buffers each view has the matrix for drawing, the records written on the
  // CPU and the single record of the occluder.
  struct View {
    fw::Mat4 clip_from_world;
    std::optional<render::Buffer> view_buffer, previous_view_buffer, clip_buffer, output, cpu_records, occluder;
    std::array<ClassBuffers, 2> classes;
  };
  // Given its full size at once, because the steps keep pointers to the bind groups in it.
  std::vector<View> views(VIEWS);
  std::vector<std::uint32_t> jobs(64, 0);
  jobs[0] = 0, jobs[1] = DRAWS;
  const render::Buffer job_buffer = s.buffer("jobs", bytes(jobs), gpu_core::buffer_usage::UNIFORM);
  const OcclusionChainShared shared{input_buffer, previous_buffer, culling_buffer, range_buffer,
                                    job_buffer,   dispatch_buffer, early_view,     late_view};
  const fw::Mat4 clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.0f, NEAR);
  // Writes one record in GPU layout, so that the CPU records and the shader's output can be read
  // by the same vertex shader.
  auto record_bytes = [](const render::MeshUniform& u) {
    std::vector<std::byte> b(render::MESH_UNIFORM_SIZE);
    u.write_gpu(gpu_core::layout::RecordWriter::zeroed(b));
    return b;
  };
  // Three lists this time, with the late builds in list 2. The indirect late pass is recorded
  // between lists 1 and 2.
  std::vector<std::vector<ShaderGpu::Step>> steps(3);  // early, early build, late build
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    View& view = views[v];
    const fw::Vec3 eye{(static_cast<float>(v) - 1.0f) * 6.0f, 0.0f, 0.0f};
    const fw::Mat4 world_from_view = fw::Mat4::from_translation(eye);
    const fw::Mat4 view_from_world = world_from_view.inverse();
    view.clip_from_world = clip_from_view * view_from_world;
    render::ViewUniform u;
    u.clip_from_world = u.unjittered_clip_from_world = view.clip_from_world;
    u.world_from_clip = view.clip_from_world.inverse();
    u.world_from_view = world_from_view;
    u.view_from_world = view_from_world;
    u.clip_from_view = clip_from_view;
    u.view_from_clip = clip_from_view.inverse();
    u.world_position = eye;
    u.lod_view_world_position = eye;
    const fw::Mat4& m = view.clip_from_world;
    const fw::Vec4 r0 = m.row(0), r1 = m.row(1), r2 = m.row(2), r3 = m.row(3);
    // Built from the same matrix that draws the picture, so what these planes cull is also off the
    // picture.
    u.frustum = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 - r2, r2};
    u.frame_count = 3;
    std::vector<std::byte> view_bytes(render::VIEW_UNIFORM_SIZE);
    u.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    view.view_buffer = s.buffer("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
    std::vector<fw::Mat4> previous_view{view_from_world, view.clip_from_world, view.clip_from_world, clip_from_view,
                                        u.world_from_clip, u.view_from_clip};
    view.previous_view_buffer = s.buffer("previous view", bytes(previous_view), gpu_core::buffer_usage::UNIFORM);
    view.clip_buffer = s.buffer("clip from world", bytes(std::vector<fw::Mat4>{view.clip_from_world}),
                                gpu_core::buffer_usage::UNIFORM);
    view.output = s.buffer("output", bytes(std::vector<std::uint32_t>(44 * N, 0)));
    // The CPU path: every record, in input order.
    std::vector<std::byte> cpu;
    for (std::uint32_t i = 0; i < N; ++i) {
      // Record i has tag i and the first vertex of input i, as the preprocessed record has. The
      // colour comes from the tag, so a cube looks the same on both paths. The current transform
      // also serves as the previous one.
      const auto b = record_bytes(new_mesh_uniform(MeshUniformTransforms{transforms[i], transforms[i], inputs[i].flags},
                                                   inputs[i].first_vertex_index, 0, std::nullopt, std::nullopt,
                                                   std::nullopt, i, i));
      cpu.insert(cpu.end(), b.begin(), b.end());
    }
    view.cpu_records = s.buffer("cpu records", cpu);
    // The occluder: a slab whose front face lies at the pyramid's depth and
    // covers the occluded square [0.375, 0.625)² of the screen.
    const float half_side = 0.25f * OCCLUDER_DISTANCE / clip_from_view.col(1).y;
    // The slab is 0.02 m thick, and its centre lies 0.01 m behind the distance, so the front face
    // is exactly 10 m from the camera.
    const fw::Affine3A slab = fw::Affine3A::from_scale_rotation_translation(
        {half_side, half_side, 0.01f}, fw::Quat::IDENTITY, {eye.x, eye.y, -OCCLUDER_DISTANCE - 0.01f});
    // A buffer with a single record, drawn as instance 0. Its tag, 5000, is none of the cubes'.
    view.occluder = s.buffer("occluder", record_bytes(new_mesh_uniform(MeshUniformTransforms{slab, slab, 0}, 0, 0,
                                                                       std::nullopt, std::nullopt, std::nullopt,
                                                                       5000, 0)));

    for (std::uint32_t c = 0; c < 2; ++c) {
      ClassBuffers& cb = view.classes[c];
      const bool indexed = c == 0;
      std::vector<ref::WorkItem> items;
      for (std::uint32_t d = 0; d < DRAWS; ++d) {
        const std::uint32_t first = c * CLASS + d * PER_DRAW;
        cb.metadata.push_back({first, 0, first, 0, 0});  // the draw's mesh: its first instance's
        for (std::uint32_t k = 0; k < PER_DRAW; ++k) items.push_back({first + k, d});
      }
      // The argument buffers also need the indirect usage here, because the draws read them. They
      // start as zeros, so a record left unwritten would draw nothing.
      wire_occlusion_chain_class(s, pipes, shared, {*view.view_buffer, *view.previous_view_buffer, *view.output}, cb.gpu,
                                 indexed, 2 * v + c, items, cb.metadata, RW | INDIRECT, 0, steps, 2);
    }
  }
  // Works for any buffer of Mesh records, which lets the two paths and the occluder share one
  // pipeline and layout. The 64 bytes are one matrix.
  auto picture_group = [&](const render::Buffer& records, const render::Buffer& clip) {
    gpu_api::BindGroupDescriptor d;
    d.label = "preprocess pictures";
    d.layout = &picture_layout.object;
    d.entries = {whole(0, records), at(1, clip, 0, 64)};
    return s.gpu.device.create_bind_group(d);
  };

  // The chain, then both pictures of every view, in one command stream.
  std::vector<render::Texture> targets, depths;
  std::vector<render::TextureView> target_views, depth_views;
  // Two pictures per view: 2v is the GPU-driven one and 2v + 1 the CPU-batched one. The recording
  // and the comparison below depend on this numbering.
  for (std::uint32_t p = 0; p < 2 * VIEWS; ++p) {
    targets.push_back(s.gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = "preprocess picture",
        .size = {PICTURE, PICTURE, 1},
        .format = gpu_core::TextureFormat::Rgba8Unorm,
        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC}));
    depths.push_back(s.gpu.device.create_texture(gpu_api::TextureDescriptor{.label = "preprocess picture depth",
                                                                            .size = {PICTURE, PICTURE, 1},
                                                                            .format = gpu_core::TextureFormat::Depth32Float,
                                                                            .usage = gpu_core::texture_usage::RENDER_ATTACHMENT}));
    target_views.push_back(render::create_view(targets.back()));
    depth_views.push_back(render::create_view(depths.back()));
  }
  std::vector<render::BindGroup> gpu_groups, cpu_groups, occluder_groups;
  for (const View& view : views) {
    gpu_groups.push_back(picture_group(*view.output, *view.clip_buffer));
    cpu_groups.push_back(picture_group(*view.cpu_records, *view.clip_buffer));
    occluder_groups.push_back(picture_group(*view.occluder, *view.clip_buffer));
  }
  {
    gpu_api::CommandEncoder encoder = s.gpu.device.device.create_command_encoder("preprocess pictures");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"occlusion chain", std::nullopt});
      // The step lists are recorded within the pass that is already open, so that the indirect
      // dispatches can go between them.
      auto run = [&](const std::vector<ShaderGpu::Step>& list) {
        for (const auto& step : list) {
          pass.set_pipeline(step.pipeline->object);
          pass.set_bind_group(0, &step.group->object, step.offsets);
          pass.dispatch_workgroups(step.workgroups, 1, 1);
        }
      };
      run(steps[0]);
      run(steps[1]);
      const std::array<std::uint32_t, 1> zero{0};
      for (std::uint32_t v = 0; v < VIEWS; ++v)
        for (std::uint32_t c = 0; c < 2; ++c) {
          pass.set_pipeline(pipes.late->object);
          pass.set_bind_group(0, &views[v].classes[c].gpu.groups[1].object, zero);
          // Uses the record number given when this view and class were wired.
          pass.dispatch_workgroups_indirect(dispatch_buffer.object,
                                            std::uint64_t{2 * v + c} * sizeof(render::LatePreprocessWorkItemIndirectParameters));
        }
      // The late arguments must be complete before the render passes below draw from them.
      run(steps[2]);
    }
    for (std::uint32_t p = 0; p < 2 * VIEWS; ++p) {
      const std::uint32_t v = p / 2;
      const bool gpu_driven = p % 2 == 0;
      gpu_api::RenderPassColorAttachment color{&target_views[p].object};
      color.load = gpu_core::LoadOpKind::Clear;
      color.clear_value = {0, 0, 0, 1};
      gpu_api::RenderPassDepthStencilAttachment depth;
      depth.view = &depth_views[p].object;
      // Clears to 0, the farthest depth, so the first surface at a pixel always passes the Greater
      // test.
      depth.depth_ops = gpu_api::Operations<float>{gpu_api::LoadOpKind::Clear, 0.0f, gpu_core::StoreOp::Store};
      gpu_api::RenderPassDescriptor rp{"preprocess picture", {color}};
      rp.depth_stencil_attachment = depth;
      gpu_api::RenderPass pass = encoder.begin_render_pass(rp);
      pass.set_pipeline(cubes->object);
      pass.set_index_buffer(gpu_api::BufferSlice(index_buffer.object, 0, indices.size() * 4), gpu_core::IndexFormat::Uint32);
      // The only binding that differs between the two paths is the buffer of Mesh records.
      pass.set_bind_group(0, &(gpu_driven ? gpu_groups : cpu_groups)[v].object, {});
      for (std::uint32_t c = 0; c < 2; ++c) {
        const ClassBuffers& cb = views[v].classes[c];
        if (gpu_driven) {
          // Each buffer is drawn whole, all ten records. The late ones start their instances
          // behind the early ones, so the two calls draw different cubes.
          for (const auto* args : {&*cb.gpu.early_args, &*cb.gpu.late_args}) {
            if (c == 0) pass.multi_draw_indexed_indirect(args->object, 0, DRAWS);
            else pass.multi_draw_indirect(args->object, 0, DRAWS);
          }
          continue;
        }
        for (std::uint32_t d = 0; d < DRAWS; ++d) {
          const std::uint32_t first = c * CLASS + d * PER_DRAW;
          const MeshInputUniform& mesh = inputs[first];
          if (c == 0) {
            // The instance range picks the records: draw 3 of the indexed class takes 150 to 199,
            // where the CPU path stored those cubes. The base vertex is added to the indices, as
            // in the indirect record.
            pass.draw_indexed(mesh.first_index_index, mesh.first_index_index + 36,
                              static_cast<std::int32_t>(mesh.first_vertex_index), first, first + PER_DRAW);
          } else {
            pass.draw(mesh.first_vertex_index, mesh.first_vertex_index + 36, first, first + PER_DRAW);
          }
        }
      }
      // Drawn last in both pictures with the same pipeline. The depth test leaves the nearer cubes
      // in place and covers the rest of the square.
      pass.set_bind_group(0, &occluder_groups[v].object, {});
      pass.draw(0, 36, 0, 1);
    }
    (void)s.gpu.queue.queue.submit(std::move(encoder).finish());
    (void)s.gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  PipelineTestGpu::expect_no_validation_errors();

  // The scene culls: fewer cubes drawn than there are, in every view.
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    // Counted per view over both classes and both phases, so equal pictures cannot come from a
    // chain that culled nothing.
    std::uint32_t drawn = 0;
    for (std::uint32_t c = 0; c < 2; ++c)
      for (const auto& m : s.read<ref::DrawMetadata>(*views[v].classes[c].gpu.metadata, DRAWS))
        drawn += m.early_instance_count + m.late_instance_count;
    EXPECT_GT(drawn, 0u) << "view " << v;
    EXPECT_LT(drawn, N) << "view " << v;
  }
  // The pictures are written before they are compared, so they are there to look at when the
  // comparison fails.
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  for (std::uint32_t v = 0; v < VIEWS; ++v) {
    std::array<std::vector<std::uint8_t>, 2> pictures;
    // k == 0 is the GPU-driven picture and k == 1 the CPU-batched one, in the order in which the
    // targets were made.
    for (std::uint32_t k = 0; k < 2; ++k) {
      const std::vector<std::byte> raw = s.gpu.core().debug_read_texture(targets[2 * v + k].object.id());
      pictures[k].resize(raw.size());
      std::transform(raw.begin(), raw.end(), pictures[k].begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
      const std::string name = "preprocess_view" + std::to_string(v) + (k == 0 ? "_indirect.png" : "_cpu_batched.png");
      (void)fw::write_png(fw::Image::create({PICTURE, PICTURE, 1}, fw::TextureDimension::D2, pictures[k],
                                            fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                          dir / name);
    }
    // 128 * 128 pixels of 4 bytes make 65536. The loop reads both pictures up to this size, so a
    // failure has to stop the test.
    ASSERT_EQ(pictures[0].size(), std::size_t{PICTURE} * PICTURE * 4);
    std::size_t differing = 0, cube_pixels = 0;
    for (std::size_t p = 0; p < pictures[0].size(); p += 4) {
      // Counts pixels, not bytes: a pixel with three wrong channels adds one.
      differing += !std::equal(pictures[0].begin() + p, pictures[0].begin() + p + 4, pictures[1].begin() + p);
      cube_pixels += pictures[1][p] != 0 || pictures[1][p + 1] != 0 || pictures[1][p + 2] != 0;
    }
    EXPECT_GT(cube_pixels, std::size_t{PICTURE} * PICTURE / 20) << "view " << v;
    EXPECT_EQ(differing, 0u) << "view " << v << ": pictures in " << dir;
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer

namespace kelvo::lit_renderer {
namespace {

// The occlusion test's pyramid functions alone, on boxes of 1 to 16 texels
// (and some wider than the pyramid) anywhere on and a little off the screen
// over a pyramid of random depths: the level each picks, the corner it
// reads and the occluder depth it returns equal the C++ model's (the one
// the preprocessing model uses), run by invocations alone and in workgroups
// of 64 whose lanes test at different levels. Boxes at a level's right or
// bottom edge read their 2 x 2 clamped to the level; without the clamp
// lavapipe returned other texels there. Size queries and loads at a level
// that differs between the lanes of a workgroup took row pitches and sizes
// of another lane's level on lavapipe (1,890 of 4,096 depths wrong), so the
// shader sizes levels from level 0 and reads one level per loop iteration.
TEST(PreprocessShadersGpu, the_occluder_depth_of_a_screen_box_matches_the_model_at_every_level) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end runs no shaders";
  ShaderGpu s;
  // One invocation per box. It returns the corner and level of the texels it read and the bits of
  // the depth in one vector. The length check ends invocations that have no box.
  std::string source = R"(
import volmar_pbr::render::occlusion_culling::{get_aabb_size_in_pixels, get_occluder_texel, get_occluder_depth};
@group(0) @binding(11) var t: texture_2d<f32>;
@group(0) @binding(12) var<storage, read_write> out: array<vec4<u32>>;
@group(0) @binding(13) var<storage, read_write> boxes: array<vec4<f32>>;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let i = id.x;
  if (i >= arrayLength(&boxes)) { return; }
  let aabb = boxes[i];
  let size = get_aabb_size_in_pixels(aabb, t);
  let texel = get_occluder_texel(aabb, size, t);
  let depth = get_occluder_depth(aabb, size, t);
  out[i] = vec4<u32>(texel, bitcast<u32>(depth));
}
)";
  s.gpu.add_shader("occluder_depths_64.wesl", source);
  // The second variant differs only in the group size. The text replaced is 19 characters long and
  // must occur in the source, or replace would throw.
  source.replace(source.find("@workgroup_size(64)"), 19, "@workgroup_size(1)");
  s.gpu.add_shader("occluder_depths_1.wesl", source);
  // Builds a slot around one of the two shaders from the pyramid, output and record bindings of
  // the real early layout. Binding 13 is declared read_write in the shader, so its kind has to be
  // StorageBuffer.
  auto slot_of = [&](const char* path) {
    PreprocessPipelineSlot slot;
    slot.shader = s.gpu.shader(path);
    slot.layout.label = "occluder depths";
    for (const auto& e : early_occlusion_culling_preprocess_layout().entries)
      if (e.binding == 11 || e.binding == 12 || e.binding == 13) {
        slot.layout.entries.push_back(e);
        if (e.binding == 13) slot.layout.entries.back().kind = gpu_core::BindingKind::StorageBuffer;
      }
    return slot;
  };
  // 4096 boxes are exactly 64 groups of 64, so no group is only partly filled.
  constexpr std::uint32_t SIZE = 64, BOXES = 4096;
  // Supplies the level sizes. All texels are replaced below.
  ref::DepthPyramid p = occluder_pyramid(SIZE, 0, 1, 0);
  std::uint32_t seed = 12345;
  auto next = [&] {
    // A linear congruential generator with a fixed start, so the scene is the same on each run.
    // The product wraps modulo 2^32. Dropping 8 bits leaves 24, which a float holds exactly, and
    // dividing by 2^24 gives values from 0 up to but not including 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (float& d : p.levels[0]) d = next();
  // Goes from fine to coarse, because each level is made from the one before it. Taking the
  // minimum again keeps the farthest depth.
  for (std::size_t l = 1; l < p.levels.size(); ++l) {
    const std::uint32_t n = p.sizes[l][0], w = 2 * n;
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        const auto& up = p.levels[l - 1];
        p.levels[l][y * n + x] = std::min(std::min(up[2 * y * w + 2 * x], up[2 * y * w + 2 * x + 1]),
                                          std::min(up[(2 * y + 1) * w + 2 * x], up[(2 * y + 1) * w + 2 * x + 1]));
      }
  }
  std::vector<Vec4> boxes(BOXES);
  for (std::uint32_t i = 0; i < BOXES; ++i) {
    // Every 16th box is wider than the pyramid's base.
    const float most = i % 16 == 0 ? 200.0f : 15.0f;
    // Sizes are drawn in texels of the base and divided by 64 to get screen units: 1 to 16 texels
    // as a rule, up to 201 for the wide ones.
    const float w = (1.0f + most * next()) / SIZE, h = (1.0f + most * next()) / SIZE;
    // The first corner lies between -0.1 and 1.1, so some boxes start off the screen and some run
    // over its right or bottom edge.
    const float x = -0.1f + 1.2f * next(), y = -0.1f + 1.2f * next();
    boxes[i] = {x, y, x + w, y + h};
  }
  // What the boxes exercise: reads clamped at an edge, the last level
  // standing in for a wider one, and workgroups mixing levels.
  std::size_t at_edge = 0, past_last = 0, mixed_groups = 0;
  const auto last_level = static_cast<std::uint32_t>(p.sizes.size() - 1);
  // The boxes are split as the shader's groups of 64 split them by invocation number, so what is
  // counted here holds for the GPU run.
  for (std::uint32_t g = 0; g < BOXES / 64; ++g) {
    // The bounds start the wrong way round, so the first box of the group sets both.
    std::uint32_t lo = last_level, hi = 0;
    for (std::uint32_t i = 64 * g; i < 64 * g + 64; ++i) {
      const ref::OccluderTexel t = ref::occluder_texel(p, boxes[i]);
      // The width of the chosen level: 64 >> 2 = 16 at level 2, where a corner at 15 touches the
      // edge.
      const std::uint32_t n = std::max(SIZE >> t.level, 1u);
      at_edge += t.x + 1 == n || t.y + 1 == n;
      const float side = std::max(boxes[i].z - boxes[i].x, boxes[i].w - boxes[i].y) * SIZE;
      // The level that would be wanted is the logarithm of the longer side, rounded up. A side of
      // 100 texels gives 7, which is past the last level, 6.
      past_last += std::ceil(std::log2(side)) > static_cast<float>(last_level);
      lo = std::min(lo, t.level), hi = std::max(hi, t.level);
    }
    mixed_groups += lo != hi;
  }
  // These three checks keep the test meaningful: if the sizes or the generator change, the hard
  // cases must still occur, and each group must mix levels.
  EXPECT_GT(at_edge, BOXES / 20);
  EXPECT_GT(past_last, 0u);
  EXPECT_EQ(mixed_groups, BOXES / 64);

  const render::Texture tex = pyramid_texture(s, p);
  const render::TextureView view = render::create_view(tex);
  const render::Buffer box_buffer = s.buffer("boxes", bytes(boxes));
  // Runs one shader variant over all boxes and counts the mismatches. An ASSERT in here leaves
  // only the lambda, so the other variant still runs.
  auto run = [&](const char* path, std::uint32_t workgroups) {
    SCOPED_TRACE(path);
    const PreprocessPipelineSlot slot = slot_of(path);
    const render::Buffer out = s.buffer("out", bytes(std::vector<std::uint32_t>(4 * BOXES, 0)));
    const render::BindGroup g = s.group(slot, {{11, {&view.object}}, whole(12, out), whole(13, box_buffer)});
    const auto id = s.queue(specialize_bin_unpacking(slot));
    s.gpu.cache.process_queue();
    const auto* pipe = s.made(id);
    ASSERT_NE(pipe, nullptr);
    s.run({{pipe, &g, {}, workgroups}});
    const auto got = s.read<std::uint32_t>(out, 4 * BOXES);
    std::size_t wrong_texel = 0, wrong_depth = 0;
    for (std::uint32_t i = 0; i < BOXES; ++i) {
      const ref::OccluderTexel want = ref::occluder_texel(p, boxes[i]);
      float depth;
      std::memcpy(&depth, &got[4 * i + 3], 4);
      // Texel and depth are counted apart, so a failure tells whether the level and corner were
      // wrong or only the value read there.
      wrong_texel += ref::OccluderTexel{got[4 * i], got[4 * i + 1], got[4 * i + 2]} != want;
      // The depths are compared exactly, which is possible because they are texels of the pyramid
      // that pass through unchanged.
      wrong_depth += depth != ref::occluder_depth(p, boxes[i]);
    }
    EXPECT_EQ(wrong_texel, 0u) << "levels or corners";
    EXPECT_EQ(wrong_depth, 0u) << "occluder depths";
  };
  // With one invocation per group this takes 4096 groups, and no invocation shares its group with
  // another level. The second run puts 64 boxes in each group.
  run("occluder_depths_1.wesl", BOXES);
  run("occluder_depths_64.wesl", workgroups_for(BOXES, 64));
  PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
