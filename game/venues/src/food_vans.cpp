/*
 * Puts up street-food vans at a fixed table of spots as the view focus comes near them. The system
 * function returns until its resources exist, then wraps the city ground in a view; the selection
 * loop tests distance and clearance and calls the builder, which spawns a static collision body
 * and a root carrying the kit pieces. The flags persist with the system and are the memory of
 * which spots are done, so a van is built once and nothing here takes it down.
 */
#include "kelvo/game/venues/food_vans.hpp"

#include <numbers>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/game/venues/venue_content.hpp"
#include "kelvo/game/world/city_ground_view.hpp"

namespace kelvo::game::venues {
namespace {

// Places are relative to the van's root at ground level, with the front toward +z; sizes scale the
// kit's unit meshes, so they are full edge lengths.
struct Piece {
  int material;  // -1: the van's body material
  fw::Vec3 at, size;
};
constexpr int BODY = -1;
constexpr std::array<Piece, 10> VAN_BOXES{{
    {3, {0, 0.49f, 0}, {1.82f, 0.33f, 3.89f}},
    {BODY, {0, 0.85f, 0.1f}, {1.85f, 0.59f, 3.98f}},
    {BODY, {0, 1.73f, 1.14f}, {1.8f, 1.2f, 1.63f}},
    {5, {0, 1.62f, 1.99f}, {1.58f, 0.63f, 0.059f}},
    {8, {0, 2.23f, -0.73f}, {1.91f, 0.13f, 2.26f}},
    {BODY, {-0.89f, 1.61f, -0.65f}, {0.17f, 1.18f, 2.39f}},
    {0, {0.68f, 1.22f, -0.66f}, {0.76f, 0.13f, 2.23f}},
    {KIT_GLOW, {0.98f, 2.19f, -0.68f}, {0.046f, 0.04f, 1.86f}},
    {BODY, {1.29f, 2.11f, -0.69f}, {0.8f, 0.08f, 2.28f}},
    {4, {1.03f, 1.02f, -0.65f}, {0.04f, 0.065f, 2.11f}},
}};

void build_van(fw::Commands& commands, const VenueKit& kit, const FoodVanSpot& spot, float ground) {
  // The body is not a child of the root, so despawning the root alone would leave it in the
  // street.
  commands.spawn(fw::Name("Food van collision"), engine::PhysicsBody{engine::PhysicsBody::Static},
                 engine::CollisionShape::cuboid({0.91f, 1.0f, 1.99f}), engine::CollisionLayers{1u, 14u},
                 fw::Transform::from_xyz(spot.x - 2.0f, ground + 1.0f, spot.z));
  const fw::Entity root = commands
                              .spawn(fw::Name("Kelvo street-food van"),
                                     fw::Transform::from_xyz(spot.x - 2.0f, ground, spot.z), fw::Visibility::Inherited)
                              .id();
  // BODY must be swapped for the spot's material before the cast: -1 would become 255, which
  // spawn_kit_piece rejects as fatal.
  auto piece = [&](int m, fw::Vec3 at, fw::Vec3 size, KitMesh mesh, fw::Quat turn = fw::Quat::IDENTITY) {
    const std::uint8_t material = m == BODY ? spot.body : static_cast<std::uint8_t>(m);
    spawn_kit_piece(kit, commands, root, material, at, size, mesh, turn, 0);
  };
  for (const Piece& p : VAN_BOXES) piece(p.material, p.at, p.size, KitMesh::Cube);
  // Wheels lie on their side: the cylinder's axis turned onto x.
  const fw::Quat axle = fw::Quat::from_rotation_z(std::numbers::pi_v<float> / 2.0f);
  for (float x : {-0.87f, 0.87f}) {
    piece(3, {x, 0.34f, -1.22f}, {0.64f, 0.24f, 0.64f}, KitMesh::Cylinder, axle);
    piece(3, {x, 0.34f, 1.22f}, {0.64f, 0.24f, 0.64f}, KitMesh::Cylinder, axle);
    piece(KIT_GLOW, {0.78f * x, 0.92f, 2.12f}, {0.27f, 0.15f, 0.06f}, KitMesh::Cube);
  }
  // Five cylinders stand on the shelf, whose top is at 1.22 + 0.065 = 1.285; their undersides are
  // at 1.36 - 0.08 = 1.28.
  for (float z : {-1.24f, -0.97f, -0.7f, -0.43f, -0.16f})
    piece(8, {0.61f, 1.36f, z}, {0.128f, 0.16f, 0.128f}, KitMesh::Cylinder);
}

}  // namespace

std::size_t build_food_vans(fw::Commands& commands, const VenueKit& kit, const vehicle::CarGround& ground,
                            fw::Vec3 focus, FoodVanFlags& flags) {
  std::size_t built = 0;
  for (std::size_t i = 0; i < FOOD_VAN_SPOTS.size(); ++i) {
    const FoodVanSpot& spot = FOOD_VAN_SPOTS[i];
    if (flags.built[i]) continue;
    const float dx = spot.x - focus.x, dz = spot.z - focus.z;
    if (dx * dx + dz * dz > FOOD_VAN_REACH_SQUARED) continue;
    const fw::Vec3 at{spot.x, 0.0f, spot.z};
    // A spot that fails this test keeps its flag unset, so it is tried again on the next call.
    if (!ground.is_clear_around(at)) continue;
    flags.built[i] = true;
    build_van(commands, kit, spot, ground.height_at(at));
    ++built;
  }
  return built;
}

void spawn_food_vans(fw::Commands commands, fw::Option<fw::Res<VenueKit>> kit,
                     fw::Option<fw::Res<world::CityGround>> ground, fw::Option<fw::Res<ViewFocus>> focus,
                     fw::Local<FoodVanFlags> flags) {
  if (!kit || !ground || !focus) return;
  const world::CityGroundView view(**ground);
  build_food_vans(commands, **kit, view, (*focus)->focus, *flags);
}

}  // namespace kelvo::game::venues
