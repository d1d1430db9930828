#pragma once
// DiagnosticsPlugin: the main world's DiagnosticsStore (kept when present).

#include "fw/app/app.hpp"
#include "fw/diagnostic/diagnostics_store.hpp"

namespace fw {

class DiagnosticsPlugin : public Plugin {
public:
  void build(App& app) override;
};

// Adds `d` to the main world's store, creating the store when missing.
void register_diagnostic(App& app, Diagnostic d);

}  // namespace fw
