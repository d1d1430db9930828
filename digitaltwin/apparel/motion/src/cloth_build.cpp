// The cloth state of a freshly built garment: a coarse particle grid over
// up to four of the procedural geometry's parts, with stretch, shear and
// bend constraints, and every vertex bound to the grid. Cost: one pass over
// each covered part's vertices plus, for the vertices of other parts, a
// walk over all particles each (at most a few hundred).

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/apparel/garment_cloth.hpp"

namespace kelvo::apparel {

namespace {

struct TierSettings {
  std::uint64_t iterations;
  float substep;
  // Caps on grid cells, not on particles: a row cap of 4 allows five rows.
  std::uint64_t column_cap, row_cap;
  bool normal_update, contact_pairs;
};

// Ultra allows at most 11 by 9 particles per open part, 396 over four parts. The zero caps of Eco
// would divide by zero in the grid code, which build avoids by returning before it.
TierSettings tier_settings(QualityTier tier) noexcept {
  switch (tier) {
    case QualityTier::Eco: return {0, 1.0f / 60.0f, 0, 0, false, false};
    case QualityTier::Balanced: return {2, 1.0f / 30.0f, 6, 4, false, false};
    case QualityTier::Power: return {5, 1.0f / 45.0f, 8, 6, true, false};
    case QualityTier::Ultra: return {8, 1.0f / 60.0f, 10, 8, true, true};
  }
  // Reached only by a value outside the enumerators, which is treated like Eco.
  return {0, 1.0f / 60.0f, 0, 0, false, false};
}

float slot_max_offset(GarmentSlot slot, bool follows_rig) noexcept {
  switch (slot) {
    case GarmentSlot::Top: return 0.042f;
    // Only the coat looks at follows_rig, which build sets from the geometry's open front.
    case GarmentSlot::Coat: return follows_rig ? 0.25f : 0.066f;
    case GarmentSlot::Trousers: return 0.038f;
    case GarmentSlot::Hat: return 0.027f;
    case GarmentSlot::Backpack: return 0.023f;
    case GarmentSlot::Shoes: return 0.0f;
  }
  return 0.0f;
}

constexpr float MIN_PART_WEIGHT = 0.085f;
constexpr float PLANE_OFFSET_SHARE = 0.22f;
constexpr float MIN_CONSTRAINT_LENGTH = 1e-5f;
constexpr float SLEEVE_MIN_X = 0.14f;
constexpr std::size_t MAX_CLOTH_PARTS = 4;

// Zero, and a NaN too, count as the left side.
float sign_of(float x) noexcept { return x < 0.0f ? RIGHT_SIDE : LEFT_SIDE; }

}  // namespace

// Eco binds vertices straight to the body and returns without particles. The other tiers lay a
// grid over each suitable part, bind its vertices to it, then bind the remaining vertices to the
// nearest particles of any part. Nothing is returned when no part yields a grid.
std::optional<GarmentCloth> GarmentCloth::build(const GarmentMeshBuilder& geometry, GarmentSlot slot,
                                                QualityTier tier, const material::ClothResponse& response) {
  if (slot == GarmentSlot::Shoes) return std::nullopt;
  if (tier == QualityTier::Eco && !geometry.long_open_front) return std::nullopt;
  const TierSettings settings = tier_settings(tier);
  const bool body_only = tier == QualityTier::Eco;

  GarmentCloth cloth;
  cloth.solver_iterations = settings.iterations;
  cloth.substep = settings.substep;
  cloth.max_offset = slot_max_offset(slot, geometry.open_front);
  cloth.mass = response.mass;
  cloth.stiffness = response.stiffness;
  cloth.damping = response.damping;
  cloth.leg_inflation = body_only ? 0.016f : 0.0f;
  // The link must exist before share_twin_offsets, which does nothing without it.
  if (geometry.open_front) {
    cloth.body_link.emplace();
    cloth.body_link->collide_body = geometry.long_open_front;
  }
  if (settings.normal_update) {
    cloth.normal_update.emplace();
    cloth.normal_update->rest_tangents = geometry.tangents;
    cloth.normal_update->rest_normals = geometry.normals;
  }

  const std::size_t vertex_count = geometry.positions.size();
  // These checks let the loops below index normals and sway directly; sway_aux has no such check
  // and is read with at().
  if (geometry.normals.size() != vertex_count || geometry.sway.size() != vertex_count) return std::nullopt;

  if (body_only) {
    bind_body_vertices(cloth.bindings, geometry, geometry.positions, 0);
    cloth.share_twin_offsets(geometry);
    return cloth;
  }

  // For a coat with a closed front this is 0.22 * 0.066 = 0.01452. fit_to_body can lower a plane's
  // offset later but not raise it.
  const float plane_offset = PLANE_OFFSET_SHARE * cloth.max_offset;
  std::vector<bool> covered(vertex_count, false);
  std::vector<fw::Vec3> centres;
  std::size_t parts_with_particles = 0;

  for (std::size_t part_index = 0; part_index < geometry.parts.size(); ++part_index) {
    // Only parts that received a grid count towards the limit; vertices of the skipped ones fall
    // to the loose pass at the end.
    if (parts_with_particles == MAX_CLOTH_PARTS) break;
    const garments::GarmentPart& part = geometry.parts[part_index];
    const std::uint64_t segments = part.segments, rings = part.bands;
    // With the tiers' caps this guarantees C >= 4 and R >= 3, so the divisions by them and the C -
    // 1 and R - 1 below hold.
    if (segments < 4 || rings < 3) continue;
    const std::uint64_t first = part.first_vertex;
    // Each ring stores segments + 1 vertices even when closed, where the last column is the seam.
    const std::uint64_t row_len = segments + 1;
    // The direct indexing of this part's vertices below depends on this bound.
    if (first + (rings + 1) * row_len > vertex_count) fw::fatal("cloth part past the garment's vertices");
    auto vertex = [&](std::uint64_t r, std::uint64_t c) { return first + r * row_len + c; };

    bool moves = false;
    // One vertex with enough sway is sufficient, and the scan stops at the first.
    for (std::uint64_t k = 0; k < (rings + 1) * row_len && !moves; ++k) moves = geometry.sway[first + k] >= MIN_PART_WEIGHT;
    if (!moves) continue;

    float mean_x = 0.0f;
    for (std::uint64_t c = 0; c < segments; ++c) mean_x += geometry.positions[vertex(0, c)].x;
    mean_x /= static_cast<float>(segments);

    ClothRegion region = ClothRegion::Other;
    float side = 0.0f;
    if (slot == GarmentSlot::Trousers) {
      region = ClothRegion::Leg;
      side = sign_of(mean_x);
    } else if (slot == GarmentSlot::Top || slot == GarmentSlot::Coat) {
      // In tops and coats part 0 is taken as the body, so the order of the parts matters. Later
      // parts are sleeves if their first ring is centred beyond 0.14 from the middle, otherwise
      // Other, whose planes fit_to_body leaves alone.
      if (part_index == 0) {
        region = ClothRegion::Body;
      } else if (std::abs(mean_x) > SLEEVE_MIN_X) {
        region = ClothRegion::Sleeve;
        side = sign_of(mean_x);
      }
    }

    const std::uint64_t C = std::min<std::uint64_t>(segments, settings.column_cap);
    const std::uint64_t R = std::min<std::uint64_t>(rings, settings.row_cap);
    const bool closed = part.closed;
    // On a closed part column C would fall on column 0, so it is not stored. With 24 segments and
    // 10 rings at Ultra, C is 10 and R is 8: 90 particles closed, 99 open.
    const std::uint64_t n = closed ? C : C + 1;
    const std::uint64_t base = cloth.particles.size();
    auto particle = [&](std::uint64_t i, std::uint64_t j) { return base + i * n + j; };

    // Leaves out the seam column of a closed ring, which would otherwise count twice and shift the
    // centre.
    const std::uint64_t centre_count = closed ? segments : segments + 1;
    centres.assign(rings + 1, fw::Vec3{});
    for (std::uint64_t r = 0; r <= rings; ++r) {
      fw::Vec3 sum{};
      for (std::uint64_t c = 0; c < centre_count; ++c) sum += geometry.positions[vertex(r, c)];
      centres[r] = sum / static_cast<float>(centre_count);
    }

    for (std::uint64_t i = 0; i <= R; ++i) {
      // Maps grid row i onto the rings. With 10 rings and R = 8, row 3 gives v = 3.75, so r0 = 3
      // and fv = 0.75. The last row gives v = 10; the clamp makes r0 = 9 with fv = 1, which keeps
      // r0 + 1 within the part.
      const float v = static_cast<float>(i * rings) / static_cast<float>(R);
      const std::uint64_t r0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(v)), rings - 1);
      const float fv = v - static_cast<float>(r0);
      for (std::uint64_t j = 0; j < n; ++j) {
        const float u = static_cast<float>(j * segments) / static_cast<float>(C);
        const std::uint64_t c0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(u)), segments - 1);
        const float fu = u - static_cast<float>(c0);
        const std::array<std::uint64_t, 4> corner{vertex(r0, c0), vertex(r0, c0 + 1), vertex(r0 + 1, c0),
                                                  vertex(r0 + 1, c0 + 1)};
        // Bilinear weights in the same order as corner; they add up to 1.
        const std::array<float, 4> w{(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
        fw::Vec3 pos{}, nrm{};
        float weight = 0.0f, limb = 0.0f;
        for (std::size_t k = 0; k < 4; ++k) {
          pos += geometry.positions[corner[k]] * w[k];
          nrm += geometry.normals[corner[k]] * w[k];
          weight += geometry.sway[corner[k]] * w[k];
          limb += geometry.sway_aux.at(corner[k]) * w[k];
        }
        ClothParticle p;
        p.rest = p.target = p.position = p.previous = pos;
        fw::Vec3 normal{};
        // On a closed part outward means away from the centre line, interpolated at the same
        // height as the particle. An open part has no enclosed centre and uses the blended vertex
        // normals, as does a particle lying on the centre line.
        if (closed) normal = (pos - centres[r0].lerp(centres[r0 + 1], fv)).normalize_or_zero();
        if (normal == fw::Vec3{}) normal = nrm.normalize_or_zero();
        p.plane_normal = normal;
        p.plane_offset = plane_offset;
        // Sway becomes mobility: 0 pins the particle, 1 leaves it fully free.
        p.inverse_mass = std::clamp(weight, 0.0f, 1.0f);
        p.limb_weight = limb;
        p.region = region;
        p.side = side;
        cloth.particles.push_back(p);
      }
    }

    // Drops pairs that coincide at rest, which have no usable direction, and pairs with both ends
    // pinned, which no constraint could move.
    auto add = [&](std::uint64_t a, std::uint64_t b, std::uint8_t kind) {
      const ClothParticle& pa = cloth.particles[a];
      const ClothParticle& pb = cloth.particles[b];
      const float d = (pa.rest - pb.rest).length();
      if (d > MIN_CONSTRAINT_LENGTH && pa.inverse_mass + pb.inverse_mass > 0.0f)
        cloth.constraints.push_back({a, b, d, 0.0f, kind});
    };
    for (std::uint64_t i = 0; i <= R; ++i) {
      for (std::uint64_t j = 0; j < n; ++j) {
        // Kind 0 follows the grid edges, 1 the diagonals of a cell, and 2 skips one particle to
        // resist bending. Closed parts wrap around in j; open ones stop at the last column.
        const bool has_right = closed || j + 1 < n;
        const std::uint64_t right = closed ? (j + 1) % n : j + 1;
        if (has_right) add(particle(i, j), particle(i, right), 0);
        if (has_right && i < R) {
          add(particle(i, j), particle(i + 1, right), 1);
          add(particle(i, right), particle(i + 1, j), 1);
        }
        if (i < R) add(particle(i, j), particle(i + 1, j), 0);
        if (i + 2 <= R) add(particle(i, j), particle(i + 2, j), 2);
        if (closed) add(particle(i, j), particle(i, (j + 2) % n), 2);
        else if (j + 2 < n) add(particle(i, j), particle(i, j + 2), 2);
      }
    }

    if (cloth.normal_update) {
      for (std::uint64_t i = 0; i <= R; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
          // At an open edge, and at the first and last row, the particle stands in for its missing
          // neighbour, so the normal is taken from one side only.
          const std::uint64_t left = closed ? (j + n - 1) % n : (j == 0 ? j : j - 1);
          const std::uint64_t right = closed ? (j + 1) % n : (j + 1 < n ? j + 1 : j);
          ClothQuad q;
          q.a = particle(i, left);
          q.b = particle(i, right);
          q.c = particle(i == 0 ? i : i - 1, j);
          q.d = particle(i < R ? i + 1 : i, j);
          q.rest_normal = ClothQuad::rest_normal_of(cloth.particles[q.a].rest, cloth.particles[q.b].rest,
                                                    cloth.particles[q.c].rest, cloth.particles[q.d].rest);
          // Every gridded part adds one quad and one identity rotation per particle in particle
          // order, so entry k of either list belongs to particle k.
          cloth.normal_update->quads.push_back(q);
          cloth.normal_update->quad_rotations.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        }
      }
    }

    for (std::uint64_t r = 0; r <= rings; ++r) {
      // The reverse of the mapping above, from rings to grid rows: ring 7 of 10 with R = 8 gives v
      // = 5.6, so i0 = 5 and fv = 0.6.
      const float v = static_cast<float>(r * R) / static_cast<float>(rings);
      const std::uint64_t i0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(v)), R - 1);
      const float fv = v - static_cast<float>(i0);
      for (std::uint64_t c = 0; c <= segments; ++c) {
        const std::uint64_t vi = vertex(r, c);
        // A vertex without sway gets no binding, though it is still marked covered below and so
        // stays out of the loose pass.
        if (!(geometry.sway[vi] > 0.0f)) continue;
        const float u = static_cast<float>(c * C) / static_cast<float>(segments);
        const std::uint64_t j0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(u)), C - 1);
        const float fu = u - static_cast<float>(j0);
        // Wraps only on closed parts. The seam column c = segments gives j0 = C - 1, fu = 1 and j1
        // = 0, all its weight on column 0, so it moves exactly with the first column. On an open
        // part j0 + 1 is at most C, which is below n.
        const std::uint64_t j1 = (j0 + 1) % n;
        ClothBinding b;
        b.region = region;
        b.side = side;
        b.vertex = vi;
        // The order of the particles must match that of the weights on the next line.
        b.particles = {particle(i0, j0), particle(i0, j1), particle(i0 + 1, j0), particle(i0 + 1, j1)};
        b.weights = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
        fw::Vec3 normal{};
        if (closed) normal = (geometry.positions[vi] - centres[r]).normalize_or_zero();
        else normal = geometry.normals[vi].normalize_or_zero();
        b.plane_normal = normal;
        b.plane_offset = plane_offset;
        b.rest = geometry.positions[vi];
        b.follow = 1.0f;
        b.limb_weight = geometry.sway_aux.at(vi);
        cloth.bindings.push_back(b);
      }
    }
    // Marks the whole part so that no vertex of it is bound a second time.
    for (std::uint64_t k = 0; k < (rings + 1) * row_len; ++k) covered[first + k] = true;
    ++parts_with_particles;
  }

  // The loose vertices need particles to bind to, so this test comes before them.
  if (cloth.particles.empty()) return std::nullopt;
  std::vector<std::uint64_t> loose;
  for (std::uint64_t v = 0; v < vertex_count; ++v)
    if (!covered[v] && geometry.sway[v] > 0.0f) loose.push_back(v);
  // Runs after the last grid is built, so a loose vertex can take particles from any part, even
  // several at once.
  cloth.bind_vertices_any_region(geometry, loose);
  // Needs the finished binding list, loose vertices included, since a weld may join vertices of
  // different parts.
  cloth.share_twin_offsets(geometry);
  if (settings.contact_pairs) cloth.build_contact_pairs();
  return cloth;
}

}  // namespace kelvo::apparel
