#pragma once
// The first-person view of an inspected weapon: `place_view_model` shows
// the selected weapon's view model centred in front of the camera with a
// slow sway, pushed back on narrow windows; `show_detail_model` loads the
// close-up detail model on the two highest tiers and swaps it in for the
// plain reference model once it is ready (never during a reload).

#include <cstdint>
#include <optional>

#include "fw/asset/asset_server.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform.hpp"
#include "fw/window/window.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/weapons/roster.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"

namespace kelvo::game::weapons::weapon_models {

// The view model's transform for a model measured `bounds`, inspected for
// `inspect_time` seconds, on a window of logical aspect width/height.
fw::Transform view_model_transform(const ModelBounds& bounds, float inspect_time, float logical_width,
                                   float logical_height);

void place_view_model(fw::Res<WeaponRange> range, fw::Option<fw::Res<WeaponAssets>> assets,
                      fw::Query<const fw::Window&, fw::With<fw::PrimaryWindow>> windows,
                      fw::Query<std::tuple<const ViewModel&, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>> views);

// What the detail-model system remembers between frames.
struct DetailState {
  std::uint8_t weapon = NO_WEAPON;
  std::optional<fw::Entity> root;
};

void show_detail_model(fw::Res<WeaponRange> range, fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                       fw::Option<fw::Res<fw::AssetServer>> server, fw::ResMut<WeaponAssets> assets,
                       fw::Local<DetailState> state, fw::Commands commands,
                       fw::Query<std::tuple<fw::Entity, const ViewModel&>> views,
                       fw::Query<std::tuple<const ReferenceProp&, fw::Mut<fw::Visibility>>> props);

}  // namespace kelvo::game::weapons::weapon_models
