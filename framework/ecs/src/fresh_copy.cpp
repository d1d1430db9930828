#include "fw/ecs/fresh_copy.hpp"

#include <cstdint>
#include <cstring>

#include "fw/core/u32x4.hpp"

namespace fw::detail {

namespace {
// Below this the block is likely still in this core's cache and a plain
// copy is as fast.
constexpr std::size_t STREAM_FROM_BYTES = std::size_t{1} << 20;
}  // namespace

void copy_to_fresh(void* dst, const void* src, std::size_t n) noexcept {
  using lanes::U32x4;
  if (n >= STREAM_FROM_BYTES) {
    auto* d = static_cast<std::byte*>(dst);
    const auto* s = static_cast<const std::byte*>(src);
    // Streaming stores need 16-byte aligned destinations.
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    std::memcpy(d, s, head);
    d += head;
    s += head;
    n -= head;
    const std::size_t blocks = n / 64;
    for (std::size_t i = 0; i < blocks; ++i, d += 64, s += 64) {
      const U32x4 a = U32x4::load(s);
      const U32x4 b = U32x4::load(s + 16);
      const U32x4 c = U32x4::load(s + 32);
      const U32x4 e = U32x4::load(s + 48);
      a.stream(d);
      b.stream(d + 16);
      c.stream(d + 32);
      e.stream(d + 48);
    }
    // Streaming stores are weakly ordered: fence them before the block is
    // handed on (another thread may read it after the world's next sync).
    lanes::stream_fence();
    std::memcpy(d, s, n - blocks * 64);
    return;
  }
  std::memcpy(dst, src, n);
}

}  // namespace fw::detail
