// Hair coverage on this run's GPU: the wardrobe hair texture drawn as one
// card filling a 256 x 512 target, texel for pixel (nearest sampling at the
// texel centres, so the C++ reference reads the texture's bytes directly).
//
//   4x MSAA, alpha to coverage (the state the hair specialisation sets for
//   main passes): the resolved coverage of each pixel follows the texture's
//   alpha, mean error at most 1/8 over the card, and partial coverage
//   exists; the same draw without the flag covers every pixel whole.
//   1 sample, the mask: exactly the pixels whose alpha reaches the cutoff.
//
// The fragment stage writes white with the texture's alpha (the coverage
// rule of "shaders/hair_cards.wesl"), or discards below the cutoff (the
// standard mask rule); PNGs of the three pictures go under the build tree.
// Pipelines and passes are made and validated on the software back end;
// pixels only on the Vulkan back end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "fw/image_io/png_writer.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/digitaltwin/hair/hair_texture.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

using render::testing::PipelineTestGpu;

// Draws one textured card through a small shader of its own and compares the pixels read back with
// the alpha bytes on the CPU. The fixture makes the hair texture once per test, and its draw
// method builds pipeline, texture, bind group and pass, then returns the red channel as coverage.
// The tests call draw before they ask whether the back end produces pixels, so that pipelines and
// passes are validated even where the comparison is skipped. An empty vector from draw means that
// no picture exists.
constexpr const char* SHADER_PATH = "hair_checks/coverage.wesl";
// The vertex stage needs no vertex buffer: indices 3, 4 and 5 become corners 0, 2 and 3. Clip y is
// flipped against uv y, so texture row 0 lands on the top row of the target and pixel (x, y) reads
// texel (x, y). The cutoff arrives as a whole percentage and is scaled to 0..1 in the shader.
constexpr const char* SHADER_SOURCE = R"(
import constants::ALPHA_CUTOFF_PERCENT;

@group(0) @binding(0) var hair_texture: texture_2d<f32>;
@group(0) @binding(1) var hair_sampler: sampler;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

// Six vertices, two triangles of the card: corners 0 1 2 and 0 2 3.
@vertex
fn vertex(@builtin(vertex_index) i: u32) -> VertexOutput {
    var k = i;
    if i == 3u { k = 0u; }
    if i > 3u { k = i - 2u; }
    let corner = vec2<f32>(f32(k == 1u || k == 2u), f32(k >= 2u));
    var out: VertexOutput;
    out.position = vec4<f32>(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
    out.uv = corner;
    return out;
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    let a = textureSampleLevel(hair_texture, hair_sampler, in.uv, 0.0).a;
    @if(HAIR_ALPHA_TO_COVERAGE) {
        return vec4<f32>(1.0, 1.0, 1.0, a);
    }
    @else {
        if a < f32(ALPHA_CUTOFF_PERCENT) * 0.01 { discard; }
        return vec4<f32>(1.0);
    }
}
)";

// In 8-bit alpha the limit falls between two bytes: 56 / 255 = 0.2196 is discarded and 57 / 255 =
// 0.2235 is drawn, so float rounding cannot move a texel across it.
constexpr std::uint32_t CUTOFF_PERCENT = 22;  // the hair mask's 0.22

class HairCoverageGpu : public ::testing::Test {
protected:
  PipelineTestGpu gpu{"hair coverage"};
  // Must stay declared before width and height, whose initialisers read it.
  HairTextureImage hair = make_hair_texture_image();
  std::uint32_t width = hair.width, height = hair.height;

  void SetUp() override { gpu.add_shader(SHADER_PATH, SHADER_SOURCE); }

  // Row-major RGBA, four bytes a texel with alpha last: at width 256, texel (3, 2) has its alpha
  // at byte (2 * 256 + 3) * 4 + 3 = 2063. Dividing by 255 matches how an Rgba8Unorm texture is
  // decoded, so the result compares directly with what the shader samples.
  float alpha(std::uint32_t x, std::uint32_t y) const {
    return static_cast<float>(hair.bytes[(std::size_t{y} * width + x) * 4 + 3]) / 255.0f;
  }

  // Draws the card; returns the (resolved) target's red channel, 0..1.
  std::vector<float> draw(std::uint32_t samples, bool coverage, const std::string& png) {
    const render::BindGroupLayoutDescriptor layout{
        "hair coverage",
        {render::layout_entry(0, render::shader_stage::FRAGMENT, gpu_core::BindingKind::Texture),
         render::layout_entry(1, render::shader_stage::FRAGMENT, gpu_core::BindingKind::Sampler)}};
    render::RenderPipelineDescriptor d;
    d.label = "hair coverage";
    d.layout = {layout};
    render::ShaderDefs defs = {{"ALPHA_CUTOFF_PERCENT", gpu_core::shader::ShaderDefValue::uint32(CUTOFF_PERCENT)}};
    d.vertex.stage = {gpu.shader(SHADER_PATH), "vertex", defs, {}};
    // Pushed after the vertex stage was given its list, so this define reaches the fragment stage
    // alone. It selects the branch that outputs alpha; without it the shader compiles the discard
    // branch, also at four samples.
    if (coverage) defs.push_back({std::string(HAIR_ALPHA_TO_COVERAGE), gpu_core::shader::ShaderDefValue::boolean(true)});
    d.fragment = render::FragmentStateDescriptor{{gpu.shader(SHADER_PATH), "fragment", defs, {}},
                                                 {gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba8Unorm, 0xF, std::nullopt}}};
    d.sample_count = samples;
    // The shader define and this state have to go together: the define makes the shader output
    // alpha, and the state turns that alpha into a sample mask.
    d.alpha_to_coverage = coverage;
    const render::RenderPipeline* pipeline = gpu.ready_render_pipeline(d);
    // The empty result is harmless where the tests skip, and fails their size assertion where
    // pixels are expected.
    if (!pipeline) return {};

    // Size of the first level, 256 * 512 * 4 = 524288 bytes. The upload takes just this prefix of
    // hair.bytes, and the readback is later checked against the same number.
    const std::size_t level0 = std::size_t{width} * height * 4;
    const render::Texture texture = gpu.device.create_texture_with_data(
        gpu.queue,
        gpu_api::TextureDescriptor{.label = "hair texture",
                                   .size = {width, height, 1},
                                   .format = gpu_core::TextureFormat::Rgba8Unorm,
                                   .usage = gpu_core::texture_usage::TEXTURE_BINDING},
        gpu_api::TextureDataOrder::LayerMajor,
        std::as_bytes(std::span(hair.bytes).first(level0)));
    const render::TextureView texture_view = render::create_view(texture);
    const render::Sampler sampler = gpu.device.create_sampler({});
    const render::BindGroupLayout gpu_layout = gpu.cache.get_bind_group_layout(layout);
    gpu_api::BindGroupDescriptor g;
    g.label = "hair coverage";
    g.layout = &gpu_layout.object;
    g.entries.push_back({0, {&texture_view.object}});
    g.entries.push_back({1, {&sampler.object}});
    const render::BindGroup group = gpu.device.create_bind_group(g);

    // Single-sampled and copyable, because the readback uses this texture in both modes: as the
    // resolve target at four samples, and as the attachment itself at one.
    const render::Texture resolved = gpu.device.create_texture(gpu_api::TextureDescriptor{
        .label = "hair coverage resolved",
        .size = {width, height, 1},
        .format = gpu_core::TextureFormat::Rgba8Unorm,
        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC});
    const render::TextureView resolved_view = render::create_view(resolved);
    // Declared outside the branch so that the view is still alive when the pass below takes its
    // address.
    std::optional<render::Texture> multisampled;
    std::optional<render::TextureView> multisampled_view;
    if (samples > 1) {
      multisampled = gpu.device.create_texture(gpu_api::TextureDescriptor{.label = "hair coverage samples",
                                                                          .size = {width, height, 1},
                                                                          .sample_count = samples,
                                                                          .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                                          .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
      multisampled_view = render::create_view(*multisampled);
    }
    // The block that follows ends the render pass by destroying the pass object; the encoder can
    // be finished only after that.
    auto encoder = gpu.device.device.create_command_encoder("hair coverage");
    {
      gpu_api::RenderPassColorAttachment color{multisampled_view ? &multisampled_view->object : &resolved_view.object};
      // Resolving averages the samples of a pixel: two white samples out of four over the black
      // clear give about 0.5.
      if (multisampled_view) color.resolve_target = &resolved_view.object;
      color.load = gpu_core::LoadOpKind::Clear;
      color.clear_value = {0, 0, 0, 1};
      render::TrackedRenderPass pass(gpu.device,
                                     encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"hair coverage", {color}}));
      pass.set_render_pipeline(*pipeline);
      pass.set_bind_group(0, group);
      pass.draw(0, 6, 0, 1);
    }
    (void)gpu.queue.queue.submit(std::move(encoder).finish());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
    PipelineTestGpu::expect_no_validation_errors();
    if (!PipelineTestGpu::drawing()) return {};

    const std::vector<std::byte> got = gpu.core().debug_read_texture(resolved.object.id());
    // A non-fatal check, since the ASSERT macros of GoogleTest cannot be used in a function that
    // returns a value.
    EXPECT_EQ(got.size(), level0);
    std::vector<std::uint8_t> got8(got.size());
    std::transform(got.begin(), got.end(), got8.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
    const auto dir = std::filesystem::path(KELVO_TEST_PNG_DIR);
    std::filesystem::create_directories(dir);
    (void)fw::write_png(fw::Image::create({width, height, 1}, fw::TextureDimension::D2, got8,
                                          fw::TextureFormat::Rgba8Unorm, fw::RenderAssetUsages::all()),
                        dir / png);
    // One channel is enough, because the shader writes white: red is the covered share of the
    // pixel, 0 or 1 with a single sample.
    std::vector<float> red(std::size_t{width} * height);
    for (std::size_t i = 0; i < red.size(); ++i) red[i] = static_cast<float>(got8[i * 4]) / 255.0f;
    return red;
  }
};

TEST_F(HairCoverageGpu, four_samples_with_alpha_to_coverage_resolve_to_the_texture_alpha) {
  const std::vector<float> on = draw(4, true, "hair_coverage_4x.png");
  const std::vector<float> off = draw(4, false, "hair_coverage_4x_without_flag.png");
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  ASSERT_EQ(on.size(), std::size_t{width} * height);
  ASSERT_EQ(off.size(), on.size());
  double error = 0;
  std::size_t partial = 0, translucent = 0, off_partial = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      const float a = alpha(x, y);
      // Four samples can express just 0, 1/4, 1/2, 3/4 and 1. Rounding to the nearest step misses
      // by at most 1/8, and rounding down by less than 1/4, so the limit is put on the mean and
      // not on single pixels.
      error += std::fabs(on[i] - a);
      if (a > 0.1f && a < 0.9f) ++translucent;
      // Counted from the picture, while translucent is counted from the texture. The steps 1/4,
      // 1/2 and 3/4 fall inside this range.
      if (on[i] > 0.1f && on[i] < 0.9f) ++partial;
      // Without the flag a drawn pixel is covered whole, whatever its alpha.
      if (off[i] > 0.01f && off[i] < 0.99f) ++off_partial;
    }
  }
  const double mean = error / static_cast<double>(on.size());
  EXPECT_LE(mean, 1.0 / 8.0) << "picture in hair_coverage_4x.png";
  // Guards the next check, which would mean little for a texture with hardly any soft texels. Half
  // is demanded there because an alpha such as 0.12 may resolve to no covered sample at all.
  ASSERT_GT(translucent, 1000u) << "the texture has soft strand edges to test with";
  EXPECT_GT(partial, translucent / 2) << "alpha became partial coverage";
  EXPECT_EQ(off_partial, 0u);
}

TEST_F(HairCoverageGpu, one_sample_with_the_mask_draws_exactly_the_pixels_at_or_above_the_cutoff) {
  const std::vector<float> got = draw(1, false, "hair_mask_1x.png");
  if (!PipelineTestGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  ASSERT_EQ(got.size(), std::size_t{width} * height);
  // The same float arithmetic as in the shader. The shader discards below the value, so equality
  // counts as drawn here too.
  const float cutoff = static_cast<float>(CUTOFF_PERCENT) * 0.01f;
  std::size_t wrong = 0, drawn = 0, edges = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool want = alpha(x, y) >= cutoff;
      const bool have = got[std::size_t{y} * width + x] > 0.5f;
      drawn += have;
      // An edge pixel: drawn with a neighbour that is not.
      if (want && x + 1 < width && alpha(x + 1, y) < cutoff) ++edges;
      // The increment sits in the condition so that all mismatches are counted but no more than
      // five are printed.
      if (want != have && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") alpha " << alpha(x, y);
    }
  }
  EXPECT_EQ(wrong, 0u) << "picture in hair_mask_1x.png";
  // Together with the edge count this rules out a trivial match, such as a blank picture against a
  // fully transparent texture.
  EXPECT_GT(drawn, 0u);
  EXPECT_GT(edges, 100u) << "the cutoff crosses many strand edges";
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
