#pragma once
// What the render world hands the main world: named measurements, through a
// slot shared by both worlds that holds at most one undelivered list (a newer
// list replaces one the main world has not taken yet).
//
// Threads: the render thread stores, the main thread takes; each holds the
// lock only for a swap. A poisoned lock is fatal when storing ("lock
// poisoned") and skipped when taking.

#include <memory>
#include <optional>
#include <vector>

#include "fw/core/mutex.hpp"
#include "fw/diagnostic/diagnostic_path.hpp"

namespace kelvo::render {

struct RenderMeasurement {
  fw::DiagnosticPath path;
  const char* suffix = "";  // "ms" for times, empty for counts and values
  double value = 0.0;
};

using RenderMeasurements = std::vector<RenderMeasurement>;

// Resource of both worlds; copies share the slot.
class RenderMeasurementSlot {
public:
  void store(RenderMeasurements list) const;
  std::optional<RenderMeasurements> take() const;

private:
  std::shared_ptr<fw::Mutex<std::optional<RenderMeasurements>>> slot_ =
      std::make_shared<fw::Mutex<std::optional<RenderMeasurements>>>();
};

}  // namespace kelvo::render
