#pragma once
// Where shadow detail is measured from. The entity marked ShadowLodOrigin
// (the one with the smallest id when several are marked, with one warning);
// without a marker, the active 3D camera of lowest order; else none, with
// one warning while point or spot lights exist (their shadow detail then
// has nothing to follow).

#include <cstdint>
#include <optional>
#include <span>

#include "fw/ecs/entity.hpp"

namespace fw {

// Marker: shadow level of detail follows this entity.
struct ShadowLodOrigin {};

struct ShadowLodCamera {
  Entity entity;
  std::int32_t order = 0;
  bool active = true;
  bool is_3d = true;
};

// The one-time warnings of one search site; each flag is used up on the
// first attempt whatever the log level.
struct ShadowLodOriginWarnings {
  bool several_marked = false;
  bool none_found = false;
};

std::optional<Entity> find_shadow_lod_origin(std::span<const Entity> marked, std::span<const ShadowLodCamera> cameras,
                                             bool point_or_spot_lights_exist, ShadowLodOriginWarnings& warnings);

}  // namespace fw
