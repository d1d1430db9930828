// Solver contacts of a pair's manifolds: at most four points chosen and
// ordered, each moved from the shapes' frames to the world, kept when it
// is near or closing fast enough, then given its final form relative to
// the bodies' centres of mass (after the hooks when a hook edits them).

#include <algorithm>
#include <array>
#include <cmath>

#include "kelvo/physics/dynamics/rigid_body.hpp"
#include "kelvo/physics/narrow_phase/collider_row.hpp"
#include "kelvo/physics/narrow_phase/contact_clustering.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "narrow_phase/point_lanes.hpp"

namespace kelvo::physics {

namespace {

// Moves a solver contact from world points to its final form: point 1
// onto the line through point 2 at the contact's distance, both points
// relative to the centre of mass of the side that takes part (null: left
// in world), and the midpoint's offsets from both centres into the
// tracked point's data block (when it has one).
inline void finish_solver_contact(ManifoldSolverContact& sc, Vec3 normal, const RigidBody* side1,
                                  const RigidBody* side2, ManifoldPoint* tracked) {
  const float shift = dot(sc.point2 - sc.point1, normal) - sc.dist;
  const Point3 p1 = sc.point1 + normal * shift;
  const Point3 mid = (p1 + sc.point2) * 0.5f;
  if (tracked != nullptr) {
    const Vec3 r1 = side1 != nullptr ? mid - side1->world_center_of_mass : mid;
    const Vec3 r2 = side2 != nullptr ? mid - side2->world_center_of_mass : mid;
    float* const r1_words = point_r1_words(*tracked);
    float* const r2_words = point_r2_words(*tracked);
    for (int k = 0; k < 3; ++k) {
      r1_words[k] = r1[k];
      r2_words[k] = r2[k];
    }
  }
  sc.point1 = side1 != nullptr ? side1->position.rotation.inverse_rotate(p1 - side1->world_center_of_mass) : p1;
  if (side2 != nullptr) sc.point2 = side2->position.rotation.inverse_rotate(sc.point2 - side2->world_center_of_mass);
}

#if defined(__SSE2__)
// One side of four contacts: the midpoints' offsets from the side's centre
// of mass and its points in the body's frame, or both left in world when
// the side takes no part.
[[gnu::always_inline]] inline void into_body_frame(bool takes_part, const ColliderRow& row, const lanes::Points4& mid,
                                                   const lanes::Points4& point, __m128 (&r_out)[4],
                                                   __m128 (&point_out)[4]) {
  namespace L = lanes;
  if (!takes_part) {
    L::scatter(mid, r_out);
    L::scatter(point, point_out);
    return;
  }
  const L::Points4 com = L::broadcast(row.body_center);
  L::scatter(mid - com, r_out);
  L::scatter(L::rotate(L::conjugate(L::broadcast(row.body_rotation)), point - com), point_out);
}
#endif

}  // namespace

void NarrowPhase::prepare_manifolds(ContactPair& pair, std::vector<PairManifold>& list, const ManifoldSolverData& data,
                                    const PairSides& sides, float prediction, float soft_margins, float dt,
                                    const PairUpdateContext& ctx) {
  const std::int16_t dominance = data.relative_dominance;
  const ColliderRow& r1 = sides.r1;
  const ColliderRow& r2 = sides.r2;
  const std::optional<RigidBodyHandle> h1 = data.body1;
  const std::optional<RigidBodyHandle> h2 = data.body2;
  const RigidBody* b1 = sides.b1;
  const RigidBody* b2 = sides.b2;
  const bool hooked = ((r1.active_hooks | r2.active_hooks) & active_hooks::MODIFY_SOLVER_CONTACTS) != 0;
  const bool side1 = b1 != nullptr && !(dominance > 0);
  const bool side2 = b2 != nullptr && !(dominance < 0);
  auto velocity_at = [](const RigidBody* b, Point3 p) {
    return b == nullptr ? Vec3{} : b->linvel + cross(b->angvel, p - b->world_center_of_mass);
  };
  for (PairManifold& m : list) {
    const geometry::SubShapePoses* sub = m.subshape_pos.get();
    const Isometry pose1 = write_solver_data(m, data, r1.position);
    // An emptied manifold (the pair apart) has no contact to convert:
    // without a hook to hear of it, nothing more to do.
    if (m.points.empty() && !hooked) continue;
    const Isometry pose2 = sub != nullptr && sub->pose2 ? r2.position * *sub->pose2 : r2.position;

    if (m.solver_contacts.capacity() < 4 && !m.points.empty()) m.solver_contacts.reserve(4);
    std::array<std::size_t, 4> chosen{0, 1, 2, 3};
    std::size_t count = std::min<std::size_t>(m.points.size(), 4);
    reduce_manifold_points(m, chosen, count, prediction);
    if (count == 0 && !hooked) continue;
    if (count >= 2) {
      // Order by position in the tangent plane so the solver meets the
      // points in a stable order from step to step.
      const Vec3 n = m.local_n1;
      const float s = std::signbit(n.z) ? -1.f : 1.f;
      const float a = -1.f / (s + n.z);
      const float b = n.x * n.y * a;
      const Vec3 t1{1.f + s * n.x * n.x * a, s * b, -s * n.x};
      const Vec3 t2{b, s + n.y * n.y * a, -n.y};
      std::array<std::pair<float, float>, 4> key{};
      for (std::size_t i = 0; i < count; ++i)
        key[i] = {dot(m.points[chosen[i]].local_p1, t1), dot(m.points[chosen[i]].local_p1, t2)};
      for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && key[j] < key[j - 1]; --j) {
          std::swap(key[j], key[j - 1]);
          std::swap(chosen[j], chosen[j - 1]);
        }
    }
    // Without a hook nothing reads the world points between taking a
    // point and moving it into the bodies' frames, so each contact is
    // finished at once, from values still in registers (the same
    // operations in the same order as the two-step path a hook needs),
    // in SSE lanes where the target has them.
    const Vec3 normal = m.normal;
    const float skin1 = r1.contact_skin;
    const float skin2 = r2.contact_skin;
#if defined(__SSE2__)
    if (!hooked && count >= 3) {
      // Three or four points: the same per-contact formulas, the points
      // side by side in the lanes (a three-point manifold repeats its last
      // point in the unused lane).
      namespace L = lanes;
      const ManifoldPoint& pa = m.points[chosen[0]];
      const ManifoldPoint& pb = m.points[chosen[1]];
      const ManifoldPoint& pc = m.points[chosen[2]];
      const ManifoldPoint& pd = m.points[chosen[count - 1]];
      const L::Points4 w1 = L::rotate(L::broadcast(pose1.rotation),
                                      L::gather(pa.local_p1, pb.local_p1, pc.local_p1, pd.local_p1)) +
                            L::broadcast(pose1.translation);
      const L::Points4 w2 = L::rotate(L::broadcast(pose2.rotation),
                                      L::gather(pa.local_p2, pb.local_p2, pc.local_p2, pd.local_p2)) +
                            L::broadcast(pose2.translation);
      alignas(16) float e[4];
      const __m128 e4 = _mm_sub_ps(_mm_sub_ps(_mm_setr_ps(pa.dist, pb.dist, pc.dist, pd.dist), _mm_set1_ps(skin1)),
                                   _mm_set1_ps(skin2));
      _mm_store_ps(e, e4);
      const L::Points4 n4 = L::broadcast(normal);
      const L::Points4 p1 = w1 + n4 * _mm_sub_ps(L::dot(w2 - w1, n4), e4);
      const L::Points4 mid = (p1 + w2) * _mm_set1_ps(0.5f);
      __m128 r1_out[4], r2_out[4], point1_out[4], point2_out[4];
      into_body_frame(side1, r1, mid, p1, r1_out, point1_out);
      into_body_frame(side2, r2, mid, w2, r2_out, point2_out);
      for (std::size_t i = 0; i < count; ++i) {
        ManifoldPoint& p = m.points[chosen[i]];
        bool keep = e[i] < prediction + soft_margins;
        if (!keep) {
          __m128 w1_out[4], w2_out[4];
          L::scatter(w1, w1_out);
          L::scatter(w2, w2_out);
          keep = e[i] + dt * dot(velocity_at(b2, L::to_vec3(w2_out[i])) - velocity_at(b1, L::to_vec3(w1_out[i])),
                                 normal) <
                 prediction;
        }
        if (!keep) continue;
        std::uint32_t id = static_cast<std::uint32_t>(chosen[i]);
        if (point_total_impulse(p) == 0.f) id |= CONTACT_ID_NEW_POINT;
        L::store(point_r1_words(p), r1_out[i]);
        L::store(point_r2_words(p), r2_out[i]);
        ManifoldSolverContact& sc = m.solver_contacts.emplace_back();
        L::store(&sc.point1.x, point1_out[i]);
        L::store(&sc.point2.x, point2_out[i]);
        sc.dist = e[i];
        sc.contact_id = id;
      }
    } else if (!hooked) {
      namespace L = lanes;
      const L::PreparedRotation q1 = L::prepare(L::load(pose1.rotation));
      const L::PreparedRotation q2 = L::prepare(L::load(pose2.rotation));
      const __m128 t1 = L::load(pose1.translation), t2 = L::load(pose2.translation);
      const __m128 n4 = L::load(normal);
      // The rows hold the parents' centres and rotations (side1 and side2
      // imply a parent).
      const __m128 com1 = side1 ? L::load(r1.body_center) : _mm_setzero_ps();
      const __m128 com2 = side2 ? L::load(r2.body_center) : _mm_setzero_ps();
      const L::PreparedRotation back1 = L::prepare(side1 ? L::conjugate(L::load(r1.body_rotation)) : _mm_setzero_ps());
      const L::PreparedRotation back2 = L::prepare(side2 ? L::conjugate(L::load(r2.body_rotation)) : _mm_setzero_ps());
      for (std::size_t i = 0; i < count; ++i) {
        ManifoldPoint& p = m.points[chosen[i]];
        const __m128 w1 = _mm_add_ps(L::rotate(q1, L::load(p.local_p1)), t1);
        const __m128 w2 = _mm_add_ps(L::rotate(q2, L::load(p.local_p2)), t2);
        const float e = p.dist - skin1 - skin2;
        bool keep = e < prediction + soft_margins;
        if (!keep)
          keep = e + dt * dot(velocity_at(b2, L::to_vec3(w2)) - velocity_at(b1, L::to_vec3(w1)), normal) < prediction;
        if (!keep) continue;
        std::uint32_t id = static_cast<std::uint32_t>(chosen[i]);
        if (point_total_impulse(p) == 0.f) id |= CONTACT_ID_NEW_POINT;
        // finish_solver_contact, lane by lane.
        const float shift = L::dot(_mm_sub_ps(w2, w1), n4) - e;
        const __m128 p1 = _mm_add_ps(w1, _mm_mul_ps(n4, _mm_set1_ps(shift)));
        const __m128 mid = _mm_mul_ps(_mm_add_ps(p1, w2), _mm_set1_ps(0.5f));
        L::store(point_r1_words(p), side1 ? _mm_sub_ps(mid, com1) : mid);
        L::store(point_r2_words(p), side2 ? _mm_sub_ps(mid, com2) : mid);
        ManifoldSolverContact& sc = m.solver_contacts.emplace_back();
        L::store(&sc.point1.x, side1 ? L::rotate(back1, _mm_sub_ps(p1, com1)) : p1);
        L::store(&sc.point2.x, side2 ? L::rotate(back2, _mm_sub_ps(w2, com2)) : w2);
        sc.dist = e;
        sc.contact_id = id;
      }
    } else
#endif
    {
      for (std::size_t i = 0; i < count; ++i) {
        ManifoldPoint& p = m.points[chosen[i]];
        const Point3 w1 = pose1.transform_point(p.local_p1);
        const Point3 w2 = pose2.transform_point(p.local_p2);
        const float e = p.dist - skin1 - skin2;
        bool keep = e < prediction + soft_margins;
        if (!keep) keep = e + dt * dot(velocity_at(b2, w2) - velocity_at(b1, w1), normal) < prediction;
        if (!keep) continue;
        std::uint32_t id = static_cast<std::uint32_t>(chosen[i]);
        if (point_total_impulse(p) == 0.f) id |= CONTACT_ID_NEW_POINT;
        if (hooked) {
          m.solver_contacts.push_back(ManifoldSolverContact{w1, w2, e, Vec3{}, id, 0});
          continue;
        }
        ManifoldSolverContact sc{w1, w2, e, Vec3{}, id, 0};
        finish_solver_contact(sc, normal, side1 ? b1 : nullptr, side2 ? b2 : nullptr, &p);
        m.solver_contacts.push_back(sc);
      }
    }
    if (!hooked) continue;
    ContactEditInput input{ctx.bodies, ctx.colliders, pair.collider1, pair.collider2, h1, h2};
    input.manifold = &m;
    input.solver_contacts = &m.solver_contacts;
    input.normal = &m.normal;
    input.friction = &m.friction;
    input.restitution = &m.restitution;
    input.user_data = &m.user_data;
    ctx.hooks.modify_solver_contacts(input);
    // A hook may have added, dropped or reordered contacts and changed
    // the normal: its ids name the points whose offsets are written.
    for (ManifoldSolverContact& sc : m.solver_contacts) {
      const std::size_t idx = sc.contact_id & ~CONTACT_ID_NEW_POINT;
      finish_solver_contact(sc, m.normal, side1 ? b1 : nullptr, side2 ? b2 : nullptr,
                            idx < m.points.size() ? &m.points[idx] : nullptr);
    }
  }
}

}  // namespace kelvo::physics
