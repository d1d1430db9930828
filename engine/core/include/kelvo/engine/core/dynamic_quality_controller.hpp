#pragma once
// Decides which quality profile is in effect. In Auto mode it starts from the
// device's profile and steps the settings down while CPU frame times stay over
// budget, and gives the steps back when frames stay comfortably fast. A frame
// costs a constant amount of work: the sample ring is a fixed array and the
// sums and the over-budget count are kept incrementally.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/engine/core/quality_profile.hpp"

namespace kelvo::engine {

class DynamicQualityController {
public:
  static constexpr std::size_t RING_CAPACITY = 120;
  static constexpr std::size_t MIN_SAMPLES = 30;

  // Selection Auto, nothing discovered, 60 fps: Balanced, "initial_auto".
  DynamicQualityController() : DynamicQualityController(QualityProfile::Auto, QualityProfile::Auto, 60.0f) {}
  // A non-finite or non-positive target gives the 60 fps budget. A byte that
  // is no profile counts as Auto, in either argument.
  DynamicQualityController(QualityProfile selection, QualityProfile discovered, float target_fps);

  // A selection byte that is no profile changes nothing (false); a discovered
  // one counts as nothing discovered.
  bool select(QualityProfile selection, QualityProfile discovered);
  bool adopt_discovered_tier(QualityProfile discovered);
  void apply_pressure_steps();
  // Frame time in ms and the frame's elapsed seconds; true when the settings
  // changed. Non-finite or non-positive arguments are ignored.
  bool record_frame(float frame_ms, float elapsed_s);

  // Mean and variance of the samples in the ring (0 when it is empty),
  // computed in double precision.
  double mean_ms() const;
  double variance_ms() const;

  std::size_t sample_count() const { return count_; }
  // Oldest first.
  float sample(std::size_t i) const { return ring_[(head_ + i) % RING_CAPACITY]; }
  double sum_ms() const { return sum_ms_; }
  double sum_sq_ms() const { return sum_sq_ms_; }
  std::uint64_t over_budget() const { return over_budget_; }
  float budget_ms() const { return budget_ms_; }
  float over_budget_threshold_ms() const { return budget_ms_ * 1.15f; }
  float since_change_s() const { return since_change_s_; }
  float pressure_s() const { return pressure_s_; }
  float recovery_s() const { return recovery_s_; }
  QualityProfile selection() const { return selection_; }
  std::uint8_t pressure_steps() const { return pressure_steps_; }
  const QualitySettings& base() const { return base_; }
  const QualitySettings& applied() const { return applied_; }
  std::string_view reason() const { return reason_; }
  QualityProfile base_profile() const { return base_.profile; }

  // The figures the city streaming and the city look scale by. `tier` is
  // the applied profile (0 lowest to 3 highest; pressure beyond step 6
  // lowers it). `tier_scale` is the tier's figure: 0.7, 0.85, 1, 1.
  // `pressure_limit` is 80 and drops to 40 from the first pressure step;
  // `pressure_scale` is 1 and drops to 0.5 from the second.
  std::uint8_t tier() const { return static_cast<std::uint8_t>(applied_.profile); }
  float tier_scale() const {
    static constexpr std::array<float, 4> SCALE{0.7f, 0.85f, 1.0f, 1.0f};
    return SCALE[std::min<std::size_t>(tier(), SCALE.size() - 1)];
  }
  float pressure_limit() const { return pressure_steps_ >= 1 ? 40.0f : 80.0f; }
  float pressure_scale() const { return pressure_steps_ >= 2 ? 0.5f : 1.0f; }

  // The most pressure steps the base profile allows: 6 plus its value.
  std::uint8_t pressure_step_limit() const { return static_cast<std::uint8_t>(6 + static_cast<int>(base_.profile)); }

  // The game's presets hand a fixed selection over even when neither
  // `select` nor `adopt_discovered_tier` took it (the controller already held
  // that selection): the applied settings become the profile's plain table
  // row with reason "manual_selection". Base, selection, samples, timers and
  // pressure steps stay as they are, so a later pressure step recomputes
  // from the base profile. Auto has no row and reads as Balanced.
  void reset_applied_to_profile_row(QualityProfile profile) {
    applied_ = quality_settings_for(profile);
    reason_ = "manual_selection";
  }
  // Overrides the applied directional-shadow distance (world units); the
  // next recomputation from the table (a pressure step, `select`,
  // `adopt_discovered_tier`) replaces it again.
  void set_applied_shadow_distance(float distance) { applied_.shadow_distance = distance; }

  // Test and preset hook: force a step count, then recompute `applied`.
  void set_pressure_steps(std::uint8_t steps) {
    pressure_steps_ = steps;
    apply_pressure_steps();
  }

private:
  void clear_samples_and_timers();

  std::array<float, RING_CAPACITY> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  double sum_ms_ = 0.0;
  double sum_sq_ms_ = 0.0;
  std::uint64_t over_budget_ = 0;
  float budget_ms_ = 1000.0f / 60.0f;
  float since_change_s_ = 0.0f;
  float pressure_s_ = 0.0f;
  float recovery_s_ = 0.0f;
  QualityProfile selection_ = QualityProfile::Auto;
  std::uint8_t pressure_steps_ = 0;
  QualitySettings base_{};
  QualitySettings applied_{};
  std::string_view reason_ = "initial_auto";
};

// Resolves a selection: Auto takes the discovered profile (Balanced when
// nothing is discovered), anything else is itself.
QualityProfile resolve_quality_profile(QualityProfile selection, QualityProfile discovered);

}  // namespace kelvo::engine
