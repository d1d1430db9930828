#include "fw/ecs/fresh_copy.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Sizes on both sides of the streaming threshold and of a 64-byte block,
// with source and destination at every offset from 16-byte alignment: the
// unaligned head and the tail short of a block are where a copy drops or
// overruns bytes.
TEST(FreshCopy, copies_every_byte_and_no_more_at_any_size_and_alignment) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 4096, MIB - 1, MIB, MIB + 1, MIB + 63, 3 * MIB + 17};
  const std::size_t offsets[][2] = {{0, 0}, {1, 0}, {0, 7}, {15, 3}, {8, 8}, {4, 12}};
  constexpr std::size_t PAD = 32;
  for (const std::size_t n : sizes) {
    for (const auto& off : offsets) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " dst+" << off[0] << " src+" << off[1]);
      std::vector<std::uint8_t> src(n + PAD);
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 131 + 7);
      std::vector<std::uint8_t> dst(n + 2 * PAD, 0xEE);
      fw::detail::copy_to_fresh(dst.data() + PAD / 2 + off[0], src.data() + off[1], n);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < n; ++i) wrong += dst[PAD / 2 + off[0] + i] != src[off[1] + i];
      EXPECT_EQ(wrong, 0u);
      for (std::size_t i = 0; i < PAD / 2 + off[0]; ++i) ASSERT_EQ(dst[i], 0xEE) << "before, at " << i;
      for (std::size_t i = PAD / 2 + off[0] + n; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << "after, at " << i;
    }
  }
}

}  // namespace
