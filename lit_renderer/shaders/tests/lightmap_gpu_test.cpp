// The library's lightmap lookup on the device: a 16 x 16 half-float
// lightmap read through a mesh record's rectangle and slot, bilinear and
// bicubic, against the C++ port over the texture model. On the software
// back end the pipelines are made and the pass recorded; the values come
// from the Vulkan run.
//
// Tolerance: the device quantizes bilinear weights (8 bits on Mesa's CPU
// device), so each tap may be off by 2^-8 of the largest neighbouring texel
// difference (at most 1 here); the bicubic sum of four taps with weights
// summing to 1 stays within the same bound. 0.006 allows that and catches a
// tap half a texel off.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compute_probe.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/reference/lightmap_probes.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using ref::Vec2;
using ref::Vec4;

constexpr const char* PROBE_PATH = "lit_checks/lightmap_probe.wesl";
constexpr const char* PROBE_SOURCE = R"(
import volmar_pbr::lightmap::lightmap;

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

// Inputs: the mesh's second uv, the exposure; instance 1 of the records.
@compute @workgroup_size(1)
fn probe(@builtin(global_invocation_id) id: vec3<u32>) {
    let p = probe_inputs[id.x];
    probe_outputs[id.x] = vec4<f32>(lightmap(p.xy, p.z, 1u), 1.0);
}
)";

constexpr std::uint32_t SIZE = 16;
constexpr std::uint32_t MESH_RECORD_SIZE = 176;
constexpr std::uint32_t LIGHTMAP_UV_RECT_OFFSET = 136;
constexpr std::uint32_t SLOTS_OFFSET = 152;
constexpr float TOLERANCE = 0.006f;

// Smooth variation plus a few hard texels, stored as the device stores them.
ref::Texture2d lightmap_model() {
  ref::Texture2d t{SIZE, SIZE, {}};
  for (std::uint32_t y = 0; y < SIZE; ++y) {
    for (std::uint32_t x = 0; x < SIZE; ++x) {
      const float hard = (x * 7 + y * 3) % 11 == 0 ? 1.0f : 0.0f;
      Vec4 v{0.5f + 0.4f * std::sin(0.7f * static_cast<float>(x)), static_cast<float>(y) / 15.0f, hard, 1.0f};
      v.x = fw::f16_to_f32(fw::f32_to_f16(v.x));
      v.y = fw::f16_to_f32(fw::f32_to_f16(v.y));
      t.texels.push_back(v);
    }
  }
  return t;
}

std::vector<std::byte> half_texels(const ref::Texture2d& t) {
  std::vector<std::byte> out;
  for (const Vec4& v : t.texels) {
    for (float c : {v.x, v.y, v.z, v.w}) {
      const std::uint16_t h = fw::f32_to_f16(c);
      out.push_back(static_cast<std::byte>(h & 0xFF));
      out.push_back(static_cast<std::byte>(h >> 8));
    }
  }
  return out;
}

// The lightmap rectangle (0.125, 0.25)-(0.875, 0.75) as two unorm16 pairs.
constexpr std::uint32_t RECT_MIN = (16384u << 16) | 8192u;
constexpr std::uint32_t RECT_MAX = (49151u << 16) | 57343u;

class LightmapGpu : public testing::ComputeProbeGpu {
public:
  LightmapGpu() : ComputeProbeGpu("lightmap") { add_shader(PROBE_PATH, PROBE_SOURCE); }

  static render::BindGroupLayoutDescriptor mesh_layout() {
    const std::uint32_t c = render::shader_stage::COMPUTE;
    return {"lightmapped mesh",
            {render::layout_entry(0, c, gpu_core::BindingKind::ReadOnlyStorageBuffer),
             render::layout_entry(4, c, gpu_core::BindingKind::Texture),
             render::layout_entry(5, c, gpu_core::BindingKind::Sampler)}};
  }

  std::variant<const render::ComputePipeline*, std::string> pipeline(bool bicubic) {
    render::ShaderDefs defs;
    if (bicubic) defs.push_back({"LIGHTMAP_BICUBIC_SAMPLING", render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = bicubic ? "lightmap probe bicubic" : "lightmap probe bilinear";
    d.layout = {{"empty", {}}, probe_io_layout("lightmap probes"), mesh_layout()};
    d.stage = {shader(PROBE_PATH), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const ref::Texture2d& model,
                        const std::vector<Vec4>& inputs) {
    gpu_api::TextureDescriptor t;
    t.label = "lightmap";
    t.size = {SIZE, SIZE, 1};
    t.format = fw::TextureFormat::Rgba16Float;
    t.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
    const render::Texture texture =
        device.create_texture_with_data(queue, t, gpu_api::TextureDataOrder::LayerMajor, half_texels(model));
    const render::TextureView view = render::create_view(texture);
    gpu_api::SamplerDescriptor s;
    s.label = "lightmap";
    s.mag_filter = s.min_filter = gpu_core::FilterMode::Linear;
    const render::Sampler sampler = device.create_sampler(s);
    // Two mesh records; instance 1 carries the rectangle and lightmap slot 0
    // above an unrelated material slot.
    std::vector<std::uint32_t> records(MESH_RECORD_SIZE / 2, 0);
    const std::size_t base = MESH_RECORD_SIZE / 4;
    records[base + LIGHTMAP_UV_RECT_OFFSET / 4] = RECT_MIN;
    records[base + LIGHTMAP_UV_RECT_OFFSET / 4 + 1] = RECT_MAX;
    records[base + SLOTS_OFFSET / 4] = 0x0000ABCDu;
    const render::Buffer meshes = storage_buffer("mesh records", std::as_bytes(std::span(records)));
    const render::Buffer in = storage_buffer("lightmap probe inputs", std::as_bytes(std::span(inputs)));
    const render::Buffer out = output_buffer(inputs.size());

    const render::BindGroup empty = empty_group();
    const render::BindGroup probe_group = buffer_group(probe_io_layout("lightmap probes"), {{0, &in}, {1, &out}});
    const render::BindGroupLayout mesh_group_layout = cache.get_bind_group_layout(mesh_layout());
    gpu_api::BindGroupDescriptor m;
    m.label = "lightmapped mesh";
    m.layout = &mesh_group_layout.object;
    m.entries.push_back({0, {gpu_api::BufferBinding{&meshes.object, 0, std::nullopt}}});
    m.entries.push_back({4, {&view.object}});
    m.entries.push_back({5, {&sampler.object}});
    const render::BindGroup mesh_group = device.create_bind_group(m);
    return dispatch(pipeline, {{0, &empty}, {1, &probe_group}, {2, &mesh_group}}, static_cast<std::uint32_t>(inputs.size()),
                    out, inputs.size());
  }
};

TEST(LightmapGpu, bilinear_and_bicubic_lookups_match_the_port_on_a_16_by_16_lightmap) {
  LightmapGpu gpu;
  const ref::Texture2d model = lightmap_model();
  // A grid of mesh uvs plus the rectangle's corners; exposure varies.
  std::vector<Vec4> inputs;
  for (std::uint32_t j = 0; j < 12; ++j) {
    for (std::uint32_t i = 0; i < 12; ++i) {
      inputs.push_back({static_cast<float>(i) / 11.0f, static_cast<float>(j) / 11.0f, 0.5f + 0.25f * static_cast<float>(i % 3), 0});
    }
  }
  for (bool bicubic : {false, true}) {
    SCOPED_TRACE(bicubic ? "bicubic" : "bilinear");
    auto p = gpu.pipeline(bicubic);
    ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
    const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), model, inputs);
    if (!render::testing::PipelineTestGpu::drawing()) continue;
    std::size_t bad = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const Vec2 uv = ref::lightmap_uv(RECT_MIN, RECT_MAX, {inputs[k].x, inputs[k].y});
      const ref::Vec3 c = ref::lightmap_sample(model, {}, uv, bicubic);
      const float e = inputs[k].z;
      const float want[3] = {c.x * e, c.y * e, c.z * e};
      const float have[3] = {got[k].x, got[k].y, got[k].z};
      for (int ch = 0; ch < 3; ++ch) {
        if (std::abs(have[ch] - want[ch]) > TOLERANCE * e && bad++ < 4) {
          ADD_FAILURE() << "uv (" << inputs[k].x << ", " << inputs[k].y << ") channel " << ch << ": device " << have[ch]
                        << ", port " << want[ch];
        }
      }
    }
    EXPECT_EQ(bad, 0u);
  }
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
