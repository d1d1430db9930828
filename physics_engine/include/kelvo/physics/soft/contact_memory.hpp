#pragma once
// What a collision mesh remembers of its contacts from one step to the
// next: the contact assembly swaps freshly built lists in at the end of its
// pass, the write-back stores solved impulses into them, and the next
// step's assembly warm-starts contacts and paces overlaps from them.
// Emptied whenever the mesh's topology or collider changes.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

using geometry::Vec3;

// The other deformable collider's owner handle and mesh location, as the
// collider reports them.
using MeshIdentity = std::array<std::uint32_t, 4>;

struct EdgeContactMemory {
  MeshIdentity other{};
  std::uint32_t edge = NO_INDEX;
  std::uint32_t other_edge = NO_INDEX;
  float normal_impulse = 0.f;
  // World-space tangent impulse.
  Vec3 tangent_impulse;
};

struct VertexContactMemory {
  MeshIdentity other{};
  std::uint32_t vertex = NO_INDEX;
  std::uint32_t face = NO_INDEX;
  float normal_impulse = 0.f;
  Vec3 tangent_impulse;
  float distance = 0.f;
  // 0: the vertex is the other mesh's, the face this mesh's; 1: reversed.
  std::uint8_t direction = 0;
};

// Progress of an overlap with one other collider (paced mode).
struct OverlapPaceMemory {
  ColliderHandle other;
  float last_volume = 0.f;
  // Saturates at 0xFFFF.
  std::uint16_t stall_count = 0;
  std::uint8_t stalled = 0;
};

struct ParticleImpulse {
  std::uint32_t particle = NO_INDEX;
  Vec3 impulse;
};

// Last impulses of an overlap with one other collider (skin mode).
struct SkinMemory {
  std::vector<ParticleImpulse> region_side;
  std::vector<ParticleImpulse> counter_side;
  ColliderHandle other;
  Vec3 rigid_linear_impulse;
  Vec3 rigid_angular_impulse;
};

struct RegionMemoryEntry {
  Vec3 position;
  Vec3 gradient;
};

// One overlap region of the last step.
struct RegionMemory {
  std::vector<RegionMemoryEntry> entries;
  Vec3 centroid;
  Vec3 direction;
  float volume = 0.f;
};

}  // namespace kelvo::physics
