// The hair highlights on this run's GPU: two cards that differ only in the
// primary strength (sheen.x) drawn through the highlight function of
// "shaders/hair_cards.wesl", against the same model written in C++.
//
// The card is bent like hair over a round head: across it (x) the normal
// swings from left to right, down it (y) the strands tilt from leaning
// away from the viewer to leaning towards it. One light up and to the
// right, the viewer straight in front. Each pixel writes the highlight per
// unit of light colour.
//
// Checks: every pixel within 2 % (+ 1e-4) of the C++ model; the growth from
// the first card to the second lies where the model puts it (its peak
// within one pixel of the model's, the same pixels above half of it); the
// second card's summed highlight over the first's is the model's ratio
// within 5 %. PNGs of both cards under the build tree. Pixels only on the
// Vulkan back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "fw/image_io/png_writer.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using render::testing::PipelineTestGpu;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

constexpr std::uint32_t WIDTH = 96, HEIGHT = 64;
constexpr const char* CARDS_PATH = "shaders/hair_cards.wesl";
constexpr const char* PROBE_PATH = "hair_checks/sheen.wesl";
// The card's geometry; the C++ model below spells the same.
constexpr const char* PROBE_SOURCE = R"(
import shaders::hair_cards::strand_highlights;

struct Probe {
    sheen: vec4<f32>,
    hair_color: vec4<f32>,
    light: vec4<f32>,
    size: vec4<f32>,
}
@group(0) @binding(0) var<uniform> probe: Probe;

@vertex
fn vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fragment(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let u = position.x / probe.size.x;
    let w = position.y / probe.size.y;
    let phi = (u - 0.5) * 2.4;
    let psi = (w - 0.5) * 1.6;
    let t = vec3<f32>(0.0, -cos(psi), sin(psi));
    let n = vec3<f32>(sin(phi), cos(phi) * sin(psi), cos(phi) * cos(psi));
    let c = strand_highlights(probe.sheen, t, n, vec3<f32>(0.0, 0.0, 1.0), probe.light.xyz, probe.hair_color.rgb);
    return vec4<f32>(c, 1.0);
}
)";

const Vec4 HAIR_COLOR = {0.35f, 0.22f, 0.12f, 1.0f};
// The card material's sheen at the top level, and the same with a doubled
// primary strength.
const Vec4 SHEEN_A = {0.26f, 0.025f, 0.035f, 0.6f};
const Vec4 SHEEN_B = {0.52f, 0.025f, 0.035f, 0.6f};

Vec3 normalize(Vec3 v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

const Vec3 LIGHT = normalize({0.45f, -0.35f, 0.82f});

// The shader's highlight model.
float strand_highlight(const Vec3& t, const Vec3& n, float shift, const Vec3& h, float exponent) {
  const Vec3 shifted = normalize({t[0] + n[0] * shift, t[1] + n[1] * shift, t[2] + n[2] * shift});
  const float c = dot(shifted, h);
  return std::pow(std::sqrt(std::max(1.0f - c * c, 0.0f)), exponent);
}

Vec3 model(const Vec4& s, std::uint32_t x, std::uint32_t y) {
  const float u = (static_cast<float>(x) + 0.5f) / WIDTH, w = (static_cast<float>(y) + 0.5f) / HEIGHT;
  const float phi = (u - 0.5f) * 2.4f, psi = (w - 0.5f) * 1.6f;
  const Vec3 t = {0.0f, -std::cos(psi), std::sin(psi)};
  const Vec3 n = {std::sin(phi), std::cos(phi) * std::sin(psi), std::cos(phi) * std::cos(psi)};
  const Vec3 v = {0.0f, 0.0f, 1.0f};
  const float sharpness = std::max(s[3], 0.05f);
  const float n_dot_l = std::clamp(dot(n, LIGHT), 0.0f, 1.0f);
  const Vec3 h = normalize({LIGHT[0] + v[0], LIGHT[1] + v[1], LIGHT[2] + v[2]});
  const float primary = s[0] * strand_highlight(t, n, s[1], h, 96.0f * sharpness);
  const float secondary = s[2] * strand_highlight(t, n, -2.0f * s[1], h, 24.0f * sharpness);
  Vec3 out;
  for (int c = 0; c < 3; ++c) out[c] = (primary + secondary * HAIR_COLOR[c]) * n_dot_l;
  return out;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HairSheenGpu : public ::testing::Test {
protected:
  PipelineTestGpu gpu{"hair sheen"};

  void SetUp() override {
    gpu.add_shaders(render::render_core_shader_library());
    gpu.add_shaders(render::globals_shader_library());
    gpu.add_shaders(render::mesh_shader_library());
    gpu.add_shaders(lit_renderer::pbr_shader_library());
    gpu.add_shader(CARDS_PATH, read(KELVO_HAIR_CARDS_SHADER));
    gpu.add_shader(PROBE_PATH, PROBE_SOURCE);
  }

  // The card drawn with `sheen`: the highlight per pixel, row by row.
  std::vector<Vec3> draw(const Vec4& sheen, const std::string& png) {
    const render::BindGroupLayoutDescriptor layout{
        "hair sheen", {render::layout_entry(0, render::shader_stage::FRAGMENT, gpu_core::BindingKind::UniformBuffer)}};
    render::ShaderDefs defs = {{"MATERIAL_BIND_GROUP", gpu_core::shader::ShaderDefValue::uint32(3)}};
    lit_renderer::configure_light_shader_limits(defs);
    render::RenderPipelineDescriptor d;
    d.label = "hair sheen";
    d.layout = {layout};
    d.vertex.stage = {gpu.shader(PROBE_PATH), "vertex", defs, {}};
    d.fragment = render::FragmentStateDescriptor{
        {gpu.shader(PROBE_PATH), "fragment", defs, {}},
        {gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba32Float, 0xF, std::nullopt}}};
    const render::RenderPipeline* pipeline = gpu.ready_render_pipeline(d);
    if (!pipeline) return {};
    const std::array<float, 16> probe = {sheen[0],      sheen[1],      sheen[2],      sheen[3],
                                         HAIR_COLOR[0], HAIR_COLOR[1], HAIR_COLOR[2], HAIR_COLOR[3],
                                         LIGHT[0],      LIGHT[1],      LIGHT[2],      0.0f,
                                         WIDTH,         HEIGHT,        0.0f,          0.0f};
    const render::Buffer buffer = gpu.device.create_buffer_with_data("hair sheen probe", std::as_bytes(std::span(probe)),
                                                                     gpu_core::buffer_usage::UNIFORM);
    const render::BindGroupLayout gpu_layout = gpu.cache.get_bind_group_layout(layout);
    gpu_api::BindGroupDescriptor g;
    g.label = "hair sheen";
    g.layout = &gpu_layout.object;
    g.entries.push_back({0, {gpu_api::BufferBinding{&buffer.object, 0, std::nullopt}}});
    const render::BindGroup group = gpu.device.create_bind_group(g);

    const render::Texture target = gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = "hair sheen target",
        .size = {WIDTH, HEIGHT, 1},
        .format = gpu_core::TextureFormat::Rgba32Float,
        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
    const render::TextureView view = render::create_view(target);
    auto encoder = gpu.device.device.create_command_encoder("hair sheen");
    {
      gpu_api::RenderPassColorAttachment color{&view.object};
      color.load = gpu_core::LoadOpKind::Clear;
      render::TrackedRenderPass pass(gpu.device,
                                     encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"hair sheen", {color}}));
      pass.set_render_pipeline(*pipeline);
      pass.set_bind_group(0, group);
      pass.draw(0, 3, 0, 1);
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    PipelineTestGpu::expect_no_validation_errors();
    if (!PipelineTestGpu::drawing()) return {};

    const std::vector<std::byte> bytes = gpu.core().debug_read_texture(target.object.id());
    const std::size_t n = std::size_t{WIDTH} * HEIGHT;
    EXPECT_EQ(bytes.size(), n * 16);
    if (bytes.size() < n * 16) return {};
    std::vector<Vec4> texels(n);
    std::memcpy(texels.data(), bytes.data(), n * 16);
    std::vector<Vec3> out(n);
    std::vector<std::uint8_t> picture(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        out[i][c] = texels[i][c];
        // Scaled so the brighter card's peak is near white.
        picture[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(texels[i][c] * 2.0f, 0.0f, 1.0f) * 255.0f + 0.5f);
      }
      picture[i * 4 + 3] = 255;
    }
    const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
    std::filesystem::create_directories(dir);
    (void)fw::write_png(fw::Image::create({WIDTH, HEIGHT, 1}, fw::TextureDimension::D2, picture,
                                          fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                        dir / png);
    return out;
  }
};

float sum(const Vec3& c) { return c[0] + c[1] + c[2]; }

TEST_F(HairSheenGpu, a_stronger_primary_grows_the_highlight_where_and_by_what_the_model_says) {
  const std::vector<Vec3> a = draw(SHEEN_A, "hair_sheen_a.png");
  const std::vector<Vec3> b = draw(SHEEN_B, "hair_sheen_b.png");
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  const std::size_t n = std::size_t{WIDTH} * HEIGHT;
  ASSERT_EQ(a.size(), n);
  ASSERT_EQ(b.size(), n);

  std::vector<float> want_growth(n), growth(n);
  double want_a = 0, want_b = 0, got_a = 0, got_b = 0;
  std::size_t off = 0;
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      const std::size_t i = std::size_t{y} * WIDTH + x;
      const Vec3 ma = model(SHEEN_A, x, y), mb = model(SHEEN_B, x, y);
      for (int c = 0; c < 3; ++c) {
        if (std::fabs(a[i][c] - ma[c]) > 0.02f * ma[c] + 1e-4f && off++ < 5) {
          ADD_FAILURE() << "card a (" << x << ", " << y << ") channel " << c << ": " << a[i][c] << ", model " << ma[c];
        }
        if (std::fabs(b[i][c] - mb[c]) > 0.02f * mb[c] + 1e-4f && off++ < 5) {
          ADD_FAILURE() << "card b (" << x << ", " << y << ") channel " << c << ": " << b[i][c] << ", model " << mb[c];
        }
      }
      want_growth[i] = sum(mb) - sum(ma);
      growth[i] = sum(b[i]) - sum(a[i]);
      want_a += sum(ma);
      want_b += sum(mb);
      got_a += sum(a[i]);
      got_b += sum(b[i]);
    }
  }
  EXPECT_EQ(off, 0u) << "pictures in hair_sheen_a.png and hair_sheen_b.png";

  // Where: the growth's peak and the pixels above half of it.
  const auto want_peak = static_cast<std::size_t>(std::max_element(want_growth.begin(), want_growth.end()) - want_growth.begin());
  const auto peak = static_cast<std::size_t>(std::max_element(growth.begin(), growth.end()) - growth.begin());
  ASSERT_GT(want_growth[want_peak], 0.05f) << "the model puts a visible highlight on the card";
  EXPECT_LE(std::abs(static_cast<long>(peak % WIDTH) - static_cast<long>(want_peak % WIDTH)), 1);
  EXPECT_LE(std::abs(static_cast<long>(peak / WIDTH) - static_cast<long>(want_peak / WIDTH)), 1);
  std::size_t band = 0, mismatched = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool want = want_growth[i] > 0.5f * want_growth[want_peak];
    const bool have = growth[i] > 0.5f * growth[peak];
    band += want;
    // Pixels right at the half level may go either way.
    if (want != have && std::fabs(want_growth[i] - 0.5f * want_growth[want_peak]) > 0.02f * want_growth[want_peak]) {
      ++mismatched;
    }
  }
  EXPECT_GT(band, 10u);
  EXPECT_LT(band, n / 2) << "a highlight, not a wash";
  EXPECT_EQ(mismatched, 0u);

  // By what: the ratio of the summed highlights.
  const double want_ratio = want_b / want_a, ratio = got_b / got_a;
  EXPECT_GT(want_ratio, 1.2) << "the primary carries a real share of the highlight";
  EXPECT_NEAR(ratio, want_ratio, 0.05 * want_ratio);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
