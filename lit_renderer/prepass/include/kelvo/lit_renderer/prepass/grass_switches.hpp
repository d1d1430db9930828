#pragma once
// The two process-wide switches of the prepass view's grass bindings, read
// from the environment once per process:
//   DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY  committed history, on only for exactly "1"
//   DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR   fragment trace, on when set at all
// They are the grass history's own switches (grass_history/switches.hpp):
// with the committed history on, the grass history prepares the prior-frame
// binding the prepass view binds at entry 8.
//
// The fragment-trace device checks run in this order and stop the program
// with the first failing message: the committed history must be on, the
// adapter must allow writable storage in fragment shaders, and the device
// must have 13 inter-stage variables, 2 storage buffers per stage and a
// 1,048,640-byte storage binding. (The device reports inter-stage
// components; variables = (components + 4) / 4, the relation of the
// defaults 60 and 16.)

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* COMMITTED_HISTORY_ENV = "DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY";
inline constexpr const char* FRAGMENT_TRACE_ENV = "DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR";

inline constexpr const char* TRACE_NEEDS_HISTORY = "fragment trace requires committed history";
inline constexpr const char* TRACE_STORAGE_UNSUPPORTED = "fragment trace storage unsupported";
inline constexpr const char* TRACE_DEVICE_LIMITS = "fragment trace device limits";

inline constexpr std::uint32_t FRAGMENT_WRITABLE_STORAGE = 2;
inline constexpr std::uint32_t TRACE_MIN_INTER_STAGE_VARIABLES = 13;
inline constexpr std::uint32_t TRACE_MIN_STORAGE_BUFFERS = 2;
inline constexpr std::uint64_t GRASS_TRACE_BUFFER_SIZE = 1048640;
inline constexpr std::uint64_t GRASS_HISTORY_BUFFER_SIZE = 10487872;

struct GrassSwitches {
  bool history_requested = false;  // the environment asked for committed history
  bool committed_history = false;  // what the prepass uses
  bool fragment_trace = false;
};

// From the two values (null: unset).
GrassSwitches grass_switches_from(const char* history, const char* trace_dir);
// The process's switches, read on the first call.
const GrassSwitches& grass_switches();

// The first failing trace check's message; none when the trace is off or
// every check passes.
std::optional<std::string_view> fragment_trace_refusal(const GrassSwitches& switches, std::uint32_t downlevel_flags,
                                                       const gpu_core::Limits& limits);

}  // namespace kelvo::lit_renderer
