#pragma once
// One particle of a soft body: 23 four-byte words, laid out so that the
// solver and the contact passes can stream a body's particles as one flat
// array. Every word is copied as it is when a particle is duplicated by a
// tear, split off into a piece or renumbered; only plastic flow changes
// `rest_position`, and nothing changes `reference_position` after building.

#include <array>
#include <cstdint>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

using geometry::Vec3;

struct SoftParticle {
  // 1: the particle follows `target` instead of being moved by the solver.
  std::uint32_t kinematic = 0;
  Vec3 target;
  Vec3 position;
  Vec3 velocity;
  // The rest shape the elements pull towards (moves with plastic flow).
  Vec3 rest_position;
  // The rest shape as built, before any plastic flow.
  Vec3 reference_position;
  float mass = 0.f;
  // 0 for a particle the solver never moves (pinned or massless).
  float inverse_mass = 0.f;
  // Force carried with the particle and copied to its tear copies.
  Vec3 external_force;
  // The particle this one was first copied from by a tear; NO_INDEX for
  // an original particle.
  std::uint32_t source_particle = NO_INDEX;
  // Lies on a crack face opened by a tear.
  std::uint8_t crack_face = 0;
  // Lies on the body's surface; a particle with no surface mark is interior
  // (tearing makes interior records stronger).
  std::uint8_t on_surface = 0;
  // Two bytes owned by the embedding code; copied with the particle.
  std::array<std::uint8_t, 2> spare_flags{};

  bool pinned() const { return inverse_mass == 0.f; }
};

static_assert(sizeof(SoftParticle) == 23 * 4, "a soft particle is 23 four-byte words");
static_assert(alignof(SoftParticle) == 4);

}  // namespace kelvo::physics
