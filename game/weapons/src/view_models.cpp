/*
 * Shows the selected weapon's model during inspection. place_view_model positions the matching
 * view model and hides the others, while show_detail_model spawns a detailed model under it on
 * tiers 2 and 3 and swaps it for the plain one. The swap is tracked in two places: DetailState
 * holds the model spawned here, and WeaponAssets holds what is known about its readiness and
 * whether it is shown. Both must be cleared together when the weapon changes.
 */
#include "kelvo/game/weapons/view_models.hpp"

#include <algorithm>
#include <cmath>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/scene_spawner.hpp"

namespace kelvo::game::weapons::weapon_models {
namespace {

void set_visibility(fw::Mut<fw::Visibility>& v, fw::Visibility want) {
  if (*v != want) v.write() = want;
}

}  // namespace

fw::Transform view_model_transform(const ModelBounds& bounds, float inspect_time, float logical_width,
                                   float logical_height) {
  // One full sway takes about 6.4 s and turns the weapon 0.3 radians either way round a yaw of
  // 1.22.
  const float s = std::sin(0.98f * inspect_time);
  const fw::Quat r = fw::Quat::from_rotation_y(1.22f + 0.3f * s) * fw::Quat::from_rotation_x(-0.19f) *
                     fw::Quat::from_rotation_z(-0.14f - 0.12f * s);
  // Deeper models stand further off, between 0.55 and 0.89. A depth of 0.5 gives 0.715.
  const float d = std::max(0.65f * bounds.depth + 0.39f, 0.55f);
  // The floor on the height avoids a division by zero, and the floor on the ratio limits how far a
  // very narrow window pushes the model away.
  const float a = std::max(logical_width / std::max(logical_height, 1.0f), 0.35f);
  float z = -std::min(d, 0.89f);
  // Windows no wider than they are high move the model back so that it still fits. At a ratio of
  // 0.5 the distance grows by a factor of 1.685.
  if (a <= 1.0f) z *= 1.0f + 1.37f * (1.0f - a);
  fw::Transform t;
  t.rotation = r;
  // Subtracting the rotated and scaled centre makes the model turn about the middle of its bounds
  // instead of its origin. The 0.9 has to equal the scale below, or the model drifts as it sways.
  t.translation = fw::Vec3{0.0f, 0.015f, z} - (r * bounds.center) * 0.9f;
  t.scale = {0.9f, 0.9f, 0.9f};
  return t;
}

void place_view_model(fw::Res<WeaponRange> range, fw::Option<fw::Res<WeaponAssets>> assets,
                      fw::Query<const fw::Window&, fw::With<fw::PrimaryWindow>> windows,
                      fw::Query<std::tuple<const ViewModel&, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>> views) {
  // Used when there is no primary window.
  float width = 1280.0f, height = 720.0f;
  for (const fw::Window& w : windows) {
    width = w.resolution.width();
    height = w.resolution.height();
    break;
  }
  const WeaponRange& r = *range;
  for (auto [view, transform, visibility] : views) {
    const bool shown = r.active && r.inspect_blend > 0.02f && view.weapon == r.selected;
    if (!shown) {
      set_visibility(visibility, fw::Visibility::Hidden);
      continue;
    }
    set_visibility(visibility, fw::Visibility::Inherited);
    // Without assets the default bounds are used, so the model is still placed.
    const ModelBounds bounds = assets && view.weapon < WEAPON_COUNT ? (*assets)->bounds[view.weapon] : ModelBounds{};
    transform.write() = view_model_transform(bounds, r.inspect_time, width, height);
  }
}

// Moves through three states: nothing spawned, spawned but hidden, and shown. A change of weapon,
// the end of inspection or a drop in tier goes back to the first.
void show_detail_model(fw::Res<WeaponRange> range, fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                       fw::Option<fw::Res<fw::AssetServer>> server, fw::ResMut<WeaponAssets> assets,
                       fw::Local<DetailState> state, fw::Commands commands,
                       fw::Query<std::tuple<fw::Entity, const ViewModel&>> views,
                       fw::Query<std::tuple<const ReferenceProp&, fw::Mut<fw::Visibility>>> props) {
  const WeaponRange& r = *range;
  const std::uint8_t tier = quality ? (*quality)->tier() : 1;
  const std::uint8_t wanted =
      r.active && r.inspect_blend > 0.02f && (tier == 2 || tier == 3) ? r.selected : NO_WEAPON;
  DetailState& s = *state;
  auto forget_shown = [&] {
    if (assets->detail_entity || assets->shown_detail != NO_WEAPON) {
      assets.write().detail_entity.reset();
      assets.write().shown_detail = NO_WEAPON;
    }
  };
  // Removes the old detail model first. This resets s.weapon, so the next block can spawn the
  // newly wanted one in the same run.
  if (s.weapon != NO_WEAPON && s.weapon != wanted) {
    if (s.root) commands.entity(*s.root).try_despawn();
    s = DetailState{};
    // The despawned model is no longer shown, also when nothing is wanted
    // now: else the plain model would stay hidden after the inspection.
    forget_shown();
  }
  if (wanted != s.weapon) {
    forget_shown();
    if (wanted != NO_WEAPON) {
      std::optional<fw::Entity> view;
      for (auto [entity, model] : views) {
        if (model.weapon == wanted) {
          view = entity;
          break;
        }
      }
      // No view model of the weapon yet: try again next frame.
      if (view) {
        fw::Handle<fw::Scene> scene;
        if (server) scene = (*server)->load<fw::Scene>(fw::AssetPath(detail_model_file(WEAPON_IDS[wanted]) + "#Scene0"));
        // Spawned hidden. The plain model stays visible until the detail model is ready, so the
        // weapon does not vanish while it loads.
        const fw::Entity root = commands
                                    .spawn(ReferenceProp{true, wanted}, fw::SceneRoot{scene},
                                           model_group_transform(wanted), fw::Visibility::Hidden, fw::ChildOf{*view})
                                    .id();
        // Recording the weapon stops a second spawn on the next run.
        s = DetailState{wanted, root};
      }
    }
  } else if (wanted != NO_WEAPON && s.root && assets->detail_entity == s.root && !(r.reload_remaining > 0.0f) &&
             assets->shown_detail != wanted) {
    assets.write().shown_detail = wanted;
  }
  const std::uint8_t shown = assets->shown_detail;
  for (auto [prop, visibility] : props) {
    bool visible;
    // Just the weapon in shown_detail swaps its plain model for the detail one. The rest keep the
    // plain model, still subject to their hidden parent.
    if (shown == NO_WEAPON) {
      visible = !prop.detail;
    } else if (prop.weapon == shown) {
      visible = prop.detail;
    } else {
      visible = !prop.detail;
    }
    set_visibility(visibility, visible ? fw::Visibility::Inherited : fw::Visibility::Hidden);
  }
}

}  // namespace kelvo::game::weapons::weapon_models
