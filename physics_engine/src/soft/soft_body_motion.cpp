// Edits of a soft body from outside: pinned particles, the target pose of
// a cluster's pinned particles, and particles hung on rigid bodies.

#include <algorithm>
#include <cmath>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

namespace {

// Pinning stops the particle and makes its present position the target, so it stays put until a
// target pose is given. The mass is kept, which lets unpinning restore the inverse mass from it; a
// mass of nearly zero gives 0.
void pin(SoftParticle& p, bool pinned) {
  if (pinned) {
    p.velocity = Vec3{};
    p.target = p.position;
    p.inverse_mass = 0.f;
    p.kinematic = 1;
  } else {
    p.inverse_mass = std::fabs(p.mass) > 1e-20f ? 1.f / p.mass : 0.f;
    p.kinematic = 0;
  }
}

}  // namespace

bool SoftBody::set_particle_pinned(std::uint32_t particle, bool pinned) {
  // An index beyond the particles is refused: writing it would corrupt
  // whatever lies past the list.
  if (particle >= particles.size()) return false;
  pin(particles[particle], pinned);
  changed = 1;
  return true;
}

void SoftBody::set_cluster_pinned(std::uint32_t index, bool pinned) {
  const SoftCluster* c = cluster(index);
  if (c == nullptr) return;
  const std::vector<std::uint32_t> members = c->particles;
  for (const std::uint32_t p : members) {
    pin(soft_detail::at(particles, p), pinned);
    // Set inside the loop, so a cluster without particles leaves the body unmarked.
    changed = 1;
  }
}

void SoftBody::set_cluster_target_pose(std::uint32_t index, const Isometry& pose) {
  const SoftCluster* c = cluster(index);
  if (c == nullptr) return;
  const std::vector<std::uint32_t> members = c->particles;
  // The rest centre is taken over all members, free ones included, so it does not shift when
  // particles are pinned or released.
  float m = 0.f;
  Vec3 s;
  for (const std::uint32_t p : members) {
    const SoftParticle& particle = soft_detail::at(particles, p);
    m += particle.mass;
    s = s + particle.rest_position * particle.mass;
  }
  const Vec3 rest_centre = m > 0.f ? s / m : s;
  for (const std::uint32_t p : members) {
    SoftParticle& particle = soft_detail::at(particles, p);
    // A zero inverse mass is what marks a particle as pinned; free ones get no target.
    if (particle.inverse_mass != 0.f) continue;
    particle.kinematic = 1;
    // The pose places the rest centre at its translation. With rest centre (1, 0, 0), rest
    // position (3, 0, 0), a quarter turn about z and translation (0, 0, 5), the target is (0, 2,
    // 5).
    particle.target = pose.rotation.rotate(particle.rest_position - rest_centre) + pose.translation;
    // `!=` also holds for a NaN, which must count as a change.
    const Vec3 t = particle.target, x = particle.position;
    if (!(t.x == x.x) || !(t.y == x.y) || !(t.z == x.z)) changed = 1;
  }
}

bool SoftBody::attach_particle(std::uint32_t particle, RigidBodyHandle body, const RigidBodySet& bodies) {
  if (particle >= particles.size()) return false;
  const Vec3 x = particles[particle].position;
  ParticleAttachment a;
  a.body = body;
  a.particle = particle;
  // Stored in the rigid body's frame so that the point follows it. If the handle finds no body,
  // the world position is stored instead.
  if (const RigidBody* rb = bodies.get(body))
    a.local_point = rb->position.inverse_transform_point(x);
  else
    a.local_point = x;
  attachments.push_back(a);
  attachments_changed = 1;
  changed = 1;
  return true;
}

bool SoftBody::detach_particle(std::uint32_t particle) {
  const std::size_t before = attachments.size();
  // Drops all attachments of the particle, whichever bodies they name, since attach_particle may
  // have added several.
  std::erase_if(attachments, [&](const ParticleAttachment& a) { return a.particle == particle; });
  if (attachments.size() == before) return false;
  attachments_changed = 1;
  changed = 1;
  return true;
}

}  // namespace kelvo::physics
