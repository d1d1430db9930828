#pragma once
// A headless player: steps player control on a 60 Hz fixed clock against
// the fake world, with a stand-in character controller (the walker follows
// its motion and lands on the fake ground) and the pose history kept the
// way the body tracking keeps it. Tests script actions and HUD records
// between steps and read Drive and the bodies.

#include <functional>
#include <vector>

#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/game/vehicle/player_control.hpp"

namespace kelvo::game::vehicle::testing {

inline constexpr float STEP = 1.0f / 60.0f;

inline void reset_player_slots() {
  HUD_VIEW.set(HudView{});
  SURVIVAL_MODE.set(false);
  COMBAT_ACTIVE.set(false);
  KNOCKDOWN.set(0.0f);
  HIT_COOLDOWN.set(0.0f);
  (void)POSE_OVERRIDE.take();
  (void)SURVIVAL_CAR_REQUEST.take();
  (void)VEHICLE_REQUEST.take();
}

struct PlayerRunner {
  FakeCarWorld world;
  FakeGround ground;
  VehicleChoices catalog = VehicleChoices::create({test_car()});
  Drive drive;
  world::CityTravel travel;
  PlayerBodies bodies;
  engine::controls::Controls controls;
  PlayerControlMemory memory;
  std::vector<fw::Vec3> centres;
  double clock = 0.0;
  bool venue_open = false;
  bool physics = true;
  TouchDrive touch;

  PlayerRunner() {
    reset_player_slots();
    bodies.walker_grounded = true;
    drive.car_ready = true;
  }

  void press(const char* name) { controls.states[name].presses += 1; }
  void hold(const char* name, bool on) { controls.states[name].active = on; }
  void move(float x, float y) { controls.states["move"].value = {x, y}; }
  void hud(const std::function<void(HudView&)>& f) { HUD_VIEW.update(f); }

  PlayerFrame frame() const {
    PlayerFrame f;
    f.dt = STEP;
    f.real_time = clock;
    f.venue_open = venue_open;
    f.ground_ready = true;
    f.ground = &ground;
    f.queries = physics ? &world : nullptr;
    f.catalog = &catalog;
    f.car_centers = centres;
    f.touch = touch;
    return f;
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      player_control(drive, travel, bodies, controls, frame(), memory);
      if (!drive.driving()) {
        bodies.walker += bodies.walker_motion;
        const float floor = ground.height_at(bodies.walker) + WALKER_LIFT;
        bodies.walker_grounded = bodies.walker.y <= floor + 1e-4f;
        if (bodies.walker_grounded) bodies.walker.y = floor;
      }
      bodies.walker_pose.previous = bodies.walker_pose.current;
      bodies.walker_pose.current = bodies.walker;
      bodies.car_pose.previous = bodies.car_pose.current;
      bodies.car_pose.current = bodies.car;
      clock += STEP;
    }
  }

  void seconds(double s) { step(static_cast<int>(s * 60.0 + 0.5)); }

  // The car placed on the ground at `at` facing `yaw`, and the player in it.
  void drive_from(fw::Vec3 at, float yaw) {
    SURVIVAL_CAR_REQUEST.set(SurvivalCar{true, at.x, at.y, at.z, yaw});
    step();
    bodies.walker = bodies.car + fw::Vec3{1.0f, 0.0f, 0.0f};
    press("interact");
    step();
  }
};

}  // namespace kelvo::game::vehicle::testing
