#pragma once
// Short-lived combat visuals (flashes, tracers, rings, sparks, debris,
// fireballs, smoke puffs): plain mesh entities with a `PulseEffect`, moved,
// reshaped along a per-kind curve and despawned when their time is up. No
// pooling: each lives a fraction of a second.

#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/time/time.hpp"
#include "fw/transform.hpp"

namespace kelvo::game::weapons {

inline constexpr std::uint8_t PULSE_FLASH = 0;
inline constexpr std::uint8_t PULSE_STREAK = 1;
inline constexpr std::uint8_t PULSE_RING = 2;
inline constexpr std::uint8_t PULSE_SPARK = 3;
inline constexpr std::uint8_t PULSE_PUFF = 4;

struct PulseEffect {
  float expires_at = 0.0f;  // elapsed seconds
  float lifetime = 0.0f;
  fw::Vec3 base_scale{1.0f, 1.0f, 1.0f};
  fw::Vec3 velocity{};
  std::uint8_t kind = PULSE_FLASH;
};

// The effect's translation change and scale at `now`, a frame of `dt`
// (what the system writes for a live effect).
struct PulseStep {
  fw::Vec3 moved{};
  fw::Vec3 scale{};
};
PulseStep pulse_step(const PulseEffect& effect, float now, float dt);

void update_pulses(fw::Res<fw::Time<>> time, fw::Commands commands,
                   fw::Query<std::tuple<fw::Entity, const PulseEffect&, fw::Mut<fw::Transform>>> effects);

}  // namespace kelvo::game::weapons
