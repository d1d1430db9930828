#pragma once
// The one game camera as the status report reads it: where it is, how it
// projects, what it draws into and which effects it carries.

#include <cstdint>
#include <optional>

#include "fw/math/quat.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/engine/core/camera_lighting.hpp"

namespace kelvo::game::status {

struct PerspectiveRead {
  float vertical_fov_rad = 0.0f;
  float far = 0.0f;
};

struct CameraInputs {
  fw::Vec3 translation{};
  fw::Quat rotation{};
  std::optional<PerspectiveRead> perspective;  // none: another projection
  std::optional<fw::UVec2> viewport_size;      // physical pixels
  std::optional<fw::UVec2> target_size;        // physical size of the render target, when known
  std::optional<engine::AppliedCameraLighting> lighting;
  std::optional<float> focus_distance;  // depth of field's focal distance
  std::optional<float> motion_blur;     // strength
  bool volumetric_fog = false;
  bool contact_shadows = false;
  bool bloom = false;
  bool depth_of_field = false;
};

}  // namespace kelvo::game::status
