#include "fw/animation/animation_clip.hpp"

#include "fw/core/hash.hpp"

namespace fw {

AnimationTargetId AnimationTargetId::from_names(std::span<const std::string> path) {
  // Two independent 64-bit hashes of the length-prefixed names: "a/bc" and
  // "ab/c" differ, and the id has 128 bits like any UUID.
  std::uint64_t high = FNV1A64_OFFSET, low = FNV1A64_OFFSET ^ 0x9e3779b97f4a7c15ull;
  for (const std::string& name : path) {
    const std::uint64_t size = name.size();
    high = hash_fnv1a64(&size, sizeof size, high);
    high = hash_fnv1a64(name, high);
    low = hash_fnv1a64(name, low);
    low = hash_fnv1a64(&size, sizeof size, low);
  }
  return AnimationTargetId{Uuid::from_u64_pair(high, low)};
}

}  // namespace fw
