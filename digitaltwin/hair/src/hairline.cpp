/*
 * Describes where hair ends around the head as a polar angle per azimuth, with polar angle 0 at
 * the crown, and gives the side values of a cut at the same azimuth. Both fold the azimuth into an
 * angle from the face and blend with one clamped cubic, so the left and right sides match except
 * where the signed azimuth is used. Separate helpers place four points along a scalp path and look
 * up rig bones by name.
 */
#include "kelvo/digitaltwin/hair/hairline.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::digitaltwin::hair {

namespace {

constexpr float PI = 3.14159265f;

float sm(float x) {
  const float c = std::clamp(x, 0.0f, 1.0f);
  return c * c * (3.0f - 2.0f * c);
}

// |azimuth| after wrapping into [-pi, pi): the angle from the face to either
// side, in [0, pi].
float angle_from_face(float azimuth) {
  // fmod keeps the sign of its first operand, so a negative result needs one more turn. An azimuth
  // of -4 gives -0.86, then 5.42, and in the end 2.28, which is 2 pi - 4.
  float a = std::fmod(azimuth + PI, 2.0f * PI);
  if (a < 0.0f) a += 2.0f * PI;
  return std::min(std::abs(a - PI), PI);
}

struct Knot {
  float angle;
  float polar;
};
// Angles must rise strictly, because base_profile divides by the gap between neighbours; the first
// and last knots span the whole range of angle_from_face.
constexpr std::array<Knot, 12> BASE_PROFILE{{
    {0.0f, 0.97f}, {0.34f, 1.0f}, {0.65f, 0.98f}, {0.83f, 0.94f}, {1.08f, 1.25f}, {1.23f, 1.53f},
    {1.44f, 1.25f}, {1.57f, 1.24f}, {1.8f, 1.39f}, {2.12f, 1.67f}, {2.6f, 1.84f}, {PI, 1.92f},
}};

// Eases between the two knots around a. For a = 0.17, halfway between the first two, the result is
// 0.985. The search stops at the last pair, so k + 1 stays a valid index.
float base_profile(float a) {
  std::size_t k = 0;
  while (k + 2 < BASE_PROFILE.size() && a > BASE_PROFILE[k + 1].angle) ++k;
  const Knot& k0 = BASE_PROFILE[k];
  const Knot& k1 = BASE_PROFILE[k + 1];
  return k0.polar + (k1.polar - k0.polar) * sm((a - k0.angle) / (k1.angle - k0.angle));
}

float front_offset(std::uint8_t hairline_kind, float a, float azimuth) {
  switch (hairline_kind) {
    case 0: return 0.0f;
    case 1: return 0.018f + 0.075f * sm((a - 0.06f) / 0.48f);
    case 2: return 0.075f;
    case 3: return -0.024f * (1.0f - sm((a - 0.03f) / 0.42f));
    case 4:
    // The signed azimuth makes this offset lower the line on one side and raise it on the other.
    case 5: return 0.018f * std::sin(azimuth);
    case 6: return 0.031f * (1.0f - sm((a - 0.03f) / 0.42f)) - 0.026f;
    case 7: return 0.02f;
    default: return 0.0f;  // kinds above 7 are not in the catalogue: no offset
  }
}

}  // namespace

float hairline_profile(std::uint8_t hairline_kind, std::uint8_t side_kind, float azimuth) {
  const float a = angle_from_face(azimuth);
  // The front offset counts fully up to 0.54 from the face and is gone from 1.05 on, so the sides
  // and back keep the base profile.
  const float v = base_profile(a) + (1.0f - sm((a - 0.54f) / 0.51f)) * front_offset(hairline_kind, a, azimuth);
  if (side_kind == 7) {
    // open is 1 at the middle of the front and back and 0 at the sides, so the cap runs from 1.92
    // down to 0.22 and leaves a strip over the crown.
    const float open = 1.0f - std::abs(std::sin(azimuth));
    return std::min(v, 0.22f + 1.7f * (open * open * open * open));
  }
  const float f = hairline_kind == 1 ? 0.35f : 1.0f;
  return v + (0.005f * std::sin(31.0f * azimuth) + 0.004f * std::cos(17.0f * azimuth + 1.8f)) * f;
}

namespace groom {

SideWeight haircut_side_weight(std::uint8_t side_kind, float azimuth) {
  const float a = angle_from_face(azimuth);
  // l is a band over the side, full between 1.13 and 1.47 and zero from 2.05; h rises once and
  // stays at 1 round to the back.
  const float l = sm((a - 0.7f) / 0.43f) * (1.0f - sm((a - 1.47f) / 0.58f));
  const float h = sm((a - 0.66f) / 0.54f);
  switch (side_kind) {
    case 0:
    case 7: return {1.05f, 0.0f};
    case 1: return {0.73f, 0.87f * std::max(l, sm((a - 2.07f) / 0.73f))};
    case 2: return {0.58f, l};
    case 3: return {0.52f, 0.95f * h};
    case 4: return {0.34f, h};
    case 5: return {0.4f, sm((a - 0.91f) / 0.58f) * (1.0f - sm((a - 1.85f) / 0.57f))};
    case 6: return {0.48f, h};
    default: return {1.05f, 0.0f};  // kinds above 7 are not in the catalogue: no cut
  }
}

// Fractions must not exceed 1, or the square root is NaN. Fraction 0 starts 0.084 above
// polar_start, fraction 1 ends at polar_start + polar_span, and the lift shrinks from 0.0046 to
// 0.0014 along the way.
std::array<fw::Vec3, 4> scalp_path_points(std::array<float, 4> fractions, const ScalpPath& path) {
  std::array<fw::Vec3, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const float t = fractions[i];
    const float azimuth = path.azimuth_start + path.azimuth_span * t;
    const float polar = std::min(path.polar_start - 0.084f + (path.polar_span + 0.084f) * t,
                                 path.chart->polar_max - 0.006f);
    const float lift = 0.0014f + 0.0032f * std::sqrt(1.0f - t);
    out[i] = path.chart->radius_at(azimuth, polar, lift);
  }
  return out;
}

}  // namespace groom

namespace hair_physics {

RigBones find_rig_bones(const std::map<std::string, std::uint64_t>& bone_index) {
  auto find = [&](const char* name) -> std::optional<std::uint64_t> {
    const auto it = bone_index.find(name);
    if (it == bone_index.end()) return std::nullopt;
    return it->second;
  };
  // A missing bone leaves its own entry empty without failing the others. The values are matched
  // by position, so this order must follow the members of RigBones.
  return RigBones{find("head"), find("chest"), find("neck"), find("upper_arm_left"), find("upper_arm_right")};
}

}  // namespace hair_physics

}  // namespace kelvo::digitaltwin::hair
