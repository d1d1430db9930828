#pragma once
// A soft body: particles held together by elements (edges, bends,
// tetrahedral cells, volume regions over its surface triangles) and grouped
// into clusters. Plain data; the operations on it live beside it in this
// folder. Edits from outside (pins, targets, material factors, clusters)
// only set the byte flags below and append the body's handle to the soft-
// body set's `modified` list; the step consumes them at fixed points.
//
// Invariants: every particle index stored in an element, triangle,
// attachment or cluster is below the particle count; every cluster's
// `particles` is strictly ascending; `root_proxy` is invalid or the proxy
// of a present cluster.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/soft/particle_attachment.hpp"
#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "kelvo/physics/soft/soft_body_material.hpp"
#include "kelvo/physics/soft/soft_cluster.hpp"
#include "kelvo/physics/soft/soft_cluster_state.hpp"
#include "kelvo/physics/soft/soft_particle.hpp"
#include "kelvo/physics/soft/soft_tearing_types.hpp"
#include "kelvo/physics/soft/soft_volume_region.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;
struct IntegrationParameters;

// Settings copied into every cluster proxy's rigid-body settings when the
// proxy is made.
struct SoftProxySettings {
  // The least number of extra substeps the body asks for.
  std::uint64_t min_extra_substeps = 0;
  // Extra substeps asked for even while the body does not move.
  std::uint64_t static_extra_substeps = 0;
  // Two bytes of proxy settings owned by the embedding code.
  std::array<std::uint8_t, 2> proxy_flags{};
};

struct SoftBody {
  SoftProxySettings settings;
  // Owned by the embedding code; handed on to every cluster proxy.
  UserData user_data;
  // The proxy that represents the whole body to the island manager.
  RigidBodyHandle root_proxy;
  std::vector<SoftParticle> particles;
  // 1 for a new body; a change by the bridge sets `collider_sync_pending`.
  float gravity_scale = 1.f;
  float linear_damping = 0.f;
  std::vector<SoftCluster> clusters;
  // Per particle: in how many present clusters it lies.
  std::vector<std::uint32_t> particle_cluster_counts;
  std::vector<ParticleAttachment> attachments;
  std::vector<SoftBodyEdge> edges;
  std::vector<SoftBodyBend> bends;
  std::vector<SoftBodyCell> cells;
  // The body's boundary triangles (or the elements of a shell).
  std::vector<std::array<std::uint32_t, 3>> surface_triangles;
  // Per surface triangle the first cell having it as a face, NO_INDEX for
  // none; empty for a body without cells.
  std::vector<std::uint32_t> surface_triangle_cells;
  std::vector<SoftVolumeRegion> volume_regions;
  SoftElementModel element_model = SoftElementModel::Linear;
  float rest_volume_scale = 1.f;
  SoftBodyMaterial material;
  // Raised after every colouring and particle removal.
  std::uint32_t topology_revision = 0;
  // Result of the constraint colouring (see soft_body_coloring.hpp).
  std::uint32_t colour_count = 0;
  std::uint8_t colour_overflow = 0;
  std::uint8_t colouring_done = 0;

  // --- flags, one byte each
  std::uint8_t enabled = 1;
  // Clusters, proxies or collision meshes changed: the step re-syncs the
  // proxies and deformable colliders.
  std::uint8_t collider_sync_pending = 0;
  std::uint8_t attachments_changed = 0;
  // Volume constraints are in use.
  std::uint8_t preserve_volume = 0;
  // Something the step must look at changed (consumed there).
  std::uint8_t changed = 0;
  std::uint8_t tear_pending = 0;
  // Plastic flow changed a rest length, angle or cell this step.
  std::uint8_t rest_shape_changed = 0;
  std::uint8_t reconciliation_pending = 0;
  // One-shot request to re-sync the proxies of a body that may sleep.
  std::uint8_t proxies_dirty = 0;
  std::uint8_t element_plasticity = 0;
  std::uint8_t may_sleep = 0;
  std::uint8_t was_asleep = 0;
  // The surface triangles form a closed mesh.
  std::uint8_t surface_closed = 0;

  // --- per-step reports
  // The solver's contact peak of this step and of the last one.
  std::optional<float> contact_peak;
  std::optional<float> previous_contact_peak;
  std::uint8_t contact_peak_updated = 0;
  // Contact impulses accumulated over the last step.
  float contact_impulse = 0.f;
  // Contact load the pre-step reads (0 to 2 as `load_level`).
  float contact_load = 0.f;
  std::uint8_t load_level = 0;
  // Mass-weighted centre of the input points when built.
  Vec3 build_centre;
  // Largest displacement per substep the body accepts.
  float displacement_allowance = 0.f;
  // Largest particle speed seen by the last pre-step.
  float last_max_speed = 0.f;

  // --- splits
  // The body this one was torn from; none for a built body.
  std::optional<SoftBodyHandle> split_source;
  std::vector<SoftBodyHandle> split_children;

  std::uint32_t particle_count() const { return static_cast<std::uint32_t>(particles.size()); }
  // Calls f(mesh) for every present mesh of every cluster, with the
  // clusters taken out of the body meanwhile, so that f may read the body
  // while it changes the mesh.
  template <class F>
  void for_each_mesh_detached(F&& f) {
    std::vector<SoftCluster> held = std::move(clusters);
    clusters.clear();
    for (SoftCluster& c : held)
      for (auto& slot : c.meshes)
        if (slot) f(*slot);
    clusters = std::move(held);
  }
  std::uint32_t cell_count() const { return static_cast<std::uint32_t>(cells.size()); }

  // --- clusters (soft_body_clusters.cpp). A cluster index at or beyond
  // the list, or an absent (removed) cluster, gives none and changes
  // nothing. `cluster_mut` marks the body changed when it hands one out.
  const SoftCluster* cluster(std::uint32_t index) const;
  SoftCluster* cluster_mut(std::uint32_t index);
  std::optional<RigidBodyHandle> cluster_proxy(std::uint32_t index) const;
  // True when either cluster is missing or absent or they share no particle.
  bool clusters_disjoint(std::uint32_t a, std::uint32_t b) const;
  // `matching_cell` of every cluster: the first cell whose four particles
  // are exactly the cluster's four, −1 otherwise.
  void match_cluster_cells();
  // Per-cluster material: every edge (and cell) whose particles all lie in
  // the cluster. Stiffness and strength below 0 (or NaN) are written as 0;
  // 1 restores the material.
  void set_cluster_edge_softness(std::uint32_t cluster, std::optional<SpringCoefficients> softness);
  void set_cluster_cell_stiffness(std::uint32_t cluster, float stiffness);
  void set_cluster_tear_strength(std::uint32_t cluster, float strength);
  // One state per present shape-matching cluster, in cluster order, with
  // the velocity of its target pose over the last step.
  std::vector<SoftClusterState> cluster_states(float inv_dt) const;
  // The same into `out` (emptied first), keeping its capacity.
  void cluster_states(float inv_dt, std::vector<SoftClusterState>& out) const;
  // The cluster as one rigid body; none for a missing or absent cluster.
  std::optional<ClusterRigidState> cluster_rigid_state(std::uint32_t index) const;
  // Writes every cluster's rigid state into the cluster and its proxy
  // (pose, velocities, mass); a cluster whose state is not finite, or
  // whose proxy is gone, keeps its last values. A proxy that moved less
  // than 1e-6 in translation and angle keeps its pose bit for bit. Neither
  // wakes nor lists the proxy.
  void write_cluster_proxies(RigidBodySet& bodies);

  // --- particle removal and volume regions (soft_body_removal.cpp)
  // Removes the particles whose mask byte is set with every element,
  // triangle, attachment and cluster entry naming them, renumbers the rest
  // and rebuilds meshes, volume regions, matching cells and colours. The
  // mask must hold one byte per particle (fatal otherwise); an all-zero
  // mask changes nothing.
  ParticleRemoval remove_particles(std::span<const std::uint8_t> mask);
  // One region per connected part whose surface triangles close, with its
  // rest volume; warm start and orientation carry over from the old region
  // holding the new region's first particle (old indices through
  // `remap` when given).
  void rebuild_volume_regions(std::optional<std::span<const std::uint32_t>> remap);

  // --- pins, targets and attachments (soft_body_motion.cpp)
  // A particle index at or beyond the count is refused: false, nothing
  // written.
  bool set_particle_pinned(std::uint32_t particle, bool pinned);
  void set_cluster_pinned(std::uint32_t cluster, bool pinned);
  // Moves the targets of the cluster's pinned particles rigidly to the
  // pose (their rest offsets from the rest centre, rotated and moved).
  void set_cluster_target_pose(std::uint32_t cluster, const Isometry& pose);
  bool attach_particle(std::uint32_t particle, RigidBodyHandle body, const RigidBodySet& bodies);
  bool detach_particle(std::uint32_t particle);

  // --- pre-step (soft_body_pre_step.cpp)
  // Prepares the body for the next step's substeps: sleep stop, rest-shape
  // reconciliation, target frames, embedded meshes, and the displacement
  // and extra substeps the body asks for.
  SoftPreStepRequest pre_step(bool asleep, const IntegrationParameters& params, float time_step);
  // Moves the rest positions to what the plastic elements and edges ask
  // for (at most 8 Jacobi rounds), then re-centres them on the centre of
  // mass. False when the rounds did not settle.
  bool reconcile_rest_positions();

  // --- deformable colliders (soft_body_step_sync.cpp)
  // Places every live collider of the body's meshes on its proxy and
  // writes its vertices (a shared shape is copied first); with `rebuild`
  // builds new shapes instead, disabling a collider whose shape cannot be
  // built.
  void sync_deformable_colliders(RigidBodySet& bodies, ColliderSet& colliders, bool rebuild);

  // --- tearing (tearing_helpers.cpp, tearing_particle_split.cpp,
  // tearing_crack.cpp)
  // The flagged edges (at most `max_tears_per_step` of those with damage
  // up to 2; every one above 2) and every flagged cell, ascending; clears
  // all torn flags and `tear_pending`.
  PendingTears take_pending_tears();
  // Cuts the torn edges and cells through particle splits, then splits
  // pinched particles, prunes severed constraints and commits the new
  // topology (clusters, meshes, surface, volume, colours, one more
  // `topology_revision`). Appends the cuts to `report`; true when a
  // particle was split (false leaves body and report untouched).
  bool propagate_cracks(std::span<const std::uint32_t> torn_edges, std::span<const std::uint32_t> torn_cells,
                        SoftTearEvent& report);
  void split_pinched_particles(ElementKind kind, SplitLog& log);
  void prune_severed_constraints(SplitLog& log);
  void commit_topology_change(const SplitLog& log);
  // Closure flag, triangle cells, surface marks, mesh tables and volume
  // regions from the current surface triangles.
  void refresh_surface_topology();
  // None for a pinned particle, a body with nothing to cut, or a plane
  // that leaves every incident element on one side.
  std::optional<ParticleSplitPlan> plan_particle_split(std::uint32_t particle, Vec3 point, Vec3 normal) const;
  // Every group's piece, cut off at the particle, reaches `min_piece`
  // elements (defaults 6 cells, 10 triangles, 3 edges).
  bool split_keeps_min_piece(std::uint32_t particle, const ParticleSplitPlan& plan) const;
  // Gives every group after the first its own copy of the particle, with
  // mass shares by element measure; false (nothing changed) for fewer
  // than two groups or a pinned particle.
  bool split_particles(std::uint32_t particle, const ParticleSplitPlan& plan, SplitLog& log);
  // |rest volume| of a cell, reference area of a triangle, pre-plastic
  // length of an edge.
  float element_measure(ElementKind kind, std::uint32_t element) const;
  // Summed measure of the elements lying wholly in the ascending list.
  float piece_measure(std::span<const std::uint32_t> piece) const;
  // Rest-space distance from the point to the nearest element lying
  // wholly in the piece, else to its nearest particle.
  float rest_distance_to_piece(std::span<const std::uint32_t> piece, Vec3 point) const;
};

}  // namespace kelvo::physics
