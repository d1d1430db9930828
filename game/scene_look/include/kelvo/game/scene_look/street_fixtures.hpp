#pragma once
// The city's street lamps and benches as data grouped by 48-unit cell: the
// lamp index the pooled street lights choose from, and the collider
// catalogue from which the cells around the view focus get their
// colliders.
//
//   street_lights::parse_layout(commands, extra_lamps);  // once, city build
//
// Failure: a built-in table that does not read stops the program with
// "valid baked Kelvo street fixtures" (lamps) or "street benches". Cost:
// building reads about 24,000 rows into ordered maps once; the collider
// stream step visits the spawned cells and the 5 x 5 cells around the
// focus.

#include <compare>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/light.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/game/records/street_fixtures.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::street_lights {

inline constexpr float STREET_CELL_SIZE = 48.0f;
inline constexpr std::uint8_t STREET_LIGHT_COUNT = 14;

struct StreetCellKey {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend auto operator<=>(const StreetCellKey&, const StreetCellKey&) = default;
};

// floor(x / 48), floor(z / 48), saturated to 32 bits (NaN gives 0).
StreetCellKey street_cell_of(float x, float z) noexcept;

struct LampRecord {
  std::uint64_t index = 0;  // table lamps 0.., extra lamps numbered on
  fw::Vec3 position{};      // lamp head
  fw::Vec3 aim{0.0f, -1.0f, 0.0f};  // unit, or zero for an extra lamp without a usable aim
  std::uint8_t kind = 2;
  friend bool operator==(const LampRecord&, const LampRecord&) = default;
};

// Resource.
struct StreetLampIndex {
  std::map<StreetCellKey, std::vector<LampRecord>> cells;
  std::size_t lamp_count = 0;
};

// A collider shape as a description; a cell's shapes become one compound
// collider (cell_compound).
enum class FixtureShapeKind : std::uint8_t {
  Box,              // half_extents
  UprightCylinder,  // half_height along y, radius
};
struct FixtureShape {
  FixtureShapeKind kind = FixtureShapeKind::Box;
  fw::Vec3 half_extents{};
  float half_height = 0.0f;
  float radius = 0.0f;
  friend bool operator==(const FixtureShape&, const FixtureShape&) = default;
};
struct FixtureCollider {
  FixtureShape shape;
  fw::Transform transform;
};

// Resource: the catalogue by cell, and the cells that have an entity.
struct StreetFixtureColliders {
  std::map<StreetCellKey, std::vector<FixtureCollider>> catalogue;
  std::map<StreetCellKey, fw::Entity> spawned;
};

// Component of the entity standing for one cell's colliders; the entity also
// carries the bridge's collider of the cell's compound (parentless, at the
// identity transform).
struct StreetColliderCell {
  StreetCellKey cell;
};

// A lamp of the city catalog (not in the built-in table): any aim.
struct ExtraLamp {
  fw::Vec3 position{};
  fw::Vec3 aim{};
  std::uint8_t kind = 0;
};

struct StreetLayout {
  StreetLampIndex lamps;
  StreetFixtureColliders colliders;
};

// Benches (box colliders), table lamps (pole colliders and lamp records
// shining down) and extra lamps (lamp records only, aim normalised or zero).
StreetLayout build_street_layout(const std::vector<LampRow>& lamps, const std::vector<BenchRow>& benches,
                                 const std::vector<ExtraLamp>& extra);
// The built-in tables plus the extra lamps; stops the program on a table
// that does not read.
StreetLayout built_in_street_layout(const std::vector<ExtraLamp>& extra);
// The same from given texts (the lamp table is read first).
StreetLayout street_layout_from_texts(std::string_view lamp_text, std::string_view bench_text,
                                      const std::vector<ExtraLamp>& extra);

// Component of a pooled street light: slot 0..13.
struct StreetLight {
  std::uint8_t slot = 0;
};

// A pooled light as it starts: white, dark, range 20, a quarter-turn cone.
fw::SpotLight pooled_street_light();

// Queues the two resources and the 14 hidden pooled lights.
void parse_layout(fw::Commands& commands, const std::vector<ExtraLamp>& extra);

// Which cells to drop (beyond 3 cells of the focus on either axis) and
// which to create (within 2, in the catalogue, not yet spawned).
struct ColliderStreamPlan {
  std::vector<StreetCellKey> drop;
  std::vector<StreetCellKey> create;
};
ColliderStreamPlan plan_collider_stream(const StreetFixtureColliders& colliders, StreetCellKey focus);

// A cell's shapes at their transforms as one compound: bench boxes, upright
// pole cylinders.
geometry::SharedShape cell_compound(const std::vector<FixtureCollider>& fixtures);

// Every frame.
void stream_street_colliders(fw::Commands commands, fw::Option<fw::Res<ViewFocus>> focus,
                             fw::Option<fw::ResMut<StreetFixtureColliders>> colliders);

}  // namespace kelvo::game::street_lights
