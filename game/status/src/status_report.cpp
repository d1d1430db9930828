/*
 * Assembles the report by letting the key groups write in turn into one shared object, which is
 * then returned as a single JSON value.
 */
#include "kelvo/game/status/status_report.hpp"

namespace kelvo::game::status {

hud::JsonValue build_status(const StatusInputs& inputs, const StartupReadiness& readiness, bool first_report) {
  hud::JsonValue::Object out;
  add_startup_keys(out, inputs, readiness);
  add_quality_keys(out, inputs);
  add_drive_keys(out, inputs, first_report);
  add_character_keys(out, inputs.character);
  add_scene_keys(out, inputs);
  return out;
}

}  // namespace kelvo::game::status
