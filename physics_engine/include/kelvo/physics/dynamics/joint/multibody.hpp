#pragma once
// A reduced-coordinate articulation: a tree of links, each one rigid body
// of the body set, attached to its parent link (the root: to the world) by
// a joint whose unlocked axes are the link's degrees of freedom. Every
// per-degree-of-freedom quantity (velocities, damping, armature, joint
// friction, accelerations) is one vector with the links' blocks
// concatenated in link order; `assembly_id` is a link's first entry.
//
// Structure (joints, poses, jacobian columns) lives in multibody.cpp,
// the mass matrices and accelerations in multibody_dynamics.cpp, link
// poses, velocities and constraint jacobians in multibody_kinematics.cpp.
//
// Cost: the mass matrices are stored dense but factorised along the tree
// (O(n·depth²), solves O(n·depth)); storage is kept between steps and only
// resized when dof_count or the link count changes.
// Failure: broken tree invariants are internal errors (fatal stops).

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelvo/geometry/math/dmatrix.hpp"
#include "kelvo/geometry/math/spatial_vector.hpp"
#include "kelvo/physics/dynamics/joint/generic_joint.hpp"
#include "kelvo/physics/dynamics/joint/tree_factorization.hpp"

namespace kelvo::physics {

class RigidBodySet;

using geometry::DMatrix;
using geometry::DVector;
using geometry::MatRef;
using geometry::MatView;
using geometry::SpatialVector;

inline constexpr std::size_t SPATIAL_DIM = 6;
inline constexpr std::uint8_t ANGULAR_AXES_MASK = 0x38;

// Which degrees of freedom are taken out of the mass matrices (those of
// kinematic joints): entries from `start` on are packed with the kept ones
// whose source positions `indices` lists. `start` all ones: nothing is
// removed and every gather leaves its input alone.
struct DofGather {
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::vector<std::size_t> indices;
  std::uint32_t start = NONE;

  void clear() {
    start = NONE;
    indices.clear();
  }
  // The dimension left after gathering an n-entry vector.
  std::size_t effective_dim(std::size_t n) const { return start == NONE ? n : start + indices.size(); }
  // Vectors are column views. Entries from the effective dimension on end
  // at 0; `scatter_vector` is the inverse (removed entries end at 0).
  void gather_vector(const MatView& v) const;
  void scatter_vector(const MatView& v) const;
  void gather_rows(const MatView& m) const;
  // Stops when a destination column is its own source (a listed degree of
  // freedom that does not move).
  void gather_columns(const MatView& m) const;
};

// A subtree's spatial inertia at one point, world axes: linear block,
// linear-by-angular coupling, angular block (both blocks symmetric), and
// the velocity-linearised gyroscopic terms × dt (angular only; a point
// shift leaves them unchanged).
struct CompositeInertia {
  geometry::Mat3 lin;
  geometry::Mat3 coupling;
  geometry::Mat3 ang;
  geometry::Mat3 gyro;
};

// A link's joint: the generic description plus its generalised state.
struct MultibodyJoint {
  Quat joint_rotation;
  GenericJoint data;
  std::array<float, 6> coordinates{};
  std::array<float, 6> spring_stiffness{};
  std::array<float, 6> spring_rest{};
  bool kinematic = false;

  MultibodyJoint() = default;
  MultibodyJoint(const GenericJoint& joint, bool is_kinematic = false)  // NOLINT: a description is a joint
      : data(joint), kinematic(is_kinematic) {}

  std::size_t dof_count() const;
  std::size_t free_linear_count() const;
  // True for the angular patterns the articulation can integrate: all
  // three angular axes free, exactly one, or none.
  static bool supported_angular_pattern(std::uint8_t locked_axes);

  Isometry link_pose_in_parent() const;
  // Writes the joint's columns (6 × dof_count, zeroed by the caller)
  // expressed in `rotation`.
  void fill_jacobian(Quat rotation, const MatView& out) const;
  // The velocity the joint adds, in its first frame's axes; `dof_values`
  // starts at the joint's first degree of freedom.
  SpatialVector local_velocity(const MatRef& dof_values) const;
  // Default damping of a new joint: 0.1 on each free angular degree of
  // freedom, 0 on the linear ones.
  void initial_damping(const MatView& out) const;
  void set_free_pose(const Isometry& pose) {
    coordinates[0] = pose.translation.x;
    coordinates[1] = pose.translation.y;
    coordinates[2] = pose.translation.z;
    joint_rotation = pose.rotation;
  }
  // Advances the coordinates by `dof_velocities` × dt (one substep).
  void integrate(float dt, const MatRef& dof_velocities);
  // Puts the free axes at fraction t of the way from an earlier state
  // (`start_coordinates`, `start_rotation`) to the present one: linear
  // coordinates and angles linearly, a ball's rotation by normalised
  // linear interpolation.
  void interpolate_from(const std::array<float, 6>& start_coordinates, Quat start_rotation, float t);
};

struct MultibodyLink {
  RigidBodyHandle body;
  // Index of the parent link; 0 for the root (the root is always link 0).
  std::uint32_t parent = 0;
  MultibodyJoint joint;
  Isometry world_pose;
  Isometry parent_pose;
  std::uint32_t index = 0;
  std::uint32_t assembly_id = 0;
  SpatialVector joint_world_velocity;
  // Parent body's centre of mass → joint anchor, and anchor → this body's
  // centre of mass, in world axes.
  Vec3 anchor_offset;
  Vec3 com_offset;
};

// coordinate(link2, axis2) = ratio × coordinate(link1, axis1) + offset.
struct CoordinateCoupling {
  std::uint32_t link1 = 0;
  std::uint32_t dof1 = 0;
  std::uint32_t axis1 = 0;
  std::uint32_t link2 = 0;
  std::uint32_t dof2 = 0;
  std::uint32_t axis2 = 0;
  float ratio = 1.f;
  float offset = 0.f;
  friend constexpr bool operator==(const CoordinateCoupling&, const CoordinateCoupling&) = default;
};

struct Multibody {
  std::vector<MultibodyLink> links;
  DVector velocities;
  DVector damping;
  DVector armature;
  DVector frictions;
  DVector accelerations;
  std::vector<DMatrix> link_jacobians;
  DMatrix solver_mass;
  TreeFactorization solver_mass_lu;
  DMatrix acceleration_mass;
  TreeFactorization acceleration_mass_lu;
  DofGather removed_dofs;
  // Each kept degree of freedom's nearest kept ancestor (compacted
  // indices, NONE at the root): the tree both factorisations follow.
  std::vector<std::uint32_t> dof_parents;
  std::vector<std::uint32_t> link_last_dofs;
  std::vector<CoordinateCoupling> couplings;
  std::vector<SpatialVector> link_accelerations;
  std::vector<DMatrix> coriolis_linear;
  std::vector<DMatrix> coriolis_angular;
  // Scratch of the assembly, per link: its subtree's spatial inertia at
  // its jacobian point, and its subtree's Coriolis impulses (6 × dof_count,
  // the columns of the link's path), both summed from the leaves up.
  std::vector<CompositeInertia> composites;
  std::vector<DMatrix> coriolis_composite;
  std::uint32_t dof_count = 0;
  std::uint32_t solver_offset = 0;
  bool root_dynamic = false;
  bool self_contacts = true;
  // Whether the step has warned that a non-root link is not dynamic; reset
  // once the multibody is placed again.
  bool link_kind_warned = false;
  // Scratch of the accelerations' energy test, kept between steps so that
  // fast steps do not allocate.
  struct EnergyScratch {
    DVector forces, rhs, v, a, r;
  } energy;
  DMatrix joint_scratch;
  // Every link's joint state when the current substep began, so that a
  // link stopped by continuous collision detection can take the whole
  // articulation back along its motion (kept between steps).
  struct JointStart {
    std::array<float, 6> coordinates{};
    Quat rotation;
    std::uint8_t locked_axes = 0;
  };
  std::vector<JointStart> substep_start;

  Multibody() = default;
  explicit Multibody(bool self_contacts_allowed) : self_contacts(self_contacts_allowed) {}
  // One link, `body`, on a free root joint (6 degrees of freedom).
  static Multibody new_rooted(RigidBodyHandle body);

  // Hangs `other` (consumed) under `parent_link` through `joint`; its old
  // root joint and that joint's entries are dropped.
  void attach_subtree(Multibody other, std::uint32_t parent_link, const MultibodyJoint& joint);
  // Cuts at the joint of link `t`: link 0 and link t become roots (fixed
  // joints at their current poses) of separate multibodies, every other
  // link follows its parent. Results in the order their roots were met.
  std::vector<Multibody> split_at_link(std::uint32_t t) const;
  void add_coupling(const CoordinateCoupling& c) { couplings.push_back(c); }

  // --- dynamics
  void assemble_mass_matrix(float dt, const RigidBodySet& bodies);
  void compute_accelerations(float dt, const RigidBodySet& bodies);

  // --- kinematics
  // Root joint follows the root body's type (free when dynamic, fixed
  // otherwise), then poses, offsets and link jacobians from the joints.
  // False, with nothing changed, when a non-root link's body is not
  // dynamic (no rule places such a link).
  bool forward_kinematics(const RigidBodySet& bodies, bool take_body_pose);
  void write_link_poses(RigidBodySet& bodies, bool update_mass, bool next_only) const;
  // Records every joint's state in `substep_start`.
  void remember_substep_start();
  // Moves every joint to fraction t between `substep_start` and its
  // present state (a joint whose shape changed since, or one not
  // remembered, stays), places the links and writes their next poses.
  // This is how a clamp of one link's end pose reaches the reduced
  // coordinates: the next step's forward kinematics would otherwise put
  // the link back where its joints say. False (nothing changed) when the
  // links cannot be placed.
  bool rewind_substep(float t, RigidBodySet& bodies);
  void update_link_velocities(RigidBodySet& bodies);
  // Writes J (row) at `position` and M⁻¹Jᵀ right after it, advances
  // `position` by 2 × dof_count; returns (J·M⁻¹Jᵀ, J·velocities).
  std::pair<float, float> point_jacobian(std::uint32_t link, Vec3 unit_force, Vec3 unit_torque, std::size_t& position,
                                         DVector& jacobians) const;
  void two_link_jacobian(std::uint32_t link_a, Vec3 force_a, Vec3 torque_a, std::uint32_t link_b, Vec3 force_b,
                         Vec3 torque_b, std::size_t& position, DVector& jacobians) const;
  // `v` (dof_count entries) replaced by M⁻¹·v with the factorised solver
  // mass on the kept degrees of freedom; removed ones become 0.
  void solve_with_solver_mass(const MatView& v) const;
};

}  // namespace kelvo::physics
