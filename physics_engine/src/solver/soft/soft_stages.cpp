// The soft stages of a solver iteration and the soft write-back stage.

#include "kelvo/physics/solver/soft/soft_stages.hpp"

#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics::soft_stages {

namespace {

// Looks the group up through the checked accessor, which is why the stages below first test that
// there are batches.
const SoftSubstepGroup& group_of(const SoftConstraintsSet& set, std::uint64_t group) {
  return soft_detail::at(set.groups, group);
}

std::uint64_t chunk_of(const SoftStageWorker& w, std::uint64_t n) { return constraint_stage_chunk(n, w.board->partitions()); }

}  // namespace

// Gate shared by the element, volume, shape matching and resweep stages: they skip relaxation
// passes. Contacts and the rigid coupling do not use it and run in relaxation too.
bool active(const SoftConstraintsSet& set, const SoftPass& pass) { return !set.batches.empty() && !pass.relaxation; }

bool has_attachments(const SoftConstraintsSet& set, std::uint64_t group, const SoftPass& pass) {
  // The order matters: with no batches or in a relaxation pass, the group is not looked up at all.
  return active(set, pass) && group_of(set, group).attachment_range.size() > 0;
}

// Runs directly on the calling thread, with no worker or tag, and does not test whether the pass
// is active. has_attachments answers that for the caller.
void solve_attachments(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftPass& pass) {
  soft_constraint_solve::solve_attachments(set, group, bodies, pass.relaxation, pass.first_iteration, pass.warmstart,
                                           pass.warmstart_coefficient);
}

// Overlap volumes get their warm start in a stage of their own, because their solve in
// serial_constraints is not given the warm start settings.
void overlap_warmstart(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                       std::uint64_t& tag, const SoftPass& pass) {
  if (!active(set, pass) || !pass.warmstart) return;
  const IndexRange r = group_of(set, group).overlap_volume_range;
  if (r.size() == 0) return;
  // The returned tag replaces the caller's and is handed to the next stage. A stage that returns
  // early leaves the tag as it was.
  tag = serial(w, tag, [&] {
    for (std::uint64_t i = r.start; i < r.end; ++i) soft_constraint_solve::warmstart_overlap_volume(set, i, bodies);
  });
}

void batch_preparation(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                       std::uint64_t& tag, const SoftPass& pass) {
  if (!active(set, pass)) return;
  const SoftSubstepGroup& g = group_of(set, group);
  // Shape matching needs its batches prepared in each iteration, volumes and damping just in the
  // first one. A group with volumes but no shape matching is thus prepared once, and later
  // iterations return here.
  const bool needed = g.shape_matching_range.size() > 0 ||
                      (pass.first_iteration && (g.volume_range.size() > 0 || g.has_damping != 0));
  if (!needed) return;
  const IndexRange r = g.batch_range;
  tag = parallel(w, tag, r.size(), 1, [&](std::uint64_t i) {
    // The parallel index counts from zero within the group, so the range start has to be added to
    // reach the batch.
    soft_constraint_prepare::prepare_batch(set, r.start + i, bodies, pass.first_iteration);
  });
}

void element_colours(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                     std::uint64_t& tag, const SoftPass& pass) {
  if (!active(set, pass)) return;
  const IndexRange r = group_of(set, group).element_batch_range;
  // The batches go one after another, each with its own parallel call, and only the elements
  // within a batch are shared out among workers.
  for (std::uint64_t k = r.start; k < r.end; ++k) {
    const SoftElementBatch b = soft_detail::at(set.element_batches, k);
    const std::uint64_t n = b.size();
    // The workers change the shared bodies without a lock here, so two elements of one batch must
    // not write the same particle. Elements that share a particle belong in different batches or
    // in the uncoloured range of serial_constraints.
    tag = parallel(w, tag, n, chunk_of(w, n), [&](std::uint64_t i) {
      soft_constraint_solve::solve_element(set, b, i, bodies, pass.first_iteration, pass.warmstart,
                                           pass.warmstart_coefficient, pass.resweep_strain);
    });
  }
}

void shape_matching(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                    std::uint64_t& tag, const SoftPass& pass) {
  if (!active(set, pass)) return;
  const SoftSubstepGroup& g = group_of(set, group);
  const IndexRange r = g.shape_matching_range;
  if (r.size() == 0) return;
  // Takes the constraint's index in the whole set, not in the group. The serial loop passes it
  // directly, while the parallel one adds the range start.
  const auto one = [&](std::uint64_t k) {
    soft_constraint_solve::solve_shape_matching(set, k, bodies, pass.first_iteration, pass.warmstart,
                                                pass.warmstart_coefficient);
  };
  // The constraints of one cluster share its state: one worker does them.
  if (g.has_clusters != 0) {
    // With clusters, the whole range runs in index order as one serial step, so later constraints
    // see the state left by earlier ones.
    tag = serial(w, tag, [&] {
      for (std::uint64_t k = r.start; k < r.end; ++k) one(k);
    });
  } else {
    tag = parallel(w, tag, r.size(), chunk_of(w, r.size()), [&](std::uint64_t i) { one(r.start + i); });
  }
}

void serial_constraints(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                        std::uint64_t& tag, const SoftPass& pass) {
  if (!active(set, pass)) return;
  const SoftSubstepGroup& g = group_of(set, group);
  // Wraps the group's scalar and elastic ranges in a temporary batch, so elements that belong to
  // no colour go through the same solve_element as coloured ones.
  const SoftElementBatch uncoloured{g.scalar_range.start, g.scalar_range.end, g.elastic_range.start,
                                    g.elastic_range.end};
  if (uncoloured.size() == 0 && g.volume_range.size() == 0 && g.overlap_volume_range.size() == 0) return;
  // One serial step covers the uncoloured elements, then the volumes, then the overlap volumes.
  // Each kind works on the velocities the previous one left, so changing the order changes the
  // result.
  tag = serial(w, tag, [&] {
    for (std::uint64_t i = 0; i < uncoloured.size(); ++i)
      soft_constraint_solve::solve_element(set, uncoloured, i, bodies, pass.first_iteration, pass.warmstart,
                                           pass.warmstart_coefficient, pass.resweep_strain);
    for (std::uint64_t k = g.volume_range.start; k < g.volume_range.end; ++k)
      soft_constraint_solve::solve_volume_constraint(set, k, bodies, pass.warmstart, pass.warmstart_coefficient);
    for (std::uint64_t k = g.overlap_volume_range.start; k < g.overlap_volume_range.end; ++k)
      soft_constraint_solve::solve_overlap_volume(set, k, bodies);
  });
}

void resweep(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
             std::uint64_t& tag, const SoftPass& pass) {
  // A threshold of SOFT_F32_MAX turns the resweep off. The negated comparison also skips it for
  // NaN.
  if (!active(set, pass) || !(pass.resweep_strain < SOFT_F32_MAX)) return;
  tag = serial(w, tag, [&] { soft_constraint_solve::resweep_group(set, group, bodies); });
}

// Gives the proxies the clusters' motion at the start of an iteration and reports whether it did.
// The result has to reach coupling_finish, so that a pull follows only a push of the same
// iteration.
bool coupling_prepare(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                      std::uint64_t& tag) {
  if (set.batches.empty() || group_of(set, group).coupling_range.size() == 0) return false;
  tag = serial(w, tag, [&] { set.push_cluster_velocities(group, bodies); });
  return true;
}

void coupling_finish(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                     std::uint64_t& tag, bool prepared) {
  if (!prepared) return;
  // Belongs after the rigid solve: the pull hands over whatever the proxies gained since
  // coupling_prepare, which is nothing if no impulse came in between.
  tag = serial(w, tag, [&] { set.pull_proxy_velocities(group, bodies); });
}

// Applies the contact warm start as a separate sweep and returns the pass to use for the contact
// solve that follows. Unless this is a first, warm started iteration outside relaxation and the
// group has contacts, the pass comes back unchanged.
SoftPass contact_warmstart(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies,
                           const SoftStageWorker& w, std::uint64_t& tag, const SoftPass& pass,
                           const IntegrationParameters& parameters) {
  if (set.batches.empty() || pass.relaxation || !pass.warmstart || !pass.first_iteration) return pass;
  const SoftSubstepGroup& g = group_of(set, group);
  if (g.contact_range.size() == 0) return pass;
  for (std::uint64_t b = g.contact_batch_range.start; b < g.contact_batch_range.end; ++b) {
    const SoftContactBatch batch = soft_detail::at(set.contact_batches, b);
    tag = parallel(w, tag, batch.end - batch.start, 1, [&](std::uint64_t i) {
      soft_contact_chunks::warm_start_contact_group(set, batch.start + i, bodies, parameters);
    });
  }
  // The groups outside the contact batches follow in one serial step once the batches are through,
  // the same order as in contact_batches and serial_contacts.
  const IndexRange r = g.serial_contact_group_range;
  if (r.size() > 0)
    tag = serial(w, tag, [&] {
      for (std::uint64_t k = r.start; k < r.end; ++k)
        soft_contact_chunks::warm_start_contact_group(set, k, bodies, parameters);
    });
  // The copy has both flags off, so a solve that uses it is not asked for the warm start again.
  // The caller's own pass stays as it was, and stages given that one still warm start.
  SoftPass solve = pass;
  solve.first_iteration = false;
  solve.warmstart = false;
  return solve;
}

bool contact_batches(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                     std::uint64_t& tag, const SoftPass& pass, const IntegrationParameters& parameters) {
  // Relaxation is not tested here: contacts are solved in those passes too, and the flag is handed
  // on to the solve.
  if (set.batches.empty()) return false;
  const SoftSubstepGroup& g = group_of(set, group);
  if (g.contact_range.size() == 0) return false;
  for (std::uint64_t b = g.contact_batch_range.start; b < g.contact_batch_range.end; ++b) {
    const SoftContactBatch batch = soft_detail::at(set.contact_batches, b);
    tag = parallel(w, tag, batch.end - batch.start, 1, [&](std::uint64_t i) {
      soft_contact_chunks::solve_contact_group(set, batch.start + i, bodies, parameters, pass.relaxation,
                                               pass.first_iteration, pass.warmstart);
    });
  }
  // True means the group has contacts, even if its batch range is empty. serial_contacts must then
  // still run for the remaining groups.
  return true;
}

// Has neither worker nor tag and loops on the calling thread, so the caller has to see that a
// single worker enters it, after the batches.
void serial_contacts(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftPass& pass,
                     const IntegrationParameters& parameters, bool batches_ran) {
  if (!batches_ran) return;
  const IndexRange r = group_of(set, group).serial_contact_group_range;
  for (std::uint64_t k = r.start; k < r.end; ++k)
    soft_contact_chunks::solve_contact_group(set, k, bodies, parameters, pass.relaxation, pass.first_iteration,
                                             pass.warmstart);
}

void write_back(SoftConstraintsSet& set, const SolverBodies& bodies, const SoftStageWorker& w, std::uint64_t& tag,
                float dt) {
  if (set.batches.empty()) return;
  const std::uint64_t elements = set.element_count();
  // Elements and batches share one index range, elements first. With 10 elements and 2 batches n
  // is 12, and index 11 writes the particles of batch 1.
  const std::uint64_t n = elements + set.batches.size();
  tag = parallel(w, tag, n, chunk_of(w, n), [&](std::uint64_t i) {
    if (i < elements)
      soft_constraint_writeback::write_back_elements(set, i, i + 1, dt);
    else
      soft_constraint_writeback::write_back_particles(set, i - elements, bodies, dt);
  });
  // Bodies are written in a serial step of their own, placed after the parallel write-back of
  // elements and particles.
  tag = serial(w, tag, [&] { soft_constraint_writeback::write_back_bodies(set); });
}

}  // namespace kelvo::physics::soft_stages
