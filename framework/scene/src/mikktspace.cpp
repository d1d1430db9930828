/*
 * Turns an indexed triangle list into one tangent per input vertex. Vertices are first mapped to a
 * representative, faces then get a direction and an orientation, corners add their weighted share
 * to a slot chosen by both, and the last pass reads the slots back. Sums are shared through the
 * representative, but results are written under the original index, so the output lines up with
 * the input arrays.
 */
#include "mikktspace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace fw::detail {

namespace {

// Equality goes by bits, not by float value: 0.0 and -0.0 stay separate vertices, while NaNs with
// the same bits weld.
struct WeldKey {
  std::uint32_t bits[8];
  friend bool operator==(const WeldKey& a, const WeldKey& b) noexcept {
    return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0;
  }
};
// Mixes the same eight words that equality compares, so equal keys hash alike.
struct WeldKeyHash {
  std::size_t operator()(const WeldKey& k) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

WeldKey weld_key(Vec3 p, Vec3 n, Vec2 t) noexcept {
  const float f[8] = {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y};
  WeldKey k;
  for (int i = 0; i < 8; ++i) k.bits[i] = std::bit_cast<std::uint32_t>(f[i]);
  return k;
}

// Component of v perpendicular to unit n, normalised (zero stays zero).
Vec3 project_normalized(Vec3 v, Vec3 n) noexcept {
  const Vec3 r = v - n * n.dot(v);
  const float len = r.length();
  return len > 0.0f ? r / len : r;
}

struct FaceInfo {
  Vec3 tangent;       // unit, sign-corrected; zero for degenerate uvs
  bool orient = true;  // uv triangle not mirrored
  bool degenerate = false;  // zero position area
};

}  // namespace

std::optional<std::vector<Vec4>> generate_mikktspace_tangents(std::span<const Vec3> positions,
                                                              std::span<const Vec3> normals,
                                                              std::span<const Vec2> uvs,
                                                              std::span<const std::uint32_t> corners) {
  // The shortest array sets the vertex count. Each corner is checked against it here, and the
  // later passes index without further checks.
  const std::size_t n = std::min({positions.size(), normals.size(), uvs.size()});
  if (corners.size() % 3 != 0) return std::nullopt;
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  for (std::uint32_t c : corners)
    if (c >= n) return std::nullopt;

  // Step 1: weld identical vertices.
  std::vector<std::uint32_t> rep(n);
  {
    std::unordered_map<WeldKey, std::uint32_t, WeldKeyHash> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto [it, fresh] = seen.try_emplace(weld_key(positions[i], normals[i], uvs[i]), static_cast<std::uint32_t>(i));
      // The first vertex with a given key represents all later copies, itself included.
      rep[i] = it->second;
    }
  }

  // Step 2: per-face tangent direction and orientation.
  const std::size_t faces = corners.size() / 3;
  std::vector<FaceInfo> info(faces);
  for (std::size_t f = 0; f < faces; ++f) {
    const std::uint32_t i0 = corners[3 * f], i1 = corners[3 * f + 1], i2 = corners[3 * f + 2];
    const Vec3 d1 = positions[i1] - positions[i0];
    const Vec3 d2 = positions[i2] - positions[i0];
    const Vec2 t21 = uvs[i1] - uvs[i0];
    const Vec2 t31 = uvs[i2] - uvs[i0];
    const float signed_area_st = t21.x * t31.y - t21.y * t31.x;
    FaceInfo& fi = info[f];
    // Written as a negated comparison so that a NaN area also counts as degenerate.
    fi.degenerate = !(d1.cross(d2).length_squared() > 0.0f);
    // A uv area of exactly zero compares false, so such a face joins the mirrored group.
    fi.orient = signed_area_st > 0.0f;
    if (std::abs(signed_area_st) > std::numeric_limits<float>::min()) {
      // Solves for the direction in which u grows. With d1 = (2,0,0), d2 = (0,2,0), t21 = (1,0)
      // and t31 = (0,1), the area is 1 and the tangent (1,0,0). With t21 = (-1,0) the area is -1,
      // and the sign turns the tangent to (-1,0,0).
      const Vec3 os = d1 * t31.y - d2 * t21.y;
      const float len = os.length();
      const float s = fi.orient ? 1.0f : -1.0f;
      fi.tangent = len > 0.0f ? os * (s / len) : Vec3{};
    }
  }

  // Step 3: angle-weighted sums per (welded vertex, orientation).
  std::vector<Vec3> sums(2 * n);
  std::vector<bool> has(2 * n, false);
  // Two slots per representative: vertex 3 uses slot 6 for mirrored faces and slot 7 for the
  // others.
  auto slot = [&](std::uint32_t v, bool orient) { return 2 * static_cast<std::size_t>(rep[v]) + (orient ? 1 : 0); };
  for (std::size_t f = 0; f < faces; ++f) {
    const FaceInfo& fi = info[f];
    if (fi.degenerate) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t prev = corners[3 * f + (k > 0 ? k - 1 : 2)];
      const std::uint32_t cur = corners[3 * f + k];
      const std::uint32_t next = corners[3 * f + (k < 2 ? k + 1 : 0)];
      const Vec3 nrm = normals[cur];
      const Vec3 t = project_normalized(fi.tangent, nrm);
      const Vec3 e1 = project_normalized(positions[prev] - positions[cur], nrm);
      const Vec3 e2 = project_normalized(positions[next] - positions[cur], nrm);
      // Rounding can push the dot product of two unit vectors just past 1, where acos would return
      // NaN.
      const float c = std::clamp(e1.dot(e2), -1.0f, 1.0f);
      const float angle = std::acos(c);
      const std::size_t s = slot(cur, fi.orient);
      sums[s] += t * angle;
      // Tells an empty group from one whose tangents cancel out: the first gets the fallback
      // below, the second a zero direction with its w.
      has[s] = true;
    }
  }

  // Step 4: write per vertex in face order (a vertex shared by mirrored and
  // unmirrored faces keeps the value of its last face).
  std::vector<Vec4> out(n, Vec4{});
  for (std::size_t f = 0; f < faces; ++f) {
    const FaceInfo& fi = info[f];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = corners[3 * f + k];
      const std::size_t s = slot(v, fi.orient);
      const float w = fi.orient ? 1.0f : -1.0f;
      if (!has[s]) {
        out[v] = Vec4{1.0f, 0.0f, 0.0f, 1.0f};
        continue;
      }
      const Vec3 t = sums[s];
      const float len = t.length();
      const Vec3 u = len > 0.0f ? t / len : t;
      out[v] = Vec4{u.x, u.y, u.z, w};
    }
  }
  return out;
}

}  // namespace fw::detail
