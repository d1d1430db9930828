/*
 * Builds a small world holding the resources, camera and weapon set-up that the combat systems
 * need, and lets a test drive those systems by hand. No schedule runs: a test places the camera,
 * sets the clock or quality, then runs one system and flushes its commands. Everything stays in
 * the one world between steps, so counts and marks add up over a test.
 */
#pragma once
// A world with the combat assets set up under a game camera, for the shot,
// effect and view-model tests.

#include <cstddef>

#include "fw/app/app.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/image.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/weapons/combat_assets.hpp"
#include "kelvo/game/weapons/combat_effects.hpp"
#include "kelvo/game/weapons/pulse_effects.hpp"
#include "kelvo/game/weapons/shots.hpp"

namespace kelvo::game::weapons::testing {

struct CombatFixture {
  fw::App app;
  // Refers into app, so app has to be declared first: members are initialised in declaration
  // order.
  fw::World& w = app.world();
  fw::Entity camera;
  CombatFixture() {
    w.init_resource<fw::Assets<fw::Mesh>>();
    w.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
    w.init_resource<fw::Assets<fw::Image>>();
    w.init_resource<impact_marks::ImpactMarks>();
    w.init_resource<WeaponRange>();
    w.init_resource<CombatVisuals>();
    w.init_resource<WeaponAssets>();
    w.insert_resource(fw::Time<>{});
    // The camera has to exist before set-up runs, since the view models are made as its children.
    camera = w.spawn(GameCamera{}, fw::Transform{}).id();
    fw::run_system_once(w, fw::system("setup", &weapon_models::setup_weapons));
    w.flush_commands();
  }
  void quality(engine::QualityProfile p) { w.insert_resource(engine::DynamicQualityController(p, p, 60.0f)); }
  // Takes an absolute time, not a step: after at(0.5), at(1.3) advances the clock by 0.8. Times
  // should therefore not go backwards within a test.
  void at(float seconds) {
    auto& t = w.resource_mut<fw::Time<>>().bypass_change_detection();
    t.advance_by(fw::Duration::from_secs_f64(static_cast<double>(seconds)) - t.elapsed());
  }
  void look(fw::Vec3 from, fw::Vec3 dir) {
    fw::Transform& t = w.get_mut<fw::Transform>(camera)->write();
    t.translation = from;
    t.rotation = fw::Quat::look_to(dir, {0, 1, 0});
  }
  WeaponRange& range() { return w.resource_mut<WeaponRange>().bypass_change_detection(); }
  impact_marks::ImpactMarks& marks() { return w.resource_mut<impact_marks::ImpactMarks>().bypass_change_detection(); }
  // Setting the event to the weapon's index is what requests a shot. resolve_shots puts it back to
  // EVENT_NONE, so it is set again on every call.
  void fire(std::uint8_t weapon = 0) {
    range().active = true;
    range().selected = weapon;
    range().event = weapon;
    fw::run_system_once(w, fw::system("shots", &resolve_shots));
    w.flush_commands();
  }
  // Counts every pulse of the kind still in the world, not just those from the latest run.
  std::size_t pulses(std::uint8_t kind) {
    std::size_t n = 0;
    fw::run_system_once(w, fw::system("count", [&](fw::Query<const PulseEffect&> q) {
      for (const PulseEffect& p : q) n += p.kind == kind;
    }));
    return n;
  }
  std::vector<std::pair<fw::Entity, fw::Vec3>> targets() {
    std::vector<std::pair<fw::Entity, fw::Vec3>> out;
    fw::run_system_once(w, fw::system("targets", [&](fw::Query<std::tuple<fw::Entity, const RangeTarget&, const fw::Transform&>> q) {
      for (auto [e, t, tr] : q) out.emplace_back(e, tr.translation);
    }));
    return out;
  }
};

}  // namespace kelvo::game::weapons::testing
