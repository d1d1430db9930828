#include "fw/ecs/fresh_copy.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::detail {

namespace {
// Below this the block is likely still in this core's cache and a plain
// copy is as fast.
constexpr std::size_t STREAM_FROM_BYTES = std::size_t{1} << 20;
}  // namespace

void copy_to_fresh(void* dst, const void* src, std::size_t n) noexcept {
#if defined(__SSE2__)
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
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    // Streaming stores are weakly ordered: fence them before the block is
    // handed on (another thread may read it after the world's next sync).
    _mm_sfence();
    std::memcpy(d, s, n - blocks * 64);
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

}  // namespace fw::detail
