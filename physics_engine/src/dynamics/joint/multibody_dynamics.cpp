// Multibody dynamics: the mass matrices in generalised coordinates (the
// plain one that weights constraint rows, and the one with the
// velocity-linearised gyroscopic and Coriolis terms used first for the
// accelerations) and the generalised accelerations.

#include <array>
#include <cmath>
#include <span>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/joint/multibody.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

using geometry::Mat3;

namespace {

struct BodyMass {
  Vec3 m;
  Mat3 inertia;
};

float inverse_or_zero(float inv) { return std::fabs(inv) <= 1e-20f ? 0.f : 1.f / inv; }

// Effective mass and angular inertia: locked rotation axes get unit
// diagonal before the inversion (so the rest stays invertible) and zero
// after it (no inertia about a locked axis).
BodyMass body_mass(const RigidBody& b) {
  BodyMass out;
  out.m = {inverse_or_zero(b.effective_inv_mass.x), inverse_or_zero(b.effective_inv_mass.y),
           inverse_or_zero(b.effective_inv_mass.z)};
  geometry::SymMat3 inv = b.effective_world_inv_inertia;
  const bool lx = (b.locked_axes & locked_axes::ROTATION_X) != 0;
  const bool ly = (b.locked_axes & locked_axes::ROTATION_Y) != 0;
  const bool lz = (b.locked_axes & locked_axes::ROTATION_Z) != 0;
  if (lx) inv.m11 = 1.f;
  if (ly) inv.m22 = 1.f;
  if (lz) inv.m33 = 1.f;
  geometry::SymMat3 i = inv.inverse_or_zero();
  if (lx) i.m11 = 0.f;
  if (ly) i.m22 = 0.f;
  if (lz) i.m33 = 0.f;
  out.inertia = i.to_mat3();
  return out;
}

// Column access for the per-link loops. The shapes are checked once per
// link (`check_link_shapes`), so these skip the per-element bounds check:
// checked, the element reads cost more than the products they feed (a
// 20-link chain spent two thirds of its step in them).
Vec3 lin_col(const DMatrix& j, std::size_t c) {
  const float* p = j.data() + SPATIAL_DIM * c;
  return {p[0], p[1], p[2]};
}
Vec3 ang_col(const DMatrix& j, std::size_t c) {
  const float* p = j.data() + SPATIAL_DIM * c + 3;
  return {p[0], p[1], p[2]};
}
Vec3 col3(const DMatrix& m, std::size_t c) {
  const float* p = m.data() + 3 * c;
  return {p[0], p[1], p[2]};
}
void add_col3(DMatrix& m, std::size_t c, Vec3 v) {
  float* p = m.data() + 3 * c;
  p[0] += v.x;
  p[1] += v.y;
  p[2] += v.z;
}

// A link's jacobian is 6 × n and its Coriolis blocks 3 × n; anything else
// is a broken invariant of the kinematics.
void check_link_shapes(const DMatrix& jac, const DMatrix* cv, const DMatrix* cw, std::size_t n,
                       std::size_t cv_rows = 3) {
  const bool jac_ok = jac.nrows() == SPATIAL_DIM && jac.ncols() == n;
  const bool cv_ok = cv == nullptr || (cv->nrows() == cv_rows && cv->ncols() == n);
  const bool cw_ok = cw == nullptr || (cw->nrows() == 3 && cw->ncols() == n);
  if (!jac_ok || !cv_ok || !cw_ok) fw::fatal("Internal error: a multibody link's jacobian does not match its dofs.");
}

// The degrees of freedom of link i and of its ancestors, as ranges
// [lo, hi) with neighbours merged: the only columns where link i's
// jacobian and Coriolis blocks can be non-zero. A chain's link gives one
// range; a ragdoll's shin skips the arms and the other leg, which cuts the
// ragdoll's assembly to a third. A path of more than `MAX` separate ranges
// is given as the one range [0, end): the columns between are zero, so the
// products only add zeros there.
struct AncestorDofs {
  static constexpr std::size_t MAX = 32;
  std::array<std::array<std::size_t, 2>, MAX> ranges{};
  std::size_t count = 0;
  bool whole = false;

  AncestorDofs(const std::vector<MultibodyLink>& links, std::size_t i, std::size_t end) {
    std::size_t j = i;
    std::size_t lo = links[j].assembly_id;
    std::size_t hi = lo + links[j].joint.dof_count();
    while (j != 0) {
      const std::size_t p = links[j].parent;
      if (p >= j) fw::fatal("Internal error: a multibody link comes before its parent.");
      const std::size_t plo = links[p].assembly_id;
      const std::size_t phi = plo + links[p].joint.dof_count();
      if (phi != lo) {
        push(lo, hi, end);
        hi = phi;
      }
      lo = plo;
      j = p;
    }
    push(lo, hi, end);
  }
  void push(std::size_t lo, std::size_t hi, std::size_t end) {
    if (hi <= lo || whole) return;
    if (count == MAX) {
      ranges[0] = {0, end};
      count = 1;
      whole = true;
      return;
    }
    ranges[count++] = {lo, hi};
  }
  template <class F>
  void operator()(F&& f) const {
    for (std::size_t k = 0; k < count; ++k) f(ranges[k][0], ranges[k][1]);
  }
};

// The spatial inertia of a link's subtree at the link's jacobian point,
// in world axes, and the subtree's velocity-linearised Coriolis impulses
// (below). `shift_into` moves it to the parent's point and adds it there.
//
// Why: the mass matrix entry of two degrees of freedom r, c on one path
// to the root, c of the deeper link D, is Σ over D's subtree of
// J_iᵀ·B_i·J_i, and below D every J_i column of r and c is D's carried
// rigidly to link i (J_i = X_i·J_D with X the shift of the linear part
// by the angular one times the offset). So the entry is J_D,rᵀ·C_D·J_D,c
// with C_D = Σ X_iᵀ·B_i·X_i, accumulated from the leaves up in one 6 × 6
// shift per link: the assembly costs O(n·depth) products instead of the
// O(depth²) per link of summing every link's Jᵀ·B·J (a 50-link chain: a
// fiftieth of the work).
void shift_composite(CompositeInertia& parent, const CompositeInertia& child, Vec3 offset) {
  // X = [[1, K], [0, 1]] with K·ω = ω × offset; Xᵀ·C·X keeps the linear
  // block, couples by A·K + B and turns the angular block into
  // Kᵀ·(A·K + B) + Bᵀ·K + E.
  const Mat3 k = geometry::cross_matrix(offset) * -1.f;
  const Mat3 kt = geometry::cross_matrix(offset);
  const Mat3 coupling = child.lin * k + child.coupling;
  parent.lin = parent.lin + child.lin;
  parent.coupling = parent.coupling + coupling;
  parent.ang = parent.ang + kt * coupling + child.coupling.transpose() * k + child.ang;
  parent.gyro = parent.gyro + child.gyro;
}

// The entries of link D's degrees of freedom c ∈ [a, a + nd) against every
// r on D's path (`path`, own degrees of freedom included), D being the
// deeper link of the pair: plain(r, c) = J_rᵀ·C·J_c, mirrored to (c, r)
// for the ancestors' r; accel(r, c) = J_rᵀ·(C'·J_c + Q_c) and accel(c, r)
// = J_cᵀ·(C'·J_r + Q_r), with C' = C plus the gyroscopic block and Q the
// subtree's Coriolis impulses. Shapes are checked by the caller.
template <class Ranges>
void add_subtree_entries(DMatrix& plain, DMatrix& accel, const DMatrix& j, const CompositeInertia& comp,
                         const DMatrix& coriolis, std::size_t a, std::size_t nd, Ranges&& path) {
  const std::size_t ld = plain.nrows();
  float* pm = plain.data();
  float* am = accel.data();
  const float* q = coriolis.data();
  const Mat3 ang_accel = comp.ang + comp.gyro;
  for (std::size_t c = a; c < a + nd; ++c) {
    const Vec3 v = lin_col(j, c);
    const Vec3 w = ang_col(j, c);
    const Vec3 fl = comp.lin * v + comp.coupling * w;
    const Vec3 fa = geometry::tr_mul(comp.coupling, v) + comp.ang * w;
    const float* qc = q + SPATIAL_DIM * c;
    const Vec3 ul = fl + Vec3{qc[0], qc[1], qc[2]};
    const Vec3 ua = fa + comp.gyro * w + Vec3{qc[3], qc[4], qc[5]};
    // C'ᵀ·J_c: the linear and coupling blocks are C's, the angular block
    // is transposed (only the gyroscopic part is not symmetric).
    const Vec3 ta = geometry::tr_mul(comp.coupling, v) + geometry::tr_mul(ang_accel, w);
    float* plain_c = pm + ld * c;
    float* accel_c = am + ld * c;
    path([&](std::size_t lo, std::size_t hi) {
      for (std::size_t r = lo; r < hi; ++r) {
        const Vec3 vr = lin_col(j, r);
        const Vec3 wr = ang_col(j, r);
        const float m = dot(vr, fl) + dot(wr, fa);
        plain_c[r] += m;
        accel_c[r] += dot(vr, ul) + dot(wr, ua);
        if (r >= a) continue;
        const float* qr = q + SPATIAL_DIM * r;
        pm[c + ld * r] += m;
        am[c + ld * r] += dot(fl, vr) + dot(ta, wr) + dot(v, Vec3{qr[0], qr[1], qr[2]}) + dot(w, Vec3{qr[3], qr[4], qr[5]});
      }
    });
  }
}

// Applies `f` to every free axis of a link's joint with its running dof.
template <class F>
void for_each_free_axis(const MultibodyLink& link, F&& f) {
  std::size_t k = link.assembly_id;
  for (std::size_t axis = 0; axis < 6; ++axis) {
    if ((link.joint.data.locked_axes & (1u << axis)) != 0) continue;
    f(axis, k);
    ++k;
  }
}

void copy_vector(DVector& dst, const DVector& src) {
  dst.resize_keep(src.len());
  dst.copy_from(src);
}

float dot_n(const MatRef& a, const MatRef& b, std::size_t n) {
  float s = 0.f;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// vᵀ M w over the leading d entries.
float quad_n(const DMatrix& m, const MatRef& v, const MatRef& w, std::size_t d) {
  if (m.nrows() < d || m.ncols() < d || v.len() < d || w.len() < d)
    fw::fatal("Internal error: a multibody energy test is out of shape.");
  float s = 0.f;
  for (std::size_t c = 0; c < d; ++c) {
    const float* m_c = m.data() + m.nrows() * c;
    float mc = 0.f;
    for (std::size_t r = 0; r < d; ++r) mc += v.at_unchecked(r, 0) * m_c[r];
    s += mc * w.at_unchecked(c, 0);
  }
  return s;
}

// The tree of the kept degrees of freedom in compacted order: a joint's
// degrees of freedom hang one under the other below the last kept one on
// the path above the joint; removed (kinematic) ones are skipped over.
// The compaction keeps the order, so parents stay before their children.
// `last_kept` (one entry per link) is scratch: the last kept degree of
// freedom on the path down to and through each link.
void compact_dof_parents(const std::vector<MultibodyLink>& links, const DofGather& removed, std::size_t n,
                         std::vector<std::uint32_t>& out, std::vector<std::uint32_t>& last_kept) {
  constexpr std::uint32_t NONE = TreeFactorization::NONE;
  out.assign(removed.effective_dim(n), NONE);
  last_kept.assign(links.size(), NONE);
  std::uint32_t next = 0;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const MultibodyLink& link = links[i];
    if (i != 0 && link.parent >= i) fw::fatal("Internal error: a multibody link comes before its parent.");
    std::uint32_t above = i == 0 ? NONE : last_kept[link.parent];
    for (std::size_t t = 0; t < link.joint.dof_count(); ++t) {
      const std::size_t k = link.assembly_id + t;
      bool kept = removed.start == DofGather::NONE || k < removed.start;
      if (!kept && listed < removed.indices.size() && removed.indices[listed] == k) {
        kept = true;
        ++listed;
      }
      if (!kept) continue;
      out.at(next) = above;
      above = next++;
    }
    last_kept[i] = above;
  }
}

}  // namespace

void Multibody::assemble_mass_matrix(float dt, const RigidBodySet& bodies) {
  const std::size_t n = dof_count;
  if (n == 0) return;
  if (solver_mass.ncols() == n && acceleration_mass.ncols() == n) {
    solver_mass.fill(0.f);
    acceleration_mass.fill(0.f);
  } else {
    solver_mass.resize_zeroed(n, n);
    acceleration_mass.resize_zeroed(n, n);
  }
  removed_dofs.clear();
  if (coriolis_linear.size() != links.size() || (!coriolis_linear.empty() && coriolis_linear[0].ncols() != n)) {
    coriolis_linear.assign(links.size(), DMatrix(3, n));
    coriolis_angular.assign(links.size(), DMatrix(3, n));
    coriolis_composite.assign(links.size(), DMatrix(SPATIAL_DIM, n));
  }
  composites.resize(links.size());
  // The products below index these without checks.
  if (solver_mass.nrows() != n || acceleration_mass.nrows() != n || coriolis_composite.size() != links.size())
    fw::fatal("Internal error: a multibody mass matrix does not match its dofs.");
  std::size_t o = 0;
  DMatrix& joint_block = joint_scratch;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const MultibodyLink& link = links[i];
    const RigidBody& b = bodies.index(link.body);
    const DMatrix& jac = link_jacobians[i];
    check_link_shapes(jac, &coriolis_linear[i], &coriolis_angular[i], n);
    check_link_shapes(jac, &coriolis_composite[i], nullptr, n, SPATIAL_DIM);
    const BodyMass bm = body_mass(b);
    const Vec3 w = b.angvel;
    const Mat3 gyro = geometry::cross_matrix(w) * bm.inertia - geometry::cross_matrix(bm.inertia * w);
    if (link.assembly_id != o) fw::fatal("Internal error: contiguity assumption on assembly_id does not hold.");
    const std::size_t nd = link.joint.dof_count();
    for (std::size_t k = o; k < o + nd; ++k) {
      if (link.joint.kinematic) {
        if (removed_dofs.start == DofGather::NONE) removed_dofs.start = static_cast<std::uint32_t>(k);
      } else if (removed_dofs.start != DofGather::NONE) {
        removed_dofs.indices.push_back(k);
      }
    }
    o += nd;
    // Links come parents first and a link's degrees of freedom follow its
    // ancestors', so its jacobian and Coriolis columns from `end` on are
    // zero, and so are those of links off its path to the root (copied
    // from the parent, zero at the root): the Coriolis loops run over the
    // path only, with the same sums where they count.
    const std::size_t end = o;
    const AncestorDofs path(links, i, end);
    composites[i] = {Mat3::from_diagonal(bm.m), Mat3::zeros(), bm.inertia, gyro * dt};

    DMatrix& cv = coriolis_linear[i];
    DMatrix& cw = coriolis_angular[i];
    if (i == 0) {
      cv.fill(0.f);
      cw.fill(0.f);
    } else {
      const MultibodyLink& parent = links[link.parent];
      const Vec3 wp = bodies.index(parent.body).angvel;
      const DMatrix& jp = link_jacobians[link.parent];
      const Vec3 s02 = link.anchor_offset;
      const Vec3 jvl = link.joint_world_velocity.linear();
      const Vec3 jva = link.joint_world_velocity.angular();
      cv.copy_from(coriolis_linear[link.parent]);
      cw.copy_from(coriolis_angular[link.parent]);
      const Vec3 shift = cross(w, s02) + jvl * 2.f;
      path([&](std::size_t lo, std::size_t hi) {
        for (std::size_t c = lo; c < hi; ++c) {
          const Vec3 cwp = col3(coriolis_angular[link.parent], c);
          const Vec3 x = ang_col(jp, c);
          Vec3 dv = cross(cwp, s02);
          dv += cross(x, shift);
          dv += cross(x, jvl);
          dv += cross(wp, cross(x, s02));
          add_col3(cv, c, dv);
          add_col3(cw, c, -cross(jva, x));
        }
      });
      if (!link.joint.kinematic && nd > 0) {
        joint_block.resize_zeroed(6, nd);
        link.joint.fill_jacobian(parent.world_pose.rotation * link.joint.data.local_frame1.rotation, joint_block);
        for (std::size_t c = 0; c < nd; ++c) {
          add_col3(cv, link.assembly_id + c, cross(wp * 2.f, lin_col(joint_block, c)));
          add_col3(cw, link.assembly_id + c, cross(wp, ang_col(joint_block, c)));
        }
      }
    }
    const Vec3 s23 = link.com_offset;
    const Vec3 ws23 = cross(w, s23);
    float* q = coriolis_composite[i].data();
    path([&](std::size_t lo, std::size_t hi) {
      for (std::size_t c = lo; c < hi; ++c) {
        const Vec3 x = ang_col(jac, c);
        add_col3(cv, c, cross(col3(cw, c), s23) + cross(x, ws23) + cross(w, cross(x, s23)));
        // The link's Coriolis impulses start its subtree's sum; columns
        // off the path are never read (no link of the subtree reads past
        // its own path).
        const Vec3 lv = component_mul(col3(cv, c), bm.m * dt);
        const Vec3 av = (bm.inertia * col3(cw, c)) * dt;
        float* qc = q + SPATIAL_DIM * c;
        qc[0] = lv.x;
        qc[1] = lv.y;
        qc[2] = lv.z;
        qc[3] = av.x;
        qc[4] = av.y;
        qc[5] = av.z;
      }
    });
  }
  // From the leaves up: each link's subtree is complete when it is met
  // (children come after their parents), gives the entries of its own
  // degrees of freedom against its path, and is shifted into its parent.
  for (std::size_t i = links.size(); i-- > 0;) {
    const MultibodyLink& link = links[i];
    const std::size_t nd = link.joint.dof_count();
    const std::size_t a = link.assembly_id;
    const AncestorDofs path(links, i, a + nd);
    add_subtree_entries(solver_mass, acceleration_mass, link_jacobians[i], composites[i], coriolis_composite[i], a,
                        nd, path);
    if (i == 0) continue;
    const std::size_t p = link.parent;
    const Vec3 offset = link.anchor_offset + link.com_offset;
    shift_composite(composites[p], composites[i], offset);
    const AncestorDofs parent_path(links, p, links[p].assembly_id + links[p].joint.dof_count());
    const float* qi = coriolis_composite[i].data();
    float* qp = coriolis_composite[p].data();
    parent_path([&](std::size_t lo, std::size_t hi) {
      for (std::size_t c = lo; c < hi; ++c) {
        const float* from = qi + SPATIAL_DIM * c;
        float* to = qp + SPATIAL_DIM * c;
        const Vec3 f{from[0], from[1], from[2]};
        const Vec3 t = Vec3{from[3], from[4], from[5]} + cross(offset, f);
        to[0] += f.x;
        to[1] += f.y;
        to[2] += f.z;
        to[3] += t.x;
        to[4] += t.y;
        to[5] += t.z;
      }
    });
  }
  for (std::size_t k = 0; k < n; ++k) {
    const float extra = damping[k] * dt + armature[k];
    solver_mass(k, k) += extra;
    acceleration_mass(k, k) += extra;
  }
  for (const MultibodyLink& link : links)
    for_each_free_axis(link, [&](std::size_t axis, std::size_t k) {
      const float s = link.joint.spring_stiffness[axis];
      if (s == 0.f) return;
      solver_mass(k, k) += s * dt * dt;
      acceleration_mass(k, k) += s * dt * dt;
    });
  removed_dofs.gather_columns(acceleration_mass);
  removed_dofs.gather_rows(acceleration_mass);
  removed_dofs.gather_columns(solver_mass);
  removed_dofs.gather_rows(solver_mass);
  const std::size_t d = removed_dofs.effective_dim(n);
  compact_dof_parents(links, removed_dofs, n, dof_parents, link_last_dofs);
  acceleration_mass_lu.factorize(acceleration_mass.view(0, 0, d, d), std::span<const std::uint32_t>(dof_parents));
  solver_mass_lu.factorize(solver_mass.view(0, 0, d, d), std::span<const std::uint32_t>(dof_parents));
}

void Multibody::compute_accelerations(float dt, const RigidBodySet& bodies) {
  const std::size_t n = dof_count;
  if (n == 0) return;
  accelerations.fill(0.f);
  float vmax = 0.f;
  for (std::size_t k = 0; k < n; ++k) vmax = std::fmax(vmax, std::fabs(velocities[k]));
  const bool fast = vmax * dt >= 0.001f;
  if (fast) energy.forces.resize_zeroed(n);
  link_accelerations.resize(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const MultibodyLink& link = links[i];
    const RigidBody& b = bodies.index(link.body);
    const Vec3 w = b.angvel;
    Vec3 al;
    Vec3 aa;
    if (i != 0) {
      const MultibodyLink& parent = links[link.parent];
      const Vec3 wp = bodies.index(parent.body).angvel;
      const SpatialVector& ap = link_accelerations[link.parent];
      const Vec3 jvl = link.joint_world_velocity.linear();
      const Vec3 jva = link.joint_world_velocity.angular();
      const Vec3 s02 = link.anchor_offset;
      aa = ap.angular() + cross(wp, jva);
      al = ap.linear() + cross(wp * 2.f, jvl) + cross(wp, cross(wp, s02)) + cross(ap.angular(), s02);
    }
    const Vec3 s23 = link.com_offset;
    al += cross(w, cross(w, s23)) + cross(aa, s23);
    link_accelerations[i] = SpatialVector::from_parts(al, aa);
    const BodyMass bm = body_mass(b);
    const Vec3 gyro = cross(w, bm.inertia * w);
    const Vec3 fl = b.force - component_mul(bm.m, al);
    const Vec3 fa = b.torque - gyro - bm.inertia * aa;
    const DMatrix& jac = link_jacobians[i];
    check_link_shapes(jac, nullptr, nullptr, n);
    if (accelerations.len() != n || (fast && energy.forces.len() != n))
      fw::fatal("Internal error: a multibody acceleration does not match its dofs.");
    // The jacobian is zero off the link's path to the root.
    float* acc = accelerations.data();
    float* forces = energy.forces.data();
    const AncestorDofs path(links, i, link.assembly_id + link.joint.dof_count());
    path([&](std::size_t lo, std::size_t hi) {
      for (std::size_t c = lo; c < hi; ++c) {
        acc[c] += dot(lin_col(jac, c), fl) + dot(ang_col(jac, c), fa);
        if (fast) forces[c] += dot(lin_col(jac, c), b.force) + dot(ang_col(jac, c), b.torque);
      }
    });
  }
  for (std::size_t k = 0; k < n; ++k) accelerations[k] -= damping[k] * velocities[k];
  for (const MultibodyLink& link : links)
    for_each_free_axis(link, [&](std::size_t axis, std::size_t k) {
      const float s = link.joint.spring_stiffness[axis];
      if (s == 0.f) return;
      const float e = -s * (link.joint.coordinates[axis] - link.joint.spring_rest[axis]);
      accelerations[k] += e - dt * s * velocities[k];
      if (fast) energy.forces[k] += e;
    });
  if (fast) copy_vector(energy.rhs, accelerations);
  const std::size_t d = removed_dofs.effective_dim(n);
  removed_dofs.gather_vector(accelerations);
  if (d > 0) acceleration_mass_lu.solve_mut(accelerations.rows(0, d));
  removed_dofs.scatter_vector(accelerations);
  if (!fast || d == 0) return;

  // Energy test: over one step the linearised solution must not raise the
  // kinetic energy (measured with the plain matrix) by more than the work
  // of the applied forces plus 1 %.
  copy_vector(energy.v, velocities);
  copy_vector(energy.a, accelerations);
  copy_vector(energy.r, energy.rhs);
  removed_dofs.gather_vector(energy.v);
  removed_dofs.gather_vector(energy.a);
  removed_dofs.gather_vector(energy.r);
  removed_dofs.gather_vector(energy.forces);
  bool finite = true;
  for (std::size_t k = 0; k < d; ++k) finite = finite && std::isfinite(energy.a[k]);
  if (finite) {
    const float excess = dt * quad_n(solver_mass, energy.v, energy.a, d) +
                         0.5f * dt * dt * quad_n(solver_mass, energy.a, energy.a, d) -
                         (dt * dot_n(energy.v, energy.r, d) + 0.5f * dt * dt * dot_n(energy.a, energy.forces, d)) -
                         (0.01f * 0.5f * quad_n(solver_mass, energy.v, energy.v, d) + 1e-8f);
    if (excess <= 0.f) return;
  }
  accelerations.copy_from(energy.rhs);
  removed_dofs.gather_vector(accelerations);
  solver_mass_lu.solve_mut(accelerations.rows(0, d));
  removed_dofs.scatter_vector(accelerations);
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(accelerations[k])) {
      accelerations.fill(0.f);
      break;
    }
}

}  // namespace kelvo::physics
