// The main-world irradiance grid and its Lights-block record.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kelvo/lit_renderer/lights/diffuse_irradiance_grid.hpp"

namespace kelvo::lit_renderer {
namespace {

TEST(DiffuseIrradianceGrid, starts_off_and_writes_region_first_then_the_samples) {
  const DiffuseIrradianceGrid off;
  // A region whose z is not positive marks the grid as off; the grid set up below uses 1/77 there.
  EXPECT_LE(off.region.z, 0.0f);
  for (const fw::Vec4& s : off.samples) EXPECT_EQ(s, DiffuseIrradianceGrid::EMPTY);

  DiffuseIrradianceGrid grid;
  grid.region = {11.0f, -99.0f, 1.0f / 77.0f, 0.0f};
  // Each sample's x holds its own index, so a value read back from the bytes reveals which sample
  // was written there.
  for (std::size_t i = 0; i < grid.samples.size(); ++i) grid.samples[i] = {float(i), 0.5f, 0.25f, 1.0f};
  const GpuGroundGrid record = ground_grid(grid);
  EXPECT_EQ(record.region, grid.region);
  EXPECT_EQ(record.samples[63], grid.samples[63]);
  std::vector<std::byte> bytes(gpu_layout::GROUND_GRID_SIZE);
  write_ground_grid(record, RecordWriter(bytes));
  float region_x = 0.0f, sample_5_x = 0.0f;
  std::memcpy(&region_x, bytes.data(), 4);
  // The region fills the first 16 bytes and each sample 16 more, so sample 5 starts at byte 96.
  std::memcpy(&sample_5_x, bytes.data() + 16 + 16 * 5, 4);
  EXPECT_EQ(region_x, 11.0f);
  EXPECT_EQ(sample_5_x, 5.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
