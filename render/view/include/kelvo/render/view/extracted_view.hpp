#pragma once
// The render world's record of one view (a camera's, or a view another
// subsystem makes for itself, such as a shadow view): its identity across
// frames, its rectangle in the target, its colour grading and the format of
// its main colour textures. Written once a frame by view extraction; read by
// every pass that draws the view.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/gpu_types/texture_format.hpp"
#include "kelvo/render/view/color_grading.hpp"

namespace kelvo::render {

// The key of per-view state that must survive from frame to frame: a
// camera's view is (camera entity, absent, 0), so it follows the main-world
// camera, not its render-world entity.
struct RetainedViewEntity {
  fw::Entity main_entity;
  std::optional<fw::Entity> auxiliary_entity;
  std::uint32_t subview_index = 0;
  friend bool operator==(const RetainedViewEntity&, const RetainedViewEntity&) = default;
};

struct RetainedViewEntityHash {
  std::size_t operator()(const RetainedViewEntity& v) const noexcept;
};

// x, y, width, height in physical pixels of the target.
struct ViewRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

struct ExtractedView {
  RetainedViewEntity retained_view_entity;
  // The projection as last computed on the main world, and the view's
  // transform. clip_from_world, when set, replaces their product (camera
  // extraction leaves it absent).
  fw::Mat4 clip_from_view = fw::Mat4::IDENTITY;
  fw::GlobalTransform world_from_view{};
  std::optional<fw::Mat4> clip_from_world;
  ViewRect viewport;
  ColorGrading color_grading;  // the camera's, or the default
  // Rgba16Float for high-dynamic-range cameras, else an 8-bit format chosen
  // from the target.
  fw::TextureFormat main_texture_format = fw::TextureFormat::Rgba8UnormSrgb;
  bool invert_culling = false;

  // The row r with dot(r, (p, 1)) = the view-space z of world point p: the
  // third row of the inverse transform, translation folded in. No check
  // that the transform is invertible.
  std::array<float, 4> view_depth_row() const noexcept;
};

}  // namespace kelvo::render
