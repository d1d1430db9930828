/*
 * Tests how camera lighting decides on SSAO and SSR, which components it may remove later, and
 * when it logs. Most tests drive a simulated camera through repeated steps, feeding the commands
 * of one step back as the state seen by the next. The last test checks the cleanup commands
 * directly.
 */
#include "kelvo/engine/core/camera_lighting.hpp"

#include <gtest/gtest.h>

#include "fw/testing/log_capture.hpp"

namespace kelvo::engine {
namespace {

using S = LightingEffectStatus;
using Op = LightingCommand::Op;

// The default of 8 storage textures is enough for SSAO in the table below, while 4 is not, so a
// test that leaves it out is not held back by this limit.
DeviceCapabilities device(GpuBackend backend, std::uint32_t storage_textures = 8) {
  DeviceCapabilities caps;
  caps.state = DeviceState::Present;
  caps.backend = backend;
  caps.max_storage_textures_per_shader_stage = storage_textures;
  return caps;
}

// A camera as the world holds it; `step` runs the lighting step and applies
// its commands, the way the command queue would.
struct Cam {
  // Both effects start enabled, and nothing is managed or applied yet, as for a camera that the
  // step has not seen before.
  LightingCameraView v{.entity = fw::Entity::from_raw(3, 1), .effects = {{}, true, true}, .anti_aliasing = {}, .managed = {}, .applied = {}};

  // Only what the commands name is changed. Inserting SSAO or SSR does not set the prepass flags,
  // so a test that depends on prepasses arriving with an effect must set them itself.
  std::vector<LightingCommand> step(const DeviceCapabilities& caps) {
    auto cmds = camera_lighting_commands(caps, v);
    for (const auto& c : cmds) {
      switch (c.op) {
        case Op::InsertSsao: v.has_ssao = true; break;
        case Op::InsertSsr: v.has_ssr = true; break;
        case Op::InsertManaged: v.managed = c.managed; break;
        case Op::InsertApplied: v.applied = c.applied; break;
        case Op::RemoveTracking: v.managed.reset(); v.applied.reset(); break;
        case Op::Remove:
          switch (c.component) {
            case LightingComponent::Ssao: v.has_ssao = false; break;
            case LightingComponent::Ssr: v.has_ssr = false; break;
            case LightingComponent::DepthPrepass: v.has_depth_prepass = false; break;
            case LightingComponent::NormalPrepass: v.has_normal_prepass = false; break;
            case LightingComponent::DeferredPrepass: v.has_deferred_prepass = false; break;
          }
          break;
      }
    }
    // The change has now been consumed; left set, it would make the next step look like another
    // edit of the effects.
    v.effects_changed = false;
    return cmds;
  }
};

TEST(CameraLighting, status_table) {
  struct Case {
    DeviceCapabilities caps;
    std::optional<CameraAntiAliasing> aa;
    MsaaSamples msaa;
    S ssao, ssr;
  };
  // SSAO and SSR are judged apart: WebGpu rejects only SSAO, and so does a device with 4 storage
  // textures. The two conflict rows show that either source of MSAA is enough, the requested Msaa4
  // with samples off or live Sample4 samples with Smaa requested.
  const Case cases[] = {
      {DeviceCapabilities{}, std::nullopt, MsaaSamples::Off, S::ProbePending, S::ProbePending},
      {device(GpuBackend::Vulkan), std::nullopt, MsaaSamples::Off, S::Applied, S::Applied},
      {device(GpuBackend::Vulkan, 4), std::nullopt, MsaaSamples::Off, S::InsufficientStorageTextures, S::Applied},
      {device(GpuBackend::WebGpu), std::nullopt, MsaaSamples::Off, S::UnsupportedBackend, S::Applied},
      {device(GpuBackend::Gl), std::nullopt, MsaaSamples::Off, S::UnsupportedBackend, S::UnsupportedBackend},
      {device(GpuBackend::Unknown), std::nullopt, MsaaSamples::Off, S::UnsupportedBackend, S::UnsupportedBackend},
      {device(GpuBackend::Dx12), CameraAntiAliasing::Msaa4, MsaaSamples::Off, S::MsaaConflict, S::MsaaConflict},
      {device(GpuBackend::Metal), CameraAntiAliasing::Smaa, MsaaSamples::Sample4, S::MsaaConflict, S::MsaaConflict},
      {device(GpuBackend::Metal), CameraAntiAliasing::Smaa, MsaaSamples::Off, S::Applied, S::Applied},
  };
  for (const Case& k : cases) {
    // A fresh camera for each row keeps components and ownership from leaking into the next case.
    Cam c;
    c.v.anti_aliasing = k.aa;
    c.v.msaa = k.msaa;
    c.step(k.caps);
    ASSERT_TRUE(c.v.applied.has_value());
    EXPECT_EQ(c.v.applied->ssao, k.ssao);
    EXPECT_EQ(c.v.applied->ssr, k.ssr);
    // The component must be present exactly when the status says Applied, so a status cannot claim
    // an effect that was not inserted.
    EXPECT_EQ(c.v.has_ssao, k.ssao == S::Applied);
    EXPECT_EQ(c.v.has_ssr, k.ssr == S::Applied);
  }
  // With both effects switched off, a status is still recorded, as Disabled.
  Cam off;
  off.v.effects.ssao = off.v.effects.ssr = false;
  off.step(device(GpuBackend::Vulkan));
  EXPECT_EQ(*off.v.applied, (AppliedCameraLighting{S::Disabled, S::Disabled}));
}

TEST(CameraLighting, probe_pending_then_applied_logs_each_change) {
  fw::testing::LogCapture logs;
  Cam c;
  c.step(DeviceCapabilities{});
  c.step(DeviceCapabilities{});  // unchanged: no second line
  c.step(device(GpuBackend::Vulkan));
  auto recs = logs.records();
  // Three steps give two lines: one for the first status and one for the move from ProbePending to
  // Applied. The repeated step in between adds none.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].message, "Drovan camera lighting");
  EXPECT_EQ(recs[0].target, "drovan_engine::lighting");
  EXPECT_EQ(recs[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                {"entity", "3v1"}, {"ssao", "ProbePending"}, {"ssr", "ProbePending"}}));
  EXPECT_EQ(recs[1].fields[1].second, "Applied");
  EXPECT_TRUE(c.v.has_ssao && c.v.has_ssr);
  // The camera had no effects or prepasses of its own, so all five are recorded as managed.
  EXPECT_EQ(*c.v.managed, (ManagedCameraLighting{true, true, true, true, true}));
}

TEST(CameraLighting, msaa_to_smaa_brings_both_in) {
  Cam c;
  c.v.anti_aliasing = CameraAntiAliasing::Msaa4;
  c.step(device(GpuBackend::Vulkan));
  EXPECT_FALSE(c.v.has_ssao || c.v.has_ssr);
  // effects_changed stays false here, so the step has to notice the new anti-aliasing mode by
  // itself.
  c.v.anti_aliasing = CameraAntiAliasing::Smaa;
  c.step(device(GpuBackend::Vulkan));
  EXPECT_TRUE(c.v.has_ssao && c.v.has_ssr);
}

TEST(CameraLighting, prepass_ownership) {
  Cam c;
  c.v.has_depth_prepass = true;  // the owner's own
  c.step(device(GpuBackend::Vulkan));
  // A prepass that was there before the first step is not claimed, which is why it survives when
  // both effects are turned off.
  EXPECT_FALSE(c.v.managed->depth_prepass);
  c.v.effects.ssao = c.v.effects.ssr = false;
  c.step(device(GpuBackend::Vulkan));
  EXPECT_TRUE(c.v.has_depth_prepass);

  // A depth prepass that came in with SSAO stays while SSR needs it.
  Cam d;
  d.v.effects.ssr = false;
  d.step(device(GpuBackend::Vulkan));
  // With no depth prepass beforehand, the step claims the one SSAO needs. This ownership has to
  // last through the later steps, although the prepass is then already present, or the final
  // removal would not happen.
  EXPECT_TRUE(d.v.managed->depth_prepass);
  d.v.has_depth_prepass = d.v.has_normal_prepass = true;  // the effect brought them along
  d.v.effects.ssr = true;
  d.step(device(GpuBackend::Vulkan));
  d.v.effects.ssao = false;
  d.step(device(GpuBackend::Vulkan));
  // SSR still needs depth but not normals, so dropping SSAO removes only the normal prepass.
  EXPECT_TRUE(d.v.has_depth_prepass);
  EXPECT_FALSE(d.v.has_normal_prepass);
  d.v.effects.ssr = false;
  d.step(device(GpuBackend::Vulkan));
  EXPECT_FALSE(d.v.has_depth_prepass);
  EXPECT_EQ(*d.v.managed, ManagedCameraLighting{});
}

TEST(CameraLighting, quality_change_reinserts_without_logging) {
  Cam c;
  c.step(device(GpuBackend::Vulkan));
  // Capture starts after the first step, so the line logged for the initial status is not counted.
  fw::testing::LogCapture logs;
  c.v.effects.ssao_quality.level = SsaoQualityLevel::Level::Ultra;
  c.v.effects_changed = true;
  const auto cmds = c.step(device(GpuBackend::Vulkan));
  // The status remains Applied, so the new quality must arrive as a repeated insert, and as the
  // first command.
  ASSERT_EQ(cmds[0].op, Op::InsertSsao);
  EXPECT_EQ(cmds[0].ssao.quality_level.kind, lit_renderer::ScreenSpaceAmbientOcclusionQualityLevel::Kind::Ultra);
  EXPECT_EQ(cmds[0].ssao.radius, 0.7285f);
  EXPECT_EQ(cmds[0].ssao.constant_object_thickness, 0.25f);
  EXPECT_TRUE(logs.records().empty());
}

TEST(CameraLighting, host_owned_components_are_left_alone) {
  Cam c;
  // Both effects are present before anything is managed, which marks them as belonging to the
  // host. The step must then neither claim nor remove them.
  c.v.has_ssao = true;
  c.v.has_ssr = true;
  const auto cmds = c.step(device(GpuBackend::Vulkan));
  EXPECT_EQ(*c.v.applied, (AppliedCameraLighting{S::HostOwned, S::HostOwned}));
  for (const auto& cmd : cmds) EXPECT_NE(cmd.op, Op::Remove);
  EXPECT_EQ(*c.v.managed, ManagedCameraLighting{});
}

TEST(CameraLighting, cleanup_order) {
  // The effects go first, then the prepasses they rely on, and the tracking records last: five
  // removals plus one make six. With nothing managed, a single command is left.
  const auto cmds = camera_lighting_cleanup(ManagedCameraLighting{true, true, true, true, true});
  ASSERT_EQ(cmds.size(), 6u);
  const LightingComponent order[] = {LightingComponent::Ssao, LightingComponent::Ssr, LightingComponent::NormalPrepass,
                                     LightingComponent::DeferredPrepass, LightingComponent::DepthPrepass};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cmds[i].component, order[i]);
  EXPECT_EQ(cmds[5].op, Op::RemoveTracking);
  EXPECT_EQ(camera_lighting_cleanup(ManagedCameraLighting{}).size(), 1u);
}

}  // namespace
}  // namespace kelvo::engine
