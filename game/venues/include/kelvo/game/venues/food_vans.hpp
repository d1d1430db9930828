#pragma once
// The two parked street-food vans: each is built from venue-kit pieces the
// first time the view focus comes within 180 units of its spot and the
// ground there is loaded and clear, with a box collider beside it (not a
// child: a collider that never moves). A van is built once per run.

#include <array>
#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/venues/venue_kit.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::venues {

struct FoodVanSpot {
  float x, z;
  std::uint8_t body;  // kit material of the body pieces
};
inline constexpr std::array<FoodVanSpot, 2> FOOD_VAN_SPOTS{{{26.0f, -38.0f, 7}, {-31.0f, -116.0f, 6}}};
inline constexpr float FOOD_VAN_REACH_SQUARED = 32400.0f;

// Set once a spot's van is built; never cleared.
struct FoodVanFlags {
  std::array<bool, 2> built{};
};

// Builds the vans whose spots are due this frame; returns how many.
std::size_t build_food_vans(fw::Commands& commands, const VenueKit& kit, const vehicle::CarGround& ground,
                            fw::Vec3 focus, FoodVanFlags& flags);

void spawn_food_vans(fw::Commands commands, fw::Option<fw::Res<VenueKit>> kit,
                     fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<ViewFocus>> focus,
                     fw::Local<FoodVanFlags> flags);

}  // namespace kelvo::game::venues
