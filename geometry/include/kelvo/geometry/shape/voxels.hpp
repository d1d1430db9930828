#pragma once
// Sparse grid of filled cubes. Voxel key (i, j, k) fills
// [i, i+1]·size.x × [j, j+1]·size.y × [k, k+1]·size.z. Voxel n (in sorted
// key order) has face features 6n + cuboid face number.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"

namespace kelvo::geometry {

using VoxelKey = std::array<std::int32_t, 3>;

class Voxels {
public:
  Voxels() = default;
  // Duplicate keys are merged; keys are kept sorted.
  Voxels(Vec3 voxel_size, std::vector<VoxelKey> keys);

  Vec3 voxel_size() const { return size_; }
  const std::vector<VoxelKey>& keys() const { return keys_; }
  std::size_t voxel_count() const { return keys_.size(); }
  Aabb voxel_aabb(std::uint32_t n) const;
  const Bvh& bvh() const { return bvh_; }
  Aabb local_aabb() const { return bvh_.root_aabb(); }

private:
  Vec3 size_{1.f, 1.f, 1.f};
  std::vector<VoxelKey> keys_;
  Bvh bvh_;
};

}  // namespace kelvo::geometry
