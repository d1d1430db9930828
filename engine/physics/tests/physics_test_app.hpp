#pragma once
// A headless application with the physics plugin whose frames last a given
// multiple of the fixed step (64 Hz), so a test says how many fixed updates
// each frame runs.

#include "fw/app/app.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"

namespace kelvo::engine::test {

inline constexpr std::int64_t FIXED_STEP_NS = 15'625'000;

inline fw::App physics_app(std::int64_t frame_ns = FIXED_STEP_NS) {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.insert_resource(fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(frame_ns)}});
  app.add_plugins(DrovanPhysicsPlugin{});
  return app;
}

inline physics::bridge::PhysicsContext& default_physics(fw::World& w) {
  return w.get_mut<physics::bridge::PhysicsContext>(physics::bridge::default_context(w))->bypass_change_detection();
}

}  // namespace kelvo::engine::test
