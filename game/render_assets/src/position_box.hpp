#pragma once
// The finite box of positions taken in record order, shared by the public
// bounds functions and the city-mesh decoder, whose one walk over a part's
// records copies the positions, boxes them and decodes the other fields of
// the same records.
//
//   PositionBounds box;
//   const bool finite = copy_boxed_positions<1>(records, 24, positions, box,
//                                               [&](std::size_t i, const std::byte* record) { ... });
//
// Pure; safe on any thread. Cost: per point one sixteen-byte load and store
// and three four-lane operations, in four interleaved passes so no chain of
// dependent compares holds up the next point.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include "fw/math/vec3.hpp"
#include "kelvo/game/render_assets/position_bounds.hpp"
#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::game::render_assets {

// Four interleaved passes of the box and the finiteness sum. Several
// passes can differ from one pass of `v < lo ? v : lo` only in which zero
// (+0 or -0) an extreme of exactly zero keeps; `finish` looks up the
// first zero of the list for it. v - v is +0 for a finite v and NaN
// otherwise, so a running sum of it flags any coordinate that is not
// finite. Lane 3 may hold anything (the float after a point in its
// record): it is never read back.
class PositionBoxPasses {
public:
  static constexpr std::size_t PASSES = 4;

  void take(std::size_t pass, geometry::F32x4 v) {
    lo_[pass] = geometry::min(v, lo_[pass]);
    hi_[pass] = geometry::max(v, hi_[pass]);
    check_[pass] += v - v;
  }

  bool finish(std::span<const fw::Vec3> positions, PositionBounds& bounds) const {
    namespace g = geometry;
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
    const g::Mask4 finite = check == check;
    return finite.lane(0) && finite.lane(1) && finite.lane(2);
  }

private:
  geometry::F32x4 lo_[PASSES] = {UP, UP, UP, UP};
  geometry::F32x4 hi_[PASSES] = {DOWN, DOWN, DOWN, DOWN};
  geometry::F32x4 check_[PASSES] = {ZERO, ZERO, ZERO, ZERO};
  static inline const geometry::F32x4 UP = geometry::F32x4::splat(INFINITY);
  static inline const geometry::F32x4 DOWN = geometry::F32x4::splat(-INFINITY);
  static inline const geometry::F32x4 ZERO = geometry::F32x4::zero();
};

// Copies the positions of `out.size()` records `stride` bytes apart (three
// floats at the start of each; stride at least 16) into `out`, takes their
// box as `finite_position_bounds` does, and calls `each(i, record)` for
// every record in order within the same walk. `Passes` (1 to 4) boxes run
// side by side: four hide the compare latency of a bare copy, one leaves
// the registers to an `each` that has work of its own. False when any
// coordinate is not finite (the copy and the box are then unspecified;
// `each` has seen every record).
template <std::size_t Passes, class Each>
bool copy_boxed_positions(const std::byte* records, std::size_t stride, std::span<fw::Vec3> out,
                          PositionBounds& bounds, Each&& each) {
  namespace g = geometry;
  static_assert(sizeof(fw::Vec3) == 12);
  static_assert(Passes >= 1 && Passes <= PositionBoxPasses::PASSES);
  PositionBoxPasses box;
  const std::size_t n = out.size();
  auto* to = reinterpret_cast<float*>(out.data());
  std::size_t i = 0;
  // Sixteen bytes are read from each record, boxed and written to each
  // point as they are: the fourth float written lands on the next point's
  // x, written again right after, and its lane of the box is ignored; the
  // last point is taken three floats at a time.
  for (; i + Passes < n; i += Passes)
    for (std::size_t k = 0; k < Passes; ++k) {
      const std::byte* record = records + (i + k) * stride;
      float raw[4];
      std::memcpy(raw, record, sizeof raw);
      const g::F32x4 v = g::F32x4::load(raw);
      v.store(to + 3 * (i + k));
      box.take(k, v);
      each(i + k, record);
    }
  for (std::size_t k = 0; i < n; ++i, k = (k + 1) % Passes) {
    const std::byte* record = records + i * stride;
    float p[3];
    std::memcpy(p, record, sizeof p);
    out[i] = fw::Vec3{p[0], p[1], p[2]};
    box.take(k, g::F32x4::from_lanes(p[0], p[1], p[2], 0.0f));
    each(i, record);
  }
  return box.finish(out, bounds);
}

}  // namespace kelvo::game::render_assets
