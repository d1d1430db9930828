#pragma once
// The car centres: five fixed garages of the built-in catalog. At start-up
// one system reads the catalog and the stand table, builds the stand's
// meshes and materials once (one lathe mesh per finish, shared by every
// centre) and spawns one hidden entity per centre with the stand as
// children. Every frame a second system shows a stand only while the view
// focus is within 230 units and the ground there is loaded, set down on
// the first of nine candidate spots beside the catalog point that is
// loaded, dry for walkers and reachable by a ball cast from above the
// catalog point. A placed stand stays until it is hidden again.
//
// The entity carries the catalog record itself as its component
// (`CarCenter`: id, at, yaw); player control and the status report read it.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/physics/queries.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/scenery/lathe_section.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/vehicle/car_world.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::car_centers {

// A centre 230 units or more from the focus (squared) is hidden.
inline constexpr float STAND_RANGE_SQUARED = 52900.0f;
// The reachability ball: its radius and how high above the catalog
// point's ground it starts.
inline constexpr float STAND_BALL_RADIUS = 0.72f;
inline constexpr float STAND_BALL_LIFT = 1.45f;
// The cast's groups: membership 8 against the world's layer 1, sensors
// included.
inline constexpr vehicle::QueryFilter STAND_CAST_FILTER{8u, 1u, false};
// Candidate spots, (forward, right) in the centre's own frame, in order.
inline constexpr std::array<std::array<float, 2>, 9> STAND_SPOTS{{
    {7.0f, 2.5f}, {7.0f, -2.5f}, {4.8f, 2.8f}, {4.8f, -2.8f}, {5.8f, 0.0f},
    {0.0f, 4.0f}, {0.0f, -4.0f}, {-4.0f, 2.8f}, {-4.0f, -2.8f},
}};
// Segments round a stroke's capsules.
inline constexpr std::uint32_t STROKE_SIDES = 8;

// One lathe mesh per finish, in finish order. A profile or stroke naming a
// finish at or beyond the finish count stops the program with "Invalid
// Kelvo car center stand: ..." naming the part and the index.
std::vector<scenery::LatheMesh> build_stand_meshes(const Stand& stand);

struct StandPart {
  fw::Handle<fw::Mesh> mesh;
  fw::Handle<lit_renderer::StandardMaterial> material;
};
// One triangle-list mesh (positions, normals, 32-bit indices) and one
// standard material per (mesh, finish) pair, in order: base colour the
// finish's colour as sRGB, its metallic and roughness, its emission or
// black.
std::vector<StandPart> stand_assets(std::span<const scenery::LatheMesh> meshes, std::span<const Finish> finishes,
                                    fw::Assets<fw::Mesh>& mesh_store,
                                    fw::Assets<lit_renderer::StandardMaterial>& material_store);

// The candidate point of spot (forward a, right b) of a centre.
fw::Vec3 stand_spot(const CarCenter& centre, float forward, float right);

// The first candidate taken, at its ground height; none when every one is
// unloaded, wet or blocked. Without physics queries every cast is free.
std::optional<fw::Vec3> choose_stand_spot(const CarCenter& centre, const vehicle::CarGround& ground,
                                          const vehicle::CarQueries* queries);

// One centre's frame: what the stand's translation and visibility become.
// `changed_*` say which ones to write (and so mark changed).
struct StandUpdate {
  bool changed_translation = false;
  bool changed_visibility = false;
  fw::Vec3 translation{};
  fw::Visibility visibility = fw::Visibility::Hidden;
};
StandUpdate settle_stand(const CarCenter& centre, fw::Vec3 focus, fw::Vec3 translation, fw::Visibility visibility,
                         const vehicle::CarGround& ground, const vehicle::CarQueries* queries);

// Start-up: parses both built-in tables ("Invalid Kelvo car center
// catalog" / "Invalid Kelvo car center stand" with the reader's error),
// builds the stand and spawns the centres.
void spawn_car_centers(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                       fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);
// The same from given texts (the tests' tables).
void spawn_car_centers_from(fw::Commands& commands, std::string_view catalog_text, std::string_view stand_text,
                            fw::Assets<fw::Mesh>& meshes, fw::Assets<lit_renderer::StandardMaterial>& materials);

// Every frame; skips without the ground or the view focus.
void place_car_centers(fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<ViewFocus>> focus,
                       engine::PhysicsQueries physics,
                       fw::Query<std::tuple<const CarCenter&, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>> centres);

}  // namespace kelvo::game::car_centers
