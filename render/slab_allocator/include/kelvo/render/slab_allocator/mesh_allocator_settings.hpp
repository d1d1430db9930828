#pragma once
// Render-world resource: how the mesh slabs are sized. The sizing values are
// read at every allocation, so changing them takes effect at once;
// `extra_usages` is copied when the allocator is made and fixed afterwards.

#include <cstdint>

namespace kelvo::render {

struct MeshAllocatorSettings {
  // A new general slab starts with room for at least this many bytes.
  std::uint64_t min_slab_bytes = 1ull << 20;  // 1 MiB
  // A general slab never grows beyond this; data that cannot fit goes to
  // another slab of its layout.
  std::uint64_t max_slab_bytes = 512ull << 20;  // 512 MiB
  // Data filling at least min(this, max_slab_bytes) bytes of whole slots gets
  // a buffer of its own.
  std::uint64_t large_threshold_bytes = 256ull << 20;  // 256 MiB
  // Each growth step multiplies a slab's capacity by this (rounded up); a
  // factor at or below 1 means slabs never grow.
  double slab_growth_factor = 1.5;
  // Buffer usages added to every slab buffer (say COPY_SRC for read-back).
  std::uint32_t extra_usages = 0;
};

}  // namespace kelvo::render
