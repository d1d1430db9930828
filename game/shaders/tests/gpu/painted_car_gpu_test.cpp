// The player's car painted, drawn through the whole lit renderer on the
// Vulkan device: the generated car body ("sahand-body.ksp", as the city
// asset generator writes it for the game), decoded by the game's loader,
// mounted as the assembly mounts the player's car, painted "#FF8000", and
// lit by one sun that strikes its side well away from the mirror
// direction. The shader multiplies the paint material's base colour by the
// shell's vertex colour, so the shell's side must come out in the paint's
// own linear hue: green over red 0.2158 (the sRGB 0x80 in linear light),
// and no blue. The side's pixels are found by tracing each camera ray to
// the shell's +x face in C++. The PNGs (sRGB-encoded) land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "city_assets.hpp"
#include "fw/color/color.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/materials/material_bindings.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::game {
namespace {

using lit_renderer::testing::LitApp;
using render_passes::testing::HalfTexel;

struct Box {
  fw::Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  fw::Vec3 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
              -std::numeric_limits<float>::max()};
};

Box bounds(const fw::Mesh& mesh) {
  Box b;
  for (const fw::Vec3& p : *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>()) {
    b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
    b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
  }
  return b;
}

fw::Vec3 average_colour(const fw::Mesh& mesh) {
  const auto& colours = *mesh.attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>();
  fw::Vec3 sum{};
  for (const fw::Vec4& c : colours) sum = sum + fw::Vec3{c.x, c.y, c.z};
  return sum / static_cast<float>(colours.size());
}

// The hue of the side's pixels: green and blue over red, each the ratio of
// the channels' sums over the side, and the worst single pixel's distance
// from the paint's ratios.
struct SideHue {
  int pixels = 0;
  double green = 0, blue = 0, red_sum = 0, worst_green = 0, worst_blue = 0;
};

// The frame as the eye sees it: sRGB-encoded, clamped, opaque.
void write_srgb_png(const std::vector<HalfTexel>& texels, std::uint32_t w, std::uint32_t h, const char* file) {
  std::vector<std::uint8_t> png(std::size_t(w) * h * 4, 255);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const float c[3] = {texels[i].r, texels[i].g, texels[i].b};
    for (std::size_t k = 0; k < 3; ++k)
      png[i * 4 + k] = static_cast<std::uint8_t>(fw::linear_to_srgb(std::clamp(c[k], 0.0f, 1.0f)) * 255.0f + 0.5f);
  }
  const std::filesystem::path path = std::filesystem::path(KELVO_TEST_PNG_DIR) / file;
  std::filesystem::create_directories(path.parent_path());
  (void)fw::write_png(fw::Image::create({w, h, 1}, fw::TextureDimension::D2, png, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      path);
}

constexpr double PAINT_GREEN = 0.21586050011389926;  // sRGB 128 / 255 in linear light, over red 1

TEST(PaintedCarGpu, the_generated_cars_shell_draws_in_the_paints_own_hue_and_without_a_paint_in_its_own_colour) {
  const std::string name = "sahand-body.ksp";
  const auto file = tools::city_assets::mesh_file(name);
  ASSERT_TRUE(file);
  auto parsed = world::parse_city_mesh(std::as_bytes(std::span(*file)), world::city_mesh_file_role(name));
  ASSERT_TRUE(parsed.has_value() && parsed->asset.responses);
  const std::vector<render_assets::SurfaceResponse>& responses = *parsed->asset.responses;

  // The shell: the one body-paint surface of the body.
  std::optional<std::size_t> shell;
  for (std::size_t i = 0; i < responses.size(); ++i) {
    if (!vehicle::is_paint_surface(responses[i])) continue;
    ASSERT_FALSE(shell) << "a second paint surface, part " << i;
    shell = i;
  }
  ASSERT_TRUE(shell) << "no part of the generated body takes paint";
  const Box side = bounds(parsed->meshes[*shell]);
  const fw::Vec3 own = average_colour(parsed->meshes[*shell]);
  // Parts standing out past the shell's side (the trim) hide it below
  // their tops.
  float hidden_below = side.lo.y;
  for (std::size_t i = 0; i < parsed->meshes.size(); ++i)
    if (i != *shell && bounds(parsed->meshes[i]).hi.x > side.hi.x + 1e-4f)
      hidden_below = std::max(hidden_below, bounds(parsed->meshes[i]).hi.y);

  const float mid_y = 0.5f * (hidden_below + side.hi.y);
  const fw::Transform eye = fw::Transform::from_xyz(side.hi.x + 6.0f, mid_y, 0.0f).looking_at({0, mid_y, 0}, fw::Vec3::Y);
  constexpr std::uint32_t W = 256, H = 192;
  LitApp lit(W, H);
  lit.app.insert_resource(Weather::Daylight);
  lit.app.insert_resource(graphics::SceneGraphics{});
  lit.app.insert_resource(ViewFocus{});
  lit.app.add_plugins(vehicle_reflections::VehicleReflectionPlugin{});
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 0.0f});
  lit.spawn_camera(eye).insert(fw::Exposure{.ev100 = 0.0f});
  // The sun from above, in front and to the side: 21 degrees between the
  // side's normal and the half vector, far outside the coat's highlight.
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 10.0f},
                fw::Transform::from_xyz(5.0f, 4.0f, 2.0f).looking_at({0, 0, 0}, fw::Vec3::Y));

  fw::World& world = lit.app.world();
  const fw::Handle<fw::Image> views =
      lit.images().add(vehicle_reflections::city_views_image(vehicle_reflections::city_views_texels()));
  std::vector<fw::Handle<fw::Mesh>> parts;
  for (fw::Mesh& m : parsed->meshes) parts.push_back(lit.meshes().add(std::move(m)));
  vehicle::VehicleMaterials vm;
  auto& materials = world.resource_mut<fw::Assets<vehicle::VehicleMaterial>>().write();
  const fw::Entity car = world.spawn(fw::Transform{}, fw::Visibility::Inherited).id();
  {
    fw::Commands commands = world.commands();
    vehicle::MountOptions options;
    options.mode = vehicle::MountMode::Deformable;
    options.city_views = views;
    const vehicle::VehicleMeshSource source{parts, &responses, parsed->asset.part_surfaces};
    ASSERT_TRUE(vehicle::mount_vehicle_meshes(vm, commands, car,
                                              vehicle::MountAssets{lit.images(), materials, lit.meshes()}, source,
                                              options));
  }
  world.flush_commands();

  const auto hue_of = [&](const std::vector<HalfTexel>& got) {
    const fw::Mat4 world_from_clip = lit.clip_from_world(eye).inverse();
    const fw::Vec3 from = eye.translation;
    SideHue hue;
    double g = 0, b = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const float nx = (x + 0.5f) / W * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / H * 2.0f;
        const fw::Vec4 far = world_from_clip * fw::Vec4{nx, ny, 0.01f, 1.0f};
        const fw::Vec3 d = fw::Vec3{far.x / far.w, far.y / far.w, far.z / far.w} - from;
        const float s = (side.hi.x - from.x) / d.x;
        const fw::Vec3 at = from + d * s;
        // Two centimetres in from every edge of the visible side.
        if (at.y < hidden_below + 0.02f || at.y > side.hi.y - 0.02f) continue;
        if (at.z < side.lo.z + 0.02f || at.z > side.hi.z - 0.02f) continue;
        const HalfTexel& t = got[y * W + x];
        ++hue.pixels;
        hue.red_sum += t.r;
        g += t.g;
        b += t.b;
        hue.worst_green = std::max(hue.worst_green, std::fabs(t.g / t.r - PAINT_GREEN));
        hue.worst_blue = std::max(hue.worst_blue, double(t.b / t.r));
      }
    hue.green = g / hue.red_sum;
    hue.blue = b / hue.red_sum;
    return hue;
  };

  // Painted: the base colour times the shell's own colour is the paint.
  vehicle::apply_paint(vm, std::array<std::uint8_t, 3>{255, 128, 0}, lit.meshes(), materials);
  const fw::LinearRgba base =
      materials.get(vm.materials.at(vehicle::PartKey{.mesh = parts[*shell].id()}).material)->base.base_color.to_linear();
  EXPECT_NEAR(base.red * own.x, 1.0, 1e-5);
  EXPECT_NEAR(base.green * own.y, PAINT_GREEN, 1e-5);
  EXPECT_NEAR(base.blue * own.z, 0.0, 1e-6);
  std::vector<HalfTexel> got = lit.draw(6);
  if (!got.empty()) write_srgb_png(got, W, H, "painted_car.png");
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  const SideHue painted = hue_of(got);
  // Tolerances: the sun's light is white and the shell's metal reflects it
  // in its own colour; only the clear coat and the metal's dielectric part
  // add white, under 0.01 of red at this angle. Half floats keep 11 bits.
  ASSERT_GT(painted.pixels, 2400) << "too few side pixels were compared";
  EXPECT_GT(painted.red_sum / painted.pixels, 0.1) << "the lit side is dark";
  EXPECT_NEAR(painted.green, PAINT_GREEN, 0.02);
  EXPECT_LT(painted.blue, 0.02);
  EXPECT_LT(painted.worst_green, 0.03);
  EXPECT_LT(painted.worst_blue, 0.03);

  // No paint: white, so the shell draws in its own colour, blue and green
  // alike over red.
  vehicle::apply_paint(vm, std::nullopt, lit.meshes(), materials);
  got = lit.draw(2);
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  write_srgb_png(got, W, H, "unpainted_car.png");
  const SideHue unpainted = hue_of(got);
  EXPECT_NEAR(unpainted.green, own.y / own.x, 0.02);
  EXPECT_NEAR(unpainted.blue, own.z / own.x, 0.02);
}

}  // namespace
}  // namespace kelvo::game
