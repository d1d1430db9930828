// The feature ids of box–box clipped points name where the points are: a
// point with a vertex id sits at that corner of its box, one with an edge
// id on that edge, one with a face id on that face's plane. The clipper
// names the reference face's side edges and the incident face's edges
// from tables of corner bits; comparing the fast path with the general
// frame cannot see a wrong table (both read it), the geometry can.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;
using detail::CorePoint;

// Worst distance of p (frame of the caller) from the feature `fid` of box
// f, along the axes the feature fixes; −1 for an id of no box feature.
float miss_from_feature(const BoxFrame& f, Point3 p, std::uint32_t fid) {
  float local[3];
  for (int k = 0; k < 3; ++k) local[k] = dot(p - f.centre, f.axis[k]);
  const FeatureId id = unpack_feature(fid);
  auto miss = [&](int axis, bool plus) { return std::fabs(local[axis] - (plus ? f.half[axis] : -f.half[axis])); };
  switch (id.kind) {
    case FeatureKind::Vertex:
      if (id.index > 7) return -1.f;
      return std::max({miss(0, (id.index & 1) != 0), miss(1, (id.index & 2) != 0), miss(2, (id.index & 4) != 0)});
    case FeatureKind::Edge: {
      if (id.index > 11) return -1.f;
      const int axis = static_cast<int>(id.index / 4);
      const int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
      return std::max(miss(o1, (id.index & 2) != 0), miss(o2, (id.index & 1) != 0));
    }
    case FeatureKind::Face:
      if (id.index > 5) return -1.f;
      return miss(static_cast<int>(id.index / 2), id.index % 2 == 0);
    default:
      return -1.f;
  }
}

struct Tally {
  int points = 0;
  int side_edges = 0;  // points cut on a side of the reference face
  int misplaced = 0;
};

// The reference box of a face contact: the one whose face id some point
// carries (an incident corner kept whole); without one (every corner cut)
// box 1's, at the identity, when the normal is exactly one of its axes.
int reference_box(const CorePoint* pts, int count, Vec3 n) {
  for (int i = 0; i < count; ++i) {
    if (unpack_feature(pts[i].fid1).kind == FeatureKind::Face) return 0;
    if (unpack_feature(pts[i].fid2).kind == FeatureKind::Face) return 1;
  }
  int units = 0;
  for (int k = 0; k < 3; ++k) units += std::fabs(n[k]) == 1.f ? 1 : 0;
  return units == 1 ? 0 : 1;
}

// Every point's reference feature (the face, or the side edge a cut point
// lies on) and every incident corner kept whole; an incident cut point's
// edge id follows the clipper's convention (the edge its polygon edge
// started on) and is not checked here.
void check_points(const BoxFrame& a, const BoxFrame& b, float prediction, const std::string& what, Tally& tally) {
  Vec3 n;
  CorePoint pts[8];
  const int count = detail::box_box_points(a, b, prediction, n, pts);
  if (count < 2) return;
  const int ref = reference_box(pts, count, n);
  for (int i = 0; i < count; ++i) {
    const CorePoint& p = pts[i];
    const std::uint32_t ref_id = ref == 0 ? p.fid1 : p.fid2;
    const std::uint32_t inc_id = ref == 0 ? p.fid2 : p.fid1;
    const float ref_miss = ref == 0 ? miss_from_feature(a, p.p1, ref_id) : miss_from_feature(b, p.p2, ref_id);
    bool placed = ref_miss >= 0.f && ref_miss <= 1e-4f;
    float inc_miss = 0.f;
    if (unpack_feature(inc_id).kind == FeatureKind::Vertex) {
      inc_miss = ref == 0 ? miss_from_feature(b, p.p2, inc_id) : miss_from_feature(a, p.p1, inc_id);
      placed = placed && inc_miss >= 0.f && inc_miss <= 1e-4f;
    }
    ++tally.points;
    if (unpack_feature(ref_id).kind == FeatureKind::Edge) ++tally.side_edges;
    if (!placed) ++tally.misplaced;
    EXPECT_TRUE(placed) << what << " point " << i << " of " << count << " (reference box " << ref + 1 << "): "
                        << ref_miss << " from reference feature " << std::hex << ref_id << ", " << inc_miss
                        << " from incident feature " << inc_id;
  }
}

// Box 2 resting on each face of box 1 (both boxes as reference in turn,
// by which is larger along the normal), shifted across the face so the
// incident face crosses one or two of the reference face's sides, turned
// a little or by up to 45° about the normal.
TEST(BoxClipFeatureIds, clipped_points_lie_on_the_features_they_name) {
  std::mt19937 rng(7411);
  std::uniform_real_distribution<float> unit(-1.f, 1.f), size(0.2f, 1.2f), shift(-0.9f, 0.9f);
  Tally tally;
  for (int trial = 0; trial < 6000 && tally.misplaced < 5; ++trial) {
    const Vec3 h1{size(rng), size(rng), size(rng)};
    const Vec3 h2{size(rng), size(rng), size(rng)};
    const int axis = trial % 3;
    const float side = (trial / 3) % 2 == 0 ? 1.f : -1.f;
    const float big_turn = trial % 5 == 0 ? 0.785f : 0.02f;
    Vec3 turn{0.02f * unit(rng), 0.02f * unit(rng), 0.02f * unit(rng)};
    turn[axis] = big_turn * unit(rng);
    const Quat q = Quat::from_scaled_axis(turn);
    // Box 2's extent along the normal, its centre just inside contact.
    float reach2 = 0.f;
    for (int k = 0; k < 3; ++k) reach2 += h2[k] * std::fabs(dot(q.rotate(Vec3::unit(k)), Vec3::unit(axis)));
    Vec3 t;
    t[axis] = side * (h1[axis] + reach2 - 0.01f);
    for (int k = 0; k < 3; ++k)
      if (k != axis) t[k] = shift(rng) * (h1[k] + h2[k]);
    const Isometry pos12{q, t};
    check_points(test::identity_frame(h1), test::placed_frame(pos12, h2), 0.02f,
                 "trial " + std::to_string(trial), tally);
  }
  EXPECT_EQ(tally.misplaced, 0);
  // The poses reach the cut points the tables name.
  EXPECT_GT(tally.points, 10000);
  EXPECT_GT(tally.side_edges, 5000);
}

// Exactly aligned neighbours of a packed grid, offset by a fraction of a
// box so that borders coincide or cross: cut points land on the side
// edges of both boxes.
TEST(BoxClipFeatureIds, aligned_grid_neighbours_name_their_edges) {
  Tally tally;
  const Vec3 h{0.5f, 0.5f, 0.5f};
  for (int axis = 0; axis < 3; ++axis)
    for (int s = -1; s <= 1; s += 2)
      for (int du = -3; du <= 3; ++du)
        for (int dv = -3; dv <= 3; ++dv) {
          Vec3 t;
          t[axis] = static_cast<float>(s) * 0.995f;
          t[(axis + 1) % 3] = 0.25f * static_cast<float>(du);
          t[(axis + 2) % 3] = 0.25f * static_cast<float>(dv);
          const Isometry pos12{Quat::identity(), t};
          check_points(test::identity_frame(h), test::placed_frame(pos12, h), 0.02f,
                       "axis " + std::to_string(axis) + " side " + std::to_string(s) + " du " + std::to_string(du) +
                           " dv " + std::to_string(dv),
                       tally);
        }
  EXPECT_EQ(tally.misplaced, 0);
  EXPECT_GT(tally.side_edges, 200);
}

}  // namespace
}  // namespace kelvo::geometry
