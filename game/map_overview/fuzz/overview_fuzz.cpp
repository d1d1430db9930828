// libFuzzer entry point over the city overview decoder (built with
// KELVO_FUZZ): any bytes either decode into a mesh whose indices all lie
// below its vertex count or fail with the loader's one message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "kelvo/game/map_overview/overview_geometry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace m = kelvo::game::map_overview;
  const auto r = m::parse_overview(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size));
  if (!r) {
    if (r.error().message != m::INVALID_OVERVIEW) std::abort();
    return 0;
  }
  const std::size_t vertices = r->mesh.count_vertices();
  for (std::uint32_t i : r->mesh.indices()->to_u32())
    if (i >= vertices) {
      std::fprintf(stderr, "overview index out of range\n");
      std::abort();
    }
  return 0;
}
