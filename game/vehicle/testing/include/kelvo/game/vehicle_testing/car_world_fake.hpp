/*
 * Answers the collision and ground queries of the vehicle code from plain lists that a test fills
 * in directly. Every box query uses one filter check and one overlap test, so a sweep is that
 * overlap repeated along the path, with the contact normal and point worked out at the hit
 * position. The ball cast shares the filter but works from distances. Colliders and ground know
 * nothing of each other: a deck does not block a box, and a box does not raise the ground. The
 * call counters only add up, so a test measuring one step compares against an earlier value or
 * starts with a fresh object.
 */
#pragma once
// A small stand-in world for the car and walker tests: axis-aligned boxes
// as colliders (walls, blocks), a flat ground with raised decks, a loaded
// rectangle and river rectangles. The box sweep marches and bisects, the
// ball cast sphere-traces; both are exact enough for flat walls and count
// their calls so tests can see how many queries a step made.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvo/game/vehicle/car_world.hpp"

namespace kelvo::game::vehicle::testing {

// Keep min <= max on each axis: the nearest-point code passes them to std::clamp, which needs
// ordered bounds, and the overlap test takes half their difference as an extent.
struct FakeBox {
  fw::Vec3 min{};
  fw::Vec3 max{};
  std::uint32_t membership = 1;
  std::uint32_t mask = 0xFFFFFFFFu;
  bool sensor = false;
};

class FakeCarWorld final : public CarQueries {
public:
  std::vector<FakeBox> boxes;
  mutable int overlap_calls = 0;
  mutable int cast_calls = 0;

  void add_box(fw::Vec3 min, fw::Vec3 max) { boxes.push_back(FakeBox{min, max}); }

  bool box_overlaps(const QueryBox& box, const QueryFilter& filter) const override {
    ++overlap_calls;
    return overlaps_any(box, filter);
  }

  // Distances are multiples of dir, so dir must have unit length for max_distance and the result
  // to be real lengths.
  std::optional<BoxCastHit> cast_box(const QueryBox& box, fw::Vec3 dir, float max_distance,
                                     const QueryFilter& filter) const override {
    ++cast_calls;
    auto at = [&](float t) {
      QueryBox b = box;
      b.position = box.position + dir * t;
      return b;
    };
    // Handling a start inside a collider first lets the march below assume that distance 0 is
    // free.
    if (overlaps_any(box, filter)) return contact(box, filter, 0.0f, CastStatus::Penetrating);
    const float step = 0.01f;
    float lo = 0.0f;
    for (float t = step;; t += step) {
      // Clamping puts the last sample exactly on the end of the path: a limit of 0.025 is tested
      // at 0.01, 0.02 and 0.025.
      const float tt = std::min(t, max_distance);
      if (overlaps_any(at(tt), filter)) {
        float hi = tt;
        // Throughout the bisection lo stays free and hi stays overlapping. Thirty halvings of a
        // 0.01 interval go below what a float can resolve at ordinary distances.
        for (int i = 0; i < 30; ++i) {
          const float mid = 0.5f * (lo + hi);
          (overlaps_any(at(mid), filter) ? hi : lo) = mid;
        }
        // The contact is taken at hi, because contact() finds nothing unless the boxes overlap,
        // while the reported distance is lo, the last position known to be free.
        return contact(at(hi), filter, lo, CastStatus::Converged);
      }
      lo = tt;
      if (tt >= max_distance) return std::nullopt;
    }
  }

  std::optional<float> cast_ball(fw::Vec3 centre, float radius, fw::Vec3 dir, float max_distance,
                                 const QueryFilter& filter) const override {
    ++cast_calls;
    float t = 0.0f;
    for (int i = 0; i < 400 && t <= max_distance; ++i) {
      const fw::Vec3 p = centre + dir * t;
      // When no box passes the filter, the gap stays infinite, t jumps past any finite limit and
      // the cast ends without a hit.
      float nearest = INFINITY;
      for (const FakeBox& b : boxes) {
        if (!passes(b, filter)) continue;
        const fw::Vec3 q{std::clamp(p.x, b.min.x, b.max.x), std::clamp(p.y, b.min.y, b.max.y),
                         std::clamp(p.z, b.min.z, b.max.z)};
        nearest = std::min(nearest, (p - q).length());
      }
      const float gap = nearest - radius;
      if (gap < 1e-4f) return t;
      // No accepted surface is nearer than gap, so this advance cannot jump through one. With
      // radius 0.3 and a wall 2 ahead, t goes from 0 to 1.7, where the gap is 0 and 1.7 is
      // returned.
      t += gap;
    }
    return std::nullopt;
  }

private:
  static bool passes(const FakeBox& b, const QueryFilter& f) {
    if (b.sensor && f.exclude_sensors) return false;
    // Both sides must accept each other: a box in group 2 is ignored by a filter whose mask is 1,
    // whatever the box's own mask says.
    return (b.membership & f.mask) != 0 && (f.membership & b.mask) != 0;
  }

  // Separating axes of an oriented box against an axis-aligned one.
  static bool overlaps(const QueryBox& box, const FakeBox& b) {
    const fw::Vec3 bc = (b.min + b.max) * 0.5f;
    const fw::Vec3 bh = (b.max - b.min) * 0.5f;
    const std::array<fw::Vec3, 3> world{fw::Vec3{1, 0, 0}, fw::Vec3{0, 1, 0}, fw::Vec3{0, 0, 1}};
    const std::array<fw::Vec3, 3> own{box.rotation * world[0], box.rotation * world[1], box.rotation * world[2]};
    const fw::Vec3 delta = box.position - bc;
    auto separated = [&](fw::Vec3 axis) {
      // Parallel edges give a cross product near zero, which says nothing about separation, so the
      // verdict is left to the other axes.
      if (axis.length_squared() < 1e-10f) return false;
      const float ra = std::abs(own[0].dot(axis)) * box.half_extents.x + std::abs(own[1].dot(axis)) * box.half_extents.y +
                       std::abs(own[2].dot(axis)) * box.half_extents.z;
      const float rb = std::abs(axis.x) * bh.x + std::abs(axis.y) * bh.y + std::abs(axis.z) * bh.z;
      // Axes need no normalising, since both sides scale with their length. The strict comparison
      // makes boxes that just touch count as overlapping.
      return std::abs(delta.dot(axis)) > ra + rb;
    };
    for (const fw::Vec3& a : world)
      if (separated(a)) return false;
    for (const fw::Vec3& a : own)
      if (separated(a)) return false;
    for (const fw::Vec3& a : world)
      for (const fw::Vec3& o : own)
        if (separated(a.cross(o))) return false;
    return true;
  }

  bool overlaps_any(const QueryBox& box, const QueryFilter& filter) const {
    for (const FakeBox& b : boxes)
      if (passes(b, filter) && overlaps(box, b)) return true;
    return false;
  }

  // Contact point: the collider point nearest the box centre.
  std::optional<BoxCastHit> contact(const QueryBox& box, const QueryFilter& filter, float distance,
                                    CastStatus status) const {
    // With several overlapping colliders the first in the list supplies the contact, so the order
    // of insertion matters.
    for (const FakeBox& b : boxes) {
      if (!passes(b, filter) || !overlaps(box, b)) continue;
      const fw::Vec3 p = box.position;
      const fw::Vec3 q{std::clamp(p.x, b.min.x, b.max.x), std::clamp(p.y, b.min.y, b.max.y),
                       std::clamp(p.z, b.min.z, b.max.z)};
      // The face the centre lies furthest outside of faces the box.
      const float outside[6] = {b.min.x - p.x, p.x - b.max.x, b.min.y - p.y,
                                p.y - b.max.y, b.min.z - p.z, p.z - b.max.z};
      const fw::Vec3 normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
      // The index ties the two arrays together, so their face order must match. A centre at z = 0
      // before a wall starting at z = 2 has its largest entry, 2, at index 4, giving the normal
      // (0, 0, -1). With the centre inside, all entries are negative and the nearest face wins.
      const int i = static_cast<int>(std::max_element(outside, outside + 6) - outside);
      const fw::Vec3 normal = normals[i];
      return BoxCastHit{distance, normal, q, status};
    }
    return std::nullopt;
  }
};

struct FakeRect {
  float x0 = 0.0f, z0 = 0.0f, x1 = 0.0f, z1 = 0.0f;
  // Edges count as inside and height is ignored.
  bool contains(fw::Vec3 p) const { return p.x >= x0 && p.x <= x1 && p.z >= z0 && p.z <= z1; }
};

struct FakeDeck {
  FakeRect area;
  float height = 0.0f;
  bool vehicles = true;
};

class FakeGround final : public CarGround {
public:
  float level = 0.0f;
  FakeRect loaded{-200.0f, -200.0f, 200.0f, 200.0f};
  std::vector<FakeRect> rivers;
  std::vector<FakeDeck> decks;
  mutable int height_calls = 0;

  bool has_cell_at(fw::Vec3 p) const override { return loaded.contains(p); }
  bool is_clear_around(fw::Vec3 p) const override {
    // Samples the point and four neighbours 5 away. In the default rectangle x = 196 has a cell
    // but is not clear, since 201 lies outside.
    return has_cell_at(p) && has_cell_at(p + fw::Vec3{5, 0, 0}) && has_cell_at(p - fw::Vec3{5, 0, 0}) &&
           has_cell_at(p + fw::Vec3{0, 0, 5}) && has_cell_at(p - fw::Vec3{0, 0, 5});
  }
  // The highest deck no more than 0.28 above the point, else the level.
  float height_at(fw::Vec3 p) const override {
    ++height_calls;
    // Starting from the level means a deck below it never lowers the result. For a point at height
    // 0.2, a deck at 0.4 counts and one at 0.5 does not.
    float h = level;
    for (const FakeDeck& d : decks)
      if (d.area.contains(p) && d.height <= p.y + 0.28f) h = std::max(h, d.height);
    return h;
  }
  bool in_channel(fw::Vec3 p) const override {
    return std::any_of(rivers.begin(), rivers.end(), [&](const FakeRect& r) { return r.contains(p); });
  }
  bool is_dry_ground(fw::Vec3 p, bool vehicles_only) const override {
    // Decks matter only over a river; elsewhere the point is dry even outside the loaded
    // rectangle.
    if (!in_channel(p)) return true;
    return std::any_of(decks.begin(), decks.end(),
                       [&](const FakeDeck& d) { return d.area.contains(p) && (d.vehicles || !vehicles_only); });
  }
  std::string_view surface_at(fw::Vec3 p) const override { return in_channel(p) ? "water" : "road"; }
};

}  // namespace kelvo::game::vehicle::testing
