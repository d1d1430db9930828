/*
 * Reports the state of the vegetation field without changing it, once as a JSON object and once as
 * a line of text. Both reports walk the loaded chunks, count them by ring, and look up each
 * chunk's plants in the instance map under the same key.
 */
#include "kelvo/game/vegetation/vegetation_status.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::game::vegetation {

hud::JsonValue status_json(const VegetationField& field) {
  std::uint64_t rings[3] = {0, 0, 0};
  std::uint64_t resident = 0, full = 0;
  for (const auto& [key, chunk] : field.chunks) {
    // The check guards the three-slot array. A chunk with a higher ring value is missing from the
    // ring counts, but its trees still count as resident.
    if (chunk.ring < 3) ++rings[chunk.ring];
    const auto it = field.instances.find(key);
    // A loaded chunk must have an instance list, and a missing one is fatal here; summary_text
    // skips such a chunk instead.
    if (it == field.instances.end()) fw::fatal("no entry found for key");
    resident += it->second.size();
    // Counts trees standing in dense chunks, not the chunks themselves.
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

namespace kelvo::game::vegetation {

std::string summary_text(const VegetationField& field) {
  std::size_t rings[3] = {0, 0, 0}, dense = 0, resident = 0;
  for (const auto& [key, chunk] : field.chunks) {
    if (chunk.ring < 3) ++rings[chunk.ring];
    // Here dense counts chunks: two dense chunks of 10 trees add 2, where status_json would report
    // 20 full-canopy trees.
    dense += chunk.dense;
    if (const auto it = field.instances.find(key); it != field.instances.end()) resident += it->second.size();
  }
  // Sums the decoded lists, loaded or not, whereas status_json reports the TOTAL_TREES constant.
  std::size_t planted = 0;
  for (const auto& [key, list] : field.instances) planted += list.size();
  return std::to_string(resident) + " resident trees of " + std::to_string(planted) + " in " +
         std::to_string(field.chunks.size()) + " chunks (" + std::to_string(rings[0]) + " near, " +
         std::to_string(rings[1]) + " mid, " + std::to_string(rings[2]) + " far, " + std::to_string(dense) +
         " dense), " + std::to_string(field.trunk_colliders.size()) + " trunk collider cells, " +
         std::to_string(field.chunk_requests.size()) + " requests planned";
}

}  // namespace kelvo::game::vegetation
