#pragma once
// C++ single-precision model of order-independent transparency: the packed
// depth and alpha, the capture of one fragment into a pixel's linked list
// (threshold, prepass depth test, node capacity) and the resolve of a list
// (nearest N kept sorted, the two overflow approximations, front-to-back
// premultiplied blending stopping at alpha exactly 1.0, the opaque depth
// test without a prepass). Colours are stored in RGB9E5, so a resolved
// colour carries that format's rounding.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvo::render_passes::reference {

inline constexpr std::uint32_t OIT_LIST_END = 0xFFFFFFFFu;

struct OitNode {
  std::uint32_t color = 0;  // premultiplied RGB, RGB9E5
  std::uint32_t depth_alpha = 0;
  std::uint32_t next = OIT_LIST_END;
};

using Rgba = std::array<float, 4>;

// Depth in bits 31..8, alpha in bits 7..0, each clamped to 0..1, scaled to
// its range and rounded by +0.5 and truncation; the depth bits are capped at
// 0xFFFFFF (single precision rounds depths near 1.0 up to 2^24).
std::uint32_t pack_24bit_depth_8bit_alpha(float depth, float alpha) noexcept;
// (depth bits / 16777215, alpha bits / 255).
std::array<float, 2> unpack_24bit_depth_8bit_alpha(std::uint32_t packed) noexcept;

// The buffers one view captures into: a head per pixel (0 empty, else 1 +
// node index), a node pool of fixed capacity and the allocation counter.
struct OitLists {
  std::uint32_t width = 0;
  std::vector<std::uint32_t> heads;
  std::vector<OitNode> nodes;
  std::uint32_t counter = 0;

  OitLists(std::uint32_t width, std::uint32_t height, std::uint32_t capacity);

  // One fragment at pixel (x, y) with depth z and premultiplied colour:
  // refused when all four channels are below the threshold, when a prepass
  // depth is given and z is less than it, or when the pool is full (the
  // counter still counts it). True when stored.
  bool capture(std::uint32_t x, std::uint32_t y, float z, const Rgba& color, float alpha_threshold,
               std::optional<float> prepass_depth = std::nullopt);

  // The pixel's resolved colour, or none when its list is empty; empties
  // the list (head 0). Without a prepass, fragments behind `opaque_depth`
  // are ignored. Does not touch the counter (see reset_counter).
  std::optional<Rgba> resolve(std::uint32_t x, std::uint32_t y, std::uint32_t sorted_max,
                              std::optional<float> opaque_depth);
  void reset_counter() noexcept { counter = 0; }
};

// front + (1 - front alpha) × back, colour and alpha alike.
Rgba blend_premultiplied(const Rgba& front, const Rgba& back) noexcept;

// The resolve of one list walked in `walk` order (node depth_alpha, colour
// decoded), as the shader does it, for up to `sorted_max` sorted entries.
Rgba resolve_list(const std::vector<OitNode>& walk, std::uint32_t sorted_max, std::optional<float> opaque_depth);

// Straight alpha blending (source alpha, one minus source alpha for colour;
// one, one minus source alpha for alpha) of `src` over `dst`.
Rgba alpha_blend(const Rgba& src, const Rgba& dst) noexcept;

}  // namespace kelvo::render_passes::reference
