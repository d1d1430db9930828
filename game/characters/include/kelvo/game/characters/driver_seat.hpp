#pragma once
// The player's character in the driver's seat: while the player drives a
// ready car, the avatar follows the car visual (rotation, translation and
// scale, narrowed to 92 % across). It runs after the character motion of
// the same frame, which leaves the avatar where the walker was; on foot,
// or with the car's parts still loading, it writes nothing.
//
// The system reads `Character`, so it lives with the characters; the seat
// arithmetic is the vehicle module's `driver_seat`.

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/vehicle/car_entities.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game::vehicle {

// The first character of kind `Avatar`, in query order, takes the seat.
// Without vehicle choices (the car catalog) or a car visual nothing moves.
void seat_driver(fw::Res<Drive> drive, fw::Option<fw::Res<VehicleChoices>> choices,
                 fw::Query<const fw::Transform&, fw::With<CarVisual>, fw::Without<characters::Character>> visuals,
                 fw::Query<std::tuple<const characters::Character&, fw::Mut<fw::Transform>>, fw::Without<CarVisual>>
                     characters);

}  // namespace kelvo::game::vehicle
