/*
 * Computes for each vertex the shift that closes the eyes: eyeball vertices are flattened towards
 * the lid line and set 5 mm back, while head vertices are drawn there by masks around each eye.
 */
#include "kelvo/digitaltwin/hair/eye_closing.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::digitaltwin::hair {

namespace {

float smoothstep01(float x) {
  const float c = std::clamp(x, 0.0f, 1.0f);
  return c * c * (3.0f - 2.0f * c);
}

fw::Vec3 closed_head_position(fw::Vec3 e, float delta, float lid) {
  // Full weight for |x| from 23 to 43 mm, falling to none at 13 and 53 mm.
  const float side_mask = 1.0f - smoothstep01((std::abs(std::abs(e.x) - 0.033f) - 0.01f) / 0.01f);
  const float k = delta > 0.0f ? 0.0162f : 0.0112f;
  const float height_mask = 1.0f - smoothstep01((std::abs(delta) - 0.0048f) / k);
  const float front_mask = smoothstep01((e.z - 0.052f) / 0.016f);
  const float w = front_mask * side_mask * height_mask;
  // At full weight a point 4 mm above the eye line ends 0.24 mm above the lid line.
  return {e.x, e.y + w * (lid + 0.06f * delta - e.y),
          e.z + 0.0014f * w * (1.0f - smoothstep01((std::abs(delta) - 0.002f) / 0.009f))};
}

}  // namespace

void eye_closing_deltas(std::span<const fw::Vec3> positions, fw::Vec3 pivot, bool female, bool eyeball,
                        const FaceShapeOffset& face_shape_offset, std::vector<MorphRecord>& out) {
  const float eye = eye_line_m(female);
  const float lid = lid_line_m(female);
  for (const fw::Vec3& v : positions) {
    const fw::Vec3 e = v - pivot;
    const float delta = e.y - eye;
    const fw::Vec3 o = eyeball ? fw::Vec3{e.x, lid + 0.025f * delta, e.z - 0.005f}
                               : closed_head_position(e, delta, lid);
    MorphRecord record;
    if (!(o.x == e.x && o.y == e.y && o.z == e.z)) {
      // The face shape offset is taken at both positions, so the shift includes its change between
      // them.
      record.position_delta = (o + face_shape_offset(female, o)) - (e + face_shape_offset(female, e));
    }
    out.push_back(record);
  }
}

}  // namespace kelvo::digitaltwin::hair
