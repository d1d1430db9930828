#pragma once
// The render back end a device runs on, as the engine names it. One list for
// the whole game: the device probe writes it and the graphics settings read
// it (the numbers are the adapter's own order, so they can be compared).

#include <cstdint>

#include "fw/core/text.hpp"

namespace kelvo::engine {

enum class GpuBackend : std::uint8_t { Dx12 = 0, Vulkan = 1, Metal = 2, WebGpu = 3, Gl = 4, Unknown = 5 };
FW_ENUM_NAMES(GpuBackend, Dx12, Vulkan, Metal, WebGpu, Gl, Unknown)

}  // namespace kelvo::engine
