// Body paint: which surfaces take it, the base colour that paints a
// vertex-coloured surface, and the paint written into a mounted car's
// materials. The drawn side (a painted generated car read back from the
// Vulkan device) is in the game shaders' GPU suite.

#include "kelvo/game/vehicle/vehicle_materials.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fw/ecs/world.hpp"
#include "kelvo/game/vehicle/vehicle_optics.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"

namespace kelvo::game::vehicle {
namespace {

using render_assets::SurfaceResponse;
using Paint = std::optional<std::array<std::uint8_t, 3>>;

// The sRGB transfer of one byte, written out here so that the checks do
// not lean on the conversion they check.
double linear(std::uint8_t byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

fw::Mesh coloured(std::vector<fw::Vec4> colours) {
  fw::Mesh m;
  m.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::move(colours)));
  return m;
}

SurfaceResponse coated(float a = 0.3f) {
  return {.part_roughness = 0.3f, .part_metallic = 0.8f, .response_a = a, .response_b = 0.3f, .response_c = 1.0f,
          .response_d = 1.5f};
}

TEST(VehiclePaint, only_coated_class_0_variant_0_surfaces_that_are_neither_glass_nor_lens_take_paint) {
  struct Case {
    std::string name;
    SurfaceResponse r;
    bool paint;
  };
  auto of = [](auto change) {
    SurfaceResponse r = coated();
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"coated shell", coated(), true},
      {"coat at the 0.2 edge", coated(0.2f), false},
      // A class names a lamp's optics: a shell authored with one is no paint.
      {"optical class 1", of([](SurfaceResponse& r) { r.class_ = 1; }), false},
      {"lamp variant", of([](SurfaceResponse& r) { r.variant = 1; }), false},
      {"glass", of([](SurfaceResponse& r) { r.flag_7 = 1; }), false},
      {"lens", of([](SurfaceResponse& r) { r.response_d = 1.49f; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_paint_surface(c.r), c.paint) << c.name;
}

TEST(VehiclePaint, the_paint_over_the_surfaces_average_vertex_colour_gives_back_the_linear_paint) {
  // Two vertices averaging (0.6, 0.1, 0.1), as the generated cars' shells.
  const fw::Mesh red = coloured({{0.7f, 0.05f, 0.15f, 1.0f}, {0.5f, 0.15f, 0.05f, 1.0f}});
  struct Case {
    std::string name;
    Paint paint;
    const fw::Mesh* mesh;
    std::array<double, 3> average;  // what the shader multiplies the base colour by
  };
  const fw::Mesh no_colours;
  const fw::Mesh black_blue = coloured({{0.5f, 0.5f, 0.0f, 1.0f}});
  const std::vector<Case> cases = {
      {"orange over the red shell", std::array<std::uint8_t, 3>{255, 128, 0}, &red, {0.6, 0.1, 0.1}},
      {"blue over a shell without blue", std::array<std::uint8_t, 3>{0, 0, 64}, &black_blue, {0.5, 0.5, 1.5259e-5}},
      {"a mesh without colours", std::array<std::uint8_t, 3>{10, 200, 30}, &no_colours, {1, 1, 1}},
      {"no mesh", std::array<std::uint8_t, 3>{10, 200, 30}, nullptr, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    const fw::LinearRgba got = paint_colour(c.paint, c.mesh);
    const double channels[3] = {got.red, got.green, got.blue};
    for (int i = 0; i < 3; ++i) {
      const double want = linear((*c.paint)[static_cast<std::size_t>(i)]);
      EXPECT_NEAR(channels[i] * c.average[static_cast<std::size_t>(i)], want, 1e-5 * std::max(1.0, want))
          << c.name << " channel " << i;
    }
    EXPECT_EQ(got.alpha, 1.0f) << c.name;
  }
  // The divided channels go far above 1 and stay there.
  const fw::LinearRgba orange = paint_colour(std::array<std::uint8_t, 3>{255, 128, 0}, &red);
  EXPECT_GT(orange.red, 1.6f);
  EXPECT_GT(orange.green, 2.1f);
  EXPECT_EQ(paint_colour(std::nullopt, &red), (fw::LinearRgba{1, 1, 1, 1}));
}

// A player's car of three parts, mounted the way the assembly mounts it:
// a coated shell with vertex colours, a lamp and a window.
struct PaintRig {
  fw::Assets<fw::Image> images;
  fw::Assets<VehicleMaterial> materials;
  fw::Assets<fw::Mesh> meshes;
  VehicleMaterials vm;
  fw::World world;
  fw::CommandQueue queue;
  std::vector<fw::Handle<fw::Mesh>> parts;
  std::vector<SurfaceResponse> responses;
  std::vector<std::shared_ptr<const impact_surfaces::PartSurfaceMesh>> surfaces;

  explicit PaintRig(MountMode mode) {
    add(coated(), {{0.6f, 0.1f, 0.1f, 1.0f}});
    add({.part_roughness = 0.3f, .response_c = 1.0f, .response_d = 1.5f, .variant = 2}, {{1.0f, 1.0f, 0.9f, 1.0f}});
    add({.part_roughness = 0.1f, .response_c = 0.1f, .response_d = 1.5f, .flag_7 = 1}, {{0.2f, 0.3f, 0.35f, 1.0f}});
    fw::Commands commands(queue, world.entities());
    const fw::Entity car = commands.spawn_empty().id();
    MountOptions options;
    options.mode = mode;
    EXPECT_TRUE(mount_vehicle_meshes(vm, commands, car, {images, materials, meshes}, {parts, &responses, surfaces},
                                     options));
    world.apply_commands(queue);
  }
  void add(const SurfaceResponse& r, std::vector<fw::Vec4> colours) {
    parts.push_back(meshes.add(coloured(std::move(colours))));
    responses.push_back(r);
    surfaces.push_back(nullptr);
  }
  fw::LinearRgba base(std::size_t part) const {
    return materials.get(vm.materials.at(PartKey{.mesh = parts[part].id()}).material)->base.base_color.to_linear();
  }
  std::size_t modified_events() {
    std::size_t n = 0;
    for (const auto& e : materials.queued_events()) n += e.kind == fw::AssetEventKind::Modified;
    materials.queued_events().clear();
    return n;
  }
};

TEST(VehiclePaint, a_paint_colours_only_the_shell_of_the_players_car_and_none_restores_white) {
  PaintRig rig(MountMode::Deformable);
  const fw::LinearRgba lamp = rig.base(1), window = rig.base(2);
  (void)rig.modified_events();

  apply_paint(rig.vm, std::array<std::uint8_t, 3>{255, 128, 0}, rig.meshes, rig.materials);
  // What the shader draws: the base colour times the vertex colour, the
  // paint in linear light, channels above 1 kept on the way.
  const fw::LinearRgba shell = rig.base(0);
  EXPECT_NEAR(shell.red * 0.6, linear(255), 1e-5);
  EXPECT_NEAR(shell.green * 0.1, linear(128), 1e-5);
  EXPECT_NEAR(shell.blue * 0.1, 0.0, 1e-6);
  EXPECT_EQ(rig.base(1), lamp);
  EXPECT_EQ(rig.base(2), window);
  EXPECT_EQ(rig.modified_events(), 1u);

  // The same paint again changes nothing.
  apply_paint(rig.vm, std::array<std::uint8_t, 3>{255, 128, 0}, rig.meshes, rig.materials);
  EXPECT_EQ(rig.modified_events(), 0u);

  apply_paint(rig.vm, std::nullopt, rig.meshes, rig.materials);
  EXPECT_EQ(rig.base(0), (fw::LinearRgba{1, 1, 1, 1}));
  EXPECT_EQ(rig.modified_events(), 1u);
}

TEST(VehiclePaint, parts_mounted_as_plain_or_peer_parts_are_not_painted) {
  for (const MountMode mode : {MountMode::Plain, MountMode::Peer}) {
    PaintRig rig(mode);
    const fw::LinearRgba before = rig.base(0);
    apply_paint(rig.vm, std::array<std::uint8_t, 3>{255, 128, 0}, rig.meshes, rig.materials);
    EXPECT_EQ(rig.base(0), before) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace kelvo::game::vehicle
