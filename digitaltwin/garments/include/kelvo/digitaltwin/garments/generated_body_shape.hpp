#pragma once
// The shape of the generated scan body where it differs from what the
// clearance functions read: the torso and leg rings with their unmeasured
// radii bridged (the clearance leaves a point unchanged there), and the arm
// as the tube the body generator lays along the arm sections. The body
// generator builds from these and the garment fits keep cloth outside them,
// so the two cannot drift apart. Pure functions of the built-in tables; no
// allocation.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"

namespace kelvo::garments::fit {

// Radius (metres) of ring r blended towards ring r + 1 by f, at azimuth a
// (radians, atan2(x offset, z offset): 0 forward, pi / 2 towards +x). An
// unmeasured radius (0 or less: an arm hid the torso there) is bridged by
// angle from the nearest measured ones on either side; 0 when a ring holds
// none. r + 1 is clamped to the table.
float bridged_ring_radius(std::span<const std::int16_t, BODY_SURFACE_VALUES> table, std::size_t r, float f,
                          float a) noexcept;

// The torso's bridged surface at male-scale height h (0.83 to 1.40, the
// torso rings) in the direction of p from the rings' centre: the centre
// (x, z) and the radius there. `in_rings` is false off the rings.
struct TorsoSurfaceAt {
  bool in_rings = false;
  float centre_x = 0.0f, centre_z = 0.0f;
  float radius = 0.0f;
  float distance = 0.0f;  // of p from the centre, horizontally
};
TorsoSurfaceAt torso_surface_at(const FitBody& body, fw::Vec3 p, float h) noexcept;

// The generated torso over its whole height, as the body generator lofts
// it: the coarse outline's loops at 0.75 and 0.79 m (ellipses about x = 0),
// the bridged rings from 0.83 to 1.40 m and the outline's loop at 1.44 m,
// linear in height between them. The loops from 1.35 m up are pulled in
// under the shoulder field where it lies below them; that is not read here
// (`shoulder_field_top`). `in_rings` is false below 0.75 and above 1.44 m.
TorsoSurfaceAt generated_torso_at(const FitBody& body, fw::Vec3 p, float h) noexcept;

// The shoulder field's top (metres) over (x, z) as the body generator reads
// it (a point nearer the middle than 6.5 cm reads the first column);
// negative off the field or where any of the four samples is missing.
float shoulder_field_top(const FitBody& body, float x, float z) noexcept;

// The generated leg of `side` at male-scale height h (0.075 to 0.8 m): the
// leg rings up to 0.755 m, then linear to the coarse section at 0.8 m that
// closes the leg at the hip. Its centre (x, z), its radius towards p and
// p's distance from the centre; `in_rings` is false off that band.
TorsoSurfaceAt generated_leg_at(const FitBody& body, fw::Vec3 p, float h, float side) noexcept;

// The generated foot of the side of x at depth z: its cross-section spans
// |x| in [inner, outer] and heights from 2 mm to `top` (the foot field's
// top, linear between the field's columns and rows); behind the first row
// the heel lofts linearly to that row's loop narrowed to 0.8 (heights too)
// on the heel's own centre line at `heel_z`. `on` is false off the foot.
struct FootSectionAt {
  bool on = false;
  float inner = 0.0f, outer = 0.0f, top = 0.0f;
  float heel_z = 0.0f, toe_z = 0.0f;  // the foot's ends along z
};
FootSectionAt generated_foot_at(std::uint8_t female, float x, float z, float heel_z) noexcept;

// How far outside the torso's surface the generated arm's inner face is
// laid at male-scale height h: 1.8 cm up to the armpit (1.24 m), fading to
// none at 1.31 m, above which the arm rises into the torso at the shoulder.
inline float armpit_gap(float h) noexcept {
  const float fade = (1.31f - h) / 0.07f;
  return 0.018f * (fade < 0.0f ? 0.0f : fade > 1.0f ? 1.0f : fade);
}
// Height of the dome closing the generated arm at the shoulder ring, as a
// fraction of that section's radius A, along the arm's direction.
inline constexpr float SHOULDER_DOME = 0.12f;

// The ring frame the generated arm uses at fraction t: the tube's direction
// (towards the wrist), the depth axis u (radius A along it, z turned square
// to the direction) and w = direction x u (radius B).
struct ArmFrame {
  float t = 0.0f;
  fw::Vec3 centre{}, direction{0.0f, -1.0f, 0.0f}, u{0.0f, 0.0f, 1.0f}, w{1.0f, 0.0f, 0.0f};
  float radius_a = 0.0f, radius_b = 0.0f;
};
ArmFrame arm_frame_at(const FitBody& body, float t, float side) noexcept;

// The upper arm's frame nearest p, between the shoulder (t = 0) and
// t = t_max, found on the centre line to within 0.01; and where p lies
// in it: its offset square to the direction and the tube's radius that
// way (the section's ellipse).
struct ArmOffset {
  ArmFrame frame;
  fw::Vec3 offset{};   // p less its nearest centre, along-arm part removed
  float distance = 0.0f;
  float radius = 0.0f;  // of the section's ellipse along the offset
  float along = 0.0f;   // p's distance past the shoulder ring, when that ring is the nearest; else 0
};
ArmOffset arm_offset(const FitBody& body, fw::Vec3 p, float side, float t_max) noexcept;

}  // namespace kelvo::garments::fit
