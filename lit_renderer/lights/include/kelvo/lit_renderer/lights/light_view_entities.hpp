#pragma once
// The shadow view entities a light owns, on the light's render entity. Both
// come with the light's extracted record (required components) and are
// filled by light preparation; removing one despawns the views it lists.

#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"

namespace kelvo::lit_renderer {

// Six face views of a point light (faces 0 to 5) or the one view of a spot
// light; empty while the light has no shadow views.
struct PointAndSpotLightViewEntities {
  std::vector<fw::Entity> entities;
};

// Per camera view entity, that camera's cascade view entities of the light.
struct DirectionalLightViewEntities {
  std::vector<std::pair<fw::Entity, std::vector<fw::Entity>>> entities;
};

}  // namespace kelvo::lit_renderer
