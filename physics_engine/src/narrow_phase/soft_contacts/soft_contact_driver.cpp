/*
 * Produces the contacts of soft bodies in three situations: soft against soft, soft against rigid,
 * and a soft mesh against itself. Pair entry points first resolve each collider to its body and
 * mesh, then run the passes in soft_contacts over a shared scratch and store the results in the
 * pair's cache. Vertex passes run first, because the edge decision and the volume pass use their
 * manifolds, and contact numbering comes last, once the lists are final. Counting and clearing
 * work on those stored results.
 */
#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"

#include <algorithm>

#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_volume.hpp"
#include "kelvo/physics/narrow_phase/soft_self_contacts.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

// Follows a collider's mesh reference to its body, cluster and mesh slot, giving nullopt when a
// step finds nothing or the cluster has no valid proxy. The side holds bare pointers into the soft
// body set and to the collider, so it must be used before either is moved or removed.
std::optional<SoftPairSide> SoftContactDriver::resolve_side(ColliderHandle handle, const Collider& collider) const {
  if (!collider.collision_mesh) return std::nullopt;
  const CollisionMeshRef& ref = *collider.collision_mesh;
  const SoftBody* body = soft_bodies_->get(ref.soft_body);
  if (body == nullptr) return std::nullopt;
  const SoftCluster* cluster = body->cluster(ref.cluster);
  if (cluster == nullptr || cluster->proxy.is_invalid() || ref.slot >= cluster->meshes.size() ||
      !cluster->meshes[ref.slot])
    return std::nullopt;
  return SoftPairSide{body, &*cluster->meshes[ref.slot], handle, &collider};
}

namespace {

// An inverse mass of zero marks a particle that contacts cannot push. A body without particles
// gives false.
bool has_free_particle(const SoftBody& body) {
  return std::any_of(body.particles.begin(), body.particles.end(),
                     [](const SoftParticle& p) { return p.inverse_mass > 0.f; });
}

// One body was split from the other, or both from the same body.
bool torn_siblings(const SoftBody& a, SoftBodyHandle ha, const SoftBody& b, SoftBodyHandle hb) {
  if (a.split_source && *a.split_source == hb) return true;
  if (b.split_source && *b.split_source == ha) return true;
  // Both sources must be present before they are compared, so two bodies that were never split do
  // not count as siblings.
  return a.split_source && b.split_source && *a.split_source == *b.split_source;
}

}  // namespace

// Rebuilds the cache of a soft pair from nothing. An early return after the clear leaves the pair
// with an empty cache and had_soft_contact false, so contacts of an earlier update never survive a
// pair that no longer qualifies.
void SoftContactDriver::soft_pair_contacts(ContactPair& pair, const Collider& c1, const Collider& c2) {
  if (!pair.is_soft() || !c1.collision_mesh || !c2.collision_mesh) return;
  if (!pair.soft_cache) pair.soft_cache = std::make_unique<SoftContactCache>();
  SoftContactCache& cache = *pair.soft_cache;
  // The cache is rebuilt whole; its manifolds and edge list are set aside
  // and put back for the passes to refill (each pass empties its lists
  // first), so their storage serves the next update.
  std::vector<SoftContactManifold> manifolds = std::move(cache.manifolds);
  std::vector<SoftEdgeContact> edge_list;
  if (cache.edge_contacts) edge_list = std::move(cache.edge_contacts->contacts);
  cache.clear();
  pair.had_soft_contact = false;
  const std::optional<SoftPairSide> a = resolve_side(pair.collider1, c1);
  const std::optional<SoftPairSide> b = resolve_side(pair.collider2, c2);
  if (!a || !b) return;
  const CollisionMeshRef& ra = *c1.collision_mesh;
  const CollisionMeshRef& rb = *c2.collision_mesh;
  const bool same_body = ra.soft_body == rb.soft_body;
  // Within one body, a cluster is not tested against itself here; that is left to the self pass.
  // Two different clusters collide only if both meshes ask for it and the clusters are disjoint.
  if (same_body && (ra.cluster == rb.cluster || !a->mesh->inter_cluster_contacts ||
                    !b->mesh->inter_cluster_contacts || !a->body->clusters_disjoint(ra.cluster, rb.cluster)))
    return;
  // With no movable particle on either side there is nothing for a contact to push, so the passes
  // are skipped.
  if (!has_free_particle(*a->body) && !has_free_particle(*b->body)) return;
  // Pieces of one torn body touch along the crack in their rest shape:
  // the passes give them touching contacts and no thickness allowance
  // there, where unrelated bodies would be pushed a skin apart.
  const bool siblings = torn_siblings(*a->body, ra.soft_body, *b->body, rb.soft_body);
  const SoftPairContext context{bodies_, params_, params_->dt};

  cache.manifolds = std::move(manifolds);
  // Slot 0 holds the faces of a against the vertices of b, and slot 1 the reverse; the selections
  // further down rely on this order.
  cache.manifolds.resize(2);
  soft_contacts::vertex_pass(cache.manifolds[0], *a, *b, nullptr, siblings, context, *scratch_);
  soft_contacts::vertex_pass(cache.manifolds[1], *b, *a, nullptr, siblings, context, *scratch_);

  // The edge pass gets its sides in an order taken from cluster or body identity, not from which
  // collider the pair lists first. With a in soft body index 5 and b in index 2, a_first is false,
  // so b comes first and its faces are those of manifold 1.
  const bool a_first = same_body ? (ra.cluster != rb.cluster ? ra.cluster < rb.cluster : ra.slot <= rb.slot)
                                 : (ra.soft_body.index != rb.soft_body.index
                                        ? ra.soft_body.index < rb.soft_body.index
                                        : ra.soft_body.generation < rb.soft_body.generation);
  const SoftPairSide& first = a_first ? *a : *b;
  const SoftPairSide& second = a_first ? *b : *a;
  const SoftContactManifold& first_faces = cache.manifolds[a_first ? 0 : 1];
  const SoftRecoverySettings& rec = params_->soft_bodies.recovery;
  // For two closed solid meshes whose first side has face crossings, the overlap constraints can
  // take over from edge contacts, if both settings allow it. The crossings come from the vertex
  // pass, so this test cannot move above it. When it holds, edge_contacts stays empty from the
  // clear.
  const bool stand_down = rec.overlap_constraints && rec.overlap_edge_stand_down && a->mesh->closed &&
                          a->mesh->solid && b->mesh->closed && b->mesh->solid && !first_faces.face_crossings.empty();
  if (!stand_down) {
    cache.edge_contacts.emplace();
    cache.edge_contacts->contacts = std::move(edge_list);
    if (!soft_contacts::edge_contact_pass(*cache.edge_contacts, first, second, nullptr, siblings, context, *scratch_))
      cache.edge_contacts.reset();
  }
  // The volume pass's first side is the smaller collider handle, face
  // side of its manifold.
  const bool c1_smaller = pair.collider1.index != pair.collider2.index
                              ? pair.collider1.index < pair.collider2.index
                              : pair.collider1.generation <= pair.collider2.generation;
  // With collider indices 7 and 4, c1_smaller is false, so b goes first together with manifold 1,
  // where b is the face side. Side and manifold must be switched together, and the manifold must
  // already be filled.
  cache.volume_contacts = soft_contacts::volume_pass(c1_smaller ? *a : *b, c1_smaller ? *b : *a,
                                                     cache.manifolds[c1_smaller ? 0 : 1], context);
  // Offsets depend on the final length of the lists, so a pass that adds contacts has to run
  // before this.
  cache.number_contacts();
  pair.had_soft_contact = cache.has_contacts();
}

// Updates the contacts between one soft and one rigid collider, in either order. The cache
// persists between updates because its vertex contacts warm start the next ones, and it is dropped
// when the soft side no longer resolves or nothing is left in it.
void SoftContactDriver::soft_rigid_pair_contacts(ContactPair& pair, ColliderHandle h1, const Collider& c1,
                                                 ColliderHandle h2, const Collider& c2, const RigidBodySet& bodies,
                                                 float distance) {
  const bool soft_first = c1.collision_mesh.has_value();
  // Equal flags mean both colliders or neither carry a soft mesh; such a pair is left untouched.
  if (soft_first == c2.collision_mesh.has_value()) return;
  const std::optional<SoftPairSide> side = soft_first ? resolve_side(h1, c1) : resolve_side(h2, c2);
  if (!side) {
    pair.soft_rigid_contacts.reset();
    return;
  }
  if (!pair.soft_rigid_contacts) pair.soft_rigid_contacts = std::make_unique<SoftRigidContactCache>();
  SoftRigidContactCache& cache = *pair.soft_rigid_contacts;
  const Collider& rigid = soft_first ? c2 : c1;
  const SoftPairContext context{bodies_, params_, params_->dt};
  if (std::optional<soft_contacts::RigidVolumeContacts> v = soft_contacts::rigid_volume_pass(*side, rigid, bodies, context)) {
    cache.rigid_rotation = v->rigid_rotation;
    cache.regions = std::move(v->regions);
    cache.vertex_depths = std::move(v->vertex_depths);
    cache.reference_point = v->reference_point;
  } else {
    // Without a volume result, regions and depths of the previous update must go, or they would be
    // taken for current ones.
    cache.regions.reset();
    cache.vertex_depths.clear();
  }
  // The previous list is read for warm start while the new one is written
  // into the scratch's storage.
  std::swap(cache.vertex_contacts, scratch_->previous_rigid);
  soft_contacts::soft_collider_vertex_contacts(cache.vertex_contacts, scratch_->previous_rigid, pair.raw_manifolds,
                                               *side, soft_first, c1, rigid, distance, *scratch_);
  if (cache.is_empty()) pair.soft_rigid_contacts.reset();
}

// Recomputes the self contacts of awake, enabled bodies. The gathered sides point into the body
// and collider sets, so neither may change before the last loop ends.
void SoftContactDriver::refresh_self_contacts(SelfContactCache& states, const RigidBodySet& bodies,
                                              const ColliderSet& colliders) {
  // The qualifying meshes first (a new one gets an empty state), then the
  // prune, then each state rewritten in place: the map's nodes stay, so a
  // warm step allocates none.
  std::vector<SoftPairSide>& sides = scratch_->self_sides;
  sides.clear();
  soft_bodies_->bodies.for_each([&](SoftBodyHandle, const SoftBody& body) {
    const RigidBody* root = bodies.get(body.root_proxy);
    // A body skipped here, for instance a sleeping one, does not have its state rewritten; it
    // keeps the earlier contacts unless the prune removes them.
    if (root == nullptr || root->sleeping || !root->enabled || !has_free_particle(body)) return;
    for (const SoftCluster& cluster : body.clusters) {
      if (cluster.proxy.is_invalid() || bodies.get(cluster.proxy) == nullptr) continue;
      for (const auto& slot : cluster.meshes) {
        if (!slot || !slot->collider_requested || !slot->inter_cluster_contacts) continue;
        const Collider* c = colliders.get(slot->collider);
        if (c == nullptr) continue;
        // An existing state is left as it is, so the self pass still finds the previous contents.
        states.try_emplace(slot->collider);
        sides.push_back(SoftPairSide{&body, &*slot, slot->collider, c});
      }
    }
  });
  soft_contacts::prune_self_contacts(states, colliders);
  const SoftPairContext context{bodies_, params_, params_->dt};
  // The lookup by at needs an entry for each gathered side, so the prune must keep the states of
  // colliders that still exist and qualify.
  for (const SoftPairSide& side : sides) soft_contacts::self_pass(states.at(side.collider_handle), side, context, *scratch_);
}

// Sums the stored contacts by kind. A soft pair with 3 and 2 vertex contacts in its manifolds, 4
// edge contacts and 1 region adds 5 to vertex, 4 to edge and 1 to volume_regions; self contacts
// put vertex and edge contacts into one number.
SoftContactCounts count_soft_contacts(const NarrowPhase& narrow_phase) {
  SoftContactCounts n;
  for (const auto& [handle, state] : narrow_phase.self_contacts()) {
    (void)handle;
    n.self += state.manifold.vertex_contacts.size();
    if (state.edge_contacts) n.self += state.edge_contacts->contacts.size();
  }
  for (const auto& edge : narrow_phase.contact_graph().edges()) {
    const ContactPair& pair = edge.weight;
    if (pair.soft_rigid_contacts) {
      n.vertex += pair.soft_rigid_contacts->vertex_contacts.size();
      if (pair.soft_rigid_contacts->regions) n.volume_regions += pair.soft_rigid_contacts->regions->size();
    }
    // Soft against rigid results are counted above this test, since they do not depend on the pair
    // being soft.
    if (!pair.is_soft() || !pair.soft_cache) continue;
    for (const SoftContactManifold& m : pair.soft_cache->manifolds) n.vertex += m.vertex_contacts.size();
    if (pair.soft_cache->edge_contacts) n.edge += pair.soft_cache->edge_contacts->contacts.size();
    if (pair.soft_cache->volume_contacts) n.volume_regions += pair.soft_cache->volume_contacts->regions.size();
  }
  return n;
}

// Empties a pair without removing it. A soft pair keeps its cache object for the next update.
void clear_contact_pair(ContactPair& pair) {
  if (pair.is_soft()) {
    pair.had_soft_contact = false;
    if (pair.soft_cache) pair.soft_cache->clear();
  } else {
    pair.clear();
  }
}

}  // namespace kelvo::physics
