#pragma once
// The grass history's process switches.
//
// Read once per process (first use):
//   DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY   on only for exactly "1"
//   DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR    on when present, empty included
// Read on every frame:
//   DROVAN_GRASS_HISTORY_ENCODING        exactly "analytic-v1": analytic; else legacy
//   DROVAN_GRASS_HISTORY_GATHER          legacy only: unset, "" or "interleaved-copy-v1",
//                                        or "direct-storage-v1"; anything else stops
//   DROVAN_GRASS_HISTORY_CAPTURE_DIR     presence
//   DROVAN_GRASS_HISTORY_FIXTURE_CONTROL exactly "1": every validity flag forced to 0
//
// The *_from forms take the variable as read, for tests; the others read
// the environment.

#include <cstdint>

#include "fw/core/env.hpp"

namespace kelvo::lit_renderer::grass_history {

inline constexpr const char* COMMITTED_HISTORY_ENV = "DROVAN_CINEMATIC_GRASS_COMMITTED_HISTORY";
inline constexpr const char* FRAGMENT_TRACE_DIR_ENV = "DROVAN_GRASS_HISTORY_FRAGMENT_TRACE_DIR";
inline constexpr const char* ENCODING_ENV = "DROVAN_GRASS_HISTORY_ENCODING";
inline constexpr const char* GATHER_ENV = "DROVAN_GRASS_HISTORY_GATHER";
inline constexpr const char* CAPTURE_DIR_ENV = "DROVAN_GRASS_HISTORY_CAPTURE_DIR";
inline constexpr const char* FIXTURE_CONTROL_ENV = "DROVAN_GRASS_HISTORY_FIXTURE_CONTROL";

inline constexpr const char* GATHER_REFUSED = "Grass history gather requires interleaved-copy-v1 or direct-storage-v1";
inline constexpr const char* FIXTURE_CONTROL_REFUSED = "control override belongs to own-copy fixture only";

enum class HistoryEncoding : std::uint8_t { Legacy, Analytic };
enum class GatherMode : std::uint8_t { InterleavedCopy, DirectStorage };

bool committed_history_from(const fw::EnvValue& v);
bool fragment_trace_from(const fw::EnvValue& v);
HistoryEncoding encoding_from(const fw::EnvValue& v);
// Fatal GATHER_REFUSED for any other value, non-Unicode included.
GatherMode gather_mode_from(const fw::EnvValue& v);
// Fatal FIXTURE_CONTROL_REFUSED when on without a capture directory.
bool fixture_control_from(const fw::EnvValue& control, bool capture_dir_present);

bool committed_history_enabled();
bool fragment_trace_enabled();
HistoryEncoding grass_history_encoding();
GatherMode grass_history_gather_mode();
bool capture_dir_present();
bool fixture_control();

}  // namespace kelvo::lit_renderer::grass_history
