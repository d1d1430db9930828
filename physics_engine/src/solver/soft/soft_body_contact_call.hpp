#pragma once
// What the body contact assembly's two halves share: the soft point of a
// feature, the row helpers, the walk over a collider's pairs, and the call
// record of one mesh (its set, batch, context, workspace, body, mesh and
// collider). Rigid pairs are assembled in soft_contact_body_contacts.cpp,
// soft pairs and a mesh's self contacts in soft_contact_soft_pairs.cpp.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/pair_update.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics::body_contacts {

using soft_detail::at;
inline constexpr std::uint32_t NONE = SOFT_CONTACT_NONE;

inline bool same(ColliderHandle a, ColliderHandle b) { return a.index == b.index && a.generation == b.generation; }

inline bool in_island(const RigidBody& b, RigidBodyHandle h, std::span<const RigidBodyHandle> island) {
  const std::uint32_t p = b.island_links.position;
  return p < island.size() && island[p] == h && !b.sleeping && b.enabled;
}

inline std::span<const std::uint32_t> run_of(const SoftConstraintsSet& set, const SoftBodyBatch& b) {
  return set.particle_run(b);
}

// Every pair of collider c in the contact graph: outgoing edges, then
// incoming ones (a self loop once).
template <class F>
inline void for_each_pair(const NarrowPhase& np, ColliderHandle c, F&& f) {
  const ColliderGraphIndices* gi = np.graph_indices(c);
  if (gi == nullptr || gi->generation != c.generation || gi->contact_node == NO_INDEX) return;
  const auto& g = np.contact_graph();
  const std::uint32_t node = gi->contact_node;
  if (node >= g.node_count()) return;
  for (std::uint32_t e = g.node(node).first_out; e < g.edge_count(); e = g.edge(e).next_out) f(g.edge(e).weight);
  for (std::uint32_t e = g.node(node).first_in; e < g.edge_count(); e = g.edge(e).next_in)
    if (g.edge(e).source != node) f(g.edge(e).weight);
}

// The soft point of a feature: particles, solver indices, weights,
// inverse masses and positions.
struct SoftPoint {
  std::array<std::uint32_t, 4> particles{NONE, NONE, NONE, NONE};
  std::array<std::uint32_t, 4> bodies{NONE, NONE, NONE, NONE};
  std::array<float, 4> weights{};
  std::array<float, 4> inv_masses{};
  std::array<Vec3, 4> positions{};
  Vec3 point;
  bool movable = false;
};

inline SoftPoint soft_point(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint32_t> run,
                            bool has_run, std::span<const std::uint32_t> vertices, std::span<const float> weights,
                            Vec3 at) {
  const FeatureParticles f = mesh.feature_particle_weights(body, vertices, weights, at);
  SoftPoint out;
  out.point = f.point;
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t p = f.particles[k];
    if (p == NO_INDEX) continue;
    const SoftParticle& particle = soft_detail::at(body.particles, p);
    out.particles[k] = p;
    out.weights[k] = f.weights[k];
    out.positions[k] = particle.position;
    if (has_run) {
      out.bodies[k] = soft_detail::at(run, p);
      if (out.bodies[k] != NONE) out.inv_masses[k] = particle.inverse_mass;
    }
    out.movable = out.movable || out.inv_masses[k] > 0.f;
  }
  return out;
}

// A solver point in the world: stored relative to the body's centre of
// mass in its axes when the body takes part, else already in the world.
inline Vec3 world_point(const RigidBody* b, bool used, Vec3 p) {
  return b != nullptr && used ? b->position.rotation.rotate(p) + b->world_center_of_mass : p;
}

inline void fill_soft_side(SoftContactConstraint& c, const SoftPoint& s) {
  c.soft_particles = s.particles;
  c.soft_bodies = s.bodies;
  c.soft_weights = s.weights;
  c.soft_inv_masses = s.inv_masses;
  c.soft_positions = s.positions;
  c.soft_reference = s.point;
}

// The tangent impulse vector t of the last step on the new tangents.
inline void warm_start_row(SoftContactConstraint& c, float normal, Vec3 tangent, float factor) {
  c.normal_impulse = normal * factor;
  c.normal_impulse_total = -c.normal_impulse;
  c.tangent1_impulse = dot(tangent, c.tangent1) * factor;
  c.tangent2_impulse = dot(tangent, c.tangent2) * factor;
  c.tangent_impulse_total = {-c.tangent1_impulse, -c.tangent2_impulse};
}

inline const CollisionMesh* mesh_of_collider(const SoftBody& body, ColliderHandle h) {
  for (const SoftCluster& c : body.clusters)
    for (const std::optional<CollisionMesh>& m : c.meshes)
      if (m && same(m->collider, h)) return &*m;
  return nullptr;
}

inline bool shares_particle(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j])
      ++i;
    else
      ++j;
  }
  return false;
}

struct MeshCall {
  SoftConstraintsSet* set;
  std::uint64_t batch;
  const soft_contact_assembly::Context* ctx;
  SoftContactAssemblyWorkspace* ws;
  const SoftBody* body;
  const CollisionMesh* mesh;
  ColliderHandle handle;
  const Collider* collider;
};


// A soft pair's vertex and edge contacts (soft_contact_soft_pairs.cpp).
void assemble_soft_pair(const MeshCall& m, const ContactPair& pair, ColliderHandle other_handle, const Collider& other);
// The mesh against itself, after its pairs.
void assemble_self_contacts(const MeshCall& m, const SoftSelfContactState& self);

}  // namespace kelvo::physics::body_contacts
