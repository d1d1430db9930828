#pragma once
// The soft stages of one solver iteration and the soft write-back, as
// stages of the island solver's work board. The iteration routine of the
// staged island solver calls them between its rigid stages, in this
// order: overlap warm start, batch preparation, (joint colours), serial
// joints with the attachments, element colours, shape matching, serial
// soft constraints, (contact colours, serial contacts), resweep.
//
// Every worker calls every function with the same arguments but its own
// worker index; a function opens the same stages for all of them, so the
// stage tags stay in step. Parallel stages hand out chunks through the
// board; serial ones run on worker 0 while the others wait. A stage whose
// condition is false opens nothing, so an island without soft bodies sees
// exactly the rigid stages.

#include <cstdint>

#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"
#include "kelvo/physics/solver/stage_sync.hpp"

namespace kelvo::physics {

struct SoftStageWorker {
  StageSync* board = nullptr;
  std::uint64_t worker = 0;
};

// What kind of iteration is being run.
struct SoftPass {
  bool relaxation = false;
  bool first_iteration = false;
  bool warmstart = false;
  float warmstart_coefficient = 0.f;
  // Distance and strain beyond which an element is solved again late in
  // the iteration; the largest f32 turns the resweep off.
  float resweep_strain = SOFT_F32_MAX;
};

namespace soft_stages {

// Runs `f(i)` for every item of a parallel stage of `n` items this worker
// claims, then closes the stage; returns the next tag.
template <class F>
std::uint64_t parallel(const SoftStageWorker& w, std::uint64_t tag, std::uint64_t n, std::uint64_t chunk, F&& f) {
  std::uint64_t processed = 0;
  while (auto r = w.board->claim_chunk(static_cast<std::uint32_t>(tag), 0, n, chunk, w.worker)) {
    for (std::uint64_t i = r->first; i < r->second; ++i) f(i);
    processed += r->second - r->first;
  }
  return w.board->finish_stage(tag, processed, n);
}

// Worker 0 runs `f()`; the others wait for it.
template <class F>
std::uint64_t serial(const SoftStageWorker& w, std::uint64_t tag, F&& f) {
  std::uint64_t processed = 0;
  if (w.worker == 0) {
    f();
    processed = 1;
  }
  return w.board->finish_stage(tag, processed, 1);
}

// The soft stages run in this iteration (the set has batches and it is
// not a relaxation iteration).
bool active(const SoftConstraintsSet& set, const SoftPass& pass);
// The group's attachments are solved in the serial joint stage.
bool has_attachments(const SoftConstraintsSet& set, std::uint64_t group, const SoftPass& pass);
void solve_attachments(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftPass& pass);

// Each opens its stages (possibly none) and advances `tag`.
void overlap_warmstart(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                       std::uint64_t& tag, const SoftPass& pass);
void batch_preparation(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                       std::uint64_t& tag, const SoftPass& pass);
void element_colours(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                     std::uint64_t& tag, const SoftPass& pass);
void shape_matching(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                    std::uint64_t& tag, const SoftPass& pass);
void serial_constraints(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                        std::uint64_t& tag, const SoftPass& pass);
void resweep(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
             std::uint64_t& tag, const SoftPass& pass);

// Rigid coupling preparation (push of the clusters' motion into their
// proxies) and finish (pull of the proxies' change into the particles):
// serial stages whenever the group has couplings, relaxation included.
// Returns whether the preparation ran.
bool coupling_prepare(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                      std::uint64_t& tag);
void coupling_finish(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                     std::uint64_t& tag, bool prepared);
// One parallel stage per contact batch of the group (its contact groups
// share no solver body), relaxation included; returns whether they ran.
// In a warm-started velocity iteration, before the rigid contact colours:
// the refresh and warm start of every soft contact of the group, batch by
// batch, then the serial tail. A rigid body a soft body rests on carries
// that load when its own contacts are solved; warm-started only later, the
// soft contacts would push it into its support after its last row of the
// substep (a box under a soft cube sank 7 mm and the cube's particles kept
// 0.11 m/s). Returns the pass the contact stages then run with (no refresh,
// no warm start), or `pass` unchanged when nothing was done.
SoftPass contact_warmstart(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies,
                           const SoftStageWorker& w, std::uint64_t& tag, const SoftPass& pass,
                           const IntegrationParameters& parameters);
bool contact_batches(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftStageWorker& w,
                     std::uint64_t& tag, const SoftPass& pass, const IntegrationParameters& parameters);
// The group's serial tail of contact groups, inside the serial contact
// stage, when the batches ran.
void serial_contacts(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, const SoftPass& pass,
                     const IntegrationParameters& parameters, bool batches_ran);

// The soft write-back after the last iteration: one parallel stage over
// the element items and then one item per batch, then one serial stage
// for the per-body results (so that it runs only once every item is
// done, whatever the number of workers). Opens nothing without batches.
void write_back(SoftConstraintsSet& set, const SolverBodies& bodies, const SoftStageWorker& w, std::uint64_t& tag,
                float dt);

}  // namespace soft_stages

}  // namespace kelvo::physics
