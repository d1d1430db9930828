#pragma once
// Physics joints: the game joins two physical entities by putting a
// PhysicsJoint on one (the child) naming the other (the parent).
// install_joints, last in the per-frame registration chain, turns it into
// the bridge's impulse joint, remembers what it installed (InstalledJoint),
// reports the state in JointStatus, rebuilds the joint when the description
// changes and takes it down when the description goes away. Joints whose
// bodies are not both registered are refused, silently.
//
// Every joint is a ball joint: the three translations are locked, and each
// rotation axis is locked, free or limited.

#include <cstdint>
#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::engine {

// A signed 32-bit code. Any other code (−1 among them) leaves that axis and
// the ones after it (x, y, z order) free and unlimited.
enum class JointAxisMode : std::int32_t { Locked = 0, Free = 1, Limited = 2 };

struct JointAxis {
  JointAxisMode mode = JointAxisMode::Free;
  float min = 0.f;
  float max = 0.f;
};

struct JointFrame {
  Quat rotation;
  Vec3 anchor;
};

struct PhysicsJoint {
  JointFrame frame1;
  JointFrame frame2;
  fw::Entity parent;
  JointAxis angular_x;
  JointAxis angular_y;
  JointAxis angular_z;
  bool contacts_enabled = true;
};

// The PhysicsJoint last installed.
struct InstalledJoint {
  PhysicsJoint joint;
};

enum class JointState : std::uint8_t { Pending = 0, Active = 1, Refused = 2 };

struct JointStatus {
  std::uint8_t flags = 0;
  JointState state = JointState::Pending;
};

// Same parent, contacts, frames, modes and, on limited axes, limits.
bool same_joint(const PhysicsJoint& a, const PhysicsJoint& b);
// The engine description of a joint.
physics::GenericJoint generic_joint_of(const PhysicsJoint& j);

using JointEntry = std::tuple<fw::Entity, const PhysicsJoint&, fw::Option<const InstalledJoint&>,
                              fw::Option<const physics::bridge::ImpulseJointComponent&>,
                              fw::Option<const physics::bridge::JointHandleComponent&>>;

void install_joints(fw::Commands commands,
                    fw::Query<fw::Entity, fw::With<InstalledJoint>, fw::Without<PhysicsJoint>> removed,
                    fw::Query<JointEntry> joints,
                    fw::Query<fw::Entity, fw::With<PhysicsBody>, fw::With<PhysicsRegistered>> registered);

}  // namespace kelvo::engine
