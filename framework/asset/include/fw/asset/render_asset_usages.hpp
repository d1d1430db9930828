#pragma once
// Where an asset's data must live. A mesh or image kept only in the render
// world has its CPU copy dropped once uploaded (saves memory, but the main
// world can no longer read it); one kept only in the main world is never
// uploaded. The render core decides what extraction does with the bits.

#include <cstdint>
#include <string>

namespace fw {

struct RenderAssetUsages {
  std::uint8_t bits = 3;

  static constexpr std::uint8_t MAIN_WORLD_BIT = 1;
  static constexpr std::uint8_t RENDER_WORLD_BIT = 2;

  static constexpr RenderAssetUsages MAIN_WORLD() { return {MAIN_WORLD_BIT}; }
  static constexpr RenderAssetUsages RENDER_WORLD() { return {RENDER_WORLD_BIT}; }
  static constexpr RenderAssetUsages all() { return {MAIN_WORLD_BIT | RENDER_WORLD_BIT}; }
  static constexpr RenderAssetUsages empty() { return {0}; }
  // The default keeps the data in both worlds.
  static constexpr RenderAssetUsages default_value() { return all(); }

  constexpr bool contains(RenderAssetUsages o) const { return (bits & o.bits) == o.bits; }
  constexpr bool intersects(RenderAssetUsages o) const { return (bits & o.bits) != 0; }
  constexpr bool is_empty() const { return bits == 0; }
  constexpr RenderAssetUsages operator|(RenderAssetUsages o) const { return {static_cast<std::uint8_t>(bits | o.bits)}; }
  constexpr RenderAssetUsages operator&(RenderAssetUsages o) const { return {static_cast<std::uint8_t>(bits & o.bits)}; }
  constexpr RenderAssetUsages operator~() const { return {static_cast<std::uint8_t>(~bits & 3)}; }
  constexpr RenderAssetUsages& operator|=(RenderAssetUsages o) { bits = static_cast<std::uint8_t>(bits | o.bits); return *this; }
  constexpr RenderAssetUsages& operator&=(RenderAssetUsages o) { bits = static_cast<std::uint8_t>(bits & o.bits); return *this; }
  friend constexpr bool operator==(RenderAssetUsages, RenderAssetUsages) = default;
};

// "MAIN_WORLD | RENDER_WORLD", "MAIN_WORLD", "RENDER_WORLD" or "(empty)".
void fw_debug(std::string& out, RenderAssetUsages u);

}  // namespace fw
