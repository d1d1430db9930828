// Blend states of colour targets at pipeline creation: every factor and
// operation makes a pipeline (on the Vulkan run through the device, with
// validation on), min or max with a factor other than One is refused, and
// the second-source factors need dual-source blending and the first target.

#include <optional>
#include <string>
#include <vector>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

// Turns pipeline creation into one comparable value: make returns the error's message, or nullopt
// once the pipeline exists. A test can then check success and refusal with the same EXPECT_EQ.
class BlendStates : public CoreTest {
protected:
  // The fragment shader writes locations 0 and 1, so a test may describe up to two colour targets.
  // A nullopt entry keeps its slot but has no target, which lets a test put the interesting target
  // second.
  std::optional<std::string> make(const std::vector<std::optional<ColorTargetState>>& targets) {
    auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"m", R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      struct Out { @location(0) a: vec4f, @location(1) b: vec4f }
      @fragment fn fs() -> Out { return Out(vec4f(0.5), vec4f(0.25)); }
    )", {}});
    EXPECT_FALSE(m.error);
    RenderPipelineDescriptor pd;
    pd.vertex.module = m.id;
    pd.fragment = ProgrammableStage{m.id};
    pd.targets = targets;
    auto p = core->device_create_render_pipeline(device, pd);
    if (p.error) return p.error->message;
    // The pipeline is dropped straight away because the factor loop makes one per round. The
    // module stays until TearDown resets the core.
    core->render_pipeline_drop(p.id);
    return std::nullopt;
  }
};

// Sets only the blend state; format and write mask keep the defaults of ColorTargetState.
ColorTargetState target(BlendComponent colour, BlendComponent alpha) {
  ColorTargetState t;
  t.blend = BlendState{colour, alpha};
  return t;
}

TEST_F(BlendStates, every_factor_and_operation_makes_a_pipeline) {
  using F = BlendFactor;
  using O = BlendOperation;
  // These are the thirteen factors that need no second source. The four Src1 factors depend on a
  // device feature and are tried in the last test.
  const F factors[] = {F::Zero,     F::One,         F::Src,       F::OneMinusSrc,       F::SrcAlpha,
                       F::OneMinusSrcAlpha, F::Dst, F::OneMinusDst, F::DstAlpha,          F::OneMinusDstAlpha,
                       F::SrcAlphaSaturated, F::Constant, F::OneMinusConstant};
  for (const F f : factors) {
    // Each factor as source of colour and destination of alpha, and the
    // other way round, on two targets.
    const std::optional<std::string> err =
        make({target({f, F::OneMinusSrcAlpha, O::Add}, {F::One, f, O::Add}),
              target({F::One, f, O::ReverseSubtract}, {f, F::Zero, O::Subtract})});
    EXPECT_EQ(err, std::nullopt) << static_cast<int>(f);
  }
  // Min and Max are accepted when both factors are One. The empty second slot also shows that a
  // shader output without a target is allowed.
  EXPECT_EQ(make({target({F::One, F::One, O::Min}, {F::One, F::One, O::Max}), std::nullopt}), std::nullopt);
  EXPECT_EQ(make({ColorTargetState{TextureFormat::Rgba8Unorm, 0xF, BlendState::premultiplied_alpha_blending()},
                  ColorTargetState{TextureFormat::Rgba8Unorm, 0xF, BlendState::alpha_blending()}}),
            std::nullopt);
}

TEST_F(BlendStates, min_and_max_take_only_factors_of_one) {
  using F = BlendFactor;
  using O = BlendOperation;
  const std::string message = "Blend factors of a min or max operation must be One";
  struct Case {
    BlendComponent colour, alpha;
  };
  // Each row breaks the rule in one place: colour source, colour destination, alpha destination,
  // alpha source. The other component keeps its default, so the refusal must come from the factor
  // under test.
  const Case cases[] = {
      {{F::SrcAlpha, F::One, O::Min}, {}},
      {{F::One, F::Zero, O::Max}, {}},
      {{}, {F::One, F::OneMinusSrcAlpha, O::Min}},
      {{}, {F::Dst, F::One, O::Max}},
  };
  for (const Case& c : cases) {
    // The offending target sits behind an empty slot, so a check that looked at the first entry
    // only, or stopped at a nullopt, would miss it.
    EXPECT_EQ(make({std::nullopt, target(c.colour, c.alpha)}), message);
  }
}

TEST_F(BlendStates, second_source_factors_need_dual_source_blending_on_the_first_target) {
  using F = BlendFactor;
  using O = BlendOperation;
  // The answer is read from the device. SetUp requests all the adapter's features, so the branch
  // taken depends on the back end of this run.
  const bool dual_source = (core->device_features(device).webgpu & feature::DUAL_SOURCE_BLENDING) != 0;
  auto make_dual = [&](std::vector<std::optional<ColorTargetState>> targets) -> std::optional<std::string> {
    // Without the feature the module itself is refused; a one-output module
    // then shows the pipeline's own refusal.
    const char* two = R"(
      enable dual_source_blending;
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      struct Out { @location(0) @blend_src(0) a: vec4f, @location(0) @blend_src(1) b: vec4f }
      @fragment fn fs() -> Out { return Out(vec4f(0.5), vec4f(0.25)); }
    )";
    const char* one = R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(0.5); }
    )";
    auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"m", dual_source ? two : one, {}});
    EXPECT_FALSE(m.error);
    RenderPipelineDescriptor pd;
    pd.vertex.module = m.id;
    pd.fragment = ProgrammableStage{m.id};
    pd.targets = std::move(targets);
    auto p = core->device_create_render_pipeline(device, pd);
    if (p.error) return p.error->message;
    core->render_pipeline_drop(p.id);
    return std::nullopt;
  };
  for (const F f : {F::Src1, F::OneMinusSrc1, F::Src1Alpha, F::OneMinusSrc1Alpha}) {
    const std::optional<std::string> err = make_dual({target({F::One, f, O::Add}, {F::Zero, F::One, O::Add})});
    if (dual_source) EXPECT_EQ(err, std::nullopt) << static_cast<int>(f);
    else EXPECT_EQ(err, "Blend factors of the second source need the DUAL_SOURCE_BLENDING feature") << static_cast<int>(f);
  }
  if (dual_source) {
    // This uses make, whose shader has two ordinary outputs, because a dual-source shader writes
    // location 0 only. The first target is valid, so the message must come from the Src1 factor on
    // the second one.
    EXPECT_EQ(make({target({F::One, F::One, O::Add}, {}), target({F::Src1, F::Zero, O::Add}, {})}),
              "Blend factors of the second source are for the first colour target only");
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
