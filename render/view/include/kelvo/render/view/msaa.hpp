#pragma once
// Per-camera multisampling, represented by its sample count.

#include <cstdint>

#include "fw/reflect/reflect.hpp"

namespace kelvo::render {

// One byte: the stored value is the sample count itself (0 is never a
// valid setting).
enum class Msaa : std::uint8_t {
  Off = 1,      // no multisampled target; cheapest, edges alias
  Sample2 = 2,
  Sample4 = 4,  // the usual choice: every device offers 4 samples
  Sample8 = 8,  // not offered by every device or format
};
FW_REFLECT_ENUM(Msaa, "volmar_render::view::Msaa", Off, Sample2, Sample4, Sample8);

inline constexpr Msaa DEFAULT_MSAA = Msaa::Sample4;

constexpr std::uint32_t samples(Msaa m) noexcept { return static_cast<std::uint32_t>(m); }

// 1, 2, 4 and 8 map to their setting; any other count stops with
// "Unsupported MSAA sample count: " followed by the count.
Msaa msaa_from_sample_count(std::uint32_t count);

}  // namespace kelvo::render
