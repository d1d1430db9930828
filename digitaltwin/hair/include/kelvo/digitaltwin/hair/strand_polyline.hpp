#pragma once
// Polyline passes over strands: even arc-length resampling, parallel-
// transport frames and carrying strands into a character's space.

#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::hair::groom {

// Tangent, normal, binormal: nine floats per strand point.
struct StrandFrame {
  fw::Vec3 t{};
  fw::Vec3 n{};
  fw::Vec3 b{};
};

// Appends samples [begin, end) of `count` evenly spaced arc-length samples
// of `points` (at least two) whose cumulative lengths are `cumulative`
// (first 0, non-decreasing) and total `total`.
void resample_strand(std::span<const fw::Vec3> points, std::span<const float> cumulative, float total,
                     std::uint32_t count, std::uint32_t begin, std::uint32_t end, std::vector<fw::Vec3>& out);

// Appends the frames of points [begin, end) of a polyline (at least one
// point). `normal` is the running normal: seeded by the caller with a unit
// vector, carried from point to point so the frames do not twist.
void strand_frames(std::span<const fw::Vec3> points, fw::Vec3& normal, std::uint32_t begin, std::uint32_t end,
                   std::vector<StrandFrame>& out);

struct StrandTransform {
  fw::Vec3 scale{1.0f, 1.0f, 1.0f};
  fw::Quat rotation{};
  fw::Vec3 translation{};
};

// rotation * (scale * p) + translation for every point, strands in order.
std::vector<std::vector<fw::Vec3>> transform_strands(const std::vector<std::vector<fw::Vec3>>& strands,
                                                     const StrandTransform& transform);

}  // namespace kelvo::digitaltwin::hair::groom
