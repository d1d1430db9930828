#include "kelvo/game/render_assets/position_bounds.hpp"

#include <cmath>
#include <cstring>

#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::game::render_assets {

namespace g = kelvo::geometry;

namespace {

// Four interleaved passes of the box and the finiteness sum, so no chain
// of dependent compares (or additions) holds up the next point. Several
// passes can differ from one pass of `v < lo ? v : lo` only in which zero
// (+0 or -0) an extreme of exactly zero keeps; `finish` looks up the
// first zero of the list for it. v - v is +0 for a finite v and NaN
// otherwise, so a running sum of it flags any coordinate that is not
// finite. Lane 3 is always zero.
class BoxPasses {
public:
  static constexpr std::size_t PASSES = 4;

  void take(std::size_t pass, g::F32x4 v) {
    lo_[pass] = g::min(v, lo_[pass]);
    hi_[pass] = g::max(v, hi_[pass]);
    check_[pass] += v - v;
  }

  bool finish(std::span<const fw::Vec3> positions, PositionBounds& bounds) const {
    const auto low = g::min(g::min(lo_[3], lo_[2]), g::min(lo_[1], lo_[0])).to_array();
    const auto high = g::max(g::max(hi_[3], hi_[2]), g::max(hi_[1], hi_[0])).to_array();
    const g::F32x4 check = (check_[0] + check_[1]) + (check_[2] + check_[3]);
    float out_lo[3] = {low[0], low[1], low[2]}, out_hi[3] = {high[0], high[1], high[2]};
    for (int k = 0; k < 3; ++k) {
      if (out_lo[k] != 0.0f && out_hi[k] != 0.0f) continue;
      // An extreme of zero: one pass would hold the list's first zero.
      for (const fw::Vec3& p : positions) {
        const float v = k == 0 ? p.x : (k == 1 ? p.y : p.z);
        if (v == 0.0f) {
          if (out_lo[k] == 0.0f) out_lo[k] = v;
          if (out_hi[k] == 0.0f) out_hi[k] = v;
          break;
        }
      }
    }
    bounds = PositionBounds{{out_lo[0], out_lo[1], out_lo[2]}, {out_hi[0], out_hi[1], out_hi[2]}};
    return (check == check).all();
  }

private:
  g::F32x4 lo_[PASSES] = {UP, UP, UP, UP};
  g::F32x4 hi_[PASSES] = {DOWN, DOWN, DOWN, DOWN};
  g::F32x4 check_[PASSES] = {ZERO, ZERO, ZERO, ZERO};
  static inline const g::F32x4 UP = g::F32x4::splat(INFINITY);
  static inline const g::F32x4 DOWN = g::F32x4::splat(-INFINITY);
  static inline const g::F32x4 ZERO = g::F32x4::zero();
};

g::F32x4 lanes_of(const fw::Vec3& p) { return g::F32x4::from_lanes(p.x, p.y, p.z, 0.0f); }

}  // namespace

bool finite_position_bounds(std::span<const fw::Vec3> positions, PositionBounds& bounds) {
  BoxPasses box;
  const std::size_t n = positions.size();
  std::size_t i = 0;
  for (; i + BoxPasses::PASSES <= n; i += BoxPasses::PASSES)
    for (std::size_t k = 0; k < BoxPasses::PASSES; ++k) box.take(k, lanes_of(positions[i + k]));
  for (std::size_t k = 0; i < n; ++i, ++k) box.take(k, lanes_of(positions[i]));
  return box.finish(positions, bounds);
}

bool copy_finite_positions(const std::byte* records, std::size_t stride, std::span<fw::Vec3> out,
                           PositionBounds& bounds) {
  static_assert(sizeof(fw::Vec3) == 12);
  // x, y, z kept, the fourth float read with them cleared.
  const g::Mask4 xyz = g::F32x4::zero() == g::F32x4::from_lanes(0.0f, 0.0f, 0.0f, 1.0f);
  const g::F32x4 zero = g::F32x4::zero();
  BoxPasses box;
  const std::size_t n = out.size();
  auto* to = reinterpret_cast<float*>(out.data());
  std::size_t i = 0;
  // Sixteen bytes are read from each record and written to each point:
  // the fourth float written lands on the next point's x, written again
  // right after; the last point is taken three floats at a time.
  for (; i + BoxPasses::PASSES < n; i += BoxPasses::PASSES)
    for (std::size_t k = 0; k < BoxPasses::PASSES; ++k) {
      float raw[4];
      std::memcpy(raw, records + (i + k) * stride, sizeof raw);
      const g::F32x4 v = g::select(xyz, g::F32x4::load(raw), zero);
      v.store(to + 3 * (i + k));
      box.take(k, v);
    }
  for (std::size_t k = 0; i < n; ++i, k = (k + 1) % BoxPasses::PASSES) {
    float p[3];
    std::memcpy(p, records + i * stride, sizeof p);
    out[i] = fw::Vec3{p[0], p[1], p[2]};
    box.take(k, lanes_of(out[i]));
  }
  return box.finish(out, bounds);
}

}  // namespace kelvo::game::render_assets
