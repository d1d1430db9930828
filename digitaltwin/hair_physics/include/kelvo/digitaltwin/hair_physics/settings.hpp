#pragma once
// The per-character hair physics settings. Twelve single-precision numbers
// followed by two flags; the GPU path compares jobs against them exactly, so
// the order of the numbers is part of the contract (see `numbers`).

#include <array>

#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

struct HairPhysicsSettings {
  fw::Vec3 wind{};  // m/s^2 added to gravity for every free point
  float gravity_scale = 1.0f;
  float damping = 0.09f;
  float stretch_stiffness = 0.95f;
  float bend_stiffness = 0.35f;
  fw::Vec3 head_offset{0.0f, 0.09f, 0.0f};  // head sphere centre, head-bone space
  float head_radius = 0.11f;
  float body_radius = 0.22f;
  bool force_cpu = false;
  bool enabled = true;

  // Inclusive bounds, tested in the order wind (finite, length <= 30),
  // head offset (finite), head radius 0.03..0.3, body radius 0.05..0.5,
  // gravity scale 0..2, damping, stretch and bend 0..1. NaN fails every
  // test. The two flags are not looked at.
  bool is_valid() const noexcept;

  // What the simulation assumes for a character without settings (the
  // default-constructed value).
  static HairPhysicsSettings fallback() noexcept { return {}; }
  // What hair attachment inserts on a character that has no settings: a
  // lighter, stiffer set than the fallback.
  static HairPhysicsSettings attached_hair() noexcept;

  // wind x, y, z, gravity scale, damping, stretch, bend, head offset x, y, z,
  // head radius, body radius.
  std::array<float, 12> numbers() const noexcept;

  // Every number equal (==) and both flags equal.
  bool same_as(const HairPhysicsSettings& o) const noexcept;
};

}  // namespace kelvo::digitaltwin::hair::hair_physics
