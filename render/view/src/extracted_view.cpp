#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::render {

std::array<float, 4> ExtractedView::view_depth_row() const noexcept {
  const fw::Mat3A& m = world_from_view.value.matrix3;
  const float d = m.x_axis.dot(m.y_axis.cross(m.z_axis));
  // The third row of the inverse: (x × y) / det, as in the cofactor form.
  const fw::Vec3A r = m.x_axis.cross(m.y_axis) * (1.0f / d);
  const fw::Vec3A& t = world_from_view.value.translation;
  return {r.x, r.y, r.z, -r.dot(t)};
}

}  // namespace kelvo::render
