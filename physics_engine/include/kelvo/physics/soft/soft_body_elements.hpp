#pragma once
// The elements that hold a soft body's particles together: edges (springs
// between two particles), bends (hinges over two triangles that share an
// edge) and cells (tetrahedra). Each keeps the accumulated impulses of the
// previous step for warm starting, its plastic state and its tear state,
// and the colour the constraint colouring gave it (128 = uncoloured group,
// solved serially).

#include <array>
#include <cstdint>
#include <optional>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"

namespace kelvo::physics {

using geometry::Mat3;
using geometry::Quat;

// Colour of an element for which no colour was free.
inline constexpr std::uint8_t UNCOLOURED = 128;

struct SoftBodyEdge {
  // Own softness; none = the material's edge (or bend) softness.
  std::optional<SpringCoefficients> softness;
  std::array<std::uint32_t, 2> particles{NO_INDEX, NO_INDEX};
  float rest_length = 0.f;
  // Accumulated impulse of the last step (warm start).
  float impulse = 0.f;
  // Accumulated plastic strain; the built rest length is
  // rest_length / (1 + plastic_strain).
  float plastic_strain = 0.f;
  // Divides the tear measures: > 1 tears later.
  float strength = 1.f;
  // Smoothed tear damage; the edge tears when it exceeds 1.
  float damage = 0.f;
  std::uint8_t torn = 0;
  // 1: stiffness from the material's bend softness (a bending spring).
  std::uint8_t bend = 0;
  // 1: only resists stretching (a rope), never pushes.
  std::uint8_t one_sided = 0;
  std::uint8_t colour = 0;
  // 0 for a free edge: an element of its own in a body without cells and
  // triangles; 1 when the edge comes from a cell or triangle.
  std::uint8_t structural = 1;
};

struct SoftBodyBend {
  // The two hinge-edge particles, then the two wing particles.
  std::array<std::uint32_t, 4> particles{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  // Dihedral rest angle (radians, π = flat); moves with plastic flow.
  float rest_angle = 0.f;
  // Accumulated impulse of the last step.
  float bend_impulse = 0.f;
  // rest_angle − the built rest angle.
  float plastic_offset = 0.f;
  std::uint8_t colour = 0;
};

struct SoftBodyCell {
  std::array<std::uint32_t, 4> particles{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  // Last rotation found for the cell (start guess of the next extraction).
  Quat rotation;
  // Signed rest volume; its sign tells the cell's orientation.
  float rest_volume = 0.f;
  // Inverse of the rest edge matrix (columns p1−p0, p2−p0, p3−p0); its
  // rows are the rest gradients of particles 1 to 3.
  Mat3 inverse_rest = Mat3::identity();
  // Accumulated impulses of the last step: strain components in the order
  // xx, yy, zz, xy, xz, yz, then the volumetric one.
  std::array<float, 6> strain_impulses{};
  float volume_impulse = 0.f;
  // Plastic deformation of the rest shape; identity for a cell that never
  // yielded.
  Mat3 plastic_matrix = Mat3::identity();
  float stiffness_scale = 1.f;
  float strength = 1.f;
  float damage = 0.f;
  std::uint8_t torn = 0;
  std::uint8_t colour = 0;
  // The linear elastic model's strain block of the last assembly, with the
  // 6×6 matrix it inverted (column-major, inactive rows masked) and those
  // rows as bits. The next assembly takes the block again while matrix and
  // mask are bit for bit the same (masses, rest shape and step unchanged):
  // a Cholesky inverse per cell and step was 7 % of a resting pile's step.
  std::array<float, 36> block_source{};
  std::array<float, 36> block{};
  std::uint8_t block_inactive = 0;
  std::uint8_t block_ready = 0;
};

}  // namespace kelvo::physics
