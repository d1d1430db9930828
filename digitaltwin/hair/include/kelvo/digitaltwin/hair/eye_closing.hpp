#pragma once
// The eye-closing morph of a scanned head and its eyes: head vertices around
// each eye move vertically onto a lid line so the lids meet; eye vertices are
// squashed onto the same line and pushed back so no eyeball shows through.

#include <functional>
#include <span>
#include <vector>

#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::hair {

// One vertex of a morph target in the framework's morph attribute layout.
// Only the position delta is filled here.
struct MorphRecord {
  fw::Vec3 position_delta{};
  fw::Vec3 normal_delta{};
  fw::Vec3 tangent_delta{};
  float extra[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(MorphRecord) == 48, "morph records are 48 bytes");

// Height of the eye centres and of the closed lid line above the pivot, by
// sex (false = male, true = female).
inline constexpr float eye_line_m(bool female) { return female ? -0.0065f : -0.0105f; }
inline constexpr float lid_line_m(bool female) { return eye_line_m(female) - 0.0025f; }

// The displacement the character's face settings add at a pivot-relative
// point, for the given sex flag; the face settings are bound by the caller.
// It is the costly part and is called only for vertices that move (twice
// each).
using FaceShapeOffset = std::function<fw::Vec3(bool female, fw::Vec3 point)>;

// Appends one record per position, in order. `pivot` is the `pivot_m` of the
// sex's scalp chart; `eyeball` is false for the head mesh, true for the eye
// mesh. A vertex whose closed position equals its open one gets a zero
// delta without calling `face_shape_offset`.
void eye_closing_deltas(std::span<const fw::Vec3> positions, fw::Vec3 pivot, bool female, bool eyeball,
                        const FaceShapeOffset& face_shape_offset, std::vector<MorphRecord>& out);

}  // namespace kelvo::digitaltwin::hair
