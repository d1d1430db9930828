// Dual-source blending on the device: a full-screen triangle whose fragment
// writes two sources at location 0, blended as src0 + dst * src1 over a
// cleared target, read back and compared with the same sum in C++. Run on
// an 8-bit and a half-float target, with the outputs as a struct (the sky
// pass's form). A device without the feature skips.

#include <cmath>
#include <cstring>

#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

constexpr const char* DUAL_SOURCE_WGSL = R"(
enable dual_source_blending;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let uv = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
}
struct Out {
  @location(0) @blend_src(0) add: vec4<f32>,
  @location(0) @blend_src(1) scale: vec4<f32>,
}
@fragment fn fs() -> Out {
  return Out(vec4<f32>(0.25, 0.125, 0.0, 0.0), vec4<f32>(0.5, 1.0, 0.25, 1.0));
}
)";

class VulkanDualSource : public VulkanTest {
public:
  // The triangle blended with colour (One, `dst`) and alpha (Zero, One)
  // over a W x W target of `format` cleared to `clear`; returns the texels.
  std::vector<std::byte> draw(TextureFormat format, Color clear, BlendFactor dst) {
    auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"dual source", DUAL_SOURCE_WGSL, {}});
    EXPECT_FALSE(m.error) << m.error->message;
    RenderPipelineDescriptor rp;
    rp.layout = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"dual source", {}, 0}).id;
    rp.vertex = ProgrammableStage{m.id};
    rp.fragment = ProgrammableStage{m.id};
    ColorTargetState target{format};
    target.blend = BlendState{{BlendFactor::One, dst, BlendOperation::Add},
                              {BlendFactor::Zero, BlendFactor::One, BlendOperation::Add}};
    rp.targets.push_back(target);
    auto pipeline = core->device_create_render_pipeline(device, rp);
    EXPECT_FALSE(pipeline.error) << pipeline.error->message;
    TextureDescriptor td;
    td.size = {W, W, 1};
    td.format = format;
    td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    TextureId texture_id = texture(td);
    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    RenderPassDescriptor pd;
    pd.color_attachments.push_back(
        ColorAttachment{core->texture_create_view(texture_id, {}).id, std::nullopt, std::nullopt, LoadOpKind::Clear, clear});
    auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
    EXPECT_FALSE(err);
    using Op = PassCommand::Op;
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.id.raw}));
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0}}));
    EXPECT_FALSE(core->render_pass_end(pass));
    submit(e);
    return core->debug_read_texture(texture_id);
  }

  static constexpr std::uint32_t W = 4;
};

float half_to_float(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const float mantissa = static_cast<float>(h & 0x3FF);
  const float magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024.0f + mantissa, exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

TEST_F(VulkanDualSource, the_second_source_scales_the_target_as_src0_plus_dst_times_src1) {
  if ((core->device_features(device).webgpu & feature::DUAL_SOURCE_BLENDING) == 0) GTEST_SKIP() << "no dual-source blending";
  // src0 = (0.25, 0.125, 0, 0), src1 = (0.5, 1, 0.25, 1); target alpha kept.
  const float clear[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  const float want_src1[3] = {0.25f + 0.5f * 0.5f, 0.125f + 0.5f * 1.0f, 0.0f + 0.5f * 0.25f};
  const float want_one_minus_src1[3] = {0.25f + 0.5f * 0.5f, 0.125f + 0.5f * 0.0f, 0.0f + 0.5f * 0.75f};
  struct Case {
    BlendFactor dst;
    const float* want;
  };
  for (const Case& c : {Case{BlendFactor::Src1, want_src1}, Case{BlendFactor::OneMinusSrc1, want_one_minus_src1}}) {
    for (TextureFormat format : {TextureFormat::Rgba8Unorm, TextureFormat::Rgba16Float}) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " dst " + std::to_string(static_cast<int>(c.dst)));
      const auto px = draw(format, Color{clear[0], clear[1], clear[2], clear[3]}, c.dst);
      const bool half = format == TextureFormat::Rgba16Float;
      ASSERT_EQ(px.size(), std::size_t{W} * W * (half ? 8 : 4));
      for (std::uint32_t i = 0; i < W * W; ++i) {
        for (int ch = 0; ch < 4; ++ch) {
          float got = 0.0f;
          if (half) {
            std::uint16_t h = 0;
            std::memcpy(&h, px.data() + (std::size_t{i} * 4 + ch) * 2, 2);
            got = half_to_float(h);
          } else {
            got = static_cast<float>(std::to_integer<int>(px[std::size_t{i} * 4 + ch])) / 255.0f;
          }
          const float want = ch < 3 ? c.want[ch] : clear[3];
          EXPECT_NEAR(got, want, half ? 1e-3f : 1.0f / 255.0f) << "texel " << i << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
