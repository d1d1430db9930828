/*
 * Turns the diagnostics store into a list of GPU pass durations with one overall status. The step
 * first derives timing support from the device, then finds the newest timestamp among the GPU
 * duration entries and keeps only entries that carry it. The status comes last, from the support,
 * the kept passes and whether stale ones were seen.
 */
#include "kelvo/engine/core/gpu_duration_metrics.hpp"

#include <cmath>

namespace kelvo::engine {

namespace {

constexpr std::string_view PREFIX = "render/";
constexpr std::string_view SUFFIX = "/elapsed_gpu";

bool is_gpu_duration_path(std::string_view p) {
  return p.starts_with(PREFIX) && p.ends_with(SUFFIX);
}

// Seconds are unsigned, so nanoseconds are subtracted apart and borrow from them. From 3 s
// 900,000,000 ns to 5 s 100,000,000 ns gives 2 s and -800,000,000 ns, which the borrow turns into
// 1 s and 200,000,000 ns: 1200 ms.
double age_ms(DiagnosticTime now, DiagnosticTime at) {
  if (at >= now) return 0.0;
  std::uint64_t secs = now.secs - at.secs;
  std::int64_t nanos = static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(at.nanos);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return (static_cast<double>(secs) + static_cast<double>(nanos) / 1'000'000'000.0) * 1000.0;
}

bool non_negative_finite(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

GpuTimingSupport gpu_timing_support(const RenderDevice* device) {
  if (device == nullptr) return GpuTimingSupport::NoDevice;
  const DeviceFeatures& f = device->features();
  return f.has_timestamp_query() && f.has_inner_timestamps() ? GpuTimingSupport::Supported
                                                              : GpuTimingSupport::Unsupported;
}

GpuDurationMetrics collect_gpu_durations_step(const RenderDevice* device, const std::vector<DiagnosticEntry>* store,
                                              DiagnosticTime now) {
  GpuDurationMetrics out;
  out.support = gpu_timing_support(device);

  std::optional<DiagnosticTime> newest;
  if (store != nullptr)
    for (const DiagnosticEntry& d : *store)
      if (is_gpu_duration_path(d.path) && d.last && (!newest || d.last->at > *newest)) newest = d.last->at;

  bool stale_seen = false;
  if (out.support == GpuTimingSupport::Supported && newest) {
    // newest is set only from a non-null store, so the dereference here is valid. Entries older
    // than newest are dropped, so a pass that stopped reporting does not linger beside fresh ones.
    for (const DiagnosticEntry& d : *store) {
      if (!d.last || d.last->at != *newest) continue;
      if (d.path.size() < 12 || !is_gpu_duration_path(d.path)) continue;
      const double age = age_ms(now, d.last->at);
      if (!non_negative_finite(age) || !non_negative_finite(d.last->value)) continue;
      // An age exactly at the limit still counts as fresh.
      if (age > GpuDurationMetrics::STALE_AFTER_MS) {
        stale_seen = true;
      } else if (out.passes.size() == GpuDurationMetrics::MAX_PASSES) {
        out.truncated = true;
      } else {
        out.passes.push_back(GpuPassDuration{std::string(d.path), d.last->value, age});
      }
    }
  }

  switch (out.support) {
    case GpuTimingSupport::Supported:
      out.status = !out.passes.empty() ? GpuMetricsStatus::Measured
                                       : (stale_seen ? GpuMetricsStatus::Stale : GpuMetricsStatus::NoData);
      break;
    case GpuTimingSupport::Unsupported: out.status = GpuMetricsStatus::Unsupported; break;
    case GpuTimingSupport::NoDevice: out.status = GpuMetricsStatus::NoData; break;
  }
  return out;
}

}  // namespace kelvo::engine
