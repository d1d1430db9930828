#pragma once
// Per-frame GPU durations of the render passes, copied from the diagnostics
// store's "render/<pass>/elapsed_gpu" entries of the newest measured frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/text.hpp"
#include "kelvo/engine/core/render_device_info.hpp"

namespace kelvo::engine {

enum class GpuTimingSupport : std::uint8_t { NoDevice = 0, Unsupported = 1, Supported = 2 };
FW_ENUM_NAMES(GpuTimingSupport, NoDevice, Unsupported, Supported)

enum class GpuMetricsStatus : std::uint8_t { NoData = 0, Unsupported = 1, Measured = 2, Stale = 3 };
FW_ENUM_NAMES(GpuMetricsStatus, NoData, Unsupported, Measured, Stale)

struct GpuPassDuration {
  std::string path;
  double gpu_ms = 0.0;
  double age_ms = 0.0;  // between the measurement and the collection
};

struct GpuDurationMetrics {
  static constexpr std::size_t MAX_PASSES = 128;
  static constexpr double STALE_AFTER_MS = 2000.0;

  std::optional<std::uint64_t> spare_value;  // never filled by the engine
  std::vector<GpuPassDuration> passes;
  bool truncated = false;
  GpuTimingSupport support = GpuTimingSupport::NoDevice;
  GpuMetricsStatus status = GpuMetricsStatus::NoData;
};

// A point in monotonic time as the diagnostics store keeps it.
struct DiagnosticTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const DiagnosticTime&) const = default;
};

// One diagnostic of the store as the collection sees it: its path and its
// last measurement (absent when the history is empty).
struct DiagnosticEntry {
  std::string_view path;
  struct Measurement {
    double value = 0.0;
    DiagnosticTime at;
  };
  std::optional<Measurement> last;
};

GpuTimingSupport gpu_timing_support(const RenderDevice* device);

// One run of `collect_gpu_durations`. `store` is null when the diagnostics
// store does not exist; entries are in the store's iteration order.
GpuDurationMetrics collect_gpu_durations_step(const RenderDevice* device, const std::vector<DiagnosticEntry>* store,
                                              DiagnosticTime now);

}  // namespace kelvo::engine
