#pragma once
// Graphics options: the HUD's overrides, the tier defaults, what the device
// and the lighting path support, and the options in force (SceneGraphics).
// Readers of SceneGraphics react to its changes, so the apply step writes
// it only when a member really differs.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/engine/core/gpu_backend.hpp"
#include "kelvo/engine/core/quality_profile.hpp"

namespace kelvo::game::graphics {

struct GraphicsOptions {
  std::uint16_t view_range = 500;    // world units; 250..800 from the HUD
  std::uint8_t motion_blur = 0;      // percent, 0 = off
  std::uint8_t anti_aliasing = 2;    // 0..2 from the HUD; 3 only as the Ultra default
  std::uint8_t cloud_quality = 2;    // 1..4
  bool shadows = true;
  bool contact_shadows = false;
  bool ambient_occlusion = false;
  bool reflections = true;
  bool volumetric_lighting = false;
  bool depth_of_field = false;
  bool bloom = true;
  friend bool operator==(const GraphicsOptions&, const GraphicsOptions&) = default;
};

// The HUD's latest request; an unset member falls back to the tier default.
struct GraphicsOverrides {
  std::optional<std::uint16_t> view_range;
  std::optional<std::uint8_t> motion_blur;
  std::optional<std::uint8_t> anti_aliasing;
  std::optional<std::uint8_t> cloud_quality;
  // Not used by the computation: the firework display fades more slowly
  // and without flicker when it is set.
  bool steady_fireworks = false;
  std::optional<bool> shadows;
  std::optional<bool> contact_shadows;
  std::optional<bool> ambient_occlusion;
  std::optional<bool> reflections;
  std::optional<bool> volumetric_lighting;
  std::optional<bool> depth_of_field;
  std::optional<bool> bloom;
  friend bool operator==(const GraphicsOverrides&, const GraphicsOverrides&) = default;
};

struct SceneGraphics {
  GraphicsOptions effective;
  GraphicsOptions defaults;
  engine::QualityProfile tier = engine::QualityProfile::Balanced;  // the tier in force, never Auto
  bool advanced_effects = false;
  bool ray_traced_reflections = false;
  bool ray_tracing_hardware = false;
  bool screen_space_reflections = false;
  bool ambient_occlusion_supported = false;
  bool contact_shadows_supported = false;
  friend bool operator==(const SceneGraphics&, const SceneGraphics&) = default;
};

// Render backends as the device reports them: the engine's own list.
using Backend = engine::GpuBackend;

// What the computation needs of the render device.
struct DeviceFacts {
  bool detected = false;
  bool compute_shaders = false;  // max compute workgroups per dimension is not 0
  std::uint32_t storage_textures_per_stage = 0;
  Backend backend = Backend::Unknown;
  // The device's feature set holds every feature the ray-traced lighting
  // requires before it starts.
  bool ray_tracing_features = false;
};

struct GraphicsInputs {
  // The controller's active tier; Auto (never an applied tier) reads as Ultra.
  engine::QualityProfile tier = engine::QualityProfile::Balanced;
  bool selection_auto = false;  // the quality selection is Auto
  DeviceFacts device;
  bool raylit_installed = false;  // ray-traced lighting installed at start-up
  bool startup_ready = false;     // the start-up gate reads 4
};

// Parses the options text of a "setGraphicsOptions" command. None when the
// text is not one JSON object under the game's reading rules.
std::optional<GraphicsOverrides> parse_graphics_options(std::string_view text, bool steady_fireworks);

// Handler of "setGraphicsOptions": a parsed request replaces any pending one
// in GRAPHICS_OPTIONS; anything else changes nothing.
void queue_graphics_options(std::string_view text, bool steady_fireworks);

// The graphics in force for these inputs and overrides.
SceneGraphics compute_scene_graphics(const GraphicsInputs& in, const GraphicsOverrides& overrides);

// The per-frame apply step, without the world: the caller passes what
// changed since its previous run. It takes the pending request (which
// replaces `overrides` whole), and recomputes only when an input changed;
// `scene` is written only when the result differs. Returns true when
// `scene` was written.
struct GraphicsApplyState {
  bool startup_ready_before = false;
};
struct GraphicsChanges {
  bool quality_changed = false;
  bool device_changed = false;
};
struct GraphicsApplyResult {
  bool overrides_changed = false;
  bool scene_changed = false;
};
GraphicsApplyResult apply_graphics_options(GraphicsApplyState& state, const GraphicsInputs& in,
                                           GraphicsChanges changes, GraphicsOverrides& overrides,
                                           SceneGraphics& scene);

}  // namespace kelvo::game::graphics

namespace kelvo::game {
using GraphicsOptionsRequest = std::optional<graphics::GraphicsOverrides>;
}
