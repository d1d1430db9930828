// The library's shadow filters on real Depth32Float maps: a 2D array (a
// step edge and a slope) and a cube array, read through comparison
// samplers from a compute probe that calls sample_shadow_map,
// sample_shadow_map_pcss, sample_shadow_cubemap and
// sample_shadow_cubemap_pcss, each filter method in its own pipeline. The
// results are compared with the C++ filters over a percentage-closer model
// of the comparison tap, and a PNG strip per filter is written under the
// build tree. On the software back end the pipelines are made and the
// passes recorded; the pixels come from the Vulkan run.
//
// Tolerance: a device computes the bilinear weights of a comparison tap at
// reduced sub-texel precision (Mesa's CPU device uses 8 bits), so a tap at
// a depth edge may be off by about 2 * 2^-8 and the filters, being convex
// sums of taps, by no more. 0.01 allows that and still catches a tap that
// lands a texel off (a full 0-1 step) or a wrong weight.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compute_probe.hpp"
#include "fw/image_io/png_writer.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/pbr_utils.hpp"
#include "kelvo/lit_renderer/reference/shadow_sampling.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using ref::Vec2;
using ref::Vec3;
using ref::Vec4;

constexpr const char* PROBE_PATH = "lit_checks/shadow_filter_probe.wesl";
constexpr const char* PROBE_SOURCE = R"(
import volmar_pbr::render::shadow_sampling::{sample_shadow_map, sample_shadow_map_pcss, sample_shadow_cubemap, sample_shadow_cubemap_pcss};

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

// The probe's pixel, 64 probes to a row.
fn probe_pixel(i: u32) -> vec2<f32> {
    return vec2<f32>(f32(i % 64u) + 0.5, f32(i / 64u) + 0.5);
}

// Inputs: uv, depth, layer.
@compute @workgroup_size(1)
fn probe_2d(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = probe_inputs[id.x];
    let xy = probe_pixel(id.x);
    probe_outputs[id.x] = vec4<f32>(sample_shadow_map(p.xy, p.z, i32(p.w), xy, 0.01),
                                    sample_shadow_map_pcss(p.xy, p.z, i32(p.w), xy, 0.01, 1.0), 0.0, 1.0);
}

// Inputs: lookup vector, depth; cube 1 of the array, 80 units from the light.
@compute @workgroup_size(1)
fn probe_cube(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = probe_inputs[id.x];
    let xy = probe_pixel(id.x);
    probe_outputs[id.x] = vec4<f32>(sample_shadow_cubemap(p.xyz, 80.0, p.w, 1u, xy),
                                    sample_shadow_cubemap_pcss(p.xyz, 80.0, p.w, 1u, 1.0, xy), 0.0, 1.0);
}
)";

constexpr std::uint32_t MAP_SIZE = 32;
constexpr std::uint32_t CUBE_SIZE = 16;
constexpr std::uint32_t FRAME_COUNT = 5;
constexpr float TOLERANCE = 0.01f;
constexpr ref::DepthCompare COMPARE = ref::DepthCompare::GreaterEqual;  // reversed depth: nearer is larger

// Layer 0: a step at x = 16 (0.3 left, 0.7 right). Layer 1: a diagonal slope.
ref::DepthLayers map_2d() {
  ref::DepthLayers m{MAP_SIZE, 2, std::vector<float>(std::size_t{MAP_SIZE} * MAP_SIZE * 2)};
  for (std::uint32_t y = 0; y < MAP_SIZE; ++y) {
    for (std::uint32_t x = 0; x < MAP_SIZE; ++x) {
      m.depths[y * MAP_SIZE + x] = x < 16 ? 0.3f : 0.7f;
      m.depths[(MAP_SIZE + y) * MAP_SIZE + x] = 0.1f + 0.0125f * static_cast<float>(x + y);
    }
  }
  return m;
}

// Two cubes; every face of cube 1 has a step across its u axis at texel 8
// on even faces and a slope along u on odd ones. Cube 0 is all 0.
ref::DepthLayers map_cube() {
  ref::DepthLayers m{CUBE_SIZE, 12, std::vector<float>(std::size_t{CUBE_SIZE} * CUBE_SIZE * 12, 0.0f)};
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (std::uint32_t y = 0; y < CUBE_SIZE; ++y) {
      for (std::uint32_t x = 0; x < CUBE_SIZE; ++x) {
        const float v = face % 2 == 0 ? (x < 8 ? 0.3f : 0.7f) : 0.2f + 0.04f * static_cast<float>(x);
        m.depths[((6 + face) * CUBE_SIZE + y) * CUBE_SIZE + x] = v;
      }
    }
  }
  return m;
}

struct Filter {
  const char* name;
  const char* def;  // nullptr: no filter method
  ref::ShadowFilterMethod method;
};
constexpr Filter FILTERS[] = {{"none", nullptr, ref::ShadowFilterMethod::None},
                              {"hardware", "SHADOW_FILTER_METHOD_HARDWARE_2X2", ref::ShadowFilterMethod::Hardware2x2},
                              {"gaussian", "SHADOW_FILTER_METHOD_GAUSSIAN", ref::ShadowFilterMethod::Gaussian},
                              {"temporal", "SHADOW_FILTER_METHOD_TEMPORAL", ref::ShadowFilterMethod::Temporal}};

class ShadowFilterGpu : public testing::ComputeProbeGpu {
public:
  ShadowFilterGpu() : ComputeProbeGpu("shadow filter") { add_shader(PROBE_PATH, PROBE_SOURCE); }

  static render::BindGroupLayoutDescriptor view_layout() {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    return {"shadow maps",
            {render::layout_entry(2, c, BindingKind::Texture), render::layout_entry(3, c, BindingKind::Sampler),
             render::layout_entry(5, c, BindingKind::Texture), render::layout_entry(6, c, BindingKind::Sampler),
             render::layout_entry(11, c, BindingKind::UniformBuffer)}};
  }

  // The probe entry for one filter, or the cache's error text.
  std::variant<const render::ComputePipeline*, std::string> pipeline(const char* entry, const Filter& filter) {
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    if (filter.def) defs.push_back({filter.def, render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = std::string("shadow probe ") + entry + " " + filter.name;
    d.layout = {view_layout(), probe_io_layout("shadow probes")};
    d.stage = {shader(PROBE_PATH), entry, defs, {}};
    return compute_pipeline(std::move(d));
  }

  render::Texture depth_texture(const ref::DepthLayers& m, const char* label) const {
    gpu_api::TextureDescriptor d;
    d.label = label;
    d.size = {m.size, m.size, m.layers};
    d.format = fw::TextureFormat::Depth32Float;
    d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
    return device.create_texture_with_data(queue, d, gpu_api::TextureDataOrder::LayerMajor,
                                           std::as_bytes(std::span(m.depths)));
  }

  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const std::vector<Vec4>& inputs) {
    const render::Texture flat = depth_texture(map_2d(), "directional shadow maps");
    const render::Texture cubes = depth_texture(map_cube(), "point shadow maps");
    gpu_api::TextureViewDescriptor array_view;
    array_view.dimension = fw::TextureViewDimension::D2Array;
    gpu_api::TextureViewDescriptor cube_view;
    cube_view.dimension = fw::TextureViewDimension::CubeArray;
    const render::TextureView flat_view = render::create_view(flat, array_view);
    const render::TextureView cubes_view = render::create_view(cubes, cube_view);
    gpu_api::SamplerDescriptor s;
    s.label = "shadow comparison";
    s.mag_filter = s.min_filter = gpu_core::FilterMode::Linear;
    s.compare = fw::CompareFunction::GreaterEqual;
    const render::Sampler sampler = device.create_sampler(s);
    const std::uint32_t globals[4] = {0, 0, FRAME_COUNT, 0};
    const render::Buffer globals_buffer = device.create_buffer_with_data(
        "globals", std::as_bytes(std::span(globals)), gpu_core::buffer_usage::UNIFORM);
    const render::Buffer in = storage_buffer("shadow probe inputs", std::as_bytes(std::span(inputs)));
    const render::Buffer out = output_buffer(inputs.size());

    const render::BindGroupLayout view_group_layout = cache.get_bind_group_layout(view_layout());
    gpu_api::BindGroupDescriptor v;
    v.label = "shadow maps";
    v.layout = &view_group_layout.object;
    v.entries.push_back({2, {&cubes_view.object}});
    v.entries.push_back({3, {&sampler.object}});
    v.entries.push_back({5, {&flat_view.object}});
    v.entries.push_back({6, {&sampler.object}});
    v.entries.push_back({11, {gpu_api::BufferBinding{&globals_buffer.object, 0, std::nullopt}}});
    const render::BindGroup view_group = device.create_bind_group(v);
    const render::BindGroup probe_group = buffer_group(probe_io_layout("shadow probes"), {{0, &in}, {1, &out}});
    return dispatch(pipeline, {{0, &view_group}, {1, &probe_group}}, static_cast<std::uint32_t>(inputs.size()), out,
                    inputs.size());
  }
};

// One row of 64 probes per layer: uv runs across the map at mid-height
// (2D), or the lookup vector sweeps across the +X, -Y and +Z faces away
// from their edges (cube); receiver depth 0.5 on the step, 0.4567 on the slope (never equal to a texel).
std::vector<Vec4> probes_2d() {
  std::vector<Vec4> out;
  for (std::int32_t layer = 0; layer < 2; ++layer) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      const float u = 0.15f + 0.7f * static_cast<float>(i) / 63.0f;
      out.push_back({u, 0.3f + 0.4f * static_cast<float>(i % 7) / 6.0f, layer == 0 ? 0.5f : 0.4567f, static_cast<float>(layer)});
    }
  }
  return out;
}
std::vector<Vec4> probes_cube() {
  std::vector<Vec4> out;
  const Vec3 axes[3][2] = {{{1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}}};
  for (const auto& a : axes) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      const float t = -0.5f + static_cast<float>(i) / 63.0f;  // across the face, a quarter from each edge
      out.push_back({a[0].x + t * a[1].x, a[0].y + t * a[1].y + 0.1f, a[0].z + t * a[1].z, 0.5f});
    }
  }
  return out;
}

std::vector<Vec4> expected(const Filter& f, bool cube, const std::vector<Vec4>& probes) {
  const ref::DepthLayers flat = map_2d(), cubes = map_cube();
  const ref::ShadowMap2d m2{{static_cast<float>(MAP_SIZE), static_cast<float>(MAP_SIZE)}, FRAME_COUNT,
                            [&](Vec2 uv, float depth, std::int32_t layer) {
                              return ref::compare_bilinear(flat, COMPARE, uv, depth, static_cast<std::uint32_t>(layer));
                            }};
  const ref::ShadowMapCube mc{FRAME_COUNT, [&](Vec3 d, float depth, std::uint32_t cube_index) {
                                return ref::compare_bilinear_cube(cubes, COMPARE, d, depth, cube_index);
                              }};
  std::vector<Vec4> out;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Vec4 p = probes[i];
    const Vec2 xy{static_cast<float>(i % 64) + 0.5f, static_cast<float>(i / 64) + 0.5f};
    if (cube) {
      out.push_back({ref::sample_shadow_cubemap(f.method, mc, {p.x, p.y, p.z}, 80.0f, p.w, 1, xy),
                     ref::sample_shadow_cubemap_pcss(f.method, mc, {p.x, p.y, p.z}, 80.0f, p.w, 1, xy), 0, 1});
    } else {
      const auto layer = static_cast<std::int32_t>(p.w);
      out.push_back({ref::sample_shadow_map(f.method, m2, {p.x, p.y}, p.z, layer, xy, 0.01f),
                     ref::sample_shadow_map_pcss(f.method, m2, {p.x, p.y}, p.z, layer, xy, 0.01f), 0, 1});
    }
  }
  return out;
}

// The strip: per probe a column, red the filter, green the soft path, one
// row band per probe row.
void write_strip(const std::string& name, const std::vector<Vec4>& got) {
  constexpr std::uint32_t BAND = 8;
  const auto rows = static_cast<std::uint32_t>(got.size() / 64);
  std::vector<std::uint8_t> pixels(std::size_t{64} * rows * BAND * 4);
  for (std::uint32_t r = 0; r < rows * BAND; ++r) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const Vec4 v = got[(r / BAND) * 64 + x];
      std::uint8_t* px = &pixels[(std::size_t{r} * 64 + x) * 4];
      px[0] = static_cast<std::uint8_t>(std::lround(std::clamp(v.x, 0.0f, 1.0f) * 255.0f));
      px[1] = static_cast<std::uint8_t>(std::lround(std::clamp(v.y, 0.0f, 1.0f) * 255.0f));
      px[2] = 0;
      px[3] = 255;
    }
  }
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  (void)fw::write_png(fw::Image::create({64, rows * BAND, 1}, fw::TextureDimension::D2, pixels,
                                        fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                      dir / ("shadow_filter_" + name + ".png"));
}

TEST(ShadowFilterGpu, every_filter_matches_the_percentage_closer_reference_on_2d_and_cube_maps) {
  ShadowFilterGpu gpu;
  for (const Filter& f : FILTERS) {
    for (bool cube : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (cube ? " cube" : " 2d"));
      auto p = gpu.pipeline(cube ? "probe_cube" : "probe_2d", f);
      ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
      const std::vector<Vec4> probes = cube ? probes_cube() : probes_2d();
      const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), probes);
      if (!render::testing::PipelineTestGpu::drawing()) continue;
      write_strip(std::string(f.name) + (cube ? "_cube" : "_2d"), got);
      const std::vector<Vec4> want = expected(f, cube, probes);
      float worst = 0;
      std::size_t bad = 0;
      for (std::size_t i = 0; i < probes.size(); ++i) {
        const float d = std::max(std::abs(got[i].x - want[i].x), std::abs(got[i].y - want[i].y));
        worst = std::max(worst, d);
        if (d > TOLERANCE && bad++ < 4) {
          ADD_FAILURE() << "probe " << i << ": device (" << got[i].x << ", " << got[i].y << "), reference (" << want[i].x
                        << ", " << want[i].y << ")";
        }
      }
      EXPECT_EQ(bad, 0u) << "largest difference " << worst;
      // The edge is there: some probes lit, some shadowed, for every method
      // but none, which shadows everything.
      float lo = 1, hi = 0;
      for (const Vec4& g : got) {
        lo = std::min(lo, g.x);
        hi = std::max(hi, g.x);
      }
      if (f.method == ref::ShadowFilterMethod::None) {
        EXPECT_EQ(hi, 0.0f);
      } else {
        EXPECT_LT(lo, 0.05f);
        EXPECT_GT(hi, 0.95f);
      }
    }
  }
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
