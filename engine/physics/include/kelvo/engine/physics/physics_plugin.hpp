#pragma once
// DrovanPhysicsPlugin: the game's physics. It adds the ECS physics bridge
// to the fixed-update schedule with SeamHooks as the world's hooks, owns the
// step settings, and places the registration lifecycle (pre-update, set
// Register) and the seam topology (between the bridge's sync and step)
// around the bridge's phases. One frame:
//
//   pre-update   release_bodies → register_bodies → install_joints
//   fixed update sync_timestep → drive_kinematic_targets →
//                feed_character_motion → apply_impulses (ApplyMotion) →
//                bridge sync (character moves, extra transform
//                propagation, the bridge's own, the sync) →
//                ensure_seam_topology → build_static_seam_topology →
//                bridge step → bridge write-back →
//                confirm_backend, read_character_output,
//                read_body_velocity (Feedback) → push_dynamic_bodies
//
// The fixed update runs as often as the fixed clock decides (zero, one or
// more times a frame); the pre-update chain once per frame.

#include <cstddef>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/physics/lifecycle.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/engine/physics/static_seams.hpp"

namespace kelvo::engine {

struct PhysicsStepSettings {
  std::size_t substeps = 1;
};

enum class PhysicsIntegrationSet { Register, ApplyMotion, Feedback };

class DrovanPhysicsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

// Copies the fixed step length and PhysicsStepSettings::substeps into the
// bridge's timestep mode.
void sync_timestep(fw::Res<fw::Time<fw::Fixed>> clock, fw::Res<PhysicsStepSettings> settings,
                   fw::ResMut<physics::bridge::TimestepMode> mode);
// Inserts the default StaticSeamTopology when the world has none.
void ensure_seam_topology(fw::World& world);

}  // namespace kelvo::engine
