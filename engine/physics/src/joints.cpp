/*
 * Keeps the solver joints in line with the PhysicsJoint components that describe them.
 * install_joints turns a description into a bridge joint through generic_joint_of and stores a
 * copy in InstalledJoint; on later runs same_joint compares against that copy, so an unchanged
 * joint is not installed again. JointStatus reports the outcome as Refused, Pending or Active.
 */
#include "kelvo/engine/physics/joints.hpp"

namespace kelvo::engine {

namespace bridge = physics::bridge;

namespace {

constexpr physics::JointAxis ROTATION_AXES[3] = {physics::JointAxis::AngX, physics::JointAxis::AngY,
                                                  physics::JointAxis::AngZ};
constexpr std::uint8_t LOCKED_TRANSLATIONS = 0x07;

bool known(JointAxisMode m) {
  return m == JointAxisMode::Locked || m == JointAxisMode::Free || m == JointAxisMode::Limited;
}

// Compares exactly, without a tolerance. A quaternion and its negative count as different although
// they turn the same way, which costs no more than a new install.
bool same_frame(const JointFrame& a, const JointFrame& b) {
  return a.anchor == b.anchor && a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y &&
         a.rotation.z == b.rotation.z && a.rotation.w == b.rotation.w;
}

// The axes as installed: an unknown code frees that axis and the rest.
void effective_axes(const PhysicsJoint& j, JointAxis out[3]) {
  const JointAxis in[3] = {j.angular_x, j.angular_y, j.angular_z};
  bool rest_free = false;
  for (int i = 0; i < 3; ++i) {
    // The flag stays set once raised: with x Limited, y unknown and z Locked, x keeps its limits
    // while y and z both become the default axis.
    rest_free = rest_free || !known(in[i].mode);
    out[i] = rest_free ? JointAxis{} : in[i];
  }
}

bridge::Sleeping awake() { return bridge::Sleeping{false, true}; }

}  // namespace

// Compares what would be installed, not the raw fields, so limits left over on a Locked or Free
// axis do not cause a new install.
bool same_joint(const PhysicsJoint& a, const PhysicsJoint& b) {
  if (a.parent != b.parent || a.contacts_enabled != b.contacts_enabled) return false;
  if (!same_frame(a.frame1, b.frame1) || !same_frame(a.frame2, b.frame2)) return false;
  JointAxis ea[3], eb[3];
  effective_axes(a, ea);
  effective_axes(b, eb);
  for (int i = 0; i < 3; ++i) {
    if (ea[i].mode != eb[i].mode) return false;
    if (ea[i].mode == JointAxisMode::Limited && !(ea[i].min == eb[i].min && ea[i].max == eb[i].max)) return false;
  }
  return true;
}

// The three translations are locked from the start, so the anchors stay together; a Free axis adds
// nothing, and three of them make a ball joint.
physics::GenericJoint generic_joint_of(const PhysicsJoint& j) {
  physics::GenericJoint g = physics::GenericJoint::with_locked_axes(LOCKED_TRANSLATIONS);
  g.local_frame1 = {j.frame1.rotation, j.frame1.anchor};
  g.local_frame2 = {j.frame2.rotation, j.frame2.anchor};
  g.contacts_enabled = j.contacts_enabled;
  JointAxis axes[3];
  effective_axes(j, axes);
  for (int i = 0; i < 3; ++i) {
    if (axes[i].mode == JointAxisMode::Locked)
      g.locked_axes = static_cast<std::uint8_t>(g.locked_axes | (1u << static_cast<unsigned>(ROTATION_AXES[i])));
    else if (axes[i].mode == JointAxisMode::Limited)
      g.set_limits(ROTATION_AXES[i], axes[i].min, axes[i].max);
  }
  return g;
}

void install_joints(fw::Commands commands,
                    fw::Query<fw::Entity, fw::With<InstalledJoint>, fw::Without<PhysicsJoint>> removed,
                    fw::Query<JointEntry> joints,
                    fw::Query<fw::Entity, fw::With<PhysicsBody>, fw::With<PhysicsRegistered>> registered) {
  for (fw::Entity e : removed)
    commands.entity(e).remove<bridge::ImpulseJointComponent, InstalledJoint, JointStatus>();
  for (auto [entity, joint, installed, engine, handle] : joints) {
    auto cmd = commands.entity(entity);
    // A refusal is not final: the test is repeated on the next run, so a joint goes in once both
    // ends are registered.
    if (joint.parent == entity || !registered.contains(joint.parent) || !registered.contains(entity)) {
      cmd.remove<bridge::ImpulseJointComponent, InstalledJoint>();
      cmd.insert(JointStatus{0, JointState::Refused});
      continue;
    }
    // A live handle that belongs to another parent must go first. The entity stays Pending here
    // until the handle is gone, and a later run installs the new joint.
    if (handle && !(installed && engine && installed->joint.parent == joint.parent)) {
      cmd.remove<bridge::ImpulseJointComponent>();
      cmd.insert(JointStatus{0, JointState::Pending});
      continue;
    }
    if (installed && engine && same_joint(installed->joint, joint)) {
      cmd.insert(JointStatus{0, handle ? JointState::Active : JointState::Pending});
      continue;
    }
    // A first install, or a changed joint with the same parent, overwrites the component in place.
    // Both ends are woken, since a sleeping body would not respond to the new constraint.
    cmd.insert(bridge::ImpulseJointComponent{joint.parent, generic_joint_of(joint)}, InstalledJoint{joint},
               JointStatus{0, JointState::Pending}, awake());
    commands.entity(joint.parent).insert(awake());
  }
}

}  // namespace kelvo::engine
