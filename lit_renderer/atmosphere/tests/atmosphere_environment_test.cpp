// The sky probe's set-up: sizes rounded up to powers of two (with the
// warning only when they change), the zeroed six-layer cube image, the two
// components it gives the entity and their replacement and removal, and
// the probe pass's workgroups rounded up for faces under 8 texels.

#include "kelvo/lit_renderer/atmosphere/atmosphere_environment.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/world.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The image assets go in before any light is spawned, because the set-up's image is looked up
// there. The tests flush after each spawn, insert or removal and read the components only then.
struct ProbeWorld {
  fw::World world;
  ProbeWorld() {
    world.insert_resource(fw::Assets<fw::Image>{});
    fw::add_observer(world, &setup_atmosphere_environment_map);
    fw::add_observer(world, &clear_atmosphere_environment_map);
  }
};

// Each axis is rounded by itself: 500 and 300 both become 512, and in {0, 1} the 0 is raised to 1
// while the 1 stays.
TEST(AtmosphereEnvironmentMap, sizes_round_up_to_powers_of_two_and_warn_only_when_they_change) {
  const struct {
    fw::UVec2 requested, used;
    const char* warning;
  } rows[] = {
      {{512, 512}, {512, 512}, nullptr},
      {{500, 300}, {512, 512}, "Non-power-of-two AtmosphereEnvironmentMapLight size [500, 300], correcting to [512, 512]"},
      {{0, 1}, {1, 1}, "Non-power-of-two AtmosphereEnvironmentMapLight size [0, 1], correcting to [1, 1]"},
      {{128, 128}, {128, 128}, nullptr},
  };
  for (const auto& r : rows) {
    ProbeWorld w;
    // A capture per row keeps one row's warning out of the next row's count.
    fw::testing::LogCapture log(fw::LogLevel::Warn);
    fw::AtmosphereEnvironmentMapLight light;
    light.intensity = 0.78f;
    light.size = r.requested;
    const fw::Entity e = w.world.spawn(light).id();
    w.world.flush();
    const auto* map = w.world.get<AtmosphereEnvironmentMap>(e);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size.x, r.used.x);
    EXPECT_EQ(map->size.y, r.used.y);
    const fw::Image* image = w.world.resource<fw::Assets<fw::Image>>().get(map->environment_map.id());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size().width, r.used.x);
    EXPECT_EQ(image->size().height, r.used.y);
    EXPECT_EQ(image->size().depth_or_array_layers, 6u);
    EXPECT_EQ(image->texture_descriptor.format, fw::TextureFormat::Rgba16Float);
    ASSERT_TRUE(image->data.has_value());
    // Rgba16Float takes 8 bytes a texel (four 2-byte halves), so the 512 x 512 row expects 512 *
    // 512 * 6 * 8 = 12,582,912 bytes.
    EXPECT_EQ(image->data->size(), std::size_t{r.used.x} * r.used.y * 6 * 8);
    // ASSERT ends the test at the first non-zero byte; EXPECT could log millions of failures.
    for (std::uint8_t b : *image->data) ASSERT_EQ(b, 0);
    ASSERT_TRUE(image->texture_view_descriptor.has_value());
    EXPECT_EQ(image->texture_view_descriptor->dimension, fw::TextureViewDimension::Cube);
    const auto* generated = w.world.get<fw::GeneratedEnvironmentMapLight>(e);
    ASSERT_NE(generated, nullptr);
    // Both components must name the same image, or the light would be generated from a cube other
    // than the one kept for the probe.
    EXPECT_EQ(generated->environment_map.id(), map->environment_map.id());
    EXPECT_EQ(generated->intensity, 0.78f);
    const auto messages = log.messages();
    if (r.warning) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], r.warning);
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST(AtmosphereEnvironmentMap, inserting_again_replaces_the_image_and_removing_the_light_clears_all_three) {
  ProbeWorld w;
  fw::AtmosphereEnvironmentMapLight light;
  light.size = {16, 16};
  const fw::Entity e = w.world.spawn(light).id();
  w.world.flush();
  // The id is copied out because the second insert replaces the component this pointer leads to.
  const fw::AssetId<fw::Image> first = w.world.get<AtmosphereEnvironmentMap>(e)->environment_map.id();
  // Put in by hand so that inserting the light again has an old EnvironmentMapLight to clear.
  w.world.insert(e, fw::EnvironmentMapLight{});
  light.size = {32, 32};
  w.world.insert(e, light);
  w.world.flush();
  const auto* map = w.world.get<AtmosphereEnvironmentMap>(e);
  ASSERT_NE(map, nullptr);
  EXPECT_NE(map->environment_map.id(), first);
  EXPECT_EQ(map->size.x, 32u);
  EXPECT_FALSE(w.world.contains<fw::EnvironmentMapLight>(e));
  (void)w.world.remove<fw::AtmosphereEnvironmentMapLight>(e);
  w.world.flush();
  EXPECT_FALSE(w.world.contains<AtmosphereEnvironmentMap>(e));
  EXPECT_FALSE(w.world.contains<fw::GeneratedEnvironmentMapLight>(e));
}

// A group covers 8 x 8 texels: 9 texels need 2 groups and 128 need 16. Division that rounds down
// would give 0 groups for a 4-texel face and draw nothing. z stays 6, one layer of groups per cube
// face.
TEST(AtmosphereEnvironmentMap, probe_workgroups_round_up_so_small_faces_are_drawn) {
  const struct {
    std::uint32_t size, groups;
  } rows[] = {{1, 1}, {2, 1}, {4, 1}, {8, 1}, {9, 2}, {128, 16}};
  for (const auto& r : rows) {
    const fw::UVec3 g = environment_probe_workgroups({r.size, r.size});
    EXPECT_EQ(g.x, r.groups) << r.size;
    EXPECT_EQ(g.y, r.groups) << r.size;
    EXPECT_EQ(g.z, 6u);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
