// Distance fog on this run's device: grey surfaces from 5 m to 200 m in
// front of the camera fogged by the lit shaders' apply_fog (the view's fog
// record as the fog plugin encodes it, the fog laws of "fog.wesl", the sun's
// lobe and its cascaded shadow) under each of the four laws, with the sun in
// view, behind the camera and in view but casting shadows, compared with
// the C++ port within 1/255 and written as one PNG strip per case. On the
// software back end the pipeline is made and the pass recorded only.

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
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/fog/fog_plugin.hpp"
#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/fog.hpp"
#include "kelvo/lit_renderer/reference/shadows.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using Vec4 = render::shader_reference::Vec4;

// Fogs one fixed grey at each input position and ignores the input's w. The grey literal has to
// equal GREY, which the port starts from, and the camera position comes from the view record.
constexpr const char* FOG_PROBE = R"(
import volmar_pbr::render::pbr_functions::apply_fog;
import volmar_pbr::render::mesh_view_bindings::{view, fog};

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

@compute @workgroup_size(64)
fn probe(@builtin(global_invocation_id) gid: vec3<u32>) {
    if gid.x >= arrayLength(&probe_inputs) {
        return;
    }
    let p = probe_inputs[gid.x];
    probe_outputs[gid.x] = apply_fog(fog, vec4<f32>(0.5, 0.5, 0.5, 1.0), p.xyz, view.world_position.xyz, vec2<f32>(0.5));
}
)";

// Also the width of the PNG strips, with OFFSETS as their height. The 40 x 8 = 320 points fill
// exactly five workgroups of 64.
constexpr std::uint32_t DISTANCES = 40;  // 5 m to 200 m in steps of 5
constexpr std::uint32_t OFFSETS = 8;     // positions across each distance's quad
constexpr Vec4 GREY{0.5f, 0.5f, 0.5f, 1.0f};
// Used in the light record for the device and in the light handed to the port, so both sides
// scatter the same colour.
const ref::Vec3 SUN_COLOUR{2.0f, 1.8f, 1.5f};

// InView and InViewShadowed share one direction and differ just in the light's shadow flag. A
// difference between their strips therefore comes from the cascades.
enum class Sun { InView, Behind, InViewShadowed };
const char* sun_name(Sun s) {
  switch (s) {
    case Sun::InView: return "sun_in_view";
    case Sun::Behind: return "sun_behind";
    case Sun::InViewShadowed: return "sun_in_view_shadowed";
  }
  return "";
}

// A unit vector towards the sun, about (0, 0.196, -0.981) in view and (0, 0.196, 0.981) behind.
// The camera looks down -z, so a negative z puts the sun ahead of it.
ref::Vec3 sun_direction(Sun s) {
  const float z = s == Sun::Behind ? 1.0f : -1.0f;
  const float l = std::sqrt(1.0f + 0.2f * 0.2f);
  return {0.0f, 0.2f / l, z / l};
}

// The lighting probes' two cascades (far bounds 10 and 20, overlap 0.2):
// layer 0 reads shadowed, layer 1 lit.
ViewLightsUniform view_lights(Sun s) {
  ViewLightsUniform l;
  GpuDirectionalLight& sun = l.directional_lights[0];
  sun.color = {SUN_COLOUR.x, SUN_COLOUR.y, SUN_COLOUR.z, 1.0f};
  const ref::Vec3 d = sun_direction(s);
  sun.direction_to_light = {d.x, d.y, d.z};
  // Without the flag the cascades below are still filled in, but the port's factor stays 1 because
  // the test does not query the shadow.
  sun.flags = s == Sun::InViewShadowed ? directional_light_flags::SHADOWS_ENABLED : 0u;
  sun.num_cascades = 2;
  sun.cascades_overlap_proportion = 0.2f;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // The arguments are columns, so clip x = 0.05 x, clip y = -0.005 z, clip z = 0.01 y + 0.5 and
    // w = 1. The point (2, 0.5, -10) lands at (0.1, 0.05, 0.505). Both cascades share the matrix,
    // which leaves the far bound and the layer to tell them apart.
    sun.cascades[i].clip_from_world = fw::Mat4::from_cols({0.05f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, -0.005f, 0, 0}, {0, 0, 0.5f, 1});
    sun.cascades[i].texel_size = 0.1f;
    // Bounds of 10 and 20 m. The probe distances from 25 m on lie beyond both cascades, so one
    // strip covers the two layers, their overlap and the range past them.
    sun.cascades[i].far_bound = 10.0f * static_cast<float>(i + 1);
  }
  l.n_directional_lights = 1;
  return l;
}

// Copies from the record that is uploaded instead of repeating its numbers, so the port cannot
// drift from the device's cascades. The loop's 2 matches the number view_lights fills.
ref::DirectionalShadowLight shadow_light(const ViewLightsUniform& lights) {
  const GpuDirectionalLight& g = lights.directional_lights[0];
  ref::DirectionalShadowLight light;
  light.num_cascades = g.num_cascades;
  light.cascades_overlap_proportion = g.cascades_overlap_proportion;
  light.direction_to_light = {g.direction_to_light.x, g.direction_to_light.y, g.direction_to_light.z};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const fw::Mat4& m = g.cascades[i].clip_from_world;
    // Copied column by column, in the order from_cols took them. Swapping rows and columns here
    // would move the port's points to other places in the map.
    light.cascades[i].clip_from_world = {{{m.x_axis.x, m.x_axis.y, m.x_axis.z, m.x_axis.w},
                                          {m.y_axis.x, m.y_axis.y, m.y_axis.z, m.y_axis.w},
                                          {m.z_axis.x, m.z_axis.y, m.z_axis.z, m.z_axis.w},
                                          {m.w_axis.x, m.w_axis.y, m.w_axis.z, m.w_axis.w}}};
    light.cascades[i].texel_size = g.cascades[i].texel_size;
    light.cascades[i].far_bound = g.cascades[i].far_bound;
  }
  return light;
}

// Built from the encoded record, not from DistanceFog. Device and port thus start from the same
// coefficients, and a mismatch points at the fog evaluation and not at the encoding.
ref::FogParams params(const Fog& f) {
  ref::FogParams p;
  p.base_color = {f.base_color.x, f.base_color.y, f.base_color.z, f.base_color.w};
  p.directional_light_color = {f.directional_light_color.x, f.directional_light_color.y, f.directional_light_color.z,
                               f.directional_light_color.w};
  p.be = {f.be.x, f.be.y, f.be.z};
  p.directional_light_exponent = f.directional_light_exponent;
  p.bi = {f.bi.x, f.bi.y, f.bi.z};
  p.mode = static_cast<std::uint32_t>(f.mode);
  return p;
}

// Positions across the quad at distance index i: the camera sits at the
// origin looking down -z.
std::vector<Vec4> quad_points() {
  std::vector<Vec4> out;
  // Rows outside and distances inside give point r * 40 + i, which is the texel order of the
  // strip, so the results can be appended to the image as they come.
  for (std::uint32_t r = 0; r < OFFSETS; ++r) {
    for (std::uint32_t i = 0; i < DISTANCES; ++i) {
      const float d = 5.0f * static_cast<float>(i + 1);
      // Runs from -0.2 d at r = 0 to +0.2 d at r = 7, which is 40 m to either side at 200 m. As
      // the offset grows with d, a row is one straight ray from the camera: along it the angle to
      // the sun is constant and just the distance changes.
      const float across = (static_cast<float>(r) / (OFFSETS - 1) - 0.5f) * 0.4f * d;
      out.push_back({across, 0.25f * across, -d, 0.0f});
    }
  }
  return out;
}

class FogGpu : public testing::ComputeProbeGpu {
public:
  FogGpu() : ComputeProbeGpu("distance fog") {
    add_shaders(fog_shader_library());
    add_shader("lit_checks/fog_probe.wesl", FOG_PROBE);
  }

  // Used for both the pipeline and the bind group in run(), so the binding numbers there must stay
  // in step. Bindings 5 and 6 take the cascade array and its sampler from make_shadow_maps.
  static render::BindGroupLayoutDescriptor view_layout() {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    return {"fog view",
            {render::layout_entry(0, c, BindingKind::UniformBuffer), render::layout_entry(1, c, BindingKind::UniformBuffer),
             render::layout_entry(5, c, BindingKind::Texture), render::layout_entry(6, c, BindingKind::Sampler),
             render::layout_entry(11, c, BindingKind::UniformBuffer), render::layout_entry(13, c, BindingKind::UniformBuffer)}};
  }
  std::variant<const render::ComputePipeline*, std::string> pipeline() {
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    defs.push_back({"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", render::ShaderDefValue::boolean(true)});
    defs.push_back({"SHADOW_FILTER_METHOD_HARDWARE_2X2", render::ShaderDefValue::boolean(true)});
    defs.push_back({"DISTANCE_FOG", render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = "lit_checks/fog_probe.wesl";
    d.layout = {view_layout(), probe_io_layout("fog probes")};
    d.stage = {shader("lit_checks/fog_probe.wesl"), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  // Must run before run(), which dereferences the three optionals filled here without testing
  // them. The maps, view and globals are the same for every law and sun, so one call serves all
  // the cases.
  void make_shadow_maps() {
    maps_ = shadowed_and_lit_cascades();
    render::ViewUniform v;
    // With identity matrices, view space equals world space. That is why the test can pass at.z to
    // the port as the view depth.
    v.clip_from_world = v.unjittered_clip_from_world = v.clip_from_view = fw::Mat4::IDENTITY;
    v.world_from_clip = v.world_from_view = v.view_from_world = v.view_from_clip = fw::Mat4::IDENTITY;
    v.world_position = {0, 0, 0};
    v.exposure = 1.0f;
    v.viewport = {0, 0, 64, 64};
    std::vector<std::byte> bytes(render::gpu_size<render::ViewUniform>());
    v.write_gpu(gpu_core::layout::RecordWriter::zeroed(bytes));
    view_ = device.create_buffer_with_data("view", bytes, gpu_core::buffer_usage::UNIFORM);
    const std::uint32_t globals[4] = {0, 0, 3, 0};
    globals_ = device.create_buffer_with_data("globals", std::as_bytes(std::span(globals)), gpu_core::buffer_usage::UNIFORM);
  }

  // Lights and fog change from case to case, so their buffers and the view group are made anew on
  // each call, while the view, globals and maps are reused.
  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const ViewLightsUniform& lights, const Fog& record,
                        const std::vector<Vec4>& inputs) {
    std::vector<std::byte> light_bytes(gpu_layout::LIGHTS_SIZE);
    write_view_lights(lights, RecordWriter::zeroed(light_bytes));
    const render::Buffer lights_buffer = device.create_buffer_with_data("lights", light_bytes, gpu_core::buffer_usage::UNIFORM);
    std::vector<std::byte> fog_bytes(FOG_RECORD_SIZE);
    record.write_gpu(gpu_core::layout::RecordWriter(fog_bytes));
    const render::Buffer fog_buffer = device.create_buffer_with_data("fog", fog_bytes, gpu_core::buffer_usage::UNIFORM);
    const render::BindGroupLayout layout = cache.get_bind_group_layout(view_layout());
    gpu_api::BindGroupDescriptor v;
    v.label = "fog view";
    v.layout = &layout.object;
    v.entries.push_back({0, {gpu_api::BufferBinding{&view_->object, 0, std::nullopt}}});
    v.entries.push_back({1, {gpu_api::BufferBinding{&lights_buffer.object, 0, std::nullopt}}});
    v.entries.push_back({5, {&maps_->view.object}});
    v.entries.push_back({6, {&maps_->sampler.object}});
    v.entries.push_back({11, {gpu_api::BufferBinding{&globals_->object, 0, std::nullopt}}});
    v.entries.push_back({13, {gpu_api::BufferBinding{&fog_buffer.object, 0, std::nullopt}}});
    const render::BindGroup view_group = device.create_bind_group(v);
    const render::Buffer in = storage_buffer("fog probe inputs", std::as_bytes(std::span(inputs)));
    const render::Buffer out = output_buffer(inputs.size());
    const render::BindGroup probe_group = buffer_group(probe_io_layout("fog probes"), {{0, &in}, {1, &out}});
    return dispatch(pipeline, {{0, &view_group}, {1, &probe_group}}, static_cast<std::uint32_t>((inputs.size() + 63) / 64), out,
                    inputs.size());
  }

private:
  std::optional<render::Buffer> view_, globals_;
  std::optional<CascadeMaps> maps_;
};

// Clamps first, so fogged colours brighter than 1 saturate at 255 instead of wrapping in the cast.
std::uint8_t unorm8(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

TEST(FogGpu, grey_quads_from_5_to_200_m_equal_the_port_under_every_law_and_sun) {
  FogGpu gpu;
  gpu.make_shadow_maps();
  auto p = gpu.pipeline();
  ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
  struct Law {
    const char* name;
    FogFalloff falloff;
  };
  const Law laws[] = {{"linear", FogFalloff::linear(20.0f, 150.0f)},
                      {"exponential", FogFalloff::exponential(0.012f)},
                      {"exponential_squared", FogFalloff::exponential_squared(0.0014f * 6.0f)},
                      {"atmospheric", FogFalloff::atmospheric({0.012f, 0.009f, 0.006f}, {0.004f, 0.008f, 0.012f})}};
  const std::vector<Vec4> points = quad_points();
  const std::filesystem::path dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  // Accumulated over the shadowed cases of all laws, to prove at the end that the shadow path was
  // exercised.
  std::size_t shadowed = 0;
  for (const Law& law : laws) {
    for (const Sun sun : {Sun::InView, Sun::Behind, Sun::InViewShadowed}) {
      SCOPED_TRACE(std::string(law.name) + ", " + sun_name(sun));
      DistanceFog fog;
      fog.color = fw::Color::srgba(0.59f, 0.69f, 0.74f, 1.0f);
      fog.directional_light_color = fw::Color::linear_rgba(1.0f, 0.9f, 0.7f, 0.5f);
      fog.directional_light_exponent = 8.0f;
      fog.falloff = law.falloff;
      // Encoded once per case and given to both the device and the port.
      const Fog record = fog_record(fog);
      const ViewLightsUniform lights = view_lights(sun);
      const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), lights, record, points);
      // The dispatch above still happens, so the software back end records all twelve passes. The
      // comparison is left out because its outputs read zero.
      if (!render::testing::PipelineTestGpu::drawing()) continue;
      const ref::DirectionalShadowLight shadow = shadow_light(lights);
      // Stands in for the sampled cascade maps: layer 0 returns 0 (shadowed) and the other layer 1
      // (lit), the same outcome as the two constant depth layers on the device.
      const ref::ShadowMapRead read = [](ref::Vec2, float, std::int32_t layer, float) { return layer == 0 ? 0.0f : 1.0f; };
      std::vector<std::uint8_t> pixels;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const ref::Vec3 at{points[i].x, points[i].y, points[i].z};
        const float len = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
        float factor = 1.0f;
        if (sun == Sun::InViewShadowed) {
          // The third argument is the unit vector from the point back to the camera. The division
          // is sound because the nearest point is 5 m away.
          factor = ref::fetch_directional_shadow(shadow, {at.x, at.y, at.z, 1.0f}, {-at.x / len, -at.y / len, -at.z / len},
                                                 at.z, read);
          if (factor < 0.5f) ++shadowed;
        }
        const ref::FogDirectionalLight light{sun_direction(sun), SUN_COLOUR, factor};
        const Vec4 want = ref::apply_fog(params(record), GREY, at, {0, 0, 0}, 1.0f, std::span(&light, 1));
        const float g[4] = {got[i].x, got[i].y, got[i].z, got[i].w}, e[4] = {want.x, want.y, want.z, want.w};
        // The short circuit means wrong grows just for lanes outside the tolerance. The first
        // three of a case are printed, while the full count reaches the check after the loop.
        for (int j = 0; j < 4; ++j)
          if (std::abs(g[j] - e[j]) > 1.0f / 255.0f && wrong++ < 3)
            ADD_FAILURE() << "point " << i << " lane " << j << ": device " << g[j] << ", port " << e[j];
        for (const float c : {got[i].x, got[i].y, got[i].z}) pixels.push_back(unorm8(c));
        pixels.push_back(255);
      }
      EXPECT_EQ(wrong, 0u);
      (void)fw::write_png(fw::Image::create({DISTANCES, OFFSETS, 1}, fw::TextureDimension::D2, pixels,
                                            fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                          dir / (std::string("fog_") + law.name + "_" + sun_name(sun) + ".png"));
    }
  }
  // Without drawing, no point was compared and the count is still zero, so the check would fail
  // there.
  if (render::testing::PipelineTestGpu::drawing()) {
    EXPECT_GT(shadowed, 0u) << "some quads lie in the sun's shadow";
  }
  render::testing::PipelineTestGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
