#pragma once
// The HUD status report: every key group gathered into one JSON object,
// posted as a "state" message at most five times a second, and the
// start-up gate's first step (0 -> 1) once the streets around the start
// point are in place and the character side is ready.
//
// Use, once per frame with a single game camera:
//   const StartupReadiness r = advance_startup_gate(inputs.startup, inputs.character.wardrobe);
//   bool first = false;
//   if (take_report_slot(clock, real_secs, first)) send(build_status(inputs, r, first));
// Between reports a frame costs one gate read, at most one ground probe and
// one clock comparison. Building a report allocates the object tree (a few
// hundred nodes, plus one per car centre and choice).

#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/status/camera_inputs.hpp"
#include "kelvo/game/status/character_inputs.hpp"
#include "kelvo/game/status/drive_inputs.hpp"
#include "kelvo/game/status/quality_inputs.hpp"
#include "kelvo/game/status/scene_inputs.hpp"
#include "kelvo/game/status/startup_inputs.hpp"

namespace kelvo::game::status {

struct StatusInputs {
  StartupInputs startup;
  QualityInputs quality;
  CameraInputs camera;
  DriveInputs drive;
  CharacterInputs character;
  SceneInputs scene;
};

// What the frame found out about start-up before the report.
struct StartupReadiness {
  std::uint8_t gate = 0;       // the value read (0 without a gate)
  bool streets_clear = false;  // true while the gate is ready
  bool gate_ready() const { return gate == GATE_READY; }
};

// The character side is ready: first-person view, or the wardrobe ready
// with a loaded slot.
bool character_ready(const WardrobeRead& wardrobe);

// Steps 1 and 2 of a frame: reads the gate, probes the streets unless the
// gate is ready, and moves the gate from 0 to 1 (one sequentially
// consistent compare-exchange) when streets and character are ready.
StartupReadiness advance_startup_gate(const StartupInputs& startup, const WardrobeRead& wardrobe);

// The next report time (real-time seconds); 0 before the first report.
struct ReportClock {
  double next_secs = 0.0;
};
inline constexpr double REPORT_INTERVAL_SECS = 0.2;

// True when a report is due at `now_secs`; then the next one is due 0.2 s
// after now (missed reports are not caught up) and `first` tells whether
// this is the very first report.
bool take_report_slot(ReportClock& clock, double now_secs, bool& first);

// The whole report. Stops the program when an owner's index invariant is
// broken (character index outside the roster, selected weapon outside the
// weapon roster, selected vehicle outside the choices).
hud::JsonValue build_status(const StatusInputs& inputs, const StartupReadiness& readiness, bool first_report);

// The key groups, each adding its members to `out`.
void add_startup_keys(hud::JsonValue::Object& out, const StatusInputs& inputs, const StartupReadiness& readiness);
void add_quality_keys(hud::JsonValue::Object& out, const StatusInputs& inputs);
void add_drive_keys(hud::JsonValue::Object& out, const StatusInputs& inputs, bool first_report);
void add_character_keys(hud::JsonValue::Object& out, const CharacterInputs& inputs);
void add_scene_keys(hud::JsonValue::Object& out, const StatusInputs& inputs);

}  // namespace kelvo::game::status
