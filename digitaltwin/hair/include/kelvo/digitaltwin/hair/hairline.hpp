#pragma once
// The haired region of the scalp and short strand paths over it, plus the
// bone look-up the guide physics follows. Angles are radians: azimuth 0 at
// the face (+z), pi/2 towards +x; polar angle 0 at the crown.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace kelvo::digitaltwin::hair {

// The polar angle of the hairline at `azimuth` for a haircut's hairline kind
// and side kind (each 0 to 7): hair grows between the crown and this angle.
// Highest at the forehead (about 0.97), lowest at the nape (about 1.92).
float hairline_profile(std::uint8_t hairline_kind, std::uint8_t side_kind, float azimuth);

struct SideWeight {
  float scale = 1.0f;
  float weight = 0.0f;
};

namespace groom {

// How far a side kind cuts the hairline at `azimuth`: the groom multiplies
// the hairline's polar angle by 1 - 0.61 (1 - scale) weight. The face
// (azimuth 0) always has weight 0.
SideWeight haircut_side_weight(std::uint8_t side_kind, float azimuth);

// A short path over the scalp from (azimuth_start, polar_start) on; the
// chart is the one of the body's sex.
struct ScalpPath {
  float azimuth_start = 0.0f;
  float azimuth_span = 0.0f;  // signed
  float polar_start = 0.0f;
  float polar_span = 0.0f;
  const ScalpFit* chart = nullptr;
};

// The pivot-relative points at the four path fractions: each starts 0.084
// rad above the path's polar angle, never reaches closer than 0.006 rad to
// the chart's lower edge, and lies 4.6 mm above the scalp at t = 0 falling
// to 1.4 mm at t = 1.
std::array<fw::Vec3, 4> scalp_path_points(std::array<float, 4> fractions, const ScalpPath& path);

}  // namespace groom

namespace hair_physics {

// Bone indices the guide physics follows, each none when the skeleton lacks
// the bone.
struct RigBones {
  std::optional<std::uint64_t> head;
  std::optional<std::uint64_t> chest;
  std::optional<std::uint64_t> neck;
  std::optional<std::uint64_t> upper_arm_left;
  std::optional<std::uint64_t> upper_arm_right;

  friend bool operator==(const RigBones&, const RigBones&) = default;
};

// Looks up "head", "chest", "neck", "upper_arm_left" and "upper_arm_right"
// in a skeleton's bone-name index (names compared byte for byte).
RigBones find_rig_bones(const std::map<std::string, std::uint64_t>& bone_index);

}  // namespace hair_physics

}  // namespace kelvo::digitaltwin::hair
