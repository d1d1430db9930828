#pragma once
// The two frames box_box_points takes for a pair of boxes: box 1 at the
// origin, box 2 placed by the pair's relative pose.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convex_core.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "point_lanes.hpp"
#include "point_pair_lanes.hpp"

namespace kelvo::geometry::detail {

// The frames of box 1 (half extents h1) at the origin and box 2 (h2)
// placed by pos12, into boxes[0] and boxes[1]. Box 1 is the identity
// frame, so box_box_points first tries its face axes straight from box
// 2's axes; about half of a packed block's pairs end there.
#if defined(__SSE2__)
// Each frame is written by 16-byte stores at its members' 12-byte pitch,
// a store's fourth lane overwritten by the next one: every member that
// box_box_points reads (8 bytes and 4) then lies in a single store, which
// the load takes straight from the store queue. Built in a temporary and
// copied, the frames were read by loads spanning two stores, each waiting
// for both to reach the cache (a third of the time of the box update's
// own work).
static_assert(sizeof(BoxFrame) == 64 && offsetof(BoxFrame, axis) == 12 && offsetof(BoxFrame, half) == 48 &&
              offsetof(BoxFrame, aligned) == 60);
inline void store_frame_lanes(BoxFrame& f, std::size_t offset, __m128 v) {
  _mm_storeu_ps(reinterpret_cast<float*>(reinterpret_cast<char*>(&f) + offset), v);
}
// The half extents and, in the fourth lane, the `aligned` flag's byte
// (the three padding bytes behind it cleared).
inline __m128 half_and_flag(const Vec3& h, bool aligned) {
  const __m128 flag = _mm_castsi128_ps(_mm_cvtsi32_si128(aligned ? 1 : 0));
  const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&h.x));
  return _mm_movelh_ps(xy, _mm_unpacklo_ps(_mm_load_ss(&h.z), flag));
}
// The frames with box 2's axes written by axes_of(b.axis), between its
// centre and its half extents (an axis store may reach the first half
// extent).
template <class Axes>
[[gnu::always_inline]] inline void place_box_pair_frames_by(const Isometry& pos12, const Vec3& h1, const Vec3& h2,
                                                            BoxFrame* boxes, Axes&& axes_of) {
  BoxFrame& a = boxes[0];
  store_frame_lanes(a, 0, _mm_setr_ps(0.f, 0.f, 0.f, 1.f));
  store_frame_lanes(a, 12, _mm_setr_ps(1.f, 0.f, 0.f, 0.f));
  store_frame_lanes(a, 24, _mm_setr_ps(0.f, 1.f, 0.f, 0.f));
  store_frame_lanes(a, 36, _mm_setr_ps(0.f, 0.f, 1.f, 0.f));
  store_frame_lanes(a, 48, half_and_flag(h1, true));
  BoxFrame& b = boxes[1];
  const Vec3& t = pos12.translation;
  store_frame_lanes(b, 0, _mm_setr_ps(t.x, t.y, t.z, 0.f));
  axes_of(b.axis);
  store_frame_lanes(b, 48, half_and_flag(h2, false));
}
inline void place_box_pair_frames(const Isometry& pos12, const Vec3& h1, const Vec3& h2, BoxFrame* boxes) {
  place_box_pair_frames_by(pos12, h1, h2, boxes, [&](Vec3* axes) { rotate_unit_axes(pos12.rotation, axes); });
}
#if defined(KELVO_POINT_PAIR_LANES)
// place_box_pair_frames, and pos12.inverse() into inv as
// inverse_and_back_normal makes it, box 2's axes and the inverse's
// translation turned two at once.
[[gnu::always_inline]] inline void place_box_pair_frames_and_invert(const Isometry& pos12, const Vec3& h1,
                                                                    const Vec3& h2, BoxFrame* boxes,
                                                                    PoseRegisters& inv) {
  place_box_pair_frames_by(pos12, h1, h2, boxes, [&](Vec3* axes) { rotate_unit_axes_and_invert(pos12, axes, inv); });
}
#endif
#else
inline void place_box_pair_frames(const Isometry& pos12, const Vec3& h1, const Vec3& h2, BoxFrame* boxes) {
  boxes[0] = {{}, {Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z()}, {h1.x, h1.y, h1.z}, true};
  boxes[1] = {pos12.translation, {}, {h2.x, h2.y, h2.z}};
  rotate_unit_axes(pos12.rotation, boxes[1].axis);
}
#endif

}  // namespace kelvo::geometry::detail
