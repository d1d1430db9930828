/*
 * Runs the weapon range: drawing, switching, reloading, firing, inspecting and aiming.
 * update_weapon_range collects queued actions and control presses into RangeInputs, and
 * step_weapon_range advances the state by dt from those inputs alone. A step leaves one event at
 * most, which resolve_shots picks up before the next step overwrites it. The order within a step
 * matters: the trigger latch and the firing block are worked out before inspection can end, and
 * blends come after the state they follow. write_weapon_state copies the result into a pose.
 */
#include "kelvo/game/weapons/weapon_range.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::weapons {
namespace {

// The range test comes first, so NO_WEAPON and other large values do not index the table.
bool is_available(const WeaponRange& r, std::uint8_t w) { return w < WEAPON_COUNT && r.available[w]; }

}  // namespace

void step_weapon_range(WeaponRange& r, const RangeInputs& in, float dt) {
  // 3. Availability follows the models.
  r.available = in.ready;
  // Losing the selected model puts the weapon away and drops its reload.
  if (!is_available(r, r.selected)) {
    r.active = false;
    r.reload_remaining = 0.0f;
  }
  // 4. Trigger latch: a fire input while inspection blocks firing keeps
  // firing off until the input is let go.
  const bool fire_any = in.fire_press || in.fire_held;
  // Read before inspection is cancelled below. A fire press both ends the inspection and sets the
  // latch, so the same press does not also fire a round.
  if (r.inspecting) {
    r.trigger_latch = fire_any;
  } else if (fire_any) {
    if (r.inspect_blend > 0.05f) r.trigger_latch = true;
  } else {
    r.trigger_latch = false;
  }
  // Also taken before the cancel, and it lasts until the blend has faded to 0.05, so a weapon
  // still turning back cannot shoot.
  const bool blocked = r.inspecting || r.inspect_blend > 0.05f;
  // 5. Inspection.
  const bool interrupt = in.toggle || in.swap || in.request != NO_WEAPON || in.reload || in.fire_press || in.hud_aim ||
                         in.aim_held || in.fire_held;
  if (!r.active || interrupt) {
    r.inspecting = false;
  } else if (in.inspect && !(r.reload_remaining > 0.0f) && r.equip_remaining / EQUIP_SECONDS == 0.0f) {
    r.inspecting = !r.inspecting;
    // Restarting the clock makes each inspection begin at the middle of the sway.
    if (r.inspecting) r.inspect_time = 0.0f;
  }
  // 6., 7.
  const bool may_fire = !blocked && !r.inspecting && !r.trigger_latch;
  const bool may_arm = in.spawn_ready && !in.driving && !in.survival;
  // 8.
  r.fire_cooldown = std::max(r.fire_cooldown - dt, 0.0f);
  std::uint8_t event = EVENT_NONE;
  // A toggle draws the weapon or puts it away. If the selected one has no model, the first
  // available index is chosen before drawing.
  if (in.toggle) {
    // 9.
    if (!r.active && !is_available(r, r.selected)) {
      for (std::uint8_t i = 0; i < WEAPON_COUNT; ++i) {
        if (r.available[i]) {
          r.selected = i;
          break;
        }
      }
    }
    if (may_arm && !r.active && is_available(r, r.selected)) {
      r.active = true;
      r.equip_remaining = EQUIP_SECONDS;
      event = EVENT_EQUIPPED;
    } else {
      // Reached when putting away, and also when drawing is not allowed. Rounds move at the end of
      // a reload, so a cancelled one costs nothing.
      r.active = false;
      r.reload_remaining = 0.0f;
    }
  } else if (!may_arm || !is_available(r, r.selected)) {
    r.active = false;
    r.reload_remaining = 0.0f;
  } else if (r.active) {
    // 10.1 Switch target.
    std::uint8_t target = NO_WEAPON;
    // A direct request outranks a swap. If it cannot be met, the weapon carries on with its normal
    // step below.
    if (in.request != NO_WEAPON) {
      target = in.request;
    } else if (in.swap) {
      // Searches upwards from the next index and wraps round, so from the last weapon it tries 0
      // first. The current weapon is not tried, and with no other available the target stays
      // NO_WEAPON.
      for (std::uint8_t k = 1; k < WEAPON_COUNT; ++k) {
        const auto w = static_cast<std::uint8_t>((r.selected + k) % WEAPON_COUNT);
        if (r.available[w]) {
          target = w;
          break;
        }
      }
    }
    if (target != NO_WEAPON && target != r.selected && is_available(r, target)) {
      r.selected = target;
      r.reload_remaining = 0.0f;
      r.equip_remaining = EQUIP_SECONDS;
      event = EVENT_EQUIPPED;
    } else {
      r.equip_remaining = std::max(r.equip_remaining - dt, 0.0f);
      Rounds& rounds = r.rounds[r.selected];
      const std::uint8_t magazine = MAGAZINE[r.selected];
      // The branches exclude one another in this order: a running reload, starting one, waiting,
      // then firing. A reload therefore cannot be broken off by the trigger.
      if (r.reload_remaining > 0.0f) {
        r.reload_remaining = std::max(r.reload_remaining - dt, 0.0f);
        if (r.reload_remaining == 0.0f) {
          // Takes what the magazine lacks or what is left, whichever is less. With a magazine of
          // 30, 12 loaded and 10 in reserve, 10 move and leave 22 and 0.
          const auto moved = std::min<std::uint8_t>(rounds.reserve, static_cast<std::uint8_t>(magazine - rounds.loaded));
          rounds.reserve = static_cast<std::uint8_t>(rounds.reserve - moved);
          rounds.loaded = static_cast<std::uint8_t>(rounds.loaded + moved);
          event = EVENT_RELOAD_FINISHED;
        }
      } else if (in.reload && r.equip_remaining == 0.0f && rounds.loaded < magazine && rounds.reserve > 0) {
        r.reload_remaining = RELOAD_SECONDS[r.selected];
        event = EVENT_RELOAD_STARTED;
      } else if (r.fire_cooldown > 0.0f || r.equip_remaining > 0.0f) {
        // Cooling down or still drawing.
      } else if (in.fire_press && may_fire) {
        if (rounds.loaded > 0) {
          --rounds.loaded;
          event = r.selected;
        } else {
          event = EVENT_DRY_CLICK;
        }
        // The interval applies to a dry click too, so quick presses on an empty weapon are limited
        // as shots are.
        r.fire_cooldown = SHOT_INTERVAL[r.selected];
      } else if (in.fire_held && AUTOMATIC[r.selected] && may_fire && rounds.loaded > 0) {
        --rounds.loaded;
        r.fire_cooldown = SHOT_INTERVAL[r.selected];
        event = r.selected;
      }
    }
  }
  // 11.
  r.event = event;
  // 12. Aim toggle.
  if (in.request != NO_WEAPON || !r.active || in.toggle || in.swap || r.inspecting) {
    r.aim_toggle = false;
  } else if (in.hud_aim) {
    r.aim_toggle = !r.aim_toggle;
  }
  // 13. Aim.
  const bool aim = r.active && !(r.reload_remaining > 0.0f) && !r.inspecting && r.inspect_blend < 0.05f &&
                   r.equip_remaining / EQUIP_SECONDS < 0.12f && (in.aim_held || r.aim_toggle);
  // The exponential makes the speed independent of the frame rate. At 60 steps a second about 23
  // percent of the remaining gap closes per step.
  r.aim_blend += (1.0f - std::exp(-16.0f * dt)) * ((aim ? 1.0f : 0.0f) - r.aim_blend);
  // 14.
  if (!r.active) {
    // A weapon put away snaps to rest instead of fading, so the next draw starts clean.
    r.aim_blend = 0.0f;
    r.flash = 0.0f;
    r.inspect_blend = 0.0f;
    r.trigger_latch = false;
    r.reload_stage = 0;
    return;
  }
  // 15.
  r.inspect_blend += (1.0f - std::exp(-11.0f * dt)) * ((r.inspecting ? 1.0f : 0.0f) - r.inspect_blend);
  if (r.inspecting) r.inspect_time += dt;
  r.flash *= std::exp(-18.0f * dt);
  // Set after the decay, so a new shot shows at full strength for its first frame.
  if (event < WEAPON_COUNT) r.flash = 1.0f;
  if (r.reload_remaining > 0.0f) {
    // The finished share of the reload. With 1.2 s left of 2 s, p is 0.4 and the stage is 1.
    // Taking the maximum keeps the stage from stepping back while a reload runs.
    const float p = 1.0f - r.reload_remaining / RELOAD_SECONDS[r.selected];
    const std::uint8_t stage = p >= 0.77f ? 2 : (p >= 0.25f ? 1 : 0);
    r.reload_stage = std::max(r.reload_stage, stage);
  } else {
    r.reload_stage = 0;
  }
}

void update_weapon_range(fw::Res<fw::Time<>> time, fw::Option<fw::Res<vehicle::Drive>> drive,
                         fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<WeaponAssets>> assets,
                         fw::Query<fw::Mut<engine::controls::Controls>> controls, fw::ResMut<WeaponRange> range) {
  // Taking the queues empties them, so an action counts for one step.
  const std::uint8_t bits = WEAPON_ACTIONS.take();
  const bool trigger = WEAPON_TRIGGER.get();
  const std::uint8_t request = RANGE_WEAPON_REQUEST.take().weapon;
  RangeInputs in;
  in.toggle = (bits & WEAPON_TOGGLE) != 0;
  in.swap = (bits & WEAPON_SWAP) != 0;
  in.reload = (bits & WEAPON_RELOAD) != 0;
  in.hud_aim = (bits & WEAPON_AIM) != 0;
  in.fire_press = (bits & WEAPON_FIRE) != 0;
  in.inspect = (bits & WEAPON_INSPECT) != 0;
  in.fire_held = trigger;
  in.request = request;
  // The game spawns one Controls; the range reads the first.
  for (fw::Mut<engine::controls::Controls> c : controls) {
    engine::controls::Controls& k = c.write();
    // The |= evaluates its right side even when the flag is already set. The press is consumed
    // either way; a short-circuiting || would leave it to act again in the next step.
    in.toggle |= k.take_press("weapon_range");
    in.swap |= k.take_press("weapon_swap");
    in.reload |= k.take_press("weapon_reload");
    in.fire_press |= k.take_press("weapon_fire");
    in.inspect |= k.take_press("weapon_inspect");
    in.fire_held |= k.action("weapon_fire").active;
    in.aim_held |= k.action("weapon_aim").active;
    break;
  }
  in.spawn_ready = ground && (*ground)->spawn_ready;
  in.driving = drive && (*drive)->driving();
  in.survival = SURVIVAL_MODE.get();
  // Without assets the readiness keeps its default.
  if (assets) in.ready = (*assets)->ready;
  step_weapon_range(range.write(), in, time->delta_secs());
}

void write_weapon_state(const WeaponRange& range, CombatPose& pose) {
  // An index out of range falls back to weapon 0, as it is used on three tables below.
  const std::uint8_t w = range.selected < WEAPON_COUNT ? range.selected : 0;
  pose.weapon = std::string(WEAPON_IDS[w]);
  pose.aiming = range.aim_blend > 0.5f;
  pose.reload_time = static_cast<float>(RELOAD_MS[w]);
  // Converts the share of time left to milliseconds: a quarter of the reload left with a
  // reload_time of 2000 gives 500.
  pose.reload_remaining =
      range.reload_remaining > 0.0f ? pose.reload_time * (range.reload_remaining / RELOAD_SECONDS[w]) : 0.0f;
}

}  // namespace kelvo::game::weapons
