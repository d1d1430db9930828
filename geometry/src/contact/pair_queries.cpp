#include <algorithm>
#include <cmath>
#include "fw/core/fatal.hpp"
#include <limits>

#include "contact/box_pair_frames.hpp"
#include "contact/convex_core.hpp"
#include "contact/feature_match.hpp"
#include "contact/point_lanes.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"

namespace kelvo::geometry {

using detail::ConvexCore;

void merge_manifold(ContactManifold& m, ContactManifold&& fresh) {
  for (std::size_t i = 0; i < fresh.points.size(); ++i) {
    DataBlock carried{};
    for (std::size_t j = 0; j < m.points.size(); ++j)
      if (m.points[j].fid1 == fresh.points[i].fid1 && m.points[j].fid2 == fresh.points[i].fid2) {
        carried = m.points.block(j);
        break;
      }
    fresh.points.set_block(i, carried);
  }
  // Keep the old point storage when it is large enough.
  m.points = fresh.points;
  m.local_n1 = fresh.local_n1;
  m.local_n2 = fresh.local_n2;
  m.subshape1 = fresh.subshape1;
  m.subshape2 = fresh.subshape2;
  m.subshape_pos = std::move(fresh.subshape_pos);
}

void merge_manifold_copy(ContactManifold& m, const ContactManifold& fresh) {
  // Carry data over point by point, writing into m in place: the old
  // blocks are read before they are overwritten by keeping a small copy.
  std::array<DataBlock, 8> carried{};
  std::array<bool, 8> found{};
  const std::size_t n = std::min<std::size_t>(fresh.points.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m.points.size(); ++j)
      if (m.points[j].fid1 == fresh.points[i].fid1 && m.points[j].fid2 == fresh.points[i].fid2) {
        carried[i] = m.points.block(j);
        found[i] = true;
        break;
      }
  m.points = fresh.points;
  for (std::size_t i = 0; i < m.points.size(); ++i) m.points.set_block(i, (i < n && found[i]) ? carried[i] : DataBlock{});
  m.local_n1 = fresh.local_n1;
  m.local_n2 = fresh.local_n2;
  m.subshape1 = fresh.subshape1;
  m.subshape2 = fresh.subshape2;
  if (fresh.subshape_pos) {
    if (!m.subshape_pos) m.subshape_pos = std::make_unique<SubShapePoses>();
    *m.subshape_pos = *fresh.subshape_pos;
  } else {
    m.subshape_pos.reset();
  }
}

Isometry NonlinearRigidMotion::position_at_time(float t) const {
  const Point3 c = start.transform_point(local_center);
  const Quat q = Quat::from_scaled_axis(angvel * t);
  Isometry r;
  r.rotation = normalize(q * start.rotation);
  r.translation = c + linvel * t + q.rotate(start.translation - c);
  return r;
}

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// A core of a (sub-)shape expressed in some frame F, with the pose of the
// sub-shape relative to its whole shape when it has one.
struct PlacedCore {
  std::uint32_t id;
  ConvexCore core;  // in frame F
  std::optional<Isometry> subpose;
};

Aabb core_aabb(const ConvexCore& c) {
  if (c.kind == detail::CoreKind::Cylinder) {
    // The axis segment's box grown by the discs' reach along each axis.
    Aabb b{inf(c.v[0], c.v[1]), sup(c.v[0], c.v[1])};
    Vec3 e;
    for (int i = 0; i < 3; ++i) e[i] = c.disc * std::sqrt(std::fmax(0.f, 1.f - c.axis[i] * c.axis[i]));
    return Aabb{b.mins - e, b.maxs + e}.loosened(c.radius);
  }
  Aabb b = Aabb::invalid();
  for (int i = 0; i < c.nv; ++i) b.take_point(c.v[static_cast<std::size_t>(i)]);
  return b.loosened(c.radius);
}

// Calls `out` for every core of `s` (placed in frame F by `pose`) whose
// box may meet `query` (a box in F). `id_override` names the sub-shape for
// parts of a compound; `outer` is the compound part's pose.
template <class Out>
void collect_cores(const Shape& s, const Isometry& pose, const Aabb& query, std::optional<std::uint32_t> id_override,
                   std::optional<Isometry> outer, Out&& out) {
  if (const auto core = detail::core_of_shape(s)) {
    out({id_override.value_or(0), core->transformed(pose), outer});
    return;
  }
  // The query box in the shape's own frame (conservative); an unbounded
  // query stays unbounded.
  constexpr float inf = std::numeric_limits<float>::infinity();
  const Aabb local_q = query.is_finite() ? query.transform_by(pose.inverse()) : Aabb{Vec3::splat(-inf), Vec3::splat(inf)};
  auto visit = [&](const Bvh& bvh, auto&& each) {
    bvh.traverse_aabb(local_q, [&](std::uint32_t leaf) {
      each(leaf);
      return true;
    });
  };
  if (const Compound* c = s.as<Compound>()) {
    visit(c->bvh(), [&](std::uint32_t i) {
      const CompoundPart& part = c->parts()[i];
      collect_cores(*part.shape, pose * part.pose, query, i, outer ? *outer * part.pose : part.pose, out);
    });
    return;
  }
  if (const TriMesh* m = s.as<TriMesh>()) {
    visit(m->bvh(), [&](std::uint32_t t) {
      out({id_override.value_or(t), detail::core_of_triangle(m->triangle(t)).transformed(pose), outer});
    });
    return;
  }
  if (const Polyline* p = s.as<Polyline>()) {
    visit(p->bvh(), [&](std::uint32_t i) {
      out({id_override.value_or(i), detail::core_of_segment(p->segment(i), 0.f).transformed(pose), outer});
    });
    return;
  }
  if (const HeightField* h = s.as<HeightField>()) {
    visit(h->bvh(), [&](std::uint32_t cell) {
      for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t t = 2 * cell + k;
        out({id_override.value_or(t), detail::core_of_triangle(h->triangle(t)).transformed(pose), outer});
      }
    });
    return;
  }
  if (const Voxels* v = s.as<Voxels>()) {
    visit(v->bvh(), [&](std::uint32_t n) {
      const Aabb b = v->voxel_aabb(n);
      const Isometry vpose = Isometry::from_translation(b.center());
      out({id_override.value_or(n), detail::core_of_cuboid(b.half_extents()).transformed(pose * vpose),
           outer ? *outer * vpose : vpose});
    });
    return;
  }
}

// Calls out(core) for every core of `s` placed by `pose` near `query`.
template <class Out>
void for_each_core(const Shape& s, const Isometry& pose, const Aabb& query, Out&& out) {
  collect_cores(s, pose, query, std::nullopt, std::nullopt, out);
}

// Normal (a → b) and whether the cores are separated, with the separated
// witness points; both cores in frame 1.
struct CoreContactFrame {
  Vec3 n;
  bool separated;
  float core_dist;  // separated: core distance; else −depth
  Point3 p1, p2;
};

// The largest coordinate magnitude a core's support points can have (at
// least 1): their rounding is an ulp of it.
float core_extent(const ConvexCore& c) {
  float e = 1.f;
  for (int i = 0; i < c.nv; ++i) {
    const Point3& p = c.v[static_cast<std::size_t>(i)];
    e = std::max({e, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  }
  return e + c.radius + c.disc;
}

CoreContactFrame contact_frame(const ConvexCore& a, const ConvexCore& b) {
  if (a.kind == detail::CoreKind::Point && b.kind == detail::CoreKind::Point) {
    // Two balls: closed form. Concentric balls separate along +y.
    const Vec3 d = b.v[0] - a.v[0];
    const float len = norm(d);
    const Vec3 n = len > 0.f ? d / len : Vec3::unit_y();
    return {n, len > 0.f, len, a.v[0], b.v[0]};
  }
  const detail::CoreDistance d = detail::gjk_distance(a, b);
  if (!d.intersecting && d.dist > 1e-6f) {
    // A flat core (a triangle) on a wide box can stop the iteration short
    // of the overlap, on a simplex of rounded support points: a triangle
    // lying on a 20 m box got a direction 45 degrees off, not of unit
    // length, and points the box's width deep. The answer stands only
    // when the cores are that far apart along its direction; otherwise
    // the direction comes from the axis test, as for touching cores.
    const Vec3 dir = d.p2 - d.p1;
    const float len = norm(dir);
    const float rounding = 64.f * std::numeric_limits<float>::epsilon() * std::max(core_extent(a), core_extent(b));
    if (len > rounding) {
      const Vec3 u = dir / len;
      const float apart = dot(b.support(-u), u) - dot(a.support(u), u);
      const float slack = rounding + 1e-4f * d.dist;
      if (std::fabs(len - d.dist) <= slack && std::fabs(apart - d.dist) <= slack)
        return {dir / d.dist, true, d.dist, d.p1, d.p2};
    }
  }
  const bool round = a.kind == detail::CoreKind::Cylinder || b.kind == detail::CoreKind::Cylinder;
  const detail::CorePenetration pen = round ? detail::epa_penetration(a, b) : detail::sat_penetration(a, b);
  return {pen.normal, false, -pen.depth, a.support(pen.normal), b.support(-pen.normal)};
}

// Manifold points along the contact frame `f` of two cores with radii ra
// and rb whose points `clip(normal in, snapped normal out, points)` gives.
template <class Clip>
int frame_points_by(float ra, float rb, float prediction, const CoreContactFrame& f, Vec3& n, detail::CorePoint* pts,
                    Clip&& clip) {
  const float r = ra + rb;
  if (f.core_dist - r > prediction) return 0;
  int count = clip(f.n, n, pts);
  if (count == 0) {
    pts[0] = {f.p1, f.p2, dot(f.p2 - f.p1, n), 0, 0};
    count = 1;
  }
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    detail::CorePoint p = pts[i];
    p.p1 += n * ra;
    p.p2 -= n * rb;
    p.dist -= r;
    if (p.dist <= prediction) pts[kept++] = p;
  }
  return kept;
}

// Manifold points of two cores in frame 1 along the contact frame `f`.
int frame_points(const ConvexCore& a, const ConvexCore& b, float prediction, const CoreContactFrame& f, Vec3& n,
                 detail::CorePoint* pts) {
  return frame_points_by(a.radius, b.radius, prediction, f, n, pts, [&](Vec3 fn, Vec3& snapped, detail::CorePoint* out) {
    return detail::snap_and_clip_features(a, b, fn, snapped, out, 8);
  });
}

// Two boxes apart within the prediction that the axis test could not
// place: their closest points straight from the corners and the best
// edge pair (about 1,500 instructions) instead of the distance iteration
// (about 4,400); what follows is the same either way.
std::optional<CoreContactFrame> apart_boxes_frame(const detail::BoxFrame& fa, const detail::BoxFrame& fb,
                                                  detail::BoxEdgeAxis edge) {
  // The direction and distance come with the answer: they are the ones
  // its proof took, |p1 − p2| and (p2 − p1) / d to the bit.
  detail::BoxClosest c;
  if (!detail::box_box_closest(fa, fb, edge, c)) return std::nullopt;
  return CoreContactFrame{c.n, true, c.d, c.p1, c.p2};
}

// Box 1 (half extents h1, frame fa) and box 2 (h2, frame fb, placed by
// pos12) apart within the prediction where the axis test could not place
// the points: the points along their closest direction, with the features
// found straight from the two boxes (building and moving their two corner
// lists for the general feature search cost about as much again).
int apart_boxes_points(const detail::BoxFrame& fa, const detail::BoxFrame& fb, detail::BoxEdgeAxis edge, Vec3 h1,
                       Vec3 h2, const Isometry& pos12, float prediction, Vec3& n, detail::CorePoint* pts) {
  const std::optional<CoreContactFrame> apart = apart_boxes_frame(fa, fb, edge);
  if (!apart) return -1;
  return frame_points_by(0.f, 0.f, prediction, *apart, n, pts, [&](Vec3 fn, Vec3& snapped, detail::CorePoint* out) {
    return detail::box_snap_and_clip_features(h1, h2, pos12, fn, snapped, out, 8);
  });
}

// Manifold points of two cores in frame 1.
int core_points(const ConvexCore& a, const ConvexCore& b, float prediction, Vec3& n, detail::CorePoint* pts) {
  std::optional<CoreContactFrame> apart;
  if (a.kind == detail::CoreKind::Box && b.kind == detail::CoreKind::Box && a.radius == 0.f && b.radius == 0.f) {
    const detail::BoxFrame fa = detail::box_frame_of(a);
    const detail::BoxFrame fb = detail::box_frame_of(b);
    detail::BoxEdgeAxis edge;
    const int count = detail::box_box_points(fa, fb, prediction, n, pts, &edge);
    if (count >= 0) return count;
    apart = apart_boxes_frame(fa, fb, edge);
  }
  return frame_points(a, b, prediction, apart ? *apart : contact_frame(a, b), n, pts);
}

Aabb core_query_box(const ConvexCore& c, float margin) { return core_aabb(c).loosened(std::max(margin, 0.f)); }

struct CorePairVisitor {
  const Isometry& pos12;
  const Shape& s1;
  const Shape& s2;
  float margin;

  // Calls f(c1, c2) for every pair of cores (both in frame 1) whose boxes
  // come within `margin`.
  template <class F>
  void run(F&& f) const {
    const auto core1 = detail::core_of_shape(s1);
    const auto core2 = detail::core_of_shape(s2);
    if (core1 && core2) {
      // Two convex shapes: one core pair, no decomposition.
      f(PlacedCore{0, *core1, std::nullopt}, PlacedCore{0, core2->transformed(pos12), std::nullopt});
      return;
    }
    const Aabb box1 = s1.local_aabb().loosened(std::max(margin, 0.f));
    for_each_core(s2, pos12, box1, [&](const PlacedCore& c2) {
      const Aabb q = core_query_box(c2.core, margin);
      for_each_core(s1, Isometry::identity(), q, [&](const PlacedCore& c1) {
        if (core_aabb(c1.core).intersects(q)) f(c1, c2);
      });
    });
  }
};

}  // namespace

namespace {

// Writes the points of one core pair into `m` (cleared first); false when
// the pair has no point within the prediction.
bool fill_manifold(const PlacedCore& c1, const PlacedCore& c2, const Isometry& pos21, float prediction, ContactManifold& m) {
  detail::CorePoint pts[8];
  Vec3 n;
  const int count = core_points(c1.core, c2.core, prediction, n, pts);
  if (count == 0) return false;
  m.subshape1 = c1.id;
  m.subshape2 = c2.id;
  // Frames of the sub-shapes: the point on shape 1 in sub-shape 1's
  // frame, the point on shape 2 in sub-shape 2's frame.
  const Isometry to_sub1 = c1.subpose ? c1.subpose->inverse() : Isometry::identity();
  const Isometry to_sub2 = c2.subpose ? c2.subpose->inverse() * pos21 : pos21;
  if (c1.subpose || c2.subpose) {
    if (!m.subshape_pos) m.subshape_pos = std::make_unique<SubShapePoses>();
    *m.subshape_pos = SubShapePoses{c1.subpose, c2.subpose};
  } else {
    m.subshape_pos.reset();
  }
  m.local_n1 = to_sub1.transform_vector(n);
  m.local_n2 = to_sub2.transform_vector(-n);
  m.points.clear();
  for (int i = 0; i < count; ++i) {
    TrackedContact t;
    t.local_p1 = to_sub1.transform_point(pts[i].p1);
    t.local_p2 = to_sub2.transform_point(pts[i].p2);
    t.dist = pts[i].dist;
    t.fid1 = pts[i].fid1;
    t.fid2 = pts[i].fid2;
    m.points.push_back(t);
  }
  return true;
}

}  // namespace

std::size_t compute_manifolds_into(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction,
                                   std::vector<ContactManifold>& fresh) {
  std::size_t used = 0;
  const Isometry pos21 = pos12.inverse();
  CorePairVisitor{pos12, s1, s2, prediction}.run([&](const PlacedCore& c1, const PlacedCore& c2) {
    if (used == fresh.size()) fresh.emplace_back();
    if (fill_manifold(c1, c2, pos21, prediction, fresh[used])) ++used;
  });
  return used;
}

std::vector<ContactManifold> compute_manifolds(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction) {
  std::vector<ContactManifold> out;
  out.resize(compute_manifolds_into(pos12, s1, s2, prediction, out));
  return out;
}

namespace {

Vec3 half_of(const detail::BoxFrame& f) { return {f.half[0], f.half[1], f.half[2]}; }

// Room for the two frames, left unset: place_box_pair_frames writes every
// byte.
union FrameScratch {
  FrameScratch() {}
  detail::BoxFrame boxes[2];
};

// The old points' feature ids are matched (and the points overwritten)
// only once the new points are found, about a thousand instructions
// later; asked for now, their misses overlap that work instead of
// stalling the matching.
void prefetch_old_points(const ContactManifold& m) {
  for (const TrackedContact& old : m.points) __builtin_prefetch(&old.fid1, 1);
}

// Room for a pair's points, left unset: every generator writes each point
// it counts before it is read, and zeroing the eight points' coordinates
// the way their member initialisers would cost two dozen stores a call.
union PointScratch {
  PointScratch() {}
  detail::CorePoint pts[8];
};

// update_convex_manifold once the pair may have points; `boxes` holds the
// two box frames when both shapes are boxes (and then the shapes are not
// read: their half extents are the frames' own).
[[gnu::always_inline]] inline bool update_from_points(const Isometry& pos12, const Shape* s1, const Shape* s2,
                                                     float prediction, const detail::BoxFrame* boxes,
                                                     ContactManifold& m) {
  PointScratch scratch;
  detail::CorePoint* const pts = scratch.pts;
  Vec3 n;
  int count = -1;
  if (boxes != nullptr) {
    const detail::BoxFrame& f1 = boxes[0];
    const detail::BoxFrame& f2 = boxes[1];
    detail::BoxEdgeAxis edge;
    count = detail::box_box_points(f1, f2, prediction, n, pts, &edge);
    if (count < 0)
      count = apart_boxes_points(f1, f2, edge, half_of(f1), half_of(f2), pos12, prediction, n, pts);
  }
  if (count < 0) {
    const auto core1 = boxes != nullptr ? detail::core_of_cuboid(half_of(boxes[0])) : detail::core_of_shape(*s1);
    const auto core2 = boxes != nullptr ? detail::core_of_cuboid(half_of(boxes[1])) : detail::core_of_shape(*s2);
    if (!core1 || !core2) fw::fatal("update_convex_manifold needs two convex shapes.");
    count = core_points(*core1, core2->transformed(pos12), prediction, n, pts);
  }
  if (count == 0) return false;
  detail::InversePose pos21;
  Vec3 back_n;
  detail::inverse_and_back_normal(pos12, n, pos21, back_n);
  // The old points are matched before they are overwritten in place
  // (the storage is reused: no allocation once it has grown to 8).
  std::array<int, 8> from;
  const detail::FeatureMatch match = detail::match_features(m.points.data(), m.points.size(), pts, count, from.data());
  if (match != detail::FeatureMatch::Same) {
    // Room for the most points two convex shapes give, at once: a contact
    // that grows later does not allocate again.
    if (m.points.capacity() < 8) m.points.reserve(8);
    if (match == detail::FeatureMatch::None) {
      m.points.renew_blocks(static_cast<std::size_t>(count));
    } else {
      m.points.carry_blocks(from.data(), static_cast<std::size_t>(count));
    }
  }
  detail::store_points(pos21, pts, count, m.points.data());
  m.local_n1 = n;
  m.local_n2 = back_n;
  m.subshape1 = 0;
  m.subshape2 = 0;
  m.subshape_pos.reset();
  return true;
}

// update_convex_manifold for two convex shapes other than two boxes.
bool update_from_shapes(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction, ContactManifold& m) {
  return update_from_points(pos12, &s1, &s2, prediction, nullptr, m);
}

// Two boxes: straight from the poses, without building and moving their
// corner lists.
[[gnu::always_inline]] inline bool update_boxes(const Isometry& pos12, const Vec3& half1, const Vec3& half2,
                                               float prediction, ContactManifold& m) {
  prefetch_old_points(m);
  FrameScratch frames;
  detail::place_box_pair_frames(pos12, half1, half2, frames.boxes);
  return update_from_points(pos12, nullptr, nullptr, prediction, frames.boxes, m);
}

}  // namespace

bool update_convex_manifold(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction, ContactManifold& m) {
  const Cuboid* box1 = s1.as<Cuboid>();
  const Cuboid* box2 = s2.as<Cuboid>();
  // Two boxes, the most common pair.
  if (box1 != nullptr && box2 != nullptr)
    return update_box_manifold(pos12, box1->half_extents, box2->half_extents, prediction, m);
  prefetch_old_points(m);
  return update_from_shapes(pos12, s1, s2, prediction, m);
}

bool update_box_manifold(const Isometry& pos12, const Vec3& half1, const Vec3& half2, float prediction,
                         ContactManifold& m) {
  return update_boxes(pos12, half1, half2, prediction, m);
}

std::optional<Contact> contact(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction) {
  std::optional<Contact> best;
  const Isometry pos21 = pos12.inverse();
  CorePairVisitor{pos12, s1, s2, prediction}.run([&](const PlacedCore& c1, const PlacedCore& c2) {
    // The deepest of the pair's manifold points, so that the witnesses lie
    // in the touching patch (not at arbitrary support corners).
    detail::CorePoint pts[8];
    Vec3 n;
    const int count = core_points(c1.core, c2.core, prediction, n, pts);
    for (int i = 0; i < count; ++i) {
      if (best && !(pts[i].dist < best->dist)) continue;
      Contact c;
      c.dist = pts[i].dist;
      c.normal1 = n;
      c.normal2 = pos21.transform_vector(-n);
      c.point1 = pts[i].p1;
      c.point2 = pos21.transform_point(pts[i].p2);
      best = c;
    }
  });
  return best;
}

float distance(const Isometry& pos12, const Shape& s1, const Shape& s2) {
  float best = INF;
  CorePairVisitor{pos12, s1, s2, INF}.run([&](const PlacedCore& c1, const PlacedCore& c2) {
    const detail::CoreDistance d = detail::gjk_distance(c1.core, c2.core);
    const float dist = d.intersecting ? 0.f : std::max(0.f, d.dist - c1.core.radius - c2.core.radius);
    best = std::min(best, dist);
  });
  return best;
}

bool intersection_test(const Isometry& pos12, const Shape& s1, const Shape& s2) {
  bool hit = false;
  CorePairVisitor{pos12, s1, s2, 0.f}.run([&](const PlacedCore& c1, const PlacedCore& c2) {
    if (hit) return;
    const detail::CoreDistance d = detail::gjk_distance(c1.core, c2.core);
    hit = d.intersecting || d.dist <= c1.core.radius + c2.core.radius;
  });
  return hit;
}

namespace {

ConvexCore moved(const ConvexCore& c, Vec3 t) {
  ConvexCore r = c;
  for (int i = 0; i < r.nv; ++i) r.v[static_cast<std::size_t>(i)] += t;
  return r;
}

// Conservative advancement of core b moving by vel·t against still core a
// (frame 1). Returns (toi, frame at toi) or none.
struct CoreCast {
  float toi;
  CoreContactFrame frame;
  ShapeCastStatus status;
};

std::optional<CoreCast> cast_cores(const ConvexCore& a, const ConvexCore& b, Vec3 vel, const ShapeCastOptions& o) {
  const float r = a.radius + b.radius;
  const float target = o.target_distance;
  float t = 0.f;
  const float scale = std::max(1.f, norm(core_aabb(a).extents()) + norm(core_aabb(b).extents()));
  const float tol = 1e-5f * scale;
  for (int iter = 0; iter < 100; ++iter) {
    const ConvexCore bt = moved(b, vel * t);
    const CoreContactFrame f = contact_frame(a, bt);
    const float dist = f.core_dist - r;
    if (iter == 0 && dist < target) {
      // Overlapping (or inside the target distance) at the start.
      if (!o.stop_at_penetration && dot(vel, f.n) >= 0.f) return std::nullopt;
      return CoreCast{0.f, f, ShapeCastStatus::PenetratingOrWithinTargetDist};
    }
    if (dist - target <= tol) {
      // Inside the tolerance band at the start counts as touching: when the
      // caller ignores starts in contact, a shape sliding along (or leaving)
      // the other is not blocked by it.
      if (iter == 0 && !o.stop_at_penetration && dot(vel, f.n) >= 0.f) return std::nullopt;
      return CoreCast{t, f, ShapeCastStatus::Converged};
    }
    const float closing = -dot(vel, f.n);
    if (!(closing > 0.f)) return std::nullopt;
    t += (dist - target) / closing;
    if (!(t <= o.max_time_of_impact)) return std::nullopt;
  }
  return CoreCast{t, contact_frame(a, moved(b, vel * t)), ShapeCastStatus::OutOfIterations};
}

}  // namespace

std::optional<ShapeCastHit> cast_shapes(const Isometry& pos12, Vec3 vel12, const Shape& s1, const Shape& s2,
                                        const ShapeCastOptions& options) {
  const float max_t = std::min(options.max_time_of_impact, 1e30f);
  // Region swept by shape 2 during the cast, in frame 1.
  Aabb box2 = s2.world_aabb(pos12);
  Aabb swept2 = box2;
  swept2.merge({box2.mins + vel12 * max_t, box2.maxs + vel12 * max_t});
  if (!swept2.is_finite()) swept2 = {Vec3::splat(-1e30f), Vec3::splat(1e30f)};
  swept2.loosen(std::max(options.target_distance, 0.f));
  std::optional<ShapeCastHit> best;
  const Isometry pos21 = pos12.inverse();
  for_each_core(s1, Isometry::identity(), swept2, [&](const PlacedCore& c1) {
    Aabb q = core_aabb(c1.core);
    Aabb back = q;
    back.merge({q.mins - vel12 * max_t, q.maxs - vel12 * max_t});
    if (!back.is_finite()) back = {Vec3::splat(-1e30f), Vec3::splat(1e30f)};
    back.loosen(std::max(options.target_distance, 0.f));
    for_each_core(s2, pos12, back, [&](const PlacedCore& c2) {
      auto cast = cast_cores(c1.core, c2.core, vel12, options);
      if (!cast) return;
      if (best && !(cast->toi < best->time_of_impact)) return;
      ShapeCastHit h;
      h.time_of_impact = cast->toi;
      h.status = cast->status;
      const bool geometry = cast->status != ShapeCastStatus::PenetratingOrWithinTargetDist ||
                            options.compute_impact_geometry_on_penetration;
      if (geometry) {
        const Vec3 n = cast->frame.n;
        const Point3 p1 = cast->frame.p1 + n * c1.core.radius;
        const Point3 p2 = cast->frame.p2 - n * c2.core.radius;
        // Shape 2's frame at the time of impact.
        const Isometry pos12_t{pos12.rotation, pos12.translation + vel12 * cast->toi};
        h.witness1 = p1;
        h.witness2 = pos12_t.inverse_transform_point(p2);
        h.normal1 = n;
        h.normal2 = pos21.transform_vector(-n);
      }
      best = h;
    });
  });
  return best;
}

std::optional<ShapeCastHit> cast_shapes_nonlinear(const NonlinearRigidMotion& m1, const Shape& s1,
                                                  const NonlinearRigidMotion& m2, const Shape& s2, float start_time,
                                                  float end_time, bool stop_at_penetration, float allowed_error) {
  // Largest distance of each shape from its rotation centre bounds how
  // fast any of its points can move: |v| + |ω|·R.
  auto reach = [](const Shape& s, Point3 centre) {
    const BoundingSphere b = s.local_bounding_sphere();
    return norm(b.center - centre) + b.radius;
  };
  const float r1 = reach(s1, m1.local_center), r2 = reach(s2, m2.local_center);
  const float bound = norm(m2.linvel - m1.linvel) + norm(m1.angvel) * r1 + norm(m2.angvel) * r2;
  const float tol = std::max(allowed_error, 1e-6f);
  float t = start_time;
  for (int iter = 0; iter < 200; ++iter) {
    const Isometry p1 = m1.position_at_time(t), p2 = m2.position_at_time(t);
    const Isometry pos12 = inv_mul(p1, p2);
    const std::optional<Contact> c = contact(pos12, s1, s2, INF);
    if (!c) return std::nullopt;
    ShapeCastHit h;
    h.time_of_impact = t;
    h.witness1 = c->point1;
    h.witness2 = c->point2;
    h.normal1 = c->normal1;
    h.normal2 = c->normal2;
    if (c->dist <= 0.f && iter == 0) {
      if (!stop_at_penetration) {
        // Separating along the normal: no impact from here.
        const Vec3 n_world = p1.transform_vector(c->normal1);
        const Point3 w = p1.transform_point(c->point1);
        const Vec3 v1 = m1.linvel + cross(m1.angvel, w - p1.transform_point(m1.local_center));
        const Vec3 v2 = m2.linvel + cross(m2.angvel, w - p2.transform_point(m2.local_center));
        if (dot(v2 - v1, n_world) >= 0.f) return std::nullopt;
      }
      h.status = ShapeCastStatus::PenetratingOrWithinTargetDist;
      return h;
    }
    if (c->dist <= tol) {
      h.status = ShapeCastStatus::Converged;
      return h;
    }
    if (!(bound > 0.f)) return std::nullopt;
    // No point can close the gap faster than the bound: advancing by
    // (dist − tol/2)/bound never steps past the first contact.
    t += (c->dist - 0.5f * tol) / bound;
    if (t > end_time) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kelvo::geometry
