#pragma once
// The soft constraint set: how soft bodies take part in the staged island
// solver. Every particle of a soft body in the island becomes a solver body
// (a point mass: identity rotation, no inertia) placed after the island's
// rigid bodies; the bodies' edges, bends and cells become element
// constraints laid out by colour, each shape-matching cluster particle a
// shape-matching constraint, each volume region a volume constraint and
// each particle attachment an attachment constraint. The set is rebuilt by
// every island solve, updated in place by the iterations and read back
// into the soft bodies by the write-back.
//
// Lists keep their capacity between solves (the batches' cluster-state
// lists go back to a pool), so a steady island allocates nothing once they
// have grown. During the iterations the workers share the set without
// locks: a record is written only by the worker that claimed it, and the
// records of one colour share no particle.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/soft/soft_cluster_state.hpp"
#include "kelvo/physics/solver/soft/soft_contact_constraint.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"
#include "kelvo/physics/solver/solver_records.hpp"

namespace kelvo::physics {

struct SoftBody;
struct SoftParticle;
struct CollisionMesh;
struct SoftBodySet;
struct SoftBodyCell;
struct SoftBodyMaterial;
class RigidBodySet;
class ColliderSet;
class NarrowPhase;

using geometry::Mat3;
using geometry::Quat;
using geometry::Vec3;

inline constexpr float SOFT_F32_MAX = 3.4028235e38f;
// Elements of colour 128 found no free colour; they are solved in order by
// one worker.
inline constexpr std::uint32_t SOFT_COLOURS = 129;

// A 6×6 matrix over the strain components xx, yy, zz, xy, xz, yz, column
// by column: entry (r, c) at c × 6 + r.
using Mat6 = std::array<float, 36>;
using Vec6 = std::array<float, 6>;

// m⁻¹ by cofactors, given 1 / det m: row i of the inverse is the cross
// product of the two columns of m other than i.
inline Mat3 cofactor_inverse(const Mat3& m, float inv_det) {
  return Mat3::from_rows(cross(m.cols[1], m.cols[2]) * inv_det, cross(m.cols[2], m.cols[0]) * inv_det,
                         cross(m.cols[0], m.cols[1]) * inv_det);
}

inline float& at6(Mat6& m, int r, int c) { return m[static_cast<std::size_t>(c * 6 + r)]; }
inline float at6(const Mat6& m, int r, int c) { return m[static_cast<std::size_t>(c * 6 + r)]; }

// --- element constraints

enum SoftScalarKind : std::uint8_t { SOFT_DISTANCE = 0, SOFT_BEND = 1, SOFT_VOLUME = 2 };

// One scalar constraint on two or four particles: an edge's length, a
// bend's dihedral angle or a cell's volume.
struct SoftScalarConstraint {
  std::array<std::uint32_t, 4> solver_indices{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<Vec3, 4> positions{};
  std::array<float, 4> inverse_masses{};
  std::array<Vec3, 4> gradients{};
  float impulse_min = -SOFT_F32_MAX;
  float impulse_max = SOFT_F32_MAX;
  std::uint32_t batch = 0;
  std::uint32_t element = 0;
  float rest_value = 0.f;
  float bias_rate = 0.f;
  float compliance = 0.f;
  float inverse_effective_mass = 0.f;
  // W × compliance and C × bias rate of the current pass.
  float compliance_term = 0.f;
  float bias = 0.f;
  float impulse = 0.f;
  float peak_impulse = 0.f;
  std::uint8_t particle_count = 0;
  std::uint8_t kind = SOFT_DISTANCE;
  std::uint8_t source = SOFT_DISTANCE;

  // Every slot below `particle_count` with a solver body inside the array:
  // linear velocity −= Δλ × inverse mass × gradient.
  void apply_impulse(std::span<SolverVel> velocities, float delta) const;
};

enum class SoftElasticModel : std::uint32_t { Linear = 0, NeoHookean = 1 };

// One tetrahedral cell as a finite element with six strain components.
// Both models' fields are kept; `model` says which are in use.
struct SoftElasticConstraint {
  std::array<std::uint32_t, 4> solver_indices{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<Vec3, 4> positions{};
  std::array<float, 4> inverse_masses{};
  // Rest-shape gradients: g1..g3 the rows of the inverse rest shape,
  // g0 = −(g1 + g2 + g3).
  std::array<Vec3, 4> gradients{};
  Quat rotation;
  Mat6 block{};
  Vec6 correction_limits{};
  Vec6 strains{};
  Vec6 impulses{};
  Vec6 inverse_stiffness{};
  std::uint32_t batch = 0;
  std::uint32_t element = 0;
  Mat3 inverse_rest_shape = Mat3::identity();
  Mat3 rotation_matrix = Mat3::identity();
  float volumetric_impulse = 0.f;
  SoftElasticModel model = SoftElasticModel::Linear;
  // Linear: per-component springs and the volumetric row.
  Vec6 bias_rates{};
  Vec6 compliances{};
  float volumetric_bias_rate = 0.f;
  float volumetric_compliance = 0.f;
  float volumetric_limit = SOFT_F32_MAX;
  std::array<Vec3, 4> volumetric_gradients{};
  float volumetric_compliance_term = 0.f;
  float volumetric_bias = 0.f;
  Vec6 volumetric_coupling{};
  Vec6 volumetric_response{};
  float volumetric_inverse_mass = 0.f;
  std::uint8_t volumetric_active = 0;
  // NeoHookean: the backward-Euler block and stress of the current strains.
  Mat6 implicit_block{};
  Vec6 damping{};
  Vec6 evaluated_strains{SOFT_F32_MAX, SOFT_F32_MAX, SOFT_F32_MAX, SOFT_F32_MAX, SOFT_F32_MAX, SOFT_F32_MAX};
  Vec6 stress_impulses{};
  float step = 0.f;
  float shear_stiffness = 0.f;
  float bulk_stiffness = 0.f;
  std::uint8_t inverted = 0;

  // linear velocity −= w_k (R (S g_k) + a e_k), S the symmetric matrix of
  // the strain impulses `ds` (shear halved), e the extra gradients.
  void apply_impulse(std::span<SolverVel> velocities, const Vec6& ds, const std::array<Vec3, 4>* extra,
                     float a) const;
  struct Rotated {
    std::array<Vec3, 4> velocities{};
    float extra_rate = 0.f;
  };
  // Rᵀ v_k per particle, and Σ e_k · v_k with extra gradients.
  Rotated rotated_velocities(std::span<const SolverVel> velocities, const std::array<Vec3, 4>* extra) const;
};

namespace soft_neo_hookean {
// T(r, c) = ¼ (δjk M(l,i) + δik M(l,j) + δjl M(k,i) + δil M(k,j)), (i, j)
// the index pair of component c and (k, l) that of r.
Mat6 voigt_product_tensor(const Mat3& m);
}  // namespace soft_neo_hookean

namespace soft_elastic_constraint {
// voigt_product_tensor(Σ w_k g_k g_kᵀ): the strain components' inverse mass.
Mat6 strain_inverse_mass(std::span<const Vec3> gradients, std::span<const float> inverse_masses);
// Inverse of K with the inactive components' rows and columns cut out
// (zero); the zero matrix when the rest is not positive definite.
Mat6 masked_inverse(const Mat6& k, const std::array<bool, 6>& inactive);
// The inverse by Gauss–Jordan elimination with partial pivoting (the
// largest magnitude of the column as pivot); false and the zero matrix on
// an exactly zero pivot.
bool lu_inverse(const Mat6& a, Mat6& out);
}  // namespace soft_elastic_constraint

// --- shape matching, volumes and attachments

struct SoftShapeMatchingConstraint {
  std::uint32_t form = 0;
  std::uint32_t particle = 0;
  std::uint32_t cluster = 0;
  std::uint32_t solver_index = NO_INDEX;
  Vec3 inverse_mass;
  Vec3 target_position;
  Vec3 target_velocity;
  float bias_rate = 0.f;
  float compliance = 0.f;
  Vec3 effective_mass;
  Vec3 compliance_term;
  Vec3 bias;
  Vec3 impulse;

  // linear velocity −= J ⊙ inverse mass.
  void apply_impulse(std::span<SolverVel> velocities, Vec3 j) const;
};

// Keeps the enclosed volume of one volume region of a body.
struct SoftBodyVolumeConstraint {
  std::uint64_t gradient_start = 0;
  std::uint64_t gradient_end = 0;
  std::uint32_t batch = 0;
  std::uint32_t region = 0;
  float target_volume = 0.f;
  float bias_rate = 0.f;
  float compliance = 0.f;
  float max_corrective_velocity = SOFT_F32_MAX;
  float effective_mass = 0.f;
  float compliance_term = 0.f;
  float value = 0.f;
  float impulse = 0.f;
  std::uint8_t jacobian_form = 0;
};

// Pushes apart two bodies that overlap by a volume (filled by the contact
// assembly).
struct SoftVolumeConstraint {
  std::uint8_t has_rigid = 0;
  std::uint32_t rigid_body = NO_INDEX;
  Vec3 rigid_linear_jacobian;
  Vec3 rigid_angular_jacobian;
  IndexRange entries;
  Vec3 rigid_center;
  Quat rigid_rotation;
  std::uint8_t memory_linked = 0;
  Vec3 rigid_warm_linear;
  Vec3 rigid_warm_angular;
  float target = 0.f;
  float bias_rate = 0.f;
  float softness = 0.f;
  float max_speed = SOFT_F32_MAX;
  float lambda = 0.f;
  float inv_step = 0.f;
  float remaining = 0.f;
  std::uint8_t skin_mode = 0;
  std::uint8_t warm_pending = 0;
  // With `memory_linked`: the soft side's mesh (cluster, mesh), its batch
  // and the other collider, whose skin memory takes the impulses.
  std::array<std::uint32_t, 2> memory_mesh{};
  std::uint32_t memory_batch = NO_INDEX;
  ColliderHandle memory_collider;
  ColliderHandle soft_collider;
  ColliderHandle other_collider;
  // The region's number in its soft pair's contact numbering; -1 none.
  std::int32_t contact_number = -1;
};

// Ties one particle to a point of a rigid body or to a fixed world point.
struct SoftAttachment {
  // 0: one particle; 1: a block of solver bodies weighted through the
  // set's `jacobians` (first, count, offset, the particle side's matrix).
  std::uint32_t form = 0;
  std::uint32_t block_first = 0;
  std::uint32_t block_count = 0;
  std::uint32_t block_offset = 0;
  Mat3 block_matrix = Mat3::zeros();
  std::uint32_t batch = 0;
  std::uint32_t attachment = 0;
  std::uint32_t solver_index = NO_INDEX;
  float inverse_mass = 0.f;
  // NO_INDEX: held to the fixed point `anchor`.
  std::uint32_t body_solver_index = NO_INDEX;
  // Relative to the body's centre of mass in its own axes, or the world
  // point for a fixed point.
  Vec3 anchor;
  Vec3 world_anchor;
  float bias_rate = 0.f;
  float compliance = 0.f;
  // Solve state written by `refresh`.
  Vec3 body_inverse_mass;
  geometry::SymMat3 body_inverse_inertia = geometry::SymMat3::zeros();
  Vec3 lever_arm;
  Mat3 effective = Mat3::zeros();
  Mat3 softened_inverse = Mat3::zeros();
  Vec3 bias;
  Vec3 impulse;

  // Anchor, lever arm, effective matrix and its softened inverse, and the
  // bias (zero with `zero_bias`) from the current solver bodies.
  void refresh(const SolverBodies& bodies, bool zero_bias);
  // −P to the particle side, +P at the anchor to the rigid body.
  void apply_impulse(std::span<SolverVel> velocities, std::span<const Vec3> jacobians, Vec3 p) const;
};

// --- per body and per substep group

struct SoftBodyBatch {
  std::vector<SoftClusterState> clusters;
  std::int32_t has_contact_peak = 0;
  float contact_peak = 0.f;
  SoftBody* body = nullptr;
  SoftBodyHandle body_handle;
  std::uint64_t particle_start = 0;
  std::uint64_t particle_count = 0;
  IndexRange shape_matching_range;
  IndexRange volume_range;
  float group_dt = 0.f;
  float damping_factor = 0.f;
  std::uint16_t group = 0;
  std::uint8_t immobile = 0;
  // Set (relaxed atomic store of 1) by the write-back.
  std::uint8_t rest_changed = 0;
  std::uint8_t torn = 0;
};

struct SoftSubstepGroup {
  IndexRange scalar_range;
  IndexRange elastic_range;
  IndexRange batch_range;
  IndexRange particle_range;
  IndexRange attachment_range;
  IndexRange coupling_range;
  IndexRange element_batch_range;
  IndexRange shape_matching_range;
  IndexRange volume_range;
  IndexRange overlap_volume_range;
  IndexRange contact_range;
  IndexRange contact_batch_range;
  IndexRange serial_contact_group_range;
  std::uint8_t has_damping = 0;
  std::uint8_t has_clusters = 0;
};

// Constraints of one colour: scalar items first, then elastic ones.
struct SoftElementBatch {
  std::uint64_t scalar_start = 0;
  std::uint64_t scalar_end = 0;
  std::uint64_t elastic_start = 0;
  std::uint64_t elastic_end = 0;
  std::uint64_t size() const { return (scalar_end - scalar_start) + (elastic_end - elastic_start); }
};

// The island's soft bodies as the element assembly sees them.
struct SoftAssemblyInput {
  std::span<const RigidBodyHandle> island;
  // Solver groups of the island (their body ranges and substep lengths).
  std::span<const SolverGroup> groups;
  // dt of the first group's substeps.
  float dt = 0.f;
  float max_corrective_velocity = SOFT_F32_MAX;
  const RigidBodySet* rigid_bodies = nullptr;
  SoftBodySet* soft_bodies = nullptr;
};

struct SoftConstraintsSet {
  std::vector<SoftBodyBatch> batches;
  std::vector<std::uint32_t> particle_solver_indices;
  std::vector<SoftScalarConstraint> scalar_constraints;
  std::vector<SoftElasticConstraint> elastic_constraints;
  std::vector<std::uint8_t> resweep_flags;
  std::vector<SoftElementBatch> element_batches;
  std::vector<SoftShapeMatchingConstraint> shape_matching_constraints;
  std::vector<SoftBodyVolumeConstraint> volume_constraints;
  std::vector<Vec3> volume_gradients;
  std::vector<SoftVolumeConstraint> overlap_volume_constraints;
  std::vector<SoftOverlapGradientEntry> overlap_gradient_entries;
  std::vector<SoftOverlapEntrySide> overlap_entry_sides;
  std::vector<Vec3> overlap_entry_impulses;
  std::vector<Vec3> jacobians;
  std::vector<SoftAttachment> attachments;
  std::vector<SoftSubstepGroup> groups;
  std::vector<float> group_dts;
  // Counting scratch of the assembly: per batch 129 scalar and 129 elastic
  // colour counters and one shape-matching counter.
  std::vector<std::uint64_t> scalar_counters;
  std::vector<std::uint64_t> elastic_counters;
  std::vector<std::uint64_t> shape_counters;
  // Cluster-state lists of earlier batches, kept for their capacity.
  std::vector<std::vector<SoftClusterState>> cluster_pool;
  // --- contacts (the contact assembly) and cluster couplings
  std::vector<SoftContactConstraint> contact_constraints;
  std::vector<std::uint32_t> contact_order;
  std::vector<SoftContactGroup> contact_groups;
  std::vector<SoftContactBatch> contact_batches;
  std::vector<SoftRigidCoupling> rigid_couplings;
  std::vector<SoftContactAssemblyWorkspace> workspaces;
  // Soft body handle (index, generation) → batch index.
  SoftKeyMap<std::uint32_t> batch_by_handle;
  SoftContactOrderScratch order_scratch;

  // Rebuilds the element side of the set for one island: batches (sorted
  // by substep group), particle solver indices from `particle_base` on,
  // element constraints by colour, shape-matching and volume constraints
  // and the per-group ranges. Builds a body's missing volume regions when
  // it preserves volume.
  void assemble_elements(const SoftAssemblyInput& in, std::uint64_t particle_base);
  // The attachment constraints of every group; returns the groups done.
  std::uint64_t assemble_attachments(std::span<const RigidBodyHandle> island, const RigidBodySet& rigid_bodies,
                                     std::span<const SolverGroup> solver_groups);
  // One coupling per cluster whose proxy is a solver body that moves
  // apart from the cluster, is pushed, has an ordinary collider or lies
  // in `contact_proxies` (solver indices of proxies in rigid contacts).
  void assemble_rigid_couplings(const RigidBodySet& rigid_bodies, const ColliderSet& colliders,
                                const SolverBodies& bodies, std::span<const std::uint32_t> contact_proxies);
  // Start of an iteration: each coupled proxy takes the change of its
  // cluster's motion and sits at the cluster's centre.
  void push_cluster_velocities(std::uint64_t group, SolverBodies& bodies);
  // End of an iteration: the proxy's change of velocity goes back to the
  // cluster's free particles as a rigid motion about the stored centre.
  void pull_proxy_velocities(std::uint64_t group, SolverBodies& bodies);

  std::uint64_t particle_count() const { return particle_solver_indices.size(); }
  // The solver indices of batch b's particles ("index out of bounds" when
  // its run does not lie inside the list).
  std::span<const std::uint32_t> particle_run(const SoftBodyBatch& b) const;
  std::uint64_t element_count() const { return scalar_constraints.size() + elastic_constraints.size(); }
  // Constraints of every kind (the step's solver-contact counter).
  std::uint64_t constraint_count() const {
    return element_count() + shape_matching_constraints.size() + volume_constraints.size() +
           overlap_volume_constraints.size() + attachments.size() + contact_constraints.size();
  }
};

// (bias rate, compliance) of a spring of natural frequency `frequency` Hz
// and damping ratio `ratio` over a step h.
struct SoftSpring {
  float bias_rate = 0.f;
  float compliance = 0.f;
};
SoftSpring soft_spring_softness(float frequency, float ratio, float h);
// The attachments' spring: ω = 6283185.5 rad/s, damping ratio 1.
SoftSpring soft_attachment_spring(float h);

// Entries of `a` other than `excluded` that occur in `b`, each time.
std::uint64_t count_shared_indices(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                   std::uint32_t excluded);

namespace soft_constraint_prepare {
// Fills the particles' solver bodies: pose (identity rotation, position,
// inverse mass), velocity and the per-substep increment of force and
// gravity over the group's substep length `groups[batch.group].substep_dt`.
void prepare_particle_bodies(SoftConstraintsSet& set, SolverBodies& bodies, Vec3 gravity, float dt,
                             std::span<const SolverGroup> groups);
// Cluster poses and targets, the clusters' rigid velocities, deformation
// damping and (first iteration) the volume constraints of one batch.
void prepare_batch(SoftConstraintsSet& set, std::uint64_t batch, SolverBodies& bodies, bool first_iteration);
void damp_deformation(const SoftBody& body, std::span<const std::uint32_t> solver_indices, SolverBodies& bodies,
                      float factor);
}  // namespace soft_constraint_prepare

namespace soft_constraint_solve {
// Item `item` of an element batch: first-iteration evaluation, warm start,
// one solve.
void solve_element(SoftConstraintsSet& set, const SoftElementBatch& batch, std::uint64_t item, SolverBodies& bodies,
                   bool first_iteration, bool warmstart, float warmstart_coefficient, float resweep_strain);
// One more solve of every element of the group marked over-strained.
void resweep_group(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies);
void solve_shape_matching(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies,
                          bool first_iteration, bool warmstart, float warmstart_coefficient);
void solve_volume_constraint(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies, bool warmstart,
                             float warmstart_coefficient);
void warmstart_overlap_volume(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies);
void solve_overlap_volume(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies);
void solve_attachments(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, bool relaxation,
                       bool first_iteration, bool warmstart, float warmstart_coefficient);
// "min > max, or either was NaN" unless lo ≤ hi.
float checked_clamp(float v, float lo, float hi);
}  // namespace soft_constraint_solve

// The softness of the soft contacts from spring coefficients, stiffened
// by `stiffening`, over a step h.
struct SoftContactSoftness {
  float bias_rate = 0.f;
  float factor = 1.f;
  // k of the factor 1 / (1 + k).
  float coefficient = 0.f;
};
SoftContactSoftness soft_contact_softness(SpringCoefficients spring, float stiffening, float h);

namespace soft_contact_chunks {
// The row velocity along `direction` (arm: direction × lever arm).
float relative_velocity(const SoftContactConstraint& c, std::span<const SolverVel> velocities, Vec3 direction,
                        Vec3 arm);
// Applies the impulse change `delta` of row `row` (0 normal, 1 and 2 the
// tangents); `inverse_arm` is I⁻¹ (direction × lever arm).
void apply_impulse(const SoftContactConstraint& c, std::span<SolverVel> velocities, std::span<const Vec3> jacobians,
                   int row, Vec3 direction, Vec3 inverse_arm, float delta);
// Current distance, conditioning, row masses and right-hand sides.
void refresh(SoftContactConstraint& c, const SolverBodies& bodies, const IntegrationParameters& parameters,
             bool relaxation);
// The refresh and warm start of every constraint of contact group
// `group` (what the first velocity iteration's group solve starts each
// constraint with); the solve that follows is then called without
// `first_iteration` and `warmstart`.
void warm_start_contact_group(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies,
                              const IntegrationParameters& parameters);
// The constraints of contact group `group`, in order.
void solve_contact_group(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies,
                         const IntegrationParameters& parameters, bool relaxation, bool first_iteration,
                         bool warmstart);
// Orders the contacts of substep group `group` into contact groups
// (self and fixed groups of 128 or more split by colour), batches of
// groups sharing no solver body and the serial tail.
void order_contacts(SoftConstraintsSet& set, std::uint64_t group);
}  // namespace soft_contact_chunks

// What the contact assembly reads of the world for one island.
struct SoftContactAssemblyInput {
  const IntegrationParameters* parameters = nullptr;
  const NarrowPhase* narrow_phase = nullptr;
  const ColliderSet* colliders = nullptr;
  const RigidBodySet* rigid_bodies = nullptr;
  SoftBodySet* soft_bodies = nullptr;
  std::span<const RigidBodyHandle> island;
  // The island's substep groups (body ranges and step lengths).
  std::span<const SolverGroup> schedule;
};

struct SoftContactAssembly {
  // The island's soft contacts into the set's contact constraints, by
  // substep group, with their softness; the new contact memory into the
  // meshes; each group's contacts ordered for solving.
  static void assemble(SoftConstraintsSet& set, const SoftContactAssemblyInput& in);
  // The substep group of the contact is `k`.
  static bool contact_in_group(std::span<const SolverGroup> schedule, const SoftBodyBatch& batch, std::uint64_t k,
                               const SoftContactConstraint& contact);
  // After the solve: impulses to the narrow phase's records, the meshes'
  // contact memory and the bodies' contact impulse accumulators.
  static void write_back(SoftConstraintsSet& set, NarrowPhase& narrow_phase);
};

namespace soft_contact_assembly {
struct Context {
  const SoftContactAssemblyInput* in = nullptr;
  SoftContactSoftness moving;
  SoftContactSoftness fixed;
};
// Everything the narrow phase found for the body of batch `batch`, into
// its workspace.
void assemble_body_contacts(SoftConstraintsSet& set, std::uint64_t batch, const Context& ctx,
                            SoftContactAssemblyWorkspace& ws);
// Tangents of the branchless orthonormal basis of a unit normal.
std::pair<Vec3, Vec3> contact_tangents(Vec3 n);
// Paced overlap with one other collider: the fraction of its volume to
// push this step and the memory entry the step leaves, from last step's
// entry (none for a new overlap) and the total volume now. An overlap that
// shrinks by no more than `progress_margin` of its volume counts the
// step; its push fades out between half the patience and the patience,
// after which it is stalled and pushes nothing until it shrinks by five
// margins. Patience 0 never pushes.
struct OverlapPace {
  float pace = 0.f;
  OverlapPaceMemory memory;
};
OverlapPace overlap_pace(const OverlapPaceMemory* last, ColliderHandle other, float volume, std::uint32_t patience,
                         float progress_margin);

// One side of an overlap: its soft body's particles and their solver
// indices (the run). A side without particles has no soft body.
struct OverlapSide {
  const std::vector<SoftParticle>* particles = nullptr;
  std::span<const std::uint32_t> run;
};
// What the overlap pushes against on the counter side.
struct OverlapCounter {
  // The counter side is a rigid body with a solver body.
  bool rigid = false;
  Quat rotation;
  std::uint32_t solver_index = NO_INDEX;
  Vec3 center;
};
// Turns the enabled overlap regions of the mesh against collider `other`
// into overlap volume seeds of the workspace, with their pace (paced
// mode) or warm start (skin mode) from the mesh's memory of the last
// step; the new memory goes into the workspace's current contact state.
// `swapped` reads each region with its two sides exchanged and its
// direction negated. Returns the patch samples (centroid, direction) of
// the regions with a direction, in `ws.patch_scratch`.
const std::vector<SoftOverlapPatch>& build_volume_constraints(
    const IntegrationParameters& parameters, SoftContactAssemblyWorkspace& ws, const CollisionMesh& mesh,
    ColliderHandle other, const OverlapSide& region_side, const OverlapSide& counter_side,
    const OverlapCounter& counter, bool skin, std::span<const SoftOverlapRegion> regions, bool swapped,
    std::int32_t first_contact_number);
// The usable entries of one side (a solver body and a positive inverse
// mass) appended to the workspace's seed lists.
void collect_region_particles(const OverlapSide& side, std::uint8_t side_code,
                              std::span<const SoftOverlapEntry> entries, SoftContactAssemblyWorkspace& ws);
}  // namespace soft_contact_assembly

namespace soft_constraint_writeback {
// Element items [first, end): scalar constraints, then elastic ones.
void write_back_elements(SoftConstraintsSet& set, std::uint64_t first, std::uint64_t end, float dt);
void write_back_particles(SoftConstraintsSet& set, std::uint64_t batch, const SolverBodies& bodies, float dt);
void write_back_bodies(SoftConstraintsSet& set);
// Largest eigenvalue of ½(U P + (U P)ᵀ) − I, U = I + the strains.
float cell_principal_strain(const Vec6& strains, const Mat3& plastic_matrix);
// Creeps the cell's rest shape towards its strain; true when the plastic
// matrix moved by more than 1e-4.
bool cell_plastic_flow(SoftBodyCell& cell, const Vec6& strains, bool inverted, const std::array<Vec3, 4>& undeformed,
                       const SoftBodyMaterial& material, float dt);
}  // namespace soft_constraint_writeback

}  // namespace kelvo::physics
