#pragma once
// Regular grid of heights. Rows run along z, columns along x; the field
// spans [−scale.x/2, scale.x/2] × [−scale.z/2, scale.z/2] and a height h
// stands at y = h·scale.y. Cell (i, j) lies between rows i, i+1 and
// columns j, j+1 and holds two upward-facing triangles, numbered
// 2·(i·(ncols−1) + j) and that plus one.

#include <cstdint>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/closest_points.hpp"

namespace kelvo::geometry {

class HeightField {
public:
  HeightField() = default;
  // heights has nrows·ncols entries, row by row; at least 2 × 2 samples.
  // A wrong count or a smaller grid is a caller bug and stops.
  HeightField(std::size_t nrows, std::size_t ncols, std::vector<float> heights, Vec3 scale);

  std::size_t nrows() const { return nrows_; }
  std::size_t ncols() const { return ncols_; }
  Vec3 scale() const { return scale_; }
  float height(std::size_t row, std::size_t col) const { return heights_[row * ncols_ + col]; }
  std::size_t triangle_count() const { return 2 * (nrows_ - 1) * (ncols_ - 1); }
  Point3 vertex(std::size_t row, std::size_t col) const;
  Triangle triangle(std::uint32_t i) const;
  // Tree over the cells; leaf id = cell index i·(ncols−1) + j.
  const Bvh& bvh() const { return bvh_; }
  const Aabb& local_aabb() const { return aabb_; }

private:
  std::size_t nrows_ = 0;
  std::size_t ncols_ = 0;
  std::vector<float> heights_;
  Vec3 scale_{1.f, 1.f, 1.f};
  Bvh bvh_;
  Aabb aabb_ = Aabb::invalid();
};

}  // namespace kelvo::geometry
