// Impulse-joint builders: generate, per-substep update with warm start,
// impulse refresh of kept builders, and the impulse write-back.

#include "kelvo/physics/solver/joint_builder.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

constexpr std::uint8_t LINEAR_AXES = 0x07;
constexpr std::uint8_t ANGULAR_AXES = 0x38;
// Impulses saved between substeps; a joint has at most 12 rows, so this
// never truncates.
constexpr std::size_t WARMSTART_SAVE = 24;

// Stops the program when the handle has no body, so callers can use the reference without a check.
const RigidBody& body_or_stop(const RigidBodySet& bodies, RigidBodyHandle h) {
  const RigidBody* b = bodies.get(h);
  if (b == nullptr) fw::fatal("No element at index");
  return *b;
}

std::array<HalfAngleLimit, 3> half_angle_limits_of(const GenericJoint& j) {
  std::array<HalfAngleLimit, 3> out;
  for (std::size_t a = 0; a < 3; ++a) out[a] = HalfAngleLimit::from_limits(j.limits[3 + a].min, j.limits[3 + a].max);
  return out;
}

// The pose and mass data of a solver body; an index past the arrays is a
// body that does not move (identity pose, zero mass data).
SolverPose pose_of(const SolverBodies& sb, std::uint32_t i) { return i < sb.poses.size() ? sb.poses[i] : SolverPose{}; }

// The pose's origin is the centre of mass, so the local frame must already be expressed relative
// to that centre; both generate functions prepare it that way.
Isometry world_frame(const SolverPose& p, const Isometry& local) { return Isometry{p.rotation, p.center} * local; }

void check_axis(std::uint64_t axis) {
  if (axis > 5) fw::fatal("index out of bounds: the len is 6 but the index is " + std::to_string(axis));
}

// Stores one solved impulse in the joint it came from, at the slot named by the row's writeback
// kind and axis. Lanes or rows carrying NO_JOINT are skipped before the id is used as an index.
void write_one(WritebackId w, std::uint64_t joint_id, float impulse, ImpulseJointSet& joints) {
  if (joint_id == NO_JOINT) return;
  if (joint_id >= joints.graph().edge_count())
    fw::fatal("index out of bounds: the len is " + std::to_string(joints.graph().edge_count()) +
              " but the index is " + std::to_string(joint_id));
  if (w.kind == WritebackKind::Nothing) return;
  check_axis(w.axis);
  ImpulseJoint& j = joints.joint_at_mut(static_cast<std::uint32_t>(joint_id));
  switch (w.kind) {
    case WritebackKind::AxisImpulse: j.impulses[w.axis] = impulse; break;
    case WritebackKind::LimitImpulse: j.data.limits[w.axis].impulse = impulse; break;
    case WritebackKind::MotorImpulse: j.data.motors[w.axis].impulse = impulse; break;
    case WritebackKind::Nothing: break;
  }
}

}  // namespace

// Other kinds of body return false even with zero inverse inertia, so their joints keep their
// angular rows.
bool soft_frame_without_inertia(const RigidBody& b) {
  if (b.kind != RigidBodyKind::ClusterProxy) return false;
  const geometry::SymMat3& m = b.effective_world_inv_inertia;
  // A NaN entry counts as non-zero.
  return m.m11 == 0.f && m.m12 == 0.f && m.m13 == 0.f && m.m22 == 0.f && m.m23 == 0.f && m.m33 == 0.f;
}

// Locks take precedence over limits and motors on the same axis. Coupled free axes collapse to one
// row per linear or angular group, separately for limits and motors. Locked 0x07, limited 0x08,
// motorised 0x09 and nothing coupled give 3 + 1 + 1 = 5, as the motor on locked axis 0 is dropped;
// limits on 0x07 with 0x07 coupled give one row.
std::uint64_t joint_row_count(std::uint8_t locked, std::uint8_t limited, std::uint8_t motorised, std::uint8_t coupled) {
  const std::uint8_t free_limit = limited & ~locked;
  const std::uint8_t free_motor = motorised & ~locked;
  auto any = [](unsigned bits) -> std::uint64_t { return bits != 0 ? 1 : 0; };
  return static_cast<std::uint64_t>(std::popcount(locked)) +
         static_cast<std::uint64_t>(std::popcount(static_cast<std::uint8_t>(free_limit & ~coupled))) +
         static_cast<std::uint64_t>(std::popcount(static_cast<std::uint8_t>(free_motor & ~coupled))) +
         any(free_motor & coupled & ANGULAR_AXES) + any(free_motor & coupled & LINEAR_AXES) +
         any(free_limit & coupled & ANGULAR_AXES) + any(free_limit & coupled & LINEAR_AXES);
}

// --- one joint

void JointBuilder::generate(const ImpulseJointSet& joints, const RigidBodySet& bodies, std::uint64_t joint_id,
                            JointBuilder& out, std::uint64_t& row_counter) {
  // The builder takes its own copy of the joint's settings and impulses, so update can run each
  // substep without going back to the joint set.
  const ImpulseJoint& j = joints.joint_at(static_cast<std::uint32_t>(joint_id));
  const RigidBody& b1 = body_or_stop(bodies, j.body1);
  const RigidBody& b2 = body_or_stop(bodies, j.body2);
  out.limits_ang = half_angle_limits_of(j.data);
  out.joint = j.data;
  out.joint_id = joint_id;
  // Each builder claims a contiguous run of rows. Starting at 10 with five rows, first_row is 10
  // and the next builder starts at 15.
  out.first_row = row_counter;
  out.axis_impulses = j.impulses;
  out.solver_body1 = j.solver_bodies[0];
  out.solver_body2 = j.solver_bodies[1];
  const auto [f1, f2] = joint_frames_in_solver_space(j.data.local_frame1, j.data.local_frame2, b1, b2);
  // The converted frames replace those copied with j.data, so this has to come after that copy.
  out.joint.local_frame1 = f1;
  out.joint.local_frame2 = f2;
  // A soft-body cluster frame that cannot turn takes no angular rows.
  if (soft_frame_without_inertia(b1) || soft_frame_without_inertia(b2)) {
    out.joint.locked_axes &= LINEAR_AXES;
    out.joint.limit_axes &= LINEAR_AXES;
    out.joint.motor_axes &= LINEAR_AXES;
    out.joint.coupled_axes &= LINEAR_AXES;
  }
  // Counted after the angular masks are cut, so the claimed run matches the rows this builder will
  // produce.
  row_counter += out.row_count();
}

// Rebuilds this joint's rows from the current poses and returns how many were built. Impulses are
// seeded from the stored joint impulses at substep 0 and from the preceding contents of the rows
// at later substeps.
std::size_t JointBuilder::update(const IntegrationParameters& params, std::uint64_t substep, bool warmstart_joints,
                                 float warmstart_coefficient, const SolverBodies& solver_bodies,
                                 std::span<JointRow> rows) const {
  const SolverPose p1 = pose_of(solver_bodies, solver_body1);
  const SolverPose p2 = pose_of(solver_bodies, solver_body2);
  const Isometry frame1 = world_frame(p1, joint.local_frame1);
  const Isometry frame2 = world_frame(p2, joint.local_frame2);
  const JointBody body1{p1.inv_inertia, p1.inv_mass, p1.center, solver_body1};
  const JointBody body2{p2.inv_inertia, p2.inv_mass, p2.center, solver_body2};
  // A first_row equal to the size passes and yields an empty span, which suits a builder without
  // rows at the end.
  if (first_row > rows.size())
    fw::fatal("index out of bounds: the len is " + std::to_string(rows.size()) + " but the index is " +
              std::to_string(first_row));
  const std::span<JointRow> mine = rows.subspan(first_row);

  std::array<float, WARMSTART_SAVE> saved{};
  std::size_t saved_count = 0;
  // The rows are about to be rebuilt in place, so their impulses are set aside first. At substep 0
  // the rows hold nothing from this step and are not read.
  if (warmstart_joints && substep > 0) {
    saved_count = std::min({static_cast<std::size_t>(row_count()), mine.size(), WARMSTART_SAVE});
    for (std::size_t i = 0; i < saved_count; ++i) saved[i] = mine[i].impulse;
  }
  const std::size_t n = JointRow::build_joint_rows(params, joint_id, body1, body2, frame1, frame2, joint, limits_ang, mine);
  if (!warmstart_joints) return n;
  for (std::size_t i = 0; i < n; ++i) {
    JointRow& r = mine[i];
    if (substep > 0) {
      // Impulses are matched by position, which relies on the rows coming out in the same order at
      // each substep. A row beyond the saved ones starts from zero.
      r.impulse = (i < saved_count ? saved[i] : 0.f) * warmstart_coefficient;
      continue;
    }
    // At the first substep the seed is looked up by writeback kind and axis instead of by
    // position. A stored impulse of 2 with a coefficient of 0.5 starts the row at 1.
    float stored = 0.f;
    switch (r.writeback.kind) {
      case WritebackKind::AxisImpulse: stored = axis_impulses[r.writeback.axis]; break;
      case WritebackKind::LimitImpulse: stored = joint.limits[r.writeback.axis].impulse; break;
      case WritebackKind::MotorImpulse: stored = joint.motors[r.writeback.axis].impulse; break;
      case WritebackKind::Nothing: stored = 0.f; break;
    }
    r.impulse = warmstart_coefficient * stored;
  }
  return n;
}

// Brings a kept builder up to date without regenerating it. Frames, axis masks, limit ranges and
// first_row stay as generate left them, so a change to any of those needs a new generate.
void JointBuilder::refresh_impulses(const ImpulseJoint& j) {
  axis_impulses = j.impulses;
  for (std::size_t a = 0; a < 6; ++a) {
    joint.limits[a].impulse = j.data.limits[a].impulse;
    joint.motors[a].impulse = j.data.motors[a].impulse;
  }
}

// --- four joints

std::uint64_t SimdJointBuilder::row_count() const {
  // free_limits never contains a locked bit, so counting the union equals adding the two counts.
  return static_cast<std::uint64_t>(std::popcount(static_cast<std::uint8_t>(locked | free_limits)));
}

void SimdJointBuilder::generate(const ImpulseJointSet& joints, const RigidBodySet& bodies,
                                const std::array<std::uint64_t, JOINT_LANES>& joint_ids, SimdJointBuilder& out,
                                std::uint64_t& row_counter) {
  const ImpulseJoint& first = joints.joint_at(static_cast<std::uint32_t>(joint_ids[0]));
  // The axis masks come from the first joint and apply to the four lanes together, so the joints
  // grouped here must agree on them. Frames, limit values and softness are gathered per lane.
  out.locked = first.data.locked_axes;
  out.free_limits = first.data.limit_axes & ~first.data.locked_axes;
  out.joint_ids = joint_ids;
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    const ImpulseJoint& j = joints.joint_at(static_cast<std::uint32_t>(joint_ids[k]));
    const RigidBody& b1 = body_or_stop(bodies, j.body1);
    const RigidBody& b2 = body_or_stop(bodies, j.body2);
    // A side without a solver body keeps its frame in world space.
    auto to_solver = [](const Isometry& f, const RigidBody& b, std::uint32_t solver_index) {
      // update gives such a side the identity pose, which leaves this world-space frame unchanged.
      // For a side with a solver body the frame is shifted to be relative to the centre of mass: a
      // translation of (1, 0, 0) with the centre at (0.25, 0, 0) becomes (0.75, 0, 0).
      if (solver_index == NO_INDEX) return b.position * f;
      return Isometry{f.rotation, f.translation - b.local_mass_properties.local_com};
    };
    out.local_frame1[k] = to_solver(j.data.local_frame1, b1, j.solver_bodies[0]);
    out.local_frame2[k] = to_solver(j.data.local_frame2, b2, j.solver_bodies[1]);
    out.solver_body1[k] = j.solver_bodies[0];
    out.solver_body2[k] = j.solver_bodies[1];
    out.softness[k] = j.data.softness;
    for (std::size_t a = 0; a < 3; ++a) {
      // Linear axes without a free limit get default limits rather than the joint's own values.
      // The angular half-angle limits are computed regardless of the mask.
      const bool gathered = (out.free_limits & (1u << a)) != 0;
      out.linear_limits[a][k] =
          gathered ? JointLinearLimits{j.data.limits[a].min, j.data.limits[a].max} : JointLinearLimits{};
      out.limits_ang[a][k] = HalfAngleLimit::from_limits(j.data.limits[3 + a].min, j.data.limits[3 + a].max);
    }
    // Mass data and centre are placeholders until update fills them in; the solver index is
    // already final.
    out.body1[k] = JointBody{geometry::SymMat3::zeros(), Vec3{}, Vec3{}, j.solver_bodies[0]};
    out.body2[k] = JointBody{geometry::SymMat3::zeros(), Vec3{}, Vec3{}, j.solver_bodies[1]};
  }
  // Reads joint_ids and free_limits from out, so both must be set before this call.
  out.refresh_impulses(joints);
  out.first_row = row_counter;
  row_counter += joint_row_count(first.data.locked_axes, first.data.limit_axes, first.data.motor_axes,
                                 first.data.coupled_axes);
}

// Collects the impulses lane by lane for the first substep's warm start. Limit impulses on axes
// without a free limit are stored as zero, and motor impulses are not gathered.
void SimdJointBuilder::refresh_impulses(const ImpulseJointSet& joints) {
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    const ImpulseJoint& j = joints.joint_at(static_cast<std::uint32_t>(joint_ids[k]));
    for (std::size_t a = 0; a < 6; ++a) {
      axis_impulses[a][k] = j.impulses[a];
      limit_impulses[a][k] = (free_limits & (1u << a)) != 0 ? j.data.limits[a].impulse : 0.f;
    }
  }
}

// Does for four joints what JointBuilder::update does for one, but also caches body data in the
// builder, so it is not const.
std::size_t SimdJointBuilder::update(const IntegrationParameters& params, std::uint64_t substep,
                                     bool warmstart_joints, float warmstart_coefficient,
                                     const SolverBodies& solver_bodies, std::span<SimdJointRow> rows) {
  // Bodies without a solver entry stand still at the identity.
  static const SolverPose STILL{};
  auto pose = [&](std::uint32_t i) -> const SolverPose& {
    return i < solver_bodies.poses.size() ? solver_bodies.poses[i] : STILL;
  };
  std::array<Isometry, JOINT_LANES> frame1;
  std::array<Isometry, JOINT_LANES> frame2;
  for (std::size_t k = 0; k < JOINT_LANES; ++k) {
    const SolverPose& p1 = pose(solver_body1[k]);
    const SolverPose& p2 = pose(solver_body2[k]);
    // Inverse mass and inertia are read at substep 0 and reused afterwards, so that substep has to
    // run first; later ones would otherwise work with the zeros or old values still held. Centres
    // and frames are refreshed each time.
    if (substep == 0) {
      body1[k].inv_inertia = p1.inv_inertia;
      body1[k].inv_mass = p1.inv_mass;
      body2[k].inv_inertia = p2.inv_inertia;
      body2[k].inv_mass = p2.inv_mass;
    }
    frame1[k] = world_frame(p1, local_frame1[k]);
    frame2[k] = world_frame(p2, local_frame2[k]);
    body1[k].world_com = p1.center;
    body2[k].world_com = p2.center;
  }
  if (first_row > rows.size())
    fw::fatal("index out of bounds: the len is " + std::to_string(rows.size()) + " but the index is " +
              std::to_string(first_row));
  const std::span<SimdJointRow> mine = rows.subspan(first_row);
  // Four-lane blocks hold locks and limits only: at most six rows.
  std::array<LaneF32, 6> saved;
  std::size_t saved_count = 0;
  // As in the single-joint update, the impulses must be read out before the rows are rebuilt over
  // them.
  if (warmstart_joints && substep > 0) {
    saved_count = std::min({static_cast<std::size_t>(row_count()), mine.size(), saved.size()});
    for (std::size_t i = 0; i < saved_count; ++i) saved[i] = mine[i].impulse;
  }
  const std::size_t n = SimdJointRow::build_joint_rows(params, joint_ids, body1, body2, frame1, frame2, locked,
                                                       free_limits, linear_limits, limits_ang, softness, mine);
  if (!warmstart_joints) return n;
  for (std::size_t i = 0; i < n; ++i) {
    SimdJointRow& r = mine[i];
    for (std::size_t k = 0; k < JOINT_LANES; ++k) {
      // Later substeps reuse the saved impulse of the same row and lane, while substep 0 looks it
      // up by axis. A row of another writeback kind keeps the impulse it was built with at substep
      // 0.
      if (substep > 0) {
        r.impulse[k] = (i < saved_count ? saved[i][k] : 0.f) * warmstart_coefficient;
      } else if (r.writeback.kind == WritebackKind::AxisImpulse) {
        r.impulse[k] = axis_impulses[r.writeback.axis][k] * warmstart_coefficient;
      } else if (r.writeback.kind == WritebackKind::LimitImpulse) {
        r.impulse[k] = limit_impulses[r.writeback.axis][k] * warmstart_coefficient;
      }
    }
  }
  return n;
}

// --- write-back

void write_back_joint_impulses(const JointRow& row, ImpulseJointSet& joints) {
  write_one(row.writeback, row.joint_id, row.impulse, joints);
}

// The lanes share one writeback kind and axis but have their own joint id and impulse, so each is
// stored separately and a NO_JOINT lane is passed over.
void write_back_joint_impulses(const SimdJointRow& row, ImpulseJointSet& joints) {
  for (std::size_t k = 0; k < JOINT_LANES; ++k) write_one(row.writeback, row.joint_id[k], row.impulse[k], joints);
}

}  // namespace kelvo::physics
