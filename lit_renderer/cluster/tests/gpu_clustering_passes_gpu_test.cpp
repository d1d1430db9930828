// GPU clustering's five passes on this run's device: on the software back
// end they are recorded with their labels; under the Vulkan run they
// cluster 300 random lights and probes on a 16 x 9 x 24 grid and the
// read-back metadata, offsets and counts and index lists equal the C++
// ports of the shaders, kind by kind. A scene over the lists' capacities
// is truncated in its first frame and complete once the read-back grew
// them. The lit frame shaded through the GPU-clustered lists equals the one
// shaded through the CPU assignment's lists (PNGs of both under the build
// tree).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/quat.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/testing/log_capture.hpp"
#include "clustering_gpu_rig.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_feedback.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_passes.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_pipelines.hpp"
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/lights/light_frame.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/gpu_clustering.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer::gpu_clustering {
namespace {

namespace ref = reference;
using render::testing::PipelineTestGpu;

using testing::CLUSTERS;
using testing::FrameBuffers;
using testing::GRID;
using testing::as;

// 300 objects: point, spot and rectangle lights and up to 8 probes of each
// kind, around a camera looking down -z from (0, 2, 0).
ref::GpuClusteringScene random_scene(std::uint32_t seed) {
  // A fixed seed gives the same scene on each run with the same standard library, so a failing
  // cluster can be found again.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  ref::GpuClusteringScene s;
  ref::GpuClusteringView& v = s.view;
  v.world_from_view = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_y(0.3f), {0.0f, 2.0f, 0.0f});
  v.view_from_world = v.world_from_view.inverse();
  // Reversed depth with no far plane: the near plane at 0.1 maps to 1 and depth falls towards 0
  // with distance.
  v.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 16.0f / 9.0f, 0.1f);
  v.view_from_clip = v.clip_from_view.inverse();
  v.viewport = {0.0f, 0.0f, 1600.0f, 900.0f};
  v.cluster_dimensions = {GRID.x, GRID.y, GRID.z, CLUSTERS};
  v.cluster_factors = fw::cluster_factors(GRID, 5.0f, 100.0f, 1600.0f, 900.0f, false);
  for (int i = 0; i < 300; ++i) {
    // Drawn in view space, then moved to world space: x spans -30 to 30, y -15 to 15, and z runs
    // from 5 down to -95. As the camera looks down -z, some centres lie behind it, which also
    // exercises objects partly or wholly out of view.
    const fw::Vec3 local{60.0f * (u(rng) - 0.5f), 30.0f * (u(rng) - 0.5f), -100.0f * u(rng) + 5.0f};
    const fw::Vec4 w = v.world_from_view * fw::Vec4{local.x, local.y, local.z, 1.0f};
    const fw::Vec3 centre{w.x, w.y, w.z};
    // The product of two uniform draws favours small values: radii run from 0.5 to 12.5 but
    // average about 3.5, so a few large objects mix with many small ones.
    const float radius = 0.5f + 12.0f * u(rng) * u(rng);
    // Kinds 3 and 4 become probes only until eight of that kind exist. Later draws fall through to
    // the light branch, where they match neither 1 nor 2 and become point lights, so the total
    // stays at 300.
    const std::uint32_t kind = rng() % 5;
    if (kind == 3 && s.reflection_probes.size() < 8) {
      s.reflection_probes.push_back({centre, radius});
    } else if (kind == 4 && s.irradiance_volumes.size() < 8) {
      s.irradiance_volumes.push_back({centre, radius});
    } else {
      ref::GpuClusterLight l;
      l.position = centre;
      l.range = radius;
      if (kind == 1) {
        const fw::Vec3 forward = fw::Vec3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f}.normalize();
        // Only x and z of the unit direction are stored; y follows from the length, except for its
        // sign, which goes into this flag. For (0.6, -0.8, 0) the data hold 0.6 and 0, the length
        // gives 0.8, and the flag makes it -0.8.
        l.flags = ref::POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT | (forward.y < 0.0f ? ref::POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE : 0u);
        l.light_custom_data = {forward.x, forward.z, 0.0f, 0.0f};
        // The angle lies between 0.2 and 1.2 radians, below a quarter turn, so its tangent stays
        // positive and finite.
        l.spot_light_tan_angle = std::tan(0.2f + 1.0f * u(rng));
      } else if (kind == 2) {
        const fw::Quat q = fw::Quat::from_euler(fw::EulerRot::YXZ, 6.28f * u(rng), 3.0f * (u(rng) - 0.5f), 0.0f);
        l.flags = ref::POINT_LIGHT_FLAGS_RECT_LIGHT_BIT;
        // The same four floats that hold a spot light's direction hold a rectangle light's whole
        // rotation, so the flags decide how they are read.
        l.light_custom_data = {q.x, q.y, q.z, q.w};
      }
      s.lights.push_back(l);
    }
  }
  return s;
}

class ClusteringPassesGpu : public ::testing::Test, public testing::ClusteringGpuRig {};

// Per cluster and type, the sorted indices of a frame's lists.
using Lists = std::vector<std::array<std::vector<std::uint32_t>, 6>>;

// Turns one frame's raw buffers into a form that can be compared. A cluster's six lists lie back
// to back from its start offset, so one running position walks through them: with start 10 and
// counts 2, 1, 0, the first list takes entries 10 and 11, the second takes 12 and the third
// nothing.
Lists lists_of(std::span<const ref::ClusterOffsetsAndCountsElement> offsets, std::span<const std::uint32_t> indices) {
  Lists out(offsets.size());
  const std::uint32_t types[6] = {0, 1, 5, 2, 3, 4};  // list order: point, spot, rect, probes, volumes, decals
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    const auto& e = offsets[c];
    const std::uint32_t counts[6] = {e[0].y, e[0].z, e[0].w, e[1].x, e[1].y, e[1].z};
    std::uint32_t at = e[0].x;
    for (int k = 0; k < 6; ++k) {
      // Positions past the end of the buffer yield 0xFFFFFFFF instead of being read. A truncated
      // list thus keeps its stated length but cannot equal the complete one: with 128 indices, a
      // list of 3 starting at 127 gives one real entry and two fillers.
      for (std::uint32_t i = 0; i < counts[k]; ++i, ++at)
        out[c][types[k]].push_back(at < indices.size() ? indices[at] : 0xFFFFFFFFu);
      // The order in which indices were written within one list is not part of the comparison,
      // only which objects are there.
      std::sort(out[c][types[k]].begin(), out[c][types[k]].end());
    }
  }
  return out;
}


TEST_F(ClusteringPassesGpu, the_five_passes_equal_the_shader_ports_kind_by_kind) {
  ASSERT_EQ(errors, "");
  ASSERT_NE(pipelines.z_slicing, nullptr);
  ASSERT_NE(pipelines.count, nullptr);
  ASSERT_NE(pipelines.allocation_local, nullptr);
  ASSERT_NE(pipelines.allocation_global, nullptr);
  ASSERT_NE(pipelines.populate, nullptr);
  const ref::GpuClusteringScene scene = random_scene(300);
  // Room for 32768 Z-slice records and 262144 indices. The reference run below gets the same two
  // numbers, so both sides work under equal limits.
  const FrameBuffers b = run(scene, 1u << 15, 1u << 18);
  PipelineTestGpu::expect_no_validation_errors();
  // Without a drawing device there are no shader results to compare, so only the pass labels and
  // their order are checked before returning.
  if (!PipelineTestGpu::drawing()) {
    // Recorded, in order, on the software back end.
    EXPECT_EQ(gpu.log_lines({"exec begin_compute_pass", "exec begin_render_pass"}),
              (std::vector<std::string>{"exec begin_compute_pass 'clustering Z slicing pass'",
                                        "exec begin_render_pass 'clustering count pass'",
                                        "exec begin_compute_pass 'clustering allocation local pass'",
                                        "exec begin_compute_pass 'clustering allocation global pass'",
                                        "exec begin_render_pass 'clustering populate pass'"}));
    return;
  }
  const ref::GpuClusteringFrame expected = ref::run_gpu_clustering(scene, 1u << 15, 1u << 18);
  const ref::ClusterMetadata got = as<ref::ClusterMetadata>(read(b.staging)).at(0);
  EXPECT_EQ(got.instance_count, expected.metadata.instance_count);
  EXPECT_EQ(got.index_list_size, expected.metadata.index_list_size);
  // The counts must match exactly, but the depth comes from floating-point arithmetic that may
  // round differently on the GPU, so it gets a small tolerance.
  EXPECT_NEAR(sortable_u32_to_f32(got.farthest_z), sortable_u32_to_f32(expected.metadata.farthest_z), 1e-3f);
  const auto offsets = as<ref::ClusterOffsetsAndCountsElement>(read(b.offsets_and_counts));
  const auto indices = as<std::uint32_t>(read(b.index_lists));
  // Must stop the test on failure, because the loop below indexes both sides up to CLUSTERS.
  ASSERT_EQ(offsets.size(), CLUSTERS);
  const Lists gpu_lists = lists_of(offsets, indices);
  const Lists want = lists_of(expected.lists.offsets_and_counts, expected.lists.index_lists);
  std::size_t listed = 0;
  for (std::uint32_t c = 0; c < CLUSTERS; ++c) {
    // Start offsets are compared as well as contents, since a cluster's place in the shared index
    // list is the outcome of the allocation passes. The assertions stop at the first mismatch,
    // which keeps one wrong offset from flooding the log with thousands of followers.
    ASSERT_EQ(offsets[c][0].x, expected.lists.offsets_and_counts[c][0].x) << "cluster " << c;
    for (std::uint32_t t = 0; t < 6; ++t) {
      ASSERT_EQ(gpu_lists[c][t], want[c][t]) << "cluster " << c << " type " << t;
      listed += want[c][t].size();
    }
  }
  // Two empty results would also be equal; this makes sure the scene put a real number of entries
  // into the lists.
  EXPECT_GT(listed, 1000u);
}

TEST_F(ClusteringPassesGpu, lists_over_capacity_are_truncated_then_complete_once_the_read_backs_grew_them) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "needs a drawing device";
  ASSERT_EQ(errors, "");
  const ref::GpuClusteringScene scene = random_scene(301);
  // The reference runs at large capacities, so its lists serve as the complete answer for each
  // frame of the loop.
  const ref::GpuClusteringFrame expected = ref::run_gpu_clustering(scene, 1u << 15, 1u << 18);
  const Lists complete = lists_of(expected.lists.offsets_and_counts, expected.lists.index_lists);
  fw::testing::LogCapture logs;
  ViewClusteringBufferSizeData record;
  // Both starting capacities are far below what 300 objects need, so the first frame loses Z-slice
  // records as well as indices.
  record.z_slice_capacity = 64;
  record.index_capacity = 128;
  // Frame 1 drops Z-slice records, so its index-list need is itself short:
  // the index list may take a second read-back to reach its size.
  std::vector<bool> frame_complete;
  // The bound ends the loop even if the capacities never settle; the size check after it then
  // fails, as at most three frames are expected.
  for (int frame = 0; frame < 4; ++frame) {
    const std::uint32_t z_before = record.z_slice_capacity, index_before = record.index_capacity;
    const FrameBuffers b = run(scene, record.z_slice_capacity, record.index_capacity);
    const auto offsets = as<ref::ClusterOffsetsAndCountsElement>(read(b.offsets_and_counts));
    const auto indices = as<std::uint32_t>(read(b.index_lists));
    // Judged before the read-back is applied, because this frame was drawn with the old
    // capacities.
    frame_complete.push_back(lists_of(offsets, indices) == complete);
    record.apply_read_back(ClusterMetadata::from_bytes(read(b.staging)));
    // A read-back that grows nothing means the frame just drawn had enough room, so it is the last
    // one and has to be the complete one. In the longest expected run, frame 1 grows both lists,
    // frame 2 grows the index list again and frame 3 changes nothing.
    if (record.z_slice_capacity == z_before && record.index_capacity == index_before) break;
  }
  ASSERT_GE(frame_complete.size(), 2u);
  EXPECT_FALSE(frame_complete.front());
  EXPECT_TRUE(frame_complete.back());
  EXPECT_LE(frame_complete.size(), 3u);
  // The final capacities are exactly the powers of two for the full need, so going through a
  // truncated frame must not leave them larger than necessary.
  EXPECT_EQ(record.z_slice_capacity, clustering_capacity_for(expected.metadata.instance_count));
  EXPECT_EQ(record.index_capacity, clustering_capacity_for(expected.metadata.index_list_size));
  // One warning per growth.
  EXPECT_GE(logs.count("Resizing the view clustering"), 2u);
  // Each list has to grow at least once, which gives two warnings; a third appears when the index
  // list needs a second step.
  EXPECT_LE(logs.count("Resizing the view clustering"), 3u);
}

// The two raster passes and the copy depend on the metadata buffer given in the inputs; the three
// compute passes do not and must still run.
TEST_F(ClusteringPassesGpu, a_missing_metadata_buffer_skips_both_raster_passes_and_the_copy_with_one_message_each) {
  ASSERT_EQ(errors, "");
  const ref::GpuClusteringScene scene = random_scene(302);
  const ref::ClusterMetadata meta = ref::gpu_cluster_metadata(scene, 1024, 65536);
  // The metadata is uploaded here all the same, so the bind groups are built from a full set of
  // buffers; only the pointer in the inputs is null.
  const FrameBuffers b = upload(scene, meta);
  const ViewClusteringBindGroups g = groups(b);
  ClusteringPassInputs in;
  in.pipelines = pipelines;
  // The inputs hold plain pointers to the bind groups, the view and the quad, so these must
  // outlive the recording call.
  in.bind_groups = &g;
  in.metadata = nullptr;
  in.object_count = static_cast<std::uint32_t>(scene.lights.size());
  in.dummy_target = &*dummy_view;
  in.grid = GRID;
  in.quad = &*quad;
  fw::testing::LogCapture logs;
  // Drops the calls made while uploading and building bind groups, so that the log checked below
  // holds only this recording.
  gpu.core().clear_call_log();
  gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("clustering test");
  record_clustering_passes(encoder, in, b.staging);
  (void)gpu.queue.queue.submit(std::move(encoder).finish());
  // Two messages, one from the count pass and one from the populate pass; the copy has its own
  // wording, checked next.
  EXPECT_EQ(logs.count("Z slicing metadata buffer was never uploaded"), 2u);
  EXPECT_EQ(logs.count("No clustering Z slicing metadata buffer found"), 1u);
  EXPECT_EQ(gpu.log_lines({"exec begin_compute_pass", "exec begin_render_pass"}),
            (std::vector<std::string>{"exec begin_compute_pass 'clustering Z slicing pass'",
                                      "exec begin_compute_pass 'clustering allocation local pass'",
                                      "exec begin_compute_pass 'clustering allocation global pass'"}));
}

// Clamps before scaling, so that values above 1 become 255 instead of wrapping around in eight
// bits; 0.5 gives 127.5 and rounds to 128.
std::vector<std::uint8_t> to_rgba8(const std::vector<fw::Vec4>& frame) {
  std::vector<std::uint8_t> out;
  for (const fw::Vec4& p : frame) {
    for (const float c : {p.x, p.y, p.z, p.w})
      out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)));
  }
  return out;
}

TEST_F(ClusteringPassesGpu, the_lit_frame_over_gpu_clustered_lists_equals_the_cpu_clustered_frame) {
  ASSERT_EQ(errors, "");
  const testing::LitScene scene = testing::lit_scene(90);
  const ViewClusterBindings cpu = testing::cpu_cluster_bindings(scene);
  // The CPU lists go into storage buffers too, so the same shader can read either form.
  const render::Buffer cpu_indices = gpu.device.create_buffer_with_data(
      "cpu index lists", cpu.index_list_bytes(), gpu_core::buffer_usage::STORAGE);
  const render::Buffer cpu_offsets = gpu.device.create_buffer_with_data(
      "cpu offsets and counts", cpu.offsets_and_counts_bytes(), gpu_core::buffer_usage::STORAGE);
  // The GPU form: the five passes over the same lights, view and grid.
  const FrameBuffers b = run(scene.gpu, 1u << 15, 1u << 18, scene.records);
  const testing::LitFrameShader lit_frame(gpu, scene.gpu.view);
  ASSERT_EQ(lit_frame.error, "");
  // Everything except the two list buffers is shared between the calls, `b` included, so a
  // difference between the frames can only come from the lists.
  const auto shade = [&](const render::Buffer& indices, const render::Buffer& offsets) {
    return lit_frame.shade(gpu, b, indices, offsets);
  };
  const std::vector<fw::Vec4> gpu_frame = shade(b.index_lists, b.offsets_and_counts);
  const std::vector<fw::Vec4> cpu_frame = shade(cpu_indices, cpu_offsets);
  PipelineTestGpu::expect_no_validation_errors();
  // Both shadings have been submitted by now, so the validation check above covers them on either
  // device; only the pixel comparison needs real drawing.
  if (!PipelineTestGpu::drawing()) return;

  ASSERT_EQ(gpu_frame.size(), testing::LIT_PIXELS);
  ASSERT_EQ(cpu_frame.size(), testing::LIT_PIXELS);
  // The pictures are written before the comparison, so they are there to look at when it fails.
  // The results of the writes are dropped because the test judges the float frames, not the files.
  std::filesystem::create_directories(KELVO_TEST_PNG_DIR);
  for (const auto& [frame, name] : {std::pair{&gpu_frame, "lit_frame_gpu_clustered.png"}, std::pair{&cpu_frame, "lit_frame_cpu_clustered.png"}}) {
    (void)fw::write_png(fw::Image::create({testing::LIT_W, testing::LIT_H, 1}, fw::TextureDimension::D2, to_rgba8(*frame),
                                          fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                        std::filesystem::path(KELVO_TEST_PNG_DIR) / name);
  }
  float worst = 0.0f;
  std::size_t lit = 0, off = 0;
  for (std::size_t i = 0; i < testing::LIT_PIXELS; ++i) {
    const fw::Vec4 a = gpu_frame[i], e = cpu_frame[i];
    // The largest difference over red, green and blue; alpha is not compared.
    const float diff = std::max({std::abs(a.x - e.x), std::abs(a.y - e.y), std::abs(a.z - e.z)});
    worst = std::max(worst, diff);
    // One step of an eight-bit channel is tolerated. The counter moves for each pixel beyond that,
    // but only the first three are reported one by one; the total and the worst difference follow
    // after the loop.
    if (diff > 1.0f / 255.0f && off++ < 3) ADD_FAILURE() << "pixel " << i % testing::LIT_W << ", " << i / testing::LIT_W << ": GPU-clustered " << a.x << " " << a.y << " " << a.z << ", CPU-clustered " << e.x << " " << e.y << " " << e.z;
    // Counted on the CPU-clustered frame, which serves as the expected one: a pixel is lit when
    // its brightest channel exceeds 0.1.
    if (std::max({e.x, e.y, e.z}) > 0.1f) ++lit;
  }
  EXPECT_EQ(off, 0u) << "worst difference " << worst * 255.0f << "/255";
  // The frame is lit, not two equally dark pictures.
  EXPECT_GT(lit, testing::LIT_PIXELS / 10);
}

}  // namespace
}  // namespace kelvo::lit_renderer::gpu_clustering
