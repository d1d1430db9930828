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
#include "kelvo/render/render_resource/retained_view_entity.hpp"
#include "kelvo/render/view/color_grading.hpp"

namespace kelvo::render {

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
