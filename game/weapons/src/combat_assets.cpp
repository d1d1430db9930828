/*
 * Builds the shared meshes, materials and entities the weapon code draws with. setup_weapons
 * stores the handles in two resources, CombatMeshes and ImpactMarkAssets; the effect systems
 * return early while either is absent. It also spawns a hidden view model per weapon, with the
 * plain model as its child, and a set of hidden range targets assembled from scaled unit shapes.
 * Other systems later change visibility and transforms, so the entities stay in place while
 * weapons are drawn, put away or swapped.
 */
#include "kelvo/game/weapons/combat_assets.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/scene/scene_spawner.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/materials/scene_asset_factories.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::weapons {

// Colours are given as hex text, and text that does not parse ends in fw::fatal, so a typing error
// shows at setup. A glow of zero or less leaves the emissive colour at its default.
lit_renderer::StandardMaterial combat_material(std::string_view hex, float roughness, float metallic, float glow) {
  const auto colour = fw::Srgba::hex(hex);
  if (!colour) fw::fatal("combat material colour " + std::string(hex));
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color(*colour);
  m.perceptual_roughness = roughness;
  m.metallic = metallic;
  m.reflectance = 0.5f;
  if (glow > 0.0f) {
    const fw::LinearRgba lin = fw::Color(*colour).to_linear();
    // The glow multiplies linear light rather than the sRGB values. For example "fff6e2" has full
    // red, 1.0 in linear, so a glow of 8 gives an emissive red of 8.0. Alpha stays at 1 and is not
    // scaled.
    m.emissive = fw::LinearRgba{lin.red * glow, lin.green * glow, lin.blue * glow, 1.0f};
  }
  return m;
}

namespace weapon_models {
namespace {

fw::Transform placed(fw::Vec3 t, fw::Quat r, fw::Vec3 s) {
  fw::Transform out = fw::Transform::from_translation(t);
  out.rotation = r;
  out.scale = s;
  return out;
}

}  // namespace

void setup_weapons(fw::Commands commands, fw::Query<fw::Entity, fw::With<GameCamera>> cameras,
                   fw::Option<fw::Res<fw::AssetServer>> server, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                   fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::ResMut<fw::Assets<fw::Image>> images) {
  fw::Assets<fw::Mesh>& mesh_store = meshes.write();
  fw::Assets<lit_renderer::StandardMaterial>& material_store = materials.write();
  CombatMeshes c;
  // These shapes are about one unit across, so the scale given to a pulse or target part reads
  // directly as its size. Changing a radius or height here resizes the things built from it.
  c.cube = mesh_store.add(fw::Cuboid{}.mesh());
  c.cylinder = mesh_store.add(fw::Cylinder{.radius = 0.5f, .half_height = 0.5f, .sides = 16, .segments = 1, .caps = true}.mesh());
  c.sphere = mesh_store.add(fw::UvSphere{.radius = 0.5f, .sectors = 12, .stacks = 8}.mesh());
  c.ring = mesh_store.add(
      fw::Torus{.minor_radius = 0.04f, .major_radius = 0.46f, .minor_segments = 6, .major_segments = 24}.mesh());
  c.dark = material_store.add(combat_material("283846", 0.58f, 0.24f, 0.0f));
  c.pale = material_store.add(combat_material("c0d0cc", 0.43f, 0.3f, 0.0f));
  c.teal_glow = material_store.add(combat_material("52efbf", 0.5f, 0.0f, 5.5f));
  c.amber_glow = material_store.add(combat_material("ffae5d", 0.5f, 0.0f, 5.5f));
  c.slate = material_store.add(combat_material("315b55", 0.66f, 0.06f, 0.0f));
  c.white_hot = material_store.add(combat_material("fff6e2", 0.5f, 0.0f, 8.0f));

  impact_marks::ImpactMarkAssets marks;
  marks.quad = mesh_store.add(fw::Rectangle::from_size(1.0f, 1.0f).mesh());
  // Both lists are filled in kind order because later code uses the hit kind as the index into
  // them. Skipping a kind would shift the ones after it.
  for (std::uint8_t k = 0; k < impact_marks::KIND_COUNT; ++k) {
    marks.decals.push_back(impact_marks::pattern_material(k, images.write(), material_store));
  }
  for (std::uint8_t k = 0; k < impact_marks::KIND_COUNT; ++k) {
    marks.tints.push_back(impact_marks::tint_material(k, material_store));
  }
  commands.insert_resource(std::move(marks));

  // The check comes before the loop below, which builds model paths from WEAPON_IDS.
  check_roster_text(ROSTER_TEXT);

  std::optional<fw::Entity> camera;
  for (fw::Entity e : cameras) {
    camera = e;
    break;
  }
  for (std::uint8_t i = 0; i < WEAPON_COUNT; ++i) {
    fw::Handle<fw::Scene> scene;
    // Without an asset server the handle stays empty, yet the entities are still spawned, so later
    // systems find a view model for each index.
    if (server) scene = (*server)->load<fw::Scene>(fw::AssetPath(model_file(WEAPON_IDS[i]) + "#Scene0"));
    auto view = commands.spawn(ViewModel{i}, fw::Transform{}, fw::Visibility::Hidden);
    if (camera) view.insert(fw::ChildOf{*camera});
    const fw::Entity view_entity = view.id();
    // The plain model inherits visibility from its view model, so hiding the parent is enough to
    // hide it. The false marks it as not the detail model, which show_detail_model relies on.
    commands.spawn(ReferenceProp{false, i}, fw::SceneRoot{scene}, model_group_transform(i), fw::Visibility::Inherited,
                   fw::ChildOf{view_entity});
  }

  // A quarter turn about z lays the cylinder and ring axes, which run along y, onto x. The target
  // discs therefore face along x, the direction first_target assumes.
  const fw::Quat quarter_z = fw::Quat::from_xyzw(0.0f, 0.0f, 0.70710677f, 0.70710677f);
  for (const fw::Vec3 at : RANGE_TARGET_POSITIONS) {
    // The height of the target centre doubles as the length of its post. With h = 1.5 the post is
    // centred 0.75 below the centre and ends at y = 0, while the base plate spans y = 0.01 to
    // 0.15.
    const float h = at.y;
    const fw::Entity target =
        commands.spawn(RangeTarget{0.0f}, fw::Transform::from_translation(at), fw::Visibility::Hidden).id();
    // The parts hold references to handles inside c, so c has to stay intact until the loop over
    // the targets is done. This is why it is moved into its resource last.
    struct Part {
      const fw::Handle<fw::Mesh>& mesh;
      const MaterialHandle& material;
      fw::Transform transform;
    };
    const Part parts[] = {
        {c.cube, c.dark, placed({0.0f, -0.5f * h, 0.0f}, fw::Quat::IDENTITY, {0.1f, h, 0.125f})},
        {c.cube, c.dark, placed({0.0f, 0.08f - h, 0.0f}, fw::Quat::IDENTITY, {0.68f, 0.14f, 0.51f})},
        {c.cylinder, c.dark, placed({0.0f, 0.0f, 0.0f}, quarter_z, {0.99f, 0.13f, 0.99f})},
        {c.cylinder, c.slate, placed({0.074f, 0.0f, 0.0f}, quarter_z, {0.85f, 0.028f, 0.85f})},
        {c.ring, c.teal_glow, placed({0.098f, 0.0f, 0.0f}, quarter_z, {0.76f, 0.76f, 0.76f})},
        {c.cylinder, c.pale, placed({0.108f, 0.0f, 0.0f}, quarter_z, {0.22f, 0.027f, 0.22f})},
    };
    for (const Part& p : parts) {
      commands.spawn(fw::Mesh3d{p.mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{p.material},
                     p.transform, fw::NotShadowCaster{}, fw::ChildOf{target});
    }
  }
  commands.insert_resource(std::move(c));
}

}  // namespace weapon_models
}  // namespace kelvo::game::weapons
