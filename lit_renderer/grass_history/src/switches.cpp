/*
 * Turns environment values into the grass history's settings. The *_from functions map a value
 * they are given and read no variable themselves; the functions after them fetch the named
 * variable and pass it on. The two OnceEnvSwitch objects are function-local statics, built on the
 * first call, while the other settings call env_var on every call.
 */
#include "kelvo/lit_renderer/grass_history/switches.hpp"

#include "fw/core/env_switch.hpp"
#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer::grass_history {

bool committed_history_from(const fw::EnvValue& v) { return fw::env_is_exactly("1")(v); }
bool fragment_trace_from(const fw::EnvValue& v) { return fw::env_is_present()(v); }

// Unknown or invalid text quietly means Legacy here, whereas gather_mode_from stops the program on
// it.
HistoryEncoding encoding_from(const fw::EnvValue& v) {
  return v.is_value() && v.value() == "analytic-v1" ? HistoryEncoding::Analytic : HistoryEncoding::Legacy;
}

GatherMode gather_mode_from(const fw::EnvValue& v) {
  if (v.is_absent()) return GatherMode::InterleavedCopy;
  // A variable set to empty text counts as unset.
  if (v.is_value() && (v.value().empty() || v.value() == "interleaved-copy-v1")) return GatherMode::InterleavedCopy;
  if (v.is_value() && v.value() == "direct-storage-v1") return GatherMode::DirectStorage;
  fw::fatal(GATHER_REFUSED);
}

bool fixture_control_from(const fw::EnvValue& control, bool capture_dir) {
  const bool on = fw::env_is_exactly("1")(control);
  if (on && !capture_dir) fw::fatal(FIXTURE_CONTROL_REFUSED);
  return on;
}

bool committed_history_enabled() {
  static const fw::OnceEnvSwitch s{COMMITTED_HISTORY_ENV, fw::env_is_exactly("1")};
  return s.get();
}

bool fragment_trace_enabled() {
  static const fw::OnceEnvSwitch s{FRAGMENT_TRACE_DIR_ENV, fw::env_is_present()};
  return s.get();
}

HistoryEncoding grass_history_encoding() { return encoding_from(fw::env_var(ENCODING_ENV)); }
GatherMode grass_history_gather_mode() { return gather_mode_from(fw::env_var(GATHER_ENV)); }
// A variable that is set but empty or invalid still counts as present.
bool capture_dir_present() { return !fw::env_var(CAPTURE_DIR_ENV).is_absent(); }
bool fixture_control() { return fixture_control_from(fw::env_var(FIXTURE_CONTROL_ENV), capture_dir_present()); }

}  // namespace kelvo::lit_renderer::grass_history
