#pragma once
// The frame's own cost, for the run summary: the CPU time per frame of the
// main thread and of the render thread (each thread's own CPU clock, so
// time spent waiting and work done on pool threads do not count), and the
// render diagnostics' values, the CPU and GPU time of the dearest passes;
// and the whole process's CPU time per main frame, which beyond the two
// threads is mostly the device's (on Mesa's CPU device, all of its work).
//
// KELVO_FRAME_CSV=path writes every frame's figures as CSV rows
// "frame,name,value": the two threads' and the process's CPU milliseconds and each render
// diagnostic the render world delivered that frame. A path that cannot be
// opened is one warning and no file.
//
// Cost: two clock readings per frame on each thread and a store into
// reserved space; with the CSV on, one formatted line per value on the
// main thread.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/diagnostic/diagnostics_store.hpp"

namespace kelvo::game_main {

// Frames before this one are start-up (pipelines, uploads, the first cell
// placements) and are left out of the medians when the run is longer.
inline constexpr std::size_t FRAME_REPORT_WARM_UP = 60;

struct FrameStatistics {
  std::size_t first_frame = 0;  // index of the first frame counted
  std::size_t frames = 0;       // frames counted
  double median_ms = 0.0;
  double p95_ms = 0.0;
};

// The median and the 95th percentile (nearest rank) of `ms`, leaving out
// the first FRAME_REPORT_WARM_UP samples when more than that exist.
FrameStatistics frame_statistics(std::span<const float> ms);

struct PassCost {
  std::string pass;          // the span's path below "render/"
  double cpu_ms = 0.0;       // mean of its "elapsed_cpu" history
  double gpu_ms = -1.0;      // mean of its "elapsed_gpu" history; < 0: none
  double rank_ms() const { return gpu_ms >= 0.0 ? gpu_ms : cpu_ms; }
};

// The `count` dearest passes of the render diagnostics, by GPU time where
// the device measured one and by CPU time otherwise, dearest first.
std::vector<PassCost> dearest_passes(const fw::DiagnosticsStore& store, std::size_t count);

// Adds the per-thread clocks (and the CSV writer when KELVO_FRAME_CSV is set).
void add_frame_report(fw::App& app);
// "frame CPU: ..." and "render pass ...: CPU ... GPU ..." lines.
void print_frame_report(fw::App& app);

}  // namespace kelvo::game_main
