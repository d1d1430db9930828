/*
 * Gathers the contact points of many manifolds into a few, grouped by normal, and hands the
 * solver's impulses from the previous set to the new points. cluster_manifolds writes the groups
 * in collider frames and finishes by calling transfer_warmstart_data, which pairs old and new
 * points by normal and distance. reduce_manifold_points is separate: it picks at most four
 * well-spread points when a manifold holds more.
 */
#include "kelvo/physics/narrow_phase/contact_clustering.hpp"

#include <limits>

namespace kelvo::physics {

namespace {

// The least cosine between two unit normals that still count as the same, an angle of about 5
// degrees.
constexpr float SAME_NORMAL = 0.996f;

// The point on shape 1 in collider 1's frame.
Point3 whole_frame_p1(const PairManifold& m, const ManifoldPoint& p) {
  if (m.subshape_pos && m.subshape_pos->pose1) return m.subshape_pos->pose1->transform_point(p.local_p1);
  return p.local_p1;
}

// The sub-shape poses of a manifold, null where absent.
struct SubShapePosesView {
  const Isometry* pose1 = nullptr;
  const Isometry* pose2 = nullptr;
  explicit SubShapePosesView(const geometry::SubShapePoses* p) {
    if (p == nullptr) return;
    if (p->pose1) pose1 = &*p->pose1;
    if (p->pose2) pose2 = &*p->pose2;
  }
};

}  // namespace

// The clustered list is overwritten in place to reuse its storage, so the last result must be in
// previous, a different list, for its impulses to survive.
void cluster_manifolds(const std::vector<PairManifold>& raw, std::vector<PairManifold>& previous,
                       std::vector<PairManifold>& clustered, float contact_distance) {
  std::size_t opened = 0;
  // Points closer than a quarter of the contact distance merge. For a distance of 0.02 that is
  // 0.005, compared squared as 0.000025.
  const float merge_sq = (0.25f * contact_distance) * (0.25f * contact_distance);
  for (const PairManifold& r : raw) {
    if (r.points.empty()) continue;
    const SubShapePosesView poses{r.subshape_pos.get()};
    const Vec3 n1 = poses.pose1 ? poses.pose1->rotation.rotate(r.local_n1) : r.local_n1;
    // The first open group with a close enough normal takes the manifold. A group keeps the normal
    // it was opened with, so the outcome depends on the order of the raw list.
    std::size_t k = 0;
    while (k < opened && dot(clustered[k].local_n1, n1) < SAME_NORMAL) ++k;
    if (k == opened) {
      if (opened == clustered.size()) clustered.emplace_back();
      PairManifold& c = clustered[opened];
      c.points.clear();
      c.local_n1 = n1;
      c.local_n2 = poses.pose2 ? poses.pose2->rotation.rotate(r.local_n2) : r.local_n2;
      c.subshape1 = r.subshape1;
      c.subshape2 = r.subshape2;
      // The points are stored already transformed. A pose left here would make whole_frame_p1
      // transform them a second time.
      c.subshape_pos.reset();
      c.reset_solver_data();
      ++opened;
    }
    PairManifold& c = clustered[k];
    for (const ManifoldPoint& p : r.points) {
      // A clustered point starts with a zero data block; the warm-start
      // transfer below gives it one.
      ManifoldPoint q = p;
      q.update_words = {};
      if (poses.pose1) q.local_p1 = poses.pose1->transform_point(p.local_p1);
      if (poses.pose2) q.local_p2 = poses.pose2->transform_point(p.local_p2);
      std::size_t near = c.points.size();
      for (std::size_t i = 0; i < c.points.size(); ++i)
        if (norm_squared(c.points[i].local_p1 - q.local_p1) < merge_sq) {
          near = i;
          break;
        }
      if (near < c.points.size()) {
        // Of two merged points the deeper one, with the smaller distance, stays.
        if (q.dist < c.points[near].dist) c.points.set(near, q, {});
      } else if (c.points.size() < CLUSTER_POINT_LIMIT) {
        c.points.push_back(q);
      } else {
        // The group is full: the shallowest point, the last one on a tie, gives way only to a
        // deeper newcomer.
        std::size_t worst = 0;
        for (std::size_t i = 1; i < c.points.size(); ++i)
          if (c.points[i].dist >= c.points[worst].dist) worst = i;
        if (q.dist < c.points[worst].dist) c.points.set(worst, q, {});
      }
    }
  }
  // Drops groups left from an earlier use that this call did not open again.
  clustered.resize(opened);
  transfer_warmstart_data(previous, clustered, contact_distance);
}

// Each old point gives its data block to the nearest free new point strictly within the contact
// distance. Positions in from are used as stored, so they must already be in collider 1's frame.
void transfer_warmstart_data(const std::vector<PairManifold>& from, std::vector<PairManifold>& to,
                             float contact_distance) {
  const float limit_sq = contact_distance * contact_distance;
  for (const PairManifold& old : from)
    for (std::size_t oi = 0; oi < old.points.size(); ++oi) {
      const ManifoldPoint& op = old.points[oi];
      // A point without impulse has nothing to hand on, and skipping it leaves the new point free
      // for another.
      if (old.points.word(oi, point_data::TOTAL_IMPULSE) == 0.f && old.points.word(oi, point_data::IMPULSE) == 0.f)
        continue;
      PairManifold* best = nullptr;
      std::size_t best_at = 0;
      float best_sq = limit_sq;
      for (PairManifold& m : to) {
        if (dot(m.local_n1, old.local_n1) < SAME_NORMAL) continue;
        for (std::size_t ni = 0; ni < m.points.size(); ++ni) {
          // A nonzero impulse marks a new point as already served, so no two old points write to
          // the same one.
          if (m.points.word(ni, point_data::TOTAL_IMPULSE) != 0.f || m.points.word(ni, point_data::IMPULSE) != 0.f)
            continue;
          const float d = norm_squared(whole_frame_p1(m, m.points[ni]) - op.local_p1);
          if (d < best_sq) {
            best_sq = d;
            best = &m;
            best_at = ni;
          }
        }
      }
      if (best != nullptr) best->points.set_block(best_at, old.points.block(oi));
    }
}

// With four points or fewer, indices and count stay as the caller set them. Otherwise count tells
// how many entries of indices to use.
void reduce_manifold_points(const PairManifold& m, std::array<std::size_t, 4>& indices, std::size_t& count,
                            float contact_distance) {
  const geometry::TrackedPoints& pts = m.points;
  if (pts.size() <= 4) return;
  std::size_t deepest = pts.size();
  float best = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (pts[i].dist < best) {
      best = pts[i].dist;
      deepest = i;
    }
  if (deepest == pts.size()) {
    count = 0;
    return;
  }
  indices[0] = deepest;
  const Point3 p0 = pts[deepest].local_p1;
  std::size_t far = pts.size();
  float far_sq = -1.f;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // Written as a negated <= so that a NaN distance is skipped as well.
    if (i == deepest || !(pts[i].dist <= contact_distance)) continue;
    const float d = norm_squared(pts[i].local_p1 - p0);
    if (d > far_sq) {
      far_sq = d;
      far = i;
    }
  }
  // No other point qualifies, or all that do coincide with the deepest, so no direction can be
  // formed.
  if (far == pts.size() || pts[far].local_p1 == p0) {
    count = 1;
    return;
  }
  indices[1] = far;
  const Point3 p1 = pts[far].local_p1;
  // Lies in the contact plane, across the line p0 to p1. With p0 at the origin, p1 = (2, 0, 0) and
  // normal (0, 0, 1) it is (0, -2, 0): (1, 1, 0) scores -2 and (1, -1, 0) scores 2, so these
  // become lo and hi, while (1, 0, 0) scores 0 and is dropped.
  const Vec3 axis = cross(p1 - p0, m.local_n1);
  std::size_t lo = pts.size();
  std::size_t hi = pts.size();
  float lo_area = std::numeric_limits<float>::infinity();
  float hi_area = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i == deepest || i == far || !(pts[i].dist <= contact_distance)) continue;
    const float s = dot(axis, pts[i].local_p1 - p0);
    if (lo == pts.size() || s < lo_area) {
      lo_area = s;
      lo = i;
    }
    if (hi == pts.size() || s > hi_area) {
      hi_area = s;
      hi = i;
    }
  }
  if (lo == pts.size()) {
    count = 2;
    return;
  }
  indices[2] = lo;
  indices[3] = hi;
  // Both are the same index when one candidate is left or all score alike; the fourth entry is
  // then a repeat that count leaves out.
  count = lo == hi ? 3 : 4;
}

}  // namespace kelvo::physics
