#pragma once
// The status report as a main-world system, `render_scene::report_status`,
// in the Update schedule. The framework runs it only while exactly one
// entity carries GameCamera. It fills the input records from the resources,
// components and shared slots that exist; owners the game does not have
// yet leave their records empty. Posts through `send_to_hud` (dropped when
// no HUD is linked) and logs each report at trace level under
// "kelvo_game::render_scene".

#include <functional>

#include "fw/app.hpp"
#include "kelvo/game/status/status_report.hpp"

namespace kelvo::game::status {

inline constexpr std::string_view REPORT_LOG_TARGET = "kelvo_game::render_scene";

// Where the reports go; the HUD link's `send_to_hud` when unset.
struct ReportSink {
  std::function<void(const hud::JsonValue&)> send;
};

// How many reports were posted (for the run summary).
struct ReportCount {
  std::uint64_t sent = 0;
};

void add_status_report(fw::App& app);

}  // namespace kelvo::game::status
