// Cluster access, per-cluster material factors, matching cells, the
// per-step cluster states, and the rigid summary of a cluster that drives
// its proxy body.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_rotation.hpp"
#include "kelvo/physics/soft/symmetric_eigen3.hpp"

namespace kelvo::physics {

namespace {

// Needs the list in ascending order, because a binary search over an unsorted list can miss a
// member. soft_body_invariant_violation checks that order for every cluster.
bool in_cluster(const std::vector<std::uint32_t>& particles, std::uint32_t p) {
  return std::binary_search(particles.begin(), particles.end(), p);
}

// Elements whose particles all lie in the cluster, decided before any write.
template <class Element>
std::vector<std::uint8_t> inside_mask(const std::vector<Element>& elements,
                                      const std::vector<std::uint32_t>& particles) {
  // The mask runs parallel to the elements. With cluster particles {1, 3, 4}, an edge {3, 4} gets
  // 1 and an edge {4, 5} gets 0, since one end outside is enough to leave it out.
  std::vector<std::uint8_t> mask(elements.size(), 0);
  for (std::size_t i = 0; i < elements.size(); ++i)
    mask[i] = std::all_of(elements[i].particles.begin(), elements[i].particles.end(),
                          [&](std::uint32_t p) { return in_cluster(particles, p); })
                  ? 1
                  : 0;
  return mask;
}

// max(s, 0) with a NaN giving 0.
float non_negative(float s) { return s > 0.f ? s : 0.f; }

bool finite_quat(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Arc cosine by a 7th-degree polynomial: the settling test needs the same
// answer on every machine, not the library's last bit.
float settle_acos(float x) {
  // Meant for x in [0, 1]; the caller passes an absolute value capped at 1. The clamp keeps the
  // root real if x rounds above 1. At x = 1 the root is 0 and so is the angle; at x = 0 the result
  // is the polynomial's constant, 1.5707963.
  const float root = std::sqrt(std::max(1.f - x, 0.f));
  const float poly = 1.5707963f +
                     x * (-0.2145988f +
                          x * (0.08897899f +
                               x * (-0.050174303f +
                                    x * (0.03089188f + x * (-0.017088126f + x * (0.00667009f + x * -0.0012624911f))))));
  return root * poly;
}

// Mass-weighted mean of `field` over the cluster's particles; the raw sum
// when the particles carry no mass.
template <class Field>
Vec3 weighted_centre(const SoftBody& body, const SoftCluster& c, Field field) {
  float m = 0.f;
  Vec3 s;
  for (const std::uint32_t p : c.particles) {
    const SoftParticle& particle = soft_detail::at(body.particles, p);
    m += particle.mass;
    s = s + field(particle) * particle.mass;
  }
  return m > 0.f ? s / m : s;
}

}  // namespace

// Null stands for both an index past the end and a slot whose cluster is not present, so callers
// need only one test.
const SoftCluster* SoftBody::cluster(std::uint32_t index) const {
  if (index >= clusters.size() || !clusters[index].present()) return nullptr;
  return &clusters[index];
}

// Handing out the mutable pointer already marks the body as changed, whether or not the caller
// then writes through it. Use cluster() for reading.
SoftCluster* SoftBody::cluster_mut(std::uint32_t index) {
  if (index >= clusters.size() || !clusters[index].present()) return nullptr;
  changed = 1;
  return &clusters[index];
}

std::optional<RigidBodyHandle> SoftBody::cluster_proxy(std::uint32_t index) const {
  const SoftCluster* c = cluster(index);
  return c == nullptr ? std::nullopt : std::optional<RigidBodyHandle>(c->proxy);
}

// Walks both ascending lists together and always advances the smaller side, so the cost is the sum
// of the lengths. For {1, 4, 7} and {2, 4} it steps past 1, then past 2, then meets 4 on both
// sides and returns false. A missing cluster shares nothing and counts as disjoint.
bool SoftBody::clusters_disjoint(std::uint32_t a, std::uint32_t b) const {
  const SoftCluster* ca = cluster(a);
  const SoftCluster* cb = cluster(b);
  if (ca == nullptr || cb == nullptr) return true;
  auto i = ca->particles.begin();
  auto j = cb->particles.begin();
  while (i != ca->particles.end() && j != cb->particles.end()) {
    if (*i == *j) return false;
    if (*i < *j)
      ++i;
    else
      ++j;
  }
  return true;
}

void SoftBody::match_cluster_cells() {
  for (SoftCluster& c : clusters) {
    // Reset first, so a cluster that no longer equals a cell does not keep an old index.
    c.matching_cell = -1;
    if (!c.present() || c.particles.size() != 4 || cells.empty()) continue;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Sorts a copy, since the cell's own particle order must stay as it is. Cluster lists are
      // ascending, so equal sorted lists mean equal sets: cell {9, 2, 5, 4} matches cluster {2, 4,
      // 5, 9}. The first matching cell wins.
      std::array<std::uint32_t, 4> sorted = cells[i].particles;
      std::sort(sorted.begin(), sorted.end());
      if (std::equal(sorted.begin(), sorted.end(), c.particles.begin())) {
        c.matching_cell = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
}

// Edges that cross the cluster's border keep their softness. An empty optional is written like any
// other value and so clears what the inner edges held.
void SoftBody::set_cluster_edge_softness(std::uint32_t index, std::optional<SpringCoefficients> softness) {
  const SoftCluster* c = cluster(index);
  if (c == nullptr) return;
  const std::vector<std::uint8_t> mask = inside_mask(edges, c->particles);
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (mask[i] != 0) edges[i].softness = softness;
  changed = 1;
}

// A negative or NaN factor is stored as 0. The body is marked changed even when no cell lies
// wholly inside the cluster.
void SoftBody::set_cluster_cell_stiffness(std::uint32_t index, float stiffness) {
  const SoftCluster* c = cluster(index);
  if (c == nullptr) return;
  const std::vector<std::uint8_t> mask = inside_mask(cells, c->particles);
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (mask[i] != 0) cells[i].stiffness_scale = non_negative(stiffness);
  changed = 1;
}

// Covers both edges and cells that lie wholly inside; the two masks are separate because each
// follows the indices of its own list.
void SoftBody::set_cluster_tear_strength(std::uint32_t index, float strength) {
  const SoftCluster* c = cluster(index);
  if (c == nullptr) return;
  const std::vector<std::uint8_t> edge_mask = inside_mask(edges, c->particles);
  const std::vector<std::uint8_t> cell_mask = inside_mask(cells, c->particles);
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (edge_mask[i] != 0) edges[i].strength = non_negative(strength);
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cell_mask[i] != 0) cells[i].strength = non_negative(strength);
  changed = 1;
}

std::vector<SoftClusterState> SoftBody::cluster_states(float inv_dt) const {
  std::vector<SoftClusterState> out;
  cluster_states(inv_dt, out);
  return out;
}

// Fills the caller's vector, so its storage can be reused from step to step. Clusters without
// shape matching are skipped, which means a position in `out` is not a cluster index; `s.cluster`
// carries that index.
void SoftBody::cluster_states(float inv_dt, std::vector<SoftClusterState>& out) const {
  out.clear();
  for (std::uint32_t k = 0; k < clusters.size(); ++k) {
    const SoftCluster& c = clusters[k];
    if (!c.present() || c.shape_matching != 1) continue;
    SoftClusterState s;
    s.rotation = c.rotation;
    s.cluster = k;
    // Velocities come from the difference of two target poses, so both must be set; with only one,
    // the state keeps its default velocities.
    if (c.kinematic_target && c.previous_kinematic_target) {
      const Isometry& t = *c.kinematic_target;
      const Isometry& p = *c.previous_kinematic_target;
      s.linear_velocity = (t.translation - p.translation) * inv_dt;
      // The turn that leads from the previous target to the current one, in world axes: q *
      // previous = current.
      const Quat q = t.rotation * p.rotation.conjugate();
      const Vec3 axis = q.imag();
      const float len = geometry::norm(axis);
      // The vector part has length sin(angle / 2), hence the doubled atan2. A quarter turn gives
      // len = w = 0.7071, an angle of 1.5708, and at inv_dt = 60 about 94.2 rad/s. Below 1e-8 the
      // axis cannot be normalised reliably and the velocity is left at its default.
      if (len >= 1e-8f) s.angular_velocity = axis / len * (2.f * std::atan2(len, q.w) * inv_dt);
    }
    out.push_back(s);
  }
}

std::optional<ClusterRigidState> SoftBody::cluster_rigid_state(std::uint32_t index) const {
  const SoftCluster* cp = cluster(index);
  if (cp == nullptr) return std::nullopt;
  const SoftCluster& c = *cp;
  // 1. Centre of the free particles; of all of them when every one is pinned.
  float m = 0.f;
  Vec3 s;
  for (const std::uint32_t p : c.particles) {
    const SoftParticle& particle = soft_detail::at(particles, p);
    // Written as a negated comparison so that a NaN inverse mass is skipped along with the pinned
    // particles.
    if (!(particle.inverse_mass > 0.f)) continue;
    m += particle.mass;
    s = s + particle.position * particle.mass;
  }
  ClusterRigidState out;
  // Without free mass the inverse is 0, which makes the cluster immovable and also turns the
  // linear velocity below into zero.
  out.inverse_mass = std::fabs(m) > 1e-20f ? 1.f / m : 0.f;
  const Vec3 centre = m > 0.f ? s / m : weighted_centre(*this, c, [](const SoftParticle& q) { return q.position; });
  out.centre = centre;
  // 2. Momenta and inertia of the free particles about that centre.
  Vec3 momentum;
  Vec3 angular_momentum;
  SymMat3 inertia = SymMat3::zeros();
  for (const std::uint32_t p : c.particles) {
    const SoftParticle& particle = soft_detail::at(particles, p);
    if (!(particle.inverse_mass > 0.f)) continue;
    const Vec3 r = particle.position - centre;
    const Vec3 mv = particle.velocity * particle.mass;
    momentum = momentum + mv;
    angular_momentum = angular_momentum + cross(r, mv);
    const float rr = dot(r, r);
    // Point-mass inertia, m * (|r|^2 I - r r^T), in the order xx, xy, xz, yy, yz, zz. Mass 2 at r
    // = (1, 0, 0) gives the diagonal (0, 2, 2): no inertia about the line through the point, which
    // is why a plain inverse would not do for particles on a line.
    inertia = inertia + SymMat3{rr - r.x * r.x, -r.x * r.y, -r.x * r.z, rr - r.y * r.y, -r.y * r.z, rr - r.z * r.z} *
                            particle.mass;
  }
  // 3. Pseudo-inverse with a tolerance that grows with the distance from
  // the origin (the rounding of the positions the inertia came from).
  const float scale = (geometry::norm(centre) + 1.f) * 0.00034526698f;
  // With the centre 9 units from the origin, scale is 10 * 0.000345 = 0.00345, and a free mass of
  // 2 gives a tolerance of about 2.4e-5.
  out.inverse_inertia = symmetric_pseudo_inverse(inertia, m * scale * scale);
  // 4. Rotation: a matching cell's own, else shape matching over every
  // particle of the cluster.
  if (c.matching_cell >= 0 && static_cast<std::size_t>(c.matching_cell) < cells.size()) {
    out.rotation = cells[static_cast<std::size_t>(c.matching_cell)].rotation;
  } else {
    // These centres include pinned particles and so can differ from `centre` above, which prefers
    // the free ones. Both sums must run over the same particles for the fit to be free of
    // translation.
    const Vec3 rest_centre = weighted_centre(*this, c, [](const SoftParticle& q) { return q.rest_position; });
    const Vec3 current_centre = weighted_centre(*this, c, [](const SoftParticle& q) { return q.position; });
    geometry::Mat3 a = geometry::Mat3::zeros();
    for (const std::uint32_t p : c.particles) {
      const SoftParticle& particle = soft_detail::at(particles, p);
      const Vec3 d = (particle.position - current_centre) * particle.mass;
      const Vec3 e = particle.rest_position - rest_centre;
      // Adds the outer product of the weighted current offset and the rest offset, one column for
      // each rest component.
      a = a + geometry::Mat3::from_columns(d * e.x, d * e.y, d * e.z);
    }
    out.rotation = extract_rotation(a, c.rotation);
  }
  // 5. Velocities.
  out.linear_velocity = momentum * out.inverse_mass;
  out.angular_velocity = out.inverse_inertia * angular_momentum;
  return out;
}

// Copies each cluster's summary into the cluster and its proxy. Call it after the particles have
// moved and before anything reads the proxy's pose, as insertion does before it makes colliders.
void SoftBody::write_cluster_proxies(RigidBodySet& bodies) {
  for (std::uint32_t k = 0; k < clusters.size(); ++k) {
    const std::optional<ClusterRigidState> state = cluster_rigid_state(k);
    if (!state) continue;
    // A state that is not finite is dropped whole, so the cluster and proxy keep their last values
    // instead of spreading a NaN.
    if (!finite_quat(state->rotation) || !is_finite(state->centre) || !is_finite(state->linear_velocity) ||
        !is_finite(state->angular_velocity))
      continue;
    SoftCluster& c = clusters[k];
    RigidBody* proxy = bodies.get_mut_internal(c.proxy);
    if (proxy == nullptr) continue;
    // Settling: a pose that barely moved keeps its bits, so a resting body
    // does not creep and its proxy can fall asleep.
    Quat rotation = state->rotation;
    Vec3 translation = state->centre;
    const Isometry& held = proxy->position;
    // q and -q are the same rotation, hence the absolute value. The cap at 1 absorbs rounding in
    // the dot product.
    const float angle = 2.f * settle_acos(std::min(std::fabs(geometry::dot(held.rotation, rotation)), 1.f));
    // Compared with the held pose, not with last step's computed one, so slow drift adds up and is
    // let through once it reaches a threshold. Both distance and angle must be below 1e-6.
    if (geometry::norm(translation - held.translation) < 1e-6f && angle < 1e-6f) {
      rotation = held.rotation;
      translation = held.translation;
    }
    c.rotation = rotation;
    c.linear_velocity = state->linear_velocity;
    c.angular_velocity = state->angular_velocity;
    const Isometry pose{rotation, translation};
    proxy->position = pose;
    proxy->next_position = pose;
    proxy->linvel = state->linear_velocity;
    proxy->angvel = state->angular_velocity;
    // The proxy's origin is the centre of mass itself, so the local offset is zero and the world
    // centre below equals the translation.
    proxy->local_mass_properties.local_com = Vec3{};
    proxy->local_mass_properties.inv_mass = state->inverse_mass;
    proxy->world_center_of_mass = translation;
    proxy->effective_inv_mass = Vec3{state->inverse_mass, state->inverse_mass, state->inverse_mass};
    proxy->effective_world_inv_inertia = state->inverse_inertia;
  }
}

}  // namespace kelvo::physics
