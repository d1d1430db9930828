// A renderer's frame repeated: it draws what it should every time, and once
// warm it makes no heap allocation on the calling thread (buffers, pass
// storage, bind groups and the back end's per-submission state are all
// reused). Allocation counts are exact, so they are held here; speed is not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/gpu_core/testing/steady_frame.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::gpu_core::testing {
namespace {

std::uint8_t srgb_byte(double linear) {
  const double s = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(s * 255.0));
}

class SteadyFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vulkan_missing()) GTEST_SKIP() << "no Vulkan device on this machine";
  }
  void TearDown() override {
    for (const auto& e : take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }
};

TEST_F(SteadyFrameTest, every_frame_clears_draws_the_quad_counts_its_dispatches_and_times_its_passes) {
  SteadyFrame frame(make_test_core());
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    std::vector<CoreError> errors;
    EXPECT_EQ(frame.run(&errors), 0);
    for (const CoreError& e : errors) ADD_FAILURE() << e.message;

    const std::vector<std::byte> texels = frame.colour_texels();
    ASSERT_EQ(texels.size(), SteadyFrame::SIZE * SteadyFrame::SIZE * 4u);
    auto texel = [&](std::uint32_t x, std::uint32_t y, int channel) {
      return static_cast<int>(texels[(y * SteadyFrame::SIZE + x) * 4 + static_cast<std::uint32_t>(channel)]);
    };
    struct Case {
      const char* where;
      std::uint32_t x, y;
      double r, g, b;
    };
    // The software core runs no shaders: its frames show only the clear,
    // and its dispatches leave the counter as cleared.
    const bool shaded = vulkan_requested();
    std::vector<Case> cases{{"the cleared corner", 0, 0, 0.2, 0.3, 0.4}};
    if (shaded) cases.push_back({"inside the quad", 32, 32, 1.0, 0.5, 0.25});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      EXPECT_NEAR(texel(c.x, c.y, 0), srgb_byte(c.r), 1);
      EXPECT_NEAR(texel(c.x, c.y, 1), srgb_byte(c.g), 1);
      EXPECT_NEAR(texel(c.x, c.y, 2), srgb_byte(c.b), 1);
      EXPECT_EQ(texel(c.x, c.y, 3), 255);
    }

    // The counter is cleared each frame, then a direct and an indirect
    // dispatch each add one.
    const std::vector<std::byte> back = frame.read_back();
    std::uint32_t counter = 0;
    std::memcpy(&counter, back.data(), 4);
    EXPECT_EQ(counter, shaded ? 2u : 0u);
    if (frame.timestamps()) {
      std::uint64_t t[4];
      std::memcpy(t, back.data() + 64, sizeof t);
      EXPECT_LE(t[0], t[1]);
      EXPECT_LE(t[1], t[2]);
      EXPECT_LE(t[2], t[3]);
    }
  }
}

// On the Vulkan back end the core runs without the validation layer here:
// the layer's own bookkeeping allocates on the calling thread, and it is
// not the core's. The frame above runs with it.
TEST_F(SteadyFrameTest, a_warm_frame_makes_no_heap_allocation_on_the_calling_thread) {
#ifdef FW_COUNTING_ALLOCATOR_HOOKED
  // Under ThreadSanitizer the count also sees the driver's own C mallocs.
  if (vulkan_requested()) GTEST_SKIP() << "the driver's allocations are counted here too";
#endif
  std::shared_ptr<Core> core = vulkan_requested() ? vulkan::create_vulkan_core() : make_test_core();
  SteadyFrame frame(core);
  // Warm: first-use staging space, pass storage, cached bind groups and the
  // back end's per-submission records reach their working size.
  for (int f = 0; f < 8; ++f) ASSERT_EQ(frame.run(), 0);
  std::string counts;
  std::uint64_t total = 0;
  for (int f = 0; f < 16; ++f) {
    const std::uint64_t before = fw::testing::thread_allocation_count;
    ASSERT_EQ(frame.run(), 0);
    const std::uint64_t made = fw::testing::thread_allocation_count - before;
    total += made;
    counts += std::to_string(made) + ' ';
  }
  EXPECT_EQ(total, 0u) << "allocations per frame: " << counts;
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
