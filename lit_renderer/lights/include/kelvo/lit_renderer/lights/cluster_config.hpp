#pragma once
// A view's cluster grid as the render world sees it: the clustered depth
// range and the grid size. Light preparation derives the shaders' cluster
// factors from it.

#include <cstdint>

#include "fw/math/int_vec.hpp"
#include "fw/math/mat4.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::lit_renderer {

struct ExtractedClusterConfig {
  float near = 0.0f;  // view-space depth where the clustered range starts
  float far = 0.0f;
  fw::UVec3 dimensions{1u, 1u, 1u};  // x, y tiles and z slices
};

// The view is orthographic exactly when clip_from_view's w axis has w 1.0.
inline bool is_orthographic_projection(const fw::Mat4& clip_from_view) noexcept {  // see fw::is_orthographic
  return clip_from_view.w_axis.w == 1.0f;
}

// x, y: tiles per pixel. Perspective: z = (slices - 1) / ln(far / near),
// w = z ln(near). Orthographic: z = -near, w = slices / (near - far).
fw::Vec4 cluster_factors(const ExtractedClusterConfig& config, float viewport_width, float viewport_height,
                         bool orthographic) noexcept;

}  // namespace kelvo::lit_renderer
