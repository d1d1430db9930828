/*
 * Turns a camera's target size and projection settings into the matrices and ranges that other
 * scene code reads. Projection holds one of several projection kinds in a variant and forwards
 * each call to whichever is held; a shared CameraProjection may be null, so those branches need a
 * fallback. The update step must run after the target's size changes, because the aspect ratio and
 * the orthographic area are stored then and not worked out again on reading.
 */
#include "fw/scene/projection.hpp"

#include <algorithm>

#include "fw/scene/camera.hpp"

namespace fw {

void PerspectiveProjection::update(float width, float height) noexcept {
  // A zero-sized target (minimised window) keeps the last aspect.
  if (width > 0.0f && height > 0.0f) aspect_ratio = width / height;
}

void OrthographicProjection::update(float width, float height) noexcept {
  // Written as a negated test so that a NaN size is turned away too, which a plain "<= 0" test
  // would let through.
  if (!(width > 0.0f && height > 0.0f)) return;  // minimised target: keep the last area
  float w = width, h = height;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, scaling_mode::WindowSize>) {
          // one unit per pixel
        } else if constexpr (std::is_same_v<M, scaling_mode::Fixed>) {
          w = m.width;
          h = m.height;
        } else if constexpr (std::is_same_v<M, scaling_mode::AutoMin>) {
          // Cross-multiplied comparison of the two aspect ratios. The side that would fall short
          // is pinned to its minimum and the other grows: a 1600x900 target with a minimum of
          // 800x600 gives 960000 > 720000, so h = 600 and w = 1066.7.
          if (width * m.min_height > m.min_width * height) {
            w = width * m.min_height / height;
            h = m.min_height;
          } else {
            w = m.min_width;
            h = height * m.min_width / width;
          }
        } else if constexpr (std::is_same_v<M, scaling_mode::AutoMax>) {
          // The opposite choice to AutoMin, so neither side exceeds its maximum: a 1000x1000
          // target with a maximum of 1600x900 gives w = 900 and h = 900.
          if (width * m.max_height < m.max_width * height) {
            w = width * m.max_height / height;
            h = m.max_height;
          } else {
            w = m.max_width;
            h = height * m.max_width / width;
          }
        } else if constexpr (std::is_same_v<M, scaling_mode::FixedVertical>) {
          w = width * m.viewport_height / height;
          h = m.viewport_height;
        } else {
          w = m.viewport_width;
          h = height * m.viewport_width / width;
        }
      },
      scaling_mode);
  // The origin is a fraction of the area: with w = 800 and an origin of 0.5, x runs from -400 to
  // 400 before scaling.
  const float ox = w * viewport_origin.x, oy = h * viewport_origin.y;
  area = Rect{{scale * -ox, scale * -oy}, {scale * (w - ox), scale * (h - oy)}};
}

void Projection::update(float width, float height) {
  std::visit(
      [&](auto& p) {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::shared_ptr<CameraProjection>>) {
          if (p) p->update(width, height);
        } else {
          p.update(width, height);
        }
      },
      value);
}

// full_size and size must be non-zero on both axes, as both end up as divisors. For the right half
// of a 1000 wide view (offset 500, size 500), x0 = 0 and x1 = 1, so sx = 2 and cx = 0.5, and x
// maps to 2x - 1.
Mat4 Projection::clip_from_view_for_sub_view(Vec2 full_size, Vec2 offset, Vec2 size) const {
  // The piece spans [x0, x1] x [y0, y1] of normalised device coordinates
  // (y up, offsets from the top left); scale it to [-1, 1] around its centre.
  const float x0 = 2.0f * offset.x / full_size.x - 1.0f;
  const float x1 = 2.0f * (offset.x + size.x) / full_size.x - 1.0f;
  const float y1 = 1.0f - 2.0f * offset.y / full_size.y;
  const float y0 = 1.0f - 2.0f * (offset.y + size.y) / full_size.y;
  const float sx = 2.0f / (x1 - x0), sy = 2.0f / (y1 - y0);
  const float cx = 0.5f * (x0 + x1), cy = 0.5f * (y0 + y1);
  // The shift sits in the w column, so it is multiplied by clip w and survives the perspective
  // divide as a constant offset. Depth passes through unchanged.
  const Mat4 narrow = Mat4::from_cols({sx, 0.0f, 0.0f, 0.0f}, {0.0f, sy, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
                                      {-sx * cx, -sy * cy, 0.0f, 1.0f});
  return narrow * clip_from_view();
}

Mat4 Projection::clip_from_view() const {
  return std::visit(
      [&](const auto& p) -> Mat4 {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::shared_ptr<CameraProjection>>) {
          return p ? p->clip_from_view() : Mat4::IDENTITY;
        } else {
          return p.clip_from_view();
        }
      },
      value);
}

// A null custom projection reports 1000, so callers get a usable distance even though its matrix
// is the identity.
float Projection::far() const {
  return std::visit(
      [&](const auto& p) -> float {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::shared_ptr<CameraProjection>>) {
          return p ? p->far() : 1000.0f;
        } else {
          return p.far;
        }
      },
      value);
}

// Each extra stop of ev100 halves the result: 0 gives about 0.833 and 1 gives about 0.417.
float Exposure::exposure() const noexcept { return 1.0f / (1.2f * std::exp2(ev100)); }

}  // namespace fw
