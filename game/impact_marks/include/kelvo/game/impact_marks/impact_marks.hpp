#pragma once
// Impact marks: the small decals shots leave on what they hit, their
// bookkeeping (`ImpactMarks`: oldest first, counted, budgeted by the
// applied quality profile, expired on the game clock), the window break
// that a glass hit on a vehicle queues, and the "impacts" object of the
// HUD status report.
//
// Main thread: `spawn_mark` only queues commands; `break_window` runs as a
// queued world command with the whole world.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/time/time.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/impact_surfaces/surface_ray_cast.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::impact_marks {

inline constexpr std::uint8_t KIND_GLASS = 4;
inline constexpr std::uint8_t KIND_TARGET = 5;
inline constexpr std::uint8_t KIND_GROUND = 8;
inline constexpr std::uint8_t KIND_WATER = 9;
inline constexpr std::size_t KIND_COUNT = 10;
// Ground marks never outlive this, whatever the tier's lifetime.
inline constexpr float GROUND_MARK_SECONDS = 22.0f;
inline constexpr float GOLDEN_ANGLE = 2.39996f;

// Marks a decal entity.
struct Mark {};

struct MarkEntry {
  fw::Entity entity;
  float expires_at = 0.0f;
  bool on_vehicle = false;
};

struct LastHit {
  std::uint8_t surface = 0;
  bool on_vehicle = false;
};

struct ImpactMarks {
  std::deque<MarkEntry> marks;  // oldest at the front
  std::uint32_t total = 0;
  std::uint32_t broken_windows = 0;
  std::optional<LastHit> last_hit;
};

// The shared quad and the per-kind decal and tint materials.
struct ImpactMarkAssets {
  fw::Handle<fw::Mesh> quad;
  std::vector<fw::Handle<lit_renderer::StandardMaterial>> decals;  // by kind 0..9
  std::vector<fw::Handle<lit_renderer::StandardMaterial>> tints;   // by kind 0..9
};

// The status text of a surface kind ("stone" .. "water"); "stone" above 9.
std::string_view surface_name(std::uint8_t kind);
// Decal edge length in metres by surface kind.
float mark_size(std::uint8_t kind);
// The live-mark budget of a quality profile: 16, 32, 64, 96.
std::size_t mark_budget(engine::QualityProfile profile);

// The decal's transform in the hit entity's space for the `n`th mark, or
// none when the parent's transform leaves no frame (the hit still counts).
std::optional<fw::Transform> mark_transform(const impact_surfaces::SurfaceHit& hit, float size, std::uint32_t n);

// Records the hit, and unless it is water, counts it and queues the decal
// (a child of the hit entity) and, for glass on a vehicle, the window break.
void spawn_mark(ImpactMarks& marks, fw::Commands& commands, const ImpactMarkAssets& assets,
                const impact_surfaces::SurfaceHit& hit, float lifetime, float now);

// Drops entries whose entity is gone or lost `Mark`, despawns the expired
// (now at or past `expires_at`) and then the oldest beyond the budget.
void expire_marks(fw::ResMut<ImpactMarks> marks, fw::Res<fw::Time<>> time,
                  fw::Option<fw::Res<engine::DynamicQualityController>> quality, fw::Commands commands,
                  fw::Query<fw::Entity, fw::With<Mark>> live);

// The point of triangle abc closest to p (vertex, edge and face regions;
// a zero-area triangle answers one of its corners).
fw::Vec3 closest_point_on_triangle(fw::Vec3 p, fw::Vec3 a, fw::Vec3 b, fw::Vec3 c);

// The index list of a window mesh with the struck pane (every triangle
// connected through corners that weld to the same millimetre) removed.
// Triangles with an index past `positions` take no part (`skipped` counts
// them) and are dropped too. None when there is no whole triangle.
struct PaneBreak {
  std::vector<std::uint32_t> remaining;
  std::size_t skipped = 0;
};
std::optional<PaneBreak> break_pane(std::span<const fw::Vec3> positions, std::span<const std::uint32_t> indices,
                                    fw::Vec3 hit);

// The window break as a world command; `local_hit` in the window mesh's
// coordinates.
void break_window(fw::World& world, fw::Entity window, fw::Vec3 local_hit);

// The "impacts" status object.
using MarkPositions = fw::Query<std::tuple<fw::Entity, const fw::GlobalTransform&>, fw::With<Mark>>;
hud::JsonValue write_status(const ImpactMarks& marks, engine::QualityProfile profile, MarkPositions& positions);

// The world accessors the window break uses: the mesh store (fatal when
// missing) and an entity's ImpactSurface for writing (none when the entity
// or the component is missing).
fw::Assets<fw::Mesh>& mesh_assets_mut(fw::World& world);
impact_surfaces::ImpactSurface* impact_surface_mut(fw::World& world, fw::Entity entity);

}  // namespace kelvo::game::impact_marks
