// Element assembly of the soft constraint set: one batch per soft body of
// the island, the particles' solver indices, the element constraints laid
// out by colour within each substep group, and the shape-matching and
// volume constraints. A counting pass sizes every colour, a prefix pass
// turns the counts into offsets and the emitting pass writes each record
// into its final slot, so the lists are sized once per solve.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;

constexpr float TWO_PI = 6.2831855f;

// NaN counts as nonzero, and negative zero counts as zero.
bool nonzero(float v) { return !(v == 0.f); }

// The rigid body is solved in this island, awake and enabled.
bool in_island(const RigidBody& b, RigidBodyHandle h, std::span<const RigidBodyHandle> island) {
  // The body's position is trusted only if the island holds this very handle there; a position
  // left from another island fails the comparison.
  const std::uint32_t p = b.island_links.position;
  return p < island.size() && island[p] == h && !b.sleeping && b.enabled;
}

// The two Lamé parameters of linear elasticity: mu resists shear, lambda couples to the change of
// volume.
struct Lame {
  float mu = 0.f;
  float lambda = 0.f;
};

Lame lame_of(const SoftBodyMaterial& m) {
  // The cap below 0.5 keeps 1 - 2ν away from zero in the divisor of lambda. A NaN ratio falls to
  // 0, because the inner max keeps its first argument.
  const float nu = std::min(0.499f, std::max(0.f, m.poisson_ratio));
  // NaN counts as 0.
  const float e = m.young_modulus > 0.f ? m.young_modulus : 0.f;
  // With a modulus of 1000 and ν = 0.25, mu is 1000 / 2.5 = 400 and lambda is 250 / (0.5 · 1.25) =
  // 400.
  return {e / (2.f * (1.f + nu)), e * nu / ((1.f - 2.f * nu) * (1.f + nu))};
}

struct CellGradients {
  std::array<Vec3, 4> g{};
  std::array<float, 4> w{};
  float weight = 0.f;  // Σ w |g|²
};

// The rows of the inverse rest matrix are the gradients of corners 1 to 3. Corner 0 takes minus
// their sum, so the four add up to zero and moving the whole cell causes no strain.
CellGradients cell_gradients(const SoftBody& body, const SoftBodyCell& cell) {
  CellGradients out;
  out.g[1] = cell.inverse_rest.row(0);
  out.g[2] = cell.inverse_rest.row(1);
  out.g[3] = cell.inverse_rest.row(2);
  out.g[0] = -(out.g[1] + out.g[2] + out.g[3]);
  for (std::size_t k = 0; k < 4; ++k) {
    // This checked access also covers make_elastic, which later reads the same particles without a
    // check.
    out.w[k] = at(body.particles, cell.particles[k]).inverse_mass;
    out.weight += out.w[k] * dot(out.g[k], out.g[k]);
  }
  return out;
}

// The counting and the emitting pass both ask this, and their answers must agree, or records would
// land in slots reserved for others. The weight is zero if no corner can move; NaN on either side
// also fails.
bool cell_eligible(const CellGradients& g, const SoftBodyCell& cell, const Lame& lame) {
  return g.weight > 0.f && lame.mu * cell.stiffness_scale > 0.f;
}

SoftScalarConstraint make_scalar(std::span<const std::uint32_t> run, const SoftBody& body, std::uint32_t batch,
                                 std::uint8_t kind, std::uint32_t element, std::span<const std::uint32_t> particles,
                                 float rest, SoftSpring spring, float impulse) {
  // Serves edges, bends and volume cells alike; the length of the particle list decides how many
  // entries of the fixed arrays are filled.
  SoftScalarConstraint c;
  for (std::size_t k = 0; k < particles.size(); ++k) {
    const std::uint32_t p = particles[k];
    const std::uint32_t j = at(run, p);
    const SoftParticle& q = at(body.particles, p);
    c.solver_indices[k] = j;
    c.positions[k] = q.position;
    // A particle without a solver index acts as immovable: its position still shapes the
    // constraint, but its inverse mass is zero.
    c.inverse_masses[k] = j == NO_INDEX ? 0.f : q.inverse_mass;
  }
  c.particle_count = static_cast<std::uint8_t>(particles.size());
  c.kind = c.source = kind;
  c.batch = batch;
  c.element = element;
  c.rest_value = rest;
  c.bias_rate = spring.bias_rate;
  c.compliance = spring.compliance;
  c.impulse = impulse;
  return c;
}

// A correction limit as stored: finite and at least 0 (NaN: no bound).
// The solve raises the limits of cells that are not inverted to 1 or
// more, but clamps an inverted cell's strains with the stored values
// themselves, so a negative or NaN value would cross that clamp.
float stored_limit(float l) {
  // Tested first because NaN would pass through the min and max below unchanged. Otherwise -3
  // becomes 0 and infinity becomes SOFT_F32_MAX.
  if (std::isnan(l)) return SOFT_F32_MAX;
  return std::min(std::max(l, 0.f), SOFT_F32_MAX);
}

// The masked inverse of k, or the cell's block of the last assembly when
// k and the mask are unchanged (same bits: the same inverse).
Mat6 cached_masked_inverse(SoftBodyCell& cell, const Mat6& k, const std::array<bool, 6>& inactive) {
  // One bit per strain component: components 0 and 4 inactive give 1 + 16 = 17.
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < 6; ++i)
    if (inactive[i]) mask = static_cast<std::uint8_t>(mask | (1u << i));
  // The matrix already contains masses and compliance, so a change of material, step or mass shows
  // up as different bits and forces a new inverse.
  if (cell.block_ready != 0 && cell.block_inactive == mask &&
      std::memcmp(cell.block_source.data(), k.data(), sizeof(float) * k.size()) == 0)
    return cell.block;
  // The block, its source and its mask are stored together; a block kept with another source would
  // be handed out for the wrong matrix.
  cell.block = soft_elastic_constraint::masked_inverse(k, inactive);
  cell.block_source = k;
  cell.block_inactive = mask;
  cell.block_ready = 1;
  return cell.block;
}

// `cg`: the cell's gradients, as its eligibility test found them.
SoftElasticConstraint make_elastic(std::span<const std::uint32_t> run, SoftBody& body, std::uint32_t batch,
                                   std::uint32_t element, const CellGradients& cg, const Lame& lame, float h,
                                   float max_corrective_velocity) {
  SoftBodyCell& cell = body.cells[element];
  const SoftBodyMaterial& m = body.material;
  const bool neo = body.element_model == SoftElementModel::NeoHookean;
  SoftElasticConstraint c;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint32_t j = at(run, cell.particles[k]);
    c.solver_indices[k] = j;
    c.positions[k] = body.particles[cell.particles[k]].position;
    // Zeroed before the strain matrix is built, so an unsolved corner adds no mobility to it.
    c.inverse_masses[k] = j == NO_INDEX ? 0.f : cg.w[k];
  }
  c.gradients = cg.g;
  const float mu = lame.mu * cell.stiffness_scale;
  const float lambda = lame.lambda * cell.stiffness_scale;
  Mat6 k = soft_elastic_constraint::strain_inverse_mass(c.gradients, c.inverse_masses);
  // The absolute value keeps the stiffness positive for a cell whose rest volume is negative.
  const float v = std::fabs(cell.rest_volume);
  // The cube root turns the volume into a length: 0.008 gives about 0.2. The floor keeps the
  // divisions by l finite for a flat cell.
  const float l = std::max(std::pow(v, 0.33333334f), 1e-6f);
  std::array<bool, 6> inactive{};
  for (int i = 0; i < 6; ++i) {
    const bool axial = i < 3;
    // Components 0 to 2 are axial, 3 to 5 shear. Only the NeoHookean model adds lambda here, since
    // the linear one gives it a separate volumetric spring below. With mu = 1, lambda = 2 and v =
    // 1, axial stiffness is 4 against 2, and shear is 4 in both.
    const float s = axial ? (neo ? (2.f * mu + lambda) * v : 2.f * mu * v) : 4.f * mu * v;
    const float base = axial ? 2.f * mu * v : 4.f * mu * v;
    const float kk = at6(k, i, i);
    const std::size_t u = static_cast<std::size_t>(i);
    // Written as a negation so that NaN also switches the component off. It keeps its default
    // coefficients and is masked out of the inverse.
    if (!(s * kk > 0.f)) {
      inactive[u] = true;
      c.correction_limits[u] = SOFT_F32_MAX;
      continue;
    }
    // Stiffness times inverse mass is the squared angular frequency. The division by TWO_PI below
    // is undone inside soft_spring_softness, which expects cycles.
    const float omega = std::sqrt(s * kk);
    const SoftSpring sp = soft_spring_softness(omega / TWO_PI, m.elastic_damping_ratio, h);
    c.bias_rates[u] = sp.bias_rate;
    // The spring's compliance is relative, so it is scaled by the diagonal. With kk = 2 and a
    // factor of 0.5 the stored compliance is 1 and the diagonal becomes 3. This must happen before
    // the matrix is inverted.
    c.compliances[u] = sp.compliance * kk;
    at6(k, i, i) = kk + sp.compliance * kk;
    c.damping[u] = 2.f * m.elastic_damping_ratio * omega / kk;
    c.inverse_stiffness[u] = 1.f / (h * base);
    // The strain error at which the correction speed over length l reaches the cap: a cap of 10, l
    // = 0.2 and a bias rate of 50 give a limit of 1. Without bias there is nothing to limit.
    c.correction_limits[u] =
        stored_limit(sp.bias_rate > 0.f ? max_corrective_velocity / (l * sp.bias_rate) : SOFT_F32_MAX);
  }
  // The NeoHookean branch hands over stiffnesses and the step and leaves the cached block and the
  // volumetric spring unset; the linear branch does the reverse.
  if (neo) {
    c.model = SoftElasticModel::NeoHookean;
    c.shear_stiffness = mu * v;
    c.bulk_stiffness = (lambda + mu) * v;
    c.step = h;
  } else {
    c.model = SoftElasticModel::Linear;
    const float sv = lambda * v * cg.weight;
    // A Poisson ratio of 0 makes lambda 0, and the volumetric part then stays inactive.
    if (sv > 0.f) {
      const SoftSpring sp = soft_spring_softness(std::sqrt(sv) / TWO_PI, m.elastic_damping_ratio, h);
      c.volumetric_bias_rate = sp.bias_rate;
      c.volumetric_compliance = sp.compliance;
      c.volumetric_limit =
          stored_limit(sp.bias_rate > 0.f ? max_corrective_velocity / (l * sp.bias_rate) : SOFT_F32_MAX);
      c.volumetric_active = 1;
    }
    c.block = cached_masked_inverse(cell, k, inactive);
    c.volumetric_impulse = cell.volume_impulse;
  }
  c.rotation = cell.rotation;
  c.rotation_matrix = cell.rotation.to_mat3();
  // Seeded with the impulses stored in the cell, so the solve starts from them.
  c.impulses = cell.strain_impulses;
  c.batch = batch;
  c.element = element;
  c.inverse_rest_shape = cell.inverse_rest;
  return c;
}

bool shape_matching_cluster(const SoftCluster& c) { return c.present() && c.shape_matching == 1; }

}  // namespace

// Turns a frequency in cycles and a damping ratio into a bias rate and a relative compliance for
// step h. With ratio 1 and h · omega = 2, e is 2 / 4 = 0.5 and the compliance is (2 - 1)² / (2 ·
// 4) = 0.125.
SoftSpring soft_spring_softness(float frequency, float ratio, float h) {
  const float omega = frequency * TWO_PI;
  const float b = omega / (2.f * ratio + h * omega);
  const float e = h * b;
  const float inv_e = 1.f / e;
  // Both forms are algebraically equal; for the numbers above the second also gives 1 / (2 · 4) =
  // 0.125. The second is needed at ratio 0, where the first would divide zero by zero.
  const float k = nonzero(ratio) ? (inv_e - 1.f) * (inv_e - 1.f) / (inv_e * 4.f * ratio * ratio)
                                 : 1.f / (h * omega * (2.f * ratio + h * omega));
  // With a positive ratio and zero frequency, e is 0 and k is NaN; the test discards it, so the
  // spring comes out with neither bias nor compliance.
  return {b, nonzero(e) ? k : 0.f};
}

// The same formula with ratio 1 and a fixed, very high frequency. For h = 0.01, e is about
// 0.99997, so nearly the whole error is corrected in one step with almost no compliance. A zero
// step returns before the division by e.
SoftSpring soft_attachment_spring(float h) {
  constexpr float OMEGA = 6283185.5f;
  const float b = OMEGA / (h * OMEGA + 2.f);
  const float e = h * b;
  if (!nonzero(e)) return {b, 0.f};
  const float r = 1.f / e - 1.f;
  return {b, r * r / ((r + 1.f) * 4.f)};
}

// Counts entries of a, not distinct values: a = {1, 1, 2} and b = {1, 3} give 2. The excluded
// value is left out even if both lists hold it. Every entry scans b, so this suits short lists.
std::uint64_t count_shared_indices(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                   std::uint32_t excluded) {
  std::uint64_t n = 0;
  for (const std::uint32_t v : a)
    if (v != excluded && std::find(b.begin(), b.end(), v) != b.end()) ++n;
  return n;
}

void SoftConstraintsSet::assemble_elements(const SoftAssemblyInput& in, std::uint64_t particle_base) {
  // Cluster lists go back to the pool before the batches are cleared, so their storage can serve
  // the new batches.
  for (SoftBodyBatch& b : batches) cluster_pool.push_back(std::move(b.clusters));
  batches.clear();
  particle_solver_indices.clear();
  scalar_constraints.clear();
  elastic_constraints.clear();
  element_batches.clear();
  shape_matching_constraints.clear();
  volume_constraints.clear();
  volume_gradients.clear();
  overlap_volume_constraints.clear();
  overlap_gradient_entries.clear();
  overlap_entry_sides.clear();
  overlap_entry_impulses.clear();
  jacobians.clear();
  attachments.clear();
  groups.clear();
  group_dts.clear();
  // Comes after the clearing, so an early return leaves no constraints, batches or groups from the
  // previous solve.
  if (in.soft_bodies == nullptr || in.rigid_bodies == nullptr || in.soft_bodies->len() == 0) return;
  SoftBodySet& soft = *in.soft_bodies;
  const RigidBodySet& rigid = *in.rigid_bodies;
  // A vanishing step gives rate 0 instead of an infinite one.
  const float inv_dt = std::fabs(in.dt) <= 1e-20f ? 0.f : 1.f / in.dt;

  for (std::uint32_t i = 0; i < soft.bodies.slot_count(); ++i) {
    const auto slot = soft.bodies.get_unknown_gen(i);
    if (!slot) continue;
    SoftBody* body = soft.get_mut(slot->first);
    const RigidBody* proxy = rigid.get(body->root_proxy);
    // A soft body belongs to the island through its root proxy; if the proxy is asleep, disabled
    // or elsewhere, the body gets no batch.
    if (proxy == nullptr || !in_island(*proxy, body->root_proxy, in.island)) continue;
    std::uint16_t group = 0;
    // Group ranges are half-open over island positions. A proxy found in none of them stays in
    // group 0.
    for (std::size_t g = 0; g < in.groups.size(); ++g) {
      const IndexRange r = in.groups[g].bodies;
      if (proxy->island_links.position >= r.start && proxy->island_links.position < r.end) {
        group = static_cast<std::uint16_t>(g);
        break;
      }
    }
    // Regions are built on first need, here, because the layout below skips volume constraints for
    // a body without regions.
    if (body->preserve_volume != 0 && body->volume_regions.empty()) body->rebuild_volume_regions(std::nullopt);
    SoftBodyBatch b;
    if (!cluster_pool.empty()) {
      b.clusters = std::move(cluster_pool.back());
      cluster_pool.pop_back();
    }
    body->cluster_states(inv_dt, b.clusters);
    b.body = body;
    b.body_handle = slot->first;
    b.particle_count = body->particles.size();
    // Provisional: the group's substep replaces it once the batches are sorted.
    b.group_dt = in.dt;
    b.group = group;
    // True as well for a body without particles. The later passes skip immobile batches before
    // taking the address of the run's first index, which an empty run may not have.
    b.immobile = std::none_of(body->particles.begin(), body->particles.end(),
                              [](const SoftParticle& p) { return p.inverse_mass > 0.f; })
                     ? 1
                     : 0;
    batches.push_back(std::move(b));
  }
  if (batches.empty()) return;
  // Stable insertion sort by group: few batches, and no scratch buffer.
  for (std::size_t i = 1; i < batches.size(); ++i)
    for (std::size_t j = i; j > 0 && batches[j - 1].group > batches[j].group; --j) std::swap(batches[j - 1], batches[j]);

  for (SoftBodyBatch& b : batches) {
    b.group_dt = at(in.groups, b.group).substep_dt;
    // Relative to the index list, whereas the stored indices include particle_base. With base 100
    // and bodies of 3 and 2 particles, the starts are 0 and 3 and the indices 100 to 102 and 103
    // to 104.
    b.particle_start = particle_solver_indices.size();
    for (std::uint64_t p = 0; p < b.particle_count; ++p)
      particle_solver_indices.push_back(static_cast<std::uint32_t>(particle_base + particle_solver_indices.size()));
  }
  groups.assign(in.groups.size(), SoftSubstepGroup{});
  for (const SolverGroup& g : in.groups) group_dts.push_back(g.substep_dt);

  // Counting.
  const std::size_t nb = batches.size();
  // One row of colours per batch. The same cells hold counts first, then start offsets, then the
  // cursors of the emitting pass.
  scalar_counters.assign(nb * SOFT_COLOURS, 0);
  elastic_counters.assign(nb * SOFT_COLOURS, 0);
  shape_counters.assign(nb, 0);
  for (std::size_t bi = 0; bi < nb; ++bi) {
    const SoftBodyBatch& b = batches[bi];
    // Immobile batches keep zero counts and are skipped when emitting too.
    if (b.immobile != 0) continue;
    const SoftBody& body = *b.body;
    std::uint64_t* sc = &scalar_counters[bi * SOFT_COLOURS];
    std::uint64_t* ec = &elastic_counters[bi * SOFT_COLOURS];
    auto colour = [](std::uint8_t c) -> std::size_t {
      // Checked only while counting; the emitting pass uses the same colours as plain indices.
      if (c >= SOFT_COLOURS) soft_detail::index_out_of_bounds(c, SOFT_COLOURS);
      return c;
    };
    for (const SoftBodyEdge& e : body.edges) ++sc[colour(e.colour)];
    for (const SoftBodyBend& e : body.bends) ++sc[colour(e.colour)];
    const Lame lame = lame_of(body.material);
    for (const SoftBodyCell& c : body.cells) {
      // In the Volume model each cell becomes one scalar constraint, with no eligibility test, and
      // shares the counters of edges and bends.
      if (body.element_model == SoftElementModel::Volume)
        ++sc[colour(c.colour)];
      else if (cell_eligible(cell_gradients(body, c), c, lame))
        ++ec[colour(c.colour)];
    }
    const std::span<const std::uint32_t> run(&particle_solver_indices[b.particle_start], b.particle_count);
    for (const SoftCluster& c : body.clusters) {
      if (!shape_matching_cluster(c)) continue;
      // Must select the same particles as the skip in the emitting pass, or the shape-matching
      // slots would run past this batch's range.
      for (const std::uint32_t p : c.particles)
        if (at(run, p) != NO_INDEX && at(body.particles, p).inverse_mass != 0.f) ++shape_counters[bi];
    }
  }

  // Layout per substep group.
  std::uint64_t s_total = 0, e_total = 0, m_total = 0;
  std::size_t first = 0;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    SoftSubstepGroup& g = groups[gi];
    const float h = group_dts[gi];
    std::size_t last = first;
    while (last < nb && batches[last].group == gi) ++last;
    g.element_batch_range.start = element_batches.size();
    g.shape_matching_range.start = m_total;
    g.volume_range.start = volume_constraints.size();
    for (std::size_t bi = first; bi < last; ++bi) {
      SoftBodyBatch& b = batches[bi];
      // Shape-matching constraints are laid out by batch, not by colour. An immobile batch gets an
      // empty range.
      b.shape_matching_range = {m_total, m_total + shape_counters[bi]};
      m_total += shape_counters[bi];
      if (b.immobile != 0) continue;
      const SoftBody& body = *b.body;
      if (body.material.deformation_damping > 0.f) {
        // Exponential decay over one substep: damping 5 and h = 0.1 give 1 - exp(-0.5), about
        // 0.39. However strong the damping, the factor does not exceed 1.
        b.damping_factor = 1.f - std::exp(-body.material.deformation_damping * h);
        g.has_damping = 1;
      }
      b.volume_range.start = volume_constraints.size();
      if (body.preserve_volume != 0 && !body.volume_regions.empty()) {
        // All regions of a body share one gradient slice with an entry per particle, so the array
        // grows once per batch and not per region.
        const std::uint64_t start = volume_gradients.size();
        volume_gradients.resize(start + b.particle_count, Vec3{});
        const SoftSpring sp = soft_spring_softness(body.material.volume_softness.natural_frequency,
                                                   body.material.volume_softness.damping_ratio, h);
        for (std::uint32_t r = 0; r < body.volume_regions.size(); ++r) {
          SoftBodyVolumeConstraint v;
          v.gradient_start = start;
          v.gradient_end = volume_gradients.size();
          v.batch = static_cast<std::uint32_t>(bi);
          v.region = r;
          v.target_volume = body.volume_regions[r].rest_volume * body.rest_volume_scale;
          v.bias_rate = sp.bias_rate;
          v.compliance = sp.compliance;
          v.max_corrective_velocity = in.max_corrective_velocity;
          v.impulse = body.volume_regions[r].warm_start;
          volume_constraints.push_back(v);
        }
      }
      b.volume_range.end = volume_constraints.size();
    }
    // Slots are ordered by group, then colour, then batch. From offset 0, two batches with 3 and 2
    // edges of a colour get starts 0 and 3, and the colour covers 0 to 5. Bodies can share a
    // colour's range because their solver indices never overlap.
    for (std::size_t c = 0; c < SOFT_COLOURS; ++c) {
      const std::uint64_t s_before = s_total, e_before = e_total;
      for (std::size_t bi = first; bi < last; ++bi) {
        std::uint64_t& sc = scalar_counters[bi * SOFT_COLOURS + c];
        std::uint64_t& ec = elastic_counters[bi * SOFT_COLOURS + c];
        const std::uint64_t sn = sc, en = ec;
        sc = s_total;
        ec = e_total;
        s_total += sn;
        e_total += en;
      }
      // Elements without a colour are kept out of the coloured batches and get a range of their
      // own in the group.
      if (c == UNCOLOURED) {
        g.scalar_range = {s_before, s_total};
        g.elastic_range = {e_before, e_total};
      } else if (s_total > s_before || e_total > e_before) {
        // Colours without elements in this group add no batch.
        element_batches.push_back({s_before, s_total, e_before, e_total});
      }
    }
    g.batch_range = {first, last};
    if (last > first) {
      const SoftBodyBatch& lb = batches[last - 1];
      // Runs from the first batch's start to the last one's end, which holds because particles
      // were numbered in sorted batch order.
      g.particle_range = {particle_base + batches[first].particle_start,
                          particle_base + lb.particle_start + lb.particle_count};
    } else {
      // A group without soft bodies still gets a valid, empty range.
      g.particle_range = {particle_base, particle_base};
    }
    g.element_batch_range.end = element_batches.size();
    g.shape_matching_range.end = m_total;
    g.volume_range.end = volume_constraints.size();
    for (std::size_t bi = first; bi < last; ++bi)
      if (!batches[bi].clusters.empty()) g.has_clusters = 1;
    first = last;
  }

  // The lists reach their final size here, since the cursors below write by index and never
  // append.
  scalar_constraints.resize(s_total);
  elastic_constraints.resize(e_total);
  resweep_flags.resize(s_total + e_total, 0);
  shape_matching_constraints.resize(m_total);

  // Emitting.
  for (std::size_t bi = 0; bi < nb; ++bi) {
    SoftBodyBatch& b = batches[bi];
    if (b.immobile != 0) continue;
    SoftBody& body = *b.body;
    const SoftBodyMaterial& m = body.material;
    // Spring coefficients depend on the step, so they are derived from the group's substep and not
    // from the full one.
    const float h = b.group_dt;
    const std::span<const std::uint32_t> run(&particle_solver_indices[b.particle_start], b.particle_count);
    std::uint64_t* sc = &scalar_counters[bi * SOFT_COLOURS];
    std::uint64_t* ec = &elastic_counters[bi * SOFT_COLOURS];
    const auto spring = [h](const SpringCoefficients& s) {
      return soft_spring_softness(s.natural_frequency, s.damping_ratio, h);
    };
    const SoftSpring edge_spring = spring(m.edge_softness);
    const SoftSpring bend_spring = spring(m.bend_softness);
    const SoftSpring volume_spring = spring(m.volume_softness);
    const SoftSpring shape_spring = spring(m.shape_matching_softness);
    const Lame lame = lame_of(m);
    const std::uint32_t batch = static_cast<std::uint32_t>(bi);
    for (std::uint32_t i = 0; i < body.edges.size(); ++i) {
      const SoftBodyEdge& e = body.edges[i];
      // An edge's own softness comes first, then the material's bend spring for edges marked as
      // bend, then its edge spring.
      const SoftSpring sp = e.softness ? spring(*e.softness) : (e.bend != 0 ? bend_spring : edge_spring);
      SoftScalarConstraint c =
          make_scalar(run, body, batch, SOFT_DISTANCE, i, e.particles, e.rest_length, sp, e.impulse);
      // A one-sided edge may not hold a negative impulse. The starting value is clamped as well: a
      // stored -0.4 starts at 0.
      if (e.one_sided != 0) {
        c.impulse_min = 0.f;
        c.impulse = std::max(e.impulse, 0.f);
      }
      // The counter now holds the next free slot of this batch and colour; it moves on with each
      // record written.
      scalar_constraints[sc[e.colour]++] = c;
    }
    for (std::uint32_t i = 0; i < body.bends.size(); ++i) {
      const SoftBodyBend& e = body.bends[i];
      scalar_constraints[sc[e.colour]++] =
          make_scalar(run, body, batch, SOFT_BEND, i, e.particles, e.rest_angle, bend_spring, e.bend_impulse);
    }
    for (std::uint32_t i = 0; i < body.cells.size(); ++i) {
      const SoftBodyCell& c = body.cells[i];
      if (body.element_model == SoftElementModel::Volume) {
        // The Volume model has a single impulse per cell and keeps it in the first strain impulse.
        scalar_constraints[sc[c.colour]++] = make_scalar(run, body, batch, SOFT_VOLUME, i, c.particles,
                                                         c.rest_volume, volume_spring, c.strain_impulses[0]);
      } else if (const CellGradients cg = cell_gradients(body, c); cell_eligible(cg, c, lame)) {
        // Eligible cells only; the others received no slot when counted.
        elastic_constraints[ec[c.colour]++] =
            make_elastic(run, body, batch, i, cg, lame, h, in.max_corrective_velocity);
      }
    }
    std::uint64_t slot = b.shape_matching_range.start;
    for (std::uint32_t ci = 0; ci < body.clusters.size(); ++ci) {
      const SoftCluster& cl = body.clusters[ci];
      if (!shape_matching_cluster(cl)) continue;
      for (std::size_t j = 0; j < cl.particles.size(); ++j) {
        const std::uint32_t p = cl.particles[j];
        const std::uint32_t s = at(run, p);
        const SoftParticle& q = at(body.particles, p);
        // Skipped without advancing the slot, so this batch's records stay packed.
        if (s == NO_INDEX || q.inverse_mass == 0.f) continue;
        SoftShapeMatchingConstraint k;
        k.particle = p;
        k.cluster = ci;
        k.solver_index = s;
        k.inverse_mass = {q.inverse_mass, q.inverse_mass, q.inverse_mass};
        // Starts at the particle's current position.
        k.target_position = q.position;
        k.bias_rate = shape_spring.bias_rate;
        k.compliance = shape_spring.compliance;
        // The warm start is indexed by the place in the cluster's particle list, not by slot, so
        // skipped particles do not shift it. If the stored list is shorter, the remaining
        // constraints keep the default impulse.
        if (j < cl.shape_matching_warm_start.size()) k.impulse = cl.shape_matching_warm_start[j];
        shape_matching_constraints[slot++] = k;
      }
    }
  }
}

}  // namespace kelvo::physics
