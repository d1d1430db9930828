/*
 * Checks the fullscreen triangle from three sides: the C++ vertex model by its numbers, the
 * embedded module by linking, translating and reflecting it, and the world resource by loading it
 * through an asset server. The model and module tests need neither an app nor a GPU. The resource
 * tests build an AssetApp first, except the last, which uses a bare world to reach the
 * missing-resource error.
 */
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/reflection.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/gpu_core/wgsl/types.hpp"

namespace kelvo::render_passes {
namespace {

namespace wgsl = gpu_core::wgsl;

TEST(FullscreenVertex, the_three_vertices) {
  struct Row {
    std::uint32_t index;
    std::array<float, 2> uv;
    std::array<float, 2> clip;
  };
  // Index 1 has u = 0 and v = 2, so clip y = 1 - 2 * 2 = -3. The values are small whole numbers,
  // which floats hold exactly, so equality is enough here.
  const Row rows[] = {{0, {0, 0}, {-1, 1}}, {1, {0, 2}, {-1, -3}}, {2, {2, 0}, {3, 1}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    const auto out = fullscreen_vertex(r.index);
    EXPECT_EQ(out.uv, r.uv);
    EXPECT_EQ(out.position, (std::array<float, 4>{r.clip[0], r.clip[1], 0.0f, 1.0f}));
  }
}

// Interpolating the three vertices at a pixel centre (w is 1, so linearly in
// screen space) gives the pixel-centre uv; the window position is the pixel
// centre itself, whose integer part is the pixel.
TEST(FullscreenVertex, pixel_centres_get_their_uv) {
  const auto v0 = fullscreen_vertex(0), v1 = fullscreen_vertex(1), v2 = fullscreen_vertex(2);
  struct Target {
    std::uint32_t w, h;
  };
  for (const Target t : {Target{1, 1}, Target{7, 3}, Target{1920, 1080}}) {
    // The first pixel, the last one and one in the middle of the bottom row. For the 1 x 1 target
    // all three are pixel (0, 0).
    for (auto [px, py] : {std::pair{0u, 0u}, std::pair{t.w - 1, t.h - 1}, std::pair{t.w / 2, t.h - 1}}) {
      SCOPED_TRACE(std::to_string(t.w) + "x" + std::to_string(t.h) + " at " + std::to_string(px) + "," +
                   std::to_string(py));
      const double wx = px + 0.5, wy = py + 0.5;  // window coordinates
      // Window y grows downwards and clip y upwards, hence the flipped sign for y.
      const double x = 2.0 * wx / t.w - 1.0, y = 1.0 - 2.0 * wy / t.h;
      // Barycentric weights of (x, y) in the clip-space triangle.
      const double x0 = v0.position[0], y0 = v0.position[1];
      const double x1 = v1.position[0], y1 = v1.position[1];
      const double x2 = v2.position[0], y2 = v2.position[1];
      // Twice the signed area: 0 * 0 - 4 * -4 = 16 for the vertices (-1, 1), (-1, -3) and (3, 1).
      const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
      const double b1 = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / area;
      const double b2 = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / area;
      // The weights sum to 1. The 1 x 1 target's centre is clip (0, 0), with b1 = b2 = 4 / 16 =
      // 0.25 and b0 = 0.5, so u = v = 0.25 * 2 = 0.5.
      const double b0 = 1.0 - b1 - b2;
      // Strictly positive weights put the pixel centre inside the triangle and not on an edge, so
      // the pixel is covered.
      ASSERT_GT(b0, 0.0);
      ASSERT_GT(b1, 0.0);
      ASSERT_GT(b2, 0.0);
      const double u = b0 * v0.uv[0] + b1 * v1.uv[0] + b2 * v2.uv[0];
      const double v = b0 * v0.uv[1] + b1 * v1.uv[1] + b2 * v2.uv[1];
      EXPECT_NEAR(u, wx / t.w, 1e-12);
      EXPECT_NEAR(v, wy / t.h, 1e-12);
      EXPECT_EQ(static_cast<std::uint32_t>(wx), px);
      EXPECT_EQ(static_cast<std::uint32_t>(wy), py);
    }
  }
  // Counter-clockwise with y up.
  const double cross = (v1.position[0] - v0.position[0]) * (v2.position[1] - v0.position[1]) -
                       (v2.position[0] - v0.position[0]) * (v1.position[1] - v0.position[1]);
  // The same 16 as the area above. A negative value would mean reversed winding, which a pipeline
  // that culls by face would notice.
  EXPECT_GT(cross, 0.0);
}

// The embedded module links, translates and validates; its vertex entry reads
// the vertex index and writes the record's uv at location 0.
TEST(FullscreenShaderModule, translates_with_the_vertex_entry_and_output_record) {
  const auto library = fullscreen_shader_library();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].path, "volmar_core_pipeline/fullscreen_vertex_shader.wesl");
  // The import path is the file path with the extension dropped and "/" turned into "::".
  EXPECT_EQ(render::shader_import_path(library[0].path), "volmar_core_pipeline::fullscreen_vertex_shader");
  gpu_core::shader::ModuleSet set;
  set.add(library[0].path, std::string(library[0].text));
  auto text = set.link(library[0].path, {});
  ASSERT_TRUE(text.has_value()) << text.error().message;
  auto module = wgsl::translate(*text, wgsl::DeviceCaps{});
  ASSERT_TRUE(module.has_value()) << module.error().message;
  // Stays null when no struct has the name, which the assertion after the loop catches before the
  // pointer is used. It points into the module, which must outlive it.
  const wgsl::StructInfo* out = nullptr;
  for (const auto& s : module->structs) {
    if (s.name == "FullscreenVertexOutput") out = s.type->structure;
  }
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->members.size(), 2u);
  EXPECT_EQ(out->members[0].name, "position");
  EXPECT_EQ(out->members[0].builtin, std::optional<std::string>("position"));
  EXPECT_EQ(out->members[1].name, "uv");
  EXPECT_EQ(out->members[1].location, std::optional<std::uint32_t>(0));
  const auto reflection = wgsl::reflect(*module);
  ASSERT_EQ(reflection.entry_points.size(), 1u);
  const auto& entry = reflection.entry_points[0];
  EXPECT_EQ(entry.name, FULLSCREEN_SHADER_ENTRY_POINT);
  EXPECT_TRUE(entry.inputs.empty());  // only the built-in vertex index
  // The position is a built-in, so uv is the one output that counts here.
  ASSERT_EQ(entry.outputs.size(), 1u);
  EXPECT_EQ(entry.outputs[0].location, 0u);
  EXPECT_EQ(entry.outputs[0].type, "vec2<f32>");
  // The vertex stage takes no bindings, which leaves the bind groups to the pass's own fragment
  // shader.
  EXPECT_TRUE(reflection.bindings.empty());
}

// An app with an asset server and the embedded library loaded, so the shader's path has a source
// behind it. The shader asset type is set up before the library is loaded into it.
struct AssetApp {
  fw::App app;
  AssetApp() {
    fw::testing::init_task_pools();
    app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
    render::init_shader_assets(app);
    render::load_shader_library(app, fullscreen_shader_library());
  }
};

TEST(FullscreenShader, vertex_state_names_the_embedded_shader_without_buffers) {
  AssetApp a;
  fw::World& world = a.app.world();
  init_fullscreen_shader(world);
  const auto& fullscreen = world.resource<FullscreenShader>();
  // Goes back from the handle to its path, which shows what was requested without waiting for the
  // shader to load.
  const auto path = world.resource<fw::AssetServer>().get_path(fullscreen.shader.id());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->to_string(), FULLSCREEN_SHADER_PATH);
  const VertexState state = fullscreen.to_vertex_state();
  EXPECT_EQ(state.shader.id(), fullscreen.shader.id());
  EXPECT_TRUE(state.shader_defs.empty());
  EXPECT_EQ(state.entry_point, "fullscreen_vertex_shader");
  EXPECT_TRUE(state.buffers.empty());
  const render::VertexStateDescriptor descriptor = fullscreen.to_vertex_state_descriptor();
  EXPECT_EQ(descriptor.stage.shader.id(), fullscreen.shader.id());
  EXPECT_EQ(descriptor.stage.entry_point, std::optional<std::string>("fullscreen_vertex_shader"));
  EXPECT_TRUE(descriptor.stage.shader_defs.empty());
  EXPECT_TRUE(descriptor.buffers.empty());
}

TEST(FullscreenShader, initialising_again_keeps_the_existing_handle) {
  AssetApp a;
  fw::World& world = a.app.world();
  // A different path gives a different id, so replacing the resource would show. Only the id is
  // compared; the shader need not load.
  const auto other = world.resource<fw::AssetServer>().load<render::Shader>(fw::AssetPath("embedded://x/other.wesl"));
  world.insert_resource(FullscreenShader{other});
  init_fullscreen_shader(world);
  EXPECT_EQ(world.resource<FullscreenShader>().shader.id(), other.id());
}

TEST(FullscreenShader, a_world_without_an_asset_server_stops) {
  fw::World world;
  // The message names the asset server, so the stop comes from the resource lookup, before any
  // load is tried.
  EXPECT_FATAL((void)FullscreenShader::from_world(world), "Resource requested does not exist: fw::AssetServer");
}

}  // namespace
}  // namespace kelvo::render_passes
