#pragma once
// The phase items of 3D views: the binned opaque and alpha-mask items of the
// main pass, of the prepass and of the deferred prepass, and the sorted
// transparent item, drawn back to front.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"

namespace kelvo::render_passes {

struct Opaque3d : render::BinnedPhaseItem<render::OpaquePhaseBatchSetKey> {};
struct AlphaMask3d : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};
struct Opaque3dPrepass : render::BinnedPhaseItem<render::OpaquePhaseBatchSetKey> {};
struct AlphaMask3dPrepass : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};
struct Opaque3dDeferred : render::BinnedPhaseItem<render::OpaquePhaseBatchSetKey> {};
struct AlphaMask3dDeferred : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};

// Sorted by view-space depth ascending: with the view looking down -z the
// farthest item comes first, so blending goes back to front.
struct Transparent3d : render::SortedPhaseItem {
  float distance = 0.0f;
  float sort_key() const noexcept { return distance; }
};

// Where a sorted item sits for its view distance: its world translation, when
// it has one, and an offset added to the distance.
struct SortedItemPlacement {
  std::optional<fw::Vec3> translation;
  float distance_offset = 0.0f;
};

// dot(depth_row, (x, y, z, 1)) + offset; minus infinity without a
// translation.
inline float sorted_item_view_distance(const SortedItemPlacement& placement,
                                       const std::array<float, 4>& depth_row) noexcept {
  if (!placement.translation) return -std::numeric_limits<float>::infinity();
  const fw::Vec3& t = *placement.translation;
  return depth_row[0] * t.x + depth_row[1] * t.y + depth_row[2] * t.z + depth_row[3] + placement.distance_offset;
}

}  // namespace kelvo::render_passes
