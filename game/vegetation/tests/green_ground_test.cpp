// The built-in plant table against the generated city: every tree stands on
// ground the game calls "grass", with nothing built over it, at the ground's
// height there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "city_green_ground.hpp"
#include "kelvo/game/vegetation/plant_table.hpp"
#include "kelvo/game/world/city_ground.hpp"

namespace kelvo::game::vegetation {
namespace {

using tools::vegetation::CityGreenGround;

TEST(GreenGround, every_built_in_plant_stands_on_the_city_green_ground_at_its_height) {
  CityGreenGround green;
  const std::span<const std::uint8_t> bytes = plant_table_bytes();
  ASSERT_GT(bytes.size(), 0u);
  ASSERT_EQ(bytes.size() % PLANT_RECORD_SIZE, 0u);
  std::size_t off_green = 0;
  for (std::size_t at = 0; at < bytes.size(); at += PLANT_RECORD_SIZE) {
    float x = 0.0f, z = 0.0f;
    std::int16_t y = 0;
    std::memcpy(&x, bytes.data() + at, 4);
    std::memcpy(&z, bytes.data() + at + 4, 4);
    std::memcpy(&y, bytes.data() + at + 8, 2);
    if (!green.is_green(x, z)) {
      if (++off_green <= 10) ADD_FAILURE() << "plant " << at / PLANT_RECORD_SIZE << " at " << x << ", " << z;
      continue;
    }
    EXPECT_EQ(y, static_cast<std::int16_t>(std::lround(green.height_at(x, z) * 100.0f))) << x << ", " << z;
  }
  EXPECT_EQ(off_green, 0u);
}

TEST(GreenGround, the_start_cell_holds_green_and_built_ground_and_the_city_ends) {
  CityGreenGround green;
  const float cell = 48.0f;
  const float x0 = std::floor(world::START_POINT.x / cell) * cell, z0 = std::floor(world::START_POINT.z / cell) * cell;
  std::size_t greens = 0, others = 0;
  for (float z = z0 + 0.5f; z < z0 + cell; z += 1.0f)
    for (float x = x0 + 0.5f; x < x0 + cell; x += 1.0f) (green.is_green(x, z) ? greens : others) += 1;
  // Roads, paving and buildings take part of the cell, grass the rest.
  EXPECT_GT(greens, 0u);
  EXPECT_GT(others, 0u);
  EXPECT_TRUE(green.in_city(world::START_POINT.x, world::START_POINT.z));
  EXPECT_FALSE(green.in_city(1e8f, 1e8f));
  EXPECT_FALSE(green.is_green(1e8f, 1e8f));
}

}  // namespace
}  // namespace kelvo::game::vegetation
