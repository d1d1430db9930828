/*
 * Advances the shared start-up byte and spaces out the reports. The gate step comes first in a
 * frame, and its result is handed on to the report, so the keys rest on one reading of the byte.
 * That reading is taken before the move: the frame that moves the gate to 1 still carries 0.
 */
#include "kelvo/game/status/status_report.hpp"

namespace kelvo::game::status {

bool character_ready(const WardrobeRead& wardrobe) {
  return wardrobe.view == 3 || (wardrobe.ready && wardrobe.loaded_slot != -1);
}

StartupReadiness advance_startup_gate(const StartupInputs& startup, const WardrobeRead& wardrobe) {
  StartupReadiness r;
  r.gate = startup.gate ? startup.gate->load(std::memory_order_seq_cst) : 0;
  if (r.gate_ready()) {
    r.streets_clear = true;
    return r;
  }
  // The probe is made only once the start point's cell is in.
  r.streets_clear = startup.start_ready && startup.clear_around && startup.clear_around(START_POINT);
  if (startup.gate && r.streets_clear && character_ready(wardrobe)) {
    // If another thread has changed the byte since it was read, or it already stands at 1 to 3,
    // the exchange fails and leaves it alone, so this step cannot set the gate back.
    std::uint8_t expected = 0;
    startup.gate->compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
  }
  return r;
}

bool take_report_slot(ReportClock& clock, double now_secs, bool& first) {
  if (clock.next_secs > now_secs) return false;
  first = clock.next_secs == 0.0;
  clock.next_secs = now_secs + REPORT_INTERVAL_SECS;
  return true;
}

}  // namespace kelvo::game::status
