/*
 * Range checks, a preset and equality for the hair physics settings. is_valid gates every
 * simulated character in simulation.cpp, while numbers() flattens the float settings so that
 * same_as and the check on a running GPU job compare them in one go.
 */
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

#include <cmath>

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

bool within(float v, float lo, float hi) noexcept { return v >= lo && v <= hi; }  // NaN fails both

bool finite(fw::Vec3 v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

bool HairPhysicsSettings::is_valid() const noexcept {
  // Finite components can still overflow to an infinite length, which the limit of 30 rejects.
  if (!finite(wind) || !(wind.length() <= 30.0f)) return false;
  if (!finite(head_offset)) return false;
  if (!within(head_radius, 0.03f, 0.3f)) return false;
  if (!within(body_radius, 0.05f, 0.5f)) return false;
  if (!within(gravity_scale, 0.0f, 2.0f)) return false;
  if (!within(damping, 0.0f, 1.0f)) return false;
  if (!within(stretch_stiffness, 0.0f, 1.0f)) return false;
  return within(bend_stiffness, 0.0f, 1.0f);
}

HairPhysicsSettings HairPhysicsSettings::attached_hair() noexcept {
  HairPhysicsSettings s;
  s.wind = fw::Vec3(0.0f, 0.0f, 0.0f);
  s.gravity_scale = 0.15f;
  s.damping = 0.25f;
  s.stretch_stiffness = 0.96f;
  s.bend_stiffness = 0.55f;
  s.head_offset = fw::Vec3(0.0f, 0.09f, 0.0f);
  s.head_radius = 0.068f;
  s.body_radius = 0.22f;
  s.force_cpu = false;
  s.enabled = true;
  return s;
}

// A float setting left out of this array would go unnoticed by same_as, and a GPU job started with
// its old value would be kept.
std::array<float, 12> HairPhysicsSettings::numbers() const noexcept {
  return {wind.x,        wind.y,        wind.z,        gravity_scale, damping,     stretch_stiffness,
          bend_stiffness, head_offset.x, head_offset.y, head_offset.z, head_radius, body_radius};
}

bool HairPhysicsSettings::same_as(const HairPhysicsSettings& o) const noexcept {
  return numbers() == o.numbers() && force_cpu == o.force_cpu && enabled == o.enabled;
}

}  // namespace kelvo::digitaltwin::hair::hair_physics
