/*
 * Keeps transparent fragments as one linked list per pixel inside a shared node pool, then blends
 * each list front to back. Fragments enter through capture, which pushes a packed node at the head
 * of its pixel's list; resolve copies that list out, empties the head and leaves the sorting and
 * blending to resolve_list. Greater depth means nearer. A head stores node index + 1, so 0 marks
 * an empty pixel.
 */
#include "kelvo/render_passes/reference/oit_model.hpp"

#include <algorithm>

#include "fw/image_io/texel_packing.hpp"

namespace kelvo::render_passes::reference {

namespace {
float clamp01(float v) noexcept { return std::min(std::max(v, 0.0f), 1.0f); }

Rgba decode(const OitNode& n) noexcept {
  const auto rgb = fw::unpack_rgb9e5(n.color);
  return {rgb[0], rgb[1], rgb[2], unpack_24bit_depth_8bit_alpha(n.depth_alpha)[1]};
}
}  // namespace

std::uint32_t pack_24bit_depth_8bit_alpha(float depth, float alpha) noexcept {
  // 1.0 × 16777215 + 0.5 rounds to 16777216 in single precision, whose top
  // bit the shift would lose: the nearest depth would pack as the farthest.
  const std::uint32_t depth_bits =
      std::min(static_cast<std::uint32_t>(clamp01(depth) * 16777215.0f + 0.5f), 0xFFFFFFu);
  const std::uint32_t alpha_bits = static_cast<std::uint32_t>(clamp01(alpha) * 255.0f + 0.5f);
  // Depth sits in the high bits, so comparing two packed words compares depth first and alpha just
  // breaks ties.
  return (depth_bits << 8) | alpha_bits;
}

std::array<float, 2> unpack_24bit_depth_8bit_alpha(std::uint32_t packed) noexcept {
  return {static_cast<float>(packed >> 8) / 16777215.0f, static_cast<float>(packed & 0xFFu) / 255.0f};
}

OitLists::OitLists(std::uint32_t w, std::uint32_t h, std::uint32_t capacity)
    : width(w), heads(static_cast<std::size_t>(w) * h, 0), nodes(capacity) {}

bool OitLists::capture(std::uint32_t x, std::uint32_t y, float z, const Rgba& color, float alpha_threshold,
                       std::optional<float> prepass_depth) {
  if (prepass_depth && z < *prepass_depth) return false;
  if (color[0] < alpha_threshold && color[1] < alpha_threshold && color[2] < alpha_threshold &&
      color[3] < alpha_threshold)
    return false;
  const std::uint32_t screen_index = x + y * width;
  const std::uint32_t index = counter++;
  // The counter has already advanced, but the head is untouched, so a full pool leaves the lists
  // captured so far intact.
  if (index >= nodes.size()) return false;
  const std::uint32_t previous = heads.at(screen_index);
  heads[screen_index] = index + 1;
  OitNode& node = nodes[index];
  // A head of 0 wraps around to OIT_LIST_END, while a head of 1 links to node 0.
  node.next = previous - 1;
  node.color = fw::pack_rgb9e5(color[0], color[1], color[2]);
  node.depth_alpha = pack_24bit_depth_8bit_alpha(z, color[3]);
  return true;
}

Rgba blend_premultiplied(const Rgba& front, const Rgba& back) noexcept {
  const float keep = 1.0f - front[3];
  return {front[0] + keep * back[0], front[1] + keep * back[1], front[2] + keep * back[2], front[3] + keep * back[3]};
}

Rgba alpha_blend(const Rgba& src, const Rgba& dst) noexcept {
  const float keep = 1.0f - src[3];
  return {src[0] * src[3] + dst[0] * keep, src[1] * src[3] + dst[1] * keep, src[2] * src[3] + dst[2] * keep,
          src[3] + dst[3] * keep};
}

// sorted_max must be at least 1, since sorted[0] is read once the array is full. A longer list may
// blend partly out of depth order.
Rgba resolve_list(const std::vector<OitNode>& walk, std::uint32_t sorted_max, std::optional<float> opaque_depth) {
  std::vector<OitNode> sorted(sorted_max);
  std::uint32_t count = 0;
  Rgba acc{0, 0, 0, 0};
  // Alpha 1 fills the low byte, so a node exactly at the opaque depth passes only with alpha 255.
  const std::uint32_t opaque = pack_24bit_depth_8bit_alpha(opaque_depth.value_or(0.0f), 1.0f);
  for (const OitNode& node : walk) {
    if (opaque_depth && node.depth_alpha < opaque) continue;
    if (count < sorted_max) {
      std::uint32_t i = count;
      while (i > 0 && node.depth_alpha > sorted[i - 1].depth_alpha) {
        sorted[i] = sorted[i - 1];
        --i;
      }
      sorted[i] = node;
      ++count;
    } else if (sorted[0].depth_alpha > node.depth_alpha) {
      // No slot is free, so the nearest sorted node is blended early and the others shift down to
      // let the farther one in.
      acc = blend_premultiplied(acc, decode(sorted[0]));
      std::uint32_t i = 0;
      while (i < sorted_max - 1 && node.depth_alpha < sorted[i + 1].depth_alpha) {
        sorted[i] = sorted[i + 1];
        ++i;
      }
      sorted[i] = node;
    } else {
      acc = blend_premultiplied(acc, decode(node));
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    acc = blend_premultiplied(acc, decode(sorted[i]));
    // At alpha 1 everything behind is weighted by 0.
    if (acc[3] == 1.0f) break;
  }
  return acc;
}

std::optional<Rgba> OitLists::resolve(std::uint32_t x, std::uint32_t y, std::uint32_t sorted_max,
                                      std::optional<float> opaque_depth) {
  std::uint32_t& head = heads.at(x + y * width);
  std::uint32_t index = head - 1;
  // Here nothing was captured; a list whose nodes all fail the opaque test yields zeros instead.
  if (index == OIT_LIST_END) return std::nullopt;
  std::vector<OitNode> walk;
  while (index != OIT_LIST_END) {
    walk.push_back(nodes.at(index));
    index = nodes[index].next;
  }
  head = 0;
  return resolve_list(walk, sorted_max, opaque_depth);
}

}  // namespace kelvo::render_passes::reference
