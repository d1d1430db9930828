/*
 * Animates the pulses that spawn_pulse creates. update_pulses despawns expired ones and applies
 * pulse_step to the rest, which derives scale from the stored base scale and the time left, so
 * scaling errors do not build up, while movement is added step by step.
 */
#include "kelvo/game/weapons/pulse_effects.hpp"

#include <algorithm>

namespace kelvo::game::weapons {

PulseStep pulse_step(const PulseEffect& p, float now, float dt) {
  // The share of life left, from 1 at spawn down to 0 at expiry.
  const float r = (p.expires_at - now) / p.lifetime;
  const float age = (1.0f - r) * p.lifetime;
  PulseStep s;
  if (p.kind == PULSE_SPARK) {
    // A spark loses its launch speed as r falls and drops faster as it ages.
    s.moved = (p.velocity * r - fw::Vec3{0.0f, 3.4f * age, 0.0f}) * dt;
  } else {
    s.moved = p.velocity * dt;
  }
  // Eases out as 1 - (1 - r)^2, so at half life the size is still 0.75.
  const float e = (2.0f - r) * r;
  fw::Vec3 k;
  switch (p.kind) {
    case PULSE_STREAK: k = {r, r, 1.0f}; break;
    case PULSE_RING: {
      const float w = 1.38f - 0.85f * r;
      k = {w, e, w};
      break;
    }
    case PULSE_SPARK: k = {e, e, e}; break;
    case PULSE_PUFF: {
      // A puff starts at 0.35 of its size, grows by 0.92 per second, and shrinks to nothing over
      // the last fifth of its life.
      const float g = std::min(5.0f * r, 1.0f) * (0.92f * age + 0.35f);
      k = {g, g, g};
      break;
    }
    default: k = {e, e, r}; break;  // a flash, and any unknown kind
  }
  s.scale = p.base_scale * k;
  return s;
}

void update_pulses(fw::Res<fw::Time<>> time, fw::Commands commands,
                   fw::Query<std::tuple<fw::Entity, const PulseEffect&, fw::Mut<fw::Transform>>> effects) {
  const float now = time->elapsed_secs();
  const float dt = time->delta_secs();
  for (auto [entity, effect, transform] : effects) {
    // Expired pulses leave before pulse_step, so r stays above zero there.
    if (now >= effect.expires_at) {
      commands.entity(entity).despawn();
      continue;
    }
    const PulseStep s = pulse_step(effect, now, dt);
    fw::Transform& t = transform.write();
    t.translation = t.translation + s.moved;
    t.scale = s.scale;
  }
}

}  // namespace kelvo::game::weapons
