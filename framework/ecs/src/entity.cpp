/*
 * Formats an entity for reading: index 7, generation 2 gives "7v2".
 */
#include "fw/ecs/entity.hpp"

namespace fw {

std::string to_string(Entity e) {
  if (e == Entity::PLACEHOLDER) return "PLACEHOLDER";
  return std::to_string(e.index()) + "v" + std::to_string(e.generation());
}

}  // namespace fw
