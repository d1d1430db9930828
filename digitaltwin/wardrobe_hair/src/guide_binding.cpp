/*
 * Binds every strand to the physics guides: the leading strands follow themselves, the rest blend
 * their two nearest guides by inverse squared distance. A repeated guide count returns early and
 * keeps the bindings.
 */
#include <limits>

#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom {

void Groom::bind_guides(std::uint64_t guide_count) {
  if (guide_count == bound_guides) return;
  bound_guides = guide_count;
  bindings.clear();
  if (guide_count == 0) return;
  const std::size_t m = std::min<std::size_t>(guide_count, strands.size());
  bindings.reserve(strands.size());
  for (std::size_t s = 0; s < strands.size(); ++s) {
    if (s < m) {
      bindings.push_back({s, 1.0f, s, 0.0f});
      continue;
    }
    const fw::Vec3 root = strands[s].front(), tip = strands[s].back();
    float d0 = std::numeric_limits<float>::infinity(), d1 = d0;
    std::uint64_t a = 0, b = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const float d = (root - strands[j].front()).length_squared() + 0.24f * (tip - strands[j].back()).length_squared();
      if (d < d0) {
        // The former nearest guide becomes the second nearest.
        d1 = d0, b = a;
        d0 = d, a = j;
      } else if (d < d1) {
        d1 = d, b = j;
      }
    }
    // With a single guide d1 stays infinite, so wb is 0 and guide a gets the full weight.
    const float wa = 1.0f / (d0 + 0.00005f), wb = 1.0f / (d1 + 0.00005f);
    bindings.push_back({a, wa / (wa + wb), b, wb / (wa + wb)});
  }
}

}  // namespace kelvo::digitaltwin::hair::groom
