/*
 * Runs the clustering passes on a device and hands their buffers back for comparison. The rig is
 * built once: it compiles the pipelines, gathers failures in a string, and makes the quad and the
 * target for one fixed grid; run() then does a whole frame and blocks until the GPU is done.
 * lit_scene() describes the same lights as packed records, CPU spheres and reference lights, with
 * index i naming the same light in the three. LitFrameShader borrows the rig's device and a
 * frame's view and light buffers, and takes the cluster lists separately so that two sources can
 * be compared.
 */
#pragma once
// GPU clustering on this run's device for the tests and the benchmark: the
// five passes' pipelines over the shader libraries, one frame's buffers
// uploaded from a scene (with the light list as the light preparation
// writes it, when given), recorded, submitted and waited for; and the lit
// frame: a ground plane and back wall under point and spot lights, shaded
// per pixel through the lit shaders' light functions from whichever cluster
// lists are bound, next to the CPU path's lists of the same scene.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fw/math/affine3a.hpp"
#include "fw/math/quat.hpp"
#include "fw/scene/cluster.hpp"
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

namespace kelvo::lit_renderer::gpu_clustering::testing {

namespace ref = reference;

inline constexpr fw::UVec3 GRID{16, 9, 24};
// 16 x 9 x 24 = 3456. The per-cluster buffers, the dummy target and the CPU assignment depend on
// this one grid, so they change together.
inline constexpr std::uint32_t CLUSTERS = GRID.x * GRID.y * GRID.z;

// Writes without a bounds check: offset + sizeof(T) must lie inside `bytes`, and T must be
// trivially copyable.
template <class T>
void put(std::vector<std::byte>& bytes, std::size_t offset, const T& v) {
  std::memcpy(bytes.data() + offset, &v, sizeof(T));
}

// The GPU buffers of one frame of one view.
struct FrameBuffers {
  // The members share one type and are filled by position in upload(), so a swapped pair would
  // compile without complaint. Keep both orders in step.
  render::Buffer metadata, z_slices, clustered_lights, light_probes, decals, lights, view;
  render::Buffer offsets_and_counts, index_lists, scratchpad, staging;
};

// Bytes that do not fill a last element are dropped: 20 bytes read as 8-byte elements give two. T
// must be trivially copyable.
template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

class ClusteringGpuRig {
public:
  // Compiles the five pipelines and makes what does not change between frames. A failed pipeline
  // does not stop construction, so a caller should look at `errors` before run(), which
  // dereferences the pipelines unchecked.
  ClusteringGpuRig() {
    // Every module carries the device's base definitions and the light
    // array lengths, as the shader intake gives them in the program.
    gpu_core::shader::ShaderDefs limits;
    configure_light_shader_limits(limits);
    // Has to come before the loop below, which copies the cache's base definitions into the
    // modules.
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
        // The handle is looked up by path after add_shaders, and the module is then stored again
        // under that id, now with its definitions attached.
        gpu.cache.set_shader(gpu.shader(m.path).id(), std::move(shader));
      }
    }
    // The descriptors copy these handles, so they have to be set before anything is queued.
    z_slicing.shader = gpu.shader(Z_SLICE_SHADER_PATH);
    allocation.shader = gpu.shader(ALLOCATE_SHADER_PATH);
    raster.shader = gpu.shader(RASTER_SHADER_PATH);
    const auto z = gpu.cache.queue_compute_pipeline(z_slicing.descriptor());
    // The bool selects the variant: false is count or local, true is populate or global.
    const auto count = gpu.cache.queue_render_pipeline(raster.specialize(false));
    const auto local = gpu.cache.queue_compute_pipeline(allocation.specialize(false));
    const auto global = gpu.cache.queue_compute_pipeline(allocation.specialize(true));
    const auto populate = gpu.cache.queue_render_pipeline(raster.specialize(true));
    // The pipelines are fetched by id after the queue has been processed; what did not compile
    // shows up as an error state below.
    gpu.cache.process_queue();
    // Filled by position, in the order the passes are recorded: Z slicing, count, local
    // allocation, global allocation, populate.
    pipelines = {gpu.cache.get_compute_pipeline(z), gpu.cache.get_render_pipeline(count),
                 gpu.cache.get_compute_pipeline(local), gpu.cache.get_compute_pipeline(global),
                 gpu.cache.get_render_pipeline(populate)};
    for (const render::CachedPipelineId id : {z.id, count.id, local.id, global.id, populate.id}) {
      const render::CachedPipeline* state = gpu.cache.pipeline(id);
      // A missing entry adds no message; messages of failed pipelines are joined, one per line.
      if (state == nullptr) continue;
      if (const auto* err = std::get_if<render::pipeline_state::Err>(&state->state)) errors += err->display() + "\n";
    }
    quad.emplace(make_clustering_quad_buffers(gpu.device));
    gpu_api::TextureDescriptor t;
    t.label = "clustering dummy texture";
    // The 16x9 grid is rounded up to 32x32, so the raster viewport fits inside the target.
    const fw::UVec2 size = dummy_texture_size(GRID);
    t.size = {size.x, size.y, 1};
    // Must equal the colour target format of the raster pipelines, which is R8Unorm as well.
    t.format = fw::TextureFormat::R8Unorm;
    t.usage = gpu_core::texture_usage::COPY_DST | gpu_core::texture_usage::RENDER_ATTACHMENT;
    dummy = gpu.device.create_texture(t);
    dummy_view = render::create_view(*dummy);
  }

  // Takes the bytes by value so that an empty list can be replaced by 16 zero bytes, since a
  // zero-sized buffer cannot be bound. COPY_SRC is added so that the contents can be copied out
  // afterwards.
  render::Buffer buffer(const char* label, std::vector<std::byte> bytes, std::uint32_t usage) {
    if (bytes.empty()) bytes.resize(16);
    return gpu.device.create_buffer_with_data(label, bytes, usage | gpu_core::buffer_usage::COPY_SRC);
  }

  // `records`: the clustered light list as the light preparation writes
  // it; empty, the scene's lights with no colour.
  FrameBuffers upload(const ref::GpuClusteringScene& s, const ref::ClusterMetadata& meta,
                      std::span<const GpuClusteredLight> records = {}) {
    using namespace gpu_core::buffer_usage;
    std::vector<std::byte> m(48);
    // Copied as raw memory, so the reference struct has to hold the same twelve words in the same
    // order as the GPU record.
    std::memcpy(m.data(), &meta, 48);
    // STORAGE lets the compute passes write it and INDIRECT lets the raster passes draw from it;
    // the helper's COPY_SRC permits the final copy to staging.
    render::Buffer metadata = buffer("clustering Z slicing metadata buffer", m, STORAGE | INDIRECT | COPY_DST);
    // 12 bytes per slice entry: a capacity of 5 gives 60 bytes. A capacity of 0 still allocates
    // one entry, while the metadata keeps the 0.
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
    // Replaces the scene's lights rather than adding to them. The metadata and the object count
    // still come from the scene, so `records` should match its lights in number and order.
    if (!records.empty()) lights.assign(records.begin(), records.end());
    // Room for at least one record, but the writer is given just the bytes of real lights. With no
    // lights nothing is written and one zeroed record is bound.
    std::vector<std::byte> light_bytes(std::max<std::size_t>(1, lights.size()) * gpu_layout::CLUSTERED_LIGHT_SIZE);
    write_clustered_lights(lights, std::span(light_bytes).first(lights.size() * gpu_layout::CLUSTERED_LIGHT_SIZE));
    render::Buffer clustered_lights_buffer = buffer("clustered lights", light_bytes, STORAGE);
    std::vector<std::byte> probes(LIGHT_PROBES_SIZE);
    // Records are 112 bytes apart, with the radius at 60 and the position at 80. Probe 1 therefore
    // has its radius at 112 + 60 = 172 and its position at 192.
    for (std::size_t i = 0; i < s.reflection_probes.size(); ++i) {
      put(probes, i * 112 + 60, s.reflection_probes[i].bounding_sphere_radius);
      put(probes, i * 112 + 80, s.reflection_probes[i].world_position);
    }
    // Irradiance volumes start at 896 = 8 x 112, right behind room for eight reflection probes; a
    // ninth probe would overwrite the first volume. Volume 0 has its radius at 956.
    for (std::size_t i = 0; i < s.irradiance_volumes.size(); ++i) {
      put(probes, 896 + i * 112 + 60, s.irradiance_volumes[i].bounding_sphere_radius);
      put(probes, 896 + i * 112 + 80, s.irradiance_volumes[i].world_position);
    }
    render::Buffer light_probes_buffer = buffer("light probes", probes, UNIFORM);
    render::Buffer decals_buffer = buffer("decals", std::vector<std::byte>(CLUSTERED_DECAL_SIZE), STORAGE);
    // Just the cluster dimensions and factors come from the scene; the other fields keep their
    // defaults.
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
    // 32 bytes per cluster, two vectors of four u32, so 3456 clusters take 110592 bytes. It starts
    // zeroed because a frame gets new buffers.
    render::Buffer offsets_and_counts_buffer = buffer("offsets and counts", std::vector<std::byte>(CLUSTERS * 32), STORAGE | COPY_DST);
    // 4 bytes per index, with at least one element so that a capacity of 0 still yields a bindable
    // buffer.
    render::Buffer index_lists_buffer = buffer("index lists", std::vector<std::byte>(std::max<std::size_t>(1, meta.index_list_size) * 4), STORAGE);
    // Same record and size as the offsets and counts; the allocation and populate passes bind the
    // two side by side.
    render::Buffer scratchpad_buffer = buffer("scratchpad", std::vector<std::byte>(CLUSTERS * 32), STORAGE);
    // Made without the helper, because MAP_READ may be combined with COPY_DST but not with the
    // COPY_SRC the helper adds.
    render::Buffer staging_buffer = gpu.device.create_buffer({CLUSTERING_STAGING_BUFFER_LABEL, 48, MAP_READ | COPY_DST, false});
    return FrameBuffers{metadata, z_slices_buffer, clustered_lights_buffer, light_probes_buffer, decals_buffer,
                        lights_buffer, view_buffer, offsets_and_counts_buffer, index_lists_buffer, scratchpad_buffer,
                        staging_buffer};
  }

  // Builds a bind group from the same layout descriptor the pipeline uses. A binding in `entries`
  // has to exist in the layout, since the search result is dereferenced directly.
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
      // Uniform buffers are bound with exactly the layout's minimum size. Others have no size and
      // reach to the end of the buffer, so a shader's array length follows the buffer's size.
      if (entry->kind == gpu_core::BindingKind::UniformBuffer) size = entry->min_binding_size;
      g.entries.push_back({binding, {gpu_api::BufferBinding{&b->object, 0, size}}});
    }
    return gpu.device.create_bind_group(g);
  }

  ViewClusteringBindGroups groups(const FrameBuffers& b) {
    // The count and populate layouts agree in bindings 0 to 7, so one list feeds both groups.
    const std::vector<std::pair<std::uint32_t, const render::Buffer*>> shared = {
        {0, &b.z_slices}, {1, &b.index_lists}, {2, &b.clustered_lights}, {3, &b.light_probes},
        {4, &b.decals},   {5, &b.lights},      {6, &b.view},             {7, &b.offsets_and_counts}};
    auto populate_entries = shared;
    // The copy gains binding 8 while `shared` stays as it is, because the count layout has no such
    // binding.
    populate_entries.push_back({8, &b.scratchpad});
    // Filled by position: Z slicing, count, allocation, populate. The Z slicing group has the
    // metadata at 0 and the slice list at 1, unlike the raster groups.
    return {group(z_slicing.layout, {{0, &b.metadata}, {1, &b.z_slices}, {2, &b.clustered_lights}, {3, &b.light_probes},
                                     {4, &b.decals}, {5, &b.lights}, {6, &b.view}}),
            group(raster.count_layout, shared),
            group(allocation.layout, {{0, &b.offsets_and_counts}, {1, &b.lights}, {2, &b.metadata}, {3, &b.scratchpad}}),
            group(raster.populate_layout, populate_entries)};
  }

  // One frame: upload, record, submit, wait.
  FrameBuffers run(const ref::GpuClusteringScene& s, std::uint32_t z_capacity, std::uint32_t index_capacity,
                   std::span<const GpuClusteredLight> records = {}) {
    const ref::ClusterMetadata meta = ref::gpu_cluster_metadata(s, z_capacity, index_capacity);
    FrameBuffers b = upload(s, meta, records);
    // `in` stores pointers to this local and to `b`, so both have to live until recording is over.
    const ViewClusteringBindGroups g = groups(b);
    ClusteringPassInputs in;
    in.pipelines = pipelines;
    in.bind_groups = &g;
    in.metadata = &b.metadata;
    // The sum over the four object kinds sets the Z slicing dispatch; an empty scene dispatches no
    // workgroups.
    in.object_count = static_cast<std::uint32_t>(s.lights.size() + s.reflection_probes.size() +
                                                 s.irradiance_volumes.size() + s.decals.size());
    in.dummy_target = &*dummy_view;
    in.grid = GRID;
    in.quad = &*quad;
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("clustering test");
    record_clustering_passes(encoder, in, b.staging);
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    // The poll has waited for the submitted work, so the returned buffers hold finished results
    // and the bind groups may go out of scope.
    return b;
  }

  // Gives the raw bytes of the whole buffer; as<T>() turns them into typed elements.
  std::vector<std::byte> read(const render::Buffer& b) { return gpu.core().debug_read_buffer(b->id()); }

  // Declared first and so destroyed last, after the members below that were made from its device
  // or point into its cache.
  render::testing::PipelineTestGpu gpu{"clustering"};
  std::string errors;  // of pipelines that failed
  ClusteringZSlicingPipeline z_slicing;
  ClusteringAllocationPipeline allocation;
  ClusteringRasterPipeline raster;
  ClusteringPassPipelines pipelines;
  // Optional, like the texture and its view, because they need the device and are made in the
  // constructor body.
  std::optional<ClusteringQuadBuffers> quad;
  std::optional<render::Texture> dummy;
  std::optional<render::TextureView> dummy_view;
};
// The lit frame: per pixel of a ground plane and a back wall, the point and
// spot lights of the pixel's cluster summed through the lit shaders' own
// light functions, from whichever cluster lists are bound.
inline constexpr const char* LIT_FRAME_SHADER_PATH = "lit_checks/clustered_lit_frame.wesl";
// An invocation handles one pixel: with width 320, invocation 321 is column 1, row 1, its centre
// at (1.5, 1.5), and reads surfaces 642 and 643. Point lights run from the first point offset up
// to the first spot offset, spot lights from there up to the first rect offset. The early return
// covers invocations past the last pixel when a workgroup is partly used. The final 1 - exp(-sum)
// maps no light to 0 and keeps bright sums from exceeding 1.
inline constexpr const char* LIT_FRAME_SHADER = R"(
import volmar_pbr::render::mesh_view_bindings::view;
import volmar_pbr::render::clustered_forward::{view_fragment_cluster_index, unpack_clusterable_object_index_ranges, get_clusterable_object_id};
import volmar_pbr::render::pbr_lighting::{LightingInput, point_light, spot_light, perceptualRoughnessToRoughness};

// Per pixel: world position, then world normal.
@group(1) @binding(0) var<storage, read> surfaces: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> frame: array<vec4<f32>>;

@compute @workgroup_size(64)
fn lit_frame(@builtin(global_invocation_id) gid: vec3<u32>) {
    if gid.x >= arrayLength(&frame) {
        return;
    }
    let width = u32(view.viewport.z);
    let frag = vec2<f32>(f32(gid.x % width) + 0.5, f32(gid.x / width) + 0.5);
    let P = surfaces[2u * gid.x].xyz;
    let N = surfaces[2u * gid.x + 1u].xyz;
    let view_z = (view.view_from_world * vec4<f32>(P, 1.0)).z;
    let ranges = unpack_clusterable_object_index_ranges(view_fragment_cluster_index(frag, view_z, false));
    var in: LightingInput;
    in.P = P;
    in.V = normalize(view.world_from_view[3].xyz - P);
    in.layers[0].N = N;
    in.layers[0].R = reflect(-in.V, N);
    in.layers[0].NdotV = max(dot(N, in.V), 0.0001);
    in.layers[0].perceptual_roughness = 0.6;
    in.layers[0].roughness = perceptualRoughnessToRoughness(0.6);
    in.diffuse_color = vec3<f32>(0.7, 0.65, 0.6);
    in.metallic = 0.0;
    in.F0_dielectric = vec3<f32>(0.04);
    in.F0_metallic = vec3<f32>(0.04);
    in.F_ab = vec2<f32>(0.9, 0.05);
    var sum = vec3<f32>(0.0);
    for (var i = ranges.first_point_light_index_offset; i < ranges.first_spot_light_index_offset; i += 1u) {
        sum += point_light(get_clusterable_object_id(i), &in, true, false);
    }
    for (var i = ranges.first_spot_light_index_offset; i < ranges.first_rect_light_index_offset; i += 1u) {
        sum += spot_light(get_clusterable_object_id(i), &in, true);
    }
    frame[gid.x] = vec4<f32>(vec3<f32>(1.0) - exp(-sum), 1.0);
}
)";

// 320 x 180 is 16:9, the aspect ratio given to the projection in lit_scene().
inline constexpr std::uint32_t LIT_W = 320, LIT_H = 180;
// Behind the farthest light centre, at view depth 92, and in front of the grid's far_z of 100, so
// wall pixels fall inside the clustered depth range.
inline constexpr float WALL_DEPTH = 95.0f;

// Point and spot lights, alternating, over the ground in front of the
// camera as the light preparation writes them, and the same scene for the
// CPU assignment (entity index = clustered light index) and the GPU passes.
struct LitScene {
  // records[i], spheres[i] and gpu.lights[i] describe the same light. The comparison of cluster
  // lists rests on this shared index.
  std::vector<GpuClusteredLight> records;
  std::vector<fw::ClusterableSphere> spheres;
  ref::GpuClusteringScene gpu;
  fw::ClusterView view;
  fw::ClusterConfig config;
  fw::Clusters clusters;
};

// The same seed gives the same scene with a given standard library. The draws share one generator,
// so adding, removing or moving one changes the lights that follow.
inline LitScene lit_scene(std::uint32_t seed, std::uint32_t light_count = 300) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  LitScene s;
  s.view.world_from_view = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_y(0.3f), {0.0f, 2.0f, 0.0f});
  // Infinite reverse projection: depth is 1 at the near plane and falls towards 0 with distance.
  // lit_surfaces() relies on this when it unprojects with z = 1.
  s.view.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 16.0f / 9.0f, 0.1f);
  s.view.viewport_size = {LIT_W, LIT_H};
  for (std::uint32_t i = 0; i < light_count; ++i) {
    // View depths run from 3 to 92, which keeps the light centres in front of the wall at 95.
    const float z = -3.0f - 89.0f * u(rng);
    // The sideways offset stays within 0.6 of the depth, so at z = -50 it is at most 30, inside
    // the view's half width of about 48.
    const fw::Vec4 w = s.view.world_from_view * fw::Vec4{1.2f * z * (u(rng) - 0.5f), 0.0f, z, 1.0f};
    // The height is drawn anew in world space, from 0.3 to 3.5, and w.y is not used; the lights
    // therefore hover just over the ground at y = 0.
    const fw::Vec3 position{w.x, 0.3f + 3.2f * u(rng), w.z};
    ExtractedPointLight light;
    light.color = fw::LinearRgba{0.2f + 0.8f * u(rng), 0.2f + 0.8f * u(rng), 0.2f + 0.8f * u(rng), 1.0f};
    light.intensity = 4.0f + 12.0f * u(rng);
    light.range = 2.0f + 8.0f * u(rng);
    light.radius = 0.05f;
    fw::ClusterableKind kind = fw::ClusterableKind::PointLight;
    fw::Quat rotation = fw::Quat::IDENTITY;
    // Odd indices become spot lights, so 300 lights give 150 of either kind.
    if (i % 2 == 1) {
      // Mostly aimed down, some sideways or up: a cone read backwards
      // loses the ground it lights.
      const fw::Vec3 forward = fw::Vec3{u(rng) - 0.5f, u(rng) - 0.8f, u(rng) - 0.5f}.normalize();
      // Turns the light's own forward axis, -Z, onto the drawn direction. Its y is drawn from -0.8
      // to 0.2, hence downwards about four times in five.
      rotation = fw::Quat::from_rotation_arc({0.0f, 0.0f, -1.0f}, forward);
      const float outer = 0.3f + 0.6f * u(rng);
      // The inner angle is 70 percent of the outer one: an outer angle of 0.6 has an inner one of
      // 0.42 radians.
      light.spot_light_angles = SpotLightAngles{0.7f * outer, outer};
      kind = fw::ClusterableKind::SpotLight;
    }
    light.transform = fw::Affine3A::from_rotation_translation(rotation, position);
    const GpuClusteredLight record = clustered_point_or_spot_light(light, 0u, NO_DECAL_INDEX);
    s.records.push_back(record);
    // The entity index is the light index, which cpu_cluster_bindings() maps back. The sphere
    // spans the light's full range, and no cone is set on it for spot lights.
    s.spheres.push_back({.entity = fw::Entity::from_raw(i, 1), .kind = kind, .center = position, .radius = light.range});
    ref::GpuClusterLight g;
    // Flags, cone tangent and range are taken from the packed record rather than worked out again,
    // so the reference sees the values the shaders see.
    g.light_custom_data = record.light_custom_data;
    g.position = position;
    g.flags = record.flags;
    g.spot_light_tan_angle = record.spot_light_tan_angle;
    g.range = record.range;
    s.gpu.lights.push_back(g);
  }
  s.config.dimensions = GRID;
  s.config.z_config.first_slice_depth = 5.0f;
  s.config.z_config.far_z = 100.0f;
  // Needs the view and the config filled in. It also yields the near and far depths used for the
  // cluster factors below, so it cannot move after them.
  fw::assign_objects_to_clusters(s.spheres, s.view, s.config, s.clusters);
  ref::GpuClusteringView& v = s.gpu.view;
  v.world_from_view = s.view.world_from_view;
  v.view_from_world = v.world_from_view.inverse();
  v.clip_from_view = s.view.clip_from_view;
  v.view_from_clip = v.clip_from_view.inverse();
  v.viewport = {0.0f, 0.0f, static_cast<float>(LIT_W), static_cast<float>(LIT_H)};
  // The fourth component is the total number of clusters, 3456, not a further dimension.
  v.cluster_dimensions = {GRID.x, GRID.y, GRID.z, CLUSTERS};
  // Near and far come from the CPU assignment, so that the GPU passes cut depth into the same
  // slices.
  v.cluster_factors = fw::cluster_factors(GRID, s.clusters.near, s.clusters.far, static_cast<float>(LIT_W),
                                          static_cast<float>(LIT_H), false);
  return s;
}

// Per pixel the ground hit (y = 0) nearer than the wall, else the wall at
// view depth WALL_DEPTH facing the camera: position, then normal.
inline std::vector<fw::Vec4> lit_surfaces(const ref::GpuClusteringView& v) {
  // Two vectors per pixel, row by row, which is the layout the shader reads at 2 * gid.x and 2 *
  // gid.x + 1.
  std::vector<fw::Vec4> out;
  // The translation column of the view-to-world matrix is the camera position.
  const fw::Vec3 eye{v.world_from_view.w_axis.x, v.world_from_view.w_axis.y, v.world_from_view.w_axis.z};
  // The camera looks along -Z, so view-space +Z points back at it. The 0 in w leaves the
  // translation out.
  const fw::Vec4 wall_normal = v.world_from_view * fw::Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  for (std::uint32_t y = 0; y < LIT_H; ++y) {
    for (std::uint32_t x = 0; x < LIT_W; ++x) {
      // Samples pixel centres like the shader: x = 0 gives 0.5 / 320 * 2 - 1 = -0.996875. The
      // vertical axis is flipped because rows count downwards while clip space points up.
      const float nx = (static_cast<float>(x) + 0.5f) / LIT_W * 2.0f - 1.0f;
      const float ny = 1.0f - (static_cast<float>(y) + 0.5f) / LIT_H * 2.0f;
      // A point on the near plane. The division by w can be left out, as w is positive here and
      // normalising removes the scale.
      const fw::Vec4 near = v.view_from_clip * fw::Vec4{nx, ny, 1.0f, 1.0f};
      const fw::Vec3 d_view = fw::Vec3{near.x, near.y, near.z}.normalize();
      const fw::Vec4 dw = v.world_from_view * fw::Vec4{d_view.x, d_view.y, d_view.z, 0.0f};
      const fw::Vec3 d{dw.x, dw.y, dw.z};
      // Turns the wall's depth into a length along the ray. Straight ahead it is 95; where
      // d_view.z is -0.8 it is 95 / 0.8 = 118.75.
      const float t_wall = WALL_DEPTH / -d_view.z;
      // From a height of 2 a ray with d.y = -0.1 meets the ground at 20. A level or rising ray
      // never does, so it gets a distance beyond the wall and loses the comparison.
      const float t_ground = d.y < 0.0f ? -eye.y / d.y : t_wall + 1.0f;
      if (t_ground < t_wall) {
        const fw::Vec3 p = eye + d * t_ground;
        // The height is set to exactly 0 instead of keeping the rounding error of the ray.
        out.push_back({p.x, 0.0f, p.z, 1.0f});
        out.push_back({0.0f, 1.0f, 0.0f, 0.0f});
      } else {
        const fw::Vec3 p = eye + d * t_wall;
        out.push_back({p.x, p.y, p.z, 1.0f});
        out.push_back({wall_normal.x, wall_normal.y, wall_normal.z, 0.0f});
      }
    }
  }
  return out;
}

// The CPU path's lists of a lit scene: the assignment's element list packed
// into storage lists of clustered light indices.
inline ViewClusterBindings cpu_cluster_bindings(const LitScene& scene) {
  std::unordered_map<fw::Entity, std::uint32_t> entity_to_index;
  // The sphere index is also the index into the clustered light records, so the packed lists can
  // address the same light buffer as the GPU lists.
  for (std::uint32_t i = 0; i < scene.spheres.size(); ++i) entity_to_index[scene.spheres[i].entity] = i;
  ExtractedClusterableObjects elements;
  // The callback reports whatever entity it is asked about as a light, as the scene holds just
  // point and spot lights.
  extract_clusterable_objects(
      scene.clusters,
      [](fw::Entity e) { return std::optional<ClusteredObjectInfo>(ClusteredObjectInfo{.render_entity = e, .is_light = true}); },
      elements);
  ViewClusterBindings out;
  // Storage form, because the lit frame binds its index list and offsets as storage buffers.
  pack_cluster_bindings(elements, entity_to_index, {}, ClusterBufferMode::Storage, out);
  return out;
}

inline constexpr std::size_t LIT_PIXELS = std::size_t{LIT_W} * LIT_H;

// The lit-frame pipeline and the surfaces of one view; shade() draws one
// frame from the given lists and reads it back.
class LitFrameShader {
public:
  // The shader imports the view bindings and the light functions, so `gpu` must already hold those
  // libraries, as the rig's does. The surfaces are computed for this view; another view needs
  // another object.
  LitFrameShader(render::testing::PipelineTestGpu& gpu, const ref::GpuClusteringView& view) {
    gpu_core::shader::ShaderDefs defs;
    configure_light_shader_limits(defs);
    // Selects the storage buffer form of the cluster lists in the shared shaders, matching the
    // storage entries in the view layout.
    defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", render::ShaderDefValue::boolean(true)});
    gpu.add_shader(LIT_FRAME_SHADER_PATH, LIT_FRAME_SHADER);
    render::ComputePipelineDescriptor d;
    d.label = "clustered lit frame";
    d.layout = {view_layout_, io_layout_};
    d.stage = {gpu.shader(LIT_FRAME_SHADER_PATH), "lit_frame", defs, {}};
    const auto id = gpu.cache.queue_compute_pipeline(std::move(d));
    gpu.cache.process_queue();
    pipeline_ = gpu.cache.get_compute_pipeline(id);
    // Failure is kept in `error` instead of being thrown. If the cache has no error state for the
    // pipeline, the text says it is not ready.
    if (pipeline_ == nullptr) {
      const render::CachedPipeline* state = gpu.cache.pipeline(id.id);
      const auto* err = state ? std::get_if<render::pipeline_state::Err>(&state->state) : nullptr;
      error = "no lit frame pipeline: " + (err ? err->display() : std::string("not ready"));
    }
    const std::vector<fw::Vec4> surfaces = lit_surfaces(view);
    surfaces_ = gpu.device.create_buffer_with_data("lit frame surfaces", std::as_bytes(std::span(surfaces)),
                                                   gpu_core::buffer_usage::STORAGE);
  }

  // `b` supplies the view, the lights uniform and the light records, while the lists come in as
  // separate arguments, from the GPU passes or the CPU path. Lists and records have to use the
  // same light indices. Without a pipeline the result is empty.
  std::vector<fw::Vec4> shade(render::testing::PipelineTestGpu& gpu, const FrameBuffers& b, const render::Buffer& indices,
                              const render::Buffer& offsets) const {
    if (pipeline_ == nullptr) return {};
    const render::Buffer out = gpu.device.create_buffer(
        {"lit frame", LIT_PIXELS * sizeof(fw::Vec4), gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_SRC, false});
    // The lists go to bindings 9 and 10 and the light records to 8. Swapped lists would still
    // bind, as both are read-only storage.
    const render::BindGroup view_group =
        bind(gpu, view_layout_, {{0, &b.view}, {1, &b.lights}, {8, &b.clustered_lights}, {9, &indices}, {10, &offsets}});
    const render::BindGroup io_group = bind(gpu, io_layout_, {{0, &*surfaces_}, {1, &out}});
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("lit frame");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"lit frame", std::nullopt});
      pass.set_pipeline(pipeline_->object);
      // No dynamic offsets, so the view and lights are read from the start of their buffers.
      pass.set_bind_group(0, &view_group.object, {});
      pass.set_bind_group(1, &io_group.object, {});
      // 57600 pixels make exactly 900 workgroups of 64; rounding up keeps the last pixels if the
      // size is changed. The 64 must equal the shader's workgroup size.
      pass.dispatch_workgroups(static_cast<std::uint32_t>((LIT_PIXELS + 63) / 64), 1, 1);
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    return as<fw::Vec4>(gpu.core().debug_read_buffer(out->id()));
  }

  std::string error;  // empty when the pipeline was made

private:
  static render::BindGroup bind(render::testing::PipelineTestGpu& gpu, const render::BindGroupLayoutDescriptor& layout,
                                const std::vector<std::pair<std::uint32_t, const render::Buffer*>>& entries) {
    // Looked up by the same descriptor the pipeline was made with, which keeps group and pipeline
    // compatible.
    const render::BindGroupLayout l = gpu.cache.get_bind_group_layout(layout);
    gpu_api::BindGroupDescriptor g;
    g.label = layout.label;
    g.layout = &l.object;
    for (const auto& [binding, buffer] : entries)
      g.entries.push_back({binding, {gpu_api::BufferBinding{&buffer->object, 0, std::nullopt}}});
    return gpu.device.create_bind_group(g);
  }

  static constexpr std::uint32_t C = render::shader_stage::COMPUTE;
  // The binding numbers have gaps because they have to match those declared in the imported view
  // bindings.
  render::BindGroupLayoutDescriptor view_layout_{
      "lit frame view",
      {render::layout_entry(0, C, gpu_core::BindingKind::UniformBuffer),
       render::layout_entry(1, C, gpu_core::BindingKind::UniformBuffer),
       render::layout_entry(8, C, gpu_core::BindingKind::ReadOnlyStorageBuffer),
       render::layout_entry(9, C, gpu_core::BindingKind::ReadOnlyStorageBuffer),
       render::layout_entry(10, C, gpu_core::BindingKind::ReadOnlyStorageBuffer)}};
  render::BindGroupLayoutDescriptor io_layout_{
      "lit frame io",
      {render::layout_entry(0, C, gpu_core::BindingKind::ReadOnlyStorageBuffer),
       render::layout_entry(1, C, gpu_core::BindingKind::StorageBuffer)}};
  // Points to a pipeline held by the cache of the `gpu` passed in, so this object must not outlive
  // it. Null if the pipeline could not be made.
  const render::ComputePipeline* pipeline_ = nullptr;
  std::optional<render::Buffer> surfaces_;
};

}  // namespace kelvo::lit_renderer::gpu_clustering::testing
