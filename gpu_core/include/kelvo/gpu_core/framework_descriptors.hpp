#pragma once
// The one place a framework descriptor becomes a core descriptor. Every other
// GPU vocabulary type is shared (see types.hpp); only the texture descriptor
// differs, because the core keeps usages as the raw word it validates.
// Pure value conversion: any thread, no allocation beyond the copied label
// and view-format list.

#include <cstdint>

#include "fw/gpu_types/descriptors.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

// The usage word of the core for the framework's typed usages.
std::uint32_t to_core(fw::TextureUsages usages) noexcept;
TextureDescriptor to_core(const fw::TextureDescriptor& desc);

}  // namespace kelvo::gpu_core
