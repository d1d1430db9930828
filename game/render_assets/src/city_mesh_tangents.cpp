// Tangents of city mesh parts: per triangle (four at a time) or
// accumulated over each vertex's triangles, and the planar terrain UVs.
#include "city_mesh_tangents.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "city_mesh_records.hpp"
#include "kelvo/game/render_assets/city_mesh_part.hpp"
#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::game::render_assets {
namespace {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;
namespace g = kelvo::geometry;
using city_mesh::same_bits;

// v scaled by 1 / length when that is a finite positive number, else
// `fallback`. Answered in registers: an optional handed back through
// memory and read again whole stalled every tangent on store forwarding.
inline Vec3 normalised_or(Vec3 v, Vec3 fallback) {
  const float recip = 1.0f / std::sqrt(v.dot(v));
  if (!(recip > 0.0f) || !std::isfinite(recip)) return fallback;
  return v * recip;
}

// The same with the fallback perpendicular to the unit normal n, worked
// out (a division) only when it is used.
inline Vec3 normalised_or_perpendicular(Vec3 v, Vec3 n);

float sign_of(float d) { return std::signbit(d) ? -1.0f : 1.0f; }

}  // namespace

Vec3 perpendicular_of(Vec3 n) {
  const float s = std::signbit(n.z) ? -1.0f : 1.0f;
  const float k = -1.0f / (s + n.z);
  return Vec3{n.x * n.y * k, s + n.y * n.y * k, -n.y};
}

namespace {

inline Vec3 normalised_or_perpendicular(Vec3 v, Vec3 n) {
  const float recip = 1.0f / std::sqrt(v.dot(v));
  if (!(recip > 0.0f) || !std::isfinite(recip)) return perpendicular_of(n);
  return v * recip;
}

// The first corner's normal as the tangent rule uses it.
Vec3 tangent_normal(Vec3 normal) { return normalised_or(normal, Vec3{0.0f, 0.0f, 1.0f}); }

// triangle_tangent with the first corner's unit normal given.
void triangle_tangent_on(std::span<const Vec2> uvs, std::span<const Vec3> positions, std::span<Vec4> tangents,
                         Vec3 n, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const float du1 = uvs[b].x - uvs[a].x, dv1 = uvs[b].y - uvs[a].y;
  const float du2 = uvs[c].x - uvs[a].x, dv2 = uvs[c].y - uvs[a].y;
  const float r = sign_of(du1 * dv2 - dv1 * du2);
  const Vec3 e1 = positions[b] - positions[a];
  const Vec3 e2 = positions[c] - positions[a];
  const Vec3 raw = (e1 * dv2 - e2 * dv1) * r;
  const Vec3 t = normalised_or_perpendicular(raw - n * n.dot(raw), n);
  const Vec3 bitangent = (e2 * du1 - e1 * du2) * r;
  const float w = n.cross(t).dot(bitangent) < 0.0f ? -1.0f : 1.0f;
  const Vec4 out{t.x, t.y, t.z, w};
  tangents[a] = out;
  tangents[b] = out;
  tangents[c] = out;
}

// Four triangles' tangents side by side: every lane runs the operations of
// triangle_tangent_on in the same order (four-lane arithmetic, square root
// and division are exact per lane), so each result equals the one-triangle
// path bit for bit while the four square roots and divisions overlap.
// `n` holds each triangle's unit first-corner normal.
void four_triangle_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions, const std::uint32_t (&a)[4],
                            const std::uint32_t (&b)[4], const std::uint32_t (&c)[4], const Vec3 (&n)[4],
                            Vec4 (&out)[4]) {
  using g::F32x4;
  // Each triangle's differences taken in one register (the same lane-wise
  // subtractions), then four triangles' registers turned into per-field
  // lanes: no value is gathered one float at a time.
  F32x4 d[4], e1[4], e2[4], nn[4];
  for (int k = 0; k < 4; ++k) {
    const F32x4 ua = F32x4::load2(&uvs[a[k]].x);
    d[k] = g::low_halves(F32x4::load2(&uvs[b[k]].x), F32x4::load2(&uvs[c[k]].x)) - g::low_halves(ua, ua);
    const F32x4 pa = F32x4::load3(&positions[a[k]].x);
    e1[k] = F32x4::load3(&positions[b[k]].x) - pa;
    e2[k] = F32x4::load3(&positions[c[k]].x) - pa;
    nn[k] = F32x4::load3(&n[k].x);
  }
  g::transpose(d[0], d[1], d[2], d[3]);
  g::transpose(e1[0], e1[1], e1[2], e1[3]);
  g::transpose(e2[0], e2[1], e2[2], e2[3]);
  g::transpose(nn[0], nn[1], nn[2], nn[3]);
  const F32x4 du1 = d[0], dv1 = d[1], du2 = d[2], dv2 = d[3];
  const F32x4 det = du1 * dv2 - dv1 * du2;
  // sign_of per lane from the sign bit alone: a branch per lane on the
  // determinant's sign cost more than the arithmetic around it.
  const F32x4 r = g::copy_sign(F32x4::splat(1.0f), det);
  const F32x4 e1x = e1[0], e1y = e1[1], e1z = e1[2];
  const F32x4 e2x = e2[0], e2y = e2[1], e2z = e2[2];
  const F32x4 nx = nn[0], ny = nn[1], nz = nn[2];
  const F32x4 rawx = (e1x * dv2 - e2x * dv1) * r, rawy = (e1y * dv2 - e2y * dv1) * r,
              rawz = (e1z * dv2 - e2z * dv1) * r;
  const F32x4 along = nx * rawx + ny * rawy + nz * rawz;
  const F32x4 vx = rawx - nx * along, vy = rawy - ny * along, vz = rawz - nz * along;
  const F32x4 recip = F32x4::splat(1.0f) / g::sqrt(vx * vx + vy * vy + vz * vz);
  F32x4 ux = vx * recip, uy = vy * recip, uz = vz * recip;
  // A usable reciprocal is above zero and below infinity (NaN is neither);
  // only a lane that fails takes the perpendicular, worked out one lane at
  // a time.
  if (!((recip > F32x4::zero()) & (recip < F32x4::splat(INFINITY))).all()) {
    auto tx = ux.to_array(), ty = uy.to_array(), tz = uz.to_array();
    const auto rc = recip.to_array();
    for (int k = 0; k < 4; ++k) {
      if (rc[k] > 0.0f && std::isfinite(rc[k])) continue;
      const Vec3 p = perpendicular_of(n[k]);
      tx[k] = p.x, ty[k] = p.y, tz[k] = p.z;
    }
    ux = F32x4::load(tx.data()), uy = F32x4::load(ty.data()), uz = F32x4::load(tz.data());
  }
  const F32x4 bx = (e2x * du1 - e1x * du2) * r, by = (e2y * du1 - e1y * du2) * r, bz = (e2z * du1 - e1z * du2) * r;
  // n x t, as Vec3::cross writes it, then its dot with the bitangent.
  const F32x4 cx = ny * uz - uy * nz, cy = nz * ux - uz * nx, cz = nx * uy - ux * ny;
  const F32x4 w = g::select(cx * bx + cy * by + cz * bz < F32x4::zero(), F32x4::splat(-1.0f), F32x4::splat(1.0f));
  F32x4 rows[4] = {ux, uy, uz, w};
  g::transpose(rows[0], rows[1], rows[2], rows[3]);
  static_assert(sizeof(Vec4) == 4 * sizeof(float));
  for (int k = 0; k < 4; ++k) rows[k].store(&out[k].x);
}

}  // namespace

// Per-triangle tangents of a whole index list, read in its stored width,
// four triangles at a time. Neighbouring triangles of a face share their
// first corner's normal, which is normalised again only when its bits
// change. Results are written in triangle order, so a corner shared by
// several keeps the last one's tangent.
template <class Index>
void city_mesh::triangle_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions, std::span<const Vec3> normals,
                       std::span<Vec4> tangents, std::span<const Index> indices) {
  Vec3 last{};
  Vec3 n{};
  bool known = false;
  const auto normal_at = [&](std::uint32_t a) {
    if (!known || !same_bits(normals[a], last)) {
      last = normals[a];
      n = tangent_normal(last);
      known = true;
    }
    return n;
  };
  const std::size_t count = indices.size() / 3;
  std::size_t t = 0;
  for (; t + 4 <= count; t += 4) {
    std::uint32_t a[4], b[4], c[4];
    Vec3 unit[4];
    for (int k = 0; k < 4; ++k) {
      const std::size_t at = 3 * (t + static_cast<std::size_t>(k));
      a[k] = indices[at], b[k] = indices[at + 1], c[k] = indices[at + 2];
      unit[k] = normal_at(a[k]);
    }
    Vec4 out[4];
    four_triangle_tangents(uvs, positions, a, b, c, unit, out);
    for (int k = 0; k < 4; ++k) tangents[a[k]] = tangents[b[k]] = tangents[c[k]] = out[k];
  }
  for (; t < count; ++t) {
    const std::uint32_t a = indices[3 * t];
    triangle_tangent_on(uvs, positions, tangents, normal_at(a), a, indices[3 * t + 1], indices[3 * t + 2]);
  }
}

// accumulated_uv_tangents over an index list in its stored width; the
// sums are finished in place.
template <class Index>
std::vector<Vec4> city_mesh::accumulated_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions,
                                       std::span<const Vec3> normals, std::span<const Index> indices) {
  constexpr float min_determinant = 1.1920929e-7f;
  std::vector<Vec4> acc(positions.size(), Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
    const float du1 = uvs[i1].x - uvs[i0].x, dv1 = uvs[i1].y - uvs[i0].y;
    const float du2 = uvs[i2].x - uvs[i0].x, dv2 = uvs[i2].y - uvs[i0].y;
    const float d = du1 * dv2 - dv1 * du2;
    if (std::fabs(d) <= min_determinant) continue;
    const float r = sign_of(d);
    const Vec3 e1 = positions[i1] - positions[i0];
    const Vec3 e2 = positions[i2] - positions[i0];
    const Vec3 tan = normalised_or((e1 * dv2 - e2 * dv1) * r, Vec3{0.0f, 0.0f, 0.0f});
    const Vec4 add{tan.x, tan.y, tan.z, -r};
    for (std::uint32_t i : {i0, i1, i2}) acc[i] = acc[i] + add;
  }
  for (std::size_t i = 0; i < acc.size(); ++i) {
    const Vec3 n = normalised_or(normals[i], Vec3{0.0f, 1.0f, 0.0f});
    const Vec3 a{acc[i].x, acc[i].y, acc[i].z};
    const Vec3 t = normalised_or_perpendicular(a - n * n.dot(a), n);
    acc[i] = Vec4{t.x, t.y, t.z, acc[i].w < 0.0f ? -1.0f : 1.0f};
  }
  return acc;
}

template void city_mesh::triangle_tangents<std::uint16_t>(std::span<const Vec2>, std::span<const Vec3>, std::span<const Vec3>,
                                                          std::span<Vec4>, std::span<const std::uint16_t>);
template void city_mesh::triangle_tangents<std::uint32_t>(std::span<const Vec2>, std::span<const Vec3>, std::span<const Vec3>,
                                                          std::span<Vec4>, std::span<const std::uint32_t>);
template std::vector<Vec4> city_mesh::accumulated_tangents<std::uint16_t>(std::span<const Vec2>, std::span<const Vec3>,
                                                                          std::span<const Vec3>, std::span<const std::uint16_t>);
template std::vector<Vec4> city_mesh::accumulated_tangents<std::uint32_t>(std::span<const Vec2>, std::span<const Vec3>,
                                                                          std::span<const Vec3>, std::span<const std::uint32_t>);

void triangle_tangent(std::span<const Vec2> uvs, std::span<const Vec3> positions, std::span<const Vec3> normals,
                      std::span<Vec4> tangents, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  triangle_tangent_on(uvs, positions, tangents, tangent_normal(normals[a]), a, b, c);
}

std::vector<Vec4> accumulated_uv_tangents(std::span<const Vec2> uvs, std::span<const Vec3> positions,
                                          std::span<const Vec3> normals, std::span<const std::uint32_t> indices) {
  return city_mesh::accumulated_tangents(uvs, positions, normals, indices);
}

PlanarUv planar_uv1(std::span<const Vec3> positions) {
  PlanarUv out;
  out.uvs.reserve(positions.size());
  if (positions.empty()) return out;
  float min_u = INFINITY, min_v = INFINITY, max_u = -INFINITY, max_v = -INFINITY;
  for (const Vec3& p : positions) {
    const Vec2 uv{p.x / 400.0f + 0.5f, p.z / 400.0f + 0.5f};
    out.uvs.push_back(uv);
    min_u = std::min(min_u, uv.x), max_u = std::max(max_u, uv.x);
    min_v = std::min(min_v, uv.y), max_v = std::max(max_v, uv.y);
  }
  out.covers = min_u < 1.0f && min_v < 1.0f && max_u > 0.0f && max_v > 0.0f;
  return out;
}
}  // namespace kelvo::game::render_assets
