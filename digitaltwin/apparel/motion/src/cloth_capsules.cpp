// The legs as capsules, the push that keeps garment points outside them,
// and the anchor inertia of cloths that hang on the body without a rig
// link. Pure arithmetic on the cloth records.

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::apparel {

namespace {

using digitaltwin::scan_character::clamp01;
using digitaltwin::scan_character::smooth01;

// The band beyond a capsule's radius across which its push fades out.
constexpr float CAPSULE_MARGIN = 0.036f;
// The foot capsule is never thinner than this.
constexpr float FOOT_RADIUS = 0.078f;
constexpr float MAX_PUSH = 0.55f;
// Share of an anchor's movement a free particle is held back by.
constexpr float ANCHOR_LAG = 0.56f;

// Halving each coordinate before adding keeps two very large values from overflowing in the sum.
fw::Vec3 midpoint(fw::Vec3 a, fw::Vec3 b) noexcept {
  return {a.x / 2.0f + b.x / 2.0f, a.y / 2.0f + b.y / 2.0f, a.z / 2.0f + b.z / 2.0f};
}

}  // namespace

// Thigh and shin are each split at their midpoint, so five radii can taper along the leg; each
// capsule takes the larger of its two neighbouring radii and errs towards too thick. The foot runs
// separately from p[3] to p[4].
std::array<LimbCapsule, 5> leg_capsules(std::span<const fw::Vec3, 5> p, std::span<const float, 5> r) noexcept {
  const fw::Vec3 m01 = midpoint(p[0], p[1]);
  const fw::Vec3 m12 = midpoint(p[1], p[2]);
  return {
      LimbCapsule::between(p[0], m01, std::fmax(r[0], r[1])), LimbCapsule::between(m01, p[1], std::fmax(r[1], r[2])),
      LimbCapsule::between(p[1], m12, std::fmax(r[2], r[3])), LimbCapsule::between(m12, p[2], std::fmax(r[3], r[4])),
      LimbCapsule::between(p[3], p[4], std::fmax(r[4], FOOT_RADIUS))};
}

// Returns how far p must travel along n to leave the capsule grown by CAPSULE_MARGIN, faded to
// zero across that margin. n must have unit length, since the projections below divide by nothing.
// A miss, or a NaN distance, gives zero.
float LimbCapsule::penetration(fw::Vec3 p, fw::Vec3 n) const noexcept {
  if (std::abs(n.y) < 0.001f && p.y < min_y) return 0.0f;
  if (n.y >= 0.0f && p.y > max_y) return 0.0f;
  const float grown = radius + CAPSULE_MARGIN;
  const float grown2 = grown * grown;
  const fw::Vec3 rel = p - start;
  const float h = n.dot(rel);
  const float g = n.dot(axis);
  // The point is already past the farthest extent of the grown capsule along n.
  if (h >= std::max(g, 0.0f) + grown) return 0.0f;
  const fw::Vec3 across = axis - n * g;  // the axis seen along n
  const fw::Vec3 q = rel - n * h;
  const float k2 = across.length_squared();
  const bool slanted = k2 > 1e-8f;
  const float b = slanted ? q.dot(across) / k2 : 0.0f;
  const float c = std::clamp(b, 0.0f, 1.0f);
  const float d2 = (q - across * c).length_squared();
  if (!(d2 < grown2)) return 0.0f;
  float f = 0.0f;
  // The exit is the largest value over f of sqrt(grown2 - |q - across f|²) + g f. Setting its
  // derivative to zero gives the offset from b used here; clamping keeps f on the axis, where the
  // nearest end is then the best.
  if (slanted && length > 1e-6f) {
    const float room = std::sqrt(std::max(grown2 - (q - across * b).length_squared(), 0.0f));
    f = std::clamp(b + room * g / (std::sqrt(k2) * length), 0.0f, 1.0f);
  } else {
    // With the axis parallel to n, the point leaves through whichever end lies farther along n.
    f = g > 0.0f ? 1.0f : 0.0f;
  }
  const fw::Vec3 e = q - across * f;
  const float exit = std::sqrt(std::max(grown2 - e.length_squared(), 0.0f)) + g * f - h;
  // Measured across n: full push up to radius, none at the outer edge. With radius 0.08 and a
  // distance of 0.098, fade is 0.5.
  const float fade = clamp01((std::sqrt(d2) - radius) / CAPSULE_MARGIN);
  return std::max(exit, 0.0f) * (1.0f - smooth01(fade));
}

// The direction comes from the rest pose (height h, depth a, plane normal bx and bz), not from p,
// so it stays the same while the point moves. Front and back cannot both be above zero: one needs
// a over 0.04, the other a under -0.06.
fw::Vec3 BodyCapsuleSet::push_out(fw::Vec3 p, float h, float a, float bx, float bz) const noexcept {
  const float front = clamp01((a - 0.04f) / 0.085f);
  const float back = clamp01((-0.06f - a) / 0.085f);
  const float side = 1.0f - 0.85f * (front + back);
  const fw::Vec2 u = fw::Vec2{bx, bz}.normalize_or(fw::Vec2{0.0f, 1.0f});
  const fw::Vec3 d = fw::Vec3{side * u.x, 0.0f, 0.85f * (front - back) + side * u.y}.normalize_or(fw::Vec3::Z);
  // Only front points of a seated body are turned upwards, from rest height 0.34 and fully by
  // 0.54.
  const float lift = clamp01((h - 0.34f) / 0.2f) * seat * front;
  const fw::Vec3 m =
      fw::Vec3{(1.0f - lift) * d.x, lift + (1.0f - lift) * d.y, (1.0f - lift) * d.z}.normalize_or(fw::Vec3::Z);
  // The deepest capsule decides; adding depths would push twice where neighbouring capsules
  // overlap.
  float depth = 0.0f;
  for (const LimbCapsule& c : capsules) {
    const float dc = c.penetration(p, m);
    if (dc > depth) depth = dc;  // a NaN never wins
  }
  depth = std::min(depth, MAX_PUSH);
  return p + m * depth;
}

BodyCapsuleSet BodyCapsuleSet::of_rig(const Rig& rig, const std::array<float, 5>& leg_radii, float inflation,
                                      bool coat_mode) noexcept {
  std::array<float, 5> radii{};
  // The inflation may be negative, as stride_inflation returns for a closed stride.
  for (std::size_t i = 0; i < radii.size(); ++i) radii[i] = leg_radii[i] + inflation;
  const std::span<const fw::Vec3, 10> legs(rig.foot_points);
  BodyCapsuleSet set;
  const std::array<LimbCapsule, 5> right = leg_capsules(legs.first<5>(), radii);
  const std::array<LimbCapsule, 5> left = leg_capsules(legs.last<5>(), radii);
  std::copy(right.begin(), right.end(), set.capsules.begin());
  std::copy(left.begin(), left.end(), set.capsules.begin() + 5);
  set.seat = rig.seat_weight;
  set.centre_x = (legs[0].x + legs[5].x) * 0.5f;
  set.coat_mode = coat_mode ? 1 : 0;
  return set;
}

// Holds particles back against their anchor's movement since the last call. The first call after a
// reset only records last_point, so no stale point is read as movement.
void GarmentCloth::follow_anchors(const ClothJointMatrices* joints) {
  if (joints == nullptr) {
    has_anchors = false;
    return;
  }
  for (ClothAnchor& anchor : anchors) {
    ClothParticle& particle = particles.at(anchor.particle);
    const fw::Mat4 frame = digitaltwin::scan_character::blend_joint_pair(*joints, anchor.skin);
    const fw::Vec3 carried = frame.transform_point3(particle.rest);
    if (has_anchors) {
      const fw::Vec3 moved = carried - anchor.last_point;
      // The movement in the anchor's own frame: the transposed rotation.
      fw::Vec3 local{frame.x_axis.xyz().dot(moved), frame.y_axis.xyz().dot(moved), frame.z_axis.xyz().dot(moved)};
      if (local.length_squared() > max_offset * max_offset) local = local / local.length() * max_offset;
      const fw::Vec3 shift = local * (ANCHOR_LAG * particle.inverse_mass);
      // Position and previous shift together, so the lag adds no velocity.
      particle.position -= shift;
      particle.previous -= shift;
    }
    anchor.last_point = carried;
  }
  has_anchors = true;
}

}  // namespace kelvo::apparel
