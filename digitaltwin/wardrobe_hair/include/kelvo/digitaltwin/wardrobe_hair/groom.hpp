#pragma once
// A haircut turned into strands: polylines around the head with per-strand
// width, twist, motion weight and shade, plus the scalp-coverage buffers.
// The first strands are the guide strands of the hair simulation. Nothing is
// random: the same chart, haircut row and length factor give the same groom
// bit for bit.

#include <cstdint>
#include <optional>
#include <vector>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh_buffers.hpp"

namespace kelvo::digitaltwin::hair::groom {

inline constexpr std::size_t MAX_STRANDS = 240;

struct StrandParams {
  float width = 0.0f;          // metres
  float twist = 0.0f;          // radians
  float motion_weight = 0.0f;  // 0 to 1
  float shade = 0.0f;          // grey factor
  bool tube = false;
  std::uint8_t plies = 0;      // meaningful for tubes only
};

// Two nearest guides of one strand; weight_a + weight_b = 1.
struct GuideBinding {
  std::uint64_t guide_a = 0;
  float weight_a = 1.0f;
  std::uint64_t guide_b = 0;
  float weight_b = 0.0f;
};

struct Groom {
  std::vector<std::vector<fw::Vec3>> strands;  // root first
  std::vector<StrandParams> params;
  std::vector<GuideBinding> bindings;  // empty until bind_guides
  std::optional<FiberMeshBuffers> coverage;
  const ScalpFit* chart = nullptr;
  std::uint64_t bound_guides = 0;
  bool long_hair = false;

  // Resamples a raw polyline and appends it with its parameters, or drops
  // it when it is shorter than 3 mm, not finite, has a resampled segment
  // outside 1 to 150 mm, or the groom is full.
  void push_strand(std::vector<fw::Vec3> polyline, const HaircutStyle& spec, std::uint64_t seed_index,
                   float motion_weight);

  // Binds every strand to its nearest one or two of the first `guide_count`
  // strands; nothing happens when already bound to that count.
  void bind_guides(std::uint64_t guide_count);
};

// Builds the strands and the scalp coverage of one haircut row; the length
// factor is the character's clamped hair length.
Groom build_groom(const ScalpFit& chart, const HaircutStyle& spec, float length_factor);

}  // namespace kelvo::digitaltwin::hair::groom
