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
  const float len = std::sqrt(n.x * n.x + n.z * n.z);
  const Vec3 t{n.z / len, 0.0f, -n.x / len};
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

// False for kinds without a projection.
bool projection_for(std::uint32_t kind, Vec3 n, float a, Projection& p) noexcept {
  switch (kind) {
    case 1:
      p = {{0.42f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.42f}};
      return true;
    case 2:
      p = a < 0.6f ? scaled(side_frame(n), 0.285f, 0.285f)
                   : Projection{{0.275f, 0.0f, -0.074f}, {0.074f, 0.0f, 0.275f}};
      return true;
    case 4:
      p = {{0.47f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.47f}};
      return true;
    case 6:
      p = a >= 0.6f ? scaled(slope_frame(n), 0.76f, 0.76f)
                    : Projection{side_frame(n).t * 0.76f, {0.0f, 0.95f, 0.0f}};
      return true;
    case 7:
      p = a < 0.65f ? scaled(side_frame(n), 0.3125f, 0.6060606f) : scaled(slope_frame(n), 0.45f, 0.45f);
      return true;
    case 8:
      p = {{0.34f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.34f}};
      return true;
    case 9:
      p = scaled(a >= 0.65f ? slope_frame(n) : side_frame(n), 0.51f, 0.51f);
      return true;
    case 10:
      p = scaled(a >= 0.65f ? slope_frame(n) : side_frame(n), 0.37f, 0.37f);
      return true;
    case 11:
      p = a >= 0.65f ? scaled(slope_frame(n), 1.7f, 1.7f) : scaled(side_frame(n), 1.7f, 0.42f);
      return true;
    case 19:
      p = a < 0.6f ? scaled(side_frame(n), 0.189f, 0.206f)
                   : Projection{{0.182f, 0.0f, -0.05f}, {0.055f, 0.0f, 0.199f}};
      return true;
    case 21:
      p = a >= 0.65f ? scaled(slope_frame(n), 0.45f, 0.45f) : scaled(side_frame(n), 0.3508772f, 0.70422536f);
      return true;
    case 22:
      p = kind_22(n);
      return true;
    default:
      return false;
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

std::optional<SurfaceProjection> surface_projection(std::uint32_t kind, fw::Vec3 normal) noexcept {
  const Vec3 n = unit_normal(normal);
  Projection p;
  if (!projection_for(kind, n, std::abs(n.y), p)) return std::nullopt;
  Vec3 t = tangent_direction(n, p.v);
  if (p.u.dot(t) < 0.0f) t = -t;
  const float w = p.v.dot(n.cross(t)) < 0.0f ? -1.0f : 1.0f;
  return SurfaceProjection{.u = p.u, .v = p.v, .tangent = {t, w}};
}

std::optional<SurfaceFrame> procedural_surface_frame(std::uint32_t kind, fw::Vec3 position, fw::Vec3 normal) noexcept {
  const auto projection = surface_projection(kind, normal);
  if (!projection) return std::nullopt;
  return project_surface(*projection, position);
}

}  // namespace kelvo::game::render_assets
