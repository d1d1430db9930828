/*
 * Loads a chosen vehicle's parts and swaps them in for the mounted car once they have arrived.
 * assemble_vehicle runs the sequence: paint changes, then a new request that starts loads, then a
 * check of the pending handles, and finally the mount. Until that mount the old car stays in
 * place, and a failed load leaves it there too. VehicleChoices carries the state between calls,
 * while Drive receives the ready flag that gates summoning and entering. Spawning goes through the
 * command queue under one visual entity.
 */
#include "kelvo/game/vehicle/vehicle_assembly.hpp"

#include <algorithm>
#include <numbers>

#include "fw/color/color.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::vehicle {
namespace {

fw::Vec3 vec(const game::Vec3& v) { return {v[0], v[1], v[2]}; }

fw::SpotLight lamp_light(fw::Color colour, float intensity, float range, float radius, float depth_bias,
                         float normal_bias, float near_z, float outer, float inner) {
  fw::SpotLight l;
  l.color = colour;
  l.intensity = intensity;
  l.range = range;
  l.radius = radius;
  l.shadows_enabled = false;
  l.contact_shadows_enabled = true;
  l.affects_lightmapped_mesh_diffuse = true;
  l.shadow_depth_bias = depth_bias;
  l.shadow_normal_bias = normal_bias;
  l.shadow_map_near_z = near_z;
  l.outer_angle = outer;
  l.inner_angle = inner;
  return l;
}

// The look-to rotation of a light that shines along `v` with +y up.
fw::Transform aimed(fw::Vec3 at, fw::Vec3 v) {
  fw::Transform t = fw::Transform::from_translation(at);
  t.rotation = fw::Quat::look_to(v, {0.0f, 1.0f, 0.0f});
  return t;
}

// Sets stopped as soon as a handle satisfies stop_at and asks about no further ones. Absent
// optional parts, such as a tire or an upright, are skipped.
void visit_handles(const PendingVehicle& p, const std::function<bool(const fw::UntypedHandle&)>& stop_at,
                   bool& stopped) {
  stopped = false;
  auto check = [&](const std::optional<fw::UntypedHandle>& h) {
    if (!stopped && h && stop_at(*h)) stopped = true;
  };
  check(p.body);
  check(p.tire);
  for (const PendingWheel& w : p.wheels) {
    check(w.wheel);
    check(w.upright);
  }
}

void despawn_descendants(fw::Commands& commands, fw::Entity parent) {
  commands.queue([parent](fw::World& w) {
    const fw::Children* children = w.get<fw::Children>(parent);
    if (children == nullptr) return;
    // A copy, because despawning a child changes the parent's child list during the loop.
    const std::vector<fw::Entity> list(children->begin(), children->end());
    for (const fw::Entity child : list) (void)w.despawn(child);
  });
}

// Gives the fresh car a full boost reserve and no damage or motion. The new generation number
// marks it as a different car; its position is kept.
void reset_for_new_car(Drive& d) {
  d.car_generation += 1;
  d.motion.dents = {};
  d.motion.velocity = {};
  d.motion.yaw_rate = 0.0f;
  d.motion.yaw_impulse = 0.0f;
  d.motion.impact_energy = 0.0f;
  d.motion.impact_speed = 0.0f;
  d.contact = 0;
  d.boost_reserve = 1.0f;
  d.boost_level = 0.0f;
  d.boost_smoothed = 0.0f;
  d.boost_cooldown = 0.0f;
  d.boost_depleted = false;
}

std::optional<std::array<std::uint8_t, 3>> paint_of(const VehicleChoices& c, const std::string& id) {
  // No entry means the player has chosen no paint for this model; the empty result is passed on to
  // apply_paint.
  const auto it = c.paints.find(id);
  if (it == c.paints.end()) return std::nullopt;
  return std::array<std::uint8_t, 3>{it->second.r, it->second.g, it->second.b};
}

void mount(VehicleChoices& choices, Drive& drive, VehicleMaterials& vm, fw::Commands& commands,
           const AssemblyFrame& frame, const PendingVehicle& p) {
  // The index was stored when the loads started, so specs must keep its order while a vehicle is
  // pending.
  const VehicleSpec& s = choices.specs[p.spec_index];
  AssemblyAssets& assets = *frame.assets;
  const fw::Entity v = frame.visual;
  // 1. The lamp colour of this model; the material caches start afresh.
  vm.lamp_colour = fw::Vec3{fw::srgb_to_linear(s.headlamp_color[0]), fw::srgb_to_linear(s.headlamp_color[1]),
                            fw::srgb_to_linear(s.headlamp_color[2])};
  vm.materials.clear();
  vm.lamp_copies.clear();
  // 2-3. The old parts go; the body comes.
  despawn_descendants(commands, v);
  if (p.body) assets.spawn_part(commands, v, *p.body, PartKind::Body, true);
  // 4. Jets.
  for (const ExhaustPort& port : exhaust_ports(s)) assets.spawn_jet(commands, v, port);
  // 5. Wheels, tires, uprights.
  const std::size_t wheels = std::min(s.wheels.size(), p.wheels.size());
  for (std::size_t i = 0; i < wheels; ++i) {
    const fw::Vec3 m = vec(s.wheels[i].at);
    const auto index = static_cast<std::uint32_t>(i);
    const fw::Entity wheel =
        commands.spawn(fw::Transform::from_translation(m), fw::Visibility::Inherited, WheelVisual{index, m},
                       fw::ChildOf{v})
            .id();
    assets.spawn_part(commands, wheel, p.wheels[i].wheel, PartKind::Wheel, false);
    // The tire hangs under the wheel entity and therefore turns with it.
    if (p.tire) assets.spawn_part(commands, wheel, *p.tire, PartKind::Tire, false);
    if (p.wheels[i].upright) {
      // The upright is a sibling of the wheel at the same mount point, so it does not inherit the
      // wheel's spin.
      const fw::Entity upright =
          commands.spawn(fw::Transform::from_translation(m), fw::Visibility::Inherited, WheelUpright{index, m},
                         fw::ChildOf{v})
              .id();
      assets.spawn_part(commands, upright, *p.wheels[i].upright, PartKind::Wheel, false);
    }
  }
  // 6. This model's paint.
  if (frame.meshes && frame.materials) apply_paint(vm, paint_of(choices, s.id), *frame.meshes, *frame.materials);
  // 7-9. Lamps.
  for (LampSpawn& lamp : lamp_spawns(s, drive))
    commands.spawn(lamp.transform, fw::Visibility::Inherited, lamp.light, lamp.beam, lamp.home, fw::ChildOf{v});
  // 11. New presentation handles: a late answer about the old car cannot
  // reach this one.
  choices.presentation = std::make_shared<std::atomic<std::uint8_t>>(0);
  choices.body_meshes = std::make_shared<const std::vector<fw::UntypedAssetId>>(
      p.body ? assets.mesh_ids(*p.body) : std::vector<fw::UntypedAssetId>{});
  // 12-13.
  choices.current = p.spec_index;
  choices.mounted = true;
  reset_for_new_car(drive);
}

}  // namespace

PendingVehicle start_loads(AssemblyAssets& assets, const VehicleSpec& spec, std::size_t spec_index) {
  PendingVehicle p;
  p.spec_index = spec_index;
  p.body = assets.load(spec.body);
  if (spec.tire) p.tire = assets.load(*spec.tire);
  for (const WheelPlacement& w : spec.wheels) {
    PendingWheel pw{assets.load(w.asset), std::nullopt};
    if (w.upright) pw.upright = assets.load(*w.upright);
    // One entry per spec wheel in the same order, which mount relies on when it pairs them.
    p.wheels.push_back(std::move(pw));
  }
  return p;
}

bool any_failed(const PendingVehicle& pending, const AssemblyAssets& assets) {
  bool found = false;
  visit_handles(pending, [&](const fw::UntypedHandle& h) { return assets.state(h) == PartLoad::Failed; }, found);
  return found;
}

bool any_missing(const PendingVehicle& pending, const AssemblyAssets& assets) {
  bool found = false;
  // Failed parts count as missing too, so any_failed must be asked first or a broken load would
  // wait forever.
  visit_handles(pending, [&](const fw::UntypedHandle& h) { return assets.state(h) != PartLoad::Loaded; }, found);
  return found;
}

std::vector<ExhaustPort> exhaust_ports(const VehicleSpec& spec) {
  // A given list is used even when empty, which makes a car without jets.
  if (spec.exhaust) return *spec.exhaust;
  const float w = spec.size[0], l = spec.size[2];
  if (spec.id == "dede") return {ExhaustPort{{-0.31f * w, 0.25f, 0.092f - l / 2.0f}, {0.0f, -0.16f, -1.0f}, 0.019f}};
  // Placed from the body size, just inside the rear end: for 1.684 by 4.292 the port sits at x =
  // -0.52 and z = 0.073 - 2.146 = -2.073.
  return {ExhaustPort{{-0.31f * w, 0.212f, 0.073f - l / 2.0f}, {0.0f, 0.0f, -1.0f}, 0.023f}};
}

// Builds the head, tail and signal lights in car space, with +z as the front. Head and signal
// lights start at zero intensity; tail lights start from the current drive state.
std::vector<LampSpawn> lamp_spawns(const VehicleSpec& spec, const Drive& drive) {
  std::vector<LampSpawn> out;
  const fw::Color head_colour = fw::Color::srgb(spec.headlamp_color[0], spec.headlamp_color[1], spec.headlamp_color[2]);
  for (const game::Vec3& at : spec.lamps) {
    const fw::Vec3 p = vec(at);
    out.push_back({{BeamKind::Head, 0},
                   {p, {0.0f, 0.0f, 1.0f}, 0.032f, false},
                   aimed(p + fw::Vec3{0.0f, 0.0f, 0.032f}, {0.025f * p.x, -0.095f, 1.0f}),
                   lamp_light(head_colour, 0.0f, 34.0f, 0.044f, 0.012f, 0.75f, 0.055f,
                              std::numbers::pi_v<float> / 4.0f, 0.0f)});
  }
  if (spec.tail_lamps) {
    // Braking outranks the headlamps, so a braking car shows the brighter value even with its
    // lamps on.
    const float intensity = drive.braking ? 155.0f : drive.headlamps ? 44.0f : 0.0f;
    for (const game::Vec3& at : *spec.tail_lamps) {
      const fw::Vec3 p = vec(at);
      out.push_back({{BeamKind::Tail, 0},
                     {p, {0.0f, 0.0f, -1.0f}, 0.025f, false},
                     aimed(p + fw::Vec3{0.0f, 0.0f, -0.025f}, {0.075f * p.x, -0.23f, -1.0f}),
                     lamp_light(fw::Color::srgb(1.0f, 0.105f, 0.065f), intensity, 2.45f, 0.054f, 0.02f, 1.8f, 0.1f,
                                0.64f, 0.2f)});
    }
  }
  // Index 0 is the front pair and index 1 the rear.
  std::array<LampPair, 2> pairs{};
  if (spec.signal_lamps) {
    pairs = *spec.signal_lamps;
  } else {
    pairs[0] = spec.lamps;
    if (spec.tail_lamps) {
      pairs[1] = *spec.tail_lamps;
    } else {
      pairs[1] = spec.lamps;
      // Without tail lamps the rear pair mirrors the front one: z = 2.03 becomes -2.03.
      for (game::Vec3& p : pairs[1]) p[2] = -p[2];
    }
  }
  for (std::size_t k = 0; k < 2; ++k) {
    const fw::Vec3 d{0.0f, 0.0f, k == 0 ? 1.0f : -1.0f};
    // The first wheel at the same end of the car stands for its axle.
    const auto wheel = std::find_if(spec.wheels.begin(), spec.wheels.end(),
                                    [&](const WheelPlacement& w) { return w.front == (d.z > 0.0f); });
    for (const game::Vec3& at : pairs[k]) {
      const fw::Vec3 p = vec(at);
      // Skips a lamp too close to the axle, where the wheel could cover it. With radius 0.298 the
      // limit is 0.338: a lamp 0.3 beyond the axle is dropped and one 0.8 beyond is kept.
      // Multiplying by d.z makes the test work for both ends, and an end without wheels keeps its
      // lamps.
      if (wheel != spec.wheels.end() && (p.z - wheel->at[2]) * d.z < spec.radius + 0.04f) continue;
      // The side is -1 for positive x and 1 otherwise, including a lamp on the centre line.
      out.push_back({{BeamKind::Signal, static_cast<std::int8_t>(p.x > 0.0f ? -1 : 1)},
                     {p, d, 0.022f, false},
                     aimed(p + d * 0.022f, {d.x, d.y - 0.19f, d.z}),
                     lamp_light(fw::Color::srgb(1.0f, 0.48f, 0.05f), 0.0f, 1.45f, 0.029f, 0.02f, 1.8f, 0.1f, 0.55f,
                                0.22f)});
    }
  }
  return out;
}

AssemblyOutcome assemble_vehicle(VehicleChoices& choices, Drive& drive, VehicleMaterials& vm, fw::Commands& commands,
                                 const AssemblyFrame& frame) {
  AssemblyOutcome outcome;
  // 1. Paint.
  std::vector<std::string> ids;
  ids.reserve(choices.specs.size());
  for (const VehicleSpec& s : choices.specs) ids.push_back(s.id);
  const PaintOutcome paint = apply_vehicle_paint(
      VEHICLE_PAINT, PaintTarget{.model_ids = ids, .selected = choices.current, .presented = choices.mounted,
                                 .paints = &choices.paints});
  if (paint.result != PaintResult::NoChange && frame.meshes && frame.materials) {
    std::optional<std::array<std::uint8_t, 3>> colour;
    // A change other than Set passes no colour to apply_paint.
    if (paint.result == PaintResult::Set) colour = std::array<std::uint8_t, 3>{paint.colour.r, paint.colour.g, paint.colour.b};
    apply_paint(vm, colour, *frame.meshes, *frame.materials);
    outcome.paint_changed = true;
  }
  // 2. Request.
  if (const VehicleRequest request = VEHICLE_REQUEST.take(); request && drive.mode == MODE_ON_FOOT) {
    const auto found = std::find_if(choices.specs.begin(), choices.specs.end(),
                                    [&](const VehicleSpec& s) { return s.id == *request; });
    if (found != choices.specs.end()) {
      const auto index = static_cast<std::size_t>(found - choices.specs.begin());
      choices.load_failed = false;
      if (choices.mounted && index == choices.current) {
        // Choosing the car that is already mounted cancels a load still under way.
        choices.pending.reset();
      } else {
        // Replaces an earlier pending vehicle, so the latest request wins.
        choices.pending = start_loads(*frame.assets, *found, index);
      }
    }
  }
  // 3-4. Readiness, mount.
  if (choices.pending) {
    if (any_failed(*choices.pending, *frame.assets)) {
      choices.pending.reset();
      // The mounted car stays, and player_control reads this flag to give up a waiting summon.
      choices.load_failed = true;
    } else if (!any_missing(*choices.pending, *frame.assets)) {
      // Moved out and cleared before mounting, so the ready flag below sees no pending vehicle in
      // this same call.
      const PendingVehicle p = std::move(*choices.pending);
      choices.pending.reset();
      mount(choices, drive, vm, commands, frame, p);
      outcome.mounted = true;
    }
  }
  // 5. Ready flag and the presentation ask.
  drive.car_ready = choices.mounted && !choices.pending;
  if (drive.car_ready && drive.car_present && choices.presentation) {
    // The exchange succeeds from 0 alone, so the ask is made once per mount and later values are
    // not overwritten.
    std::uint8_t expected = 0;
    (void)choices.presentation->compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
  }
  return outcome;
}

}  // namespace kelvo::game::vehicle
