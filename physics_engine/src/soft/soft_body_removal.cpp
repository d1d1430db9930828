// Removing particles with everything that names them, and rebuilding the
// volume regions over the closed parts of the surface.

#include <algorithm>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_coloring.hpp"
#include "kelvo/physics/soft/soft_body_volume.hpp"

namespace kelvo::physics {

namespace {

// An index beyond the map counts as removed, so whatever passes here can go to rewrite, which has
// no range check of its own.
bool all_kept(std::span<const std::uint32_t> particles, const std::vector<std::uint32_t>& remap) {
  return std::all_of(particles.begin(), particles.end(),
                     [&](std::uint32_t p) { return p < remap.size() && remap[p] != NO_INDEX; });
}

template <std::size_t N>
void rewrite(std::array<std::uint32_t, N>& particles, const std::vector<std::uint32_t>& remap) {
  for (std::uint32_t& p : particles) p = remap[p];
}

// Keeps, in order, the elements whose particles all survive, renumbered.
template <class Element>
std::uint64_t keep_surviving(std::vector<Element>& elements, const std::vector<std::uint32_t>& remap) {
  const std::size_t before = elements.size();
  // Erasing comes before renumbering because the map is read with old indices; a rewritten element
  // could no longer be tested.
  std::erase_if(elements, [&](const Element& e) { return !all_kept(e.particles, remap); });
  for (Element& e : elements) rewrite(e.particles, remap);
  return before - elements.size();
}

// The surface marks and closure flag follow the surface triangles.
void refresh_surface(SoftBody& body) {
  // Cleared first, so that a particle whose triangles have gone loses its mark.
  for (SoftParticle& p : body.particles) p.on_surface = 0;
  for (const auto& t : body.surface_triangles)
    for (const std::uint32_t p : t)
      if (p < body.particles.size()) body.particles[p].on_surface = 1;
  body.surface_closed = is_closed_triangle_mesh(body.surface_triangles) ? 1 : 0;
}

}  // namespace

// Builds an old-to-new index map from the mask (nonzero removes), filters whatever names particles
// through it, compacts the particles and then derives surface, volume regions, cluster cells and
// colours again. The mask must hold one byte per particle, otherwise the call is fatal.
ParticleRemoval SoftBody::remove_particles(std::span<const std::uint8_t> mask) {
  const std::size_t old_count = particles.size();
  if (mask.size() != old_count)
    fw::fatal("remove_particles: the mask holds " + std::to_string(mask.size()) + " bytes for " +
              std::to_string(old_count) + " particles");
  ParticleRemoval out;
  // With nothing to remove the body stays untouched and particle_remap comes back empty, which
  // split_torn_bodies reads as unchanged numbering.
  if (std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; })) return out;

  // 2. Kept particles are renumbered in their old order.
  std::vector<std::uint32_t>& remap = out.particle_remap;
  remap.assign(old_count, NO_INDEX);
  std::uint32_t next = 0;
  // A mask of 0, 1, 0, 0 gives the map 0, NO_INDEX, 1, 2.
  for (std::size_t i = 0; i < old_count; ++i)
    if (mask[i] == 0) remap[i] = next++;

  // 3–6. Elements and triangles that keep all their particles.
  out.edges = keep_surviving(edges, remap);
  std::vector<std::uint32_t> cell_remap(cells.size(), NO_INDEX);
  std::uint32_t next_cell = 0;
  // Must run before keep_surviving compacts the cells. Both use the same test and order, so this
  // map agrees with the positions the cells end up in.
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (all_kept(cells[i].particles, remap)) cell_remap[i] = next_cell++;
  out.cells = keep_surviving(cells, remap);
  out.bends = keep_surviving(bends, remap);
  {
    // The triangle → cell list moves in step with the triangles.
    const bool has_cells = surface_triangle_cells.size() == surface_triangles.size();
    std::vector<std::array<std::uint32_t, 3>> tris;
    std::vector<std::uint32_t> tri_cells;
    for (std::size_t t = 0; t < surface_triangles.size(); ++t) {
      if (!all_kept(surface_triangles[t], remap)) continue;
      std::array<std::uint32_t, 3> tri = surface_triangles[t];
      rewrite(tri, remap);
      tris.push_back(tri);
      if (has_cells) {
        const std::uint32_t c = surface_triangle_cells[t];
        // A triangle can keep its three particles while its cell loses the fourth; it then stays
        // with NO_INDEX as its cell.
        tri_cells.push_back(c < cell_remap.size() ? cell_remap[c] : NO_INDEX);
      }
    }
    out.surface_triangles = surface_triangles.size() - tris.size();
    surface_triangles = std::move(tris);
    if (has_cells) surface_triangle_cells = std::move(tri_cells);
  }

  // 7. Attachments.
  const std::size_t attachments_before = attachments.size();
  std::erase_if(attachments, [&](const ParticleAttachment& a) {
    return a.particle >= old_count || remap[a.particle] == NO_INDEX;
  });
  for (ParticleAttachment& a : attachments) a.particle = remap[a.particle];
  out.attachments = attachments_before - attachments.size();
  // Set even when no attachment was dropped, since the survivors may carry new particle numbers.
  attachments_changed = 1;

  // 8. Clusters keep their kept particles, warm starts in step.
  for (SoftCluster& c : clusters) {
    if (!c.present()) continue;
    // Warm starts are matched to particles by position. If the lengths differ there is no pairing
    // to keep, and the list ends up empty.
    const bool warm = c.shape_matching_warm_start.size() == c.particles.size();
    std::vector<std::uint32_t> kept;
    std::vector<Vec3> kept_warm;
    for (std::size_t i = 0; i < c.particles.size(); ++i) {
      const std::uint32_t p = c.particles[i];
      if (p >= old_count || remap[p] == NO_INDEX) continue;
      kept.push_back(remap[p]);
      if (warm) kept_warm.push_back(c.shape_matching_warm_start[i]);
    }
    c.particles = std::move(kept);
    c.shape_matching_warm_start = std::move(kept_warm);
  }

  // 9. Source groups: the first kept member of a group becomes its source.
  std::vector<std::uint32_t> new_source(old_count, NO_INDEX);
  // Works on old indices, so it has to precede compaction. Take particles 4 and 6 with source 1,
  // and 1 removed: 4 becomes 3 and 6 becomes 5. Particle 4 is met first and sets new_source[1] to
  // 3, so both now name 3, and particle 3 is its own source.
  for (std::size_t l = 0; l < old_count; ++l) {
    if (remap[l] == NO_INDEX) continue;
    SoftParticle& particle = particles[l];
    const std::uint32_t k =
        particle.source_particle == NO_INDEX ? static_cast<std::uint32_t>(l) : particle.source_particle;
    if (k < old_count) {
      if (new_source[k] == NO_INDEX) new_source[k] = remap[l];
      particle.source_particle = new_source[k];
    } else {
      // A source index outside the old range has no group to look up, so the particle becomes its
      // own source.
      particle.source_particle = remap[l];
    }
  }

  // 10–11. Compact, and count memberships again.
  std::size_t w = 0;
  // w never passes i, so no particle is overwritten before it has been copied.
  for (std::size_t i = 0; i < old_count; ++i)
    if (remap[i] != NO_INDEX) particles[w++] = particles[i];
  particles.resize(w);
  out.particles = old_count - w;
  // Counted from scratch over the filtered clusters; the old counts are indexed by the old
  // numbering.
  particle_cluster_counts.assign(particles.size(), 0);
  for (const SoftCluster& c : clusters)
    if (c.present())
      for (const std::uint32_t p : c.particles) ++particle_cluster_counts[p];

  // 12. Meshes follow the new numbering and forget their contact memory.
  {
    ParticleRemap mesh_remap;
    mesh_remap.particle_map = remap;
    mesh_remap.cell_map = cell_remap;
    for_each_mesh_detached([&](CollisionMesh& mesh) {
      mesh.apply_particle_remap(*this, mesh_remap);
      mesh.rebuild_topology(*this);
      mesh.clear_contact_memory();
    });
  }

  // 13. Derived data.
  refresh_surface(*this);
  // The map goes along because the existing regions still use the old numbering, while the rest
  // positions are already compacted.
  rebuild_volume_regions(std::span<const std::uint32_t>(remap));
  match_cluster_cells();
  const ColouringResult colours = color_soft_constraints(particle_count(), edges, cells, bends);
  colour_count = colours.colour_count;
  colour_overflow = colours.overflow ? 1 : 0;
  colouring_done = 1;

  // 14.
  changed = 1;
  ++topology_revision;
  return out;
}

// Builds the regions from the current rest positions; a remap is passed when particles were just
// renumbered.
void SoftBody::rebuild_volume_regions(std::optional<std::span<const std::uint32_t>> remap) {
  std::vector<Vec3> rest(particles.size());
  for (std::size_t i = 0; i < particles.size(); ++i) rest[i] = particles[i].rest_position;
  volume_regions = build_volume_constraints(*this, rest, remap);
  // With no region left volume preservation is switched off, and a later rebuild that finds
  // regions doesn't switch it back on.
  if (volume_regions.empty()) preserve_volume = 0;
}

}  // namespace kelvo::physics
