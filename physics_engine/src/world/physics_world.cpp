// World-level measures used by tests, benchmarks and the game's report.

#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics {

std::size_t PhysicsWorld::sleeping_body_count() const {
  std::size_t n = 0;
  bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
    if (b.sleeping && b.is_dynamic_like()) ++n;
  });
  return n;
}

double PhysicsWorld::mechanical_energy() const {
  double e = 0.0;
  bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
    if (b.kind != RigidBodyKind::Dynamic || !b.enabled) return;
    const double m = b.mass();
    const Vec3 v = b.linvel;
    const Vec3 w = b.angvel;
    // Angular energy through the world inertia: ½ ωᵀ I ω, with I the
    // inverse of the effective inverse inertia.
    const geometry::SymMat3 inertia = b.effective_world_inv_inertia.inverse_or_zero();
    const double rot = 0.5 * static_cast<double>(geometry::dot(w, inertia * w));
    const double lin = 0.5 * m * static_cast<double>(geometry::dot(v, v));
    const Vec3 c = b.world_center_of_mass;
    const double pot = -m * static_cast<double>(geometry::dot(gravity, c));
    e += lin + rot + pot;
  });
  return e;
}

}  // namespace kelvo::physics
