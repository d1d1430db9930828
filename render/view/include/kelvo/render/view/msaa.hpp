#pragma once
// Per-camera multisampling, represented by its sample count.

#include <cstdint>

namespace kelvo::render {

enum class Msaa : std::uint32_t {
  Off = 1,      // no multisampled target; cheapest, edges alias
  Sample2 = 2,
  Sample4 = 4,  // the usual choice: every device offers 4 samples
  Sample8 = 8,  // not offered by every device or format
};

constexpr std::uint32_t samples(Msaa m) noexcept { return static_cast<std::uint32_t>(m); }

// 1, 2, 4 and 8 map to their setting; any other count stops with
// "Unsupported MSAA sample count: " followed by the count.
Msaa msaa_from_sample_count(std::uint32_t count);

}  // namespace kelvo::render
