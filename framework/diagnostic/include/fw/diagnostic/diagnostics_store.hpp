#pragma once
// The main world's diagnostics: every Diagnostic by path, iterated in the
// order in which they were first added.
//
// Threads: a plain resource; systems read it through Res and write it through
// ResMut or the deferred `Diagnostics` parameter.

#include <cstddef>

#include "fw/core/index_map.hpp"
#include "fw/diagnostic/diagnostic.hpp"

namespace fw {

class DiagnosticsStore {
public:
  // Adds `d`, or replaces the diagnostic of the same path in its place.
  void add(Diagnostic d);
  const Diagnostic* get(const DiagnosticPath& path) const { return map_.get(path); }
  Diagnostic* get_mut(const DiagnosticPath& path) { return map_.get(path); }
  // The newest measurement of an enabled diagnostic, or nothing.
  std::optional<DiagnosticMeasurement> get_measurement(const DiagnosticPath& path) const;
  // Appends to an existing, enabled diagnostic; otherwise nothing happens.
  void add_measurement(const DiagnosticPath& path, DiagnosticMeasurement m);

  std::size_t size() const { return map_.size(); }
  // (path, diagnostic) pairs in insertion order.
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

private:
  IndexMap<DiagnosticPath, Diagnostic, DiagnosticPathHash> map_;
};

}  // namespace fw
