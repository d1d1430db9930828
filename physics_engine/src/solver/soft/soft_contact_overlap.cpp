// Overlap volume constraints: a soft mesh that overlaps another mesh or a
// rigid collider by a volume gets one constraint per overlap region that
// pushes the region's particles (and the rigid counter body) apart until
// the volume is gone.
//
// Two modes. Paced: the push removes a fraction of the volume per step
// that fades out when the overlap stops shrinking (the mesh remembers the
// last volume and a stall count per other collider), so an overlap the
// solver cannot resolve stops fighting the rest of the contacts. Skin:
// the volume is re-measured at every iteration from the particles' motion
// and the constraint warm-starts from the impulses the write-back left in
// the mesh's skin memory.
//
// Everything is appended to the body's workspace; the lists keep their
// capacity, so a warm step builds its seeds without allocating.

#include <algorithm>
#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/soft_particle.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

bool same(ColliderHandle a, ColliderHandle b) { return a.index == b.index && a.generation == b.generation; }

bool is_zero(Vec3 v) { return v.x == 0.f && v.y == 0.f && v.z == 0.f; }

// The region's two entry lists as this side reads them, with the normal
// push applied: every gradient keeps its length and points along the
// region direction (against it on the counter side).
void read_region(const SoftOverlapRegion& r, bool swapped, bool normal_push, SoftContactAssemblyWorkspace& ws,
                 Vec3& direction) {
  const std::vector<SoftOverlapEntry>& first = swapped ? r.second_entries : r.first_entries;
  const std::vector<SoftOverlapEntry>& second = swapped ? r.first_entries : r.second_entries;
  direction = swapped ? -r.normal : r.normal;
  ws.region_entries.assign(first.begin(), first.end());
  ws.counter_entries.assign(second.begin(), second.end());
  if (!normal_push || is_zero(direction)) return;
  for (SoftOverlapEntry& e : ws.region_entries) e.normal = direction * geometry::norm(e.normal);
  for (SoftOverlapEntry& e : ws.counter_entries) e.normal = -direction * geometry::norm(e.normal);
}

const SkinMemory* skin_record(const CollisionMesh& mesh, ColliderHandle other) {
  for (const SkinMemory& m : mesh.skin_memory)
    if (same(m.other, other)) return &m;
  return nullptr;
}

Vec3 remembered_impulse(const std::vector<ParticleImpulse>& list, std::uint32_t particle) {
  for (const ParticleImpulse& p : list)
    if (p.particle == particle) return p.impulse;
  return {};
}

}  // namespace

void soft_contact_assembly::collect_region_particles(const OverlapSide& side, std::uint8_t side_code,
                                                     std::span<const SoftOverlapEntry> entries,
                                                     SoftContactAssemblyWorkspace& ws) {
  if (side.particles == nullptr) return;
  const std::vector<SoftParticle>& particles = *side.particles;
  for (const SoftOverlapEntry& e : entries) {
    if (e.particle >= side.run.size()) soft_detail::index_out_of_bounds(e.particle, side.run.size());
    if (e.particle >= particles.size()) soft_detail::index_out_of_bounds(e.particle, particles.size());
    const std::uint32_t body = side.run[e.particle];
    const SoftParticle& p = particles[e.particle];
    if (body == NO_INDEX || !(p.inverse_mass > 0.f)) continue;
    ws.seed_gradients.push_back({body, p.inverse_mass, e.normal, p.position});
    ws.seed_sides.push_back({side_code, e.particle});
  }
}

const std::vector<SoftOverlapPatch>& soft_contact_assembly::build_volume_constraints(
    const IntegrationParameters& parameters, SoftContactAssemblyWorkspace& ws, const CollisionMesh& mesh,
    ColliderHandle other, const OverlapSide& region_side, const OverlapSide& counter_side,
    const OverlapCounter& counter, bool skin, std::span<const SoftOverlapRegion> regions, bool swapped,
    std::int32_t first_contact_number) {
  ws.patch_scratch.clear();
  if (regions.empty()) return ws.patch_scratch;
  const SoftRecoverySettings& rec = parameters.soft_bodies.recovery;
  float total = 0.f;
  for (const SoftOverlapRegion& r : regions) total += std::max(r.volume, 0.f);

  SoftContactState* state = ws.current_state();
  const SkinMemory* memory = nullptr;
  float pace = 1.f;
  const float warm = parameters.warmstart_coefficient;
  if (skin) {
    if (warm != 0.f) memory = skin_record(mesh, other);
  } else {
    if (state == nullptr) soft_detail::index_out_of_bounds(ws.state_cursor, ws.live_states);
    const OverlapPaceMemory* last = nullptr;
    for (const OverlapPaceMemory& m : mesh.overlap_pace_memory)
      if (same(m.other, other)) {
        last = &m;
        break;
      }
    const OverlapPace p =
        overlap_pace(last, other, total, rec.overlap_patience, rec.overlap_progress_margin);
    state->overlap_pace_memory.push_back(p.memory);
    pace = p.pace;
  }
  float max_speed = 0.f;
  if (skin) {
    max_speed = parameters.normalized_max_corrective_velocity == SOFT_F32_MAX ? SOFT_F32_MAX
                                                                             : parameters.max_corrective_velocity();
  } else {
    max_speed = parameters.length_unit * rec.recovery_pace * rec.overlap_constraint_pace;
  }

  for (std::size_t k = 0; k < regions.size(); ++k) {
    const SoftOverlapRegion& r = regions[k];
    if (r.enabled == 0) continue;
    Vec3 direction;
    read_region(r, swapped, rec.overlap_normal_push, ws, direction);
    if (state != nullptr) {
      if (state->live_regions == state->region_memory.size()) state->region_memory.emplace_back();
      RegionMemory& rm = state->region_memory[state->live_regions++];
      rm.entries.clear();
      if (region_side.particles != nullptr)
        for (const SoftOverlapEntry& e : ws.region_entries) {
          const Vec3 at = e.particle < region_side.particles->size() ? (*region_side.particles)[e.particle].position
                                                                     : Vec3{};
          rm.entries.push_back({at, e.normal});
        }
      rm.centroid = r.centroid;
      rm.direction = direction;
      rm.volume = r.volume;
    }
    if (!is_zero(direction)) ws.patch_scratch.push_back({r.centroid, direction});

    SoftVolumeConstraintSeed seed;
    seed.counter_center = counter.center;
    seed.counter_rotation = counter.rotation;
    seed.has_rigid = counter.rigid && counter.solver_index != NO_INDEX ? 1 : 0;
    seed.rigid_body = seed.has_rigid != 0 ? counter.solver_index : SOFT_CONTACT_NONE;
    if (seed.has_rigid != 0 && region_side.particles != nullptr) {
      Vec3 lin, ang;
      for (const SoftOverlapEntry& e : ws.region_entries) {
        if (e.particle >= region_side.particles->size())
          soft_detail::index_out_of_bounds(e.particle, region_side.particles->size());
        const Vec3 x = (*region_side.particles)[e.particle].position;
        lin = lin - e.normal;
        ang = ang - cross(x - counter.center, e.normal);
      }
      seed.rigid_linear_jacobian = lin;
      seed.rigid_angular_jacobian = ang;
    }
    seed.entries_start = ws.seed_gradients.size();
    collect_region_particles(region_side, 0, ws.region_entries, ws);
    if (counter_side.particles != nullptr) collect_region_particles(counter_side, 1, ws.counter_entries, ws);
    seed.entries_end = ws.seed_gradients.size();
    const std::uint64_t count = seed.entries_end - seed.entries_start;
    if (count == 0 && seed.has_rigid == 0) continue;
    seed.skin = skin ? 1 : 0;
    seed.soft_collider = mesh.collider;
    seed.other_collider = other;
    if (skin) {
      seed.has_impulses = 1;
      float cg = 0.f, gg = 0.f;
      for (std::uint64_t i = seed.entries_start; i < seed.entries_end; ++i) {
        const SoftOverlapEntrySide& es = ws.seed_sides[i];
        Vec3 c;
        if (memory != nullptr)
          c = remembered_impulse(es.side == 0 ? memory->region_side : memory->counter_side, es.particle) * warm;
        ws.seed_impulses.push_back(c);
        const Vec3 g = ws.seed_gradients[i].gradient;
        cg += dot(c, g);
        gg += dot(g, g);
      }
      seed.initial_impulse = gg == 0.f ? 0.f : std::max(0.f, -cg / gg);
      if (memory != nullptr) {
        seed.rigid_warm_linear = memory->rigid_linear_impulse * warm;
        seed.rigid_warm_angular = memory->rigid_angular_impulse * warm;
      }
      seed.target = r.volume;
      seed.max_speed = max_speed;
    } else {
      for (std::uint64_t i = seed.entries_start; i < seed.entries_end; ++i) ws.seed_impulses.push_back({});
      seed.target = std::max(r.volume, 0.f) * pace;
      seed.max_speed = max_speed;
    }
    seed.contact_number = first_contact_number < 0 ? -1 : first_contact_number + static_cast<std::int32_t>(k);
    if (state != nullptr) {
      seed.has_memory = 1;
      seed.memory_mesh = state->mesh_location;
    }
    ws.volume_seeds.push_back(seed);
  }
  return ws.patch_scratch;
}

}  // namespace kelvo::physics
