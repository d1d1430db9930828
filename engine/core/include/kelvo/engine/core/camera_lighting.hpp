#pragma once
// Screen-space ambient occlusion and reflections per camera, as the device
// and the camera's anti-aliasing allow. The engine remembers which components
// it added itself and only ever removes those; an owner's own components are
// left alone.

#include <cstdint>
#include <vector>

#include "fw/core/text.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"

namespace kelvo::engine {

enum class LightingEffectStatus : std::uint8_t {
  Disabled = 0,
  Applied = 1,
  ProbePending = 2,
  UnsupportedBackend = 3,
  InsufficientStorageTextures = 4,
  MsaaConflict = 5,
  HostOwned = 6,
};
FW_ENUM_NAMES(LightingEffectStatus, Disabled, Applied, ProbePending, UnsupportedBackend, InsufficientStorageTextures,
              MsaaConflict, HostOwned)

// The SSAO quality level of the lit renderer's ambient-occlusion component.
struct SsaoQualityLevel {
  enum class Level : std::uint8_t { Low, Medium, High, Ultra, Custom };
  Level level = Level::High;
  std::uint32_t slice_count = 0;            // Custom only
  std::uint32_t samples_per_slice_side = 0;  // Custom only
  bool operator==(const SsaoQualityLevel&) const = default;
};

struct CameraLightingEffects {
  SsaoQualityLevel ssao_quality;
  bool ssao = false;
  bool ssr = false;
};

struct AppliedCameraLighting {
  LightingEffectStatus ssao = LightingEffectStatus::Disabled;
  LightingEffectStatus ssr = LightingEffectStatus::Disabled;
  bool operator==(const AppliedCameraLighting&) const = default;
};

struct ManagedCameraLighting {
  bool ssao = false;
  bool ssr = false;
  bool depth_prepass = false;
  bool normal_prepass = false;
  bool deferred_prepass = false;
  bool operator==(const ManagedCameraLighting&) const = default;
};

// The lit renderer's ambient-occlusion level for an effects level.
lit_renderer::ScreenSpaceAmbientOcclusionQualityLevel ssao_quality_level(const SsaoQualityLevel& q);

enum class LightingComponent : std::uint8_t { Ssao, Ssr, DepthPrepass, NormalPrepass, DeferredPrepass };

// One queued command of the lighting step, in queue order.
struct LightingCommand {
  enum class Op : std::uint8_t { InsertSsao, Remove, InsertManaged, InsertApplied, RemoveTracking, InsertSsr };
  Op op;
  LightingComponent component = LightingComponent::Ssao;  // Remove
  lit_renderer::ScreenSpaceAmbientOcclusion ssao{};       // InsertSsao (radius and thickness at their defaults)
  ManagedCameraLighting managed{};                        // InsertManaged
  AppliedCameraLighting applied{};                        // InsertApplied
};

// What the step sees of one camera with CameraLightingEffects.
struct LightingCameraView {
  fw::Entity entity;
  CameraLightingEffects effects;
  bool effects_changed = false;
  MsaaSamples msaa = MsaaSamples::Off;
  std::optional<CameraAntiAliasing> anti_aliasing;
  std::optional<ManagedCameraLighting> managed;
  std::optional<AppliedCameraLighting> applied;
  bool has_ssao = false, has_ssr = false;
  bool has_depth_prepass = false, has_normal_prepass = false, has_deferred_prepass = false;
};

// Step 1: the clean-up of an entity that lost its CameraLightingEffects.
std::vector<LightingCommand> camera_lighting_cleanup(const ManagedCameraLighting& managed);

// Steps 2 to 9 for one camera; logs "Drovan camera lighting" when the
// published statuses change.
std::vector<LightingCommand> camera_lighting_commands(const DeviceCapabilities& caps, const LightingCameraView& cam);

}  // namespace kelvo::engine
