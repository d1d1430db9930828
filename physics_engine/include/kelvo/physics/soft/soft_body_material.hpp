#pragma once
// The material of a soft body: how stiff its elements are, how they yield
// (plastic flow of cells, edges and bends) and when they tear. The solver
// reads it every step; the physics bridge may change it between steps.

#include <cstdint>
#include <optional>

#include "kelvo/physics/dynamics/integration_parameters.hpp"

namespace kelvo::physics {

// Which strains make an edge (and a bend) flow plastically.
enum class SoftEdgePlasticFlow : std::uint8_t {
  // Stretching and compression both yield.
  Both = 0,
  // Only compression yields: a stretched edge springs back fully.
  Compression = 1,
  // Only stretching yields: a crushed edge springs back fully.
  Tension = 2,
};

// The model of the tetrahedral cells' elastic energy.
enum class SoftElementModel : std::uint8_t {
  // Volume preservation only; cheapest, no shear stiffness.
  Volume = 0,
  // Linear (co-rotated) strain; fine for small deformations.
  Linear = 1,
  // Neo-Hookean; stays well behaved under large compression.
  NeoHookean = 2,
};

struct SoftBodyMaterial {
  SpringCoefficients edge_softness{30.f, 1.f};
  SpringCoefficients bend_softness{10.f, 1.f};
  SpringCoefficients volume_softness{30.f, 1.f};
  SpringCoefficients shape_matching_softness{10.f, 1.f};
  // Pa-like stiffness of the cells and their Poisson ratio (below 0.5).
  float young_modulus = 1.0e5f;
  float poisson_ratio = 0.3f;
  float elastic_damping_ratio = 0.f;
  // Cell plasticity: deviatoric strain beyond `plastic_yield` creeps into
  // the rest shape at `plastic_creep` per second, at most `plastic_max`
  // (Frobenius distance of the plastic matrix from identity). 0 = off.
  float plastic_yield = 0.f;
  float plastic_creep = 0.f;
  float plastic_max = 0.f;
  float deformation_damping = 0.f;
  // Edge and bend plasticity: the same with strains (edges) and angles in
  // radians (bends). A yield or creep of 0 switches it off.
  float edge_plastic_yield = 0.f;
  float edge_plastic_creep = 0.f;
  float edge_plastic_max = 0.f;
  SoftEdgePlasticFlow edge_plastic_flow = SoftEdgePlasticFlow::Both;
  // Tearing: relative strain and force at which a record takes full
  // damage; none = never tears by that measure.
  std::optional<float> tear_strain;
  std::optional<float> tear_force;
  // Time constant (s) of the damage smoothing; 0 = no smoothing.
  float tear_smoothing = 0.f;
  // Factor (> 1: stronger) on records with no particle on a surface or crack.
  float interior_strength = 1.f;
  // At most this many records tear in one step.
  std::uint32_t max_tears_per_step = 0xFFFFFFFFu;
  // Pieces with fewer particles than this are not split off; none = any.
  std::optional<std::uint32_t> min_piece;
};

}  // namespace kelvo::physics
