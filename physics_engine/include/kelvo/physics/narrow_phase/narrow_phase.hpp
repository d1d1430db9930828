#pragma once
// The narrow phase: one record per pair of colliders whose broad-phase
// boxes overlap, kept as edges of two graphs whose nodes are colliders.
// The contact graph holds pairs of two solid colliders with their contact
// manifolds; the intersection graph holds pairs with a sensor. It updates
// the pairs each step, reports collision events, feeds the islands with
// contact edges, and keeps the solver contact graph: every manifold to
// solve is entered into one of 130 lists (colours 0..127 whose pairs share
// no body, overflow 128, multibody 129) and remembers its place there.
//
// Cost: a step touches only the pairs that can change (modified colliders
// and bodies of the awake island) when fewer than half the bodies are
// awake; a pair whose colliders barely moved reuses its manifolds
// (recycling); lists and pair records reuse their storage (a pool of up to
// 2,048 removed pairs).
//
// Single-threaded (the step's thread); hooks and the event handler are
// called synchronously. Failures are broken invariants and stop the
// program: stale handles inside pairs ("No element at index"), a moved
// node without a collider entry ("internal error: entered unreachable
// code"), an awake island that does not exist ("key not present").

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kelvo/physics/data/graph.hpp"
#include "kelvo/physics/geometry/collider.hpp"
#include "kelvo/physics/dynamics/island_manager/contact_graph_view.hpp"
#include "kelvo/physics/narrow_phase/collider_row.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/narrow_phase/event_handler.hpp"
#include "kelvo/physics/narrow_phase/physics_hooks.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_services.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;

struct ColliderGraphIndices {
  std::uint32_t generation = NO_INDEX;
  std::uint32_t contact_node = NO_INDEX;
  std::uint32_t intersection_node = NO_INDEX;
};

// The numbers the contact computation works with for one step.
struct ContactPassParams {
  float prediction_distance = 0.f;
  float dt = 0.f;
  bool contact_clustering = false;
  // 0: recycling off.
  float recycle_distance = 0.f;
};

// The world parts one pair update reads.
struct PairUpdateContext {
  const RigidBodySet& bodies;
  const ColliderSet& colliders;
  const ImpulseJointSet* impulse_joints = nullptr;
  const MultibodyJointSet* multibody_joints = nullptr;
  const PhysicsHooks& hooks;
  // Null: no soft bodies take part in this step.
  SoftContactServices* soft = nullptr;
};

// The rows of a pair's two colliders and their parent bodies (null:
// none), looked up once per pair update.
struct PairSides {
  const ColliderRow& r1;
  const ColliderRow& r2;
  const RigidBody* b1 = nullptr;
  const RigidBody* b2 = nullptr;
};

class NarrowPhase final : public ContactGraphView {
public:
  using ContactGraph = Graph<ColliderHandle, ContactPair>;
  using IntersectionGraph = Graph<ColliderHandle, IntersectionPair>;
  using ColourMask = std::array<std::uint64_t, 2>;

  NarrowPhase();

  // --- pairs and graphs
  void add_pair(const ColliderSet& colliders, ColliderHandle a, ColliderHandle b);
  void remove_pair(IslandManager* islands, const ColliderSet& colliders, RigidBodySet& bodies, ColliderHandle a,
                   ColliderHandle b, EventHandler& events, PairRemovalMode mode);
  // Drops the graph nodes of removed colliders and, for changed ones,
  // wakes their parents and their contact-graph neighbours (but for a
  // multibody parent or child link joined without contacts, which no
  // contact of theirs reaches), re-colours the pairs of re-parented ones
  // and moves pairs between the graphs when a collider's sensor flag
  // changed.
  void handle_modified_colliders(IslandManager* islands, std::span<const ColliderHandle> modified,
                                 std::span<const ColliderHandle> removed, const ColliderSet& colliders,
                                 RigidBodySet& bodies, EventHandler& events,
                                 const MultibodyJointSet* multibody_joints = nullptr);
  void compute_intersections(const IslandManager* islands, const RigidBodySet& bodies, const ColliderSet& colliders,
                             std::span<const ColliderHandle> modified, const PhysicsHooks& hooks,
                             EventHandler& events);
  void build_active_body_mask(const IslandManager* islands);

  // --- contacts
  void compute_contacts(const ContactPassParams& params, IslandManager* islands, RigidBodySet& bodies,
                        const ColliderSet& colliders, const ImpulseJointSet* impulse_joints,
                        const MultibodyJointSet* multibody_joints, std::span<const ColliderHandle> modified,
                        const PhysicsHooks& hooks, EventHandler& events, SoftContactServices* soft);
  // Brings one contact pair up to date; appends a record to `records`
  // when it gained its first or lost its last solver contact.
  PairUpdateStatus update_contact_pair(std::uint32_t edge, const ContactPassParams& params,
                                       const PairUpdateContext& ctx, std::vector<ContactEventRecord>& records);

  // --- solver contact graph
  // Static flag: any non-zero value (1 fixed body, 2 no body).
  void assign_pair_colour(ContactPair& pair, std::uint32_t body1, std::uint8_t static1, std::uint32_t body2,
                          std::uint8_t static2);
  void refresh_solver_graph(const IslandManager& islands, const RigidBodySet& bodies, const ColliderSet& colliders,
                            const MultibodyJointSet* multibody_joints);
  void forget_collider_contacts(ColliderHandle collider);
  void update_force_event_entry(std::uint32_t edge, const ColliderSet& colliders);
  void emit_contact_force_events(float dt, const RigidBodySet& bodies, const ColliderSet& colliders,
                                 EventHandler& events);

  // --- reading
  const ContactGraph& contact_graph() const { return contact_graph_; }
  // Each soft mesh against itself, by deformable collider.
  const SelfContactCache& self_contacts() const { return self_contacts_; }
  SelfContactCache& self_contacts_mut() { return self_contacts_; }
  ContactGraph& contact_graph_mut() { return contact_graph_; }
  const IntersectionGraph& intersection_graph() const { return intersection_graph_; }
  const ColliderGraphIndices* graph_indices(ColliderHandle h) const;
  const ContactPair* contact_pair(ColliderHandle a, ColliderHandle b) const;
  const IntersectionPair* intersection_pair(ColliderHandle a, ColliderHandle b) const;
  std::optional<std::uint32_t> contact_edge(ColliderHandle a, ColliderHandle b) const;
  std::size_t contact_pair_count() const { return contact_graph_.edge_count(); }
  const std::vector<ContactPair>& pair_pool() const { return pair_pool_; }
  const std::vector<ColourMask>& colour_masks() const { return colour_masks_; }
  const std::vector<std::uint16_t>& activity_words() const { return activity_words_; }
  const std::vector<ContactRef>& contact_ref_list(std::uint32_t code) const { return contact_ref_lists_[code]; }
  const std::vector<std::uint32_t>& dirty_edges() const { return dirty_edges_; }
  const std::vector<StartedPairRecord>& started_pairs() const { return started_pairs_; }
  const std::vector<std::uint32_t>& contact_work_list() const { return contact_work_list_; }
  const std::vector<std::uint32_t>& force_event_edges() const { return force_event_edges_; }
  const std::vector<std::uint32_t>& modified_collider_edges() const { return modified_collider_edges_; }
  const std::vector<std::uint8_t>& active_body_mask() const { return active_body_mask_; }
  bool solver_graph_valid() const { return solver_graph_valid_; }
  bool force_events_valid() const { return force_events_valid_; }
  const geometry::QueryDispatcher& query_dispatcher() const { return dispatcher_; }
  // Solver side: follows a reference, stopping with "stale ContactRef
  // edge index" / "stale ContactRef manifold ordinal" when it does not
  // resolve.
  const PairManifold& resolve(const ContactRef& ref) const;
  PairManifold& resolve_mut(const ContactRef& ref);

  // --- ContactGraphView (read by the islands)
  std::uint32_t contact_edge_count() const override { return contact_graph_.edge_count(); }
  bool edge_has_active_contacts(std::uint32_t edge) const override;
  std::pair<ColliderHandle, ColliderHandle> edge_colliders(std::uint32_t edge) const override;
  std::pair<RigidBodyHandle, RigidBodyHandle> edge_bodies(std::uint32_t edge) const override;
  void collider_edges(ColliderHandle collider, std::vector<std::uint32_t>& out) const override;

  static constexpr std::size_t PAIR_POOL_LIMIT = 2048;

private:
  ColliderGraphIndices& ensure_indices(ColliderHandle h);
  ColliderGraphIndices* indices_mut(ColliderHandle h);
  void release_pair_colour(ContactPair& pair);
  void wake_parent(IslandManager* islands, RigidBodySet& bodies, const ColliderSet& colliders, ColliderHandle c);
  // True when every collider of the contact graph is in `modified` with a
  // change that wakes its parent, and every such wake-up stays local to
  // its body: each collider then wakes its own parent, and walking its
  // neighbours would only repeat wake-ups whose order does not matter.
  // The local wake-ups it meets are done on the way, their colliders
  // stamped in seen_in_pass_ (stamps of this pass only).
  bool every_contact_node_wakes_itself(IslandManager& islands, std::span<const ColliderHandle> modified,
                                       const ColliderSet& colliders, RigidBodySet& bodies);
  // Removal observer work for a contact edge; false when a parallel list
  // was found out of step.
  bool observe_contact_edge_removal(std::uint32_t e, std::uint32_t edge_count_before);
  void repair_moved_contact_edge(std::uint32_t e);
  void remove_list_entry(std::uint32_t list, std::uint32_t position);
  void unregister_manifold(PairManifold& m);
  void sync_pair_solver_refs(std::uint32_t edge, std::uint16_t word, bool full, bool multibody_present,
                             const MultibodyJointSet* multibody_joints, const RigidBodySet& bodies);
  void remove_force_event_entry(std::uint32_t edge);
  void list_selected_edges(const IslandManager* islands, const RigidBodySet& bodies, const ColliderSet& colliders,
                           std::span<const ColliderHandle> modified, bool contacts, std::vector<std::uint32_t>& out) const;
  PairUpdateStatus empty_pair(ContactPair& pair);
  // The pass's row of collider `h` when the pass filled one, else null.
  const ColliderRow* live_row(ColliderHandle h) const;
  // update_contact_pair once the activity words reach `edge`.
  PairUpdateStatus update_contact_pair_with_word(std::uint32_t edge, const ContactPassParams& params,
                                                 const PairUpdateContext& ctx, std::vector<ContactEventRecord>& records);
  // A pair whose colliders have no row in this pass: the gate and the
  // recycling check read the colliders, the full update rows of its own.
  PairUpdateStatus update_pair_without_rows(std::uint32_t edge, ContactPair& pair, std::uint16_t& word,
                                            const ContactPassParams& params, const PairUpdateContext& ctx,
                                            std::vector<ContactEventRecord>& records);
  // Past the gate and the recycling check (`relative`: the relative pose
  // when the check computed it): the update of a rigid convex pair whose
  // kept verdicts hold for its rows and that was not told apart at once,
  // and the full update of any pair.
  PairUpdateStatus update_plain_pair(std::uint32_t edge, ContactPair& pair, std::uint16_t& word, const ColliderRow& r1,
                                     const ColliderRow& r2, std::optional<Isometry>& relative,
                                     const ContactPassParams& params, const PairUpdateContext& ctx,
                                     std::vector<ContactEventRecord>& records);
  PairUpdateStatus update_full_pair(std::uint32_t edge, ContactPair& pair, std::uint16_t& word, const ColliderRow& r1,
                                    const ColliderRow& r2, std::optional<Isometry>& relative,
                                    const ContactPassParams& params, const PairUpdateContext& ctx,
                                    std::vector<ContactEventRecord>& records);
  void prepare_manifolds(ContactPair& pair, std::vector<PairManifold>& list, const ManifoldSolverData& data,
                         const PairSides& sides, float prediction, float soft_margins, float dt,
                         const PairUpdateContext& ctx);

  ContactGraph contact_graph_;
  SelfContactCache self_contacts_;
  IntersectionGraph intersection_graph_;
  std::vector<ColliderGraphIndices> graph_indices_;
  std::vector<std::uint32_t> contact_work_list_;
  std::vector<ColourMask> colour_masks_;
  std::vector<std::uint64_t> solver_body_table_;
  std::vector<std::uint8_t> active_body_mask_;
  std::vector<std::uint16_t> activity_words_;
  std::vector<std::vector<ContactRef>> contact_ref_lists_;
  std::vector<std::uint32_t> dirty_edges_;
  std::vector<StartedPairRecord> started_pairs_;
  struct StartedSortItem {
    std::uint64_t bodies = 0;
    StartedPairRecord record;
  };
  std::vector<StartedSortItem> started_sort_;
  std::vector<std::uint32_t> force_event_edges_;
  std::vector<std::uint32_t> force_event_slots_;
  std::vector<std::uint32_t> modified_collider_edges_;
  std::vector<ContactPair> pair_pool_;
  // Per collider index: the rows a contact pass fills once for its pair
  // updates. A row is read only while its stamp is the live one (0
  // outside a pass's contact loop) and its handle the pair's.
  std::vector<ColliderRow> collider_rows_;
  std::uint32_t row_stamp_ = 0;
  std::uint32_t live_row_stamp_ = 0;
  // The table while its rows are live (none outside the loop): the table
  // does not change size in the loop, and its size read from the vector
  // cost a division by the row size at every look-up.
  const ColliderRow* live_rows_ = nullptr;
  std::uint32_t live_row_count_ = 0;
  // Whether the world had no joint in the pass of this row stamp: joints
  // do not change during a pass, so its pairs ask once.
  std::uint32_t joint_free_stamp_ = 0;
  bool joint_free_ = false;
  // The rows of an update outside the table, filled once the pair is
  // past the gate and the recycling check.
  std::array<ColliderRow, 2> own_rows_{};
  geometry::QueryDispatcher dispatcher_;
  std::uint32_t cached_island_epoch_ = 0;
  std::uint32_t cached_multibody_epoch_ = 0;
  bool solver_graph_valid_ = false;
  bool force_events_valid_ = false;

  // Scratch kept for its storage.
  std::vector<ContactEventRecord> event_records_;
  std::vector<std::uint32_t> edge_scratch_;
  // Per body slot: the pass number of its last strong wake-up in
  // handle_modified_colliders.
  std::vector<std::uint32_t> woken_in_pass_;
  std::uint32_t wake_pass_ = 0;
  // Per collider slot: the pass number at which it was counted (and its
  // parent woken) by every_contact_node_wakes_itself.
  std::vector<std::uint32_t> seen_in_pass_;
  std::uint32_t seen_pass_ = 0;
  std::vector<std::tuple<ColliderHandle, ColliderHandle, PairRemovalMode>> sensor_moves_;
};

}  // namespace kelvo::physics
