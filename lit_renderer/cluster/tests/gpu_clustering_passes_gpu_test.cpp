// GPU clustering's five passes on this run's device: on the software back
// end they are recorded with their labels; under the Vulkan run they
// cluster 300 random lights and probes on a 16 x 9 x 24 grid and the
// read-back metadata, offsets and counts and index lists equal the C++
// ports of the shaders, kind by kind. A scene over the lists' capacities
// is truncated in its first frame and complete once the read-back grew
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_feedback.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_passes.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_pipelines.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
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

constexpr fw::UVec3 GRID{16, 9, 24};
constexpr std::uint32_t CLUSTERS = GRID.x * GRID.y * GRID.z;

// 300 objects: point, spot and rectangle lights and up to 8 probes of each
// kind, around a camera looking down -z from (0, 2, 0).
ref::GpuClusteringScene random_scene(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  ref::GpuClusteringScene s;
  ref::GpuClusteringView& v = s.view;
  v.world_from_view = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_y(0.3f), {0.0f, 2.0f, 0.0f});
  v.view_from_world = v.world_from_view.inverse();
  v.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 16.0f / 9.0f, 0.1f);
  v.view_from_clip = v.clip_from_view.inverse();
  v.viewport = {0.0f, 0.0f, 1600.0f, 900.0f};
  v.cluster_dimensions = {GRID.x, GRID.y, GRID.z, CLUSTERS};
  v.cluster_factors = fw::cluster_factors(GRID, 5.0f, 100.0f, 1600.0f, 900.0f, false);
  for (int i = 0; i < 300; ++i) {
    const fw::Vec3 local{60.0f * (u(rng) - 0.5f), 30.0f * (u(rng) - 0.5f), -100.0f * u(rng) + 5.0f};
    const fw::Vec4 w = v.world_from_view * fw::Vec4{local.x, local.y, local.z, 1.0f};
    const fw::Vec3 centre{w.x, w.y, w.z};
    const float radius = 0.5f + 12.0f * u(rng) * u(rng);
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
        const fw::Vec3 back = fw::Vec3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f}.normalize();
        l.flags = ref::POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT | (back.y < 0.0f ? ref::POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE : 0u);
        l.light_custom_data = {back.x, back.z, 0.0f, 0.0f};
        l.spot_light_tan_angle = std::tan(0.2f + 1.0f * u(rng));
      } else if (kind == 2) {
        const fw::Quat q = fw::Quat::from_euler(fw::EulerRot::YXZ, 6.28f * u(rng), 3.0f * (u(rng) - 0.5f), 0.0f);
        l.flags = ref::POINT_LIGHT_FLAGS_RECT_LIGHT_BIT;
        l.light_custom_data = {q.x, q.y, q.z, q.w};
      }
      s.lights.push_back(l);
    }
  }
  return s;
}

template <class T>
void put(std::vector<std::byte>& bytes, std::size_t offset, const T& v) {
  std::memcpy(bytes.data() + offset, &v, sizeof(T));
}

// The GPU buffers of one frame of one view.
struct FrameBuffers {
  render::Buffer metadata, z_slices, clustered_lights, light_probes, decals, lights, view;
  render::Buffer offsets_and_counts, index_lists, scratchpad, staging;
};

class ClusteringPassesGpu : public ::testing::Test {
protected:
  ClusteringPassesGpu() {
    // Every module carries the device's base definitions and the light
    // array lengths, as the shader intake gives them in the program.
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    gpu.cache.add_base_shader_defs(limits);
    for (auto library : {render::render_core_shader_library(), render::globals_shader_library(),
                         render::mesh_shader_library(), pbr_shader_library(), gpu_clustering_shader_library()}) {
      gpu.add_shaders(library);
      for (const render::EmbeddedShader& m : library) {
        render::Shader shader;
        shader.path = std::string(m.path);
        shader.import_path = render::shader_import_path(shader.path);
        shader.source = std::string(m.text);
        shader.shader_defs = gpu.cache.base_shader_defs();
        gpu.cache.set_shader(gpu.shader(m.path).id(), std::move(shader));
      }
    }
    z_slicing.shader = gpu.shader(Z_SLICE_SHADER_PATH);
    allocation.shader = gpu.shader(ALLOCATE_SHADER_PATH);
    raster.shader = gpu.shader(RASTER_SHADER_PATH);
    const auto z = gpu.cache.queue_compute_pipeline(z_slicing.descriptor());
    const auto count = gpu.cache.queue_render_pipeline(raster.specialize(false));
    const auto local = gpu.cache.queue_compute_pipeline(allocation.specialize(false));
    const auto global = gpu.cache.queue_compute_pipeline(allocation.specialize(true));
    const auto populate = gpu.cache.queue_render_pipeline(raster.specialize(true));
    gpu.cache.process_queue();
    pipelines = {gpu.cache.get_compute_pipeline(z), gpu.cache.get_render_pipeline(count),
                 gpu.cache.get_compute_pipeline(local), gpu.cache.get_compute_pipeline(global),
                 gpu.cache.get_render_pipeline(populate)};
    for (const render::CachedPipelineId id : {z.id, count.id, local.id, global.id, populate.id}) {
      const render::CachedPipeline* state = gpu.cache.pipeline(id);
      if (state == nullptr) continue;
      if (const auto* err = std::get_if<render::pipeline_state::Err>(&state->state)) errors += err->display() + "\n";
    }
    quad.emplace(make_clustering_quad_buffers(gpu.device));
    gpu_api::TextureDescriptor t;
    t.label = "clustering dummy texture";
    const fw::UVec2 size = dummy_texture_size(GRID);
    t.size = {size.x, size.y, 1};
    t.format = fw::TextureFormat::R8Unorm;
    t.usage = gpu_core::texture_usage::COPY_DST | gpu_core::texture_usage::RENDER_ATTACHMENT;
    dummy = gpu.device.create_texture(t);
    dummy_view = render::create_view(*dummy);
  }

  render::Buffer buffer(const char* label, std::vector<std::byte> bytes, std::uint32_t usage) {
    if (bytes.empty()) bytes.resize(16);
    return gpu.device.create_buffer_with_data(label, bytes, usage | gpu_core::buffer_usage::COPY_SRC);
  }

  FrameBuffers upload(const ref::GpuClusteringScene& s, const ref::ClusterMetadata& meta) {
    using namespace gpu_core::buffer_usage;
    std::vector<std::byte> m(48);
    std::memcpy(m.data(), &meta, 48);
    render::Buffer metadata = buffer("clustering Z slicing metadata buffer", m, STORAGE | INDIRECT | COPY_DST);
    render::Buffer z_slices_buffer = buffer("z slices", std::vector<std::byte>(std::max<std::size_t>(1, meta.z_slice_list_capacity) * 12), STORAGE);
    std::vector<GpuClusteredLight> lights;
    for (const auto& l : s.lights) {
      GpuClusteredLight g;
      g.light_custom_data = l.light_custom_data;
      g.position_radius = {l.position.x, l.position.y, l.position.z, 0.1f};
      g.flags = l.flags;
      g.spot_light_tan_angle = l.spot_light_tan_angle;
      g.range = l.range;
      lights.push_back(g);
    }
    std::vector<std::byte> light_bytes(std::max<std::size_t>(1, lights.size()) * gpu_layout::CLUSTERED_LIGHT_SIZE);
    write_clustered_lights(lights, std::span(light_bytes).first(lights.size() * gpu_layout::CLUSTERED_LIGHT_SIZE));
    render::Buffer clustered_lights_buffer = buffer("clustered lights", light_bytes, STORAGE);
    std::vector<std::byte> probes(LIGHT_PROBES_SIZE);
    for (std::size_t i = 0; i < s.reflection_probes.size(); ++i) {
      put(probes, i * 112 + 60, s.reflection_probes[i].bounding_sphere_radius);
      put(probes, i * 112 + 80, s.reflection_probes[i].world_position);
    }
    for (std::size_t i = 0; i < s.irradiance_volumes.size(); ++i) {
      put(probes, 896 + i * 112 + 60, s.irradiance_volumes[i].bounding_sphere_radius);
      put(probes, 896 + i * 112 + 80, s.irradiance_volumes[i].world_position);
    }
    render::Buffer light_probes_buffer = buffer("light probes", probes, UNIFORM);
    render::Buffer decals_buffer = buffer("decals", std::vector<std::byte>(CLUSTERED_DECAL_SIZE), STORAGE);
    ViewLightsUniform view_lights;
    view_lights.cluster_dimensions = s.view.cluster_dimensions;
    view_lights.cluster_factors = s.view.cluster_factors;
    const auto lights_bytes = view_lights_bytes(view_lights);
    render::Buffer lights_buffer = buffer("lights", std::vector<std::byte>(lights_bytes.begin(), lights_bytes.end()), UNIFORM);
    render::ViewUniform view;
    view.world_from_view = s.view.world_from_view;
    view.view_from_world = s.view.view_from_world;
    view.clip_from_view = s.view.clip_from_view;
    view.view_from_clip = s.view.view_from_clip;
    view.viewport = s.view.viewport;
    std::vector<std::byte> view_bytes(VIEW_SIZE);
    view.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    render::Buffer view_buffer = buffer("view", view_bytes, UNIFORM);
    render::Buffer offsets_and_counts_buffer = buffer("offsets and counts", std::vector<std::byte>(CLUSTERS * 32), STORAGE | COPY_DST);
    render::Buffer index_lists_buffer = buffer("index lists", std::vector<std::byte>(std::max<std::size_t>(1, meta.index_list_size) * 4), STORAGE);
    render::Buffer scratchpad_buffer = buffer("scratchpad", std::vector<std::byte>(CLUSTERS * 32), STORAGE);
    render::Buffer staging_buffer = gpu.device.create_buffer({CLUSTERING_STAGING_BUFFER_LABEL, 48, MAP_READ | COPY_DST, false});
    return FrameBuffers{metadata, z_slices_buffer, clustered_lights_buffer, light_probes_buffer, decals_buffer,
                        lights_buffer, view_buffer, offsets_and_counts_buffer, index_lists_buffer, scratchpad_buffer,
                        staging_buffer};
  }

  render::BindGroup group(const render::BindGroupLayoutDescriptor& layout,
                          std::vector<std::pair<std::uint32_t, const render::Buffer*>> entries) {
    const render::BindGroupLayout l = gpu.cache.get_bind_group_layout(layout);
    gpu_api::BindGroupDescriptor g;
    g.label = layout.label;
    g.layout = &l.object;
    for (const auto& [binding, b] : entries) {
      const auto entry = std::find_if(layout.entries.begin(), layout.entries.end(),
                                      [&](const auto& e) { return e.binding == binding; });
      std::optional<std::uint64_t> size;
      if (entry->kind == gpu_core::BindingKind::UniformBuffer) size = entry->min_binding_size;
      g.entries.push_back({binding, {gpu_api::BufferBinding{&b->object, 0, size}}});
    }
    return gpu.device.create_bind_group(g);
  }

  ViewClusteringBindGroups groups(const FrameBuffers& b) {
    const std::vector<std::pair<std::uint32_t, const render::Buffer*>> shared = {
        {0, &b.z_slices}, {1, &b.index_lists}, {2, &b.clustered_lights}, {3, &b.light_probes},
        {4, &b.decals},   {5, &b.lights},      {6, &b.view},             {7, &b.offsets_and_counts}};
    auto populate_entries = shared;
    populate_entries.push_back({8, &b.scratchpad});
    return {group(z_slicing.layout, {{0, &b.metadata}, {1, &b.z_slices}, {2, &b.clustered_lights}, {3, &b.light_probes},
                                     {4, &b.decals}, {5, &b.lights}, {6, &b.view}}),
            group(raster.count_layout, shared),
            group(allocation.layout, {{0, &b.offsets_and_counts}, {1, &b.lights}, {2, &b.metadata}, {3, &b.scratchpad}}),
            group(raster.populate_layout, populate_entries)};
  }

  // One frame: upload, record, submit, wait.
  FrameBuffers run(const ref::GpuClusteringScene& s, std::uint32_t z_capacity, std::uint32_t index_capacity) {
    const ref::ClusterMetadata meta = ref::gpu_cluster_metadata(s, z_capacity, index_capacity);
    FrameBuffers b = upload(s, meta);
    const ViewClusteringBindGroups g = groups(b);
    ClusteringPassInputs in;
    in.pipelines = pipelines;
    in.bind_groups = &g;
    in.metadata = &b.metadata;
    in.object_count = static_cast<std::uint32_t>(s.lights.size() + s.reflection_probes.size() +
                                                 s.irradiance_volumes.size() + s.decals.size());
    in.dummy_target = &*dummy_view;
    in.grid = GRID;
    in.quad = &*quad;
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("clustering test");
    record_clustering_passes(encoder, in, b.staging);
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    return b;
  }

  std::vector<std::byte> read(const render::Buffer& b) { return gpu.core().debug_read_buffer(b->id()); }

  PipelineTestGpu gpu{"clustering"};
  std::string errors;  // of pipelines that failed
  ClusteringZSlicingPipeline z_slicing;
  ClusteringAllocationPipeline allocation;
  ClusteringRasterPipeline raster;
  ClusteringPassPipelines pipelines;
  std::optional<ClusteringQuadBuffers> quad;
  std::optional<render::Texture> dummy;
  std::optional<render::TextureView> dummy_view;
};

// Per cluster and type, the sorted indices of a frame's lists.
using Lists = std::vector<std::array<std::vector<std::uint32_t>, 6>>;

Lists lists_of(std::span<const ref::ClusterOffsetsAndCountsElement> offsets, std::span<const std::uint32_t> indices) {
  Lists out(offsets.size());
  const std::uint32_t types[6] = {0, 1, 5, 2, 3, 4};  // list order: point, spot, rect, probes, volumes, decals
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    const auto& e = offsets[c];
    const std::uint32_t counts[6] = {e[0].y, e[0].z, e[0].w, e[1].x, e[1].y, e[1].z};
    std::uint32_t at = e[0].x;
    for (int k = 0; k < 6; ++k) {
      for (std::uint32_t i = 0; i < counts[k]; ++i, ++at)
        out[c][types[k]].push_back(at < indices.size() ? indices[at] : 0xFFFFFFFFu);
      std::sort(out[c][types[k]].begin(), out[c][types[k]].end());
    }
  }
  return out;
}

template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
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
  const FrameBuffers b = run(scene, 1u << 15, 1u << 18);
  PipelineTestGpu::expect_no_validation_errors();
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
  EXPECT_NEAR(sortable_u32_to_f32(got.farthest_z), sortable_u32_to_f32(expected.metadata.farthest_z), 1e-3f);
  const auto offsets = as<ref::ClusterOffsetsAndCountsElement>(read(b.offsets_and_counts));
  const auto indices = as<std::uint32_t>(read(b.index_lists));
  ASSERT_EQ(offsets.size(), CLUSTERS);
  const Lists gpu_lists = lists_of(offsets, indices);
  const Lists want = lists_of(expected.lists.offsets_and_counts, expected.lists.index_lists);
  std::size_t listed = 0;
  for (std::uint32_t c = 0; c < CLUSTERS; ++c) {
    ASSERT_EQ(offsets[c][0].x, expected.lists.offsets_and_counts[c][0].x) << "cluster " << c;
    for (std::uint32_t t = 0; t < 6; ++t) {
      ASSERT_EQ(gpu_lists[c][t], want[c][t]) << "cluster " << c << " type " << t;
      listed += want[c][t].size();
    }
  }
  EXPECT_GT(listed, 1000u);
}

TEST_F(ClusteringPassesGpu, lists_over_capacity_are_truncated_then_complete_once_the_read_backs_grew_them) {
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "needs a drawing device";
  ASSERT_EQ(errors, "");
  const ref::GpuClusteringScene scene = random_scene(301);
  const ref::GpuClusteringFrame expected = ref::run_gpu_clustering(scene, 1u << 15, 1u << 18);
  const Lists complete = lists_of(expected.lists.offsets_and_counts, expected.lists.index_lists);
  fw::testing::LogCapture logs;
  ViewClusteringBufferSizeData record;
  record.z_slice_capacity = 64;
  record.index_capacity = 128;
  // Frame 1 drops Z-slice records, so its index-list need is itself short:
  // the index list may take a second read-back to reach its size.
  std::vector<bool> frame_complete;
  for (int frame = 0; frame < 4; ++frame) {
    const std::uint32_t z_before = record.z_slice_capacity, index_before = record.index_capacity;
    const FrameBuffers b = run(scene, record.z_slice_capacity, record.index_capacity);
    const auto offsets = as<ref::ClusterOffsetsAndCountsElement>(read(b.offsets_and_counts));
    const auto indices = as<std::uint32_t>(read(b.index_lists));
    frame_complete.push_back(lists_of(offsets, indices) == complete);
    record.apply_read_back(ClusterMetadata::from_bytes(read(b.staging)));
    if (record.z_slice_capacity == z_before && record.index_capacity == index_before) break;
  }
  ASSERT_GE(frame_complete.size(), 2u);
  EXPECT_FALSE(frame_complete.front());
  EXPECT_TRUE(frame_complete.back());
  EXPECT_LE(frame_complete.size(), 3u);
  EXPECT_EQ(record.z_slice_capacity, clustering_capacity_for(expected.metadata.instance_count));
  EXPECT_EQ(record.index_capacity, clustering_capacity_for(expected.metadata.index_list_size));
  // One warning per growth.
  EXPECT_GE(logs.count("Resizing the view clustering"), 2u);
  EXPECT_LE(logs.count("Resizing the view clustering"), 3u);
}

TEST_F(ClusteringPassesGpu, a_missing_metadata_buffer_skips_both_raster_passes_and_the_copy_with_one_message_each) {
  ASSERT_EQ(errors, "");
  const ref::GpuClusteringScene scene = random_scene(302);
  const ref::ClusterMetadata meta = ref::gpu_cluster_metadata(scene, 1024, 65536);
  const FrameBuffers b = upload(scene, meta);
  const ViewClusteringBindGroups g = groups(b);
  ClusteringPassInputs in;
  in.pipelines = pipelines;
  in.bind_groups = &g;
  in.metadata = nullptr;
  in.object_count = static_cast<std::uint32_t>(scene.lights.size());
  in.dummy_target = &*dummy_view;
  in.grid = GRID;
  in.quad = &*quad;
  fw::testing::LogCapture logs;
  gpu.core().clear_call_log();
  gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("clustering test");
  record_clustering_passes(encoder, in, b.staging);
  (void)gpu.queue.queue.submit(std::move(encoder).finish());
  EXPECT_EQ(logs.count("Z slicing metadata buffer was never uploaded"), 2u);
  EXPECT_EQ(logs.count("No clustering Z slicing metadata buffer found"), 1u);
  EXPECT_EQ(gpu.log_lines({"exec begin_compute_pass", "exec begin_render_pass"}),
            (std::vector<std::string>{"exec begin_compute_pass 'clustering Z slicing pass'",
                                      "exec begin_compute_pass 'clustering allocation local pass'",
                                      "exec begin_compute_pass 'clustering allocation global pass'"}));
}

}  // namespace
}  // namespace kelvo::lit_renderer::gpu_clustering
