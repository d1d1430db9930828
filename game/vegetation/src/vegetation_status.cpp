#include "kelvo/game/vegetation/vegetation_status.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::game::vegetation {

hud::JsonValue status_json(const VegetationField& field) {
  std::uint64_t rings[3] = {0, 0, 0};
  std::uint64_t resident = 0, full = 0;
  for (const auto& [key, chunk] : field.chunks) {
    if (chunk.ring < 3) ++rings[chunk.ring];
    const auto it = field.instances.find(key);
    if (it == field.instances.end()) fw::fatal("no entry found for key");
    resident += it->second.size();
    if (chunk.dense) full += it->second.size();
  }
  return hud::JsonValue::Object{{"near", rings[0]},
                                {"middle", rings[1]},
                                {"far", rings[2]},
                                {"residentTrees", resident},
                                {"fullCanopyTrees", full},
                                {"trunkChunks", static_cast<std::uint64_t>(field.trunk_colliders.size())},
                                {"totalTrees", TOTAL_TREES},
                                {"species", static_cast<std::uint64_t>(SPECIES_COUNT)}};
}

}  // namespace kelvo::game::vegetation
