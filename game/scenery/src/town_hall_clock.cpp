/*
 * Turns the time of day into clock hand rotations and makes the dials glow as daylight fades.
 * update_clock reads the time once and sets every hand from that reading, so the hands agree with
 * each other. Each rotation comes from the absolute time, with nothing accumulated, so a late or
 * skipped update leaves no drift.
 */
#include "kelvo/game/scenery/town_hall_clock.hpp"

#include <cmath>
#include <numbers>

#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game::shahrdari {

double hand_period_ms(HandKind kind) noexcept {
  switch (kind) {
    case HandKind::Hour: return 43'200'000.0;
    case HandKind::Minute: return 3'600'000.0;
    case HandKind::Second: return 60'000.0;
  }
  // Only a value outside the enum gets here; a nonzero period keeps the division in hand_rotation
  // valid.
  return 60'000.0;
}

fw::Quat hand_rotation(HandKind kind, double time_of_day_ms) noexcept {
  const double period = hand_period_ms(kind);
  // fmod drops whole turns: at 15:00 the hour hand is 3 of 12 hours in, so the fraction is 0.25
  // and the angle -90 degrees, clockwise seen from +z.
  const double fraction = std::fmod(time_of_day_ms, period) / period;
  const double angle = -2.0 * std::numbers::pi * fraction;
  return fw::Quat{0.0f, 0.0f, static_cast<float>(std::sin(angle * 0.5)), static_cast<float>(std::cos(angle * 0.5))};
}

double clockwise_degrees(const fw::Quat& rotation) noexcept {
  // Reads the angle back from a rotation about z alone; a tilt about x or y would be ignored. A
  // quaternion and its negation differ by a whole turn here, which the folding below removes.
  double degrees = -2.0 * std::atan2(static_cast<double>(rotation.z), static_cast<double>(rotation.w)) * 180.0 /
                   std::numbers::pi;
  degrees = std::fmod(degrees, 360.0);
  if (degrees < 0.0) degrees += 360.0;
  // A hair below zero can round up to a whole turn; -0 reads as 0.
  return degrees >= 360.0 ? 0.0 : degrees + 0.0;
}

fw::LinearRgba dial_emissive(float daylight) noexcept {
  // Full daylight (1) gives no glow and darkness (0) the full warm colour; alpha stays 1.
  const float glow = 1.0f - daylight;
  return {3.1f * glow, 2.45f * glow, 1.48f * glow, 1.0f};
}

bool write_dial_emissive(fw::Assets<lit_renderer::StandardMaterial>& materials,
                         const fw::Handle<lit_renderer::StandardMaterial>& handle, const fw::LinearRgba& target) {
  const lit_renderer::StandardMaterial* current = materials.get(handle);
  if (!current || current->emissive == target) return false;
  materials.get_mut(handle)->emissive = target;
  return true;
}

void update_clock(fw::Option<fw::Res<WallClock>> clock, fw::Res<Weather> weather,
                  fw::Query<std::tuple<const ClockHand&, fw::Mut<fw::Transform>>> hands,
                  fw::Query<const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&, fw::With<ClockDial>> dials,
                  fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  const double tod = read_town_hall_time(clock ? &**clock : nullptr).time_of_day_ms;
  for (auto [hand, transform] : hands) transform.write().rotation = hand_rotation(hand.kind, tod);
  // The four faces share one material: the first dial's lights them all.
  for (const auto& material : dials) {
    const fw::LinearRgba target = dial_emissive(sky_light(*weather).daylight);
    // Looked at read-only first: taking the store mutably marks it changed.
    const lit_renderer::StandardMaterial* current = materials->get(material.handle);
    if (current && current->emissive != target) (void)write_dial_emissive(materials.write(), material.handle, target);
    break;
  }
}

}  // namespace kelvo::game::shahrdari
