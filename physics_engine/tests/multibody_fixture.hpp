#pragma once
// Multibodies built the way the joint set builds them: a free root, then
// every further link hung under its parent with `joint`.

#include <cstdint>
#include <vector>

#include "kelvo/physics/dynamics/joint/multibody.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

// Link i moves `bodies[i]` and hangs under link `parents[i]` (parents[0]
// is ignored); parents come before their children.
inline Multibody multibody_tree(const std::vector<RigidBodyHandle>& bodies, const std::vector<std::uint32_t>& parents,
                                const GenericJoint& joint = GenericJoint::with_locked_axes(0x07)) {
  Multibody mb = Multibody::new_rooted(bodies.at(0));
  for (std::size_t i = 1; i < bodies.size(); ++i)
    mb.attach_subtree(Multibody::new_rooted(bodies[i]), parents.at(i), MultibodyJoint(joint, false));
  return mb;
}

// Bodies with mass and no colliders, for multibodies whose kinematics and
// dynamics are checked directly.
struct MultibodyBodies {
  RigidBodySet bodies;

  RigidBodyHandle add(Isometry pose, float mass = 1.f, Vec3 inertia = {1.f, 1.f, 1.f},
                      RigidBodyKind kind = RigidBodyKind::Dynamic, Point3 local_com = {}) {
    RigidBodyBuilder b;
    b.kind = kind;
    b.pose = pose;
    const RigidBodyHandle h = bodies.insert(b.build().value());
    RigidBody& body = bodies.index_mut_internal(h);
    body.local_mass_properties.local_com = local_com;
    body.local_mass_properties.inv_mass = 1.f / mass;
    body.local_mass_properties.inv_principal_inertia = {1.f / inertia.x, 1.f / inertia.y, 1.f / inertia.z};
    body.update_world_mass();
    return h;
  }
  // Kinematics, poses with world mass, link velocities: the state the
  // solver starts a step from.
  void settle(Multibody& mb) {
    mb.forward_kinematics(bodies, false);
    mb.write_link_poses(bodies, true, false);
    mb.update_link_velocities(bodies);
  }
};

}  // namespace kelvo::physics
