#pragma once
// Mass properties of a rigid body or a shape: centre of mass, inverse mass
// and the inverse principal inertia in a principal frame. Inverses are
// stored because the solver only ever divides; 0 means infinite mass or
// inertia on that axis.

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

struct MassProperties {
  Point3 local_com;
  float inv_mass = 0.f;
  // Inverse principal inertia (inverses, not square roots).
  Vec3 inv_principal_inertia;
  Quat principal_inertia_local_frame;

  // Zero mass and inertia, centre at the origin, identity frame.
  static constexpr MassProperties zero() { return {}; }
  // From a mass, a centre and the principal inertia in a given frame;
  // zero mass or inertia entries give zero inverses.
  static MassProperties from_principal(Point3 com, float mass, Vec3 principal_inertia, Quat frame = Quat::identity());
  // From a mass, a centre and a full inertia tensor about that centre.
  static MassProperties from_inertia_tensor(Point3 com, float mass, const SymMat3& inertia);

  float mass() const { return inv_mass == 0.f ? 0.f : 1.f / inv_mass; }
  Vec3 principal_inertia() const;
  // Inertia tensor about the centre of mass in the local frame.
  SymMat3 reconstruct_inertia_matrix() const;
  // Inverse inertia tensor in the local frame.
  SymMat3 reconstruct_inverse_inertia_matrix() const;

  // The same body seen from a frame in which this one sits at pose `m`.
  MassProperties transform_by(const Isometry& m) const;
  // Rescaled to total mass `mass` (inertia scales with it); a zero source
  // mass cannot be rescaled and is returned unchanged.
  MassProperties with_mass(float mass) const;

  friend constexpr bool operator==(const MassProperties& a, const MassProperties& b) {
    return a.local_com == b.local_com && a.inv_mass == b.inv_mass && a.inv_principal_inertia == b.inv_principal_inertia &&
           a.principal_inertia_local_frame == b.principal_inertia_local_frame;
  }
};

// Sum of two bodies in the same frame (parallel-axis theorem, then a new
// principal frame). Massless operands contribute nothing.
MassProperties operator+(const MassProperties& a, const MassProperties& b);
inline MassProperties& operator+=(MassProperties& a, const MassProperties& b) { return a = a + b; }

}  // namespace kelvo::geometry
