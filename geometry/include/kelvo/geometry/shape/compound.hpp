#pragma once
// Several shapes, each at a local pose, moving as one. Parts are found
// through a tree over their local boxes.

#include <utility>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/shape/shared_shape.hpp"

namespace kelvo::geometry {

struct CompoundPart {
  Isometry pose;
  SharedShape shape;
};

class Compound {
public:
  Compound() = default;
  // Null part shapes are a caller bug and stop.
  explicit Compound(std::vector<CompoundPart> parts);

  const std::vector<CompoundPart>& parts() const { return parts_; }
  const Bvh& bvh() const { return bvh_; }
  const Aabb& local_aabb() const { return aabb_; }

private:
  std::vector<CompoundPart> parts_;
  Bvh bvh_;
  Aabb aabb_ = Aabb::invalid();
};

}  // namespace kelvo::geometry
