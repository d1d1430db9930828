#pragma once
// The rule that turns a manifold's chosen points (at most four) into its
// solver contacts, one point at a time: the points ordered in the tangent
// plane, moved to the world, kept when near or closing fast enough, then
// moved relative to the bodies' centres of mass. The pair update runs it
// around a hook that edits contacts and where the target has no SSE; the
// lane form (four points at once) must give the same bits.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kelvo/physics/narrow_phase/pair_manifold.hpp"

namespace kelvo::physics {

// One side of a manifold's pair as its solver contacts see it.
struct ContactSide {
  // The parent (null: none), whose velocity may keep a point.
  const RigidBody* body = nullptr;
  // Whether the side takes part in the solve; its points are then made
  // relative to the parent's centre of mass, in the parent's axes.
  bool takes_part = false;
  // The parent's centre of mass and rotation, held where the pair update
  // keeps them.
  const Point3& center;
  const Quat& rotation;
};

// What a manifold's solver contacts are made from besides its points and
// its world normal (held by reference: the pair update makes one for
// every manifold from values it has at hand).
struct ManifoldFrames {
  // The sub-shapes' poses in the world.
  const Isometry& pose1;
  const Isometry& pose2;
  const ContactSide& side1;
  const ContactSide& side2;
  float skin1 = 0.f;
  float skin2 = 0.f;
  float prediction = 0.f;
  float soft_margins = 0.f;
  float dt = 0.f;
};

// Unit tangents of the plane normal to `n`, whose coordinates order the
// points.
inline std::pair<Vec3, Vec3> tangent_basis(Vec3 n) {
  // The sign of n.z on a one (signbit's choice of -1 or 1), by bit
  // operations: a branch on it went either way from pair to pair.
  const float s = std::copysign(1.f, n.z);
  const float a = -1.f / (s + n.z);
  const float b = n.x * n.y * a;
  return {Vec3{1.f + s * n.x * n.x * a, s * b, -s * n.x}, Vec3{b, s + n.y * n.y * a, -n.y}};
}

// Sorts the first `count` keys and `lane` in step (insertion sort: equal
// keys keep their order).
inline void sort_by_keys(std::array<std::pair<float, float>, 4>& key, std::size_t count,
                         std::array<std::uint8_t, 4>& lane) {
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t j = i; j > 0 && key[j] < key[j - 1]; --j) {
      std::swap(key[j], key[j - 1]);
      std::swap(lane[j], lane[j - 1]);
    }
}

inline Vec3 velocity_at(const RigidBody* b, Point3 p) {
  return b == nullptr ? Vec3{} : b->linvel + cross(b->angvel, p - b->world_center_of_mass);
}

// A point beyond the prediction distance plus the soft margins is still
// kept when the sides close fast enough to meet it within the step.
inline bool kept_by_speed(float dist, Point3 w1, Point3 w2, Vec3 normal, const ManifoldFrames& f) {
  return dist + f.dt * dot(velocity_at(f.side2.body, w2) - velocity_at(f.side1.body, w1), normal) < f.prediction;
}

// The chosen points in the order the solver meets them, stable from step
// to step: by position in the tangent plane.
void order_in_tangent_plane(const PairManifold& m, std::array<std::size_t, 4>& chosen, std::size_t count);

// The kept points' solver contacts in world points, appended in order.
void world_solver_contacts(PairManifold& m, const std::array<std::size_t, 4>& chosen, std::size_t count,
                           const ManifoldFrames& f);

// Moves a solver contact from world points to its final form: point 1
// onto the line through point 2 at the contact's distance, both points
// relative to the centre of the side that takes part (else left in the
// world), and the midpoint's offsets from both centres into the tracked
// point's data block (when it has one).
void finish_solver_contact(ManifoldSolverContact& sc, Vec3 normal, const ContactSide& side1, const ContactSide& side2,
                           ManifoldPoint* tracked);

// The whole rule without a hook: ordered, made in the world, finished.
void solver_contacts_by_point(PairManifold& m, std::array<std::size_t, 4> chosen, std::size_t count,
                              const ManifoldFrames& f);

// The same contacts as solver_contacts_by_point from the lane forms the
// pair update runs: the points side by side in four lanes (from three
// points on), and each point's x, y and z in the lanes of one register
// (one or two points). Either takes one to four points.
void solver_contacts_in_four_lanes(PairManifold& m, std::array<std::size_t, 4> chosen, std::size_t count,
                                   const ManifoldFrames& f);
void solver_contacts_in_point_lanes(PairManifold& m, std::array<std::size_t, 4> chosen, std::size_t count,
                                    const ManifoldFrames& f);

}  // namespace kelvo::physics
