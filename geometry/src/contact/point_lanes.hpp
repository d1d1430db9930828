#pragma once
// A pose applied to four points at once, one coordinate a register: each
// lane performs Isometry::transform_point's operations in its order (the
// rotation v + 2w(q×v) + q×(2 q×v), then the translation), so the four
// results are the four calls' to the bit (two-operand SSE spends a copy
// on most operations, so four points cost about two thirds of four
// single transforms, transposes included).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convex_core.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"

namespace kelvo::geometry::detail {

// A pose in two registers: the rotation (x, y, z, w) and the translation
// (x, y, z, and a fourth lane no result reads). Lanes are spread from
// them by a shuffle each, where a pose in memory costs a load and a
// shuffle a lane.
struct PoseRegisters {
  F32x4 rotation;
  F32x4 translation;
};
KELVO_LANE_OP PoseRegisters pose_registers(const Isometry& m) {
  return {F32x4::load(&m.rotation.x), F32x4::from_lanes(m.translation.x, m.translation.y, m.translation.z, 0.f)};
}
KELVO_LANE_OP Vec3x4 transform_point_lanes(const PoseRegisters& m, const Vec3x4& p) {
  const Vec3x4 imag{broadcast<0>(m.rotation), broadcast<1>(m.rotation), broadcast<2>(m.rotation)};
  const Vec3x4 shift{broadcast<0>(m.translation), broadcast<1>(m.translation), broadcast<2>(m.translation)};
  return rotate(imag, broadcast<3>(m.rotation), p) + shift;
}
KELVO_LANE_OP Vec3x4 transform_point_lanes(const Isometry& m, const Vec3x4& p) {
  return transform_point_lanes(pose_registers(m), p);
}

// Corners 0, 1, 2 and 4 (into corners[0], [1], [2], [4] of eight) of a
// box with half extents `half` placed by `pose` (corner c has the + half
// extent on axis k when bit k of c is set), and its axes: axis k the edge from corner 0 to corner 2^k over
// its length, or the unit axis k when the length is not above 0. Four
// corners in lanes, then three axes in lanes, each lane performing
// Isometry::transform_point and try_normalize's operations in their
// order: the corners and axes made one at a time, to the bit.
inline void place_box_axes(const Isometry& pose, Vec3 half, Point3* corners, Vec3* axes) {
  // Lane l holds corner 0, 1, 2, 4: the − half extent where its side bit is 0.
  const Vec3x4 placed = transform_point_lanes(pose, {flip_signs<1, 0, 1, 1>(F32x4::splat(half.x)),
                                                     flip_signs<1, 1, 0, 1>(F32x4::splat(half.y)),
                                                     flip_signs<1, 1, 1, 0>(F32x4::splat(half.z))});
  alignas(16) float rows[4][4];
  {
    F32x4 r0 = placed.x, r1 = placed.y, r2 = placed.z, r3 = F32x4::zero();
    transpose(r0, r1, r2, r3);
    r0.store_aligned(rows[0]);
    r1.store_aligned(rows[1]);
    r2.store_aligned(rows[2]);
    r3.store_aligned(rows[3]);
  }
  constexpr int CORNER_OF_LANE[4] = {0, 1, 2, 4};
  for (int l = 0; l < 4; ++l) corners[CORNER_OF_LANE[l]] = {rows[l][0], rows[l][1], rows[l][2]};
  // Lanes 1..3: edge k = corner 2^k − corner 0, its length as `norm`
  // takes it, the quotients.
  const F32x4 ex = placed.x - broadcast<0>(placed.x);
  const F32x4 ey = placed.y - broadcast<0>(placed.y);
  const F32x4 ez = placed.z - broadcast<0>(placed.z);
  const F32x4 len = sqrt((ex * ex + ey * ey) + ez * ez);
  // try_normalize's `len > 0` (false for a NaN length).
  const unsigned ok = (len > F32x4::zero()).bits();
  {
    F32x4 ux = ex / len, uy = ey / len, uz = ez / len, uw = F32x4::zero();
    transpose(ux, uy, uz, uw);
    ux.store_aligned(rows[0]);
    uy.store_aligned(rows[1]);
    uz.store_aligned(rows[2]);
    uw.store_aligned(rows[3]);
  }
  for (int k = 0; k < 3; ++k)
    axes[k] = ((ok >> (k + 1)) & 1) != 0 ? Vec3{rows[k + 1][0], rows[k + 1][1], rows[k + 1][2]} : Vec3::unit(k);
}

// rotation.rotate(unit x), (unit y) and (unit z) into axes[0..2]: each the
// same lane operations Quat::rotate performs on the same registers, so the
// bits are its own, without packing an axis into a register and taking it
// apart again three times (the stores overlap, each axis' fourth lane
// landing on the next axis before that is written).
inline void rotate_unit_axes(const Quat& rotation, Vec3* axes) {
  const F32x4 q = F32x4::load(&rotation.x);
  quat_lanes::rotate(q, F32x4::from_lanes(1.f, 0.f, 0.f, 0.f)).store(&axes[0].x);
  quat_lanes::rotate(q, F32x4::from_lanes(0.f, 1.f, 0.f, 0.f)).store(&axes[1].x);
  quat_lanes::rotate(q, F32x4::from_lanes(0.f, 0.f, 1.f, 0.f)).store3(&axes[2].x);
}

// inv.transform_vector(-n), inv an inverse pose in registers.
inline Vec3 back_normal(const PoseRegisters& inv, Vec3 n) {
  alignas(16) float b[4];
  quat_lanes::rotate(inv.rotation, flip_signs<1, 1, 1, 0>(F32x4::from_lanes(n.x, n.y, n.z, 0.f))).store_aligned(b);
  return {b[0], b[1], b[2]};
}
// pos.inverse() into inv, and inv.transform_vector(-n) into back_n: the
// conjugate and the two rotations by it as Isometry::inverse and
// Quat::rotate perform them (a negation flips the sign bit either way),
// kept in registers for the points they move.
inline void inverse_and_back_normal(const Isometry& pos, Vec3 n, PoseRegisters& inv, Vec3& back_n) {
  const PoseRegisters p = pose_registers(pos);
  inv.rotation = quat_lanes::conjugate(p.rotation);
  inv.translation = flip_signs<1, 1, 1, 0>(quat_lanes::rotate(inv.rotation, p.translation));
  back_n = back_normal(inv, n);
}
using InversePose = PoseRegisters;

// A contact point and its record share their first 36 bytes: the two
// points, the distance and the two feature ids, in the same places.
static_assert(offsetof(CorePoint, p1) == offsetof(TrackedContact, local_p1));
static_assert(offsetof(CorePoint, p2) == offsetof(TrackedContact, local_p2));
static_assert(offsetof(CorePoint, dist) == offsetof(TrackedContact, dist));
static_assert(offsetof(CorePoint, fid1) == offsetof(TrackedContact, fid1));
static_assert(offsetof(CorePoint, fid2) == offsetof(TrackedContact, fid2));
static_assert(sizeof(CorePoint) == 36 && offsetof(CorePoint, dist) == offsetof(CorePoint, p2) + 12);
static_assert(offsetof(CorePoint, fid2) == offsetof(CorePoint, fid1) + 4 && offsetof(CorePoint, p2) == 12);

// Writes points 0..count−1 into records 0..count−1: p1, the distance and
// the feature ids as they are, p2 taken to the second shape's frame by
// pos21 (the records' data words are left alone). Four points a step in
// lanes; fewer are left to one rotation each, which costs less than the
// transposes for them.
inline void store_points(const PoseRegisters& pos21, const CorePoint* pts, int count, TrackedContact* out) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const CorePoint* p = pts + i;
    TrackedContact* t = out + i;
    // Rows p2.x, p2.y, p2.z, dist of each point; transposed, one
    // coordinate a register and the distances.
    F32x4 r0 = F32x4::load(&p[0].p2.x), r1 = F32x4::load(&p[1].p2.x);
    F32x4 r2 = F32x4::load(&p[2].p2.x), r3 = F32x4::load(&p[3].p2.x);
    transpose(r0, r1, r2, r3);
    const Vec3x4 q = transform_point_lanes(pos21, {r0, r1, r2});
    F32x4 o[4] = {q.x, q.y, q.z, r3};
    transpose(o[0], o[1], o[2], o[3]);
    // Each record takes p1 (with p2.x behind it, 16 bytes), then the
    // moved p2 and the distance over that p2.x, then the two ids: the
    // point's 36 bytes in two loads and three stores.
    for (int k = 0; k < 4; ++k) {
      F32x4::load(&p[k].p1.x).store(&t[k].local_p1.x);
      o[k].store(&t[k].local_p2.x);
      std::memcpy(&t[k].fid1, &p[k].fid1, 2 * sizeof(std::uint32_t));
    }
  }
  // The rest one at a time, each p2 in one register as Quat::rotate takes
  // it (its fourth lane cleared), turned and moved by the pose's registers.
  for (; i < count; ++i) {
    TrackedContact& t = out[i];
    const F32x4 p2 = keep_lanes<1, 1, 1, 0>(F32x4::load(&pts[i].p2.x));
    // p1 with p2.x behind it, then the moved p2 over that p2.x, then the
    // distance over the moved p2's fourth lane.
    F32x4::load(&pts[i].p1.x).store(&t.local_p1.x);
    (quat_lanes::rotate(pos21.rotation, p2) + pos21.translation).store(&t.local_p2.x);
    t.dist = pts[i].dist;
    std::memcpy(&t.fid1, &pts[i].fid1, 2 * sizeof(std::uint32_t));
  }
}
inline void store_points(const Isometry& pos21, const CorePoint* pts, int count, TrackedContact* out) {
  store_points(pose_registers(pos21), pts, count, out);
}

}  // namespace kelvo::geometry::detail
