/*
 * Turns the grass history and fragment trace settings into one GrassSwitches value, either from
 * two given strings or once per process from the grass history's own switches, and tells whether a
 * device can run the trace, where the first unmet condition decides the refusal.
 */
#include "kelvo/lit_renderer/prepass/grass_switches.hpp"

#include <cstring>

#include "kelvo/lit_renderer/grass_history/switches.hpp"

namespace kelvo::lit_renderer {

GrassSwitches grass_switches_from(const char* history, const char* trace_dir) {
  GrassSwitches s;
  // The exact string "1" turns the history on; null, an empty string or "true" leave it off. The
  // trace instead needs just a non-null trace_dir, so even an empty one counts.
  s.history_requested = history != nullptr && std::strcmp(history, "1") == 0;
  s.fragment_trace = trace_dir != nullptr;
  s.committed_history = s.history_requested;
  return s;
}

const GrassSwitches& grass_switches() {
  // The grass history's own read-once switches, so the prepass and the
  // history never disagree.
  static const GrassSwitches switches = [] {
    GrassSwitches s;
    s.history_requested = s.committed_history = grass_history::committed_history_enabled();
    s.fragment_trace = grass_history::fragment_trace_enabled();
    return s;
  }();
  return switches;
}

std::optional<std::string_view> fragment_trace_refusal(const GrassSwitches& switches, std::uint32_t downlevel_flags,
                                                       const gpu_core::Limits& limits) {
  if (!switches.fragment_trace) return std::nullopt;
  if (!switches.committed_history) return TRACE_NEEDS_HISTORY;
  if ((downlevel_flags & FRAGMENT_WRITABLE_STORAGE) == 0) return TRACE_STORAGE_UNSUPPORTED;
  // Integer division: 60 components give 64 / 4 = 16 variables, and 63 still give 16.
  const std::uint32_t variables = (limits.max_inter_stage_shader_components + 4) / 4;
  if (variables < TRACE_MIN_INTER_STAGE_VARIABLES || limits.max_storage_buffers_per_shader_stage < TRACE_MIN_STORAGE_BUFFERS ||
      limits.max_storage_buffer_binding_size < GRASS_TRACE_BUFFER_SIZE)
    return TRACE_DEVICE_LIMITS;
  return std::nullopt;
}

}  // namespace kelvo::lit_renderer
