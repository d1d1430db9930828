// Screen-space reflections on this run's device: a mirror floor under a
// bright box, seen by a camera looking along the floor. The depth and lit
// colour the prepass and lighting would leave are built on the CPU and
// uploaded; every floor pixel then runs the reflection shader's
// evaluate_ssr (the view's 44-byte record, the march through the depth,
// the colour read at the hit) along the floor's mirror direction, and the
// result must match the C++ depth march over the same depth followed by a
// bilinear read of the same colour: hit or miss alike on at least 98 % of
// the pixels and, where both hit, colour within 3/255 (the rest sit on
// silhouettes, where a last-bit difference in a step flips a hit). Both
// depth lookups are checked: texel loads interpolated by the shader, and
// the pass's linear and nearest samplers (FLOAT32_FILTERABLE devices). The
// reflections are written as PNGs. On the software back end the pipelines
// are made and the passes recorded only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compute_probe.hpp"
#include "cpu_depth_image.hpp"
#include "kelvo/lit_renderer/testing/box_on_ground.hpp"
#include "fw/image_io/png_writer.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/reference/raymarch.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using Vec4 = render::shader_reference::Vec4;

constexpr std::uint32_t W = 128, H = 96;
constexpr float NEAR = 0.1f;
constexpr float ASPECT = static_cast<float>(W) / static_cast<float>(H);
constexpr float FOCAL = 1.7320508f;  // 60 degrees vertical
constexpr float COLOUR_TOLERANCE = 3.0f / 255.0f;

constexpr const char* PROBE = R"(
import volmar_pbr::ssr::evaluate_ssr;

@group(1) @binding(0) var<storage, read> probe_inputs: array<vec4<f32>>;
@group(1) @binding(1) var<storage, read_write> probe_outputs: array<vec4<f32>>;

// Two inputs per floor pixel: (position, unused), (mirror direction, jitter).
@compute @workgroup_size(64)
fn probe(@builtin(global_invocation_id) gid: vec3<u32>) {
    if gid.x * 2u >= arrayLength(&probe_inputs) {
        return;
    }
    let p = probe_inputs[gid.x * 2u];
    let r = probe_inputs[gid.x * 2u + 1u];
    probe_outputs[gid.x] = evaluate_ssr(r.xyz, p.xyz, r.w);
}
)";

// The camera sits at the origin looking down -z; the floor is y = -0.5 and
// the box 0.5 m tall, 0.8 m wide and deep, 2.4 to 3.2 m ahead. The box is
// coloured by height (bright orange at the top, red at the base) so a hit
// read at the wrong place shows in the colour; the floor is dark grey.
struct Scene {
  std::vector<float> depth = std::vector<float>(std::size_t{W} * H, 0.0f);  // reverse Z, 0 = sky
  std::vector<std::uint8_t> colour = std::vector<std::uint8_t>(std::size_t{W} * H * 4, 0);
  std::vector<std::optional<ref::Vec3>> floor = std::vector<std::optional<ref::Vec3>>(std::size_t{W} * H);

  Scene() {
    const testing::BoxOnGround scene{-0.5f, {-0.4f, -0.5f, -3.2f}, {0.4f, 0.0f, -2.4f}};
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const auto hit = testing::trace_box_on_ground(scene, x, y, W, H, FOCAL);
        if (!hit) continue;
        const bool on_box = hit->box;
        const ref::Vec3 p{hit->position[0], hit->position[1], hit->position[2]};
        const std::size_t i = std::size_t{y} * W + x;
        depth[i] = NEAR / -p.z;
        std::uint8_t* c = &colour[i * 4];
        if (on_box) {
          const float h = std::clamp((p.y + 0.5f) / 0.5f, 0.0f, 1.0f);
          c[0] = 240;
          c[1] = static_cast<std::uint8_t>(40.0f + 160.0f * h);
          c[2] = static_cast<std::uint8_t>(20.0f + 40.0f * h);
        } else {
          c[0] = c[1] = c[2] = 30;
          floor[i] = p;
        }
        c[3] = 255;
      }
    }
  }

  // The shader's lookups: nearest and bilinear over clamped texels.
  ref::DepthImage image() const { return testing::cpu_depth_image(depth, W, H); }
  // The colour sampler: bilinear, clamped to the edge.
  ref::Vec3 colour_at(ref::Vec2 uv) const {
    const float cx = uv.x * W - 0.5f, cy = uv.y * H - 0.5f;
    const float bx = std::floor(cx), by = std::floor(cy);
    const float fx = cx - bx, fy = cy - by;
    auto at = [&](std::int32_t x, std::int32_t y, int ch) {
      x = std::clamp(x, 0, static_cast<std::int32_t>(W) - 1);
      y = std::clamp(y, 0, static_cast<std::int32_t>(H) - 1);
      return static_cast<float>(colour[(static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4 + ch]) / 255.0f;
    };
    const auto tx = static_cast<std::int32_t>(bx), ty = static_cast<std::int32_t>(by);
    float out[3];
    for (int ch = 0; ch < 3; ++ch) {
      const float top = at(tx, ty, ch) * (1.0f - fx) + at(tx + 1, ty, ch) * fx;
      const float bottom = at(tx, ty + 1, ch) * (1.0f - fx) + at(tx + 1, ty + 1, ch) * fx;
      out[ch] = top * (1.0f - fy) + bottom * fy;
    }
    return {out[0], out[1], out[2]};
  }
};

ref::Vec3 world_to_ndc(ref::Vec3 p) {
  const float w = -p.z;
  return {FOCAL / ASPECT * p.x / w, FOCAL * p.y / w, NEAR / w};
}

// The mirror direction of the floor for the camera ray through p.
ref::Vec3 mirror(ref::Vec3 p) {
  const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  return {p.x / l, -p.y / l, p.z / l};
}

// A per-pixel jitter in [0, 1), fixed for the run.
float jitter_of(std::uint32_t pixel) { return static_cast<float>((pixel * 37u) % 64u) / 64.0f; }

// evaluate_ssr on the CPU: (colour, 0) on a hit, (0, 0, 0, 1) on a miss.
Vec4 port_evaluate_ssr(const Scene& scene, ref::Vec3 p, ref::Vec3 r, float jitter,
                       const ssr::ScreenSpaceReflectionsUniform& s) {
  ref::DepthRayMarch m = ref::depth_ray_march_new_from_depth({static_cast<float>(W), static_cast<float>(H)});
  m.ray_start_cs = world_to_ndc(p);
  const float l = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  const ref::Vec3 n{r.x / l, r.y / l, r.z / l};
  ref::depth_ray_march_to_cs_dir_impl(m, {FOCAL / ASPECT * n.x, FOCAL * n.y, 0.0f, -n.z}, true);
  m.linear_steps = s.linear_steps;
  m.linear_march_exponent = s.linear_march_exponent;
  m.bisection_steps = s.bisection_steps;
  m.use_secant = s.use_secant != 0;
  m.depth_thickness_linear_z = s.thickness;
  m.jitter = jitter;
  m.march_behind_surfaces = false;
  const ref::DepthRayMarchResult hit = ref::depth_ray_march_march(m, scene.image(), NEAR);
  if (!hit.hit) return {0, 0, 0, 1};
  const ref::Vec3 c = scene.colour_at(hit.hit_uv);
  return {c.x, c.y, c.z, 0};
}

class SsrGpu : public testing::ComputeProbeGpu {
public:
  SsrGpu() : ComputeProbeGpu("screen-space reflections") {
    add_shaders(render_passes::fullscreen_shader_library());
    add_shader("lit_checks/ssr_probe.wesl", PROBE);
  }

  static render::BindGroupLayoutDescriptor view_layout() {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    render::BindGroupLayoutEntry depth = render::layout_entry(20, c, BindingKind::Texture);
    depth.sample_type = render::TextureSampleType::Depth;
    return {"ssr probe view",
            {render::layout_entry(0, c, BindingKind::UniformBuffer), render::layout_entry(15, c, BindingKind::UniformBuffer),
             depth}};
  }
  static render::BindGroupLayoutDescriptor colour_layout() {
    using gpu_core::BindingKind;
    const std::uint32_t c = render::shader_stage::COMPUTE;
    render::BindGroupLayoutEntry nearest = render::layout_entry(3, c, BindingKind::Sampler);
    nearest.sampler_type = render::SamplerBindingType::NonFiltering;
    return {"ssr probe colour",
            {render::layout_entry(0, c, BindingKind::Texture), render::layout_entry(1, c, BindingKind::Sampler),
             render::layout_entry(2, c, BindingKind::Sampler), nearest}};
  }
  std::variant<const render::ComputePipeline*, std::string> pipeline(bool depth_samplers) {
    render::ShaderDefs defs;
    configure_light_shader_limits(defs);
    for (const std::string& name : ssr::ssr_shader_definitions(0, false, depth_samplers))
      defs.push_back({name, render::ShaderDefValue::boolean(true)});
    render::ComputePipelineDescriptor d;
    d.label = "lit_checks/ssr_probe.wesl";
    d.layout = {view_layout(), probe_io_layout("ssr probes"), colour_layout()};
    d.stage = {shader("lit_checks/ssr_probe.wesl"), "probe", defs, {}};
    return compute_pipeline(std::move(d));
  }

  std::vector<Vec4> run(const render::ComputePipeline& pipeline, const Scene& scene,
                        const ssr::ScreenSpaceReflectionsUniform& settings, const std::vector<Vec4>& inputs) {
    const render::ViewUniform v = testing::box_on_ground_view(W, H, FOCAL, NEAR);
    std::vector<std::byte> view_bytes(render::gpu_size<render::ViewUniform>());
    v.write_gpu(gpu_core::layout::RecordWriter::zeroed(view_bytes));
    const render::Buffer view = device.create_buffer_with_data("view", view_bytes, gpu_core::buffer_usage::UNIFORM);
    std::vector<std::byte> record(48);
    settings.write_gpu(gpu_core::layout::RecordWriter::zeroed(record));
    const render::Buffer ssr_buffer = device.create_buffer_with_data("ssr settings", record, gpu_core::buffer_usage::UNIFORM);
    gpu_api::TextureDescriptor t;
    t.label = "prepass depth";
    t.size = {W, H, 1};
    t.format = fw::TextureFormat::Depth32Float;
    t.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST;
    const render::Texture depth =
        device.create_texture_with_data(queue, t, gpu_api::TextureDataOrder::LayerMajor, std::as_bytes(std::span(scene.depth)));
    const render::TextureView depth_view = render::create_view(depth, {});
    t.label = "lit colour";
    t.format = fw::TextureFormat::Rgba8Unorm;
    const render::Texture colour =
        device.create_texture_with_data(queue, t, gpu_api::TextureDataOrder::LayerMajor, std::as_bytes(std::span(scene.colour)));
    const render::TextureView colour_view = render::create_view(colour, {});
    const render::Sampler colour_sampler = device.create_sampler(ssr::ssr_color_sampler());
    const render::Sampler linear = device.create_sampler(ssr::ssr_depth_linear_sampler());
    const render::Sampler nearest = device.create_sampler(ssr::ssr_depth_nearest_sampler());

    const render::BindGroupLayout layout = cache.get_bind_group_layout(view_layout());
    gpu_api::BindGroupDescriptor g;
    g.label = "ssr probe view";
    g.layout = &layout.object;
    g.entries.push_back({0, {gpu_api::BufferBinding{&view.object, 0, std::nullopt}}});
    g.entries.push_back({15, {gpu_api::BufferBinding{&ssr_buffer.object, 0, ssr::SSR_RECORD_SIZE}}});
    g.entries.push_back({20, {&depth_view.object}});
    const render::BindGroup view_group = device.create_bind_group(g);
    const render::BindGroupLayout colour_group_layout = cache.get_bind_group_layout(colour_layout());
    gpu_api::BindGroupDescriptor cg;
    cg.label = "ssr probe colour";
    cg.layout = &colour_group_layout.object;
    cg.entries = {{0, {&colour_view.object}}, {1, {&colour_sampler.object}}, {2, {&linear.object}}, {3, {&nearest.object}}};
    const render::BindGroup colour_group = device.create_bind_group(cg);
    const render::Buffer in = storage_buffer("ssr inputs", std::as_bytes(std::span(inputs)));
    const std::size_t n = inputs.size() / 2;
    const render::Buffer out = output_buffer(n);
    const render::BindGroup probe_group = buffer_group(probe_io_layout("ssr probes"), {{0, &in}, {1, &out}});
    return dispatch(pipeline, {{0, &view_group}, {1, &probe_group}, {2, &colour_group}},
                    static_cast<std::uint32_t>((n + 63) / 64), out, n);
  }
};

TEST(SsrGpu, a_mirror_floor_reflects_the_box_where_the_ported_depth_march_finds_it) {
  const Scene scene;
  const ssr::ScreenSpaceReflectionsUniform settings = ssr::ssr_uniform(ScreenSpaceReflections{});
  std::vector<Vec4> inputs;
  std::vector<std::uint32_t> pixels;
  for (std::uint32_t i = 0; i < W * H; ++i) {
    if (!scene.floor[i]) continue;
    const ref::Vec3 p = *scene.floor[i];
    const ref::Vec3 r = mirror(p);
    inputs.push_back({p.x, p.y, p.z, 0.0f});
    inputs.push_back({r.x, r.y, r.z, jitter_of(i)});
    pixels.push_back(i);
  }
  ASSERT_GT(pixels.size(), std::size_t{W} * H / 4);
  for (const bool depth_samplers : {false, true}) {
    SCOPED_TRACE(depth_samplers ? "depth samplers" : "texel loads");
    SsrGpu gpu;
    auto p = gpu.pipeline(depth_samplers);
    ASSERT_TRUE(std::holds_alternative<const render::ComputePipeline*>(p)) << std::get<std::string>(p);
    const std::vector<Vec4> got = gpu.run(*std::get<const render::ComputePipeline*>(p), scene, settings, inputs);
    render::testing::PipelineTestGpu::expect_no_validation_errors();
    if (!render::testing::PipelineTestGpu::drawing()) continue;
    std::vector<std::uint8_t> image = scene.colour;
    std::size_t agree = 0, hits_gpu = 0, hits_port = 0, bright_hits = 0;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
      const std::uint32_t i = pixels[k];
      const Vec4 want = port_evaluate_ssr(scene, *scene.floor[i], mirror(*scene.floor[i]), jitter_of(i), settings);
      const Vec4 g = got[k];
      const bool same_kind = (g.w < 0.5f) == (want.w < 0.5f);
      const bool close = std::abs(g.x - want.x) <= COLOUR_TOLERANCE && std::abs(g.y - want.y) <= COLOUR_TOLERANCE &&
                         std::abs(g.z - want.z) <= COLOUR_TOLERANCE;
      if (same_kind && close) ++agree;
      if (g.w < 0.5f) ++hits_gpu;
      if (want.w < 0.5f) ++hits_port;
      if (g.w < 0.5f && g.x > 0.8f) ++bright_hits;
      // The floor shows what it reflects, the rest stays as lit.
      if (g.w < 0.5f) {
        std::uint8_t* px = &image[std::size_t{i} * 4];
        for (int ch = 0; ch < 3; ++ch) {
          const float v = std::clamp(ch == 0 ? g.x : ch == 1 ? g.y : g.z, 0.0f, 1.0f);
          px[ch] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
        }
      }
    }
    const std::filesystem::path dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
    std::filesystem::create_directories(dir);
    (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, image, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::all()),
                        dir / (depth_samplers ? "ssr_mirror_floor_samplers.png" : "ssr_mirror_floor_loads.png"));
    EXPECT_GE(static_cast<double>(agree), 0.98 * static_cast<double>(pixels.size()))
        << agree << " of " << pixels.size() << " floor pixels agree";
    EXPECT_GT(hits_port, 100u) << "the box is mirrored in the floor";
    EXPECT_GT(bright_hits, 100u) << "and reads as the box's colour";
    EXPECT_LT(hits_gpu, pixels.size() / 2) << "the floor in front of the box reflects the sky";
  }
  if (!render::testing::PipelineTestGpu::drawing()) GTEST_SKIP() << "values only on the Vulkan back end";
}

}  // namespace
}  // namespace kelvo::lit_renderer
