/*
 * Decides for one camera which SSAO and SSR components to insert or remove, and returns the edits
 * as commands instead of making them. Each effect first gets a status from the device, the
 * requested effects and MSAA, and the edits then bring the camera in line with it.
 * ManagedCameraLighting carries the record of what this step added from one run to the next, so
 * components that came from the host stay, and cleanup undoes just what was recorded.
 */
#include "kelvo/engine/core/camera_lighting.hpp"

#include "fw/core/log.hpp"

namespace kelvo::engine {

namespace {

using S = LightingEffectStatus;
using Op = LightingCommand::Op;

LightingCommand remove(LightingComponent c) { return LightingCommand{.op = Op::Remove, .component = c}; }

// The first failed test gives the status, so the order decides what is reported: before the device
// is Present, a camera with MSAA reads ProbePending, not MsaaConflict.
S ssao_status(const DeviceCapabilities& caps, const LightingCameraView& cam, bool msaa_active) {
  if (!cam.effects.ssao) return S::Disabled;
  if (caps.state != DeviceState::Present) return S::ProbePending;
  if (caps.backend != GpuBackend::Dx12 && caps.backend != GpuBackend::Vulkan && caps.backend != GpuBackend::Metal)
    return S::UnsupportedBackend;
  if (caps.max_storage_textures_per_shader_stage < 5) return S::InsufficientStorageTextures;
  if (msaa_active) return S::MsaaConflict;
  return S::Applied;
}

S ssr_status(const DeviceCapabilities& caps, const LightingCameraView& cam, bool msaa_active) {
  if (!cam.effects.ssr) return S::Disabled;
  if (caps.state != DeviceState::Present) return S::ProbePending;
  if (caps.backend == GpuBackend::Gl || caps.backend == GpuBackend::Unknown) return S::UnsupportedBackend;
  if (msaa_active) return S::MsaaConflict;
  return S::Applied;
}

}  // namespace

lit_renderer::ScreenSpaceAmbientOcclusionQualityLevel ssao_quality_level(const SsaoQualityLevel& q) {
  using K = lit_renderer::ScreenSpaceAmbientOcclusionQualityLevel::Kind;
  // The cast goes by number, so the enumerators of both enums must keep matching values.
  return {.kind = static_cast<K>(static_cast<std::uint8_t>(q.level)),
          .slice_count = q.slice_count,
          .samples_per_slice_side = q.samples_per_slice_side};
}

// At most eight commands per camera; reserving them up front also keeps the
// growth path out of the loop.
constexpr std::size_t MAX_COMMANDS = 8;

std::vector<LightingCommand> camera_lighting_cleanup(const ManagedCameraLighting& m) {
  std::vector<LightingCommand> out;
  out.reserve(MAX_COMMANDS);
  if (m.ssao) out.push_back(remove(LightingComponent::Ssao));
  if (m.ssr) out.push_back(remove(LightingComponent::Ssr));
  if (m.normal_prepass) out.push_back(remove(LightingComponent::NormalPrepass));
  if (m.deferred_prepass) out.push_back(remove(LightingComponent::DeferredPrepass));
  if (m.depth_prepass) out.push_back(remove(LightingComponent::DepthPrepass));
  out.push_back(LightingCommand{.op = Op::RemoveTracking});
  return out;
}

std::vector<LightingCommand> camera_lighting_commands(const DeviceCapabilities& caps, const LightingCameraView& cam) {
  std::vector<LightingCommand> out;
  out.reserve(MAX_COMMANDS);
  ManagedCameraLighting m = cam.managed.value_or(ManagedCameraLighting{});
  // Msaa Off with a pending Msaa4 counts: the anti-aliasing step switches it on.
  const bool msaa_active = cam.msaa != MsaaSamples::Off || cam.anti_aliasing == CameraAntiAliasing::Msaa4;
  S ssao = ssao_status(caps, cam, msaa_active);
  S ssr = ssr_status(caps, cam, msaa_active);
  // SSR that is present but not recorded as managed belongs to the host, and that overrides the
  // status from the device test.
  const bool host_ssr = cam.has_ssr && !m.ssr;
  if (host_ssr) ssr = S::HostOwned;

  const lit_renderer::ScreenSpaceAmbientOcclusion ssao_settings{.quality_level = ssao_quality_level(cam.effects.ssao_quality)};
  bool skip_ssr = false;
  if (cam.has_ssao && !m.ssao) {
    ssao = S::HostOwned;
    skip_ssr = ssr == S::HostOwned;
  } else if (cam.has_ssao && m.ssao && ssao == S::Applied) {
    // A managed component is rewritten only when the effects changed; otherwise it stays as it is.
    if (cam.effects_changed) out.push_back(LightingCommand{.op = Op::InsertSsao, .ssao = ssao_settings});
  } else if (m.ssao && ssao != S::Applied) {
    out.push_back(remove(LightingComponent::Ssao));
    m.ssao = false;
  } else if (!cam.has_ssao && ssao == S::Applied) {
    // Also reached when SSAO is recorded as managed but its component has gone: it is then
    // inserted again.
    out.push_back(LightingCommand{.op = Op::InsertSsao, .ssao = ssao_settings});
    m.ssao = true;
    // A prepass the camera already had is not recorded here, so switching SSAO off later does not
    // take it from the host.
    if (!cam.has_depth_prepass) m.depth_prepass = true;
    if (!cam.has_normal_prepass) m.normal_prepass = true;
  }

  if (!skip_ssr) {
    if (ssr == S::Applied && !cam.has_ssr) {
      out.push_back(LightingCommand{.op = Op::InsertSsr});
      m.ssr = true;
      if (!cam.has_deferred_prepass) m.deferred_prepass = true;
      if (!cam.has_depth_prepass) m.depth_prepass = true;
    } else if (ssr != S::Applied && m.ssr) {
      out.push_back(remove(LightingComponent::Ssr));
      m.ssr = false;
    }
  }

  // Both effects share the depth prepass, so it goes only once neither is managed. If SSAO stops
  // while managed SSR runs on, the managed normal prepass is removed below, but depth and deferred
  // stay.
  if (!m.ssao && !m.ssr && m.depth_prepass) {
    out.push_back(remove(LightingComponent::DepthPrepass));
    m.depth_prepass = false;
  }
  if (!m.ssao && m.normal_prepass) {
    out.push_back(remove(LightingComponent::NormalPrepass));
    m.normal_prepass = false;
  }
  if (!m.ssr && m.deferred_prepass) {
    out.push_back(remove(LightingComponent::DeferredPrepass));
    m.deferred_prepass = false;
  }
  out.push_back(LightingCommand{.op = Op::InsertManaged, .managed = m});

  const AppliedCameraLighting status{ssao, ssr};
  // Written and logged only when the status differs from the stored one, so a steady camera does
  // not log on every run.
  if (!cam.applied || *cam.applied != status) {
    out.push_back(LightingCommand{.op = Op::InsertApplied, .applied = status});
    FW_INFO_F("drovan_engine::lighting", {{"entity", fw::to_string(cam.entity)}, {"ssao", ssao}, {"ssr", ssr}},
              "Drovan camera lighting");
  }
  return out;
}

}  // namespace kelvo::engine
