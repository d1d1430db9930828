/*
 * Checks the render core's shader library at three levels: the table and its order, the text each
 * module links to, and the trip through the asset server. The linking tests use the preprocessor's
 * module set directly and need no app or GPU. The last test builds an app with the task pool and
 * asset plugins, loads the library from the embedded source and updates until the assets have
 * arrived or the rounds run out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render {
namespace {

// An unknown path gives an empty string, which the field test below catches when it fails to find
// the struct.
std::string source_of(std::string_view path) {
  for (const auto& m : render_core_shader_library())
    if (m.path == path) return std::string(m.text);
  return {};
}

TEST(ShaderLibrary, five_modules_in_load_order_under_the_package) {
  // The order matters beyond this test: the loader test takes the view module by its position,
  // index 1.
  const auto modules = render_core_shader_library_in_load_order();
  ASSERT_EQ(modules.size(), 5u);
  const char* expected[] = {"volmar_render/utils.wesl", "volmar_render/view.wesl", "volmar_render/maths.wesl",
                            "volmar_render/color_operations.wesl", "volmar_render/bindless.wesl"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(modules[i].path, expected[i]);
  EXPECT_EQ(shader_import_path("volmar_render/view.wesl"), "volmar_render::view");
}

// Every module links on its own with the preprocessor, under each set of
// definitions it reacts to; color_operations pulls its constants from maths.
TEST(ShaderLibrary, every_module_links_with_the_preprocessor) {
  gpu_core::shader::ModuleSet set;
  // Strips the folder, so "volmar_render/view.wesl" is registered as plain "view.wesl" in the
  // unnamed package, and the roots in the table below carry no folder either.
  for (const auto& m : render_core_shader_library()) set.add(m.path.substr(std::string_view("volmar_render/").size()), std::string(m.text));
  using gpu_core::shader::ShaderDefs;
  struct Case {
    const char* root;
    ShaderDefs defs;
    std::vector<std::string> must_contain;
  };
  using gpu_core::shader::ShaderDefValue;
  const ShaderDefs persp{{"VIEW_PROJECTION_PERSPECTIVE", ShaderDefValue::boolean(true)}};
  const ShaderDefs ortho{{"VIEW_PROJECTION_ORTHOGRAPHIC", ShaderDefValue::boolean(true)}};
  const ShaderDefs bindless{{"BINDLESS", ShaderDefValue::boolean(true)},
                            {"MATERIAL_BIND_GROUP", ShaderDefValue::uint32(2)}};
  // The three view rows link the same file and differ only in definitions. Each looks for the one
  // depth conversion line its projection should select: perspective, orthographic, or the full
  // matrix product when neither is defined. A failing row therefore points to the wrong branch
  // being kept.
  const Case cases[] = {
      {"utils.wesl", {}, {"fn octahedral_encode", "fn decompress_vertex_tangent"}},
      {"view.wesl", persp, {"struct View", "return -perspective_camera_near(clip_from_view) / ndc_depth;"}},
      {"view.wesl", ortho, {"return -(clip_from_view[3][2] - ndc_depth) / clip_from_view[2][2];"}},
      {"view.wesl", {}, {"let view_pos = view_from_clip * vec4<f32>(0.0, 0.0, ndc_depth, 1.0);"}},
      {"maths.wesl", {}, {"const PI_2", "fn orthonormalize", "fn fast_atan2"}},
      {"color_operations.wesl", {}, {"const FRAC_PI_3", "const PI_2", "fn okhsl_to_oklab", "fn mix_hsl_long"}},
      {"bindless.wesl", bindless, {"@binding(9)", "binding_array<texture_cube_array<f32>>", "enable"}},
  };
  for (const auto& c : cases) {
    auto linked = set.link(c.root, c.defs);
    // Stops at the first root that fails to link, since its text could not be searched; a missing
    // needle is merely recorded, so one run lists them together.
    ASSERT_TRUE(linked.has_value()) << c.root << ": " << linked.error().message;
    for (const auto& needle : c.must_contain) EXPECT_NE(linked->find(needle), std::string::npos) << c.root << " lacks " << needle;
  }
  // Counterpart of the bindless row above: without the definitions the module must still link, but
  // with no binding arrays left in it.
  auto plain = set.link("bindless.wesl", {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->find("binding_array"), std::string::npos);
}

TEST(ShaderLibrary, view_record_fields_in_order) {
  const std::string view = source_of("volmar_render/view.wesl");
  const char* fields[] = {"clip_from_world:", "unjittered_clip_from_world:", "world_from_clip:", "world_from_view:",
                          "view_from_world:", "clip_from_view:", "view_from_clip:", "world_position:", "exposure:",
                          "viewport:", "main_pass_viewport:", "frustum:", "lod_view_world_position:",
                          "color_grading:", "mip_bias:", "frame_count:"};
  std::size_t at = view.find("struct View {");
  ASSERT_NE(at, std::string::npos);
  for (const char* f : fields) {
    // Each search starts at the previous match, so a field declared too early is not found. This
    // also covers names contained in others: were "main_pass_viewport:" declared before
    // "viewport:", the search for "viewport:" would stop inside the longer name and the next
    // search would run past it and fail.
    const auto next = view.find(f, at);
    ASSERT_NE(next, std::string::npos) << f;
    at = next;
  }
}

TEST(ShaderLoader, loads_wesl_from_the_embedded_source_and_refuses_spirv) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  init_shader_assets(app);
  load_shader_library(app, render_core_shader_library_in_load_order());
  const auto& embedded = app.world().resource<fw::EmbeddedAssetRegistry>();
  // The content is irrelevant, as the loader refuses the file by its extension before reading it.
  embedded.insert_asset("x/blob.spv", std::vector<std::byte>(4));
  const auto spv = app.world().resource<fw::AssetServer>().load<Shader>(fw::AssetPath("embedded://x/blob.spv"));
  // Loading finishes over several updates, so this polls until the library is present and the .spv
  // load has failed. It gives up after 200 rounds, 400 ms of sleep at the least, and leaves the
  // verdict to the assertions below.
  for (int i = 0; i < 200; ++i) {
    app.update();
    bool all = true;
    for (const auto& h : app.world().resource<ShaderLibraryHandles>().handles)
      all &= app.world().resource<fw::Assets<Shader>>().contains(h.id());
    if (all && app.world().resource<fw::AssetServer>().get_load_state(spv.id()).is_failed()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto& handles = app.world().resource<ShaderLibraryHandles>().handles;
  ASSERT_EQ(handles.size(), 5u);
  // Handles are kept in load order, utils first, so index 1 is the view module.
  const Shader* view = app.world().resource<fw::Assets<Shader>>().get(handles[1].id());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->import_path, "volmar_render::view");
  EXPECT_EQ(view->language, ShaderLanguage::Wesl);
  // The source must come through the registry and loader byte for byte, with no linking applied
  // yet.
  EXPECT_EQ(view->source, source_of("volmar_render/view.wesl"));
  const auto state = app.world().resource<fw::AssetServer>().get_load_state(spv.id());
  ASSERT_TRUE(state.is_failed());
  ASSERT_TRUE(state.error);
  // Searches for the loader's text inside the message instead of comparing the whole, so the asset
  // server may add words around it.
  EXPECT_NE(state.error->message.find("not implemented: Enable feature \"shader_format_spirv\" to use SPIR-V shaders"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvo::render
