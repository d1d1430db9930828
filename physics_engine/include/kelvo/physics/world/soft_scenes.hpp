#pragma once
// Soft-body scenes shared by tests, benchmarks and the game.

#include <utility>

#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics::scenes {

// A cube of side `size` whose lowest corner is `min_corner`, cut into
// n × n × n small cubes of five tetrahedra each (alternating so that the
// faces of neighbours match): (n + 1)³ particles, 5 n³ cells, unit mass
// per particle. No collider.
SoftBodyBuilder tetrahedral_cube(int n, float size, Vec3 min_corner);

// The ground (10 m half extent) and a 1 m jelly cube of 625 cells 5 cm
// above it, with one deformable triangle-mesh collider over its surface,
// a second cluster over its upper half and the back row of its top face
// pinned.
SoftBodyHandle jelly(PhysicsWorld& world);

// The ground (10 m half extent) and an unpinned 1 m jelly cube of 625
// cells, with one deformable collider over its solid surface, dropped
// from 0.5 m above the ground.
SoftBodyHandle soft_drop(PhysicsWorld& world);

// Two closed, solid 1 m soft cubes (40 cells each, deformable colliders
// with a 1 cm skin) side by side along x, `gap` apart, in a world without
// gravity and ground. A negative gap overlaps them by that much and also
// shifts the second cube 3 cm along y and 35 cm along z, so its faces
// cross the first cube's instead of lying in their planes or on their
// edges.
std::pair<SoftBodyHandle, SoftBodyHandle> soft_pair(PhysicsWorld& world, float gap);

}  // namespace kelvo::physics::scenes
