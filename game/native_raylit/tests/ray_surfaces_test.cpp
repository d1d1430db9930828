// The shader patch over synthetic files, the highlight roll-off model, the
// ray-input log, glass panes and reflection geometry.

#include "kelvo/game/native_raylit/ray_surfaces.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/game/native_raylit/native_raylit.hpp"

namespace kelvo::game::ray_surfaces {
namespace {

using render::raylit::realtime_shader_path;
using render::raylit::RaytracingMesh3d;

// Copies byte for byte with no terminator, so sizes compare exactly and the invalid pair \xC3\x28
// reaches the registry unaltered.
std::vector<std::byte> bytes_of(std::string_view s) {
  std::vector<std::byte> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<std::byte>(s[i]);
  return out;
}
// Builds an owned string from pointer and length, so the result does not depend on the registry's
// storage or stop at a zero byte.
std::string text_of(const std::vector<std::byte>& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

TEST(RayShaderPatch, synthetic_files_with_zero_one_and_two_exposure_lines_and_bad_utf8) {
  // Taken from the shared constant, so the synthetic files contain exactly the text the patch
  // searches for.
  const std::string line(render::raylit::EXPOSURE_LINE);
  struct Case {
    std::string text;
    PatchOutcome outcome;
  };
  // The patch wants one exposure line in valid UTF-8. No line and two lines give the same outcome,
  // since with two it is unclear which one to replace. The last case has its single line but
  // follows it up to a broken sequence: 0xC3 opens a two-byte character and 0x28 cannot continue
  // one.
  const Case cases[] = {
      {"fn shade() {\n  var pixel_color = vec3(1.0);\n}\n", PatchOutcome::NoExposureLine},
      {"fn shade() {\n  " + line + "\n}\n", PatchOutcome::Patched},
      {"fn a() {\n  " + line + "\n}\nfn b() {\n  " + line + "\n}\n", PatchOutcome::NoExposureLine},
      {"// \xC3\x28 broken\n" + line + "\n", PatchOutcome::NoExposureLine},
  };
  for (const Case& c : cases) {
    // A fresh registry per case under the same path, so no case can read text that an earlier one
    // stored or patched.
    const fw::EmbeddedAssetRegistry registry;
    registry.insert_asset(realtime_shader_path("restir.wesl"), bytes_of(c.text));
    fw::testing::LogCapture log(fw::LogLevel::Warn);
    EXPECT_EQ(patch_lighting_shader(registry, "restir.wesl"), c.outcome);
    // The patch reports only an outcome. Its effect has to be read back from the path the source
    // text was stored under.
    const std::string stored = text_of(*registry.get(realtime_shader_path("restir.wesl")));
    if (c.outcome == PatchOutcome::Patched) {
      EXPECT_EQ(stored.find(line), std::string::npos);
      EXPECT_NE(stored.find(PATCHED_EXPOSURE_LINE), std::string::npos);
      EXPECT_TRUE(stored.ends_with(highlights_function()));
      // Accounts for every byte: one line swapped, 759 appended, nothing else touched. For this
      // case the text around the line is 15 + 3 bytes, so the stored file is 18 bytes plus the
      // replacement line plus 759.
      EXPECT_EQ(stored.size(), c.text.size() - line.size() + PATCHED_EXPOSURE_LINE.size() + 759u);
      EXPECT_TRUE(log.records().empty());
    } else {
      // A refusal leaves the file exactly as it was, with no half-done patch, and gives one
      // warning. The comparison is on raw bytes, so the malformed pair must survive as well.
      EXPECT_EQ(stored, c.text);
      ASSERT_EQ(log.records().size(), 1u);
      EXPECT_EQ(log.records()[0].message, "Kelvo could not find the Raylit lighting output");
      // The field holds the short name passed to the patch, not the full registry path.
      EXPECT_EQ(log.records()[0].fields, (std::vector<std::pair<std::string, std::string>>{{"shader", "restir.wesl"}}));
    }
  }
  // With no file registered the outcome is Missing, under a different message from the one for a
  // file whose line was not found.
  const fw::EmbeddedAssetRegistry empty;
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  EXPECT_EQ(patch_lighting_shader(empty, "no_restir.wesl"), PatchOutcome::Missing);
  EXPECT_EQ(log.count("Kelvo could not register highlight rolloff for Raylit"), 1u);
}

// The shader text is checked by length, opening and signature. The numeric checks run the C++
// function of the same name, so a change to the curve has to be made in both places.
TEST(RayHighlights, the_appended_function_and_the_model) {
  EXPECT_EQ(highlights_function().size(), 759u);
  // The leading newline keeps the appended text off the last line of a shader that does not end in
  // one.
  EXPECT_TRUE(highlights_function().starts_with("\n//"));
  EXPECT_NE(highlights_function().find("fn kelvo_ray_highlights(radiance: vec3<f32>, exposure: f32) -> vec3<f32>"),
            std::string_view::npos);
  // Exposed (2, 0, 0), knee 1, shoulder 2.1: 1 + 2.1 * 1 / 3.1.
  const fw::Vec3 bright = kelvo_ray_highlights({20000.0f, 0.0f, 0.0f}, 0.0001f);
  EXPECT_NEAR(bright.x, 1.0f + 2.1f / 3.1f, 1e-5f);
  EXPECT_NEAR(bright.x, 1.677f, 1e-3f);
  // Compared without tolerance: the roll-off may scale a colour but must not lift a channel that
  // was zero.
  EXPECT_EQ(bright.y, 0.0f);
  EXPECT_EQ(bright.z, 0.0f);
  // Under the knee a colour passes unchanged; the hue is kept above it.
  const fw::Vec3 dim = kelvo_ray_highlights({5000.0f, 2500.0f, 0.0f}, 0.0001f);
  EXPECT_NEAR(dim.x, 0.5f, 1e-6f);
  EXPECT_NEAR(dim.y, 0.25f, 1e-6f);
  // Exposed this is (4, 2, 1), well over the knee. Scaling the whole colour keeps y / x at 0.5,
  // while the same curve run on each channel alone would give about 1.677 / 2.235 = 0.75 and wash
  // the hue out.
  const fw::Vec3 hue = kelvo_ray_highlights({40000.0f, 20000.0f, 10000.0f}, 0.0001f);
  EXPECT_NEAR(hue.y / hue.x, 0.5f, 1e-6f);
  // A dark view lowers the knee to 0.48.
  const fw::Vec3 night = kelvo_ray_highlights({0.48f / 0.002f, 0.0f, 0.0f}, 0.002f);
  EXPECT_NEAR(night.x, 0.48f, 1e-5f);
}

TEST(RayInputLog, the_first_run_logs_an_unchanged_frame_does_not_a_resized_view_does) {
  fw::testing::LogCapture log(fw::LogLevel::Debug);
  // One object takes all four calls because it compares each frame with the one it saw before. The
  // returned pair says whether the dimensions and then the ray inputs were logged.
  RayInputLog state;
  const ViewDimensions view{{0, 0, 1280, 720}, {1280, 720}, std::nullopt};
  // The first call has nothing to compare with, so both parts are logged even though the inputs
  // are empty.
  EXPECT_EQ(state.observe({view}, {}), (std::pair<bool, bool>{true, true}));
  EXPECT_EQ(state.observe({view}, {}), (std::pair<bool, bool>{false, false}));
  ViewDimensions resized = view;
  resized.viewport = {0, 0, 1920, 1080};
  resized.main_texture = {1920, 1080};
  EXPECT_EQ(state.observe({resized}, {}), (std::pair<bool, bool>{true, false}));
  // The two parts are tracked apart: the resize above logged only dimensions, and turning depth on
  // with the same view logs only inputs.
  EXPECT_EQ(state.observe({resized}, {.depth = true}), (std::pair<bool, bool>{false, true}));
  // Dimensions were logged on calls one and three, inputs on calls one and four, which makes two
  // of each.
  EXPECT_EQ(log.count("Native render view dimensions"), 2u);
  EXPECT_EQ(log.count("Raylit ray inputs"), 2u);
  // The viewport prints as x, y, width, height. The view's third member is empty and leaves
  // nothing in the text.
  EXPECT_EQ(dimensions_text({resized}), "[(viewport 0 0 1920 1080, main 1920x1080)]");
}

// ---------------------------------------------------------------- panes and reflection geometry

struct SurfaceApp {
  fw::App app = testing::asset_app();
  SurfaceApp() {
    graphics::SceneGraphics scene;
    scene.ray_traced_reflections = true;
    app.insert_resource(scene);
    app.insert_resource(NativeRaylit{});
    uploads::StreamMeshBudget budget;
    budget.ray_copies.emplace();
    app.insert_resource(std::move(budget));
    // Chained, so the panes are swapped before the geometry is registered in every update, and the
    // tests do not depend on scheduling order.
    app.add_systems(fw::PostUpdate{}, fw::chain(fw::system("panes", &swap_glass_panes),
                                                fw::system("geometry", &register_reflection_geometry)));
  }
  // Changes just the setting; its effect on entities shows after the next update.
  void flag(bool on) { app.world().resource_mut<graphics::SceneGraphics>().write().ray_traced_reflections = on; }
  // Adds a new triangle on every call, so entities spawned with it do not share a mesh handle.
  fw::Handle<fw::Mesh> mesh() { return app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(testing::triangle_mesh()); }
  std::size_t children_of(fw::Entity e) {
    std::size_t n = 0;
    auto state = app.world().query<const fw::ChildOf&>();
    fw::Query<const fw::ChildOf&> q(app.world(), state, {}, app.world().change_tick());
    for (const fw::ChildOf& c : q) n += c.parent == e;
    return n;
  }
};

TEST(RayGlassPanes, a_loading_glass_waits_and_panes_swap_and_restore_with_the_flag) {
  SurfaceApp t;
  const fw::Handle<fw::Mesh> mesh = t.mesh();
  auto& standard = t.app.world().resource_mut<fw::Assets<lit_renderer::StandardMaterial>>().write();
  // A reserved handle has an id but no asset behind it, which stands for a glass material still
  // loading.
  const fw::Handle<lit_renderer::StandardMaterial> glass = standard.reserve_handle();
  const fw::Entity window = t.app.world().spawn(fw::Mesh3d{mesh}, world::ArchitecturalGlass{glass}).id();
  t.app.update();
  EXPECT_EQ(t.app.world().get<RayPane>(window), nullptr);
  lit_renderer::StandardMaterial m;
  m.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
  // Filling the reserved id plays the part of the load finishing. The window's own components do
  // not change, so the system has to notice the asset itself.
  t.app.world().resource_mut<fw::Assets<lit_renderer::StandardMaterial>>().write().insert(glass.id(), m);
  t.app.update();
  const RayPane* pane = t.app.world().get<RayPane>(window);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->mesh, mesh);
  // The window gives up its mesh while the child shows it, so the glass is not drawn twice.
  // RayPane keeps the original handle for the way back.
  EXPECT_EQ(t.app.world().get<fw::Mesh3d>(window), nullptr);
  // Copied out because turning the flag off removes RayPane, after which the pointer must not be
  // read.
  const fw::Entity child = pane->pane;
  ASSERT_NE(t.app.world().get<fw::Mesh3d>(child), nullptr);
  const auto* pane_material = t.app.world().get<lit_renderer::MeshMaterial3d<ReflectionsMaterial>>(child);
  ASSERT_NE(pane_material, nullptr);
  const ReflectionsMaterial* made = t.app.world().resource<fw::Assets<ReflectionsMaterial>>().get(pane_material->id());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->base.perceptual_roughness, 0.13f);
  // The source glass blends, but its pane is masked: just fragments with alpha below 0.001 are
  // dropped.
  EXPECT_EQ(made->base.alpha_mode, lit_renderer::AlphaMode::mask(0.001f));
  EXPECT_EQ(made->extension.response, (fw::Vec4{0, 0, 0, 1}));
  EXPECT_EQ(made->extension.optics, (fw::Vec4{-1.0f, 1.52f, 0.44f, 0.0f}));
  t.flag(false);
  t.app.update();
  EXPECT_EQ(t.app.world().get<RayPane>(window), nullptr);
  ASSERT_NE(t.app.world().get<fw::Mesh3d>(window), nullptr);
  // The window gets the very handle it started with, not a copy of the mesh, and the pane entity
  // is despawned rather than merely detached.
  EXPECT_EQ(t.app.world().get<fw::Mesh3d>(window)->handle, mesh);
  EXPECT_FALSE(t.app.world().get_entity(child).has_value());
}

ReflectionsMaterial reflections(lit_renderer::OpaqueRendererMethod method, fw::Vec4 optics, fw::Vec4 response) {
  ReflectionsMaterial m;
  m.base.opaque_render_method = method;
  m.extension.optics = optics;
  m.extension.response = response;
  return m;
}

TEST(RayReflectionGeometry, classes_hidden_cars_forward_streets_and_the_debug_line) {
  SurfaceApp t;
  fw::testing::LogCapture log(fw::LogLevel::Debug);
  auto& store = t.app.world().resource_mut<fw::Assets<ReflectionsMaterial>>().write();
  using M = lit_renderer::OpaqueRendererMethod;
  // Paint and car glass differ here in nothing but the fourth response component, 0 against 1, so
  // that value has to tell them apart. Wet ground uses -1.
  const auto paint = store.add(reflections(M::Deferred, {0, 1.5f, 1, 0}, {1, 1, 1, 0}));
  const auto car_glass = store.add(reflections(M::Deferred, {0, 1.5f, 1, 0}, {1, 1, 1, 1}));
  const auto wet = store.add(reflections(M::Deferred, {0, 0, 0, 0}, {1, 1, 1, -1}));
  // Same vectors as the wet ground, so the forward method alone is what keeps this street out.
  const auto forward_street = store.add(reflections(M::Forward, {0, 0, 0, 0}, {1, 1, 1, -1}));
  // Window glass is drawn forward; the city look's mark makes it traced.
  windows::InteriorMaterial interior;
  interior.base.opaque_render_method = M::Forward;
  interior.extension.ray_traced_reflections = true;
  const auto window = t.app.world().resource_mut<fw::Assets<windows::InteriorMaterial>>().write().add(interior);
  // Differs from the window above only in lacking the mark, which shows that the mark, not the
  // material type, admits forward glass.
  windows::InteriorMaterial unmarked;
  unmarked.base.opaque_render_method = M::Forward;
  const auto plain_window = t.app.world().resource_mut<fw::Assets<windows::InteriorMaterial>>().write().add(unmarked);
  // Templated on the material's asset type, so reflection and interior materials are spawned the
  // same way, visible from the start.
  const auto spawn = [&]<class A>(const fw::Handle<A>& material) {
    return t.app.world()
        .spawn(fw::Mesh3d{t.mesh()}, lit_renderer::MeshMaterial3d<A>{material}, fw::InheritedVisibility::VISIBLE)
        .id();
  };
  const fw::Entity car = spawn(paint);
  spawn(car_glass);
  spawn(wet);
  const fw::Entity street = spawn(forward_street);
  spawn(window);
  const fw::Entity plain_glass = spawn(plain_window);
  t.app.update();
  EXPECT_EQ(t.app.world().get<RayChild>(street), nullptr);
  EXPECT_EQ(t.app.world().get<RayChild>(plain_glass), nullptr);
  // Held in a local so that begin, end and the found iterator belong to the same container.
  const auto records = log.records();
  const auto line = std::find_if(records.begin(), records.end(),
                                 [](const auto& r) { return r.message == "Registered ray-traced reflection geometry"; });
  ASSERT_NE(line, records.end());
  // Six entities were spawned and four are counted; the forward street and the unmarked window are
  // left out. The vector comparison also fixes the order of the fields.
  EXPECT_EQ(line->fields, (std::vector<std::pair<std::string, std::string>>{
                              {"paint", "1"}, {"car_glass", "1"}, {"building_glass", "1"}, {"wet_ground", "1"}}));
  const RayChild* first = t.app.world().get<RayChild>(car);
  ASSERT_NE(first, nullptr);
  // Kept by value, since hiding the car removes RayChild and leaves the pointer above unusable.
  const fw::Entity old_child = first->child;
  EXPECT_NE(t.app.world().get<RaytracingMesh3d>(old_child), nullptr);
  // The car wears a ReflectionsMaterial, but its traced child carries a plain StandardMaterial.
  EXPECT_NE(t.app.world().get<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>(old_child), nullptr);
  EXPECT_EQ(t.app.world().get<fw::Mesh3d>(old_child), nullptr);  // traced only, never drawn
  // Hidden: the child goes; shown again: a new one, counted again.
  t.app.world().entity(car).insert(fw::InheritedVisibility::HIDDEN);
  t.app.update();
  EXPECT_EQ(t.app.world().get<RayChild>(car), nullptr);
  EXPECT_FALSE(t.app.world().get_entity(old_child).has_value());
  // Started after the hiding update, so it holds just what showing the car again logs.
  fw::testing::LogCapture again(fw::LogLevel::Debug);
  t.app.world().entity(car).insert(fw::InheritedVisibility::VISIBLE);
  t.app.update();
  ASSERT_NE(t.app.world().get<RayChild>(car), nullptr);
  EXPECT_NE(t.app.world().get<RayChild>(car)->child, old_child);
  const auto later = again.records();
  const auto counted = std::find_if(later.begin(), later.end(),
                                    [](const auto& r) { return r.message == "Registered ray-traced reflection geometry"; });
  ASSERT_NE(counted, later.end());
  EXPECT_EQ(counted->fields[0], (std::pair<std::string, std::string>{"paint", "1"}));
  // An unchanged frame registers nothing new.
  fw::testing::LogCapture quiet(fw::LogLevel::Debug);
  t.app.update();
  EXPECT_EQ(quiet.count("Registered ray-traced reflection geometry"), 0u);
}

}  // namespace
}  // namespace kelvo::game::ray_surfaces
