#include "kelvo/geometry/shape/mass_properties.hpp"

#include <cmath>

namespace kelvo::geometry {

namespace {
float inv_or_zero(float x) { return x == 0.f ? 0.f : 1.f / x; }
Vec3 inv_or_zero(Vec3 v) { return {inv_or_zero(v.x), inv_or_zero(v.y), inv_or_zero(v.z)}; }

// Inertia about the centre of mass in this frame, for a body displaced by
// `shift` from the reference point: adds m·(|s|²·I − s·sᵀ).
SymMat3 parallel_axis(const SymMat3& i, float mass, Vec3 s) {
  const float n2 = norm_squared(s);
  return i + SymMat3{mass * (n2 - s.x * s.x), -mass * s.x * s.y, -mass * s.x * s.z,
                     mass * (n2 - s.y * s.y), -mass * s.y * s.z, mass * (n2 - s.z * s.z)};
}
}  // namespace

MassProperties MassProperties::from_principal(Point3 com, float mass, Vec3 principal_inertia, Quat frame) {
  return {com, inv_or_zero(mass), inv_or_zero(principal_inertia), frame};
}

MassProperties MassProperties::from_inertia_tensor(Point3 com, float mass, const SymMat3& inertia) {
  Vec3 values;
  Mat3 vectors;
  symmetric_eigen(inertia, values, vectors);
  // Eigenvalues of a physical tensor are non-negative; rounding may leave a
  // flat body's zero axis a hair below zero.
  values = sup(values, Vec3::zeros());
  return from_principal(com, mass, values, Quat::from_rotation_matrix(vectors));
}

Vec3 MassProperties::principal_inertia() const { return inv_or_zero(inv_principal_inertia); }

SymMat3 MassProperties::reconstruct_inertia_matrix() const {
  return SymMat3::from_rotated_diagonal(principal_inertia_local_frame.to_mat3(), principal_inertia());
}

SymMat3 MassProperties::reconstruct_inverse_inertia_matrix() const {
  return SymMat3::from_rotated_diagonal(principal_inertia_local_frame.to_mat3(), inv_principal_inertia);
}

MassProperties MassProperties::transform_by(const Isometry& m) const {
  return {m.transform_point(local_com), inv_mass, inv_principal_inertia, m.rotation * principal_inertia_local_frame};
}

MassProperties MassProperties::with_mass(float mass) const {
  if (inv_mass == 0.f) return *this;
  // Inverse inertia scales with the inverse of the mass ratio.
  const float ratio = mass * inv_mass;  // new mass / old mass
  MassProperties r = *this;
  r.inv_mass = inv_or_zero(mass);
  r.inv_principal_inertia = ratio == 0.f ? Vec3::zeros() : inv_principal_inertia / ratio;
  return r;
}

MassProperties operator+(const MassProperties& a, const MassProperties& b) {
  if (a.inv_mass == 0.f && a.inv_principal_inertia == Vec3::zeros()) return b;
  if (b.inv_mass == 0.f && b.inv_principal_inertia == Vec3::zeros()) return a;
  const float ma = a.mass(), mb = b.mass();
  const float m = ma + mb;
  const Point3 com = m == 0.f ? (a.local_com + b.local_com) * 0.5f : (a.local_com * ma + b.local_com * mb) / m;
  const SymMat3 ia = parallel_axis(a.reconstruct_inertia_matrix(), ma, a.local_com - com);
  const SymMat3 ib = parallel_axis(b.reconstruct_inertia_matrix(), mb, b.local_com - com);
  return MassProperties::from_inertia_tensor(com, m, ia + ib);
}

}  // namespace kelvo::geometry
