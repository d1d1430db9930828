/*
 * Both functions insert an empty store only when none exists, so diagnostics registered before the
 * plugin is built are kept.
 */
#include "fw/diagnostic/diagnostics_plugin.hpp"

namespace fw {

void DiagnosticsPlugin::build(App& app) {
  if (!app.world().contains_resource<DiagnosticsStore>()) app.insert_resource(DiagnosticsStore{});
}

void register_diagnostic(App& app, Diagnostic d) {
  if (!app.world().contains_resource<DiagnosticsStore>()) app.insert_resource(DiagnosticsStore{});
  app.world().resource_mut<DiagnosticsStore>().write().add(std::move(d));
}

}  // namespace fw
