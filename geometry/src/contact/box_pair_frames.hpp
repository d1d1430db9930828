#pragma once
// The two frames box_box_points takes for a pair of boxes: box 1 at the
// origin, box 2 placed by the pair's relative pose.

#include <cstddef>

#include "convex_core.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "point_lanes.hpp"

namespace kelvo::geometry::detail {

// Each frame is written by 16-byte stores at its members' 12-byte pitch,
// a store's fourth lane overwritten by the next one: every member that
// box_box_points reads (8 bytes and 4) then lies in a single store, which
// the load takes straight from the store queue. Built in a temporary and
// copied, the frames were read by loads spanning two stores, each waiting
// for both to reach the cache (a third of the time of the box update's
// own work).
static_assert(sizeof(BoxFrame) == 64 && offsetof(BoxFrame, axis) == 12 && offsetof(BoxFrame, half) == 48 &&
              offsetof(BoxFrame, aligned) == 60);
KELVO_LANE_OP void store_frame_lanes(BoxFrame& f, std::size_t offset, F32x4 v) {
  v.store(reinterpret_cast<float*>(reinterpret_cast<char*>(&f) + offset));
}
// The half extents and, in the fourth lane, the `aligned` flag's byte
// (the three padding bytes behind it cleared).
KELVO_LANE_OP F32x4 half_and_flag(const Vec3& h, bool aligned) {
  return blend<1, 1, 1, 0>(F32x4::load3(&h.x), F32x4::from_bits(0, 0, 0, aligned ? 1u : 0u));
}

// The frames of box 1 (half extents h1) at the origin and box 2 (h2)
// placed by pos12, into boxes[0] and boxes[1]. Box 1 is the identity
// frame, so box_box_points first tries its face axes straight from box
// 2's axes; about half of a packed block's pairs end there. Box 2's axes
// are written between its centre and its half extents (the last axis
// store may reach the first half extent, which is written after it).
KELVO_LANE_OP void place_box_pair_frames(const Isometry& pos12, const Vec3& h1, const Vec3& h2, BoxFrame* boxes) {
  BoxFrame& a = boxes[0];
  store_frame_lanes(a, 0, F32x4::from_lanes(0.f, 0.f, 0.f, 1.f));
  store_frame_lanes(a, 12, F32x4::from_lanes(1.f, 0.f, 0.f, 0.f));
  store_frame_lanes(a, 24, F32x4::from_lanes(0.f, 1.f, 0.f, 0.f));
  store_frame_lanes(a, 36, F32x4::from_lanes(0.f, 0.f, 1.f, 0.f));
  store_frame_lanes(a, 48, half_and_flag(h1, true));
  BoxFrame& b = boxes[1];
  const Vec3& t = pos12.translation;
  store_frame_lanes(b, 0, F32x4::from_lanes(t.x, t.y, t.z, 0.f));
  rotate_unit_axes(pos12.rotation, b.axis);
  store_frame_lanes(b, 48, half_and_flag(h2, false));
}

}  // namespace kelvo::geometry::detail
