/*
 * Looks diagnostics up by path; a missing or disabled one yields no measurement and takes none.
 */
#include "fw/diagnostic/diagnostics_store.hpp"

namespace fw {

void DiagnosticsStore::add(Diagnostic d) {
  // A copy, as moving `d` into the map may empty the path inside it.
  const DiagnosticPath path = d.path();
  map_.insert_or_assign(path, std::move(d));
}

std::optional<DiagnosticMeasurement> DiagnosticsStore::get_measurement(const DiagnosticPath& path) const {
  const Diagnostic* d = map_.get(path);
  if (!d || !d->is_enabled) return std::nullopt;
  return d->measurement();
}

void DiagnosticsStore::add_measurement(const DiagnosticPath& path, DiagnosticMeasurement m) {
  Diagnostic* d = map_.get(path);
  if (d && d->is_enabled) d->add_measurement(m);
}

}  // namespace fw
