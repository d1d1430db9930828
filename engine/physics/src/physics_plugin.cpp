/*
 * Fits the engine's own physics systems around the sets of the bridge plugin, nearly all in the
 * fixed schedule. In one fixed update the timestep, targets and impulses go in before SyncBackend,
 * transforms are propagated within it, seam data is brought up to date between it and
 * StepSimulation, and results are read after Writeback. Bodies and joints are released, registered
 * and installed in PreUpdate.
 */
#include "kelvo/engine/physics/physics_plugin.hpp"

#include "fw/transform/propagation.hpp"
#include "kelvo/engine/physics/joints.hpp"
#include "kelvo/engine/physics/motion.hpp"

namespace kelvo::engine {

namespace bridge = physics::bridge;

void sync_timestep(fw::Res<fw::Time<fw::Fixed>> clock, fw::Res<PhysicsStepSettings> settings,
                   fw::ResMut<bridge::TimestepMode> mode) {
  // The whole fixed step goes in, not a share per substep: at 60 Hz with 4 substeps the mode holds
  // about 0.01667 s and 4.
  mode.write() = bridge::TimestepMode{clock->timestep().as_secs_f32(), static_cast<std::uint32_t>(settings->substeps)};
}

// Runs ahead of build_static_seam_topology, which returns at once when the resource is absent. A
// topology already there is kept, with its boxes and hook records.
void ensure_seam_topology(fw::World& world) {
  if (!world.contains_resource<StaticSeamTopology>()) world.insert_resource(StaticSeamTopology{});
}

void DrovanPhysicsPlugin::build(fw::App& app) {
  const fw::Label fixed = fw::label<fw::FixedUpdate>();
  // Settings the app inserted before adding the plugin are kept.
  if (!app.world().contains_resource<PhysicsStepSettings>()) app.insert_resource(PhysicsStepSettings{});
  // A starting value only, since sync_timestep overwrites it in ApplyMotion before the backend is
  // synchronised.
  app.insert_resource(bridge::TimestepMode{1.f / 60.f, 1});
  // The bridge gets the same schedule label as the systems below, since ordering against its sets
  // only works inside one schedule.
  app.add_plugins(bridge::PhysicsBridgePlugin<SeamHooks>(fixed));
  app.configure_sets(fixed, fw::set(PhysicsIntegrationSet::ApplyMotion).before(bridge::PhysicsSet::SyncBackend),
                     fw::set(PhysicsIntegrationSet::Feedback).after(bridge::PhysicsSet::Writeback));
  // Colliders made or remade during SyncBackend have their handles by now, and the hook bits must
  // be set before the step solves contacts.
  app.add_systems(fixed, fw::chain(fw::system("kelvo::engine::ensure_seam_topology", &ensure_seam_topology),
                                   fw::system("kelvo::engine::build_static_seam_topology", &build_static_seam_topology))
                             .after(bridge::PhysicsSet::SyncBackend)
                             .before(bridge::PhysicsSet::StepSimulation));
  // The game's hierarchy is propagated once more before the bridge's own
  // propagation, so that colliders posed under moved parents see it.
  app.add_systems(fixed, fw::chain(fw::system("kelvo::engine::mark_dirty_trees", &fw::mark_dirty_trees),
                                   fw::system("kelvo::engine::propagate_parent_transforms", &fw::propagate_parent_transforms),
                                   fw::system("kelvo::engine::sync_simple_transforms", &fw::sync_simple_transforms))
                             .in_set(bridge::PhysicsSet::SyncBackend)
                             .after(bridge::PhysicsSet::MoveCharacters)
                             .before(bridge::PhysicsSet::PropagateTransforms));
  app.add_systems(fw::PreUpdate{}, fw::chain(fw::system("kelvo::engine::release_bodies", &release_bodies),
                                             fw::system("kelvo::engine::register_bodies", &register_bodies),
                                             fw::system("kelvo::engine::install_joints", &install_joints))
                                       .in_set(PhysicsIntegrationSet::Register));
  app.add_systems(fixed, fw::chain(fw::system("kelvo::engine::sync_timestep", &sync_timestep),
                                   fw::system("kelvo::engine::drive_kinematic_targets", &drive_kinematic_targets),
                                   fw::system("kelvo::engine::feed_character_motion", &feed_character_motion),
                                   fw::system("kelvo::engine::apply_impulses", &apply_impulses))
                             .in_set(PhysicsIntegrationSet::ApplyMotion));
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::engine::confirm_backend", &confirm_backend))
                             .in_set(PhysicsIntegrationSet::Feedback));
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::engine::read_character_output", &read_character_output))
                             .in_set(PhysicsIntegrationSet::Feedback));
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::engine::read_body_velocity", &read_body_velocity))
                             .in_set(PhysicsIntegrationSet::Feedback));
  // Placed after the whole Feedback set, whose three systems have no order among themselves.
  app.add_systems(fixed, fw::SystemConfigs(fw::system("kelvo::engine::push_dynamic_bodies", &push_dynamic_bodies))
                             .after(PhysicsIntegrationSet::Feedback));
}

}  // namespace kelvo::engine
