#pragma once
// Camera projections. All use reversed depth (near at 1, far at 0), the
// convention of the renderer's depth buffers. update(width, height) is called
// by the camera update with the target's size; clip_from_view() reads the
// result.

#include <memory>
#include <numbers>
#include <variant>

#include "fw/math/mat4.hpp"
#include "fw/math/vec2.hpp"

namespace fw {

struct Rect {
  Vec2 min{};
  Vec2 max{};
  float width() const noexcept { return max.x - min.x; }
  float height() const noexcept { return max.y - min.y; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct PerspectiveProjection {
  float fov = std::numbers::pi_v<float> / 4.0f;  // vertical, radians
  float aspect_ratio = 1.0f;
  float near = 0.1f;
  // Only culling uses it: the matrix is infinite.
  float far = 1000.0f;

  void update(float width, float height) noexcept;
  Mat4 clip_from_view() const noexcept { return Mat4::perspective_infinite_reverse_rh(fov, aspect_ratio, near); }
  friend bool operator==(const PerspectiveProjection&, const PerspectiveProjection&) = default;
};

// How an orthographic projection sizes its view from the target.
namespace scaling_mode {
struct WindowSize {};  // one world unit per pixel
struct Fixed {
  float width, height;  // stretches with the window's aspect
};
struct AutoMin {
  float min_width, min_height;  // at least this much visible, aspect kept
};
struct AutoMax {
  float max_width, max_height;
};
struct FixedVertical {
  float viewport_height;
};
struct FixedHorizontal {
  float viewport_width;
};
}  // namespace scaling_mode
using ScalingMode = std::variant<scaling_mode::WindowSize, scaling_mode::Fixed, scaling_mode::AutoMin,
                                 scaling_mode::AutoMax, scaling_mode::FixedVertical, scaling_mode::FixedHorizontal>;

struct OrthographicProjection {
  float near = 0.0f;
  float far = 1000.0f;
  // Which point of the view sits at the camera: (0.5, 0.5) the centre.
  Vec2 viewport_origin{0.5f, 0.5f};
  ScalingMode scaling_mode = scaling_mode::FixedVertical{2.0f};
  float scale = 1.0f;
  // Computed by update().
  Rect area{{-1.0f, -1.0f}, {1.0f, 1.0f}};

  void update(float width, float height) noexcept;
  Mat4 clip_from_view() const noexcept {
    return Mat4::orthographic_rh(area.min.x, area.max.x, area.min.y, area.max.y, near, far);
  }
};

// A projection defined elsewhere (e.g. an oblique near plane for mirrors).
class CameraProjection {
public:
  virtual ~CameraProjection() = default;
  virtual void update(float width, float height) = 0;
  virtual Mat4 clip_from_view() const = 0;
  virtual float far() const = 0;
};

struct Projection {
  std::variant<PerspectiveProjection, OrthographicProjection, std::shared_ptr<CameraProjection>> value =
      PerspectiveProjection{};

  void update(float width, float height);
  Mat4 clip_from_view() const;
  // The projection of one piece of a larger view: clip_from_view() of the
  // full view, narrowed so the piece at `offset` of `size` pixels (of
  // `full_size`) fills clip space. Exact for perspective and orthographic
  // projections alike (a linear map of clip space).
  Mat4 clip_from_view_for_sub_view(Vec2 full_size, Vec2 offset, Vec2 size) const;
  float far() const;
  bool is_perspective() const noexcept { return std::holds_alternative<PerspectiveProjection>(value); }
};

}  // namespace fw
