/*
 * Lowers quality in steps while frames run over budget and raises it again once they recover. Each
 * frame enters a ring of samples with running sums; these drive a pressure timer and a recovery
 * timer, and a timer that runs full moves pressure_steps_ by one. The applied settings are then
 * rebuilt from the base profile and the step count. Only an Auto selection steps by itself, while
 * a manual one still gathers figures for the metrics.
 */
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/engine/core/runtime_metrics.hpp"

namespace kelvo::engine {

namespace {

constexpr float MAX_FRAME_ADVANCE_S = 0.25f;  // one long frame never adds more than this to a timer
constexpr float MIN_CHANGE_GAP_S = 3.0f;
constexpr float PRESSURE_HOLD_S = 1.5f;
constexpr float RECOVERY_HOLD_S = 9.0f;
constexpr float DEFAULT_BUDGET_MS = 1000.0f / 60.0f;

bool usable(float v) { return std::isfinite(v) && v > 0.0f; }

// A byte that is no profile selects nothing and reports nothing discovered:
// it reads as Auto, so it can never reach the settings table.
QualityProfile known_or_auto(QualityProfile p) { return is_known_profile(p) ? p : QualityProfile::Auto; }

}  // namespace

// Never returns Auto, so the result can be used to look up settings. An explicit selection wins
// over the discovered tier, and Auto with nothing discovered gives Balanced.
QualityProfile resolve_quality_profile(QualityProfile selection, QualityProfile discovered) {
  selection = known_or_auto(selection);
  discovered = known_or_auto(discovered);
  if (selection != QualityProfile::Auto) return selection;
  return discovered == QualityProfile::Auto ? QualityProfile::Balanced : discovered;
}

// applied_ copies base_ and reason_ reads selection_. Members are initialised in declaration
// order, so base_ and selection_ must be declared before them.
DynamicQualityController::DynamicQualityController(QualityProfile selection, QualityProfile discovered,
                                                   float target_fps)
    : budget_ms_(usable(target_fps) ? 1000.0f / target_fps : DEFAULT_BUDGET_MS),
      selection_(known_or_auto(selection)),
      base_(quality_settings_for(resolve_quality_profile(selection, discovered))),
      applied_(base_),
      reason_(selection_ == QualityProfile::Auto ? "initial_auto" : "manual") {}

// The ring's contents can stay: with count_ at 0 no old sample is read again before it is
// overwritten.
void DynamicQualityController::clear_samples_and_timers() {
  head_ = 0;
  count_ = 0;
  sum_ms_ = 0.0;
  sum_sq_ms_ = 0.0;
  over_budget_ = 0;
  since_change_s_ = 0.0f;
  pressure_s_ = 0.0f;
  recovery_s_ = 0.0f;
}

// Choosing the current selection again returns false and keeps the samples, timers and pressure
// steps.
bool DynamicQualityController::select(QualityProfile selection, QualityProfile discovered) {
  if (selection == selection_ || !is_known_profile(selection)) return false;
  selection_ = selection;
  base_ = quality_settings_for(resolve_quality_profile(selection, discovered));
  pressure_steps_ = 0;
  clear_samples_and_timers();
  applied_ = base_;
  reason_ = selection == QualityProfile::Auto ? "auto_selected" : "manual_selection";
  return true;
}

// Unlike select, this keeps the pressure steps and samples, so a machine already under load stays
// reduced on its new tier.
bool DynamicQualityController::adopt_discovered_tier(QualityProfile discovered) {
  if (selection_ != QualityProfile::Auto || known_or_auto(discovered) == QualityProfile::Auto ||
      discovered == base_.profile)
    return false;
  base_ = quality_settings_for(discovered);
  apply_pressure_steps();
  reason_ = "device_discovered";
  return true;
}

// Rebuilds from the table each time, so steps never pile up on earlier reductions and a step back
// restores the values. Beyond 6 steps the row itself drops: base index 3 with 8 steps uses row 1,
// with all the reductions below on top.
void DynamicQualityController::apply_pressure_steps() {
  const int s = pressure_steps_;
  int effective = static_cast<int>(base_.profile);
  if (s > 6) effective = std::max(0, effective - (s - 6));
  const QualitySettings& row = QUALITY_SETTINGS_TABLE[static_cast<std::size_t>(effective)];
  applied_ = row;
  if (s >= 1) {
    applied_.shadow_distance = 40.0f;
    applied_.directional_shadow_map_size >>= 1;
  }
  if (s >= 2) applied_.reflection_scale = 0.5f;
  if (s >= 3) {
    applied_.hair_guides >>= 1;
    // The factor replaces the earlier one at step 5 and does not multiply with it. The floor holds
    // at 0.5: a scale of 0.7 would give 0.476 and is raised to 0.5.
    applied_.render_scale = std::max(applied_.render_scale * (s >= 5 ? 0.68f : 0.8f), 0.5f);
  }
  if (s >= 4) applied_.cloth_iterations >>= 1;
  if (s >= 6) applied_.animation_hz = std::max(0.75f * row.animation_hz, 15.0f);
}

bool DynamicQualityController::record_frame(float frame_ms, float elapsed_s) {
  if (!usable(frame_ms) || !usable(elapsed_s)) return false;
  const float threshold = over_budget_threshold_ms();
  if (count_ == RING_CAPACITY) {
    const float oldest = ring_[head_];
    sum_ms_ -= oldest;
    sum_sq_ms_ -= static_cast<double>(oldest) * oldest;
    // The count stays right only if the threshold is the same as when this sample went in.
    if (oldest > threshold) --over_budget_;
    head_ = (head_ + 1) % RING_CAPACITY;
    --count_;
  }
  ring_[(head_ + count_) % RING_CAPACITY] = frame_ms;
  ++count_;
  sum_ms_ += frame_ms;
  sum_sq_ms_ += static_cast<double>(frame_ms) * frame_ms;
  if (frame_ms > threshold) ++over_budget_;

  // A stall of 2 s adds just 0.25 s to the timers, so a single hitch cannot trigger a step.
  const float advance = std::min(elapsed_s, MAX_FRAME_ADVANCE_S);
  since_change_s_ += advance;
  if (selection_ != QualityProfile::Auto || count_ < MIN_SAMPLES) return false;

  const auto n = static_cast<std::uint64_t>(count_);
  // Pressure builds while at least a quarter of the samples are over budget: of 40 samples, 10
  // keep the timer running and 9 reset it.
  if (4 * over_budget_ < n)
    pressure_s_ = 0.0f;
  else
    pressure_s_ += advance;
  const double mean = sum_ms_ / static_cast<double>(count_);
  // Recovery needs fewer than 5% over budget and a mean within 104% of the budget, about 17.3 ms
  // at 60 fps. This is stricter than the pressure test, so both timers never run together, and
  // between the two limits neither does.
  if (20 * over_budget_ < n && static_cast<double>(budget_ms_) * 1.04 >= mean)
    recovery_s_ += advance;
  else
    recovery_s_ = 0.0f;

  // The timers above run on during the gap, so a full hold can act as soon as the gap ends.
  if (since_change_s_ < MIN_CHANGE_GAP_S) return false;
  if (pressure_s_ >= PRESSURE_HOLD_S && pressure_steps_ < pressure_step_limit()) {
    ++pressure_steps_;
    reason_ = "sustained_cpu_pressure";
  } else if (recovery_s_ >= RECOVERY_HOLD_S && pressure_steps_ > 0) {
    --pressure_steps_;
    reason_ = "sustained_cpu_recovery";
  } else {
    return false;
  }
  apply_pressure_steps();
  since_change_s_ = 0.0f;
  pressure_s_ = 0.0f;
  recovery_s_ = 0.0f;
  return true;
}

double DynamicQualityController::mean_ms() const {
  return count_ == 0 ? 0.0 : sum_ms_ / static_cast<double>(count_);
}

double DynamicQualityController::variance_ms() const {
  if (count_ == 0) return 0.0;
  const double mean = mean_ms();
  // Rounding in the running sums can push the difference slightly below zero, hence the clamp.
  return std::max(sum_sq_ms_ / static_cast<double>(count_) - mean * mean, 0.0);
}

bool record_frame_metrics_step(float delta_secs, DynamicQualityController& controller, RuntimeMetrics& metrics) {
  const float frame_ms = 1000.0f * delta_secs;
  if (!usable(frame_ms)) return false;
  metrics.frames += 1;
  metrics.frame_ms = frame_ms;
  const bool changed = controller.record_frame(frame_ms, delta_secs);
  if (changed) metrics.quality_changes += 1;
  // Read after record_frame, so that both figures include this frame.
  metrics.mean_frame_ms = static_cast<float>(controller.mean_ms());
  metrics.frame_ms_variance = static_cast<float>(controller.variance_ms());
  return changed;
}

}  // namespace kelvo::engine
