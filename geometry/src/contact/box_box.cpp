// Contact points of two boxes by the separating-axis test over the 15
// candidate axes, then clipping of the incident face against the reference
// face (or the closest points of two edges). It replaces the general
// distance, penetration and feature search for the most common pair of a
// rigid-body scene; the feature ids follow the general path's conventions
// so persisting points keep their data the same way.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "contact/convex_core.hpp"
#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::geometry::detail {

namespace {

// The face normal to `axis` on side `bit`.
constexpr std::uint32_t box_face_id(int axis, int bit) {
  return pack_feature(FeatureId::face(static_cast<std::uint32_t>(2 * axis + (bit != 0 ? 0 : 1))));
}

// x, y, z of three consecutive floats and a zero fourth lane.
KELVO_LANE_OP F32x4 load3(const float* q) { return F32x4::load3(q); }
KELVO_LANE_OP F32x4 load3(const Vec3& v) { return F32x4::load3(&v.x); }

// fb.centre − fa.centre in the first three lanes (the scalar differences)
// and zero in the fourth, from the centres in memory (see
// emit_face_points on loading a value held in registers).
KELVO_LANE_OP F32x4 centre_difference(const BoxFrame& fa, const BoxFrame& fb) {
  return load3(fb.centre) - load3(fa.centre);
}

// (k + 1) % 3 and (k + 2) % 3 as NEXT_AXIS[k] and NEXT_AXIS[k + 1].
constexpr int NEXT_AXIS[4] = {1, 2, 0, 1};

// The edges bounding each face of a box, in the order clip_face takes
// the face's sides: row 2·axis + bit is the face normal to `axis` on side
// `bit`; side s bounds the face's coordinate u (s < 2) or v along the next
// two axes, at its + (s even) or − half extent. A side's edge runs along
// the other side axis, from the corner with the face's bit and the side's.
// Made at compile time: a clip looked it up from the corner bits once per
// side that cut.
struct BoxSideEdges {
  std::uint32_t id[6][4];
  constexpr BoxSideEdges() : id{} {
    for (int axis = 0; axis < 3; ++axis)
      for (int bit = 0; bit < 2; ++bit)
        for (int side = 0; side < 4; ++side) {
          const int ua = NEXT_AXIS[axis], va = NEXT_AXIS[axis + 1];
          const bool on_u = side < 2;
          const int side_axis = on_u ? ua : va;
          const int along = on_u ? va : ua;
          const int lo = (bit << axis) | ((side & 1) == 0 ? (1 << side_axis) : 0);
          id[2 * axis + bit][side] = box_edge_id(lo, lo | (1 << along));
        }
  }
};
inline constexpr BoxSideEdges BOX_SIDE_EDGES{};

Point3 corner(const BoxFrame& f, int c) {
  Point3 p = f.centre;
  for (int k = 0; k < 3; ++k) p += f.axis[k] * (((c >> k) & 1) != 0 ? f.half[k] : -f.half[k]);
  return p;
}

}  // namespace

BoxFrame box_frame_of(const ConvexCore& c) {
  BoxFrame f;
  f.centre = (c.v[0] + c.v[7]) * 0.5f;
  for (int k = 0; k < 3; ++k) {
    const Vec3 e = c.v[static_cast<std::size_t>(1 << k)] - c.v[0];
    const float len = norm(e);
    f.axis[k] = len > 0.f ? e / len : Vec3::unit(k);
    f.half[k] = 0.5f * len;
  }
  return f;
}

namespace {

// The polygon being clipped, one point a row: x, y, z in the first three
// floats of `p` (four, so a point loads and interpolates as one register),
// then, against a reference face that is not the identity frame, its
// coordinates u (fourth float of `p`) and v along the face's side axes.
// Against the identity frame u and v are two of the coordinates
// themselves: the dot product with a unit axis of a point taken from the
// origin is that coordinate, and interpolating it is interpolating the
// coordinate, so they are read from `p` rather than carried.
// Plain members without initialisers: scratch that is written before it is
// read (zeroing it cost more than clipping).
struct ClipPolygon {
  alignas(16) float p[16][4];
  float v[16];
  // The point's feature ids side by side: a kept point's pair moves as
  // one eight-byte copy.
  struct Fids {
    std::uint32_t self;   // vertex or edge of the incident box
    std::uint32_t other;  // face or side edge of the reference box
  };
  Fids fid[16];

  Point3 point(int k) const { return {p[k][0], p[k][1], p[k][2]}; }
};

// out = p + (q − p)·t in each of the four floats (the scalar formula per
// lane, no fused multiply-add).
KELVO_LANE_OP void lerp4(const float* p, const float* q, float t, float* out) {
  const F32x4 a = F32x4::load_aligned(p);
  (a + (F32x4::load_aligned(q) - a) * F32x4::splat(t)).store_aligned(out);
}

KELVO_LANE_OP void copy4(const float* p, float* out) { F32x4::load_aligned(p).store_aligned(out); }

// Clips the incident face (4 corners of `inc`, in polygon order) against
// the side planes |u| ≤ hu, |v| ≤ hv of the reference face. The clipped
// polygon ends in one of the two scratch polygons; the result points at
// it. Each side's signed distances are taken once per point (a point meets
// the side as the end of one polygon edge and the start of the next).
// `Identity`: the reference frame is the identity (rf.aligned).
// Inlined where box_box_points meets it most (box a at the identity, from
// update_convex_manifold): the call, its six saved registers and the
// arguments through memory were about 40 instructions a clip.
template <bool Identity>
[[gnu::always_inline]] inline const ClipPolygon* clip_face(const BoxFrame& rf, int ref_axis, int ref_bit,
                                                           const BoxFrame& inc, const int* corners,
                                                           ClipPolygon (&scratch)[2], int& count) {
  const int ua = NEXT_AXIS[ref_axis];
  const int va = NEXT_AXIS[ref_axis + 1];
  const std::uint32_t face = box_face_id(ref_axis, ref_bit);
  const std::uint32_t* const side_edges = BOX_SIDE_EDGES.id[2 * ref_axis + ref_bit];
  ClipPolygon* in = &scratch[0];
  ClipPolygon* outp = &scratch[1];
  {
    // The incident box's half axes, once; a corner is the centre plus or
    // minus each in axis order (a negated product is the product of the
    // negated half).
    const F32x4 centre = load3(inc.centre);
    const F32x4 ext[3] = {load3(inc.axis[0]) * F32x4::splat(inc.half[0]), load3(inc.axis[1]) * F32x4::splat(inc.half[1]),
                          load3(inc.axis[2]) * F32x4::splat(inc.half[2])};
    // All eight corners by doubling, corner c = ((centre ± ext0) ± ext1) ±
    // ext2 by the bits of c, the same sums in the same order as one corner
    // at a time; the face's four are then read by index, where a branch
    // on each bit of each corner missed often.
    F32x4 all[8];
    all[0] = centre - ext[0];
    all[1] = centre + ext[0];
    for (int e = 1; e < 3; ++e) {
      const int half = 1 << e;
      for (int c = 0; c < half; ++c) {
        all[c + half] = all[c] + ext[e];
        all[c] = all[c] - ext[e];
      }
    }
    F32x4 rows[4];
    for (int k = 0; k < 4; ++k) {
      const int c = corners[k];
      const F32x4 p = all[c & 7];
      rows[k] = p;
      p.store_aligned(in->p[k]);
      in->fid[k] = {box_vertex_id(c), face};
    }
    if constexpr (!Identity) {
      // u and v of the four corners in lanes: (d.x·a.x + d.y·a.y) + d.z·a.z
      // with d the corner less the reference centre, as `dot` computes it.
      const F32x4 rc = load3(rf.centre);
      F32x4 dx = rows[0] - rc, dy = rows[1] - rc, dz = rows[2] - rc, dw = rows[3] - rc;
      transpose(dx, dy, dz, dw);
      auto along = [&](const Vec3& a) {
        return (dx * F32x4::splat(a.x) + dy * F32x4::splat(a.y)) + dz * F32x4::splat(a.z);
      };
      alignas(16) float u4[4];
      along(rf.axis[ua]).store_aligned(u4);
      along(rf.axis[va]).store(in->v);
      for (int k = 0; k < 4; ++k) in->p[k][3] = u4[k];
    }
  }
  auto coord = [](const ClipPolygon& poly, int i, bool on_u, int axis) {
    if constexpr (Identity) return poly.p[i][axis];
    return on_u ? poly.p[i][3] : poly.v[i];
  };
  int n = 4;
  float dist[16];
  // Four side planes: (which coordinate, sign). A side's distance is
  // limit − sign·c; with sign ±1 that is limit − c or limit + c to the bit
  // (x − (−c) is x + c by definition), without the multiplication.
  // Unrolled, each side's coordinate, sign and limit are constants of its
  // copy, and each copy's branches are predicted apart: which sides cut
  // differs between sides far more than between pairs.
#pragma GCC unroll 4
  for (int side = 0; side < 4; ++side) {
    const bool on_u = side < 2;
    const bool positive = (side & 1) == 0;
    const int side_axis = on_u ? ua : va;
    const float limit = rf.half[side_axis];
    // Bit i: point i lies within the side (a NaN distance does not, as
    // `dist >= 0` is false for it).
    unsigned inside = 0;
    int first = 0;
    // Four points a step in lanes, each lane the scalar difference or sum
    // below (the comparison, like `>=`, is false for a NaN); the remaining
    // points go through the scalar loops.
    {
      const F32x4 limit4 = F32x4::splat(limit);
      for (; first + 4 <= n; first += 4) {
        const int g = first;
        F32x4 c;
        if (Identity || on_u) {
          const int lane = Identity ? side_axis : 3;
          c = F32x4::from_lanes(in->p[g][lane], in->p[g + 1][lane], in->p[g + 2][lane], in->p[g + 3][lane]);
        } else {
          c = F32x4::load(&in->v[g]);
        }
        const F32x4 d = positive ? limit4 - c : limit4 + c;
        d.store(&dist[g]);
        inside |= (d >= F32x4::zero()).bits() << g;
      }
    }
    if (positive)
      for (int i = first; i < n; ++i) {
        dist[i] = limit - coord(*in, i, on_u, side_axis);
        inside |= static_cast<unsigned>(dist[i] >= 0.f) << i;
      }
    else
      for (int i = first; i < n; ++i) {
        dist[i] = limit + coord(*in, i, on_u, side_axis);
        inside |= static_cast<unsigned>(dist[i] >= 0.f) << i;
      }
    // A side that every point already lies within leaves the polygon as
    // it is: most sides, for a resting face.
    if (inside == (1u << n) - 1u) continue;
    // Bit i: the polygon edge from point i to the next crosses the side
    // (one end within, one not); a single point has no edge.
    const unsigned crossing = inside ^ ((inside >> 1) | ((inside & 1u) << (n - 1)));
    const std::uint32_t side_edge = side_edges[side];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      if (((inside >> i) & 1u) != 0) {
        copy4(in->p[i], outp->p[m]);
        if constexpr (!Identity) outp->v[m] = in->v[i];
        outp->fid[m] = in->fid[i];
        ++m;
      }
      if (((crossing >> i) & 1u) != 0) {
        const int next = i + 1 == n ? 0 : i + 1;
        const float dp = dist[i];
        const float t = dp / (dp - dist[next]);
        lerp4(in->p[i], in->p[next], t, outp->p[m]);
        if constexpr (!Identity) outp->v[m] = in->v[i] + (in->v[next] - in->v[i]) * t;
        outp->fid[m] = {box_polygon_edge_id(in->fid[i].self, in->fid[next].self), side_edge};
        ++m;
      }
    }
    std::swap(in, outp);
    n = m;
    if (n == 0) break;
  }
  count = n;
  return in;
}

// clip_face as a call, for the rarer roles (a general frame as box a's
// reference face, or the identity as box b's): one copy each instead of
// one inlined at every site.
template <bool Identity>
[[gnu::noinline]] const ClipPolygon* clip_face_called(const BoxFrame& rf, int ref_axis, int ref_bit,
                                                      const BoxFrame& inc, const int* corners,
                                                      ClipPolygon (&scratch)[2], int& count) {
  return clip_face<Identity>(rf, ref_axis, ref_bit, inc, corners, scratch, count);
}

// The 4 corners of box `c`'s face normal to `axis` on side `bit`, in the
// polygon order of the general feature search.
void face_corners(int axis, int bit, int* out) {
  const int a = (axis + 1) % 3;
  const int b = (axis + 2) % 3;
  const int base = bit << axis;
  out[0] = base;
  out[1] = base | (1 << a);
  out[2] = base | (1 << a) | (1 << b);
  out[3] = base | (1 << b);
}

// The clipped points within the prediction as contact points, in order
// (at most 8), against the reference face of box `rf` normal to `n` at its
// half extent `half`: the depth of a point q is dot(q − rf.centre, n) −
// half, and its partner on the face lies at q − n·depth. `RefIsA`: the
// reference face is box a's (the clipped points lie on b), so a point is
// written as the pair (partner, q) with the ids (reference, incident);
// otherwise as (q, q + n·depth) with the depth −(dot(q − rf.centre, n) +
// half) and the ids (incident, reference).
//
// A point's row goes through the lanes: the difference and products in
// lanes, the dot product's two sums in lane 0 in `dot`'s order, the partner
// as the row less (or plus) n times the depth in each lane, to the bit the
// scalar formulas. The second point and the depth go out as one 16-byte
// store, which the point store that follows reads back whole (the scalar
// stores left it to gather four).
template <bool RefIsA>
int emit_face_points(const ClipPolygon& clipped, int m, const BoxFrame& rf, [[maybe_unused]] Vec3 n,
                     [[maybe_unused]] float sgn, [[maybe_unused]] int ref_axis, float half, float prediction,
                     CorePoint* pts) {
  int count = 0;
  const F32x4 c4 = load3(rf.centre);
  // n = rf.axis[ref_axis]·sgn, each lane the product the scalar n holds,
  // from the axis in memory. The fourth lane is never read.
  const F32x4 n4 = load3(rf.axis[ref_axis]) * F32x4::splat(sgn);
  const F32x4 half4 = F32x4::splat(half);
  for (int k = 0; k < m && count < 8; ++k) {
    const F32x4 row = F32x4::load_aligned(clipped.p[k]);
    const F32x4 prod = (row - c4) * n4;
    // Lane 0: `dot`'s (x + y) + z; the other lanes are never read.
    const F32x4 along = (prod + broadcast<1>(prod)) + broadcast<2>(prod);
    const F32x4 depth = RefIsA ? along - half4 : -(along + half4);
    const float d = depth.first();
    if (d > prediction) continue;
    const F32x4 d4 = broadcast<0>(depth);
    const F32x4 other = RefIsA ? row - n4 * d4 : row + n4 * d4;
    const F32x4 first = RefIsA ? other : row;
    const F32x4 second = RefIsA ? row : other;
    // (second.x, second.y, second.z, d).
    const F32x4 second_d = shuffle<0, 1, 0, 1>(second, interleave_high(second, d4));
    CorePoint& out = pts[count++];
    first.store(&out.p1.x);
    second_d.store(&out.p2.x);
    const ClipPolygon::Fids f = clipped.fid[k];
    out.fid1 = RefIsA ? f.other : f.self;
    out.fid2 = RefIsA ? f.self : f.other;
  }
  return count;
}

// The edges of a along a_i and of b along b_j that support the axis
// a_i × b_j (turned to point from a to b), and their closest points.
struct SupportingEdges {
  Vec3 axis;
  int ca, ca2, cb, cb2;
  SegmentSegmentClosest c;
};

[[gnu::always_inline]] inline SupportingEdges supporting_edges(const BoxFrame& fa, const BoxFrame& fb, Vec3 t, int edge_i, int edge_j) {
  SupportingEdges e;
  Vec3 axis = cross(fa.axis[edge_i], fb.axis[edge_j]);
  axis = axis / norm(axis);
  if (dot(axis, t) < 0.f) axis = -axis;
  e.axis = axis;
  // Supporting edges: a's along a_i towards the axis, b's along b_j away.
  int ca = 0;
  int cb = 0;
  for (int k = 0; k < 3; ++k) {
    if (k != edge_i && dot(fa.axis[k], axis) > 0.f) ca |= 1 << k;
    if (k != edge_j && dot(fb.axis[k], axis) < 0.f) cb |= 1 << k;
  }
  e.ca = ca;
  e.ca2 = ca | (1 << edge_i);
  e.cb = cb;
  e.cb2 = cb | (1 << edge_j);
  e.c = closest_points_segment_segment({corner(fa, e.ca), corner(fa, e.ca2)}, {corner(fb, e.cb), corner(fb, e.cb2)});
  return e;
}

// The nearest point of box f to p.
Point3 nearest_on_box(const BoxFrame& f, Point3 p) {
  const Vec3 d = p - f.centre;
  Point3 q = f.centre;
  for (int k = 0; k < 3; ++k) q += f.axis[k] * std::clamp(dot(d, f.axis[k]), -f.half[k], f.half[k]);
  return q;
}

// The corner of `from` nearest to box `to`, by its squared distance
// outside `to`'s slabs: the corners in `to`'s frame are its centre plus
// signed half axes, 12 dot products and a few additions for all eight.
struct NearestCorner {
  float d2 = INFINITY;
  int corner = 0;
};

// The first corner of `from` at the least squared distance outside
// `to`'s slabs (half extents `to_half`), from the corners' frame in `to`:
// `centre` is from's centre and step[m] its half axis m, both on to's
// axes (lanes k).
NearestCorner least_corner(const float* centre, const float (*step)[4], const float* to_half) {
  // Corner c's coordinate on each of to's axes, lanes c = 0..3 and 4..7:
  // ((centre ± step0) ± step1) ± step2 by the bits of c, the sums the
  // doubling below takes (a difference is the sum with the negated step).
  const F32x4 zero = F32x4::zero();
  F32x4 d2_lo = zero, d2_hi = zero;
  for (int k = 0; k < 3; ++k) {
    const F32x4 s2 = F32x4::splat(step[2][k]);
    F32x4 b = F32x4::splat(centre[k]) + flip_signs<1, 0, 1, 0>(F32x4::splat(step[0][k]));
    b = b + flip_signs<1, 1, 0, 0>(F32x4::splat(step[1][k]));
    const F32x4 half = F32x4::splat(to_half[k]);
    // max(0, v) in lanes is the scalar max(v, 0): v unless 0 > v (a NaN
    // and −0 kept).
    const F32x4 out_lo = max(zero, abs(b - s2) - half);
    const F32x4 out_hi = max(zero, abs(b + s2) - half);
    d2_lo = d2_lo + out_lo * out_lo;
    d2_hi = d2_hi + out_hi * out_hi;
  }
  // The first corner of least squared distance, in lanes. A search one
  // corner at a time would take the first c with d2[c] below all before
  // it, starting from infinity: the first c holding the least of the
  // values below infinity (a NaN or an infinity is never taken, and none
  // taken leaves corner 0 at infinity). About 10 instructions fewer than
  // a loop of eight compares and branches.
  const F32x4 inf = F32x4::splat(INFINITY);
  const Mask4 ok_lo = d2_lo < inf, ok_hi = d2_hi < inf;
  F32x4 least = min(select(ok_lo, d2_lo, inf), select(ok_hi, d2_hi, inf));
  least = min(least, shuffle<2, 3, 0, 1>(least));
  least = min(least, shuffle<1, 0, 3, 2>(least));
  const unsigned at = (ok_lo & (d2_lo == least)).bits() | (ok_hi & (d2_hi == least)).bits() << 4;
  NearestCorner best;
  if (at != 0) {
    alignas(16) float d2[8];
    d2_lo.store_aligned(d2);
    d2_hi.store_aligned(d2 + 4);
    best.corner = std::countr_zero(at);
    best.d2 = d2[best.corner];
  }
  return best;
}

NearestCorner nearest_corner(const BoxFrame& from, const BoxFrame& to) {
  const Vec3 d = from.centre - to.centre;
  alignas(16) float centre[4];
  alignas(16) float step[3][4];
  {
    // Lanes k: to's axis k, so each dot product is (x·a.x + y·a.y) + z·a.z
    // as `dot` takes it.
    F32x4 tx = load3(to.axis[0]), ty = load3(to.axis[1]), tz = load3(to.axis[2]), tw = F32x4::zero();
    transpose(tx, ty, tz, tw);
    auto along = [&](const Vec3& v) {
      return (F32x4::splat(v.x) * tx + F32x4::splat(v.y) * ty) + F32x4::splat(v.z) * tz;
    };
    along(d).store_aligned(centre);
    for (int m = 0; m < 3; ++m) (along(from.axis[m]) * F32x4::splat(from.half[m])).store_aligned(step[m]);
  }
  return least_corner(centre, step, to.half);
}

// Both nearest corners, of b to a and of a to b, when a is the identity
// frame: a dot product with a unit axis is that coordinate once the terms
// multiplied by its zeros are ±0, which they are for finite factors (the
// caller checks). Only the sign of a zero can differ, and the corner
// search reads each coordinate through its absolute value after adding
// the steps, where a zero's sign is lost or the nonzero term decides. So
// b's frame in a is b's own centre and axes, and a's in b takes b's axes
// transposed, each to the bit of nearest_corner's dot products.
struct NearestCorners {
  NearestCorner of_b;
  NearestCorner of_a;
};

NearestCorners nearest_corners_to_identity(const BoxFrame& fa, const BoxFrame& fb) {
  alignas(16) float centre[4];
  alignas(16) float step[3][4];
  F32x4 bx = load3(fb.axis[0]), by = load3(fb.axis[1]), bz = load3(fb.axis[2]);
  const Vec3 d = fb.centre - fa.centre;
  load3(d).store_aligned(centre);
  (bx * F32x4::splat(fb.half[0])).store_aligned(step[0]);
  (by * F32x4::splat(fb.half[1])).store_aligned(step[1]);
  (bz * F32x4::splat(fb.half[2])).store_aligned(step[2]);
  NearestCorners both;
  both.of_b = least_corner(centre, step, fa.half);
  // a's axis m on b's axes (lanes k) is coordinate m of b's axes: the
  // transpose; a's centre there is nearest_corner's (x·b.x + y·b.y) + z·b.z.
  F32x4 bw = F32x4::zero();
  transpose(bx, by, bz, bw);
  const Vec3 e = fa.centre - fb.centre;
  ((F32x4::splat(e.x) * bx + F32x4::splat(e.y) * by) + F32x4::splat(e.z) * bz).store_aligned(centre);
  (bx * F32x4::splat(fa.half[0])).store_aligned(step[0]);
  (by * F32x4::splat(fa.half[1])).store_aligned(step[1]);
  (bz * F32x4::splat(fa.half[2])).store_aligned(step[2]);
  both.of_a = least_corner(centre, step, fb.half);
  return both;
}

// Every coordinate of b's centre and axes is finite (what
// nearest_corners_to_identity needs of them).
bool finite_frame(const BoxFrame& f) {
  const F32x4 inf = F32x4::splat(INFINITY);
  Mask4 ok = abs(load3(f.centre)) < inf;
  for (int k = 0; k < 3; ++k) ok = ok & (abs(load3(f.axis[k])) < inf);
  return (ok.bits() & 7) == 7;
}

}  // namespace

bool box_box_closest(const BoxFrame& fa, const BoxFrame& fb, BoxEdgeAxis edge, BoxClosest& out) {
  Point3& p1 = out.p1;
  Point3& p2 = out.p2;
  // Apart boxes are nearest at a corner of one (facing a face, edge or
  // corner of the other) or at two edges crossing. The closest-point
  // direction of two convex bodies is unique and separates them by
  // exactly their distance, so crossing edges are nearest along their
  // own axis, the edge axis the axis test ranked best (near-parallel
  // edges, which it skips, are nearest at a corner).
  NearestCorner of_b, of_a;
  if (fa.aligned && finite_frame(fb)) {
    const NearestCorners both = nearest_corners_to_identity(fa, fb);
    of_b = both.of_b;
    of_a = both.of_a;
  } else {
    of_b = nearest_corner(fb, fa);
    of_a = nearest_corner(fa, fb);
  }
  if (of_b.d2 <= of_a.d2) {
    p2 = corner(fb, of_b.corner);
    p1 = nearest_on_box(fa, p2);
  } else {
    p1 = corner(fa, of_a.corner);
    p2 = nearest_on_box(fb, p1);
  }
  float best = norm_squared(p2 - p1);
  if (edge.i >= 0) {
    const SupportingEdges e = supporting_edges(fa, fb, fb.centre - fa.centre, edge.i, edge.j);
    const float d2 = norm_squared(e.c.p2 - e.c.p1);
    if (d2 < best) {
      best = d2;
      p1 = e.c.p1;
      p2 = e.c.p2;
    }
  }
  const float d = std::sqrt(best);
  if (!(d > 1e-6f)) return false;
  // A guard on the reasoning above: the boxes' extents along the answer's
  // direction must leave a gap of about its length. The direction comes
  // from a short difference of long coordinates, so the gap carries an
  // error of about ε·size²/d; a miss beyond that goes to the general
  // search.
  const Vec3 n = (p2 - p1) / d;
  out.n = n;
  out.d = d;
  float ra = 0.f;
  float rb = 0.f;
  float size = 0.f;
  // With a at the identity, dot(a_k, n) is n_k but for the sign of a zero
  // (which the absolute value drops), and dot(a's centre, n) is ±0, which
  // added to ra gives ra (never −0: its sum starts from +0). n holds no
  // infinity (|n_k| ≤ 1 unless a NaN), and a NaN coordinate makes ra a
  // NaN both ways.
  for (int k = 0; k < 3; ++k) {
    ra += fa.half[k] * std::fabs(fa.aligned ? n[k] : dot(fa.axis[k], n));
    rb += fb.half[k] * std::fabs(dot(fb.axis[k], n));
    size += fa.half[k] + fb.half[k];
  }
  const float gap = (dot(fb.centre, n) - rb) - (fa.aligned ? ra : dot(fa.centre, n) + ra);
  const float slack = 1e-6f + 16.f * std::numeric_limits<float>::epsilon() * size * size / d;
  return d - gap <= slack;
}

bool box_box_closest(const BoxFrame& fa, const BoxFrame& fb, BoxEdgeAxis edge, Point3& p1, Point3& p2) {
  BoxClosest c;
  const bool found = box_box_closest(fa, fb, edge, c);
  p1 = c.p1;
  p2 = c.p2;
  return found;
}

int box_box_points(const BoxFrame& fa, const BoxFrame& fb, float prediction, Vec3& n, CorePoint* pts,
                   BoxEdgeAxis* best_edge_axis) {
  const Vec3 t = fb.centre - fa.centre;
  // Rows padded to four floats for the lanes below.
  float r[3][4];
  float ar[3][4];
  float ta[4];
  float tb[4];
  // Face separations of a's axes, then of b's.
  float face_a[4];
  float face_b[4];
  if (fa.aligned) {
    // a's axes are the unit axes: row i of r holds coordinate i of b's
    // axes (a transpose of them), ta is t, and each lane performs the
    // scalar formulas of the other branch in their order.
    const F32x4 t4 = centre_difference(fa, fb);
    // a_i: |ta_i| − (((ha_i + hb_0·ar[i][0]) + hb_1·ar[i][1]) + hb_2·ar[i][2]), with column k of ar = |b_k|.
    // First, straight from b's axes: about half of a packed block's
    // neighbour pairs are apart along one of them, and end here (the
    // loop below would return 0 at the first such axis).
    F32x4 reach_a = load3(fa.half);
    for (int k = 0; k < 3; ++k) reach_a = reach_a + F32x4::splat(fb.half[k]) * abs(load3(fb.axis[k]));
    const F32x4 face_a4 = abs(t4) - reach_a;
    if (((face_a4 > F32x4::splat(prediction)).bits() & 7) != 0) return 0;
    face_a4.store(face_a);
    F32x4 row0 = load3(fb.axis[0]), row1 = load3(fb.axis[1]), row2 = load3(fb.axis[2]), row3 = F32x4::zero();
    transpose(row0, row1, row2, row3);
    const F32x4 arow0 = abs(row0), arow1 = abs(row1), arow2 = abs(row2);
    row0.store(r[0]);
    row1.store(r[1]);
    row2.store(r[2]);
    arow0.store(ar[0]);
    arow1.store(ar[1]);
    arow2.store(ar[2]);
    t4.store(ta);
    // tb[j] = (t.x·b_j.x + t.y·b_j.y) + t.z·b_j.z.
    const F32x4 tb4 = (F32x4::splat(t.x) * row0 + F32x4::splat(t.y) * row1) + F32x4::splat(t.z) * row2;
    tb4.store(tb);
    // b_j: |tb_j| − (((hb_j + ha_0·ar[0][j]) + ha_1·ar[1][j]) + ha_2·ar[2][j]).
    F32x4 reach_b = load3(fb.half);
    reach_b = reach_b + F32x4::splat(fa.half[0]) * arow0;
    reach_b = reach_b + F32x4::splat(fa.half[1]) * arow1;
    reach_b = reach_b + F32x4::splat(fa.half[2]) * arow2;
    const F32x4 face_b4 = abs(tb4) - reach_b;
    if (((face_b4 > F32x4::splat(prediction)).bits() & 7) != 0) return 0;
    face_b4.store(face_b);
  } else
  {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        r[i][j] = dot(fa.axis[i], fb.axis[j]);
        ar[i][j] = std::fabs(r[i][j]);
      }
    for (int k = 0; k < 3; ++k) {
      ta[k] = dot(t, fa.axis[k]);
      tb[k] = dot(t, fb.axis[k]);
    }
    for (int i = 0; i < 3; ++i)
      face_a[i] =
          std::fabs(ta[i]) - (fa.half[i] + fb.half[0] * ar[i][0] + fb.half[1] * ar[i][1] + fb.half[2] * ar[i][2]);
    for (int j = 0; j < 3; ++j)
      face_b[j] =
          std::fabs(tb[j]) - (fb.half[j] + fa.half[0] * ar[0][j] + fa.half[1] * ar[1][j] + fa.half[2] * ar[2][j]);
    for (int k = 0; k < 3; ++k)
      if (face_a[k] > prediction || face_b[k] > prediction) return 0;
  }
  // Face axes of a, then of b (none separates by more than the prediction:
  // each branch above has returned for those).
  float best_face = -INFINITY;
  int face_box = 0;
  int face_axis = 0;
  for (int i = 0; i < 3; ++i) {
    if (face_a[i] > best_face) {
      best_face = face_a[i];
      face_axis = i;
    }
  }
  const float tol = 1e-5f * std::max({fa.half[0], fa.half[1], fa.half[2], fb.half[0], fb.half[1], fb.half[2], 1.f});
  for (int j = 0; j < 3; ++j) {
    if (face_b[j] > best_face + tol) {
      best_face = face_b[j];
      face_box = 1;
      face_axis = j;
    }
  }
  // Edge pairs: axis a_i × b_j.
  // An edge axis only matters when its separation is positive, beats the
  // best face by the margin below, or exceeds the prediction. The axis
  // length is at most 1, so a separation whose unscaled numerator already
  // falls short of all three (numerator ≤ 0) cannot reach them once
  // divided: such axes skip the root and the division.
  const float edge_floor = std::min({0.f, prediction, best_face + 10.f * tol});
  // Unscaled separations num[j][i] and, per j, the bits i of the axes
  // not at or below the floor (a NaN passes, as it passes the scalar
  // `num <= floor` test).
  float nums[3][4];
  int above[3] = {0, 0, 0};
  if (fa.aligned) {
    // a's axes are the unit axes: column j of r is b_j itself and t is
    // ta, so the lanes (one per i) load them as they are, and each lane
    // performs the scalar formula below in its order.
    auto next1 = [](F32x4 v) { return shuffle<1, 2, 0, 3>(v); };  // lane i: v[i + 1]
    auto next2 = [](F32x4 v) { return shuffle<2, 0, 1, 3>(v); };  // lane i: v[i + 2]
    const F32x4 t4 = centre_difference(fa, fb);
    const F32x4 ta1 = next1(t4), ta2 = next2(t4);
    const F32x4 ha4 = load3(fa.half);
    const F32x4 ha1 = next1(ha4), ha2 = next2(ha4);
    F32x4 col[3];
    F32x4 acol[3];
    for (int j = 0; j < 3; ++j) {
      col[j] = load3(fb.axis[j]);
      acol[j] = abs(col[j]);
    }
    const F32x4 floor4 = F32x4::splat(edge_floor);
    for (int j = 0; j < 3; ++j) {
      const int j1 = NEXT_AXIS[j], j2 = NEXT_AXIS[j + 1];
      const F32x4 dist = abs(ta2 * next1(col[j]) - ta1 * next2(col[j]));
      const F32x4 ra = ha1 * next2(acol[j]) + ha2 * next1(acol[j]);
      const F32x4 rb = F32x4::splat(fb.half[j1]) * acol[j2] + F32x4::splat(fb.half[j2]) * acol[j1];
      const F32x4 num = (dist - ra) - rb;
      num.store(nums[j]);
      above[j] = static_cast<int>(not_less_equal(num, floor4).bits() & 7);
    }
  } else
  {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int i1 = NEXT_AXIS[i], i2 = NEXT_AXIS[i + 1], j1 = NEXT_AXIS[j], j2 = NEXT_AXIS[j + 1];
        const float dist = std::fabs(ta[i2] * r[i1][j] - ta[i1] * r[i2][j]);
        const float ra = fa.half[i1] * ar[i2][j] + fa.half[i2] * ar[i1][j];
        const float rb = fb.half[j1] * ar[i][j2] + fb.half[j2] * ar[i][j1];
        const float num = dist - ra - rb;
        nums[j][i] = num;
        if (!(num <= edge_floor)) above[j] |= 1 << i;
      }
  }
  float best_edge = -INFINITY;
  int edge_i = 0;
  int edge_j = 0;
  if ((above[0] | above[1] | above[2]) != 0)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        if (((above[j] >> i) & 1) == 0) continue;
        const float len = std::sqrt(std::max(0.f, 1.f - r[i][j] * r[i][j]));
        if (len < 1e-3f) continue;
        const float s = nums[j][i] / len;
        if (s > prediction) return 0;
        if (s > best_edge) {
          best_edge = s;
          edge_i = i;
          edge_j = j;
        }
      }
  // Apart within the prediction distance: the axes only bound the
  // distance from below. Face-to-face the clipped points are exact
  // witnesses; any other case is left to the general search.
  const bool apart = std::max(best_face, best_edge) > 0.f;
  const bool edge_axis = best_edge > best_face + 10.f * tol;
  if (best_edge_axis != nullptr) *best_edge_axis = best_edge > -INFINITY ? BoxEdgeAxis{edge_i, edge_j} : BoxEdgeAxis{};
  if (apart && edge_axis) return -1;

  int count = 0;
  if (edge_axis) {
    const SupportingEdges e = supporting_edges(fa, fb, t, edge_i, edge_j);
    n = e.axis;
    pts[count++] = {e.c.p1, e.c.p2, dot(e.c.p2 - e.c.p1, n), box_edge_id(e.ca, e.ca2), box_edge_id(e.cb, e.cb2)};
    return count;
  }

  ClipPolygon scratch[2];
  int m = 0;
  if (face_box == 0) {
    const int i = face_axis;
    const float sgn = ta[i] >= 0.f ? 1.f : -1.f;
    n = fa.axis[i] * sgn;
    // Incident face of b: the one most opposed to n.
    int j = 0;
    float best = -1.f;
    for (int k = 0; k < 3; ++k)
      if (ar[i][k] > best) {
        best = ar[i][k];
        j = k;
      }
    const int bit_b = r[i][j] * sgn > 0.f ? 0 : 1;
    int corners[4];
    face_corners(j, bit_b, corners);
    const ClipPolygon* clipped = fa.aligned ? clip_face<true>(fa, i, sgn > 0.f ? 1 : 0, fb, corners, scratch, m)
                                            : clip_face_called<false>(fa, i, sgn > 0.f ? 1 : 0, fb, corners, scratch, m);
    count = emit_face_points<true>(*clipped, m, fa, n, sgn, i, fa.half[i], prediction, pts);
  } else {
    const int j = face_axis;
    const float sgn = tb[j] >= 0.f ? 1.f : -1.f;
    // b's reference face looks back at a: outward normal −sgn·b_j.
    n = fb.axis[j] * sgn;
    int i = 0;
    float best = -1.f;
    for (int k = 0; k < 3; ++k)
      if (ar[k][j] > best) {
        best = ar[k][j];
        i = k;
      }
    const int bit_a = r[i][j] * sgn > 0.f ? 1 : 0;
    int corners[4];
    face_corners(i, bit_a, corners);
    const ClipPolygon* clipped = fb.aligned ? clip_face_called<true>(fb, j, sgn > 0.f ? 0 : 1, fa, corners, scratch, m)
                                            : clip_face<false>(fb, j, sgn > 0.f ? 0 : 1, fa, corners, scratch, m);
    count = emit_face_points<false>(*clipped, m, fb, n, sgn, j, fb.half[j], prediction, pts);
  }
  return apart && count == 0 ? -1 : count;
}

}  // namespace kelvo::geometry::detail
