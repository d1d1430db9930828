/*
 * Runs seat_driver on a small world and checks where it puts the driver. SeatWorld spawns a car, a
 * pedestrian and two avatars; each test sets the Drive fields, runs the system once and compares
 * transforms. The avatar is seated only while driving a ready car, with the car catalog and the
 * car visual both there. In the other cases its transform has to stay exactly as it was.
 */
#include "kelvo/game/characters/driver_seat.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/world.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/game/vehicle/player_bodies.hpp"

namespace kelvo::game::vehicle {
namespace {

using characters::Character;
using characters::CharacterKind;

VehicleSpec seat_car() {
  VehicleSpec spec;
  spec.id = "sahand";
  spec.wheelbase = 2.6f;
  spec.size = {1.8f, 1.45f, 4.3f};
  return spec;
}

struct SeatWorld {
  fw::World world;
  fw::Entity car, pedestrian, avatar, second_avatar;
  SeatWorld() {
    world.insert_resource(Drive{});
    world.insert_resource(VehicleChoices::create({seat_car()}));
    // The car is turned and scaled differently on each axis, so an offset that skips the rotation
    // or mixes up two axes gives a wrong seat.
    fw::Transform car_at = fw::Transform::from_translation({10.0f, 0.6f, -4.0f});
    car_at.rotation = fw::Quat::from_rotation_y(0.7f);
    car_at.scale = {1.1f, 0.9f, 1.2f};
    car = world.spawn(CarVisual{}, car_at).id();
    // A pedestrian comes first in query order: only the avatar is seated.
    pedestrian = world.spawn(Character{.kind = CharacterKind::Pedestrian}, fw::Transform::from_translation({1, 0, 1})).id();
    avatar = world.spawn(Character{}, fw::Transform::from_translation({35, 0.9f, -22})).id();
    second_avatar = world.spawn(Character{}, fw::Transform::from_translation({5, 0, 5})).id();
  }
  Drive& drive() { return world.get_resource_mut<Drive>()->write(); }
  void run() { fw::run_system_once(world, fw::system("seat", &seat_driver)); }
  const fw::Transform& at(fw::Entity e) { return *world.get<fw::Transform>(e); }
};

TEST(DriverSeat, the_avatar_takes_the_seat_of_a_ready_car_and_nothing_moves_otherwise) {
  SeatWorld w;
  const fw::Transform avatar_before = w.at(w.avatar);
  // On foot, then driving a car whose parts still load: nothing moves.
  w.run();
  EXPECT_EQ(w.at(w.avatar), avatar_before);
  w.drive().mode = MODE_DRIVING;
  w.drive().car_present = true;
  w.run();
  EXPECT_EQ(w.at(w.avatar), avatar_before) << "assembly pending";

  w.drive().car_ready = true;
  w.run();
  const fw::Transform& car = w.at(w.car);
  // The seat in car space, scaled per axis: -0.19 of the width, the height less 1.27, and -0.045
  // of the wheelbase. Here that is about -0.376, 0.162 and -0.140.
  const fw::Vec3 o{-0.19f * 1.8f * 1.1f, (1.45f - 1.27f) * 0.9f, -0.045f * 2.6f * 1.2f};
  const fw::Vec3 want = car.translation + car.rotation * o;
  const fw::Transform& seated = w.at(w.avatar);
  EXPECT_NEAR(seated.translation.x, want.x, 1e-5f);
  EXPECT_NEAR(seated.translation.y, want.y, 1e-5f);
  EXPECT_NEAR(seated.translation.z, want.z, 1e-5f);
  EXPECT_EQ(seated.rotation, car.rotation);
  // The avatar takes the car's scale, with only its width narrowed further by 0.92.
  EXPECT_EQ(seated.scale, (fw::Vec3{0.92f * 1.1f, 0.9f, 1.2f}));
  // Only the first avatar; pedestrians keep what their walk gave them.
  EXPECT_EQ(w.at(w.pedestrian).translation, (fw::Vec3{1, 0, 1}));
  EXPECT_EQ(w.at(w.second_avatar).translation, (fw::Vec3{5, 0, 5}));

  // The seat follows the car; getting out leaves the avatar to the walk.
  w.world.get_mut<fw::Transform>(w.car)->write().translation = {20.0f, 0.6f, 3.0f};
  w.run();
  // Only the car's position has changed, so the rotated offset from before still holds.
  EXPECT_NEAR(w.at(w.avatar).translation.x, 20.0f + (car.rotation * o).x, 1e-5f);
  const fw::Transform last = w.at(w.avatar);
  w.drive().mode = MODE_ON_FOOT;
  // The car moves after the driver has got out, so a system that still followed it would be
  // caught.
  w.world.get_mut<fw::Transform>(w.car)->write().translation = {-50.0f, 0.6f, 3.0f};
  w.run();
  EXPECT_EQ(w.at(w.avatar), last);
}

TEST(DriverSeat, without_the_car_catalog_or_a_car_visual_nothing_moves) {
  // Each pass takes away one of the two and leaves driving and ready on, so the missing one is the
  // only reason for the avatar to stay.
  for (const bool drop_choices : {true, false}) {
    SeatWorld w;
    w.drive().mode = MODE_DRIVING;
    w.drive().car_present = w.drive().car_ready = true;
    if (drop_choices)
      (void)w.world.remove_resource<VehicleChoices>();
    else
      w.world.despawn(w.car);
    const fw::Transform before = w.at(w.avatar);
    w.run();
    EXPECT_EQ(w.at(w.avatar), before) << (drop_choices ? "no choices" : "no car visual");
  }
}

}  // namespace
}  // namespace kelvo::game::vehicle
