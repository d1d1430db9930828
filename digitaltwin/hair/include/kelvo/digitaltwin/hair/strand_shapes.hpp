#pragma once
// Strand shapes of the groom: fixed formulas that lay one strand of a haircut
// over or off the scalp. Positions are metres relative to the scalp chart's
// pivot (+Y up, +Z the face); angles are radians. Nothing here allocates:
// every function appends to a list the caller sized for the whole strand.
//
// Two functions append a whole strand per call (lying 25 points, row 49);
// the other four return point k and are called for k = 0 .. count - 1
// (tied 37, gathered 33, free 49, draped 49).

#include <cstdint>
#include <string_view>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace kelvo::digitaltwin::hair::groom {

inline constexpr std::uint32_t LYING_POINTS = 25;
inline constexpr std::uint32_t ROW_POINTS = 49;
inline constexpr std::uint32_t TIED_POINTS = 37;
inline constexpr std::uint32_t GATHERED_POINTS = 33;
inline constexpr std::uint32_t FREE_POINTS = 49;
inline constexpr std::uint32_t DRAPED_POINTS = 49;

// A strand lying along the scalp (the flat crop).
struct LyingStrand {
  fw::Vec3 root_dir{};    // unit root direction
  fw::Vec3 flow{};        // along the head at the root
  fw::Vec3 side{};        // sideways along the head
  float angular_length = 0.0f;  // radians of arc
  float random = 0.0f;          // [0, 1)
  float spread = 0.0f;          // sideways bow weight
  float thickness = 0.0f;       // stand-off factor
  float length_scale = 1.0f;    // the character's hair length factor
  std::uint8_t hairline_kind = 0;
  std::uint8_t hairline_code = 0;
};
void lying_strand_points(const ScalpFit& chart, const LyingStrand& s, std::vector<fw::Vec3>& out);

// One braid row over the crown that hangs past its scalp fraction.
struct RowStrand {
  float scalp_fraction = 0.56f;  // A
  float lateral = 0.0f;          // X in (-1, 1)
  float lateral_depth = 1.0f;    // sqrt(1 - X^2)
  float curve = 0.0f;            // the haircut's signed part curve
  float length_m = 0.0f;         // the haircut's nominal length
  float length_scale = 1.0f;
};
void row_strand_points(const ScalpFit& chart, const RowStrand& s, std::vector<fw::Vec3>& out);

// Tied families: 17 loops a bun, 18 bursts a puff, anything else hangs a
// ponytail from the anchor.
struct TiedStrand {
  std::uint8_t family = 16;
  float length_m = 0.0f;
  float azimuth = 0.0f;  // about the tie
  std::uint32_t seed = 0;
  fw::Vec3 anchor{};
  float length_scale = 1.0f;
};
fw::Vec3 tied_strand_point(const TiedStrand& s, std::uint32_t k);

// A strand drawn over the scalp into the tie; `tie_height` is the haircut's
// lift number.
fw::Vec3 gathered_strand_point(const ScalpFit& chart, fw::Vec3 root_dir, float tie_height, std::uint32_t k);

// A loose strand growing off the scalp.
struct FreeStrand {
  std::string_view id;
  std::uint8_t family = 0;
  float length_m = 0.0f;
  float lift = 0.0f;
  fw::Vec3 root{};        // scalp point 1.4 mm out
  fw::Vec3 growth{};      // unit
  float strand_length = 0.0f;
  float bulge_cap = 0.0f;
  fw::Vec3 bulge_dir{};   // unit
  float wave_amplitude = 0.0f;
  float wave_count = 0.0f;
  float wave_phase = 0.0f;
  fw::Vec3 wave_dir{};    // unit
  float part_side = 1.0f;   // +1 or -1
  float front_weight = 0.0f;  // cos of the root azimuth
  float side_weight = 0.0f;   // |sin| of the root azimuth
};
fw::Vec3 free_strand_point(const ScalpFit& chart, const FreeStrand& s, std::uint32_t k);

// A strand running along the scalp to a low exit and then hanging (locs,
// box braids).
struct DrapedStrand {
  fw::Vec3 root{};
  float scalp_fraction = 0.31f;
  float azimuth = 0.0f;
  float polar = 0.0f;
  float azimuth_change = 0.0f;  // [-pi, pi)
  float exit_polar = 0.0f;
  fw::Vec3 exit_point{};
  float random = 0.0f;
  float back_weight = 0.0f;
  float side_sign = 1.0f;
  float length_m = 0.0f;
  float hang_length = 0.0f;
};
fw::Vec3 draped_strand_point(const ScalpFit& chart, const DrapedStrand& s, std::uint32_t k);

}  // namespace kelvo::digitaltwin::hair::groom
