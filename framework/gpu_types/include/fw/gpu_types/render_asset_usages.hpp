#pragma once
// Where a mesh or image must stay available. The default is both worlds.
// Dropping MAIN_WORLD lets extraction move the data to the render world
// (take_gpu_data) and frees the main-world copy; dropping RENDER_WORLD keeps a
// CPU-only asset (collision meshes, lookup images) off the GPU.

#include <cstdint>

#include "fw/gpu_types/flags.hpp"

namespace fw {

struct RenderAssetUsagesTag {};
struct RenderAssetUsages : Flags<RenderAssetUsagesTag, std::uint8_t> {
  static const RenderAssetUsages MAIN_WORLD, RENDER_WORLD;
  constexpr RenderAssetUsages() noexcept : Flags{3} {}
  constexpr RenderAssetUsages(Flags f) noexcept : Flags(f) {}
  static constexpr RenderAssetUsages none() noexcept { return RenderAssetUsages(Flags{0}); }
  static constexpr RenderAssetUsages all() noexcept { return RenderAssetUsages(Flags{3}); }
};
inline constexpr RenderAssetUsages RenderAssetUsages::MAIN_WORLD{Flags{1}};
inline constexpr RenderAssetUsages RenderAssetUsages::RENDER_WORLD{Flags{2}};

}  // namespace fw
