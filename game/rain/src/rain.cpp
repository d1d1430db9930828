/*
 * Eases one rain intensity over time and turns it into the visibility, mesh, position and shader
 * input of two layer entities. add_rain registers the systems: spawn_rain_layers creates the
 * entities and their handles, and update_rain then only edits them. rain_frame holds the
 * arithmetic and touches no shared state. RainStatus is more than a report: its strength is the
 * intensity that the next update starts from, so changing it elsewhere would disturb the fade.
 */
#include "kelvo/game/rain/rain.hpp"

#include <algorithm>
#include <cmath>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "kelvo/game/render_assets/derived_meshes.hpp"

namespace kelvo::game::rain {

// The result indexes both DROP_TABLE and RainLayer::meshes, so it must stay within 0 to 2.
std::uint32_t rain_quality_level(engine::QualityProfile tier) noexcept {
  switch (tier) {
    case engine::QualityProfile::Eco: return 0;
    case engine::QualityProfile::Ultra: return 2;
    default: return 1;
  }
}

RainFrame rain_frame(float intensity, float dt, float t, Weather weather, engine::QualityProfile tier,
                     bool over_water) {
  RainFrame f;
  const float target = weather == Weather::Rain ? 1.0f : 0.0f;
  // Exponential easing depends on elapsed time, not frame count: from 0 towards 1, a dt of 1/60 s
  // gives 1 - exp(-0.083), about 0.08.
  f.intensity = target + std::exp(-5.0f * dt) * (intensity - target);
  f.level = rain_quality_level(tier);
  if (f.intensity > SHOW_THRESHOLD) {
    f.counts = DROP_TABLE[f.level];
    // Only ripples vanish over water; the drop count stays.
    if (f.counts[1] != 0 && over_water) f.counts[1] = 0;
  }
  const float s1 = 2.45f + 0.88f * std::sin(0.32f * t);
  const float s2 = -0.75f + 0.45f * std::cos(0.27f * t);
  f.motion = {t, f.intensity, s1, s2};
  return f;
}

void spawn_rain_layers(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                       fw::ResMut<fw::Assets<RainMaterial>> materials) {
  for (std::uint32_t layer = 0; layer < 2; ++layer) {
    RainLayer component{.meshes = {}, .layer = layer};
    for (std::uint32_t q = 0; q < 3; ++q) {
      // A level without drops still gets a one-quad mesh, so every level
      // has a handle to swap to.
      component.meshes[q] = meshes.write().add(render_assets::build_rain_quad_mesh(std::max(DROP_TABLE[q][layer], 1u)));
    }
    const fw::Handle<RainMaterial> material =
        materials.write().add(RainMaterial{.motion = {0.0f, 0.0f, 0.0f, 0.0f}, .layer = {float(layer), 0.0f, 0.0f, 0.0f}});
    // Its vertices are not where the drops are drawn: no frustum culling.
    commands.spawn(fw::Mesh3d{component.meshes[0]}, lit_renderer::MeshMaterial3d<RainMaterial>{material},
                   std::move(component), fw::Visibility::Hidden, fw::NoFrustumCulling{}, fw::NotShadowCaster{},
                   fw::Transform{});
  }
}

void update_rain(fw::Res<fw::Time<>> time, fw::Res<Weather> weather, fw::Res<engine::DynamicQualityController> controller,
                 fw::Query<const fw::Transform&, fw::With<GameCamera>, fw::Without<RainLayer>> cameras,
                 fw::Option<fw::Res<world::CityGround>> ground, fw::ResMut<RainStatus> status,
                 fw::ResMut<fw::Assets<RainMaterial>> materials, RainLayerQuery layers) {
  auto camera = cameras.single();
  // Leaving here also freezes the easing, since strength is not written.
  if (!camera) return;
  const fw::Vec3 at = camera->get().translation;
  const bool over_water = ground && (**ground).rivers.in_channel(at);
  const RainFrame f = rain_frame(status->strength, time->delta_secs(), time->elapsed_secs(), *weather,
                                 controller->applied().profile, over_water);
  const RainStatus next{.drops = f.counts[0], .ripples = f.counts[1], .strength = f.intensity};
  if (*status != next) status.write() = next;
  for (auto [layer, material, mesh, transform, visibility] : layers) {
    // counts has two entries, so a higher layer number would index past its end.
    if (layer.layer > 1) continue;
    const bool hidden = f.counts[layer.layer] == 0;
    const fw::Visibility want = hidden ? fw::Visibility::Hidden : fw::Visibility::Visible;
    if (*visibility != want) visibility.write() = want;
    // A hidden layer keeps its old mesh, position and motion; the pass that shows it again
    // refreshes all three.
    if (hidden) continue;
    if (mesh->handle != layer.meshes[f.level]) mesh.write().handle = layer.meshes[f.level];
    if (transform->translation != at) transform.write().translation = at;
    if (RainMaterial* m = materials.write().get_mut(material.handle)) m->motion = f.motion;
  }
}

void add_rain(fw::App& app) {
  fw::init_asset<RainMaterial>(app);
  // Strength starts at 0, so rain at launch fades in.
  app.init_resource<RainStatus>();
  app.add_systems(fw::Startup{}, fw::system("kelvo::rain::spawn_rain_layers", &spawn_rain_layers));
  app.add_systems(fw::Update{}, fw::system("kelvo::rain::update_rain", &update_rain));
}

}  // namespace kelvo::game::rain
