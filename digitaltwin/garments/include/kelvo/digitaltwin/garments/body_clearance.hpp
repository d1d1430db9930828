#pragma once
// Pushing garment points out of the finer body surface: stacked rings around
// the torso and legs, and height / depth fields over the shoulders, the upper
// back and the feet (BODY_SURFACE, millimetres, one table per sex). Every
// function returns the point unchanged outside its data or where the data
// has no sample; none fails or allocates.

#include <algorithm>
#include <cstdint>
#include <span>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/garments/body_fit.hpp"

namespace kelvo::garments {

// Layout of one BODY_SURFACE table, by value index.
inline constexpr std::size_t BODY_SURFACE_VALUES = 11167;
inline constexpr std::size_t SURFACE_RINGS = 109;
inline constexpr std::size_t SURFACE_RING_STRIDE = 50;       // centre x, centre z, 48 radii
inline constexpr std::size_t SURFACE_SHOULDER_START = 5450;  // 37 rows of 15
inline constexpr std::size_t SURFACE_BACK_START = 6005;      // 28 rows of 35
inline constexpr std::size_t SURFACE_FOOT_NEG_START = 6985;  // 41 rows of 51
inline constexpr std::size_t SURFACE_FOOT_POS_START = 9076;  // 41 rows of 51
inline constexpr std::size_t SURFACE_TORSO_RINGS = 39;       // rings 0..38
inline constexpr std::size_t SURFACE_LEG_NEG_RING = 39;      // rings 39..73
inline constexpr std::size_t SURFACE_LEG_POS_RING = 74;      // rings 74..108

// The table of one sex.
std::span<const std::int16_t, BODY_SURFACE_VALUES> body_surface(bool female) noexcept;

namespace fit {

// atan2(x, z) in radians, in [-pi, pi], as the ring clearance takes a
// direction's azimuth: worked out in double and rounded once, so within a
// float's rounding of the exact angle; signed zeros as atan2 (+-0 towards
// +z, +-pi towards -z).
float ring_azimuth(float x, float z) noexcept;

// Core of the torso and leg clearance: pushes p (x and z) out to 7 mm
// beyond ring r blended towards ring r + 1 by f, and with gain g towards the
// target (tx, tz) held back by margin m. A ring outside the table, or a
// missing radius among the four it reads, leaves p unchanged.
fw::Vec3 clear_ring(std::span<const std::int16_t, BODY_SURFACE_VALUES> table, std::int32_t r, float f, fw::Vec3 p,
                    float tx, float tz, float g, float m);
// Whether male-scale height h is in the torso's band, 0.83 <= h < 1.35;
// outside it the torso clearance returns p unchanged.
inline bool in_torso_band(float h) noexcept { return h >= 0.83f && h < 1.35f; }
// Torso, for 0.83 <= h < 1.35 (male-scale), at azimuth a (radians).
fw::Vec3 clear_torso(const FitBody& body, fw::Vec3 p, float h, float a, float g);
// The same with the body's outline at h already looked up.
fw::Vec3 clear_torso(const FitBody& body, fw::Vec3 p, float h, float a, float g, const BodyOutline& outline_at_h);
// What the torso clearance reads of the azimuth alone: a grid works it out
// once per column instead of once per vertex.
struct TorsoTurn {
  float s = 0.0f, c = 1.0f;    // sine and cosine of the azimuth
  float sx = 0.0f, cz = 1.0f;  // each raised to 0.89, keeping its sign
  static TorsoTurn of(float a) noexcept;
  // The same from the azimuth's sine and cosine, for a caller that already
  // has them.
  static TorsoTurn of_sine_cosine(float s, float c) noexcept;
};
// The same on a turn worked out beforehand (same result).
fw::Vec3 clear_torso(const FitBody& body, fw::Vec3 p, float h, const TorsoTurn& turn, float g,
                     const BodyOutline& outline_at_h);
// One leg (side -1 or +1) at male-scale height h.
fw::Vec3 clear_leg(const FitBody& body, fw::Vec3 p, float h, float side);
// The same with the leg's section at (h, side) already looked up.
fw::Vec3 clear_leg(const FitBody& body, fw::Vec3 p, float h, float side, const LegSection& section_at_h);
// What the leg clearance at one height and side reads of the body surface:
// the ring pair and fraction, the distance past which no radius of the two
// rings reaches, and the weight. A ring of samples at one height shares it.
struct LegClearanceBand {
  bool female = false;
  bool in_rings = false;  // h in [0.075, 0.755): the rings apply
  std::int32_t ring = 0;
  float fraction = 0.0f;
  float beyond = 0.0f;
  float weight = 0.0f;
  // The centre of the ring pair at the fraction, where the pair is in the
  // table.
  bool ring_in_table = false;
  float centre_x = 0.0f, centre_z = 0.0f;
};
LegClearanceBand leg_clearance_band(const FitBody& body, float h, float side);
// The same clearance with the band and the section at its height worked out
// beforehand (same result).
fw::Vec3 clear_leg(fw::Vec3 p, const LegSection& section_at_h, const LegClearanceBand& band);
// clear_ring on the band's ring pair and fraction (p unchanged outside the
// rings), with its centre worked out beforehand (same result).
fw::Vec3 clear_ring(const LegClearanceBand& band, fw::Vec3 p, float tx, float tz, float g, float m);
// Upper arm, weight w, banded by the height value h.
fw::Vec3 clear_arm(const FitBody& body, fw::Vec3 p, float h, float w);
// Lifts p over the shoulder field by the smoothstep of u's distance from
// the ends; also writes the new height into p.
fw::Vec3 clear_shoulder(const FitBody& body, fw::Vec3& p, float u);
// Pushes p behind the upper back with margin m.
fw::Vec3 clear_back(const FitBody& body, fw::Vec3 p, float m);
// Lifts p over the top of the foot on its side.
fw::Vec3 clear_foot(std::uint8_t female, fw::Vec3 p);
// How far out from the body's foot line the foot's centre line runs at
// depth z: the toe-out (62 mm male, 35 mm female) at full weight from
// z = 0.162 forward, fading to none at z = -0.058 and behind. The foot
// fields are generated along it and the shoe lasts turn out by it.
inline float foot_toe_out(std::uint8_t female) { return female != 0 ? 0.035f : 0.062f; }
inline float foot_turn_out(std::uint8_t female, float z) {
  return foot_toe_out(female) * std::min(1.0f, std::max(0.0f, (z + 0.058f) / 0.22f));
}
// The heel z of a shoe's last, and the bare foot's heel (where the body's
// rig puts it and the generated foot closes) 18 mm in front of it.
inline float last_heel_z(bool female) noexcept { return female ? -0.1f : -0.117f; }
inline constexpr float FOOT_HEEL_AHEAD = 0.018f;
inline float bare_heel_z(bool female) noexcept { return last_heel_z(female) + FOOT_HEEL_AHEAD; }
// The plan of the foot a foot field measures, at depth z on one side: the
// span of |x| its samples cover, linear between rows, and behind the first
// row narrowing to 0.8 of that row's span at the heel's depth `heel_z`,
// about the heel's own centre line (the row's middle less the turn-out
// between the two depths; the scanned foot closes there). `on` is false
// off the foot.
struct FootSpan {
  bool on = false;
  float inner = 0.0f, outer = 0.0f;
};
FootSpan foot_span(std::uint8_t female, float side, float z, float heel_z);
// Moves a point of a shoe's plan (x and z; y kept) out along its direction
// from (centre_x, centre_z) until it lies `margin` or more outside the
// foot's plan; a point already that far out, or at the centre, is returned
// unchanged.
fw::Vec3 clear_foot_plan(std::uint8_t female, fw::Vec3 p, float centre_x, float centre_z, float heel_z, float margin);

}  // namespace fit

}  // namespace kelvo::garments
