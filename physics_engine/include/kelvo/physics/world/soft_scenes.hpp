#pragma once
// Soft-body scenes shared by tests, benchmarks and the game.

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

}  // namespace kelvo::physics::scenes
