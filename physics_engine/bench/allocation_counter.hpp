#pragma once
// Heap allocations of the benchmark process so far (every operator new is
// counted), so a benchmark can hold code to "allocates nothing".

#include <cstdint>

namespace kelvo::physics::bench {
std::uint64_t allocation_count();
}  // namespace kelvo::physics::bench
