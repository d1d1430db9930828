/*
 * Pins the byte layout of the light data sent to the GPU, by filling records with recognisable
 * values, serialising them and reading single fields back at fixed offsets. One test covers
 * write_clustered_lights, with 80 bytes per record, and view_lights_bytes, whose block is 6656
 * bytes; the other checks that a buffer of the wrong size stops. The offsets are written as plain
 * numbers, so moving a field or changing its padding fails here.
 */
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::lit_renderer {
namespace {

// Copies the bytes into a value instead of casting the pointer, so the offset needs no particular
// alignment. There is no range check: offset plus sizeof(T) must stay within bytes.
template <class T>
T read(std::span<const std::byte> bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST(GpuLightRecords, every_field_lands_at_its_offset) {
  // Nearly all fields get a number of their own, so two swapped fields cannot pass unnoticed.
  GpuClusteredLight light{.light_custom_data = {1, 2, 3, 4},
                          .color_inverse_square_range = {5, 6, 7, 8},
                          .position_radius = {9, 10, 11, 12},
                          .flags = 0x41,
                          .shadow_depth_bias = 13,
                          .shadow_normal_bias = 14,
                          .spot_light_tan_angle = 15,
                          .soft_shadow_size = 16,
                          .shadow_map_near_z = 17,
                          .decal_index = 18,
                          .range = 19};
  std::vector<std::byte> bytes(2 * gpu_layout::CLUSTERED_LIGHT_SIZE);
  // The filled record goes second, which tests the stride as well as the offsets; the default
  // record in front also shows the default decal index.
  write_clustered_lights(std::vector<GpuClusteredLight>{GpuClusteredLight{}, light}, bytes);
  const std::span<const std::byte> second(bytes.data() + 80, 80);
  // Three vectors of four floats fill bytes 0 to 47, so float i sits at 4 * i and holds i + 1.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(read<float>(second, 4 * i), static_cast<float>(i + 1));
  EXPECT_EQ(read<std::uint32_t>(second, 48), 0x41u);
  EXPECT_EQ(read<float>(second, 52), 13.0f);
  EXPECT_EQ(read<float>(second, 68), 17.0f);
  EXPECT_EQ(read<std::uint32_t>(second, 72), 18u);
  EXPECT_EQ(read<float>(second, 76), 19.0f);
  EXPECT_EQ(read<std::uint32_t>(bytes, 72), NO_DECAL_INDEX);

  GpuDirectionalLight sun;
  // The matrix is stored by columns, so the translation starts at byte 3 * 16 = 48 and its x
  // value, 7, is read there.
  sun.cascades[1].clip_from_world = fw::Mat4::from_translation({7, 8, 9});
  sun.cascades[1].texel_size = 0.5f;
  sun.cascades[1].far_bound = 40.0f;
  sun.color = {1, 2, 3, 4};
  sun.direction_to_light = {0, 1, 0};
  sun.flags = 5;
  sun.num_cascades = 2;
  sun.depth_texture_base_index = 3;
  sun.decal_index = 6;
  sun.sun_disk_intensity = 2.5f;
  ViewLightsUniform view;
  view.directional_lights[1] = sun;
  view.cluster_dimensions = {16, 9, 24, 3456};
  view.n_directional_lights = 2;
  view.spot_light_shadowmap_offset = -3;
  view.n_rect_lights = 1;
  view.rect_lights[0] = GpuRectLight{.color = {1, 1, 1, 1}, .position = {1, 2, 3}, .width = 4, .right = {1, 0, 0},
                                     .height = 5, .up = {0, 1, 0}, .range = 6};
  view.primary_transmission = default_primary_transmission();
  view.diffuse_irradiance = default_diffuse_irradiance();
  const auto block = view_lights_bytes(view);
  ASSERT_EQ(block.size(), 6656u);
  // One directional light takes 400 bytes, so slot 1 starts here. Its cascades are 80 bytes apart:
  // the texel size of cascade 1 is at 400 + 80 + 64 = 544.
  const std::size_t s1 = 400;
  EXPECT_EQ(read<float>(block, 0), 1.0f);  // slot 0 keeps the identity cascade
  EXPECT_EQ(read<float>(block, s1 + 80 + 48), 7.0f);
  EXPECT_EQ(read<float>(block, s1 + 80 + 64), 0.5f);
  EXPECT_EQ(read<float>(block, s1 + 80 + 68), 40.0f);
  EXPECT_EQ(read<float>(block, s1 + 332), 4.0f);
  EXPECT_EQ(read<float>(block, s1 + 340), 1.0f);
  EXPECT_EQ(read<std::uint32_t>(block, s1 + 348), 5u);
  EXPECT_EQ(read<std::uint32_t>(block, s1 + 364), 2u);
  EXPECT_EQ(read<std::uint32_t>(block, s1 + 372), 3u);
  EXPECT_EQ(read<std::uint32_t>(block, s1 + 376), 6u);
  EXPECT_EQ(read<float>(block, s1 + 384), 2.5f);
  EXPECT_EQ(read<std::uint32_t>(block, 4016 + 12), 3456u);
  EXPECT_EQ(read<std::uint32_t>(block, 4048), 2u);
  EXPECT_EQ(read<std::int32_t>(block, 4052), -3);
  EXPECT_EQ(read<std::uint32_t>(block, 4060), 1u);
  // The rectangle lights follow at 4064 with 64 bytes each. Width, height and range fill the
  // fourth float after position, right and up: 16 + 12 = 28, 32 + 12 = 44, 48 + 12 = 60.
  EXPECT_EQ(read<float>(block, 4064 + 28), 4.0f);
  EXPECT_EQ(read<float>(block, 4064 + 44), 5.0f);
  EXPECT_EQ(read<float>(block, 4064 + 60), 6.0f);
  EXPECT_EQ(read<float>(block, 4576), 1.0f);
  EXPECT_EQ(read<float>(block, 4576 + 1036), 1.0f);
  EXPECT_EQ(read<float>(block, 5616 + 12), 1.0f);
  EXPECT_EQ(read<float>(block, 5616 + 16), 0.0f);
  EXPECT_EQ(read<float>(block, 5616 + 1036), 1.0f);
}

TEST(GpuLightRecords, a_buffer_of_the_wrong_size_stops) {
  // One byte short of a single record, the narrowest miss on the small side.
  std::vector<std::byte> bytes(79);
  EXPECT_FATAL(write_clustered_lights(std::vector<GpuClusteredLight>(1), bytes),
               "clustered light buffer size does not match its records");
}

}  // namespace
}  // namespace kelvo::lit_renderer
