/*
 * Sorts street lamps, benches and extra lamps into two catalogues keyed by grid cell, one of
 * collider shapes and one of lamp records, then streams the colliders around the view focus.
 * parse_layout stores both as resources and spawns the pool of hidden spotlights.
 * stream_street_colliders asks plan_collider_stream which cells to drop or create and keeps one
 * compound entity per spawned cell. Streaming changes only the spawned map, never the catalogue,
 * so a dropped cell can be built again later.
 */
#include "kelvo/game/scene_look/street_fixtures.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/math/float.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/records/builtin_texts.hpp"

namespace kelvo::game::street_lights {
namespace {

constexpr fw::Vec3 BENCH_HALF_EXTENTS{0.87f, 0.42f, 0.23f};
constexpr float BENCH_CENTRE_HEIGHT = 0.49f;
constexpr float POLE_RADIUS = 0.12f;
// The drop limit must stay above the create limit. A cell three away is kept if spawned but not
// created, so a focus swaying across one cell border doesn't respawn colliders again and again.
constexpr std::int64_t CREATE_WITHIN = 2;  // cells
constexpr std::int64_t DROP_BEYOND = 3;    // cells

// Rounds down rather than towards zero, so a quotient of -0.5 lands in cell -1 and not in cell 0
// with the positive side. Huge values stop at the integer limits.
std::int32_t cell_coordinate(float v) {
  return fw::saturating_cast<std::int32_t>(std::floor(v / STREET_CELL_SIZE));
}

// The extra lamp's aim as a unit vector, or zero when it has none.
fw::Vec3 unit_aim(fw::Vec3 aim) {
  const float length = std::sqrt(aim.x * aim.x + aim.y * aim.y + aim.z * aim.z);
  // The negated test also catches NaN, and an overflowed length counts as no aim.
  // lamp_light_transform reads the zero vector as straight down.
  if (!(length > 0.0f) || !std::isfinite(length)) return {};
  return {aim.x / length, aim.y / length, aim.z / length};
}

// Clamping keeps a kind of 256 from wrapping to 0 and taking the look of the first table entry.
std::uint8_t kind_byte(std::uint64_t kind) { return kind > 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(kind); }

}  // namespace

StreetCellKey street_cell_of(float x, float z) noexcept { return {cell_coordinate(x), cell_coordinate(z)}; }

StreetLayout build_street_layout(const std::vector<LampRow>& lamps, const std::vector<BenchRow>& benches,
                                 const std::vector<ExtraLamp>& extra) {
  StreetLayout layout;
  for (const BenchRow& b : benches) {
    // With a half height of 0.42 the box spans heights 0.07 to 0.91. The second element of b.at is
    // z.
    fw::Transform t = fw::Transform::from_xyz(b.at[0], BENCH_CENTRE_HEIGHT, b.at[1]);
    t.rotation = fw::Quat::from_rotation_y(b.angle);
    layout.colliders.catalogue[street_cell_of(b.at[0], b.at[1])].push_back(
        {FixtureShape{.kind = FixtureShapeKind::Box, .half_extents = BENCH_HALF_EXTENTS}, t});
  }
  // One counter runs through the lamp rows and then the extra lamps, so each index is unique,
  // which the slot code needs to tell lamps apart. Three rows and two extras get 0 to 2 and 3 to
  // 4, and lamp_count is 5.
  std::uint64_t index = 0;
  for (const LampRow& l : lamps) {
    const StreetCellKey cell = street_cell_of(l.x, l.z);
    // l.y is the lamp's height above zero. A lamp at 6 gets a cylinder of half height 3 centred at
    // 3, so the pole stands on height 0.
    layout.colliders.catalogue[cell].push_back(
        {FixtureShape{.kind = FixtureShapeKind::UprightCylinder, .half_height = l.y / 2.0f, .radius = POLE_RADIUS},
         fw::Transform::from_xyz(l.x, l.y / 2.0f, l.z)});
    layout.lamps.cells[cell].push_back(LampRecord{index++, {l.x, l.y, l.z}, {0.0f, -1.0f, 0.0f}, kind_byte(l.kind)});
  }
  // Extra lamps only give light; no collider is added for them.
  for (const ExtraLamp& e : extra) {
    layout.lamps.cells[street_cell_of(e.position.x, e.position.z)].push_back(
        LampRecord{index++, e.position, unit_aim(e.aim), e.kind});
  }
  layout.lamps.lamp_count = static_cast<std::size_t>(index);
  return layout;
}

StreetLayout built_in_street_layout(const std::vector<ExtraLamp>& extra) {
  return street_layout_from_texts(builtin::street_lamps_json(), builtin::street_benches_json(), extra);
}

// Both texts must parse. The dereferences at the end rely on fatal_with_detail not returning.
StreetLayout street_layout_from_texts(std::string_view lamp_text, std::string_view bench_text,
                                      const std::vector<ExtraLamp>& extra) {
  auto lamps = read_street_lamps(lamp_text);
  if (!lamps) fw::fatal_with_detail("valid baked Kelvo street fixtures", lamps.error().to_string());
  auto benches = read_street_benches(bench_text);
  if (!benches) fw::fatal_with_detail("street benches", benches.error().to_string());
  return build_street_layout(*lamps, *benches, extra);
}

// Starts dark. update_street_lights later overwrites colour, range, both angles and intensity; the
// shadow and lightmap settings stay as set here.
fw::SpotLight pooled_street_light() {
  return fw::SpotLight{
      .color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f),
      .intensity = 0.0f,
      .range = 20.0f,
      .radius = 0.0f,
      .shadows_enabled = false,
      .affects_lightmapped_mesh_diffuse = true,
      .shadow_depth_bias = 0.02f,
      .shadow_normal_bias = 1.8f,
      .shadow_map_near_z = 0.1f,
      .inner_angle = 0.0f,
      .outer_angle = 0.7853982f,
  };
}

void parse_layout(fw::Commands& commands, const std::vector<ExtraLamp>& extra) {
  StreetLayout layout = built_in_street_layout(extra);
  commands.insert_resource(std::move(layout.colliders));
  commands.insert_resource(std::move(layout.lamps));
  // The slot number ties each entity to its entry in the SlotLight array, so the slots must run
  // from 0 without gaps.
  for (std::uint8_t slot = 0; slot < STREET_LIGHT_COUNT; ++slot)
    commands.spawn(pooled_street_light(), fw::Transform::IDENTITY, fw::Visibility::Hidden, StreetLight{slot});
}

// Only reads its input. With the focus at x = 10, columns 8 to 12 are created, 7 and 13 are left
// as they are, and 6 or 14 is dropped; z works the same way.
ColliderStreamPlan plan_collider_stream(const StreetFixtureColliders& colliders, StreetCellKey focus) {
  ColliderStreamPlan plan;
  // Differences in 64 bits: cells near the saturated limits must not wrap.
  auto far = [&](StreetCellKey c, std::int64_t limit) {
    return std::llabs(std::int64_t{c.x} - focus.x) > limit || std::llabs(std::int64_t{c.z} - focus.z) > limit;
  };
  for (const auto& [cell, entity] : colliders.spawned)
    if (far(cell, DROP_BEYOND)) plan.drop.push_back(cell);
  for (std::int64_t x = std::int64_t{focus.x} - CREATE_WITHIN; x <= std::int64_t{focus.x} + CREATE_WITHIN; ++x) {
    for (std::int64_t z = std::int64_t{focus.z} - CREATE_WITHIN; z <= std::int64_t{focus.z} + CREATE_WITHIN; ++z) {
      // Next to the integer limits the window reaches past them; such cells are skipped before the
      // narrowing cast.
      if (x < INT32_MIN || x > INT32_MAX || z < INT32_MIN || z > INT32_MAX) continue;
      const StreetCellKey cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
      if (colliders.catalogue.contains(cell) && !colliders.spawned.contains(cell)) plan.create.push_back(cell);
    }
  }
  return plan;
}

// The parts keep their world poses, so the entity that carries the compound must sit at the
// identity transform.
geometry::SharedShape cell_compound(const std::vector<FixtureCollider>& fixtures) {
  std::vector<geometry::CompoundPart> parts;
  parts.reserve(fixtures.size());
  for (const FixtureCollider& f : fixtures) {
    const fw::Transform& t = f.transform;
    const geometry::Isometry pose{{t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w},
                                  {t.translation.x, t.translation.y, t.translation.z}};
    const FixtureShape& s = f.shape;
    parts.push_back({pose, s.kind == FixtureShapeKind::Box
                               ? geometry::make_cuboid({s.half_extents.x, s.half_extents.y, s.half_extents.z})
                               : geometry::make_cylinder(s.half_height, s.radius)});
  }
  return geometry::SharedShape(geometry::Shape(geometry::Compound(std::move(parts))));
}

void stream_street_colliders(fw::Commands commands, fw::Option<fw::Res<ViewFocus>> focus,
                             fw::Option<fw::ResMut<StreetFixtureColliders>> colliders) {
  if (!focus || !colliders) return;
  const fw::Vec3 at = (*focus)->focus;
  const ColliderStreamPlan plan = plan_collider_stream(**colliders, street_cell_of(at.x, at.z));
  // Leaves before write(), so a frame with nothing to stream doesn't touch the resource mutably.
  if (plan.drop.empty() && plan.create.empty()) return;
  StreetFixtureColliders& c = (*colliders).write();
  for (StreetCellKey cell : plan.drop) {
    // The lookup can't miss, since the plan was made from this same map. The plan holds copied
    // keys, so erasing here doesn't disturb the loop.
    const auto it = c.spawned.find(cell);
    commands.entity(it->second).despawn();
    c.spawned.erase(it);
  }
  for (StreetCellKey cell : plan.create)
    c.spawned.emplace(cell, commands
                                .spawn(StreetColliderCell{cell}, fw::Transform::IDENTITY,
                                       physics::bridge::ColliderShape{cell_compound(c.catalogue.at(cell))})
                                .id());
}

}  // namespace kelvo::game::street_lights
