// The start-up gate step and the pacing of reports.

#include <gtest/gtest.h>

#include "kelvo/game/status/status_report.hpp"

namespace kelvo::game::status {
namespace {

TEST(ReportPacing, a_late_frame_sends_one_report_and_the_next_is_due_after_it) {
  ReportClock clock;
  bool first = false;
  // A fresh clock is due at once, even at time 0.0, and taking the slot stores 0.2 as the next due
  // time.
  EXPECT_TRUE(take_report_slot(clock, 0.0, first));
  EXPECT_TRUE(first);
  // A refused call must leave the stored time alone. If the call at 0.1 pushed it on, the one at
  // 0.2 would be refused too.
  EXPECT_FALSE(take_report_slot(clock, 0.1, first));
  EXPECT_FALSE(take_report_slot(clock, 0.19999, first));
  EXPECT_TRUE(take_report_slot(clock, 0.2, first));  // due exactly at the stored time
  EXPECT_FALSE(first);
  // A frame 0.5 s late: one report, no catch-up, the next 0.2 s after it.
  EXPECT_TRUE(take_report_slot(clock, 0.9, first));
  // The same instant asked twice gives one report, because taking the slot at 0.9 has already
  // moved the due time to 1.1.
  EXPECT_FALSE(take_report_slot(clock, 0.9, first));
  EXPECT_FALSE(take_report_slot(clock, 1.09, first));
  EXPECT_TRUE(take_report_slot(clock, 1.1, first));
  EXPECT_FALSE(first);
}

// Both times lie far from zero, so a flag worked out from the current time would miss the first
// report here. It has to come from whether the clock has stored a due time yet.
TEST(ReportPacing, first_report_flag_follows_the_stored_time_not_the_clock) {
  ReportClock clock;
  bool first = false;
  EXPECT_TRUE(take_report_slot(clock, 12.5, first));
  EXPECT_TRUE(first);
  EXPECT_DOUBLE_EQ(clock.next_secs, 12.7);
  EXPECT_TRUE(take_report_slot(clock, 13.0, first));
  EXPECT_FALSE(first);
}

struct GateCase {
  std::uint8_t gate_before;
  bool start_ready;
  bool clear;
  std::uint8_t view;
  bool wardrobe_ready;
  std::int8_t slot;
  std::uint8_t gate_after;
  // Expected number of calls to clear_around, which shows when the step skips the street check
  // altogether.
  int probes;
  bool streets_clear;
};

TEST(StartupGate, moves_only_from_zero_to_one_when_streets_and_character_are_ready) {
  const GateCase cases[] = {
      {0, true, true, 3, false, -1, 1, 1, true},   // first person
      {0, true, true, 0, true, 2, 1, 1, true},     // wardrobe ready with a slot
      {0, true, true, 0, true, -1, 0, 1, true},    // no loaded slot
      {0, true, false, 3, false, -1, 0, 1, false},  // streets not clear
      {0, false, true, 3, false, -1, 0, 0, false},  // start cell not in: no probe
      {1, true, true, 3, false, -1, 1, 1, true},
      {2, true, true, 3, false, -1, 2, 1, true},
      {3, true, true, 3, false, -1, 3, 1, true},
      {4, true, false, 0, false, 0, 4, 0, true},   // ready: no probe, counts clear
  };
  for (const GateCase& c : cases) {
    // The step writes through the pointer, so each row gets its own gate and no result leaks into
    // the next row.
    std::atomic<std::uint8_t> gate{c.gate_before};
    int probes = 0;
    StartupInputs startup;
    startup.gate = &gate;
    startup.start_ready = c.start_ready;
    startup.clear_around = [&](const fw::Vec3& p) {
      ++probes;
      EXPECT_EQ(p.x, 35.0f);
      EXPECT_EQ(p.y, 0.9f);
      EXPECT_EQ(p.z, -22.0f);
      return c.clear;
    };
    WardrobeRead wardrobe;
    wardrobe.view = c.view;
    wardrobe.ready = c.wardrobe_ready;
    wardrobe.loaded_slot = c.slot;
    const StartupReadiness r = advance_startup_gate(startup, wardrobe);
    EXPECT_EQ(gate.load(), c.gate_after) << int(c.gate_before);
    EXPECT_EQ(probes, c.probes) << int(c.gate_before);
    // The result carries the gate as it was before the step: in the first row the atomic ends at 1
    // while r.gate still reads 0.
    EXPECT_EQ(r.gate, c.gate_before);
    EXPECT_EQ(r.streets_clear, c.streets_clear) << int(c.gate_before);
  }
}

// Everything else is ready here, so a gate of 0 in the result comes from the absent pointer alone.
// The street probe still runs and its answer is still returned.
TEST(StartupGate, without_a_gate_reads_zero_and_writes_nothing) {
  StartupInputs startup;
  startup.start_ready = true;
  startup.clear_around = [](const fw::Vec3&) { return true; };
  WardrobeRead wardrobe;
  wardrobe.view = 3;
  const StartupReadiness r = advance_startup_gate(startup, wardrobe);
  EXPECT_EQ(r.gate, 0);
  EXPECT_TRUE(r.streets_clear);
  EXPECT_FALSE(r.gate_ready());
}

}  // namespace
}  // namespace kelvo::game::status
