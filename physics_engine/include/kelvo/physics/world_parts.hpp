#pragma once
// The parts of the physics world that body and collider removal and the
// user-change passes also act on (islands, joints, soft bodies). They are
// passed as optional pointers: a caller without islands or joints passes
// null, and the steps that concern them are skipped.

namespace kelvo::physics {

class IslandManager;
class ImpulseJointSet;
class MultibodyJointSet;
struct SoftBodySet;

}  // namespace kelvo::physics
