#pragma once
// Soft-body scenes shared by tests, benchmarks and the game.

#include <utility>
#include <vector>

#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics::scenes {

// A cube of side `size` whose lowest corner is `min_corner`, cut into
// n × n × n small cubes of five tetrahedra each (alternating so that the
// faces of neighbours match): (n + 1)³ particles, 5 n³ cells, unit mass
// per particle. No collider.
SoftBodyBuilder tetrahedral_cube(int n, float size, Vec3 min_corner);
// The same over nx × ny × nz small cubes of side `pitch`: particle
// (x, y, z) has index x + (nx + 1)·(y + (ny + 1)·z).
SoftBodyBuilder tetrahedral_bar(int nx, int ny, int nz, float pitch, Vec3 min_corner);

// The ground (10 m half extent) and a 1 m jelly cube of 625 cells 30 cm
// above it, with one deformable triangle-mesh collider over its surface,
// a second cluster over its upper half, its volume preserved, linear
// damping 1 and the back row of its top face pinned; its cells follow
// `model`. It hangs from its pins clear of the ground.
SoftBodyHandle jelly(PhysicsWorld& world, SoftElementModel model = SoftElementModel::Linear);

struct HangingJelly {
  SoftBodyHandle jelly;
  RigidBodyHandle anchor;
  RigidBodyHandle box;
  ImpulseJointHandle joint;
};

// A fixed anchor 3 m up, a dynamic 1 kg box of 0.4 m hanging 0.5 m below
// it on a ball joint, and a 1 m jelly cube of 125 particles and 320 cells
// (4 kg) whose top face's middle 9 particles are attached to the box. No
// ground.
HangingJelly hanging_jelly(PhysicsWorld& world, SoftElementModel model = SoftElementModel::Linear);

// The largest ratio of current to rest length over every edge of every
// enabled soft body; 1 without edges.
float largest_soft_stretch(const PhysicsWorld& world);
// The largest |V − V0| / |V0| (as a percentage) over every volume region
// of every enabled soft body, V from the particles' current positions; 0
// without regions.
float largest_soft_volume_error(const PhysicsWorld& world);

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

// The ground (10 m half extent) and eight soft blocks of 500 cells each
// (0.5 × 0.4 × 0.5 m, 5 × 4 × 5 small cubes), closed and solid with a
// deformable collider of 1 cm skin and their volume preserved, in two
// layers of four: the lower 5 cm above the ground, the upper 5 cm above
// the lower one and shifted over its gaps.
std::vector<SoftBodyHandle> soft_pile(PhysicsWorld& world);

// The ground (10 m half extent) and a soft sheet 5 cm thick, 0.4 m wide,
// folded into a U about a hinge along z: a 0.8 m lower arm on the ground
// (standing on its collider's skin) and an upper arm `gap` above it,
// closed and solid with a deformable collider of 1 cm skin whose mesh has
// self contacts on (so the upper arm rests on the lower one through the
// mesh's contacts with itself).
SoftBodyHandle folded_sheet(PhysicsWorld& world, float gap);
// The gap the game's scene folds the sheet with. A gap within the skins'
// reach (the arms' 2 cm, and the fold's inner faces on a radius of half
// the gap) starts the sheet in self contact: at 1.5 cm its first step
// stretched an edge to twice its length and it never came to rest.
inline constexpr float FOLDED_SHEET_GAP = 0.05f;

struct TearBar {
  SoftBodyHandle bar;
  // The proxies of the clusters over the two end faces (pinned, driven
  // apart); a proxy names its cluster's body and index after any split.
  RigidBodyHandle left_end;
  RigidBodyHandle right_end;
  // Where each end cluster's rest centre starts.
  Vec3 left_start;
  Vec3 right_start;
  // Speed (m/s) at which each end moves away from the other.
  float speed = 0.1f;
  // Seconds over which the ends reach `speed` at a constant acceleration;
  // 0: at full speed from the first step.
  float ramp = 0.f;
};

// How far each end of the bar has moved `time` seconds after the start.
float tear_bar_travel(const TearBar& scene, float time);

// A weightless 3 m tetrahedral bar along x of 60 × 1 × 1 small cubes (300
// cells), 1.5 m up, with a deformable collider, whose end faces are pinned
// clusters. Its tear strain is 5 %; the x edges from particle layer 4 to
// layer 5 have strength 0.2 (they tear at 1 %), every other edge 100 and
// every cell 1e6, so it parts there, into pieces of 20 and 280 cells. It
// shows what the uniform bar below does not: an authored weak place decides
// where a body parts, away from the driven ends and in a single step.
TearBar tear_bar(PhysicsWorld& world);
// The same bar with nothing weaker anywhere: every edge tears at 5 %
// strain, cells do not tear, at most one edge tears per step, and the ends
// reach `speed` over a one-second ramp. Its body-wide shape matching holds
// it to its rest shape, so a pull strains it most next to the driven ends:
// it parts once, beside one of them (two cube layers in), at every speed
// from 0.025 to 0.4 m/s.
TearBar uniform_tear_bar(PhysicsWorld& world, float speed);
// Moves the end clusters' targets `time` seconds after the start, in
// whichever body each end belongs to by then.
void drive_tear_bar(PhysicsWorld& world, const TearBar& scene, float time);

}  // namespace kelvo::physics::scenes
