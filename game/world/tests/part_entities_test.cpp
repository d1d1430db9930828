// The part entities of a city mesh: components per part kind, impact kinds
// by table and by response, opaque vehicle parts and the ground parts.

#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::world {
namespace {

using impact_surfaces::ImpactSurface;
using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

// One flat triangle is enough, since no test here casts a ray at it; what counts is whether a part
// has a mesh and which one.
std::shared_ptr<const impact_surfaces::PartSurfaceMesh> tri() {
  const std::vector<fw::Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const std::vector<std::uint32_t> i{0, 1, 2};
  return impact_surfaces::make_part_surface_mesh(p, i);
}

class Parts : public ::testing::Test {
protected:
  void SetUp() override {
    fw::AssetPlugin plugin;
    // Must be set before the plugin is moved into the app, so that asset tasks run inline and not
    // on other threads.
    plugin.server_settings.inline_tasks = true;
    app_.add_plugins(std::move(plugin));
    fw::init_asset<fw::Mesh>(app_);
    fw::init_asset<fw::Image>(app_);
    fw::init_asset<StandardMaterial>(app_);
    fw::init_asset<rivers::RiverMaterial>(app_);
    // The store must be registered by init_asset before it can be fetched here. The window
    // materials stay unset, which components_per_kind relies on for kinds 17, 20 and 23.
    surfaces_.river_material = app_.world().resource_mut<fw::Assets<rivers::RiverMaterial>>().write().add({});
  }
  // A mesh of one part per (kind, metallic steps, with a ray-test mesh).
  CityMesh mesh(std::vector<CityMeshPartInfo> infos, bool surfaces = true) {
    // The three vectors grow in step, so one index names the same part in all of them. A part
    // without a ray-test mesh still takes a slot, as a null pointer.
    CityMesh m;
    auto& meshes = app_.world().resource_mut<fw::Assets<fw::Mesh>>().write();
    for (const auto& info : infos) {
      m.parts.push_back(meshes.add(fw::Mesh()));
      m.part_infos.push_back(info);
      m.part_surfaces.push_back(surfaces ? tri() : nullptr);
    }
    return m;
  }
  // Spawns the mesh through a one-off system, because the functions under test need Commands and
  // the material store. The children are read only after the system has run, when its queued
  // commands have been applied. The result keeps part order, so tests can index it like the mesh.
  // An impact of AUTOMATIC_IMPACT leaves the kind to the table, while a value such as 3 places the
  // mesh as a vehicle.
  std::vector<fw::Entity> place(const CityMesh& m, std::uint8_t impact, fw::Entity* root_out = nullptr) {
    fw::Entity root;
    fw::run_system_once(app_.world(), fw::system("place", [&](fw::Commands commands,
                                                             fw::ResMut<fw::Assets<StandardMaterial>> materials) {
                          root = spawn_city_mesh_root(commands, m.parts);
                          prepare_city_mesh_parts(surfaces_, commands, materials.write(), m, root, impact);
                        }));
    if (root_out) *root_out = root;
    return children(root);
  }
  // Copies the list out, so the result stays usable when the world changes later. A root without a
  // Children component gives an empty list.
  std::vector<fw::Entity> children(fw::Entity root) {
    const auto* c = app_.world().get<fw::Children>(root);
    return c ? std::vector<fw::Entity>(c->begin(), c->end()) : std::vector<fw::Entity>{};
  }
  // Null means the entity lacks the component, which is how the tests check for absence.
  template <class C>
  const C* get(fw::Entity e) {
    return app_.world().get<C>(e);
  }

  fw::App app_;
  // Declared after app_, so its material handles are released before the app and its stores are
  // destroyed. Each test gets a fresh fixture, so materials set in one test do not reach another.
  CitySurfaces surfaces_;
};

TEST_F(Parts, components_per_kind) {
  // One row per part kind; the flags name the components that must be present, and a false flag
  // demands absence. Street kinds carry no standard material, while glass kinds carry one beside
  // their glass component.
  struct Case {
    std::uint64_t kind;
    bool standard, street, glass, river, no_shadow;
  };
  const Case cases[] = {
      {0, true, false, false, false, false},  {2, false, true, false, false, false},
      {4, false, true, false, false, false},  {19, false, true, false, false, false},
      {3, true, false, true, false, false},   {14, true, false, true, false, false},
      {18, false, false, false, true, true},  {17, false, false, false, false, true},  // no window materials made here
      {20, false, false, false, false, true}, {23, false, false, false, false, true},
      {12, true, false, false, false, false}, {5, true, false, false, false, false},
  };
  std::vector<CityMeshPartInfo> infos;
  for (const Case& c : cases) infos.push_back({c.kind, false, 4, 0});
  fw::Entity root;
  const CityMesh m = mesh(infos);
  const std::vector<fw::Entity> parts = place(m, impact_surfaces::AUTOMATIC_IMPACT, &root);
  // Stops here on a count mismatch, since the loop below pairs parts and cases by index.
  ASSERT_EQ(parts.size(), std::size(cases));
  // The root lists the mesh ids of its parts in part order, one for each part.
  const AwaitingUpload* waiting = get<AwaitingUpload>(root);
  ASSERT_NE(waiting, nullptr);
  ASSERT_EQ(waiting->meshes.size(), m.parts.size());
  EXPECT_EQ(waiting->meshes[3], m.parts[3].id());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Case& c = cases[i];
    const fw::Entity e = parts[i];
    ASSERT_NE(get<fw::Mesh3d>(e), nullptr) << c.kind;
    EXPECT_EQ(get<fw::Mesh3d>(e)->handle, m.parts[i]) << c.kind;
    EXPECT_EQ(get<MeshMaterial3d<StandardMaterial>>(e) != nullptr, c.standard) << c.kind;
    EXPECT_EQ(get<StreetSurface>(e) != nullptr, c.street) << c.kind;
    EXPECT_EQ(get<ArchitecturalGlass>(e) != nullptr, c.glass) << c.kind;
    EXPECT_EQ(get<MeshMaterial3d<rivers::RiverMaterial>>(e) != nullptr, c.river) << c.kind;
    EXPECT_EQ(get<fw::NotShadowCaster>(e) != nullptr, c.no_shadow) << c.kind;
    // Both components of a glass part must name the same material.
    if (c.glass) { EXPECT_EQ(get<ArchitecturalGlass>(e)->material, get<MeshMaterial3d<StandardMaterial>>(e)->handle); }
  }
  // Kind 5 has no impact kind; the rest do.
  EXPECT_EQ(get<ImpactSurface>(parts[11]), nullptr);
  // parts[2] is the row of kind 4, whose impact kind is 2: the two numberings are separate.
  ASSERT_NE(get<ImpactSurface>(parts[2]), nullptr);
  EXPECT_EQ(get<ImpactSurface>(parts[2])->kind, 2);
  EXPECT_FALSE(get<ImpactSurface>(parts[2])->vehicle);
}

TEST_F(Parts, window_kinds_carry_the_surface_and_facade_materials) {
  // This store is local and never enters the app; only the equality of its handles matters here.
  fw::Assets<windows::InteriorMaterial> store;
  surfaces_.surface_material = store.add({});
  surfaces_.facade_materials = {store.add({}), store.add({})};
  // Kind 23 comes before kind 20 on purpose of the pairing below: 17 takes the surface material,
  // 23 the first facade material and 20 the second.
  const std::vector<fw::Entity> parts = place(mesh({{17, false, 4, 0}, {23, false, 4, 0}, {20, false, 4, 0}}),
                                              impact_surfaces::AUTOMATIC_IMPACT);
  ASSERT_EQ(parts.size(), 3u);
  const std::array expected{*surfaces_.surface_material, surfaces_.facade_materials[0], surfaces_.facade_materials[1]};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* m = get<MeshMaterial3d<windows::InteriorMaterial>>(parts[i]);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(m->handle, expected[i]) << i;
    EXPECT_NE(get<fw::NotShadowCaster>(parts[i]), nullptr);
    EXPECT_EQ(get<MeshMaterial3d<StandardMaterial>>(parts[i]), nullptr);
    ASSERT_NE(get<ImpactSurface>(parts[i]), nullptr);
    EXPECT_EQ(get<ImpactSurface>(parts[i])->kind, 4);
  }
}

TEST_F(Parts, impact_kinds_by_table_and_by_response) {
  // City parts: kind 0 turns on metallic steps.
  const std::vector<fw::Entity> city = place(mesh({{0, false, 0, 2}, {0, false, 0, 1}, {8, false, 0, 0}}), 255);
  EXPECT_EQ(get<ImpactSurface>(city[0])->kind, 6);
  EXPECT_EQ(get<ImpactSurface>(city[1])->kind, 0);
  EXPECT_EQ(get<ImpactSurface>(city[2])->kind, 8);
  // A vehicle file with responses placed with kind 3.
  CityMesh car = mesh({{0, false, 4, 2}, {0, false, 4, 2}, {0, false, 4, 2}});
  // Both responses share the same part_metallic, so the split into kinds 4 and 6 comes from
  // response_a and response_c.
  render_assets::SurfaceResponse glass{.part_metallic = 0.5f, .response_c = 0.95f};
  render_assets::SurfaceResponse metal{.part_metallic = 0.5f, .response_a = 0.1f, .response_c = 0.99f};
  car.responses = std::vector{glass, metal};  // the third part lies beyond them
  const std::vector<fw::Entity> parts = place(car, 3);
  EXPECT_EQ(get<ImpactSurface>(parts[0])->kind, 4);
  EXPECT_EQ(get<ImpactSurface>(parts[1])->kind, 6);
  // With no response of its own the part falls back to the kind passed in, 3. Its 2 metallic steps
  // would give 6 by the table, so the passed kind takes precedence.
  EXPECT_EQ(get<ImpactSurface>(parts[2])->kind, 3);
  EXPECT_TRUE(get<ImpactSurface>(parts[2])->vehicle);
  // Without a ray-test mesh no part gets one.
  for (fw::Entity e : place(mesh({{0, false, 0, 0}, {8, false, 0, 0}}, false), 255))
    EXPECT_EQ(get<ImpactSurface>(e), nullptr);
}

TEST_F(Parts, opaque_parts_and_ground_parts) {
  CityMesh car = mesh({{0, false, 0, 0}, {0, false, 0, 0}, {0, false, 0, 0}});
  // The last part is solid but has no ray-test mesh, to separate being drawn from being hit.
  car.part_surfaces[2] = nullptr;
  render_assets::SurfaceResponse see_through{.response_c = 0.5f}, solid{.response_c = 0.9f};
  car.responses = std::vector{see_through, solid, solid};
  const StandardMaterialHandle paint = app_.world().resource_mut<fw::Assets<StandardMaterial>>().write().add({});
  fw::Entity root;
  fw::run_system_once(app_.world(), fw::system("opaque", [&](fw::Commands commands) {
                        // The root is queued before its parts in the same command list, so it
                        // exists when they are attached to it.
                        root = commands.spawn_empty().id();
                        spawn_opaque_parts(commands, car, root, paint);
                      }));
  const std::vector<fw::Entity> parts = children(root);
  // The part with response_c 0.5 is left out and the two at 0.9 are spawned. Child 0 is therefore
  // car part 1, and child 1 is car part 2, which gets the paint pass but no impact surface.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(get<MeshMaterial3d<StandardMaterial>>(parts[0])->handle, paint);
  ASSERT_NE(get<ImpactSurface>(parts[0]), nullptr);
  EXPECT_EQ(get<ImpactSurface>(parts[0])->kind, 6);
  EXPECT_EQ(get<ImpactSurface>(parts[1]), nullptr);

  // Kind 19 is selected although its flag is false, while kind 7 with the same flag is not, so the
  // flag alone does not decide.
  CityMesh ground = mesh({{2, true, 0, 0}, {7, false, 0, 0}, {4, true, 0, 0}, {8, true, 0, 0}, {19, false, 0, 0}});
  ground.part_surfaces[2] = nullptr;  // a road part without triangles
  const RayParts ray = select_part_buffers(ground);
  // Part 1 is not ground and part 2 has no triangles, which leaves parts 0, 3 and 4 in mesh order.
  // Indices into the result are thus not part indices: ray[1] holds the mesh of part 3.
  ASSERT_EQ(ray.size(), 3u);
  EXPECT_EQ(ray[0].kind, 2u);
  EXPECT_EQ(ray[1].kind, 8u);
  EXPECT_EQ(ray[2].kind, 19u);
  EXPECT_EQ(ray[1].mesh, ground.part_surfaces[3]);
}

}  // namespace
}  // namespace kelvo::game::world
