#pragma once
// A decoded scan body as a solid for point-in-mesh checks: a point is inside
// when a ray from it along +x crosses one of the body's closed parts (its
// connected pieces of triangles) an odd number of times. The parts overlap
// (the arms run into the torso), so the parity is kept per part and the
// body is their union. Triangles are binned by their extent across the ray
// (y, z), so a query reads only the triangles whose shadow it lies in.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "fw/math/vec3.hpp"

namespace kelvo::apparel::testing {

class BodySolid {
public:
  BodySolid(std::span<const fw::Vec3> positions, std::span<const std::uint32_t> indices)
      : positions_(positions.begin(), positions.end()), indices_(indices.begin(), indices.end()) {
    // Parts: triangles joined by shared vertices.
    std::vector<std::uint32_t> parent(positions_.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](std::uint32_t v) {
      while (parent[v] != v) v = parent[v] = parent[parent[v]];
      return v;
    };
    for (std::size_t t = 0; t + 2 < indices_.size(); t += 3)
      for (int k = 1; k < 3; ++k) parent[root(indices_[t + k])] = root(indices_[t]);
    std::vector<std::int32_t> id_of_root(positions_.size(), -1);
    for (std::size_t t = 0; t + 2 < indices_.size(); t += 3) {
      const std::uint32_t r = root(indices_[t]);
      if (id_of_root[r] < 0) id_of_root[r] = static_cast<std::int32_t>(parts_++);
      part_.push_back(static_cast<std::uint32_t>(id_of_root[r]));
    }
    lo_y_ = lo_z_ = 1e30f;
    float hi_y = -1e30f, hi_z = -1e30f;
    for (const fw::Vec3& p : positions_) {
      lo_y_ = std::min(lo_y_, p.y), lo_z_ = std::min(lo_z_, p.z);
      hi_y = std::max(hi_y, p.y), hi_z = std::max(hi_z, p.z);
    }
    ny_ = static_cast<std::size_t>((hi_y - lo_y_) / CELL) + 1;
    nz_ = static_cast<std::size_t>((hi_z - lo_z_) / CELL) + 1;
    bins_.resize(ny_ * nz_);
    for (std::size_t t = 0; t + 2 < indices_.size(); t += 3) {
      float y0 = 1e30f, y1 = -1e30f, z0 = 1e30f, z1 = -1e30f;
      for (int k = 0; k < 3; ++k) {
        const fw::Vec3& p = positions_[indices_[t + k]];
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y), z0 = std::min(z0, p.z), z1 = std::max(z1, p.z);
      }
      for (std::size_t y = cell_y(y0); y <= cell_y(y1); ++y)
        for (std::size_t z = cell_z(z0); z <= cell_z(z1); ++z) bins_[y * nz_ + z].push_back(static_cast<std::uint32_t>(t / 3));
    }
  }

  std::size_t parts() const { return parts_; }

  bool inside(fw::Vec3 point) const { return inside_part(point) >= 0; }

  // The first part the point lies inside, or -1.
  std::int32_t inside_part(fw::Vec3 point) const {
    if (point.y < lo_y_ || point.z < lo_z_ || cell_y(point.y) >= ny_ || cell_z(point.z) >= nz_) return -1;
    // A fixed offset far below the quantisation step and off every grid
    // line keeps the ray from running exactly through an edge.
    const double py = double(point.y) + 3.1e-9, pz = double(point.z) + 7.3e-9;
    std::vector<std::uint8_t> odd(parts_, 0);
    for (const std::uint32_t t : bins_[cell_y(point.y) * nz_ + cell_z(point.z)]) {
      const fw::Vec3 &a = positions_[indices_[3 * t]], &b = positions_[indices_[3 * t + 1]],
                     &c = positions_[indices_[3 * t + 2]];
      const double ea = edge(b, c, py, pz), eb = edge(c, a, py, pz), ec = edge(a, b, py, pz);
      const bool all_pos = ea > 0 && eb > 0 && ec > 0, all_neg = ea < 0 && eb < 0 && ec < 0;
      if (!all_pos && !all_neg) continue;
      const double sum = ea + eb + ec;
      const double x = (ea * a.x + eb * b.x + ec * c.x) / sum;
      if (x > double(point.x)) odd[part_[t]] ^= 1;
    }
    const auto found = std::find(odd.begin(), odd.end(), std::uint8_t{1});
    return found == odd.end() ? -1 : static_cast<std::int32_t>(found - odd.begin());
  }

private:
  static constexpr float CELL = 0.02f;
  std::size_t cell_y(float y) const { return static_cast<std::size_t>(std::max(0.0f, (y - lo_y_) / CELL)); }
  std::size_t cell_z(float z) const { return static_cast<std::size_t>(std::max(0.0f, (z - lo_z_) / CELL)); }
  // Twice the signed area of (u, v, p) across the ray.
  static double edge(const fw::Vec3& u, const fw::Vec3& v, double py, double pz) {
    return (double(v.y) - double(u.y)) * (pz - double(u.z)) - (double(v.z) - double(u.z)) * (py - double(u.y));
  }

  std::vector<fw::Vec3> positions_;
  std::vector<std::uint32_t> indices_;
  std::vector<std::uint32_t> part_;
  std::size_t parts_ = 0;
  float lo_y_ = 0, lo_z_ = 0;
  std::size_t ny_ = 0, nz_ = 0;
  std::vector<std::vector<std::uint32_t>> bins_;
};

}  // namespace kelvo::apparel::testing
