// The fragment-side cluster lookup on this run's device, in both buffer
// forms: 64 random point and spot lights are assigned to a 16 x 9 x 24 grid
// by the framework's CPU assignment and packed into the view's cluster
// buffers (storage: u32 ids and 32-byte ranges; uniform: 8-bit ids and
// packed words); a compute probe then calls the library's
// view_fragment_cluster_index, unpack_clusterable_object_index_ranges and
// get_clusterable_object_id for every pixel of a 128 x 72 view at a depth of
// its own, and writes the cluster, the point and spot counts and an FNV-1a
// hash of the ids it walks. Each pixel must equal the C++ ports over the
// same buffers, and the ids must be the assignment's own list of the
// cluster. The light counts are written as a PNG per form. On the software
// back end the pipelines are made and the passes recorded only.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "compute_probe.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/scene/cluster.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/clustered_forward.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using Vec4 = render::shader_reference::Vec4;

constexpr std::uint32_t W = 128, H = 72;  // 8-pixel tiles: no pixel centre on a tile edge
// Light indices run from 0 to 63, so they fit the 8-bit ids of the uniform form.
constexpr std::uint32_t LIGHTS = 64;
constexpr float FOV_Y = 1.0f;
constexpr float NEAR = 0.1f;

constexpr const char* PROBE_PATH = "lit_checks/cluster_lookup_probe.wesl";
// Point ids and spot ids lie next to each other in the list, so one loop from the first point
// offset to the first rect offset hashes both kinds. The hash is split because an f32 holds
// integers exactly only up to 2^24. The counts share one value: 3 points and 2 spots give 3 + 2048
// = 2051.
constexpr const char* PROBE_SOURCE = R"(
import volmar_pbr::render::clustered_forward::{view_fragment_cluster_index, unpack_clusterable_object_index_ranges, get_clusterable_object_id};

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

// Inputs: fragment position, view-space depth. Outputs, each exact in an
// f32: the cluster, the high 16 bits of the ids' FNV-1a hash, the point
// count plus 1024 times the spot count, the hash's low 16 bits.
@compute @workgroup_size(64)
fn probe(@builtin(global_invocation_id) gid: vec3<u32>) {
    if gid.x >= arrayLength(&probe_inputs) {
        return;
    }
    let p = probe_inputs[gid.x];
    let cluster = view_fragment_cluster_index(p.xy, p.z, false);
    let ranges = unpack_clusterable_object_index_ranges(cluster);
    var hash = 2166136261u;
    for (var i = ranges.first_point_light_index_offset; i < ranges.first_rect_light_index_offset; i = i + 1u) {
        hash = (hash ^ get_clusterable_object_id(i)) * 16777619u;
    }
    probe_outputs[gid.x] = vec4<f32>(f32(cluster), f32(hash >> 16u),
                                     f32(ranges.first_spot_light_index_offset - ranges.first_point_light_index_offset)
                                         + 1024.0 * f32(ranges.first_rect_light_index_offset - ranges.first_spot_light_index_offset),
                                     f32(hash & 0xFFFFu));
}
)";

// Folds a whole 32-bit id in per step, not byte by byte, to match the probe's loop. The product
// wraps modulo 2^32 on both sides, and the result depends on the order of the ids.
std::uint32_t fnv1a(std::uint32_t hash, std::uint32_t id) { return (hash ^ id) * 16777619u; }

// Holds what both sides of the comparison read: the lights, their cluster assignment and one probe
// per pixel. The constructor's steps depend on each other: the spheres feed the assignment, the
// assignment's near, far and dimensions feed the factors, and the factors are needed to place the
// probe depths.
struct Scene {
  fw::ClusterView view;
  fw::ClusterConfig config;
  std::vector<fw::ClusterableSphere> spheres;
  fw::Clusters clusters;
  fw::Vec4 factors{};
  std::unordered_map<fw::Entity, std::uint32_t> entity_to_index;
  ExtractedClusterableObjects elements;
  std::vector<Vec4> probes;  // one per pixel, row by row

  Scene() {
    // The fixed seed repeats the same scene on each run. Lights and depths draw from this one
    // generator in turn, so an added draw changes all values after it.
    std::mt19937 rng(88);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    config.dimensions = {16u, 9u, 24u};
    view.viewport_size = {W, H};
    view.clip_from_view =
        fw::Mat4::perspective_infinite_reverse_rh(FOV_Y, static_cast<float>(W) / static_cast<float>(H), NEAR);
    view.world_from_view =
        fw::Mat4::from_rotation_translation(fw::Quat::from_euler(fw::EulerRot::YXZ, 0.7f, -0.2f, 0.0f), {3, 4, -2});
    // Tangents of the half angles: at distance d the frustum reaches tan_x * d to each side and
    // tan_y * d up and down.
    const float tan_y = std::tan(FOV_Y / 2.0f), tan_x = tan_y * static_cast<float>(W) / static_cast<float>(H);
    for (std::uint32_t i = 0; i < LIGHTS; ++i) {
      // In the view's frustum from 0.5 m to 60 m, a few straddling its sides.
      const float d = 0.5f * std::pow(120.0f, u(rng));
      // The view looks along negative z, hence -d. The factor 2.4u - 1.2 spans -1.2 to 1.2, so
      // centres beyond 1 in magnitude lie outside a side plane, while their spheres may still
      // reach in.
      const fw::Vec4 local{(2.4f * u(rng) - 1.2f) * tan_x * d, (2.4f * u(rng) - 1.2f) * tan_y * d, -d, 1.0f};
      const fw::Vec4 world = view.world_from_view * local;
      // Indices 0, 3, ... 63 become spot lights: 22 of them, against 42 point lights. The radius
      // is 0.2 to 0.5 of the distance, so near and far lights cover a similar part of the picture.
      spheres.push_back({.entity = fw::Entity::from_raw(100 + i, 1),
                         .kind = i % 3 == 0 ? fw::ClusterableKind::SpotLight : fw::ClusterableKind::PointLight,
                         .center = {world.x, world.y, world.z},
                         .radius = (0.2f + 0.3f * u(rng)) * d});
      // The light's index is the id the buffers should hold; both the packing and the check
      // against the assignment use this map.
      entity_to_index[spheres.back().entity] = i;
    }
    fw::assign_objects_to_clusters(spheres, view, config, clusters);
    // Taken from the assignment's result, not from the config, so that lookup and assignment cut
    // depth into the same slices.
    factors = fw::cluster_factors(clusters.dimensions, clusters.near, clusters.far, static_cast<float>(W),
                                  static_cast<float>(H), false);
    // Each entity stands for itself as its render entity, so the extracted objects still match the
    // keys of entity_to_index.
    extract_clusterable_objects(
        clusters, [](fw::Entity e) { return std::optional<ClusteredObjectInfo>({.render_entity = e, .is_light = true}); },
        elements);
    // Each pixel's depth, log-uniform from 0.2 m to 150 m so every slice is
    // reached, moved off slice boundaries: there a last-bit difference
    // between the device's log and the C++ one would pick the other slice.
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        float depth = 0.2f * std::pow(750.0f, u(rng));
        // A slice value of 7.0004 lies within 1e-3 of a boundary and is moved; 7.01 is kept. Each
        // try raises the slice by factors.z * ln(1.001), about 0.001 * factors.z. The tries are
        // capped at eight.
        for (int k = 0; k < 8; ++k) {
          const float slice = std::log(depth) * factors.z - factors.w + 1.0f;
          if (std::abs(slice - std::round(slice)) > 1e-3f) break;
          depth *= 1.001f;
        }
        // Pixel centres sit at half coordinates, and the depth is negated to a view-space z. With
        // x running fastest, probe i belongs to pixel (i % W, i / W), which the failure text and
        // the PNG rely on.
        probes.push_back({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, -depth, 0.0f});
      }
    }
  }

  // The grid as the C++ port takes it, and also the source of the values uploaded for the shader,
  // so both sides work from the same numbers. The fourth dimension is the cluster total: 16 * 9 *
  // 24 = 3456.
  ref::ClusterLookupView lookup() const {
    const fw::UVec3 d = clusters.dimensions;
    return {.viewport_origin = {0, 0}, .cluster_dimensions = {d.x, d.y, d.z, d.x * d.y * d.z}, .cluster_factors = factors};
  }

  // Sets the transforms and viewports and leaves the other fields at their defaults. There is no
  // jitter here, so the jittered and unjittered clip matrices are the same. The viewport starts at
  // 0, 0 like the origin in lookup().
  render::ViewUniform view_uniform() const {
    render::ViewUniform v;
    v.world_from_view = view.world_from_view;
    v.view_from_world = view.world_from_view.inverse();
    v.clip_from_view = view.clip_from_view;
    v.view_from_clip = view.clip_from_view.inverse();
    v.clip_from_world = v.unjittered_clip_from_world = v.clip_from_view * v.view_from_world;
    v.world_from_clip = v.clip_from_world.inverse();
    v.viewport = v.main_pass_viewport = fw::Vec4{0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H)};
    return v;
  }
};

// One pixel's answer.
struct Lookup {
  std::uint32_t cluster = 0, points = 0, spots = 0, hash = 0;
  friend bool operator==(const Lookup&, const Lookup&) = default;
};

// Undoes the probe's packing. A z of 2051 gives 2051 % 1024 = 3 points and 2051 / 1024 = 2 spots;
// a hash of 0x12345678 arrives as 4660 in y and 22136 in w and is joined again by the shift.
Lookup decode(const Vec4& v) {
  const auto spots_and_points = static_cast<std::uint32_t>(v.z);
  return {static_cast<std::uint32_t>(v.x), spots_and_points % 1024u, spots_and_points / 1024u,
          (static_cast<std::uint32_t>(v.y) << 16) | static_cast<std::uint32_t>(v.w)};
}

// The C++ ports over the packed buffers, as the shader would read them.
Lookup port(const Scene& s, const ViewClusterBindings& b, const Vec4& probe) {
  // Follows the probe step by step: cluster, ranges, then the hash over points and spots in list
  // order. Any change to the walk in the WESL source has to be made here as well.
  Lookup out;
  out.cluster = ref::view_fragment_cluster_index(s.lookup(), {probe.x, probe.y}, probe.z, false);
  ref::ClusterableObjectIndexRanges r;
  std::vector<std::uint32_t> storage_offsets;
  if (b.mode == ClusterBufferMode::Storage) {
    // The storage port takes plain words, so each record is flattened in the order offset, counts,
    // padding. Without the padding word the records after the first would be read from shifted
    // positions.
    for (const auto& o : b.storage_offsets) {
      storage_offsets.push_back(o.offset);
      for (auto c : o.counts) storage_offsets.push_back(c);
      storage_offsets.push_back(o.padding);
    }
    r = ref::unpack_clusterable_object_index_ranges_storage(storage_offsets, out.cluster);
  } else {
    // The fixed extent asks for exactly 4096 words, which is 16 KiB.
    r = ref::unpack_clusterable_object_index_ranges_uniform(std::span<const std::uint32_t, 4096>(b.uniform_cluster_words),
                                                            out.cluster);
  }
  // Each kind ends where the next begins, so a count is the difference of two neighbouring
  // offsets. Equal offsets mean no lights of that kind.
  out.points = r.first_spot_light_index_offset - r.first_point_light_index_offset;
  out.spots = r.first_rect_light_index_offset - r.first_spot_light_index_offset;
  // Same starting value as in the probe and in assigned(); a cluster without lights keeps it
  // unchanged.
  out.hash = 2166136261u;
  for (std::uint32_t i = r.first_point_light_index_offset; i < r.first_rect_light_index_offset; ++i) {
    const std::uint32_t id = b.mode == ClusterBufferMode::Storage
                                 ? ref::get_clusterable_object_id_storage(b.storage_indices, i)
                                 : ref::get_clusterable_object_id_uniform(
                                       std::span<const std::uint32_t, 4096>(b.uniform_index_words), i);
    out.hash = fnv1a(out.hash, id);
  }
  return out;
}

// The assignment's own answer for a cluster: its objects' light indices.
Lookup assigned(const Scene& s, std::uint32_t cluster) {
  // Count 0 is the point lights and count 1 the spot lights. The hash agrees with the packed list
  // only if the objects come in the same order there. The at() below throws for an entity that the
  // scene did not create.
  Lookup out{cluster, s.clusters.counts[cluster][0], s.clusters.counts[cluster][1], 2166136261u};
  for (const fw::Entity e : s.clusters.objects_of(cluster)) out.hash = fnv1a(out.hash, s.entity_to_index.at(e));
  return out;
}

// Adds the view's cluster resources as group 0 to the shared probe setup, whose input and output
// buffers form group 1. The mode given to pipeline() and the mode of the bindings given to run()
// have to be the same, since it decides the kind of the list buffers.
class ClusterLookupGpu : public testing::ComputeProbeGpu {
public:
  ClusterLookupGpu() : ComputeProbeGpu("cluster lookup") { add_shader(PROBE_PATH, PROBE_SOURCE); }

  // Used for both the pipeline and the bind group, so the two cannot drift apart. Bindings 0 and 1
  // are the view and lights uniforms, 9 the index lists and 10 the offsets and counts; run() fills
  // the same four numbers.
  static render::BindGroupLayoutDescriptor view_layout(ClusterBufferMode mode) {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    const BindingKind lists =
        mode == ClusterBufferMode::Storage ? BindingKind::ReadOnlyStorageBuffer : BindingKind::UniformBuffer;
    return {"cluster view",
            {render::layout_entry(0, c, BindingKind::UniformBuffer), render::layout_entry(1, c, BindingKind::UniformBuffer),
             render::layout_entry(9, c, lists), render::layout_entry(10, c, lists)}};
  }

  std::variant<const render::ComputePipeline*, std::string> pipeline(ClusterBufferMode mode) {
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    // Selects the shader's buffer form and must change together with the binding kind in
    // view_layout(). It is also pushed when false, so the uniform form is requested explicitly.
    defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3",
                    render::ShaderDefValue::boolean(mode == ClusterBufferMode::Storage)});
    render::ComputePipelineDescriptor d;
    d.label = mode == ClusterBufferMode::Storage ? "cluster probe storage" : "cluster probe uniform";
    // The place in this list is the group index: 0 for the view, 1 for the probe's buffers, as
    // declared in the source.
    d.layout = {view_layout(mode), probe_io_layout("cluster probes")};
    d.stage = {shader(PROBE_PATH), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  // Uploads the scene, binds it and dispatches. The buffers and groups are locals, which is enough
  // because dispatch() returns only after reading the results back.
  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const Scene& s, const ViewClusterBindings& b) {
    // Sized by the GPU layout, not by sizeof, since the record writer places the fields by the
    // shader's rules.
    std::vector<std::byte> view_bytes(render::gpu_size<render::ViewUniform>());
    s.view_uniform().write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    const render::Buffer view = device.create_buffer_with_data("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
    // The lookup is given just the grid and its factors; the remaining light fields keep their
    // defaults.
    ViewLightsUniform lights;
    const ref::ClusterLookupView l = s.lookup();
    lights.cluster_dimensions = l.cluster_dimensions;
    lights.cluster_factors = l.cluster_factors;
    const auto lights_bytes = view_lights_bytes(lights);
    const render::Buffer lights_buffer =
        device.create_buffer_with_data("lights", lights_bytes, gpu_core::buffer_usage::UNIFORM);
    // Has to agree with the binding kind that view_layout() picks for the same mode.
    const std::uint32_t usage =
        b.mode == ClusterBufferMode::Storage ? gpu_core::buffer_usage::STORAGE : gpu_core::buffer_usage::UNIFORM;
    const render::Buffer indices = device.create_buffer_with_data("cluster index lists", b.index_list_bytes(), usage);
    const render::Buffer offsets =
        device.create_buffer_with_data("cluster offsets and counts", b.offsets_and_counts_bytes(), usage);
    const render::BindGroupLayout layout = cache.get_bind_group_layout(view_layout(b.mode));
    gpu_api::BindGroupDescriptor g;
    g.label = "cluster view";
    g.layout = &layout.object;
    g.entries.push_back({0, {gpu_api::BufferBinding{&view.object, 0, std::nullopt}}});
    g.entries.push_back({1, {gpu_api::BufferBinding{&lights_buffer.object, 0, std::nullopt}}});
    g.entries.push_back({9, {gpu_api::BufferBinding{&indices.object, 0, std::nullopt}}});
    g.entries.push_back({10, {gpu_api::BufferBinding{&offsets.object, 0, std::nullopt}}});
    const render::BindGroup view_group = device.create_bind_group(g);
    const render::Buffer in = storage_buffer("cluster probe inputs", std::as_bytes(std::span(s.probes)));
    const render::Buffer out = output_buffer(s.probes.size());
    const render::BindGroup probe_group = buffer_group(probe_io_layout("cluster probes"), {{0, &in}, {1, &out}});
    // Rounds up to whole groups of 64: 9216 probes make 144 groups. With a count that is no
    // multiple of 64, the probe's bounds check drops the surplus invocations.
    return dispatch(pipeline, {{0, &view_group}, {1, &probe_group}}, static_cast<std::uint32_t>((s.probes.size() + 63) / 64),
                    out, s.probes.size());
  }
};

void write_counts_png(const std::vector<Lookup>& got, const std::string& name) {
  // Filled with 255 so that alpha is opaque; the loop writes the other three channels.
  std::vector<std::uint8_t> image(std::size_t{W} * H * 4, 255);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each light adds 32 levels, so 7 lights give 224 and 8 or more saturate at 255. The hash byte
    // in blue helps to tell apart clusters with equal counts but different lights.
    image[i * 4 + 0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(got[i].points * 32u, 255u));
    image[i * 4 + 1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(got[i].spots * 32u, 255u));
    image[i * 4 + 2] = static_cast<std::uint8_t>(got[i].hash & 0xFFu);
  }
  const std::filesystem::path dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, image, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      dir / name);
}

// Per form: pack the same assignment, build the pipeline, run the probe, check the ports against
// the assignment, then the device against the ports. The scene is shared, so the forms differ in
// their buffers and shader defs alone.
TEST(ClusterLookupGpu, every_pixels_light_count_and_id_hash_equal_the_ports_over_the_cpu_assignment_in_both_forms) {
  const Scene scene;
  ClusterLookupGpu gpu;
  for (const ClusterBufferMode mode : {ClusterBufferMode::Storage, ClusterBufferMode::Uniform}) {
    const std::string form = mode == ClusterBufferMode::Storage ? "storage" : "uniform";
    SCOPED_TRACE(form);
    ViewClusterBindings bindings;
    pack_cluster_bindings(scene.elements, scene.entity_to_index, {}, mode, bindings);
    auto p = gpu.pipeline(mode);
    // The variant holds the error text when there is no pipeline; the streamed std::get is
    // evaluated only if the assertion fails.
    ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
    const std::vector<Vec4> raw = gpu.run(*std::get<const render::ComputePipeline*>(p), scene, bindings);
    render::testing::PipelineTestGpu::expect_no_validation_errors();
    // The ports read the assignment back whatever the device: checked
    // first, so a packing fault is told apart from a shader one.
    std::size_t lit_pixels = 0, spot_pixels = 0;
    for (const Vec4& probe : scene.probes) {
      const Lookup want = port(scene, bindings, probe);
      // The cluster number is passed on from the port, so this compares the counts and ids of that
      // cluster's list, not the choice of the cluster.
      ASSERT_EQ(want, assigned(scene, want.cluster)) << "pixel " << probe.x << ", " << probe.y;
      lit_pixels += want.points + want.spots > 0;
      spot_pixels += want.spots > 0;
    }
    // Guards against a pass on empty lists: more than 2304 of the 9216 pixels must see a light.
    EXPECT_GT(lit_pixels, scene.probes.size() / 4) << "the lights reach a fair share of the pixels";
    EXPECT_GT(spot_pixels, 0u);
    // Without drawing, the values in raw mean nothing. The loop goes on, so the other form's
    // pipeline and packing are still exercised.
    if (!render::testing::PipelineTestGpu::drawing()) continue;
    std::vector<Lookup> got;
    std::size_t equal = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      got.push_back(decode(raw[i]));
      const Lookup want = port(scene, bindings, scene.probes[i]);
      // i - equal is the number of earlier mismatches, so a difference is reported while fewer
      // than eight came before it. At i = 100 with 93 equal it is printed; with 92 equal it is
      // not. The final count still fails the test for the silent ones.
      if (got.back() == want) {
        ++equal;
      } else if (equal + 8 > i) {  // the first few differences, not thousands
        ADD_FAILURE() << "pixel " << i % W << ", " << i / W << ": cluster " << got.back().cluster << " want "
                      << want.cluster << ", points " << got.back().points << " want " << want.points << ", spots "
                      << got.back().spots << " want " << want.spots << ", hash " << got.back().hash << " want "
                      << want.hash;
      }
    }
    write_counts_png(got, "cluster_lookup_" + form + ".png");
    EXPECT_EQ(equal, raw.size());
  }
  // Placed after the loop so that the checks that need no device values have run for both forms
  // before the test is marked as skipped.
  if (!render::testing::PipelineTestGpu::drawing()) GTEST_SKIP() << "values only on the Vulkan back end";
}

}  // namespace
}  // namespace kelvo::lit_renderer
