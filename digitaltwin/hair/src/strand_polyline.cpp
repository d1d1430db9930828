/*
 * Resamples polylines at even arc-length steps, carries a frame along them and transforms whole
 * strands. The first two append results for the index range from begin up to end, so a strand can
 * be handled in slices. strand_frames keeps its running normal in the caller's variable, so its
 * slices must follow one another in rising order.
 */
#include "kelvo/digitaltwin/hair/strand_polyline.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::digitaltwin::hair::groom {

using fw::Vec3;

// Needs at least two points, a count of at least 2, and one ascending cumulative length per point.
// With lengths 0, 1, 3 and count 4, k = 2 gives s = 2, which lies halfway along the second
// segment.
void resample_strand(std::span<const Vec3> points, std::span<const float> cumulative, float total, std::uint32_t count,
                     std::uint32_t begin, std::uint32_t end, std::vector<Vec3>& out) {
  const std::size_t m = points.size();
  for (std::uint32_t k = begin; k < end; ++k) {
    const float s = static_cast<float>(k) * total / static_cast<float>(count - 1);
    // First index whose cumulative length reaches s.
    std::size_t j = static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), s) -
                                             cumulative.begin());
    j = std::clamp<std::size_t>(j, 1, m - 1);
    // The small floor avoids dividing by zero when neighbouring points coincide.
    const float f = std::clamp((s - cumulative[j - 1]) / std::max(cumulative[j] - cumulative[j - 1], 0.000001f),
                               0.0f, 1.0f);
    out.push_back(points[j - 1] * (1.0f - f) + points[j] * f);
  }
}

void strand_frames(std::span<const Vec3> points, Vec3& normal, std::uint32_t begin, std::uint32_t end,
                   std::vector<StrandFrame>& out) {
  const std::size_t m = points.size();
  for (std::uint32_t i = begin; i < end; ++i) {
    const std::size_t a = std::min<std::size_t>(i + 1, m - 1);
    const std::size_t b = i == 0 ? 0 : i - 1;
    // Uses the neighbours on both sides, or the point itself at either end; coinciding neighbours
    // fall back to the y axis.
    const Vec3 t = (points[a] - points[b]).normalize_or(Vec3(0.0f, 1.0f, 0.0f));
    // Removing the tangent part from the previous normal, instead of building a new one, keeps the
    // frame from twisting suddenly between points.
    const Vec3 projected = normal - t * normal.dot(t);
    if (auto n = projected.try_normalize()) {
      normal = *n;
    } else {
      // Tangent parallel to the carried normal: restart from a fixed axis
      // that is not nearly parallel to the tangent.
      const Vec3 helper = std::abs(t.z) < 0.84f ? Vec3(0.0f, 0.0f, 1.0f) : Vec3(1.0f, 0.0f, 0.0f);
      normal = t.cross(helper).normalize_or(Vec3(1.0f, 0.0f, 0.0f));
    }
    const Vec3 bn = normal.cross(t).normalize_or_zero();
    out.push_back({t, normal, bn});
  }
}

std::vector<std::vector<Vec3>> transform_strands(const std::vector<std::vector<Vec3>>& strands,
                                                 const StrandTransform& transform) {
  std::vector<std::vector<Vec3>> result;
  result.reserve(strands.size());
  for (const auto& strand : strands) {
    std::vector<Vec3> moved;
    moved.reserve(strand.size());
    for (const Vec3& p : strand) moved.push_back(transform.rotation * (transform.scale * p) + transform.translation);
    result.push_back(std::move(moved));
  }
  return result;
}

}  // namespace kelvo::digitaltwin::hair::groom
