// Contact points of two boxes by the separating-axis test over the 15
// candidate axes, then clipping of the incident face against the reference
// face (or the closest points of two edges). It replaces the general
// distance, penetration and feature search for the most common pair of a
// rigid-body scene; the feature ids follow the general path's conventions
// so persisting points keep their data the same way.

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "contact/convex_core.hpp"

namespace kelvo::geometry::detail {

namespace {

// The face normal to `axis` on side `bit`.
constexpr std::uint32_t box_face_id(int axis, int bit) {
  return pack_feature(FeatureId::face(static_cast<std::uint32_t>(2 * axis + (bit != 0 ? 0 : 1))));
}

#if defined(__SSE2__)
// x, y, z of three consecutive floats and a zero fourth lane.
inline __m128 load3(const float* q) {
  return _mm_movelh_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(q)), _mm_load_ss(q + 2));
}

// fb.centre − fa.centre in the first three lanes (the scalar differences)
// and zero in the fourth, from the centres in memory (see
// emit_face_points on loading a value held in registers).
inline __m128 centre_difference(const BoxFrame& fa, const BoxFrame& fb) {
  return _mm_sub_ps(load3(&fb.centre.x), load3(&fa.centre.x));
}
#endif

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
inline void lerp4(const float* p, const float* q, float t, float* out) {
#if defined(__SSE2__)
  const __m128 a = _mm_load_ps(p);
  _mm_store_ps(out, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(q), a), _mm_set1_ps(t))));
#else
  for (int k = 0; k < 4; ++k) out[k] = p[k] + (q[k] - p[k]) * t;
#endif
}

inline void copy4(const float* p, float* out) {
#if defined(__SSE2__)
  _mm_store_ps(out, _mm_load_ps(p));
#else
  for (int k = 0; k < 4; ++k) out[k] = p[k];
#endif
}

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
#if defined(__SSE2__)
    const __m128 centre = load3(&inc.centre.x);
    const __m128 ext[3] = {_mm_mul_ps(load3(&inc.axis[0].x), _mm_set1_ps(inc.half[0])),
                           _mm_mul_ps(load3(&inc.axis[1].x), _mm_set1_ps(inc.half[1])),
                           _mm_mul_ps(load3(&inc.axis[2].x), _mm_set1_ps(inc.half[2]))};
    // All eight corners by doubling, corner c = ((centre ± ext0) ± ext1) ±
    // ext2 by the bits of c, the same sums in the same order as one corner
    // at a time; the face's four are then read by index, where a branch
    // on each bit of each corner missed often.
    __m128 all[8];
    all[0] = _mm_sub_ps(centre, ext[0]);
    all[1] = _mm_add_ps(centre, ext[0]);
    for (int e = 1; e < 3; ++e) {
      const int half = 1 << e;
      for (int c = 0; c < half; ++c) {
        all[c + half] = _mm_add_ps(all[c], ext[e]);
        all[c] = _mm_sub_ps(all[c], ext[e]);
      }
    }
    __m128 rows[4];
    for (int k = 0; k < 4; ++k) {
      const int c = corners[k];
      const __m128 p = all[c & 7];
      rows[k] = p;
      _mm_store_ps(in->p[k], p);
      in->fid[k] = {box_vertex_id(c), face};
    }
    if constexpr (!Identity) {
      // u and v of the four corners in lanes: (d.x·a.x + d.y·a.y) + d.z·a.z
      // with d the corner less the reference centre, as `dot` computes it.
      const __m128 rc = load3(&rf.centre.x);
      __m128 dx = _mm_sub_ps(rows[0], rc), dy = _mm_sub_ps(rows[1], rc), dz = _mm_sub_ps(rows[2], rc);
      __m128 dw = _mm_sub_ps(rows[3], rc);
      _MM_TRANSPOSE4_PS(dx, dy, dz, dw);
      auto along = [&](const Vec3& a) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, _mm_set1_ps(a.x)), _mm_mul_ps(dy, _mm_set1_ps(a.y))),
                          _mm_mul_ps(dz, _mm_set1_ps(a.z)));
      };
      alignas(16) float u4[4];
      _mm_store_ps(u4, along(rf.axis[ua]));
      _mm_storeu_ps(in->v, along(rf.axis[va]));
      for (int k = 0; k < 4; ++k) in->p[k][3] = u4[k];
    }
#else
    const Vec3 ext[3] = {inc.axis[0] * inc.half[0], inc.axis[1] * inc.half[1], inc.axis[2] * inc.half[2]};
    for (int k = 0; k < 4; ++k) {
      const int c = corners[k];
      Point3 p = inc.centre;
      for (int e = 0; e < 3; ++e) p = ((c >> e) & 1) != 0 ? p + ext[e] : p - ext[e];
      float* row = in->p[k];
      row[0] = p.x;
      row[1] = p.y;
      row[2] = p.z;
      row[3] = 0.f;
      if constexpr (!Identity) {
        const Vec3 d = p - rf.centre;
        row[3] = dot(d, rf.axis[ua]);
        in->v[k] = dot(d, rf.axis[va]);
      }
      in->fid[k] = {box_vertex_id(c), face};
    }
#endif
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
#if defined(__SSE2__)
    // Four points a step in lanes, each lane the scalar difference or sum
    // below (the comparison, like `>=`, is false for a NaN); the remaining
    // points go through the scalar loops.
    {
      const __m128 limit4 = _mm_set1_ps(limit);
      const __m128 zero = _mm_setzero_ps();
      for (; first + 4 <= n; first += 4) {
        const int g = first;
        __m128 c;
        if (Identity || on_u) {
          const int lane = Identity ? side_axis : 3;
          c = _mm_setr_ps(in->p[g][lane], in->p[g + 1][lane], in->p[g + 2][lane], in->p[g + 3][lane]);
        } else {
          c = _mm_loadu_ps(&in->v[g]);
        }
        const __m128 d = positive ? _mm_sub_ps(limit4, c) : _mm_add_ps(limit4, c);
        _mm_storeu_ps(&dist[g], d);
        inside |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(d, zero))) << g;
      }
    }
#endif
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
#if defined(__SSE2__)
  const __m128 c4 = load3(&rf.centre.x);
  // n = rf.axis[ref_axis]·sgn, each lane the product the scalar n holds,
  // from the axis in memory: n's own register copy made a load3 that the
  // VEX build encodes as a register-to-register vmovq, an instruction
  // valgrind (3.19) cannot run. The fourth lane is never read.
  const __m128 n4 = _mm_mul_ps(load3(&rf.axis[ref_axis].x), _mm_set1_ps(sgn));
  const __m128 half1 = _mm_set_ss(half);
  for (int k = 0; k < m && count < 8; ++k) {
    const __m128 row = _mm_load_ps(clipped.p[k]);
    const __m128 prod = _mm_mul_ps(_mm_sub_ps(row, c4), n4);
    const __m128 along =
        _mm_add_ss(_mm_add_ss(prod, _mm_shuffle_ps(prod, prod, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(prod, prod));
    const __m128 depth = RefIsA ? _mm_sub_ss(along, half1)
                                : _mm_xor_ps(_mm_add_ss(along, half1), _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, INT32_MIN)));
    const float d = _mm_cvtss_f32(depth);
    if (d > prediction) continue;
    const __m128 d4 = _mm_shuffle_ps(depth, depth, 0);
    const __m128 other = RefIsA ? _mm_sub_ps(row, _mm_mul_ps(n4, d4)) : _mm_add_ps(row, _mm_mul_ps(n4, d4));
    const __m128 first = RefIsA ? other : row;
    const __m128 second = RefIsA ? row : other;
    // (second.x, second.y, second.z, d).
    const __m128 second_d = _mm_shuffle_ps(second, _mm_unpackhi_ps(second, d4), _MM_SHUFFLE(1, 0, 1, 0));
    CorePoint& out = pts[count++];
    _mm_storeu_ps(&out.p1.x, first);
    _mm_storeu_ps(&out.p2.x, second_d);
    const ClipPolygon::Fids f = clipped.fid[k];
    out.fid1 = RefIsA ? f.other : f.self;
    out.fid2 = RefIsA ? f.self : f.other;
  }
#else
  for (int k = 0; k < m && count < 8; ++k) {
    const Point3 q = clipped.point(k);
    if constexpr (RefIsA) {
      const float d = dot(q - rf.centre, n) - half;
      if (d > prediction) continue;
      pts[count++] = {q - n * d, q, d, clipped.fid[k].other, clipped.fid[k].self};
    } else {
      const float d = -(dot(q - rf.centre, n) + half);
      if (d > prediction) continue;
      pts[count++] = {q, q + n * d, d, clipped.fid[k].self, clipped.fid[k].other};
    }
  }
#endif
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

#if defined(__SSE2__)
// The first corner of `from` at the least squared distance outside
// `to`'s slabs (half extents `to_half`), from the corners' frame in `to`:
// `centre` is from's centre and step[m] its half axis m, both on to's
// axes (lanes k).
NearestCorner least_corner(const float* centre, const float (*step)[4], const float* to_half) {
  // Corner c's coordinate on each of to's axes, lanes c = 0..3 and 4..7:
  // ((centre ± step0) ± step1) ± step2 by the bits of c, the sums the
  // doubling below takes (a difference is the sum with the negated step).
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 flip0 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, 0));
  const __m128 flip1 = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, INT32_MIN, 0, 0));
  const __m128 zero = _mm_setzero_ps();
  __m128 d2_lo = zero, d2_hi = zero;
  for (int k = 0; k < 3; ++k) {
    const __m128 s2 = _mm_set1_ps(step[2][k]);
    __m128 b = _mm_add_ps(_mm_set1_ps(centre[k]), _mm_xor_ps(_mm_set1_ps(step[0][k]), flip0));
    b = _mm_add_ps(b, _mm_xor_ps(_mm_set1_ps(step[1][k]), flip1));
    const __m128 half = _mm_set1_ps(to_half[k]);
    // max(0, v) in lanes is the scalar max(v, 0): v unless 0 > v (a NaN
    // and −0 kept).
    const __m128 out_lo = _mm_max_ps(zero, _mm_sub_ps(_mm_and_ps(_mm_sub_ps(b, s2), abs_mask), half));
    const __m128 out_hi = _mm_max_ps(zero, _mm_sub_ps(_mm_and_ps(_mm_add_ps(b, s2), abs_mask), half));
    d2_lo = _mm_add_ps(d2_lo, _mm_mul_ps(out_lo, out_lo));
    d2_hi = _mm_add_ps(d2_hi, _mm_mul_ps(out_hi, out_hi));
  }
  // The first corner of least squared distance, in lanes. The scalar
  // search (the other branch) takes the first c with d2[c] below all
  // before it, starting from infinity: the first c holding the least of
  // the values below infinity (a NaN or an infinity is never taken, and
  // none taken leaves corner 0 at infinity). About 10 instructions fewer
  // than its loop of eight compares and branches.
  const __m128 inf = _mm_set1_ps(INFINITY);
  const __m128 ok_lo = _mm_cmplt_ps(d2_lo, inf), ok_hi = _mm_cmplt_ps(d2_hi, inf);
  __m128 least = _mm_min_ps(_mm_or_ps(_mm_and_ps(ok_lo, d2_lo), _mm_andnot_ps(ok_lo, inf)),
                            _mm_or_ps(_mm_and_ps(ok_hi, d2_hi), _mm_andnot_ps(ok_hi, inf)));
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(1, 0, 3, 2)));
  least = _mm_min_ps(least, _mm_shuffle_ps(least, least, _MM_SHUFFLE(2, 3, 0, 1)));
  const unsigned at = static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(ok_lo, _mm_cmpeq_ps(d2_lo, least)))) |
                      static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(ok_hi, _mm_cmpeq_ps(d2_hi, least)))) << 4;
  NearestCorner best;
  if (at != 0) {
    alignas(16) float d2[8];
    _mm_store_ps(d2, d2_lo);
    _mm_store_ps(d2 + 4, d2_hi);
    best.corner = __builtin_ctz(at);
    best.d2 = d2[best.corner];
  }
  return best;
}
#endif

NearestCorner nearest_corner(const BoxFrame& from, const BoxFrame& to) {
  const Vec3 d = from.centre - to.centre;
  alignas(16) float centre[4];
  alignas(16) float step[3][4];
#if defined(__SSE2__)
  {
    // Lanes k: to's axis k, so each dot product is (x·a.x + y·a.y) + z·a.z
    // as `dot` takes it.
    __m128 tx = load3(&to.axis[0].x), ty = load3(&to.axis[1].x), tz = load3(&to.axis[2].x), tw = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(tx, ty, tz, tw);
    auto along = [&](const Vec3& v) {
      return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(v.x), tx), _mm_mul_ps(_mm_set1_ps(v.y), ty)),
                        _mm_mul_ps(_mm_set1_ps(v.z), tz));
    };
    _mm_store_ps(centre, along(d));
    for (int m = 0; m < 3; ++m) _mm_store_ps(step[m], _mm_mul_ps(along(from.axis[m]), _mm_set1_ps(from.half[m])));
  }
  return least_corner(centre, step, to.half);
#else
  for (int k = 0; k < 3; ++k) {
    centre[k] = dot(d, to.axis[k]);
    for (int m = 0; m < 3; ++m) step[m][k] = dot(from.axis[m], to.axis[k]) * from.half[m];
  }
  // Corner c's coordinate on each of to's axes, built by doubling: the
  // corners differing in bit m are one step apart.
  float x[3][8];
  for (int k = 0; k < 3; ++k) {
    x[k][0] = centre[k] - step[0][k];
    x[k][1] = centre[k] + step[0][k];
    for (int m = 1; m < 3; ++m) {
      const int half = 1 << m;
      for (int c = 0; c < half; ++c) {
        x[k][c + half] = x[k][c] + step[m][k];
        x[k][c] -= step[m][k];
      }
    }
  }
  float d2[8];
  for (int c = 0; c < 8; ++c) {
    d2[c] = 0.f;
    for (int k = 0; k < 3; ++k) {
      const float out = std::max(std::fabs(x[k][c]) - to.half[k], 0.f);
      d2[c] += out * out;
    }
  }
  NearestCorner best;
  for (int c = 0; c < 8; ++c)
    if (d2[c] < best.d2) {
      best.d2 = d2[c];
      best.corner = c;
    }
  return best;
#endif
}


#if defined(__SSE2__)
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
  __m128 bx = load3(&fb.axis[0].x), by = load3(&fb.axis[1].x), bz = load3(&fb.axis[2].x);
  const Vec3 d = fb.centre - fa.centre;
  _mm_store_ps(centre, load3(&d.x));
  _mm_store_ps(step[0], _mm_mul_ps(bx, _mm_set1_ps(fb.half[0])));
  _mm_store_ps(step[1], _mm_mul_ps(by, _mm_set1_ps(fb.half[1])));
  _mm_store_ps(step[2], _mm_mul_ps(bz, _mm_set1_ps(fb.half[2])));
  NearestCorners both;
  both.of_b = least_corner(centre, step, fa.half);
  // a's axis m on b's axes (lanes k) is coordinate m of b's axes: the
  // transpose; a's centre there is nearest_corner's (x·b.x + y·b.y) + z·b.z.
  __m128 bw = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(bx, by, bz, bw);
  const Vec3 e = fa.centre - fb.centre;
  _mm_store_ps(centre, _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(e.x), bx), _mm_mul_ps(_mm_set1_ps(e.y), by)),
                                  _mm_mul_ps(_mm_set1_ps(e.z), bz)));
  _mm_store_ps(step[0], _mm_mul_ps(bx, _mm_set1_ps(fa.half[0])));
  _mm_store_ps(step[1], _mm_mul_ps(by, _mm_set1_ps(fa.half[1])));
  _mm_store_ps(step[2], _mm_mul_ps(bz, _mm_set1_ps(fa.half[2])));
  both.of_a = least_corner(centre, step, fb.half);
  return both;
}

// Every coordinate of b's centre and axes is finite (what
// nearest_corners_to_identity needs of them).
bool finite_frame(const BoxFrame& f) {
  const __m128 inf = _mm_set1_ps(INFINITY);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 ok = _mm_cmplt_ps(_mm_and_ps(load3(&f.centre.x), abs_mask), inf);
  for (int k = 0; k < 3; ++k) ok = _mm_and_ps(ok, _mm_cmplt_ps(_mm_and_ps(load3(&f.axis[k].x), abs_mask), inf));
  return (_mm_movemask_ps(ok) & 7) == 7;
}
#endif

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
#if defined(__SSE2__)
  NearestCorner of_b, of_a;
  if (fa.aligned && finite_frame(fb)) {
    const NearestCorners both = nearest_corners_to_identity(fa, fb);
    of_b = both.of_b;
    of_a = both.of_a;
  } else {
    of_b = nearest_corner(fb, fa);
    of_a = nearest_corner(fa, fb);
  }
#else
  const NearestCorner of_b = nearest_corner(fb, fa);
  const NearestCorner of_a = nearest_corner(fa, fb);
#endif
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

namespace {

// box_box_points, built once per encoding below.
[[gnu::always_inline]] inline int box_box_points_in(const BoxFrame& fa, const BoxFrame& fb, float prediction, Vec3& n,
                                                    CorePoint* pts, BoxEdgeAxis* best_edge_axis) {
  const Vec3 t = fb.centre - fa.centre;
  // Rows padded to four floats for the lanes below.
  float r[3][4];
  float ar[3][4];
  float ta[4];
  float tb[4];
  // Face separations of a's axes, then of b's.
  float face_a[4];
  float face_b[4];
#if defined(__SSE2__)
  if (fa.aligned) {
    // a's axes are the unit axes: row i of r holds coordinate i of b's
    // axes (a transpose of them), ta is t, and each lane performs the
    // scalar formulas of the other branch in their order.
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 t4 = centre_difference(fa, fb);
    // a_i: |ta_i| − (((ha_i + hb_0·ar[i][0]) + hb_1·ar[i][1]) + hb_2·ar[i][2]), with column k of ar = |b_k|.
    // First, straight from b's axes: about half of a packed block's
    // neighbour pairs are apart along one of them, and end here (the
    // loop below would return 0 at the first such axis).
    __m128 reach_a = load3(fa.half);
    for (int k = 0; k < 3; ++k)
      reach_a = _mm_add_ps(reach_a, _mm_mul_ps(_mm_set1_ps(fb.half[k]), _mm_and_ps(load3(&fb.axis[k].x), abs_mask)));
    const __m128 face_a4 = _mm_sub_ps(_mm_and_ps(t4, abs_mask), reach_a);
    if ((_mm_movemask_ps(_mm_cmpgt_ps(face_a4, _mm_set1_ps(prediction))) & 7) != 0) return 0;
    _mm_storeu_ps(face_a, face_a4);
    __m128 row0 = load3(&fb.axis[0].x), row1 = load3(&fb.axis[1].x), row2 = load3(&fb.axis[2].x);
    __m128 row3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(row0, row1, row2, row3);
    const __m128 arow0 = _mm_and_ps(row0, abs_mask), arow1 = _mm_and_ps(row1, abs_mask), arow2 = _mm_and_ps(row2, abs_mask);
    _mm_storeu_ps(r[0], row0);
    _mm_storeu_ps(r[1], row1);
    _mm_storeu_ps(r[2], row2);
    _mm_storeu_ps(ar[0], arow0);
    _mm_storeu_ps(ar[1], arow1);
    _mm_storeu_ps(ar[2], arow2);
    _mm_storeu_ps(ta, t4);
    // tb[j] = (t.x·b_j.x + t.y·b_j.y) + t.z·b_j.z.
    const __m128 tb4 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.x), row0), _mm_mul_ps(_mm_set1_ps(t.y), row1)),
                                  _mm_mul_ps(_mm_set1_ps(t.z), row2));
    _mm_storeu_ps(tb, tb4);
    // b_j: |tb_j| − (((hb_j + ha_0·ar[0][j]) + ha_1·ar[1][j]) + ha_2·ar[2][j]).
    __m128 reach_b = load3(fb.half);
    reach_b = _mm_add_ps(reach_b, _mm_mul_ps(_mm_set1_ps(fa.half[0]), arow0));
    reach_b = _mm_add_ps(reach_b, _mm_mul_ps(_mm_set1_ps(fa.half[1]), arow1));
    reach_b = _mm_add_ps(reach_b, _mm_mul_ps(_mm_set1_ps(fa.half[2]), arow2));
    const __m128 face_b4 = _mm_sub_ps(_mm_and_ps(tb4, abs_mask), reach_b);
    if ((_mm_movemask_ps(_mm_cmpgt_ps(face_b4, _mm_set1_ps(prediction))) & 7) != 0) return 0;
    _mm_storeu_ps(face_b, face_b4);
  } else
#endif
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
#if defined(__SSE2__)
  if (fa.aligned) {
    // a's axes are the unit axes: column j of r is b_j itself and t is
    // ta, so the lanes (one per i) load them as they are, and each lane
    // performs the scalar formula below in its order.
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    auto next1 = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); };  // lane i: v[i + 1]
    auto next2 = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2)); };  // lane i: v[i + 2]
    const __m128 t4 = centre_difference(fa, fb);
    const __m128 ta1 = next1(t4), ta2 = next2(t4);
    const __m128 ha4 = load3(fa.half);
    const __m128 ha1 = next1(ha4), ha2 = next2(ha4);
    __m128 col[3];
    __m128 acol[3];
    for (int j = 0; j < 3; ++j) {
      col[j] = load3(&fb.axis[j].x);
      acol[j] = _mm_and_ps(col[j], abs_mask);
    }
    const __m128 floor4 = _mm_set1_ps(edge_floor);
    for (int j = 0; j < 3; ++j) {
      const int j1 = NEXT_AXIS[j], j2 = NEXT_AXIS[j + 1];
      const __m128 dist = _mm_and_ps(_mm_sub_ps(_mm_mul_ps(ta2, next1(col[j])), _mm_mul_ps(ta1, next2(col[j]))), abs_mask);
      const __m128 ra = _mm_add_ps(_mm_mul_ps(ha1, next2(acol[j])), _mm_mul_ps(ha2, next1(acol[j])));
      const __m128 rb = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(fb.half[j1]), acol[j2]), _mm_mul_ps(_mm_set1_ps(fb.half[j2]), acol[j1]));
      const __m128 num = _mm_sub_ps(_mm_sub_ps(dist, ra), rb);
      _mm_storeu_ps(nums[j], num);
      above[j] = _mm_movemask_ps(_mm_cmpnle_ps(num, floor4)) & 7;
    }
  } else
#endif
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

}  // namespace

int box_box_points_sse(const BoxFrame& fa, const BoxFrame& fb, float prediction, Vec3& n, CorePoint* pts,
                       BoxEdgeAxis* best_edge_axis) {
  return box_box_points_in(fa, fb, prediction, n, pts, best_edge_axis);
}

#if defined(KELVO_CONTACT_VEX)
// The same operations in AVX's three-operand (VEX) encoding: the axis
// test and the clip keep a dozen lanes live, and the two-operand SSE forms
// spent many instructions copying registers (the box update's own VEX
// build calls this file's code, which its encoding does not reach). Same
// IEEE operations in the same order (AVX alone brings no fused
// multiply-add), so the same bits.
[[gnu::target("avx")]] int box_box_points_vex(const BoxFrame& fa, const BoxFrame& fb, float prediction, Vec3& n,
                                              CorePoint* pts, BoxEdgeAxis* best_edge_axis) {
  return box_box_points_in(fa, fb, prediction, n, pts, best_edge_axis);
}
#endif

#if defined(KELVO_CONTACT_VEX)
// For every VEX build of the contact code, this file's and the box
// update's.
const bool processor_has_avx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
#endif

int box_box_points(const BoxFrame& fa, const BoxFrame& fb, float prediction, Vec3& n, CorePoint* pts,
                   BoxEdgeAxis* best_edge_axis) {
#if defined(KELVO_CONTACT_VEX)
  if (processor_has_avx) return box_box_points_vex(fa, fb, prediction, n, pts, best_edge_axis);
#endif
  return box_box_points_sse(fa, fb, prediction, n, pts, best_edge_axis);
}

}  // namespace kelvo::geometry::detail
