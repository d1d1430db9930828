// Multibody structure: the degree-of-freedom bookkeeping of joints, their
// pose, jacobian columns and local velocity, and the assembly and
// splitting of whole articulations.

#include "kelvo/physics/dynamics/joint/multibody.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

namespace {

// Bits 0 to 2 of an axis mask are the linear axes; the angular ones follow in bits 3 to 5.
constexpr std::uint8_t LINEAR_AXES_MASK = 0x07;

Vec3 axis_unit(std::size_t i) {
  Vec3 v;
  if (i == 0) v.x = 1.f;
  if (i == 1) v.y = 1.f;
  if (i == 2) v.z = 1.f;
  return v;
}

void set_component(Vec3& v, std::size_t i, float x) {
  if (i == 0) v.x = x;
  if (i == 1) v.y = x;
  if (i == 2) v.z = x;
}

float component(Vec3 v, std::size_t i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// Set bits of a six-axis mask. The build targets processors without a
// population-count instruction, where std::popcount is a library call;
// the degree-of-freedom counts are asked for on every link of every pass.
constexpr std::array<std::uint8_t, 64> AXIS_COUNTS = [] {
  std::array<std::uint8_t, 64> t{};
  for (unsigned m = 0; m < 64; ++m) t[m] = static_cast<std::uint8_t>(std::popcount(m));
  return t;
}();
// Masking to six bits keeps the index inside the 64-entry table.
std::size_t axis_count(unsigned mask) { return AXIS_COUNTS[mask & 0x3fu]; }

[[noreturn]] void two_free_angular_axes() { fw::fatal("not yet implemented"); }

// The free angular axis (0..2) of a hinge-type joint.
std::size_t hinge_axis(std::uint8_t locked) {
  // With 0x2f locked, bit 4 is the only free one, and 4 − 3 gives axis 1, y. At least one angular
  // axis must be free, or the result is no axis at all; callers here ask only when exactly one is.
  const unsigned free_angular = static_cast<unsigned>(~locked) & ANGULAR_AXES_MASK;
  return static_cast<std::size_t>(std::countr_zero(free_angular)) - 3;
}

std::size_t free_angular_count(std::uint8_t locked) {
  return axis_count(static_cast<unsigned>(~locked) & ANGULAR_AXES_MASK);
}

// Copies `n` entries of `src` from `from` into `dst` at `to`.
void copy_block(const DVector& src, std::size_t from, DVector& dst, std::size_t to, std::size_t n) {
  if (n == 0) return;
  dst.rows(to, n).copy_from(src.rows(from, n));
}

// These vectors are indexed by the same degree-of-freedom offsets, so they must change length
// together.
void resize_vectors(Multibody& m, std::size_t n) {
  m.velocities.resize_keep(n);
  m.damping.resize_keep(n);
  m.armature.resize_keep(n);
  m.frictions.resize_keep(n);
  m.accelerations.resize_keep(n);
}

}  // namespace

// --- degree-of-freedom gathers

void DofGather::gather_vector(const MatView& v) const {
  if (start == NONE) return;
  // Packs the chosen entries from start onward. Going upward is sound when indices ascend and lie
  // at or beyond their target: with start 2 and indices {3, 5}, v[3] is read into v[2] before v[5]
  // overwrites it.
  for (std::size_t k = 0; k < indices.size(); ++k) v[start + k] = v[indices[k]];
  for (std::size_t i = effective_dim(v.len()); i < v.len(); ++i) v[i] = 0.f;
}

void DofGather::scatter_vector(const MatView& v) const {
  if (start == NONE) return;
  // Undoes the packing from the back: for start 2 and indices {3, 5}, v[3] returns to v[5] before
  // v[2] returns to v[3]. Forward order would overwrite v[3] too early.
  for (std::size_t k = indices.size(); k-- > 0;) {
    v[indices[k]] = v[start + k];
    v[start + k] = 0.f;
  }
}

void DofGather::gather_rows(const MatView& m) const {
  if (start == NONE) return;
  for (std::size_t k = 0; k < indices.size(); ++k) m.row(start + k).copy_from(m.row(indices[k]));
  const std::size_t d = effective_dim(m.nrows());
  if (d < m.nrows()) m.rows(d, m.nrows() - d).fill(0.f);
}

void DofGather::gather_columns(const MatView& m) const {
  if (start == NONE) return;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    // The copy needs distinct source and target columns, so an index equal to its packed place is
    // fatal.
    if (indices[k] == start + k) fw::fatal("Internal error: a gathered column is its own source.");
    m.column(start + k).copy_from(m.column(indices[k]));
  }
  const std::size_t d = effective_dim(m.ncols());
  if (d < m.ncols()) m.columns(d, m.ncols() - d).fill(0.f);
}

// --- joints

std::size_t MultibodyJoint::dof_count() const {
  // Each locked axis removes one degree of freedom: a hinge with five locked bits keeps 1.
  return SPATIAL_DIM - axis_count(data.locked_axes);
}

std::size_t MultibodyJoint::free_linear_count() const {
  return axis_count(static_cast<unsigned>(~data.locked_axes) & LINEAR_AXES_MASK);
}

// False for exactly two free angular axes, the count at which the jacobian, velocity, integration
// and interpolation methods stop fatally.
bool MultibodyJoint::supported_angular_pattern(std::uint8_t locked_axes) {
  return free_angular_count(locked_axes) != 2;
}

Isometry MultibodyJoint::link_pose_in_parent() const {
  Isometry t = Isometry::from_rotation(joint_rotation) * data.local_frame2.inverse();
  for (std::size_t i = 0; i < 3; ++i)
    if ((data.locked_axes & (1u << i)) == 0) set_component(t.translation, i, component(t.translation, i) + coordinates[i]);
  return data.local_frame1 * t;
}

// Free linear axes fill the first columns in rows 0 to 2, angular ones follow in rows 3 to 5. With
// 0x1e locked, column 0 is the rotated x axis and column 1 the rotated z axis. Other entries are
// not written and keep what out held.
void MultibodyJoint::fill_jacobian(Quat rotation, const MatView& out) const {
  std::size_t c = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((data.locked_axes & (1u << i)) != 0) continue;
    const Vec3 a = rotation.rotate(axis_unit(i));
    out(0, c) = a.x;
    out(1, c) = a.y;
    out(2, c) = a.z;
    ++c;
  }
  const std::size_t free_ang = free_angular_count(data.locked_axes);
  if (free_ang == 0) return;
  if (free_ang == 2) two_free_angular_axes();
  const geometry::Mat3 r = rotation.to_mat3();
  const auto put = [&](std::size_t col, Vec3 v) {
    out(3, col) = v.x;
    out(4, col) = v.y;
    out(5, col) = v.z;
  };
  if (free_ang == 3) {
    // The columns of the rotation matrix are the rotated unit axes, so no further rotation is
    // needed.
    for (std::size_t k = 0; k < 3; ++k) put(c + k, r.cols[k]);
  } else {
    put(c, r.cols[hinge_axis(data.locked_axes)]);
  }
}

// Reads the values in the column order of fill_jacobian, free linear axes before angular ones; the
// two must agree for a value to drive its own axis.
SpatialVector MultibodyJoint::local_velocity(const MatRef& dof_values) const {
  Vec3 lin;
  Vec3 ang;
  std::size_t k = 0;
  for (std::size_t i = 0; i < 3; ++i)
    if ((data.locked_axes & (1u << i)) == 0) set_component(lin, i, dof_values[k++]);
  const std::size_t free_ang = free_angular_count(data.locked_axes);
  if (free_ang == 3) {
    ang = {dof_values[k], dof_values[k + 1], dof_values[k + 2]};
  } else if (free_ang == 1) {
    set_component(ang, hinge_axis(data.locked_axes), dof_values[k]);
  } else if (free_ang == 2) {
    two_free_angular_axes();
  }
  return SpatialVector::from_parts(lin, ang);
}

void MultibodyJoint::initial_damping(const MatView& out) const {
  const std::size_t first = free_linear_count();
  const std::size_t n = free_angular_count(data.locked_axes);
  // Only angular entries are set. With three free axes of each kind, entries 3 to 5 receive 0.1
  // and 0 to 2 keep their values.
  for (std::size_t k = 0; k < n; ++k) out[first + k] = 0.1f;
}

void MultibodyJoint::integrate(float dt, const MatRef& v) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < 3; ++i)
    if ((data.locked_axes & (1u << i)) == 0) coordinates[i] += v[k++] * dt;
  const std::size_t free_ang = free_angular_count(data.locked_axes);
  if (free_ang == 1) {
    const std::size_t a = hinge_axis(data.locked_axes);
    coordinates[3 + a] += v[k] * dt;
    // Rebuilding the rotation from the total angle keeps it in step with the coordinate, with no
    // error gathered from repeated products.
    joint_rotation = Quat::from_axis_angle(axis_unit(a), coordinates[3 + a]);
  } else if (free_ang == 3) {
    const Vec3 w{v[k] * dt, v[k + 1] * dt, v[k + 2] * dt};
    // Three free axes have no single angle to rebuild from, so the step is multiplied onto the
    // current rotation and normalised against drift. The coordinates below merely sum the
    // components.
    joint_rotation = geometry::normalize(Quat::from_scaled_axis(w) * joint_rotation);
    coordinates[3] += w.x;
    coordinates[4] += w.y;
    coordinates[5] += w.z;
  } else if (free_ang == 2) {
    two_free_angular_axes();
  }
}

// The joint holds the end state on entry and the blend on return; c0 and q0 are the start. A
// coordinate going from 2 to 6 becomes 3 at t = 0.25. A second call would therefore blend from the
// already blended state.
void MultibodyJoint::interpolate_from(const std::array<float, 6>& c0, Quat q0, float t) {
  auto lerp = [&](std::size_t i) { coordinates[i] = c0[i] + (coordinates[i] - c0[i]) * t; };
  for (std::size_t i = 0; i < 3; ++i)
    if ((data.locked_axes & (1u << i)) == 0) lerp(i);
  const std::size_t free_ang = free_angular_count(data.locked_axes);
  if (free_ang == 1) {
    const std::size_t a = hinge_axis(data.locked_axes);
    lerp(3 + a);
    joint_rotation = Quat::from_axis_angle(axis_unit(a), coordinates[3 + a]);
  } else if (free_ang == 3) {
    for (std::size_t i = 3; i < 6; ++i) lerp(i);
    joint_rotation = geometry::nlerp(q0, joint_rotation, t);
  } else if (free_ang == 2) {
    two_free_angular_axes();
  }
}

// --- assembly

Multibody Multibody::new_rooted(RigidBodyHandle body) {
  Multibody m(true);
  m.root_dynamic = true;
  MultibodyLink link;
  link.body = body;
  link.joint = MultibodyJoint(GenericJoint{}, false);
  // The vectors need their length before initial_damping writes through a view of them.
  resize_vectors(m, SPATIAL_DIM);
  m.link_jacobians.emplace_back();
  m.dof_count = SPATIAL_DIM;
  link.joint.initial_damping(m.damping.rows(0, SPATIAL_DIM));
  // The root has no parent link, so its pose in the parent is also its world pose.
  link.parent_pose = link.world_pose = link.joint.link_pose_in_parent();
  m.links.push_back(link);
  m.link_accelerations.resize(m.links.size());
  return m;
}

// Hangs the other multibody below parent_link, with joint replacing its root joint. With 6 degrees
// of freedom here, 8 there of which 6 belong to its root, and a joint with 1, the total is 6 + 1 +
// 2 = 9, and a link at offset 6 there moves to 7.
void Multibody::attach_subtree(Multibody other, std::uint32_t parent_link, const MultibodyJoint& joint) {
  const auto l_count = static_cast<std::uint32_t>(links.size());
  const std::size_t n = velocities.len();
  // The old root's count must be read before its joint is replaced below; it tells how many
  // leading entries to drop.
  const std::size_t r = other.links.empty() ? 0 : other.links[0].joint.dof_count();
  const std::size_t j = joint.dof_count();
  const std::size_t other_dofs = other.dof_count;
  for (std::size_t i = 1; i < other.links.size(); ++i) {
    MultibodyLink& l = other.links[i];
    l.assembly_id = static_cast<std::uint32_t>(l.assembly_id + n + j - r);
    l.index += l_count;
    l.parent += l_count;
  }
  if (!other.links.empty()) {
    MultibodyLink& root = other.links[0];
    root.joint = joint;
    root.assembly_id = static_cast<std::uint32_t>(n);
    root.index = l_count;
    root.parent = parent_link;
  }
  const std::size_t total = n + j + (other_dofs - r);
  resize_vectors(*this, total);
  for (std::size_t i = 0; i < other.links.size(); ++i) link_jacobians.emplace_back();
  const std::size_t tail = other_dofs - r;
  copy_block(other.velocities, r, velocities, n + j, tail);
  copy_block(other.damping, r, damping, n + j, tail);
  copy_block(other.armature, r, armature, n + j, tail);
  copy_block(other.frictions, r, frictions, n + j, tail);
  copy_block(other.accelerations, r, accelerations, n + j, tail);
  if (j > 0) {
    velocities.rows(n, j).fill(0.f);
    damping.rows(n, j).fill(0.f);
    armature.rows(n, j).fill(0.f);
    frictions.rows(n, j).fill(0.f);
    accelerations.rows(n, j).fill(0.f);
    // Runs after the zero fill, which would otherwise wipe the angular damping.
    joint.initial_damping(damping.rows(n, j));
  }
  for (MultibodyLink& l : other.links) links.push_back(l);
  dof_count = static_cast<std::uint32_t>(total);
  link_accelerations.resize(links.size());
  for (CoordinateCoupling c : other.couplings) {
    // Couplings on the old root refer to the joint just replaced, so they are not carried over.
    if (c.link1 == 0 || c.link2 == 0) continue;
    c.link1 += l_count;
    c.link2 += l_count;
    couplings.push_back(c);
  }
  // Self-contacts stay on only if both sides had them on.
  self_contacts = self_contacts && other.self_contacts;
}

// Copies the links into one multibody per root: link 0 and link t. The chain 0-1-2-3 cut at 2
// gives owners {0, 0, 1, 1} and new indices {0, 1, 0, 1}. With t = 0 a single multibody results.
std::vector<Multibody> Multibody::split_at_link(std::uint32_t t) const {
  const std::size_t count = links.size();
  std::vector<std::uint32_t> result(count, NO_INDEX);
  std::vector<std::uint32_t> new_index(count, NO_INDEX);
  std::vector<bool> new_root(count, false);
  std::vector<Multibody> out;
  for (std::size_t i = 0; i < count; ++i) {
    MultibodyLink link = links[i];
    if (i == 0 || i == t) {
      result[i] = static_cast<std::uint32_t>(out.size());
      out.emplace_back(self_contacts);
      new_root[i] = true;
      // All six axes locked leaves a new root with no degrees of freedom, held at its current
      // world pose.
      GenericJoint fixed = GenericJoint::with_locked_axes(0x3f);
      fixed.local_frame1 = link.world_pose;
      link.joint = MultibodyJoint(fixed, false);
    } else {
      // Relies on parents standing before their children in links, so that the parent's owner is
      // already known.
      result[i] = result[link.parent];
    }
    Multibody& m = out[result[i]];
    new_index[i] = static_cast<std::uint32_t>(m.links.size());
    m.dof_count += static_cast<std::uint32_t>(link.joint.dof_count());
    m.links.push_back(link);
  }
  // Old link of each result link, to find the old blocks.
  std::vector<std::vector<std::size_t>> old_of(out.size());
  for (std::size_t i = 0; i < count; ++i) old_of[result[i]].push_back(i);
  for (std::size_t k = 0; k < out.size(); ++k) {
    Multibody& m = out[k];
    resize_vectors(m, m.dof_count);
    m.link_jacobians.resize(m.links.size());
    m.link_accelerations.resize(m.links.size());
    std::size_t a = 0;
    for (std::size_t li = 0; li < m.links.size(); ++li) {
      MultibodyLink& l = m.links[li];
      const std::size_t old = old_of[k][li];
      const std::size_t nd = l.joint.dof_count();
      // assembly_id still holds the old offset here and must be overwritten only after the five
      // copies. A new root has nd = 0, so its old entries are not copied.
      copy_block(velocities, l.assembly_id, m.velocities, a, nd);
      copy_block(damping, l.assembly_id, m.damping, a, nd);
      copy_block(armature, l.assembly_id, m.armature, a, nd);
      copy_block(frictions, l.assembly_id, m.frictions, a, nd);
      copy_block(accelerations, l.assembly_id, m.accelerations, a, nd);
      l.index = static_cast<std::uint32_t>(li);
      l.assembly_id = static_cast<std::uint32_t>(a);
      // The parent is read from the old link and translated; a non-root link always shares its
      // parent's piece, so the new index is valid there.
      l.parent = li == 0 ? 0 : new_index[links[old].parent];
      a += nd;
    }
  }
  for (const CoordinateCoupling& c : couplings) {
    if (c.link1 >= count || c.link2 >= count) continue;
    // A coupling survives only within one piece and away from the roots, whose joints no longer
    // have a coordinate to couple.
    if (new_root[c.link1] || new_root[c.link2] || result[c.link1] != result[c.link2]) continue;
    CoordinateCoupling moved = c;
    moved.link1 = new_index[c.link1];
    moved.link2 = new_index[c.link2];
    out[result[c.link1]].couplings.push_back(moved);
  }
  return out;
}

}  // namespace kelvo::physics
