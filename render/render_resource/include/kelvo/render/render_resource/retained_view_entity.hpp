#pragma once
// The key of per-view state that must survive from frame to frame: a
// camera's view is (camera entity, absent, 0), so it follows the main-world
// camera, not its render-world entity.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fw/ecs/entity.hpp"

namespace kelvo::render {

struct RetainedViewEntity {
  fw::Entity main_entity;
  std::optional<fw::Entity> auxiliary_entity;
  std::uint32_t subview_index = 0;
  friend bool operator==(const RetainedViewEntity&, const RetainedViewEntity&) = default;
};

struct RetainedViewEntityHash {
  std::size_t operator()(const RetainedViewEntity& v) const noexcept;
};

}  // namespace kelvo::render
