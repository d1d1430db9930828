// The render-scale surface on the Vulkan device: a lit ground drawn by the
// managed camera through the offscreen image and the engine's present
// camera must come out as bright as the same ground drawn straight into
// the target. The present camera stretches an already finished picture, so
// any curve or exposure it adds shows here as a darker or brighter ground.
// PNGs of both frames land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "fw/ecs/system.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "fw/window/window.hpp"
#include "kelvo/engine/core/engine_plugin.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

// Mesa's CPU device keeps blocks of its own past the device's end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\nleak:libLLVM-15.so\n"; }

namespace kelvo::engine {
namespace {

using render_passes::testing::HalfTexel;
using lit_renderer::testing::LitApp;

constexpr std::uint32_t W = 128, H = 96;
constexpr std::uint32_t FRAMES = 6;
// The offscreen image is 8-bit sRGB and resampled from 109 × 82 to the
// target, itself 8-bit sRGB: two steps of 8 bits near the ground's level
// plus the resampling of a nearly flat ground stay below 3 % per pixel and
// 1 % on the mean; a second tonemapping curve moves it by far more.
constexpr double PIXEL_TOLERANCE = 0.03, MEAN_TOLERANCE = 0.01;
// Rows from here down see only ground (the horizon is at mid-height).
constexpr std::uint32_t GROUND_ROW = H * 5 / 8;

double luminance(const HalfTexel& t) { return 0.2126 * t.r + 0.7152 * t.g + 0.0722 * t.b; }

double srgb_to_linear(std::uint8_t byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// How the profiles change the scene while they are selected in turn.
struct ProfileSteps {
  std::vector<QualityProfile> profiles;  // none: the controller's own
  bool profile_aa = false;               // the camera takes each profile's anti-aliasing
  // From Power on the renderer's default opaque method is deferred, as the
  // game's is once screen-space reflections are wanted (it never goes back).
  bool deferred_from_power = false;
};

// Runs the frames, each profile of `steps` in turn selected for its own
// frames, then reads `target` (8-bit sRGB, like the window's swap chain)
// back as linear texels; empty where nothing draws.
std::vector<HalfTexel> draw_into(LitApp& lit, const fw::Handle<fw::Image>& target, const ProfileSteps& steps) {
  lit.start();
  for (std::size_t step = 0; step < std::max<std::size_t>(steps.profiles.size(), 1); ++step) {
    if (!steps.profiles.empty()) {
      const QualityProfile p = steps.profiles[step];
      lit.app.world().resource_mut<DynamicQualityController>().write().select(p, QualityProfile::Auto);
      if (steps.deferred_from_power && p == QualityProfile::Power)
        lit.app.insert_resource(lit_renderer::DefaultOpaqueRendererMethod{lit_renderer::OpaqueRendererMethod::Deferred});
    }
    for (std::uint32_t i = 0; i < FRAMES; ++i) lit.app.update();
  }
  auto& readback = lit.app.world().resource_mut<lit_renderer::testing::LitAppReadback>().write();
  readback.data.reset();
  readback.request = target;
  for (int i = 0; i < 8 && !lit.app.world().resource<lit_renderer::testing::LitAppReadback>().data; ++i)
    lit.app.update();
  std::vector<HalfTexel> out;
  const auto& data = lit.app.world().resource<lit_renderer::testing::LitAppReadback>().data;
  if (!data || !LitApp::drawing()) return out;
  const std::size_t pitch = (std::size_t{W} * 4 + 255) / 256 * 256;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::byte* t = data->data() + y * pitch + std::size_t{x} * 4;
      out.push_back(HalfTexel{float(srgb_to_linear(std::uint8_t(t[0]))), float(srgb_to_linear(std::uint8_t(t[1]))),
                              float(srgb_to_linear(std::uint8_t(t[2]))), float(std::uint8_t(t[3])) / 255.0f});
    }
  return out;
}

// The ground under a high sun, seen from 2 m up looking at the horizon.
// Through the surface, `steps` selects the profiles in turn.
std::vector<HalfTexel> draw(bool through_surface, const ProfileSteps& steps = {}, const char* png = nullptr) {
  LitApp lit(W, H);
  // The window's kind of target: an 8-bit sRGB image. A camera drawing into
  // a float target would not tonemap in its shaders at all.
  fw::Image image = fw::Image::new_target_texture(W, H, fw::TextureFormat::Rgba8UnormSrgb);
  image.texture_descriptor.usage = image.texture_descriptor.usage | fw::texture_usages::COPY_SRC;
  const fw::Handle<fw::Image> target = lit.images().add(std::move(image));
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 40.0f});
  fw::Transform sun;
  sun.rotation = fw::Quat::from_rotation_x(-1.2f);
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 1800.0f, .shadows_enabled = false}, sun);
  lit_renderer::StandardMaterial ground;
  ground.base_color = fw::Color::linear_rgb(0.5f, 0.45f, 0.4f);
  ground.perceptual_roughness = 1.0f;
  ground.metallic = 0.0f;
  // The scene's own material draws forward whatever the default, as the
  // city's forward surfaces do: only the surface's present quad is left to
  // follow the renderer's default.
  if (steps.deferred_from_power) ground.opaque_render_method = lit_renderer::OpaqueRendererMethod::Forward;
  fw::Transform flat;
  flat.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  lit.spawn_mesh(fw::Rectangle{{200.0f, 200.0f}}.mesh(), ground, flat);
  fw::EntityWorldMut camera = lit.spawn_camera(fw::Transform::from_xyz(0.0f, 2.0f, 0.0f));
  if (!through_surface) {
    camera.get_mut<fw::Camera>()->write().target = fw::render_target::Image{target, 1.0f};
  } else {
    // The managed camera draws into the window; the surface takes it
    // offscreen, and the present camera it makes is turned to the target.
    camera.get_mut<fw::Camera>()->write().target = fw::render_target::Window{fw::WindowRef::primary()};
    camera.insert(DrovanCameraQuality{});
    if (steps.profile_aa) {
      camera.insert(ProfileAntiAliasing{});
      lit.app.add_systems(fw::Update{}, fw::system("profile anti-aliasing", &assign_profile_anti_aliasing));
      lit.app.add_systems(fw::Update{}, fw::SystemConfigs(fw::system("camera anti-aliasing", &apply_camera_anti_aliasing))
                                            .after(fw::system("profile anti-aliasing", &assign_profile_anti_aliasing)));
    }
    fw::Window window;
    window.resolution = fw::WindowResolution(W, H);
    lit.app.world().spawn(std::move(window), fw::PrimaryWindow{});
    lit.app.init_resource<DynamicQualityController>();
    lit.app.init_resource<AppliedQuality>();
    lit.app.init_resource<QualitySurface>();
    lit.app.add_systems(fw::Update{}, fw::system("render scale surface", &update_render_scale_surface));
    lit.app.add_systems(fw::PostUpdate{}, fw::system("present into the test target", [target](fw::World& w) {
                          const QualitySurface& surface = w.resource<QualitySurface>();
                          if (!surface.present_camera) return;
                          auto present = w.get_mut<fw::Camera>(*surface.present_camera);
                          if (present && !std::holds_alternative<fw::render_target::Image>((*present)->target))
                            present->write().target = fw::render_target::Image{target, 1.0f};
                        }));
  }
  std::vector<HalfTexel> got = draw_into(lit, target, steps);
  if (through_surface && !got.empty()) {
    const AppliedQuality& applied = lit.app.world().resource<AppliedQuality>();
    EXPECT_TRUE(applied.render_target_size && applied.render_target_size->first < W)
        << "the surface did not scale the managed camera";
  }
  if (!got.empty())
    render_passes::testing::write_half_texels_png(
        got, W, H,
        std::filesystem::path(KELVO_TEST_PNG_DIR) /
            (png ? png : through_surface ? "render_scale_through_surface.png" : "render_scale_straight.png"));
  return got;
}

TEST(RenderScaleSurfaceGpu, ground_through_the_surface_is_as_bright_as_drawn_straight) {
  const std::vector<HalfTexel> straight = draw(false);
  const std::vector<HalfTexel> scaled = draw(true);
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(straight.size(), std::size_t{W} * H);
  ASSERT_EQ(scaled.size(), std::size_t{W} * H);
  double sum_straight = 0, sum_scaled = 0;
  int bad = 0;
  // Skip a column at each side: the resampled edge texels blend with the
  // border.
  for (std::uint32_t y = GROUND_ROW; y + 1 < H; ++y)
    for (std::uint32_t x = 1; x + 1 < W; ++x) {
      const double a = luminance(straight[y * W + x]), b = luminance(scaled[y * W + x]);
      ASSERT_GT(a, 0.05) << "the straight ground is unlit at (" << x << ", " << y << ")";
      sum_straight += a;
      sum_scaled += b;
      if (std::fabs(b - a) > PIXEL_TOLERANCE * a && bad++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): straight " << a << ", through the surface " << b;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_NEAR(sum_scaled / sum_straight, 1.0, MEAN_TOLERANCE);
  // The sky above the horizon stays the clear colour both ways.
  for (std::uint32_t x = 1; x + 1 < W; ++x) {
    EXPECT_LT(luminance(straight[2 * W + x]), 1e-3);
    EXPECT_LT(luminance(scaled[2 * W + x]), 1e-3);
  }
}

// Eco renders at 0.7 of the window, Power at full size: going to Power
// takes the surface down and gives the camera its window back, and coming
// back to Eco builds the surface anew. The picture after the round trip is
// the one Eco draws from the start: with the camera's anti-aliasing left
// alone, with it following each profile (four samples on Power, none on
// Eco) as the street camera's does, and with the renderer's default opaque
// method turned deferred on Power as the game turns it (the present camera
// has no deferred prepass, so a present quad that followed the default
// never drew and the frame was the present camera's flat clear colour).
TEST(RenderScaleSurfaceGpu, ground_back_on_eco_after_power_matches_ground_drawn_on_eco_throughout) {
  struct Case {
    const char* name;
    bool profile_aa;
    bool deferred_from_power;
  };
  for (const Case& c : {Case{"scale only", false, false}, Case{"scale and anti-aliasing", true, false},
                        Case{"scale, anti-aliasing and a deferred default", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::string(c.profile_aa ? "_aa" : "") + (c.deferred_from_power ? "_deferred" : "");
    const std::vector<HalfTexel> eco =
        draw(true, {{QualityProfile::Eco}, c.profile_aa, c.deferred_from_power}, ("render_scale_eco" + tag + ".png").c_str());
    const std::vector<HalfTexel> back =
        draw(true,
             {{QualityProfile::Balanced, QualityProfile::Eco, QualityProfile::Power, QualityProfile::Eco}, c.profile_aa,
              c.deferred_from_power},
             ("render_scale_eco_power_eco" + tag + ".png").c_str());
    if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
    ASSERT_EQ(eco.size(), std::size_t{W} * H);
    ASSERT_EQ(back.size(), std::size_t{W} * H);
    int bad = 0;
    for (std::uint32_t y = GROUND_ROW; y + 1 < H; ++y)
      for (std::uint32_t x = 1; x + 1 < W; ++x) {
        const double a = luminance(eco[y * W + x]), b = luminance(back[y * W + x]);
        ASSERT_GT(a, 0.05) << "the ground drawn on Eco is unlit at (" << x << ", " << y << ")";
        if (std::fabs(b - a) > PIXEL_TOLERANCE * a && bad++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << "): on Eco " << a << ", back on Eco after Power " << b;
      }
    EXPECT_EQ(bad, 0);
    // A flat frame in the sky's colour would pass the sky rows: the ground
    // rows above hold that.
    for (std::uint32_t x = 1; x + 1 < W; ++x) EXPECT_LT(luminance(back[2 * W + x]), 1e-3) << "sky at x " << x;
  }
}

}  // namespace
}  // namespace kelvo::engine
