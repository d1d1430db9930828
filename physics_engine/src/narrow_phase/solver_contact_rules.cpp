// The one-point-at-a-time rule of a manifold's solver contacts.

#include "kelvo/physics/narrow_phase/solver_contact_rules.hpp"

namespace kelvo::physics {

// Orders the chosen indices by where their points lie along the two tangents of the manifold's
// first normal. The keys come from local_p1, so the bodies' world poses play no part in the order.
// Entries from count on stay as they were.
void order_in_tangent_plane(const PairManifold& m, std::array<std::size_t, 4>& chosen, std::size_t count) {
  if (count < 2) return;
  const auto [t1, t2] = tangent_basis(m.local_n1);
  std::array<std::pair<float, float>, 4> key{};
  for (std::size_t i = 0; i < count; ++i)
    key[i] = {dot(m.points[chosen[i]].local_p1, t1), dot(m.points[chosen[i]].local_p1, t2)};
  std::array<std::uint8_t, 4> lane{0, 1, 2, 3};
  sort_by_keys(key, count, lane);
  // Reads go to a copy because writing in place would lose entries: {5, 2} with lanes {1, 0} must
  // become {2, 5}, not {2, 2}.
  const std::array<std::size_t, 4> unsorted = chosen;
  for (std::size_t i = 0; i < count; ++i) chosen[i] = unsorted[lane[i]];
}

void world_solver_contacts(PairManifold& m, const std::array<std::size_t, 4>& chosen, std::size_t count,
                           const ManifoldFrames& f) {
  for (std::size_t i = 0; i < count; ++i) {
    const ManifoldPoint& p = m.points[chosen[i]];
    const Point3 w1 = f.pose1.transform_point(p.local_p1);
    const Point3 w2 = f.pose2.transform_point(p.local_p2);
    const float e = p.dist - f.skin1 - f.skin2;
    // With dist 0.05 and skins of 0.01 each, e is 0.03, which is kept under a prediction of 0.02
    // plus margins of 0.02.
    if (!(e < f.prediction + f.soft_margins) && !kept_by_speed(e, w1, w2, m.normal, f)) continue;
    std::uint32_t id = static_cast<std::uint32_t>(chosen[i]);
    if (point_total_impulse(p) == 0.f) id |= CONTACT_ID_NEW_POINT;
    m.solver_contacts.push_back(ManifoldSolverContact{w1, w2, e, Vec3{}, id, 0});
  }
}

void finish_solver_contact(ManifoldSolverContact& sc, Vec3 normal, const ContactSide& side1, const ContactSide& side2,
                           ManifoldPoint* tracked) {
  // Slides point 1 along the normal until the gap between the points equals dist: points 0.10
  // apart with dist 0.06 give a shift of 0.04. This needs a unit normal.
  const float shift = dot(sc.point2 - sc.point1, normal) - sc.dist;
  const Point3 p1 = sc.point1 + normal * shift;
  const Point3 mid = (p1 + sc.point2) * 0.5f;
  if (tracked != nullptr) {
    const Vec3 r1 = side1.takes_part ? mid - side1.center : mid;
    const Vec3 r2 = side2.takes_part ? mid - side2.center : mid;
    float* const r1_words = point_r1_words(*tracked);
    float* const r2_words = point_r2_words(*tracked);
    for (int k = 0; k < 3; ++k) {
      r1_words[k] = r1[k];
      r2_words[k] = r2[k];
    }
  }
  sc.point1 = side1.takes_part ? side1.rotation.inverse_rotate(p1 - side1.center) : p1;
  if (side2.takes_part) sc.point2 = side2.rotation.inverse_rotate(sc.point2 - side2.center);
}

// The solver list must be empty on entry: the last loop finishes the whole list, and a contact
// already in body frames would be converted twice.
void solver_contacts_by_point(PairManifold& m, std::array<std::size_t, 4> chosen, std::size_t count,
                              const ManifoldFrames& f) {
  order_in_tangent_plane(m, chosen, count);
  world_solver_contacts(m, chosen, count, f);
  for (ManifoldSolverContact& sc : m.solver_contacts)
    finish_solver_contact(sc, m.normal, f.side1, f.side2, &m.points[sc.contact_id & ~CONTACT_ID_NEW_POINT]);
}

}  // namespace kelvo::physics
