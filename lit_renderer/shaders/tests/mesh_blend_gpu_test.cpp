// The blend rows of the mesh pipeline on this run's GPU: one fragment colour
// drawn over a cleared Rgba8Unorm target with the blend state the row gives
// the mesh pipeline's colour target, read back and compared with the row's
// equation written out in C++:
//
//   premultiplied  c = s + (1 − sa) d
//   add            the premultiplied state with the (rgb · a, 0) the
//                  shader hands it: c = s + d
//   multiply       c = d s + (1 − sa) d
//   alpha          c = sa s + (1 − sa) d
//   alpha (every row)  a = sa + (1 − sa) da
//
// The unorm target clamps the sum to 0..1 (the add row's red saturates).
// Tolerance 1/255 + the target's rounding. A PNG of the four rows side by
// side goes under the build tree. Pixels only on the Vulkan back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fw/image_io/png_writer.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::PipelineTestGpu;
using Rgba = std::array<float, 4>;

constexpr std::uint32_t SIZE = 8;
// The clear colour, exact in eight bits so the reference reads what the
// target holds.
constexpr Rgba BACKGROUND = {204.0f / 255.0f, 102.0f / 255.0f, 51.0f / 255.0f, 153.0f / 255.0f};

struct Row {
  const char* name;
  unsigned field;
  Rgba source;  // what the fragment stage writes
  Rgba (*reference)(const Rgba& s, const Rgba& d);
};

float over_alpha(const Rgba& s, const Rgba& d) { return s[3] + (1.0f - s[3]) * d[3]; }

Rgba premultiplied(const Rgba& s, const Rgba& d) {
  return {s[0] + (1.0f - s[3]) * d[0], s[1] + (1.0f - s[3]) * d[1], s[2] + (1.0f - s[3]) * d[2], over_alpha(s, d)};
}
Rgba multiply(const Rgba& s, const Rgba& d) {
  return {d[0] * s[0] + (1.0f - s[3]) * d[0], d[1] * s[1] + (1.0f - s[3]) * d[1], d[2] * s[2] + (1.0f - s[3]) * d[2],
          over_alpha(s, d)};
}
Rgba straight(const Rgba& s, const Rgba& d) {
  return {s[3] * s[0] + (1.0f - s[3]) * d[0], s[3] * s[1] + (1.0f - s[3]) * d[1], s[3] * s[2] + (1.0f - s[3]) * d[2],
          over_alpha(s, d)};
}

using K = MeshPipelineKey;
// Sources the shader's premultiply step would hand each row: premultiplied
// colours (rgb ≤ a) for the premultiplied and multiply rows, rgb · a with
// alpha 0 for the additive mode.
const Row ROWS[] = {
    {"premultiplied", K::BLEND_PREMULTIPLIED_ALPHA, {0.3f, 0.15f, 0.45f, 0.6f}, premultiplied},
    {"add", K::BLEND_PREMULTIPLIED_ALPHA, {0.35f, 0.2f, 0.05f, 0.0f}, premultiplied},
    {"multiply", K::BLEND_MULTIPLY, {0.25f, 0.5f, 0.1f, 0.5f}, multiply},
    {"alpha", K::BLEND_ALPHA, {0.9f, 0.2f, 0.6f, 0.3f}, straight},
};

std::string shader_source(const Rgba& c) {
  char colour[128];
  std::snprintf(colour, sizeof colour, "vec4<f32>(%.6f, %.6f, %.6f, %.6f)", static_cast<double>(c[0]),
                static_cast<double>(c[1]), static_cast<double>(c[2]), static_cast<double>(c[3]));
  return std::string(R"(
@vertex
fn vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fragment() -> @location(0) vec4<f32> {
    return )") + colour + R"(;
}
)";
}

TEST(MeshBlendGpu, each_blend_row_combines_the_fragment_with_the_target_as_its_equation_says) {
  PipelineTestGpu gpu("mesh blend");
  std::vector<std::uint8_t> picture(std::size(ROWS) * SIZE * SIZE * 4);
  const std::uint32_t picture_width = static_cast<std::uint32_t>(std::size(ROWS)) * SIZE;
  for (std::size_t r = 0; r < std::size(ROWS); ++r) {
    const Row& row = ROWS[r];
    SCOPED_TRACE(row.name);
    const MeshBlendRow blend = mesh_blend_row(row.field);
    ASSERT_TRUE(blend.blend.has_value());
    const std::string path = std::string("lit_checks/blend_") + row.name + ".wesl";
    gpu.add_shader(path, shader_source(row.source));

    render::RenderPipelineDescriptor d;
    d.label = std::string(blend.label);
    d.vertex.stage = {gpu.shader(path), "vertex", {}, {}};
    gpu_core::ColorTargetState target;
    target.format = gpu_core::TextureFormat::Rgba8Unorm;
    target.blend = blend.blend;  // what the mesh pipeline gives its colour target
    d.fragment = render::FragmentStateDescriptor{{gpu.shader(path), "fragment", {}, {}}, {target}};
    const render::RenderPipeline* pipeline = gpu.ready_render_pipeline(d);
    ASSERT_NE(pipeline, nullptr);

    const render::Texture texture = gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = "mesh blend target",
        .size = {SIZE, SIZE, 1},
        .format = gpu_core::TextureFormat::Rgba8Unorm,
        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
    const render::TextureView view = render::create_view(texture);
    auto encoder = gpu.device.device.create_command_encoder("mesh blend");
    {
      gpu_api::RenderPassColorAttachment color{&view.object};
      color.load = gpu_core::LoadOpKind::Clear;
      color.clear_value = {BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], BACKGROUND[3]};
      render::TrackedRenderPass pass(gpu.device,
                                     encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"mesh blend", {color}}));
      pass.set_render_pipeline(*pipeline);
      pass.draw(0, 3, 0, 1);
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    PipelineTestGpu::expect_no_validation_errors();
    if (!PipelineTestGpu::drawing()) continue;

    const std::vector<std::byte> got = gpu.core().debug_read_texture(texture.object.id());
    ASSERT_EQ(got.size(), std::size_t{SIZE} * SIZE * 4);
    const Rgba want = row.reference(row.source, BACKGROUND);
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < std::size_t{SIZE} * SIZE; ++p) {
      for (std::size_t c = 0; c < 4; ++c) {
        const float have = static_cast<float>(got[p * 4 + c]) / 255.0f;
        if (std::fabs(have - std::clamp(want[c], 0.0f, 1.0f)) > 1.5f / 255.0f && wrong++ < 4) {
          ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << have << ", want " << want[c];
        }
      }
      const std::size_t x = r * SIZE + p % SIZE, y = p / SIZE;
      for (std::size_t c = 0; c < 4; ++c) {
        picture[(y * picture_width + x) * 4 + c] = static_cast<std::uint8_t>(got[p * 4 + c]);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
  std::filesystem::create_directories(dir);
  (void)fw::write_png(fw::Image::create({picture_width, SIZE, 1}, fw::TextureDimension::D2, picture,
                                        fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                      dir / "mesh_blend_rows.png");
}

}  // namespace
}  // namespace kelvo::lit_renderer
