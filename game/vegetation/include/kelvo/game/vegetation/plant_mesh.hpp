#pragma once
// The tree mesh generator: every tree of the city is built at start-up from
// a species record, a seed, a detail level and a density flag. Species 0..6
// take the branching tree form (trunk, root flares, branches, twigs, leaf
// cards); species 7 the frond form (a stalk with a crown of fronds).
//
// Everything is in plant units: the trunk stands on the origin, y up, the
// crown near y = 1. Pure and deterministic: equal inputs give equal bits.
// Single precision throughout; contraction is off project-wide, so the
// results do not depend on the compiler's fusing.

#include <array>
#include <cstdint>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::game::vegetation {

// Five arrays appended in lockstep (one entry per vertex in the first four).
struct MeshStreams {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec2> uvs;      // leaf-atlas coordinates
  std::vector<fw::Vec4> colours;  // linear RGBA, alpha 1
  std::vector<std::uint32_t> indices;  // triangle list, absolute in this set
  std::size_t vertex_count() const { return positions.size(); }
  friend bool operator==(const MeshStreams&, const MeshStreams&) = default;
};

struct PlantMesh {
  MeshStreams wood;    // trunk, roots, branches, twigs; the frond form's stalk
  MeshStreams leaves;  // leaf cards; the frond form's rachis ribbons and leaflets
  friend bool operator==(const PlantMesh&, const PlantMesh&) = default;
};

struct TubePoint {
  float x = 0.0f, y = 0.0f, z = 0.0f, radius = 0.0f;
};

struct TubeStyle {
  std::uint64_t atlas_column = 0;
  fw::Vec3 colour_a{};  // linear RGB
  fw::Vec3 colour_b{};
};

using Srgb8 = std::array<std::uint8_t, 3>;

struct Species {
  std::array<float, 2> lower_tier{};  // attach heights (min, max) of the lower half
  std::array<float, 2> upper_tier{};
  std::uint64_t branch_count = 0;
  float trunk_radius = 0.0f;  // the radius unit of every tube
  float fork_height = 0.0f;
  float branch_length = 0.0f;
  fw::Vec3 crown_radius{};
  Srgb8 bark_colour{}, bark_light{}, leaf_dark{}, leaf_light{};
};

inline constexpr std::size_t SPECIES_COUNT = 8;
inline constexpr std::size_t FROND_SPECIES = 7;
inline constexpr std::size_t VARIANTS = 6;
inline constexpr std::size_t LODS = 3;        // detail levels of the plain meshes
inline constexpr std::size_t DENSE_LODS = 2;  // detail levels of the dense meshes

extern const std::array<Species, SPECIES_COUNT> SPECIES;
// Bark texture column by species; species 6 and above use column 1 (the
// frond form picks column 3 itself).
extern const std::array<std::uint64_t, 6> BARK_COLUMN;
std::uint64_t bark_column(std::size_t species);
// Tube sides by detail level 0, 1, 2.
inline constexpr std::array<std::uint64_t, 3> TRUNK_SIDES = {10, 7, 5};

// The plant stream: one draw advances the state by a 32-bit LCG and yields
// (state >> 8) / 2^24 in [0, 1).
float plant_draw(std::uint32_t& state);

// One tube swept through `points` (at least two) with `sides` sides, drawing
// from `stream`; its seam vertex repeats the ring's first draws.
void add_tube(MeshStreams& out, const std::vector<TubePoint>& points, std::uint64_t sides, const TubeStyle& style,
              std::uint32_t& stream);


// Species 7 builds the frond form, 0..6 the tree form; lod 0..2.
PlantMesh build_plant_mesh(const Species& species, std::uint64_t species_index, std::uint32_t seed, std::uint32_t lod,
                           bool dense);

// sRGB bytes to linear RGB.
fw::Vec3 linear_colour(const Srgb8& c);

}  // namespace kelvo::game::vegetation
