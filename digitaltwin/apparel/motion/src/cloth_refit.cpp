// Moving a cloth built on the procedural geometry onto the authored one:
// each particle snaps 85 % of the way to the weighted surface point of its
// four nearest admitted vertices within 0.13 m, found in a height-sorted
// band; then everything that depends on rest positions is taken again and
// every vertex is bound afresh to its own region.

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"
#include "nearest_four.hpp"

namespace kelvo::apparel {

namespace {

constexpr float SNAP_REACH = 0.13f;
constexpr float SNAP_REACH_SQUARED = 0.0169f;
constexpr float SNAP_EPSILON = 5e-5f;
constexpr float SNAP_SHARE = 0.85f;
constexpr float ATLAS_FABRIC_END = 0.625f;
constexpr float MIN_FACING = 0.05f;
constexpr float BODY_MAX_LIMB = 0.4f;
constexpr float SLEEVE_MIN_LIMB = 0.25f;
constexpr float LEG_BOTH_SIDES_ABOVE = 0.76f;
constexpr float MIN_REFIT_WEIGHT = 1e-4f;

bool admits(const ClothParticle& p, fw::Vec3 vertex, float limb) noexcept {
  switch (p.region) {
    case ClothRegion::Body: return limb < BODY_MAX_LIMB;
    case ClothRegion::Leg: return p.rest.y > LEG_BOTH_SIDES_ABOVE || p.side * vertex.x >= 0.0f;
    case ClothRegion::Sleeve: return p.side * vertex.x > 0.0f && limb > SLEEVE_MIN_LIMB;
    case ClothRegion::Other: return true;
  }
  return true;
}

}  // namespace

void GarmentCloth::refit(const GarmentMeshBuilder& geometry, GarmentSlot slot) {
  leg_inflation = refit_leg_inflation(solver_iterations);
  coat_mode = slot == GarmentSlot::Coat;
  const std::vector<fw::Vec3>& V = geometry.positions;
  const std::size_t n = V.size();

  std::vector<std::uint32_t> order;
  order.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i)
    if (geometry.uvs.at(i).x < ATLAS_FABRIC_END) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return detail::total_order_key(V[a].y) < detail::total_order_key(V[b].y);
  });

  for (ClothParticle& p : particles) {
    const fw::Vec3 at = p.rest;
    const auto lo = std::lower_bound(order.begin(), order.end(), at.y - SNAP_REACH,
                                     [&](std::uint32_t v, float y) { return V[v].y < y; });
    const auto hi = std::upper_bound(lo, order.end(), at.y + SNAP_REACH,
                                     [&](float y, std::uint32_t v) { return y < V[v].y; });
    std::array<std::uint32_t, 4> index{0, 0, 0, 0};
    std::array<float, 4> dist{SNAP_REACH_SQUARED, SNAP_REACH_SQUARED, SNAP_REACH_SQUARED, SNAP_REACH_SQUARED};
    for (auto it = lo; it != hi; ++it) {
      const std::uint32_t v = *it;
      if (!admits(p, V[v], geometry.sway_aux.at(v))) continue;
      if (geometry.normals.at(v).dot(p.plane_normal) < MIN_FACING) continue;
      detail::insert_nearest(index, dist, v, (V[v] - at).length_squared());
    }
    fw::Vec3 sum{};
    float total = 0.0f;
    for (std::size_t c = 0; c < 4; ++c) {
      if (!(dist[c] < SNAP_REACH_SQUARED)) continue;
      const float w = 1.0f / (dist[c] + SNAP_EPSILON);
      sum += V[index[c]] * w;
      total += w;
    }
    if (total > 0.0f) {
      const fw::Vec3 rest = (sum / total) * SNAP_SHARE + at * (1.0f - SNAP_SHARE);
      p.rest = p.target = p.position = p.previous = rest;
    }
  }

  for (ClothDistanceConstraint& c : constraints) c.rest_length = (particles.at(c.a).rest - particles.at(c.b).rest).length();
  if (normal_update)
    for (ClothQuad& q : normal_update->quads)
      q.rest_normal = ClothQuad::rest_normal_of(particles.at(q.a).rest, particles.at(q.b).rest,
                                                particles.at(q.c).rest, particles.at(q.d).rest);
  if (!contact_pairs.empty()) {
    contact_pairs.clear();
    build_contact_pairs();
  }

  bindings.clear();
  twin_pairs.clear();
  std::vector<bool> skipped(n, false);
  for (const garments::WeldPair& weld : geometry.welds) {
    twin_pairs.emplace_back(weld.target, weld.source);
    skipped.at(weld.target) = true;
  }
  if (normal_update) {
    normal_update->rest_normals = geometry.normals;
    normal_update->rest_tangents = geometry.tangents;
  }
  if (body_link) body_link->shared_offsets.clear();

  // The particles each vertex may follow, by region and side: a Body list
  // (any side) and per side a Leg and a Sleeve list, each ordered once.
  std::vector<std::uint64_t> body, legs[2], sleeves[2];
  for (std::uint64_t k = 0; k < particles.size(); ++k) {
    const ClothParticle& p = particles[k];
    const int s = p.side == RIGHT_SIDE ? 0 : p.side == LEFT_SIDE ? 1 : -1;
    if (p.region == ClothRegion::Body) body.push_back(k);
    if (p.region == ClothRegion::Leg && s >= 0) legs[s].push_back(k);
    if (p.region == ClothRegion::Sleeve && s >= 0) sleeves[s].push_back(k);
  }
  const ClothParticleOrder body_order = ClothParticleOrder::of(particles, body);
  const ClothParticleOrder leg_order[2] = {ClothParticleOrder::of(particles, legs[0]),
                                           ClothParticleOrder::of(particles, legs[1])};
  const ClothParticleOrder sleeve_order[2] = {ClothParticleOrder::of(particles, sleeves[0]),
                                              ClothParticleOrder::of(particles, sleeves[1])};
  const ClothParticleOrder none;
  for (std::uint64_t i = 0; i < n; ++i) {
    const float w = geometry.sway.at(i);
    if (skipped[i]) continue;
    if (w <= MIN_REFIT_WEIGHT) {
      // A coat pushed out of the legs keeps out of them where the cloth
      // does not move it too: the authored coat's skirt has no cloth
      // weight from the thighs down, and unbound it swung with the hips
      // through the swinging legs.
      if (coat_mode && body_link && body_link->collide_body) bind_leg_push_vertex(bindings, geometry, i, V[i]);
      continue;
    }
    const float limb = geometry.sway_aux.at(i);
    if (!particles.empty()) {
      // Side 1.0 with the sign of x; a NaN x has no side and no Leg or
      // Sleeve particle.
      const float x = V[i].x;
      const int s = std::isnan(x) ? -1 : std::signbit(x) ? 0 : 1;
      const ClothParticleOrder* eligible = &body_order;
      if (slot == GarmentSlot::Trousers) eligible = s >= 0 ? &leg_order[s] : &none;
      else if (limb > BODY_MAX_LIMB) eligible = s >= 0 ? &sleeve_order[s] : &none;
      bind_vertex_in(geometry, i, V[i], w, *eligible);
    } else {
      bind_body_vertices(bindings, geometry, std::span<const fw::Vec3>(&V[i], 1), i);
    }
  }
}

}  // namespace kelvo::apparel
