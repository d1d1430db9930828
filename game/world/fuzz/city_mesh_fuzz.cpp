// libFuzzer entry point over the city-mesh parser (built with KELVO_FUZZ):
// any bytes either parse into consistent lists or fail with one of the
// loader's three messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "kelvo/game/world/city_mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace w = kelvo::game::world;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  for (const char* name : {"district-v22-1-2.ksp", "car-body.ksp"}) {
    const auto r = w::parse_city_mesh(bytes, w::city_mesh_file_role(name));
    if (r) {
      if (r->meshes.size() != r->asset.part_infos.size() || r->meshes.size() != r->asset.part_surfaces.size() ||
          (r->asset.responses && r->asset.responses->size() != r->meshes.size())) {
        std::fprintf(stderr, "city mesh lists disagree\n");
        std::abort();
      }
      continue;
    }
    const std::string& m = r.error().message;
    if (m != w::INVALID_CITY_MESH && m != w::INVALID_DISTRICT_COLLISION && m != w::CITY_MESH_TOO_LARGE) {
      std::fprintf(stderr, "unknown city mesh error: %s\n", m.c_str());
      std::abort();
    }
  }
  return 0;
}
