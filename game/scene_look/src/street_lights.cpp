/*
 * Shares a fixed pool of spotlights among the street lamps near the camera. update_street_lights
 * gathers the inputs, step_street_lights advances the state and fills one SlotLight per slot, and
 * the differences are then written to the light entities. Selection scores the lamps within
 * LAMP_REACH and stores the best as the slots' pending lamps. A slot fades its current lamp out
 * before it takes over the pending one, so a light moves only while dark. StreetLightState carries
 * the slots, the fades and the view of the last selection from one run to the next.
 */
#include "kelvo/game/scene_look/street_lights.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/game/scene_look/sky_light.hpp"

namespace kelvo::game::street_lights {
namespace {

constexpr LampLook LAMP_LOOKS[] = {
    {fw::Color::srgb(1.0f, 0.75f, 0.48f), 21500.0f, 18.0f, 1.09f},
    {fw::Color::srgb(1.0f, 0.91f, 0.72f), 15800.0f, 16.0f, 1.04f},
    {fw::Color::srgb(0.87f, 0.94f, 1.0f), 24000.0f, 24.0f, 1.13f},
    {fw::Color::srgb(1.0f, 0.94f, 0.84f), 5800.0f, 8.0f, 0.64f},
    {fw::Color::srgb(1.0f, 0.69f, 0.32f), 5400.0f, 7.5f, 0.61f},
};
constexpr float INNER_TO_OUTER = 0.47f;
constexpr float FADE_SECONDS = 0.24f;
constexpr float LONGEST_FRAME = 0.05f;  // seconds; longer frames fade no faster
constexpr float HELD_BONUS = 4.0f;      // score bonus of a lamp a slot already holds
constexpr float AHEAD_WEIGHT = 11.0f;
constexpr float MOVE_SQUARED = 0.5625f;  // 0.75 units
constexpr float TURN_SQUARED = 0.01f;    // 0.1 of the forward vector
constexpr float EDGE_FADE = 18.0f;       // units over which lamps fade in at the reach
constexpr float HEAD_OFFSET = 0.08f;

// Counts current and pending lamps alike, so a lamp that is still fading out also gets the bonus
// and is more easily kept.
bool held(const std::array<LampSlot, STREET_LIGHT_COUNT>& slots, std::uint64_t index) {
  for (const LampSlot& s : slots)
    if ((s.current && s.current->index == index) || (s.pending && s.pending->index == index)) return true;
  return false;
}

// Two empty slots count as the same; otherwise only the index is compared.
bool same_lamp(const std::optional<LampRecord>& a, const std::optional<LampRecord>& b) {
  return a.has_value() == b.has_value() && (!a || a->index == b->index);
}

// Stops at the target and never overshoots, so callers may compare the result with 0 exactly.
float move_towards(float from, float to, float step) {
  if (from < to) return std::min(from + step, to);
  return std::max(from - step, to);
}

float horizontal_distance(const fw::Vec3& a, const fw::Vec3& b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

// Chosen lamps keep the slot that already holds them; the rest fill the
// free slots in score order. Unused slots lose their pending lamp.
void assign_slots(std::array<LampSlot, STREET_LIGHT_COUNT>& slots, const std::vector<Candidate>& chosen) {
  std::array<bool, STREET_LIGHT_COUNT> taken{};
  std::array<bool, STREET_LIGHT_COUNT> placed{};  // by position in `chosen` (at most 14)
  std::array<std::optional<LampRecord>, STREET_LIGHT_COUNT> next{};
  auto find_slot = [&](std::uint64_t index, bool pending) -> int {
    for (std::size_t s = 0; s < slots.size(); ++s) {
      const auto& lamp = pending ? slots[s].pending : slots[s].current;
      if (!taken[s] && lamp && lamp->index == index) return static_cast<int>(s);
    }
    return -1;
  };
  for (std::size_t c = 0; c < chosen.size(); ++c) {
    // A lamp can be pending in one slot while it still fades out in another. The pending slot is
    // tried first, so the lamp stays where it was last assigned.
    int s = find_slot(chosen[c].lamp->index, true);
    if (s < 0) s = find_slot(chosen[c].lamp->index, false);
    if (s < 0) continue;
    taken[static_cast<std::size_t>(s)] = true;
    next[static_cast<std::size_t>(s)] = *chosen[c].lamp;
    placed[c] = true;
  }
  // Runs only after every kept lamp has its slot; in a single pass a new lamp could take a slot
  // that a later one in the list already holds. A free slot may still be lit, and its new lamp
  // then waits for the fade.
  std::size_t free = 0;
  for (std::size_t c = 0; c < chosen.size(); ++c) {
    if (placed[c]) continue;
    while (free < slots.size() && taken[free]) ++free;
    if (free == slots.size()) break;
    taken[free] = true;
    next[free] = *chosen[c].lamp;
  }
  // Only pending changes here. current follows in step_street_lights once the fade reaches 0.
  for (std::size_t s = 0; s < slots.size(); ++s) slots[s].pending = next[s];
}

}  // namespace

// Kinds past the table, including the 255 that kind_byte clamps to, get the second entry.
const LampLook& lamp_look(std::uint8_t kind) noexcept { return kind < std::size(LAMP_LOOKS) ? LAMP_LOOKS[kind] : LAMP_LOOKS[1]; }

// A render scale below 0.8 overrides the profile: Ultra at 0.75 gets 4 lights, not 14. No result
// may exceed STREET_LIGHT_COUNT, because assign_slots indexes an array of that size by position in
// the chosen list.
std::uint8_t street_light_budget(const engine::QualitySettings& applied) noexcept {
  if (applied.render_scale < 0.8f) return 4;
  switch (applied.profile) {
    case engine::QualityProfile::Eco: return 4;
    case engine::QualityProfile::Balanced: return 7;
    case engine::QualityProfile::Power: return 10;
    case engine::QualityProfile::Ultra: return 14;
    case engine::QualityProfile::Auto: return 7;
  }
  return 7;
}

fw::Transform lamp_light_transform(const LampRecord& lamp) noexcept {
  const fw::Vec3 offset{lamp.aim.x * HEAD_OFFSET, lamp.aim.y * HEAD_OFFSET, lamp.aim.z * HEAD_OFFSET};
  const fw::Vec3 at{lamp.position.x + offset.x, lamp.position.y + offset.y, lamp.position.z + offset.z};
  // A zero or non-finite aim falls back to straight down at the lamp's own position, without the
  // offset. A usable downward aim at height 6 puts the light at 5.92.
  const bool usable = std::isfinite(lamp.aim.x) && std::isfinite(lamp.aim.y) && std::isfinite(lamp.aim.z) &&
                      (lamp.aim.x != 0.0f || lamp.aim.y != 0.0f || lamp.aim.z != 0.0f);
  const fw::Vec3 dir = usable ? lamp.aim : fw::Vec3{0.0f, -1.0f, 0.0f};
  // +z is the up vector of the turn; an aim along it needs another one.
  const bool along_z = dir.x == 0.0f && dir.y == 0.0f;
  const fw::Vec3 up = along_z ? fw::Vec3{0.0f, 1.0f, 0.0f} : fw::Vec3{0.0f, 0.0f, 1.0f};
  fw::Transform t = fw::Transform::from_translation(usable ? at : lamp.position);
  t.rotation = fw::Quat::look_to(dir, up);
  return t;
}

// Leaves at most in.budget lamps in chosen, best first. The candidates point into the index, so it
// must not change until assign_slots has copied the records.
void select_lamps(const StreetLampIndex& index, const StreetLightInputs& in,
                  const std::array<LampSlot, STREET_LIGHT_COUNT>& slots, std::vector<Candidate>& chosen) {
  chosen.clear();
  const float x = in.camera.x, z = in.camera.z, fx = in.forward.x, fz = in.forward.z;
  const StreetCellKey lo = street_cell_of(x - LAMP_REACH, z - LAMP_REACH);
  const StreetCellKey hi = street_cell_of(x + LAMP_REACH, z + LAMP_REACH);
  std::uint32_t order = 0;
  // Cells in key order (x, then z); 64-bit loop counters cannot wrap at
  // the saturated limits.
  for (std::int64_t cx = lo.x; cx <= hi.x; ++cx) {
    // Jumps to the first stored cell of this column at or after lo.z, so empty cells cost nothing;
    // the loop ends when the column or the z range does.
    auto it = index.cells.lower_bound({static_cast<std::int32_t>(cx), lo.z});
    for (; it != index.cells.end() && it->first.x == cx && it->first.z <= hi.z; ++it) {
      for (const LampRecord& lamp : it->second) {
        const float dx = lamp.position.x - x, dz = lamp.position.z - z;
        const float d = std::sqrt(dx * dx + dz * dz);
        // Also rejects a NaN distance. A lamp exactly at the reach would have intensity 0 anyway.
        if (!(d < LAMP_REACH)) continue;
        const float h = held(slots, lamp.index) ? HELD_BONUS : 0.0f;
        // Lower is better. With a level view, a lamp 20 units straight ahead scores 20 - 11 = 9,
        // one 20 units behind scores 31, and holding a slot takes off 4 more. The minimum divisor
        // of 8 avoids dividing by zero and weakens the direction term close to the camera.
        const float score = d - AHEAD_WEIGHT * ((dx * fx + dz * fz) / std::max(d, 8.0f)) - h;
        chosen.push_back({score, order++, &lamp});
      }
    }
  }
  const std::size_t keep = std::min<std::size_t>(in.budget, chosen.size());
  // Only the kept part needs sorting. Equal scores fall back to the visiting order, so ties give
  // the same choice every time.
  std::partial_sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(keep), chosen.end(),
                    [](const Candidate& a, const Candidate& b) {
                      return a.score < b.score || (a.score == b.score && a.order < b.order);
                    });
  chosen.resize(keep);
}

// Returns whether the lamps were selected anew in this step.
bool step_street_lights(StreetLightState& state, const StreetLampIndex& index, const StreetLightInputs& in,
                        std::array<SlotLight, STREET_LIGHT_COUNT>& out) {
  // The share of a full fade covered by this frame. The cap limits it to about 0.21, so a full
  // fade takes at least five steps even after a stall.
  const float m = std::min(in.frame_secs, LONGEST_FRAME) / FADE_SECONDS;
  // The first step jumps straight to the target, so the lamps don't ramp up from an unset level.
  state.level = state.level_set ? move_towards(state.level, in.target_level, m) : in.target_level;
  state.level_set = true;

  const bool on = in.target_level > 0.0f;
  bool select = on != state.lamps_on || in.budget != state.budget || !state.selected;
  if (!select && on) {
    // Measured from the view at the last selection, not the last frame, so slow movement adds up:
    // at 0.3 units a frame the third frame reaches 0.9 and selects again.
    const float mx = in.camera.x - state.camera_x, mz = in.camera.z - state.camera_z;
    const float tx = in.forward.x - state.forward_x, tz = in.forward.z - state.forward_z;
    select = mx * mx + mz * mz >= MOVE_SQUARED || tx * tx + tz * tz >= TURN_SQUARED;
  }
  if (select) {
    if (on) {
      select_lamps(index, in, state.slots, state.scratch);
    } else {
      // An empty choice clears every pending lamp, so all slots fade out.
      state.scratch.clear();
    }
    assign_slots(state.slots, state.scratch);
    state.selected = true;
    state.lamps_on = on;
    state.budget = in.budget;
    state.camera_x = in.camera.x;
    state.camera_z = in.camera.z;
    state.forward_x = in.forward.x;
    state.forward_z = in.forward.z;
  }

  for (std::size_t s = 0; s < state.slots.size(); ++s) {
    LampSlot& slot = state.slots[s];
    SlotLight& light = out[s];
    light.placed = false;
    // Either the slot is to be emptied or another lamp is waiting. The lamp is swapped in the step
    // where the fade reaches 0, and the next step starts to raise it. A lamp chosen again halfway
    // through its fade rises from where it stood.
    if (!slot.pending || !same_lamp(slot.current, slot.pending)) {
      slot.fade = move_towards(slot.fade, 0.0f, m);
      if (slot.fade <= 0.0f) {
        slot.current = slot.pending;
        if (slot.current) {
          const LampLook& look = lamp_look(slot.current->kind);
          light.placed = true;
          light.transform = lamp_light_transform(*slot.current);
          light.colour = look.colour;
          light.range = look.range;
          light.outer_angle = look.outer_angle;
          light.inner_angle = INNER_TO_OUTER * look.outer_angle;
        }
      }
    } else {
      slot.fade = move_towards(slot.fade, 1.0f, m);
    }
    if (!slot.current) {
      light.visible = false;
      light.intensity = 0.0f;
      continue;
    }
    const float d = horizontal_distance(in.camera, slot.current->position);
    // Uses the present camera position, so lamps dim smoothly between selections. At 9 units
    // inside the reach the edge factor is smoothstep01(0.5) = 0.5.
    light.intensity = smoothstep01((LAMP_REACH - d) / EDGE_FADE) * lamp_look(slot.current->kind).intensity *
                      state.level * smoothstep01(slot.fade);
    light.visible = light.intensity > 0.0f;
  }
  return select;
}

void update_street_lights(
    fw::Option<fw::Res<StreetLampIndex>> index, fw::Res<Weather> weather,
    fw::Res<engine::DynamicQualityController> controller, fw::Res<fw::Time<>> time,
    fw::Query<const fw::GlobalTransform&, fw::With<GameCamera>> cameras,
    fw::Query<std::tuple<const StreetLight&, fw::Mut<fw::SpotLight>, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>> lights,
    fw::Local<StreetLightState> state) {
  if (!index) return;
  auto camera = cameras.single();
  // Without a camera the state doesn't advance, and the lights keep what was last written.
  if (!camera) return;
  const fw::GlobalTransform& view = *camera;
  const StreetLightInputs in{
      .target_level = artificial_light_level(*weather),
      .frame_secs = time->delta_secs(),
      .budget = street_light_budget(controller->applied()),
      .camera = view.translation(),
      .forward = view.forward(),
  };
  std::array<SlotLight, STREET_LIGHT_COUNT> out{};
  step_street_lights(*state, **index, in, out);
  for (auto [light, spot, transform, visibility] : lights) {
    if (light.slot >= STREET_LIGHT_COUNT) continue;
    const SlotLight& o = out[light.slot];
    // out is built afresh on each run, and its transform, colour, range and angles are filled only
    // in the step where a slot takes a lamp. Copying them at other times would reset the light.
    if (o.placed) {
      if (*transform != o.transform) transform.write() = o.transform;
      if (spot->color != o.colour || spot->range != o.range || spot->outer_angle != o.outer_angle ||
          spot->inner_angle != o.inner_angle) {
        fw::SpotLight& s = spot.write();
        s.color = o.colour;
        s.range = o.range;
        s.outer_angle = o.outer_angle;
        s.inner_angle = o.inner_angle;
      }
    }
    // Compared before writing, like the fields above, so write() is called only for a real
    // difference.
    if (spot->intensity != o.intensity) spot.write().intensity = o.intensity;
    const fw::Visibility v = o.visible ? fw::Visibility::Visible : fw::Visibility::Hidden;
    if (*visibility != v) visibility.write() = v;
  }
}

}  // namespace kelvo::game::street_lights
