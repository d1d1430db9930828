// Solver contacts of a pair's manifolds: at most four points chosen and
// ordered, each moved from the shapes' frames to the world, kept when it
// is near or closing fast enough, then given its final form relative to
// the bodies' centres of mass (after the hooks when a hook edits them).

#include <algorithm>
#include <array>

#include "kelvo/physics/narrow_phase/collider_row.hpp"
#include "kelvo/physics/narrow_phase/contact_clustering.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/solver_contact_rules.hpp"
#include "narrow_phase/solver_contact_lanes.hpp"

namespace kelvo::physics {

namespace {

// The manifold's solver data, and the points its solver contacts come
// from (`count` of them, named by `chosen`; none when it has no point).
// The solver list is left empty with room for four contacts, which the
// lane forms append without a check.
[[gnu::always_inline]] inline Isometry points_to_convert(PairManifold& m, const ManifoldSolverData& data,
                                                         const ColliderRow& r1, float prediction,
                                                         std::array<std::size_t, 4>& chosen, std::size_t& count) {
  const Isometry pose1 = write_solver_data(m, data, r1.position);
  count = std::min<std::size_t>(m.points.size(), 4);
  if (count == 0) return pose1;
  if (m.solver_contacts.capacity() < 4) m.solver_contacts.reserve(4);
  if (m.points.size() > 4) reduce_manifold_points(m, chosen, count, prediction);
  return pose1;
}

[[gnu::always_inline]] inline Isometry second_pose(const PairManifold& m, const ColliderRow& r2) {
  const geometry::SubShapePoses* sub = m.subshape_pos.get();
  return sub != nullptr && sub->pose2 ? r2.position * *sub->pose2 : r2.position;
}

// The sides of a pair: the rows hold the parents' centres and rotations
// (a side that takes part has a parent).
[[gnu::always_inline]] inline ContactSide contact_side1(const PairSides& sides, const ManifoldSolverData& data) {
  return {sides.b1, sides.b1 != nullptr && !(data.relative_dominance > 0), sides.r1.body_center,
          sides.r1.body_rotation};
}
[[gnu::always_inline]] inline ContactSide contact_side2(const PairSides& sides, const ManifoldSolverData& data) {
  return {sides.b2, sides.b2 != nullptr && !(data.relative_dominance < 0), sides.r2.body_center,
          sides.r2.body_rotation};
}

// A hook that edits solver contacts sees every manifold, emptied ones too,
// with its contacts in world points; they are finished after it.
[[gnu::noinline]] void prepare_hooked_manifolds(ContactPair& pair, std::vector<PairManifold>& list,
                                                const ManifoldSolverData& data, const PairSides& sides,
                                                float prediction, float soft_margins, float dt,
                                                const PairUpdateContext& ctx) {
  const ContactSide side1 = contact_side1(sides, data);
  const ContactSide side2 = contact_side2(sides, data);
  for (PairManifold& m : list) {
    std::array<std::size_t, 4> chosen{0, 1, 2, 3};
    std::size_t count = 0;
    const Isometry pose1 = points_to_convert(m, data, sides.r1, prediction, chosen, count);
    const Isometry pose2 = second_pose(m, sides.r2);
    const ManifoldFrames frames{pose1,      pose2,        side1, side2, sides.r1.contact_skin, sides.r2.contact_skin,
                                prediction, soft_margins, dt};
    order_in_tangent_plane(m, chosen, count);
    world_solver_contacts(m, chosen, count, frames);
    ContactEditInput input{ctx.bodies, ctx.colliders, pair.collider1, pair.collider2, data.body1, data.body2};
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
      finish_solver_contact(sc, m.normal, side1, side2, idx < m.points.size() ? &m.points[idx] : nullptr);
    }
  }
}

// The preparation of a pair's manifolds.
void prepare_pair_manifolds(ContactPair& pair, std::vector<PairManifold>& list, const ManifoldSolverData& data,
                            const PairSides& sides, float prediction, float soft_margins, float dt,
                            const PairUpdateContext& ctx) {
  const ColliderRow& r1 = sides.r1;
  const ColliderRow& r2 = sides.r2;
  if (((r1.active_hooks | r2.active_hooks) & active_hooks::MODIFY_SOLVER_CONTACTS) != 0) {
    prepare_hooked_manifolds(pair, list, data, sides, prediction, soft_margins, dt, ctx);
    return;
  }
  const ContactSide side1 = contact_side1(sides, data);
  const ContactSide side2 = contact_side2(sides, data);
  for (PairManifold& m : list) {
    std::array<std::size_t, 4> chosen{0, 1, 2, 3};
    std::size_t count = 0;
    const Isometry pose1 = points_to_convert(m, data, r1, prediction, chosen, count);
    // An emptied manifold (the pair apart) has no contact to convert.
    if (count == 0) continue;
    const Isometry pose2 = second_pose(m, r2);
    const ManifoldFrames frames{pose1, pose2, side1, side2, r1.contact_skin, r2.contact_skin, prediction, soft_margins,
                                dt};
    // Nothing reads the world points between taking a point and moving it
    // into the bodies' frames: each contact is finished at once.
    lane_solver_contacts(m, chosen, count, frames);
  }
}

}  // namespace

void NarrowPhase::prepare_manifolds(ContactPair& pair, std::vector<PairManifold>& list, const ManifoldSolverData& data,
                                    const PairSides& sides, float prediction, float soft_margins, float dt,
                                    const PairUpdateContext& ctx) {
  // A pair seen apart within the prediction keeps one emptied manifold (a
  // fifth of the updates in a packed pile): it takes only its solver data,
  // without the setting up of sides and frames of the preparation. A hook
  // that edits contacts sees it too, so it goes the whole way then.
  if (list.size() == 1 && list.front().points.empty() &&
      ((sides.r1.active_hooks | sides.r2.active_hooks) & active_hooks::MODIFY_SOLVER_CONTACTS) == 0) {
    write_solver_data(list.front(), data, sides.r1.position);
    return;
  }
  prepare_pair_manifolds(pair, list, data, sides, prediction, soft_margins, dt, ctx);
}

}  // namespace kelvo::physics
