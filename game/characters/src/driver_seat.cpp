/*
 * Puts the avatar on the driver's seat by copying the pose that driver_seat computes from the
 * drive state, the chosen car and the car's transform. The opposite Without filters keep the two
 * queries apart, so one may read transforms while the other writes them.
 */
#include "kelvo/game/characters/driver_seat.hpp"

#include "kelvo/game/vehicle/player_bodies.hpp"

namespace kelvo::game::vehicle {

void seat_driver(fw::Res<Drive> drive, fw::Option<fw::Res<VehicleChoices>> choices,
                 fw::Query<const fw::Transform&, fw::With<CarVisual>, fw::Without<characters::Character>> visuals,
                 fw::Query<std::tuple<const characters::Character&, fw::Mut<fw::Transform>>, fw::Without<CarVisual>>
                     characters) {
  if (!choices) return;
  auto visual = visuals.single();
  if (!visual) return;
  const fw::Transform& car = visual->get();
  const std::optional<SeatPose> seat =
      driver_seat(*drive, (*choices)->current_spec(), car.rotation, car.translation, car.scale);
  // With no seat pose the avatar's transform is left to whatever else moves it.
  if (!seat) return;
  for (auto [character, transform] : characters) {
    if (character.kind != characters::CharacterKind::Avatar) continue;
    // Written only when the seat moved, so a parked car leaves the
    // avatar's transform unchanged for the propagation.
    if (transform->rotation != seat->rotation || transform->translation != seat->translation ||
        transform->scale != seat->scale) {
      fw::Transform& t = transform.write();
      t.rotation = seat->rotation;
      t.translation = seat->translation;
      t.scale = seat->scale;
    }
    return;
  }
}

}  // namespace kelvo::game::vehicle
