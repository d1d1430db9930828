/*
 * Sets up the main camera: a start-up system queues one entity carrying its lens, exposure, image
 * effects and fog, and a hook is registered through which contact shadows can be switched later.
 * The GameCamera marker put on that entity is what the graphics and depth-focus queries filter on,
 * so it has to stay in the spawn.
 */
#include "kelvo/game/scene_look/game_camera.hpp"

#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/scene/projection.hpp"
#include "fw/scene.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/camera_lighting.hpp"
#include "kelvo/engine/core/render_scale_surface.hpp"
#include "kelvo/game/scene_look/scene_graphics.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::game {

lit_renderer::DistanceFog game_camera_fog() {
  lit_renderer::DistanceFog fog;
  fog.color = fw::Color::srgb(0.59f, 0.69f, 0.74f);
  fog.directional_light_color = fw::Color::linear_rgba(0.0f, 0.0f, 0.0f, 0.0f);
  fog.directional_light_exponent = 8.0f;
  // Squared falloff keeps near things clear and thickens fast with distance: at 500 units 500 *
  // 0.0014 = 0.7 and exp(-0.49) leaves about 61% of the scene's colour, at 1000 units about 14%.
  fog.falloff = lit_renderer::FogFalloff::exponential_squared(0.0014f);
  return fog;
}

fw::Entity spawn_game_camera_entity(fw::Commands& commands) {
  fw::Transform transform;
  transform.translation = GAME_CAMERA_START;
  transform.rotation = GAME_CAMERA_ROTATION;
  // Ambient occlusion and reflections start off and contact shadows are absent, so these effects
  // appear only once something switches them on.
  return commands.spawn(
      GameCamera{}, fw::Camera3d{}, fw::Hdr{},
      fw::Projection{.value = fw::PerspectiveProjection{
                         .fov = GAME_CAMERA_FOV_RAD, .aspect_ratio = 1.0f, .near = 0.1f, .far = GAME_CAMERA_FAR}},
      fw::Exposure{.ev100 = GAME_CAMERA_EV100}, engine::CameraAntiAliasing::Smaa,
      engine::CameraLightingEffects{.ssao_quality = {.level = engine::SsaoQualityLevel::Level::Medium},
                                    .ssao = false,
                                    .ssr = false},
      engine::DrovanCameraQuality{}, fw::ClusterConfig{}, render::DEFAULT_TONEMAPPING, render::ColorGrading{},
      // Glass and water that transmit light see the opaque city behind
      // them through one copy of the main texture.
      lit_renderer::ScreenSpaceTransmission{.steps = 1, .quality = lit_renderer::ScreenSpaceTransmissionQuality::Medium},
      game_camera_fog(), transform).id();
}

void spawn_game_camera(fw::Commands commands) { spawn_game_camera_entity(commands); }

void add_game_camera(fw::App& app) {
  app.add_systems(fw::Startup{}, fw::system("kelvo::render_scene::spawn_game_camera", spawn_game_camera));
  // The graphics settings switch the camera's contact shadows through this
  // hook (the sun's own switch is theirs).
  if (!app.world().contains_resource<SceneFeatureHooks>()) app.insert_resource(SceneFeatureHooks{});
  // Assigns this one member only, so motion blur and fog hooks already in the resource survive;
  // for the same reason the resource is inserted above only when absent.
  app.world().resource_mut<SceneFeatureHooks>().write().contact_shadows = [](fw::EntityCommands& camera, bool on) {
    if (on) camera.insert(lit_renderer::ContactShadows{});
    else camera.remove<lit_renderer::ContactShadows>();
  };
}

}  // namespace kelvo::game
