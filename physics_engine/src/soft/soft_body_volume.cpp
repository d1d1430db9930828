/*
 * Splits a soft body's surface into closed regions, gives each a signed rest volume and later
 * compares the current volume with it to see which regions are turned inside out. A signed sum
 * over triangles drives both halves: building runs it on the build positions, the flag update on
 * the current particles. Regions built again take over solver state from the regions the body
 * still holds, so the old ones must stay in place until the new list is returned. The remaining
 * functions refresh embedded mesh positions and scan particles for bad or fast state.
 */
#include "kelvo/physics/soft/soft_body_volume.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"

namespace kelvo::physics {

namespace {

// Σ a·(b×c)/6 over the listed triangles.
float enclosed_volume(std::span<const std::uint32_t> triangle_indices, std::span<const MeshElement> triangles,
                      std::span<const SoftParticle> particles) {
  // Each term is the signed volume of the tetrahedron from the origin to one triangle. For the
  // corners (1,0,0), (0,1,0), (0,0,1) it is 1/6, and swapping two corners gives -1/6. The origin
  // cancels out only over a closed surface.
  float v = 0.f;
  for (const std::uint32_t t : triangle_indices) {
    const MeshElement& tri = soft_detail::at(triangles, t);
    const Vec3 a = soft_detail::at(particles, tri[0]).position;
    const Vec3 b = soft_detail::at(particles, tri[1]).position;
    const Vec3 c = soft_detail::at(particles, tri[2]).position;
    v += dot(a, cross(b, c)) / 6.f;
  }
  return v;
}

// The flag of a ratio with the ±0.25 band; unchanged inside it.
bool banded_flag(float ratio, bool current) {
  // A ratio of -0.5 sets the flag, 0.5 clears it and 0.1 keeps it, so a nearly flat region does
  // not flicker. NaN fails both tests and also keeps it.
  if (ratio < -0.25f) return true;
  if (ratio > 0.25f) return false;
  return current;
}

}  // namespace

float region_volume(const SoftBody& body, const SoftVolumeRegion& region) {
  return enclosed_volume(region.triangles, body.surface_triangles, body.particles);
}

std::vector<SoftVolumeRegion> build_volume_constraints(const SoftBody& body, std::span<const Vec3> build_positions,
                                                      std::optional<std::span<const std::uint32_t>> old_remap) {
  const std::uint32_t n = body.particle_count();
  std::vector<std::uint32_t> parents(n);
  for (std::uint32_t i = 0; i < n; ++i) parents[i] = i;
  // Edges and cells join particles as well as triangles do, so two separate shells linked through
  // the interior form one part.
  for (const SoftBodyEdge& e : body.edges) union_vertex_components(parents, e.particles);
  for (const SoftBodyCell& c : body.cells) union_vertex_components(parents, c.particles);
  for (const MeshElement& t : body.surface_triangles) union_vertex_components(parents, t);

  // Triangles grouped by the root of their first in-range particle, parts
  // in order of their first triangle.
  std::vector<std::uint32_t> part_of_root(n, NO_INDEX);
  std::vector<std::vector<std::uint32_t>> parts;
  for (std::uint32_t t = 0; t < body.surface_triangles.size(); ++t) {
    const MeshElement& tri = body.surface_triangles[t];
    const auto first = std::find_if(tri.begin(), tri.end(), [&](std::uint32_t p) { return p < n; });
    if (first == tri.end()) continue;
    const std::uint32_t root = find_root_halving(parents, *first);
    if (part_of_root[root] == NO_INDEX) {
      part_of_root[root] = static_cast<std::uint32_t>(parts.size());
      parts.emplace_back();
    }
    parts[part_of_root[root]].push_back(t);
  }

  // Maps each particle to the old region that held it; where two regions share a particle, the
  // later one wins.
  std::vector<std::uint32_t> carried_from(n, NO_INDEX);
  for (std::uint32_t k = 0; k < body.volume_regions.size(); ++k)
    for (const std::uint32_t old_p : body.volume_regions[k].particles) {
      // Regions kept from before a removal still name the old particles.
      const std::uint32_t p =
          old_remap ? (old_p < old_remap->size() ? (*old_remap)[old_p] : NO_INDEX) : old_p;
      if (p < n) carried_from[p] = k;
    }

  std::vector<SoftVolumeRegion> out;
  std::vector<MeshElement> tris;
  for (const auto& part : parts) {
    tris.clear();
    for (const std::uint32_t t : part) tris.push_back(body.surface_triangles[t]);
    // An open part gets no region, since its sum would depend on where the origin lies.
    if (!is_closed_triangle_mesh(tris)) continue;
    SoftVolumeRegion region;
    region.triangles = part;
    for (const MeshElement& tri : tris) {
      // The builder refuses triangles beyond the particles; one here means
      // a caller broke that.
      for (const std::uint32_t p : tri)
        if (p >= build_positions.size()) soft_detail::index_out_of_bounds(p, build_positions.size());
      region.particles.insert(region.particles.end(), tri.begin(), tri.end());
      const Vec3 a = build_positions[tri[0]], b = build_positions[tri[1]], c = build_positions[tri[2]];
      // The sign is kept: a part wound inwards has a negative rest volume, and the later ratio is
      // still positive while it is not inverted.
      region.rest_volume += dot(a, cross(b, c)) / 6.f;
    }
    std::sort(region.particles.begin(), region.particles.end());
    region.particles.erase(std::unique(region.particles.begin(), region.particles.end()), region.particles.end());
    // The smallest particle picks the old region to inherit from. If old region 0 held particles 0
    // to 9 and now falls into parts starting at 0 and 6, both take its warm start and flag.
    const std::uint32_t smallest = region.particles.front();
    if (smallest < n && carried_from[smallest] != NO_INDEX) {
      const SoftVolumeRegion& old = body.volume_regions[carried_from[smallest]];
      region.warm_start = old.warm_start;
      region.orientation_flipped = old.orientation_flipped;
    }
    out.push_back(std::move(region));
  }
  return out;
}

void update_inversion_flags(SoftBody& body) {
  for (SoftVolumeRegion& r : body.volume_regions) {
    // A zero rest volume would make the ratio infinite or NaN, so such a region keeps its flag.
    if (r.rest_volume == 0.f) continue;
    const float ratio = region_volume(body, r) / r.rest_volume;
    r.orientation_flipped = banded_flag(ratio, r.orientation_flipped != 0) ? 1 : 0;
  }
  // The meshes read the body while they are written: take the clusters out.
  std::vector<SoftCluster> clusters = std::move(body.clusters);
  // A moved-from vector has unspecified contents; clearing it makes the body truly empty of
  // clusters until they are put back below.
  body.clusters.clear();
  for (SoftCluster& c : clusters)
    for (auto& slot : c.meshes)
      if (slot) slot->update_volume_flags(body);
  body.clusters = std::move(clusters);
}

void refresh_embedded_meshes(SoftBody& body) {
  for (SoftCluster& c : body.clusters)
    for (auto& slot : c.meshes)
      if (slot && slot->is_embedded()) slot->refresh_embedded_positions(body.cells, body.particles);
}

// A target counts only while its particle is kinematic, so a stale one on a free particle does no
// harm. A body without particles passes.
bool has_finite_state(const SoftBody& body) {
  return std::all_of(body.particles.begin(), body.particles.end(), [](const SoftParticle& p) {
    return is_finite(p.position) && is_finite(p.velocity) && is_finite(p.external_force) &&
           (p.kinematic == 0 || is_finite(p.target));
  });
}

// Gives 0 for an empty body. A NaN speed fails the comparison and is skipped, so finiteness has to
// be checked separately.
float largest_particle_speed(const SoftBody& body) {
  float v = 0.f;
  for (const SoftParticle& p : body.particles) {
    const float s = norm(p.velocity);
    if (s > v) v = s;
  }
  return v;
}

}  // namespace kelvo::physics
