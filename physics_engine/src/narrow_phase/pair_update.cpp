// One contact pair brought up to date for a step: the activity gate,
// recycling of last step's manifolds, the filters that may empty the pair,
// manifold generation, clustering, solver contacts, the start/stop record
// and the activity word.

#include "kelvo/physics/narrow_phase/pair_update.hpp"

#include <cmath>
#include <optional>

#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/contact_clustering.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/collider_row.hpp"
#include "narrow_phase/boxes_apart.hpp"
#include "narrow_phase/point_lanes.hpp"

namespace kelvo::physics {

namespace {

// The gate and the recycling check read a side either from the pass's
// row or, for a short list, from the collider itself (the row would cost
// more than it saves when most pairs stop here).
bool quiet_sides(const ColliderRow& r1, const ColliderRow& r2, const std::vector<std::uint8_t>&) {
  return ((r1.flags | r2.flags) & collider_row::STIRRED) == 0;
}
bool parent_marked(const Collider& c, const std::vector<std::uint8_t>& mask) {
  return c.parent && c.parent->handle.index < mask.size() && mask[c.parent->handle.index] != 0;
}
bool quiet_sides(const Collider& c1, const Collider& c2, const std::vector<std::uint8_t>& mask) {
  return !collider_row::changes_stir(c1) && !collider_row::changes_stir(c2) && !parent_marked(c1, mask) &&
         !parent_marked(c2, mask);
}
bool recycling_forbidden(const ColliderRow& r1, const ColliderRow& r2) {
  return ((r1.flags | r2.flags) & collider_row::NO_RECYCLE) != 0;
}
bool recycling_forbidden(const Collider& c1, const Collider& c2) {
  return collider_row::forbids_recycling(c1) || collider_row::forbids_recycling(c2);
}
bool side_awake(const ColliderRow& r, const RigidBodySet&) { return r.has(collider_row::AWAKE_DYNAMIC); }
bool side_awake(const Collider& c, const RigidBodySet& bodies) { return body_is_awake_dynamic(bodies, c.parent); }

// The activity word from either kind of side: the same answer as
// pair_activity_word on the parents (a parent gone is not awake).
template <class Side>
std::uint16_t activity_word_of(const Side& s1, const Side& s2, const RigidBodySet& bodies,
                               std::uint16_t active_manifolds) {
  const bool awake = side_awake(s1, bodies) || side_awake(s2, bodies);
  return static_cast<std::uint16_t>((awake ? activity_word::AWAKE_DYNAMIC : 0) |
                                    (active_manifolds & activity_word::COUNT_MASK));
}

// The activity gate and contact recycling: the status when the pair is
// done with, else nothing (with the relative pose in `relative` when the
// check computed it).
template <class Side>
std::optional<PairUpdateStatus> quiet_or_recycled(const ContactPair& pair, std::uint16_t& word, const Side& s1,
                                                  const Side& s2, const ContactPassParams& params,
                                                  const RigidBodySet& bodies, const std::vector<std::uint8_t>& mask,
                                                  std::optional<Isometry>& relative) {
  if (quiet_sides(s1, s2, mask)) return PairUpdateStatus::Quiet;
  if (!(params.recycle_distance > 0.f && !pair.is_soft() && pair.recycle.valid && !recycling_forbidden(s1, s2)))
    return std::nullopt;
  const RecycleCache& rc = pair.recycle;
  namespace L = lanes;
  // Both sides' turns side by side: lane 0 side 1, lane 1 side 2, each the
  // scalar dot's sum order ((x + y) + z) + w and cos = 2 d d - 1.
  using L::F32x4;
  const F32x4 p1 = L::load(rc.rotation1) * L::load(s1.position.rotation);
  const F32x4 p2 = L::load(rc.rotation2) * L::load(s2.position.rotation);
  const F32x4 xy = geometry::interleave_low(p1, p2);
  const F32x4 zw = geometry::interleave_high(p1, p2);
  const F32x4 d = ((xy + geometry::high_halves(xy, xy)) + zw) + geometry::high_halves(zw, zw);
  const F32x4 cos12 = (F32x4::splat(2.f) * d) * d - F32x4::splat(1.f);
  // cos2 < cos1 ? cos2 : cos1
  const float turned = geometry::min(geometry::broadcast<1>(cos12), cos12).first();
  if (!(turned > 0.98f)) return std::nullopt;
  // inv_mul and the measure below, kept in lanes from step to step.
  const F32x4 back1 = L::conjugate(L::load(s1.position.rotation));
  const F32x4 rel_rotation = L::product(back1, L::load(s2.position.rotation));
  const F32x4 rel_translation =
      L::rotate(back1, L::load(s2.position.translation) - L::load(s1.position.translation));
  Isometry& rel = relative.emplace();
  rel_rotation.store(&rel.rotation.x);
  L::store(&rel.translation.x, rel_translation);
  const F32x4 moved = rel_translation - L::load(rc.relative_translation);
  // The turn's term is never negative (the radius is a length), so a pair
  // whose shift alone passes the threshold fails the full measure too.
  const float shift = std::sqrt(L::dot(moved, moved));
  if (shift > rc.threshold) return std::nullopt;
  const F32x4 dq = L::product(L::conjugate(L::load(rc.relative_rotation)), rel_rotation);
  const float measure = shift + 2.f * std::sqrt(L::dot(dq, dq)) * rc.radius;
  if (!(measure <= rc.threshold)) return std::nullopt;
  if ((word & activity_word::COUNT_MASK) != 0) return PairUpdateStatus::Recycled;
  word = activity_word_of(s1, s2, bodies, pair.active_manifold_count());
  return activity_word::is_active(word) ? PairUpdateStatus::RecycledActivated : PairUpdateStatus::Recycled;
}

bool joint_disables_contacts(const PairUpdateContext& ctx, RigidBodyHandle h1, RigidBodyHandle h2) {
  if (ctx.impulse_joints != nullptr && ctx.impulse_joints->len() != 0) {
    bool disabled = false;
    ctx.impulse_joints->for_each_body_joint(h1, [&](std::uint32_t, const ImpulseJoint& j) {
      const bool between = (j.body1 == h1 && j.body2 == h2) || (j.body1 == h2 && j.body2 == h1);
      if (between && !j.data.contacts_enabled) disabled = true;
    });
    if (disabled) return true;
  }
  if (ctx.multibody_joints != nullptr && !ctx.multibody_joints->multibodies().empty()) {
    const auto l1 = ctx.multibody_joints->get(h1);
    const auto l2 = ctx.multibody_joints->get(h2);
    if (l1 && l2 && l1->multibody == l2->multibody) {
      const Multibody* mb = ctx.multibody_joints->get_multibody(l1->multibody);
      if (mb != nullptr && !mb->self_contacts) return true;
      if (const auto j = ctx.multibody_joints->joint_between(h1, h2); j && mb != nullptr &&
                                                                      j->child_link < mb->links.size())
        return !mb->links[j->child_link].joint.data.contacts_enabled;
    }
  }
  return false;
}

Vec3 capped(Vec3 v, float max_len) {
  const float n = norm(v);
  return n > max_len && n > 0.f ? v * (max_len / n) : v;
}

// write_solver_data, in a form the pair update takes inline: it runs for
// every manifold of a pair told apart, where the call itself was a good
// part of the work. (The solver-contact preparation calls it out of line:
// taken inline there it cost more than the call.)
[[gnu::always_inline]] inline Isometry solver_data_into(PairManifold& m, const ManifoldSolverData& data, const Isometry& collider1_pose) {
  const bool sub_pose = m.subshape_pos && m.subshape_pos->pose1;
  const Isometry pose1 = sub_pose ? collider1_pose * *m.subshape_pos->pose1 : collider1_pose;
  // The normal's turn is read from where the rotation already is: read
  // back from the copy just made, the load overlapped both halves of its
  // store and waited for them.
  const Quat& rotation1 = sub_pose ? pose1.rotation : collider1_pose.rotation;
  m.solver_contacts.clear();
  m.body1 = data.body1;
  m.body2 = data.body2;
  m.solver_flags = data.solver_flags;
  m.friction = data.friction;
  m.restitution = data.restitution;
  m.relative_dominance = data.relative_dominance;
  // Quat::rotate's lanes, always inline: the call was a good part of an
  // apart pair's update.
  lanes::store(&m.normal.x, lanes::rotate(lanes::load(rotation1), lanes::load(m.local_n1)));
  return pose1;
}

// The per-manifold solver data both updates give a pair: combined
// coefficients and the relative dominance of its sides.
ManifoldSolverData pair_solver_data(const ColliderRow& r1, const ColliderRow& r2, std::optional<RigidBodyHandle> h1,
                                    std::optional<RigidBodyHandle> h2, std::uint32_t solver_flags) {
  const float friction = combine_coefficients(r1.friction_rule, r1.friction, r2.friction_rule, r2.friction);
  const float restitution =
      combine_coefficients(r1.restitution_rule, r1.restitution, r2.restitution_rule, r2.restitution);
  const auto dominance = static_cast<std::int16_t>(std::int32_t{r1.dominance} - std::int32_t{r2.dominance});
  return ManifoldSolverData{h1, h2, solver_flags, friction, restitution, dominance};
}

// What the recycling check compares the next pass against.
[[gnu::always_inline]] inline void remember_poses(RecycleCache& rc, const ColliderRow& r1, const ColliderRow& r2,
                                                  const Isometry& pos12, float threshold) {
  if (((r1.changes | r2.changes) & collider_changes::SHAPE_CHANGED) != 0 || !rc.valid)
    rc.radius = std::max(shape_reach(r1.shape_ref()), shape_reach(r2.shape_ref()));
  rc.threshold = threshold;
  rc.relative_rotation = pos12.rotation;
  rc.relative_translation = pos12.translation;
  rc.rotation1 = r1.position.rotation;
  rc.rotation2 = r2.position.rotation;
  rc.valid = true;
}

// The prediction distance of a pair without soft margins, summed as the
// full update sums it with its margins (zero here).
float plain_prediction(const ColliderRow& r1, const ColliderRow& r2, const ContactPassParams& params) {
  return r1.contact_skin + r2.contact_skin + params.prediction_distance + 0.f + 0.f;
}

// No joint of any kind in the world: no joint can disable a pair's
// contacts.
bool world_has_no_joints(const PairUpdateContext& ctx) {
  return (ctx.impulse_joints == nullptr || ctx.impulse_joints->len() == 0) &&
         (ctx.multibody_joints == nullptr || ctx.multibody_joints->multibodies().empty());
}

// The verdicts of the full update for a plain pair of rows (no hooks,
// soft parts, soft CCD or composite shapes; every parent present), in a
// world without joints: nothing when the rows are not plain or a filter
// empties the pair (both left to the full update).
std::optional<PairRules> plain_pair_rules(const ColliderRow& r1, const ColliderRow& r2) {
  namespace row = collider_row;
  constexpr std::uint16_t SPECIAL = row::DEFORMABLE | row::SOFT_CCD | row::COMPOSITE;
  if (((r1.flags | r2.flags) & SPECIAL) != 0 || (r1.active_hooks | r2.active_hooks) != 0) return std::nullopt;
  if ((r1.parent && r1.body == nullptr) || (r2.parent && r2.body == nullptr)) return std::nullopt;
  if ((r1.parent && r1.parent == r2.parent) ||
      (!collision_types_allow(r1.active_collision_types, r1.type_code, r2.type_code) &&
       !collision_types_allow(r2.active_collision_types, r1.type_code, r2.type_code)) ||
      !interaction_groups_test(r1.collision_groups, r2.collision_groups))
    return std::nullopt;
  std::uint32_t solver_flags = SOLVER_FLAG_COMPUTE_IMPULSES;
  if (!interaction_groups_test(r1.solver_groups, r2.solver_groups)) solver_flags &= ~SOLVER_FLAG_COMPUTE_IMPULSES;
  const ManifoldSolverData data = pair_solver_data(r1, r2, std::nullopt, std::nullopt, solver_flags);
  return PairRules{r1.rules_version, r2.rules_version, data.solver_flags, data.friction, data.restitution,
                   data.relative_dominance};
}

// The per-manifold solver data of a pair with kept verdicts.
ManifoldSolverData solver_data_of(const ColliderRow& r1, const ColliderRow& r2, const PairRules& rules) {
  return ManifoldSolverData{r1.parent_handle(), r2.parent_handle(), rules.solver_flags,
                            rules.friction,     rules.restitution,  rules.relative_dominance};
}

// A pair without contact that was not told apart is often about to touch
// (a tenth of a moving block's pairs start contact each step): its points
// and solver contacts are then written into the storage kept from its
// last contact, cold since, as the pass asked ahead only for the entries
// in use. Asked for now, the misses overlap the manifold generation
// instead of stalling the first stores. Four entries of each, the most a
// box pair keeps.
[[gnu::always_inline]] inline void ask_for_kept_storage(const PairManifold& m) {
  constexpr std::size_t KEPT = 4;
  // Storage that has not grown to four entries is seldom met (a list
  // grows to eight points and four contacts at its first contact): the
  // lines are asked for without a loop.
  if (m.points.capacity() >= KEPT) {
    const char* points = reinterpret_cast<const char*>(m.points.data());
    for (std::size_t line = 0; line < KEPT * sizeof(ManifoldPoint) / 64; ++line)
      __builtin_prefetch(points + 64 * line, 1);
  }
  if (m.solver_contacts.capacity() >= KEPT) {
    const char* contacts = reinterpret_cast<const char*>(m.solver_contacts.data());
    for (std::size_t line = 0; line < KEPT * sizeof(ManifoldSolverContact) / 64; ++line)
      __builtin_prefetch(contacts + 64 * line, 1);
  }
}

// What the full update leaves for plain boxes told apart that had no
// contact: their one manifold emptied with its solver data, the poses for
// recycling, no event and no active manifold.
[[gnu::always_inline]] inline PairUpdateStatus leave_apart(ContactPair& pair, std::uint16_t& word,
                                                           const ColliderRow& r1, const ColliderRow& r2,
                                                           const Isometry& pos12, const PairRules& rules,
                                                           const ContactPassParams& params,
                                                           const RigidBodySet& bodies) {
  PairManifold& m = pair.raw_manifolds[0];
  m.points.clear();
  solver_data_into(m, solver_data_of(r1, r2, rules), r1.position);
  if (params.recycle_distance > 0.f)
    remember_poses(pair.recycle, r1, r2, pos12, std::min(params.recycle_distance, params.prediction_distance));
  const std::uint16_t old = word;
  word = activity_word_of(r1, r2, bodies, 0);
  if (word != old) return PairUpdateStatus::Changed;
  return m.registered() ? PairUpdateStatus::Changed : PairUpdateStatus::Unchanged;
}

// Plain boxes with kept or fresh verdicts `rules`: when a face axis keeps
// them apart, what the full update leaves (the relative pose kept in
// `relative`); else nothing.
[[gnu::always_inline]] inline std::optional<PairUpdateStatus> leave_if_apart(
    ContactPair& pair, std::uint16_t& word, const ColliderRow& r1, const ColliderRow& r2,
    std::optional<Isometry>& relative, const PairRules& rules, const ContactPassParams& params,
    const RigidBodySet& bodies) {
  const float prediction = plain_prediction(r1, r2, params);
  const Isometry& pos12 = relative ? *relative : relative.emplace(geometry::inv_mul(r1.position, r2.position));
  if (!boxes_clearly_apart(pos12, r1.half_extents, r2.half_extents, prediction)) return std::nullopt;
  return leave_apart(pair, word, r1, r2, pos12, rules, params, bodies);
}

// A pair of plain boxes (no hooks, soft parts, soft CCD or joints in the
// world) that had no contact and that a face axis now keeps apart, whose
// verdicts are not kept (a pass without rows, or the first update of a
// pair): what the full update would leave, by the short way. Nothing when
// the pair needs the full update (which then runs from the start: nothing
// was written), with `tested` set when the boxes were tested and found
// not clearly apart.
std::optional<PairUpdateStatus> apart_box_pair(ContactPair& pair, std::uint16_t& word, const ColliderRow& r1,
                                               const ColliderRow& r2, const ContactPassParams& params,
                                               const PairUpdateContext& ctx, std::optional<Isometry>& relative,
                                               bool& tested) {
  namespace row = collider_row;
  if (!r1.has(row::CUBOID) || !r2.has(row::CUBOID) || pair.is_soft() || pair.raw_manifolds.size() != 1 ||
      !pair.clustered_manifolds.empty() || pair.workspace != nullptr ||
      !pair.raw_manifolds[0].solver_contacts.empty() || !world_has_no_joints(ctx))
    return std::nullopt;
  // The filters that empty a pair, and a parent gone from the body set
  // (the full update stops the program there): left to the full update.
  const std::optional<PairRules> rules = plain_pair_rules(r1, r2);
  if (!rules) return std::nullopt;
  tested = true;
  return leave_if_apart(pair, word, r1, r2, relative, *rules, params, ctx.bodies);
}

}  // namespace

Isometry write_solver_data(PairManifold& m, const ManifoldSolverData& data, const Isometry& collider1_pose) {
  return solver_data_into(m, data, collider1_pose);
}

PairUpdateStatus NarrowPhase::empty_pair(ContactPair& pair) {
  if (pair.is_soft()) {
    pair.clear_contacts();
    return PairUpdateStatus::Quiet;
  }
  return pair.clear_contacts() ? PairUpdateStatus::Emptied : PairUpdateStatus::Quiet;
}

inline const ColliderRow* NarrowPhase::live_row(ColliderHandle h) const {
  if (h.index >= live_row_count_) return nullptr;
  const ColliderRow& r = live_rows_[h.index];
  return r.stamp == live_row_stamp_ && r.handle == h ? &r : nullptr;
}

PairUpdateStatus NarrowPhase::update_contact_pair_with_word(std::uint32_t edge, const ContactPassParams& params,
                                                            const PairUpdateContext& ctx,
                                                            std::vector<ContactEventRecord>& records) {
  activity_words_.resize(contact_graph_.edge_count(), 0);
  return update_contact_pair(edge, params, ctx, records);
}

PairUpdateStatus NarrowPhase::update_contact_pair(std::uint32_t edge, const ContactPassParams& params,
                                                  const PairUpdateContext& ctx,
                                                  std::vector<ContactEventRecord>& records) {
  namespace row = collider_row;
  // The pass sizes the words before its loop: growing them here is for a
  // caller updating one pair, and is kept off the common path (the call
  // would make every update save registers).
  if (activity_words_.size() <= edge) [[unlikely]]
    return update_contact_pair_with_word(edge, params, ctx, records);
  ContactPair& pair = contact_graph_.edge_mut(edge).weight;
  std::uint16_t& word = activity_words_[edge];
  const ColliderRow* live1 = live_row(pair.collider1);
  const ColliderRow* live2 = live1 != nullptr ? live_row(pair.collider2) : nullptr;
  if (live1 == nullptr || live2 == nullptr) return update_pair_without_rows(edge, pair, word, params, ctx, records);
  const ColliderRow& r1 = *live1;
  const ColliderRow& r2 = *live2;
  // The relative pose, once: a pair that fails recycling needs it again
  // for its manifolds.
  std::optional<Isometry> relative;
  if (const auto done = quiet_or_recycled(pair, word, r1, r2, params, ctx.bodies, active_body_mask_, relative))
    return *done;
  // A rigid convex pair in a world without joints: its verdicts are kept
  // from pass to pass while its rows keep their rules versions.
  if (joint_free_stamp_ != live_row_stamp_) {
    joint_free_ = world_has_no_joints(ctx);
    joint_free_stamp_ = live_row_stamp_;
  }
  if (joint_free_ && !pair.is_soft() && pair.raw_manifolds.size() == 1 && pair.clustered_manifolds.empty() &&
      pair.workspace == nullptr) {
    PairRules& rules = pair.rules;
    bool kept = rules.version1 == r1.rules_version && rules.version2 == r2.rules_version;
    if (!kept) {
      const std::optional<PairRules> fresh = plain_pair_rules(r1, r2);
      rules = fresh.value_or(PairRules{});
      kept = fresh.has_value();
    }
    if (kept) {
      // A third of a packed block's pairs are boxes apart along a face
      // axis: the generation would find the same axis and return no point.
      // Asked only of pairs that were apart before (a touching pair is
      // seldom apart a step later, and the test would be paid twice), and
      // answered here, without a call.
      PairManifold& m = pair.raw_manifolds[0];
      if (m.solver_contacts.empty() && r1.has(row::CUBOID) && r2.has(row::CUBOID))
        if (const auto done = leave_if_apart(pair, word, r1, r2, relative, rules, params, ctx.bodies)) return *done;
      return update_plain_pair(edge, pair, word, r1, r2, relative, params, ctx, records);
    }
  }
  return update_full_pair(edge, pair, word, r1, r2, relative, params, ctx, records);
}

PairUpdateStatus NarrowPhase::update_pair_without_rows(std::uint32_t edge, ContactPair& pair, std::uint16_t& word,
                                                       const ContactPassParams& params, const PairUpdateContext& ctx,
                                                       std::vector<ContactEventRecord>& records) {
  std::optional<Isometry> relative;
  const Collider& c1 = ctx.colliders.index(pair.collider1);
  const Collider& c2 = ctx.colliders.index(pair.collider2);
  if (const auto done = quiet_or_recycled(pair, word, c1, c2, params, ctx.bodies, active_body_mask_, relative))
    return *done;
  fill_collider_row(own_rows_[0], pair.collider1, c1, ctx.bodies, active_body_mask_, 0);
  fill_collider_row(own_rows_[1], pair.collider2, c2, ctx.bodies, active_body_mask_, 0);
  return update_full_pair(edge, pair, word, own_rows_[0], own_rows_[1], relative, params, ctx, records);
}

PairUpdateStatus NarrowPhase::update_full_pair(std::uint32_t edge, ContactPair& pair, std::uint16_t& word,
                                               const ColliderRow& r1, const ColliderRow& r2,
                                               std::optional<Isometry>& relative, const ContactPassParams& params,
                                               const PairUpdateContext& ctx, std::vector<ContactEventRecord>& records) {
  namespace row = collider_row;
  const bool had = pair.has_contacts();
  bool apart_tested = false;
  if (!had)
    if (const auto done = apart_box_pair(pair, word, r1, r2, params, ctx, relative, apart_tested)) return *done;
  const std::optional<RigidBodyHandle> h1 = r1.parent_handle();
  const std::optional<RigidBodyHandle> h2 = r2.parent_handle();
  // A parent gone from the body set stops the program here, as a stale
  // handle inside a pair does.
  const RigidBody* b1 = h1 ? (r1.body != nullptr ? r1.body : &ctx.bodies.index(*h1)) : nullptr;
  const RigidBody* b2 = h2 ? (r2.body != nullptr ? r2.body : &ctx.bodies.index(*h2)) : nullptr;
  const bool deformable1 = r1.has(row::DEFORMABLE);
  const bool deformable2 = r2.has(row::DEFORMABLE);

  bool empty = h1 && h2 && *h1 == *h2;
  if (!empty && deformable1 != deformable2) {
    const Collider& deformable = deformable1 ? *r1.collider : *r2.collider;
    const RigidBody* other = deformable1 ? b2 : b1;
    empty = other != nullptr && !other->soft_body.is_invalid() &&
            other->soft_body == deformable.collision_mesh->soft_body;
  }
  if (!empty && h1 && h2) empty = joint_disables_contacts(ctx, *h1, *h2);
  if (!empty) {
    const std::uint32_t t1 = r1.type_code;
    const std::uint32_t t2 = r2.type_code;
    empty = !collision_types_allow(r1.active_collision_types, t1, t2) &&
            !collision_types_allow(r2.active_collision_types, t1, t2);
  }
  if (!empty) empty = !interaction_groups_test(r1.collision_groups, r2.collision_groups);
  std::uint32_t solver_flags = SOLVER_FLAG_COMPUTE_IMPULSES;
  if (!empty && ((r1.active_hooks | r2.active_hooks) & active_hooks::FILTER_CONTACT_PAIRS) != 0) {
    const std::optional<std::uint32_t> flags =
        ctx.hooks.filter_contact_pair(PairFilterInput{ctx.bodies, ctx.colliders, pair.collider1, pair.collider2, h1, h2});
    if (flags) solver_flags = *flags;
    else empty = true;
  }
  if (!interaction_groups_test(r1.solver_groups, r2.solver_groups) || deformable1 || deformable2)
    solver_flags &= ~SOLVER_FLAG_COMPUTE_IMPULSES;
  const float margin1 = deformable1 && b1 != nullptr && ctx.soft != nullptr ? ctx.soft->soft_contact_margin(*b1) : 0.f;
  const float margin2 = deformable2 && b2 != nullptr && ctx.soft != nullptr ? ctx.soft->soft_contact_margin(*b2) : 0.f;
  const float skins = r1.contact_skin + r2.contact_skin;
  float prediction = skins + params.prediction_distance + margin1 + margin2;
  if (!empty && (r1.has(row::SOFT_CCD) || r2.has(row::SOFT_CCD))) {
    const Aabb box1 = r1.collider->compute_aabb().loosened(r1.contact_skin);
    const Aabb box2 = r2.collider->compute_aabb().loosened(r2.contact_skin);
    const float inv_dt = std::fabs(params.dt) > 1e-20f ? 1.f / params.dt : 0.f;
    const Vec3 v1 = b1 != nullptr ? capped(b1->linvel, b1->soft_ccd_prediction * inv_dt) : Vec3{};
    const Vec3 v2 = b2 != nullptr ? capped(b2->linvel, b2->soft_ccd_prediction * inv_dt) : Vec3{};
    if (!box1.intersects(box2) && !moving_box_meets(box2, v2 - v1, box1)) {
      empty = true;
    } else {
      const float travel = params.dt * norm(v1 - v2);
      const float reach = travel > params.prediction_distance ? travel : params.prediction_distance;
      prediction = skins + reach + margin1 + margin2;
    }
  }

  PairUpdateStatus status = PairUpdateStatus::Changed;
  // Boxes told apart by a face axis: their one manifold is left without
  // points.
  bool apart = false;
  // ... and in use, with no solver contact: the pair has no contact and
  // no active manifold.
  bool apart_in_use = false;
  if (empty) {
    status = empty_pair(pair);
  } else {
    const ManifoldSolverData data = pair_solver_data(r1, r2, h1, h2, solver_flags);
    if (deformable1 && deformable2) {
      const Collider& c1 = *r1.collider;
      const Collider& c2 = *r2.collider;
      if (!pair.is_soft()) {
        // Entries of the dropped manifolds would dangle in the solver lists.
        if (pair.clear_contacts()) solver_graph_valid_ = false;
        pair.kind = ContactPairKind::Soft;
        pair.soft_cache = std::make_unique<SoftContactCache>();
        pair.had_soft_contact = false;
      }
      const Aabb box1 = c1.compute_aabb().loosened(margin1 + params.prediction_distance * 0.5f + c1.contact_skin);
      const Aabb box2 = c2.compute_aabb().loosened(margin2 + params.prediction_distance * 0.5f + c2.contact_skin);
      if (box1.intersects(box2) && ctx.soft != nullptr) {
        ctx.soft->soft_pair_contacts(pair, c1, c2);
        if (((c1.active_hooks | c2.active_hooks) & active_hooks::MODIFY_SOLVER_CONTACTS) != 0) {
          ContactEditInput input{ctx.bodies, ctx.colliders, pair.collider1, pair.collider2, h1, h2};
          input.soft_contacts = pair.soft_cache.get();
          ctx.hooks.modify_solver_contacts(input);
        }
      } else {
        pair.clear_contacts();
      }
    } else {
      if (((r1.changes | r2.changes) & collider_changes::SHAPE_CHANGED) != 0) pair.workspace.reset();
      const Isometry pos12 = relative ? *relative : geometry::inv_mul(r1.position, r2.position);
      const geometry::Shape& s1 = r1.shape_ref();
      const geometry::Shape& s2 = r2.shape_ref();
      if (((r1.flags | r2.flags) & row::COMPOSITE) != 0) {
        dispatcher_.contact_manifolds(pos12, s1, s2, prediction, pair.raw_manifolds, pair.workspace);
      } else {
        // A convex pair keeps its one manifold (emptied when apart), so its
        // place in the solver lists stays addressable.
        if (pair.raw_manifolds.size() > 1) pair.raw_manifolds.resize(1);
        if (pair.raw_manifolds.empty()) pair.add_raw_manifold();
        // Half of a packed block's pairs are boxes apart along a face axis:
        // the generation would find the same axis and return no point.
        // Asked only of pairs that were apart before: a touching pair is
        // seldom apart a step later, and the test would be paid twice.
        if (!had && !apart_tested && r1.has(row::CUBOID) && r2.has(row::CUBOID) &&
            boxes_clearly_apart(pos12, r1.half_extents, r2.half_extents, prediction)) {
          pair.raw_manifolds[0].points.clear();
          apart = true;
        } else if (!geometry::update_convex_manifold(pos12, s1, s2, prediction, pair.raw_manifolds[0])) {
          pair.raw_manifolds[0].points.clear();
        }
      }
      if (ctx.soft != nullptr && deformable1 != deformable2)
        ctx.soft->soft_rigid_pair_contacts(pair, pair.collider1, *r1.collider, pair.collider2, *r2.collider, ctx.bodies,
                                           params.prediction_distance + margin1 + margin2);
      if (params.contact_clustering && pair.raw_manifolds.size() >= 2 && !deformable1 && !deformable2) {
        std::vector<PairManifold>& previous = pair.spare_lists().previous_clustered;
        std::swap(pair.clustered_manifolds, previous);
        cluster_manifolds(pair.raw_manifolds, previous, pair.clustered_manifolds,
                          params.prediction_distance);
        for (PairManifold& m : pair.raw_manifolds) write_solver_data(m, data, r1.position);
        prepare_manifolds(pair, pair.clustered_manifolds, data, {r1, r2, b1, b2}, params.prediction_distance,
                          margin1 + margin2,
                          params.dt, ctx);
      } else if (apart && pair.raw_manifolds.size() == 1 && pair.clustered_manifolds.empty() && !deformable1 &&
                 !deformable2 && ((r1.active_hooks | r2.active_hooks) & active_hooks::MODIFY_SOLVER_CONTACTS) == 0) {
        // All the solver-contact pass would do for it: the manifold takes
        // its solver data and no contact (about half of a packed block's
        // pairs end here).
        solver_data_into(pair.raw_manifolds[0], data, r1.position);
        apart_in_use = true;
      } else {
        if (!pair.clustered_manifolds.empty()) {
          transfer_warmstart_data(pair.clustered_manifolds, pair.raw_manifolds, params.prediction_distance);
          pair.clustered_manifolds.clear();
          if (pair.spares) pair.spares->previous_clustered.clear();
        }
        // An emptied manifold (apart boxes) takes its solver data there and
        // nothing else, unless a hook wants to see it.
        prepare_manifolds(pair, pair.raw_manifolds, data, {r1, r2, b1, b2}, params.prediction_distance,
                          margin1 + margin2, params.dt, ctx);
      }
      if (params.recycle_distance > 0.f)
        remember_poses(pair.recycle, r1, r2, pos12,
                       pair.has_contacts() ? params.recycle_distance
                                           : std::min(params.recycle_distance, params.prediction_distance));
    }
  }

  const bool now = !apart_in_use && pair.has_contacts();
  if (now != had)
    records.push_back(ContactEventRecord{h1, h2, edge, now,
                                         ((r1.active_events | r2.active_events) & active_events::COLLISION_EVENTS) != 0});
  const std::uint16_t old = word;
  word = activity_word_of(r1, r2, ctx.bodies, apart_in_use ? 0 : pair.active_manifold_count());
  if (status != PairUpdateStatus::Changed) return status;
  const bool has_workspace = !pair.is_soft() && pair.workspace != nullptr;
  if (word != old) return has_workspace ? PairUpdateStatus::Restructured : PairUpdateStatus::Changed;
  if (pair.is_soft()) return PairUpdateStatus::Unchanged;
  const bool active = activity_word::is_active(word);
  const std::vector<PairManifold>& in_use = pair.manifolds();
  bool revisit = false;
  if (in_use.size() == 1) {
    const PairManifold& m = in_use[0];
    if (active) {
      const std::uint32_t colour = pair.colour == COLOUR_UNASSIGNED ? COLOUR_OVERFLOW : pair.colour;
      const std::uint32_t code = m.solver_ref >> 22;
      revisit = !(m.registered() && (code == colour || code == LIST_MULTIBODY));
    } else {
      revisit = m.registered();
    }
  } else if (in_use.size() >= 2) {
    revisit = active;
  }
  if (has_workspace) return PairUpdateStatus::Restructured;
  return revisit ? PairUpdateStatus::Changed : PairUpdateStatus::Unchanged;
}

PairUpdateStatus NarrowPhase::update_plain_pair(std::uint32_t edge, ContactPair& pair, std::uint16_t& word,
                                                const ColliderRow& r1, const ColliderRow& r2,
                                                std::optional<Isometry>& relative, const ContactPassParams& params,
                                                const PairUpdateContext& ctx, std::vector<ContactEventRecord>& records) {
  // What the full update does for such a pair, in its order, without the
  // tests whose answers the kept verdicts hold: one manifold, no soft
  // margin, no hook, no clustering, no workspace; boxes clearly apart
  // were told by the caller.
  PairManifold& m = pair.raw_manifolds[0];
  const bool had = !m.solver_contacts.empty();
  if (!had) ask_for_kept_storage(m);
  const float prediction = plain_prediction(r1, r2, params);
  const Isometry& pos12 = relative ? *relative : relative.emplace(geometry::inv_mul(r1.position, r2.position));
  const ManifoldSolverData data = solver_data_of(r1, r2, pair.rules);
  const std::uint16_t old = word;
  // Two boxes are told by their rows' half extents: the shapes themselves
  // (two lines each, spread over memory) are then not read at all.
  const bool boxes = r1.has(collider_row::CUBOID) && r2.has(collider_row::CUBOID);
  if (!(boxes ? geometry::update_box_manifold(pos12, r1.half_extents, r2.half_extents, prediction, m)
              : geometry::update_convex_manifold(pos12, r1.shape_ref(), r2.shape_ref(), prediction, m)))
    m.points.clear();
  prepare_manifolds(pair, pair.raw_manifolds, data, {r1, r2, r1.body, r2.body}, params.prediction_distance, 0.f,
                    params.dt, ctx);
  const bool now = !m.solver_contacts.empty();
  if (params.recycle_distance > 0.f)
    remember_poses(pair.recycle, r1, r2, pos12,
                   now ? params.recycle_distance : std::min(params.recycle_distance, params.prediction_distance));
  if (now != had)
    records.push_back(ContactEventRecord{data.body1, data.body2, edge, now,
                                         ((r1.active_events | r2.active_events) & active_events::COLLISION_EVENTS) != 0});
  const bool active = m.is_active();
  word = activity_word_of(r1, r2, ctx.bodies, active ? 1 : 0);
  if (word != old) return PairUpdateStatus::Changed;
  bool revisit = m.registered();
  if (activity_word::is_active(word)) {
    const std::uint32_t colour = pair.colour == COLOUR_UNASSIGNED ? COLOUR_OVERFLOW : pair.colour;
    const std::uint32_t code = m.solver_ref >> 22;
    revisit = !(m.registered() && (code == colour || code == LIST_MULTIBODY));
  }
  return revisit ? PairUpdateStatus::Changed : PairUpdateStatus::Unchanged;
}

}  // namespace kelvo::physics
