#pragma once
// The graphics settings in force (SceneGraphics) put onto the game camera
// and the sun, and the depth-of-field focus that follows what the player
// does. Both are pure plans over small records plus thin systems that write
// them through the command queue.

#include <cstdint>
#include <functional>
#include <optional>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene.hpp"
#include "fw/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/camera_lighting.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/lit_renderer/settings/camera_effects.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game {

// ---------------------------------------------------------------- graphics

// The change gate of apply_scene_graphics; bloom 2 means never applied.
struct SceneGraphicsGate {
  std::uint16_t view_range = 0;
  std::uint8_t motion_blur = 0;
  std::uint8_t anti_aliasing = 0;
  std::uint8_t cloud_quality = 0;
  bool shadows = false, contact_shadows = false, ambient_occlusion = false, reflections = false;
  bool volumetric_lighting = false, depth_of_field = false;
  std::uint8_t bloom = 2;
  bool reflections_wanted = false;
  bool dlss = false;
  friend bool operator==(const SceneGraphicsGate&, const SceneGraphicsGate&) = default;
};

struct SceneGraphicsMemory {
  std::optional<SceneGraphicsGate> last;  // none before the first pass
  bool deferred_switched = false;         // the renderer is deferred for the reflections
};

// A feature change: insert (true) or remove (false); none leaves it.
using FeatureChange = std::optional<bool>;

struct SceneGraphicsPlan {
  bool gate_passed = false;  // false: only the sun's shadow switch applies
  bool sun_shadows = false;
  std::optional<float> far_plane;  // set when a perspective far differs from the view range
  bool sun_contact_shadows = false;
  engine::CameraAntiAliasing anti_aliasing = engine::CameraAntiAliasing::Off;
  engine::CameraLightingEffects lighting;
  bool switch_to_deferred = false;  // DefaultOpaqueRendererMethod deferred, depth and deferred prepasses removed
  bool switch_to_forward = false;   // DefaultOpaqueRendererMethod forward again: the reflections went
  std::optional<std::optional<float>> motion_blur;  // strength to insert, or none to remove
  FeatureChange volumetric_fog, contact_shadows, depth_of_field, bloom;
  float bloom_intensity = 0.0f;  // with an inserted bloom
  bool remove_motion_vector_prepass = false;
};

// By option: 0 Off, 1 Fxaa, 2 Smaa, 3 Taa, above 3 Smaa; Off with DLSS.
engine::CameraAntiAliasing scene_anti_aliasing(std::uint8_t option, bool dlss) noexcept;

// One pass. `sun_lux` is the sun's illuminance now, `perspective_far` the
// camera's far plane when its projection is perspective.
SceneGraphicsPlan plan_scene_graphics(const graphics::SceneGraphics& g, Weather weather, bool dlss, float sun_lux,
                                      std::optional<float> perspective_far, SceneGraphicsMemory& memory);

// The depth-of-field component the graphics insert.
lit_renderer::DepthOfField scene_depth_of_field();
// The bloom component the graphics insert, at `intensity`.
lit_renderer::Bloom scene_bloom(float intensity);

// Camera features whose components are inserted by code that builds on this
// module (motion blur) or by the camera and scene set-ups (contact shadows,
// volumetric fog): each inserts its hook; without one the option changes
// nothing.
struct SceneFeatureHooks {
  std::function<void(fw::EntityCommands&, std::optional<float> strength)> motion_blur;
  std::function<void(fw::EntityCommands&, bool on)> volumetric_fog;
  std::function<void(fw::EntityCommands&, bool on)> contact_shadows;
};

using SceneGraphicsCameraQuery =
    fw::Query<std::tuple<fw::Entity, fw::Option<fw::Mut<fw::Projection>>, fw::Option<const engine::CameraAntiAliasing&>,
                         fw::Option<const engine::CameraLightingEffects&>>,
              fw::With<GameCamera>>;

void apply_scene_graphics(fw::Commands commands, fw::Res<graphics::SceneGraphics> graphics, fw::Res<Weather> weather,
                          fw::Option<fw::Res<SceneFeatureHooks>> hooks,
                          fw::ResMut<lit_renderer::DefaultOpaqueRendererMethod> opaque_method,
                          fw::Query<fw::Mut<fw::DirectionalLight>, fw::With<Sun>> suns, SceneGraphicsCameraQuery cameras,
                          fw::Local<SceneGraphicsMemory> memory);

// ---------------------------------------------------------------- depth focus

inline constexpr double FOCUS_REFRESH_SECS = 0.1;
inline constexpr float FOCUS_RAY_RANGE = 36.0f;
inline constexpr std::uint8_t WARDROBE_VIEW_CLOSE_UP = 3;

struct DepthFocusMemory {
  bool valid = false;
  double next_refresh = 0.0;
  float target = 0.0f;
};

struct DepthFocusInputs {
  double elapsed = 0.0;
  float frame_secs = 0.0f;
  float map_zoom = 0.0f;  // the HUD's map-camera value
  bool driving = false;
  float speed = 0.0f;
  std::uint8_t wardrobe_view_mode = 0;
  fw::Vec3 camera{};
  fw::Vec3 focus{};
  // The forward ray's hit distance in close-up view; none when it hits nothing.
  std::optional<float> ray_hit;
};

// The focus target while no map view is open.
float depth_focus_target(const DepthFocusInputs& in) noexcept;
// The new focus distance, or none when the component keeps its value.
std::optional<float> update_depth_focus_step(const DepthFocusInputs& in, float current, DepthFocusMemory& memory);

void update_depth_focus(fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive,
                        fw::Option<fw::Res<ViewFocus>> focus, engine::PhysicsQueries physics,
                        fw::Query<std::tuple<const fw::Transform&, fw::Mut<lit_renderer::DepthOfField>>, fw::With<GameCamera>> cameras,
                        fw::Local<DepthFocusMemory> memory);

}  // namespace kelvo::game
