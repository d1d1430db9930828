// The staging arena's chunks serve recording after recording: the space of
// completed submissions comes back, chunks larger than the usual size too,
// and what is kept free stays within its budget.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device.hpp"
#include "staging.hpp"

namespace kelvo::gpu_core::vulkan {
namespace {

class StagingArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto instance = Instance::shared(false, why);
    if (!instance || instance->physical_devices().empty()) GTEST_SKIP() << "no Vulkan device on this machine";
    device = Device::open(instance, instance->physical_devices().front(), why);
    ASSERT_TRUE(device) << why;
  }

  // One recording reserving `sizes`, set aside and completed; the buffers it used.
  std::set<VkBuffer> recording(StagingArena& arena, const std::vector<VkDeviceSize>& sizes) {
    std::set<VkBuffer> used;
    for (VkDeviceSize s : sizes) {
      auto r = arena.reserve(s);
      EXPECT_TRUE(r);
      if (r) used.insert(r->buffer);
    }
    arena.recycle(arena.detach());
    return used;
  }

  std::shared_ptr<Device> device;
};

// Frames of several large clears: three usual chunks and one past the
// usual size each. Once the first frame made them, every later frame runs
// on the same buffers.
TEST_F(StagingArenaTest, a_frame_of_several_chunks_reuses_them_the_next_frame) {
  StagingArena arena(device);
  const VkDeviceSize big = StagingArena::CHUNK_BYTES + 16;
  const std::vector<VkDeviceSize> frame{StagingArena::CHUNK_BYTES, StagingArena::CHUNK_BYTES, StagingArena::CHUNK_BYTES, big};
  const std::set<VkBuffer> first = recording(arena, frame);
  EXPECT_EQ(first.size(), 4u);
  for (int f = 0; f < 3; ++f) EXPECT_EQ(recording(arena, frame), first) << "frame " << f;
}

// Two recordings in flight at once hold their own space; completed in
// either order, both come back.
TEST_F(StagingArenaTest, recordings_in_flight_keep_their_space_until_each_completes) {
  StagingArena arena(device);
  auto a = arena.reserve(64);
  const std::uint64_t first = arena.detach();
  auto b = arena.reserve(64);
  const std::uint64_t second = arena.detach();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->buffer, b->buffer);  // the first one's chunk is still in use
  arena.recycle(second);
  arena.recycle(first);
  EXPECT_EQ(arena.free_bytes(), 2 * StagingArena::CHUNK_BYTES);
}

TEST_F(StagingArenaTest, free_space_beyond_the_budget_is_released) {
  StagingArena arena(device);
  const std::size_t chunks = StagingArena::KEPT_FREE_BYTES / StagingArena::CHUNK_BYTES + 3;
  (void)recording(arena, std::vector<VkDeviceSize>(chunks, StagingArena::CHUNK_BYTES));
  EXPECT_EQ(arena.free_bytes(), StagingArena::KEPT_FREE_BYTES);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan
