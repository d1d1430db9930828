#include "kelvo/game/render_assets/surface_frame.hpp"

#include <cmath>

namespace kelvo::game::render_assets {
namespace {

using fw::Vec3;

bool usable_recip(float r) noexcept { return r > 0.0f && std::isfinite(r); }

// Tangent and bitangent of one of the two frames; each is used only where
// its division is safe (the side frame on steep points, the slope frame on
// flat ones).
struct Frame {
  Vec3 t;
  Vec3 b;
};

// Around the vertical: t runs horizontally along the surface.
Frame side_frame(Vec3 n) noexcept {
  const Vec3 t = Vec3{n.z, 0.0f, -n.x} / std::sqrt(n.x * n.x + n.z * n.z);
  return {t, n.cross(t)};
}

// The world x axis projected into the surface plane; the normal is turned
// upward first so both faces of a slab share one frame.
Frame slope_frame(Vec3 n) noexcept {
  const Vec3 up = n.y < 0.0f ? -n : n;
  const Vec3 t = Vec3{1.0f - n.x * n.x, -n.x * n.y, -n.x * n.z}.normalize();
  return {t, t.cross(up)};
}

struct Projection {
  Vec3 u;
  Vec3 v;
};

Projection scaled(const Frame& f, float su, float sv) noexcept { return {f.t * su, f.b * sv}; }

// Kind 22 runs its side frame on the upward normal, falling back to +x
// where the normal is vertical.
Projection kind_22(Vec3 n) noexcept {
  const Vec3 up = n.y < 0.0f ? -n : n;
  const float recip = 1.0f / std::sqrt(up.x * up.x + up.z * up.z);
  const Vec3 t = usable_recip(recip) ? Vec3{up.z, 0.0f, -up.x} * recip : Vec3{1.0f, 0.0f, 0.0f};
  return {t * 0.52f, t.cross(up) * 0.23f};
}

std::optional<Projection> projection_for(std::uint32_t kind, Vec3 n, float a) noexcept {
  switch (kind) {
    case 1:
      return Projection{{0.42f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.42f}};
    case 2:
      if (a < 0.6f) return scaled(side_frame(n), 0.285f, 0.285f);
      return Projection{{0.275f, 0.0f, -0.074f}, {0.074f, 0.0f, 0.275f}};
    case 4:
      return Projection{{0.47f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.47f}};
    case 6:
      if (a >= 0.6f) return scaled(slope_frame(n), 0.76f, 0.76f);
      return Projection{side_frame(n).t * 0.76f, {0.0f, 0.95f, 0.0f}};
    case 7:
      if (a < 0.65f) return scaled(side_frame(n), 0.3125f, 0.6060606f);
      return scaled(slope_frame(n), 0.45f, 0.45f);
    case 8:
      return Projection{{0.34f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.34f}};
    case 9:
      return scaled(a >= 0.65f ? slope_frame(n) : side_frame(n), 0.51f, 0.51f);
    case 10:
      return scaled(a >= 0.65f ? slope_frame(n) : side_frame(n), 0.37f, 0.37f);
    case 11:
      if (a >= 0.65f) return scaled(slope_frame(n), 1.7f, 1.7f);
      return scaled(side_frame(n), 1.7f, 0.42f);
    case 19:
      if (a < 0.6f) return scaled(side_frame(n), 0.189f, 0.206f);
      return Projection{{0.182f, 0.0f, -0.05f}, {0.055f, 0.0f, 0.199f}};
    case 21:
      if (a >= 0.65f) return scaled(slope_frame(n), 0.45f, 0.45f);
      return scaled(side_frame(n), 0.3508772f, 0.70422536f);
    case 22:
      return kind_22(n);
    default:
      return std::nullopt;
  }
}

Vec3 unit_normal(Vec3 normal) noexcept {
  const float recip = 1.0f / normal.length();
  if (!usable_recip(recip)) return {0.0f, 1.0f, 0.0f};
  return normal * recip;
}

// T = n x V, or where that vanishes (V along n) a unit vector orthogonal to
// n built from n alone.
Vec3 tangent_direction(Vec3 n, Vec3 v) noexcept {
  const Vec3 t = n.cross(v);
  const float recip = 1.0f / t.length();
  if (usable_recip(recip)) return t * recip;
  const float s = std::copysign(1.0f, n.z);
  const float c = -1.0f / (s + n.z);
  return {n.x * n.y * c, s + n.y * n.y * c, -n.y};
}

}  // namespace

std::optional<SurfaceFrame> procedural_surface_frame(std::uint32_t kind, fw::Vec3 position, fw::Vec3 normal) noexcept {
  const Vec3 n = unit_normal(normal);
  const auto p = projection_for(kind, n, std::abs(n.y));
  if (!p) return std::nullopt;
  Vec3 t = tangent_direction(n, p->v);
  if (p->u.dot(t) < 0.0f) t = -t;
  const float w = p->v.dot(n.cross(t)) < 0.0f ? -1.0f : 1.0f;
  return SurfaceFrame{.uv = {p->u.dot(position), p->v.dot(position)}, .tangent = {t, w}};
}

}  // namespace kelvo::game::render_assets
