// The plugins: the embedded material shaders under their fixed handles
// (the window shader by the Interior plugin itself, so the raster path has
// it), the city views at start-up, and a finished application refusing
// the plugin.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::game::vehicle_reflections {
namespace {

// Sets up the asset stores that the plugins and the street system work on. The store for the
// reflection material is left out on purpose of the later check that the plugin adds it.
fw::App main_world_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<fw::Image>(app);
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  render::init_shader_assets(app);
  return app;
}

TEST(VehicleReflectionPlugin, registers_both_shaders_the_material_and_the_city_views) {
  fw::App app = main_world_app();
  VehicleReflectionPlugin plugin;
  // Read before the plugin is moved into the application.
  EXPECT_EQ(plugin.name(), "kelvo_game::vehicle_reflections::VehicleReflectionPlugin");
  app.add_plugins(std::move(plugin));
  const auto& shaders = app.world().resource<fw::Assets<render::Shader>>();
  const render::Shader* vehicle = shaders.get(materials::vehicle_surface_shader().id());
  const render::Shader* ray = shaders.get(materials::ray_surface_shader().id());
  ASSERT_NE(vehicle, nullptr);
  ASSERT_NE(ray, nullptr);
  EXPECT_EQ(vehicle->path, "vehicle_surface.wesl");
  EXPECT_EQ(ray->path, "ray_surface.wesl");
  EXPECT_NE(vehicle->source.find("fn fragment"), std::string::npos);
  EXPECT_TRUE(app.world().contains_resource<fw::Assets<ReflectionsMaterial>>());
  // The street system takes weather, scene settings and focus as plain parameters, so they are in
  // place before the first update. The counts are optional to it and are inserted here to be read
  // back.
  app.world().insert_resource(Weather::Daylight);
  app.world().insert_resource(graphics::SceneGraphics{});
  app.world().insert_resource(ViewFocus{});
  app.world().insert_resource(StreetReflectionCounts{});
  const auto asphalt =
      app.world().resource_mut<fw::Assets<lit_renderer::StandardMaterial>>().write().add(lit_renderer::StandardMaterial{});
  // Spawned before the only update, with a source material that is already present, so the first
  // pass can convert it.
  const fw::Entity street = app.world().spawn(StreetSurface{asphalt}).id();
  // A single update has to run both the start-up system that makes the city views and the street
  // system.
  app.update();
  // The street system ran after the update: the street draws a Reflections
  // material now.
  EXPECT_NE(app.world().get<lit_renderer::MeshMaterial3d<ReflectionsMaterial>>(street), nullptr);
  EXPECT_EQ(app.world().resource<StreetReflectionCounts>().streets_converted, 1u);
  const auto* views = app.world().get_resource<CityViews>();
  ASSERT_NE(views, nullptr);
  // The resource alone proves little: its handle must also lead to an image in the store.
  EXPECT_NE(app.world().resource<fw::Assets<fw::Image>>().get(views->image.id()), nullptr);
}

TEST(InteriorMaterialPlugin, registers_the_window_shader_itself_and_leaves_a_present_one_alone) {
  fw::App app = main_world_app();
  app.add_plugins(materials::InteriorMaterialPlugin{});
  const auto& shaders = app.world().resource<fw::Assets<render::Shader>>();
  const render::Shader* window = shaders.get(materials::windows_native_shader().id());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->path, "windows-native.wesl");
  EXPECT_NE(window->source.find("district_atlas"), std::string::npos);
  // The ray-surface set-up registering it again finds it present.
  auto& store = app.world().resource_mut<fw::Assets<render::Shader>>().write();
  // Replaces the source with a marker. If the second registration wrote the shader again, the
  // marker would be lost.
  store.get_mut(materials::windows_native_shader().id())->source = "kept";
  materials::register_material_shader(app, materials::windows_native_shader(), materials::WINDOWS_NATIVE_SHADER_PATH);
  // Looks the shader up afresh, after the second registration, rather than through the earlier
  // pointer.
  EXPECT_EQ(app.world().resource<fw::Assets<render::Shader>>().get(materials::windows_native_shader().id())->source,
            "kept");
}

// Without the kelvo_game modules no pipeline of a material shader links:
// the pipeline cache waits for the import for ever.
TEST(InteriorMaterialPlugin, each_material_shader_finds_every_kelvo_game_module_it_imports_registered) {
  // The two arrays run in parallel: the path and the handle at one index belong to the same
  // shader.
  const std::string_view paths[] = {materials::VEHICLE_SURFACE_SHADER_PATH, materials::RAY_SURFACE_SHADER_PATH,
                                    materials::WINDOWS_NATIVE_SHADER_PATH};
  const fw::Handle<render::Shader> handles[] = {materials::vehicle_surface_shader(), materials::ray_surface_shader(),
                                                materials::windows_native_shader()};
  // Each shader gets a fresh application; in a shared one, modules registered for an earlier
  // shader could hide that a later one lacks its own.
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    fw::App app = main_world_app();
    materials::register_material_shader(app, handles[i], paths[i]);
    const auto& shaders = app.world().resource<fw::Assets<render::Shader>>();
    std::set<std::string> registered;
    for (const auto& [id, shader] : shaders.iter()) registered.insert(shader->path);
    const std::string source = shaders.get(handles[i].id())->source;
    const std::string import = "import kelvo_game::";
    std::size_t imports = 0;
    // Steps on by one character after each match, so every import in the source is visited,
    // repeated ones included.
    for (std::size_t at = source.find(import); at != std::string::npos; at = source.find(import, at + 1)) {
      const std::size_t name = at + import.size();
      // The module name is the text between the prefix and the next double colon: an import of
      // kelvo_game::a::b would give a, and the path looked for would be kelvo_game/a.wesl.
      const std::string module = source.substr(name, source.find("::", name) - name);
      EXPECT_TRUE(registered.contains("kelvo_game/" + module + ".wesl")) << paths[i] << " imports " << module;
      ++imports;
    }
    // Without this a source with no matching import would pass, since the loop would check
    // nothing.
    EXPECT_GT(imports, 0u) << paths[i];
  }
}

TEST(VehicleReflectionPlugin, a_finished_application_refuses_it) {
  fw::App app = main_world_app();
  // This plugin has not been added before, so the refusal can only come from the application being
  // finished, not from a duplicate.
  app.finish();
  EXPECT_FATAL(app.add_plugins(VehicleReflectionPlugin{}),
               "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
}

}  // namespace
}  // namespace kelvo::game::vehicle_reflections
