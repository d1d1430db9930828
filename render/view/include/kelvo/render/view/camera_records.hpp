#pragma once
// The render world's records of a camera: ExtractedCamera, written by camera
// extraction every frame (its view's record is ExtractedView), and the
// frame's cameras in drawing order, SortedCameras.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/view/camera_settings.hpp"

namespace kelvo::render {

struct ExtractedCamera {
  // None when the camera names the primary window and there is none.
  std::optional<fw::NormalizedRenderTarget> target;
  std::optional<fw::UVec2> physical_viewport_size;
  std::optional<fw::UVec2> physical_target_size;
  std::optional<fw::Viewport> viewport;  // the camera's own setting, unchanged
  CameraRenderGraph render_graph{};
  std::int64_t order = 0;
  fw::CameraOutputMode output_mode{};
  fw::MsaaWriteback msaa_writeback = fw::MsaaWriteback::Auto;
  fw::ClearColorConfig clear_color{};
  // Position among the sorted active cameras drawing to the same target
  // (0 for the first); the first overwrites, later ones blend over it.
  std::size_t index_on_target = 0;
  float exposure = 1.0f;
  bool hdr = false;  // the camera carries the HDR marker
};

struct SortedCamera {
  fw::Entity entity;
  std::int64_t order = 0;
  std::optional<fw::NormalizedRenderTarget> target;
  fw::CameraOutputMode output_mode{};
};

// Render-world resource: the extracted cameras by (order, target), stable
// for equal keys; valid from the end of CreateViews on.
struct SortedCameras {
  std::vector<SortedCamera> cameras;
};

}  // namespace kelvo::render
