#pragma once
// The four-lane joint rows' fields read and written as F32x4 lanes, shared
// by the four-lane builders and the four-lane solve.

#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"

namespace kelvo::physics::joint_row_lanes {

using geometry::F32x4;
using geometry::Mask4;
using geometry::Vec3x4;

inline F32x4 load(const LaneF32& a) { return F32x4::load(a.data()); }
inline void store(LaneF32& a, F32x4 v) { v.store(a.data()); }
inline Vec3x4 load(const SimdJointRow::Vec3Lanes& a) { return {load(a.x), load(a.y), load(a.z)}; }
inline void store(SimdJointRow::Vec3Lanes& a, const Vec3x4& v) {
  store(a.x, v.x);
  store(a.y, v.y);
  store(a.z, v.z);
}
inline Vec3x4 mul(const Vec3x4& a, const Vec3x4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

}  // namespace kelvo::physics::joint_row_lanes
