#pragma once
// The seventeen procedural fabric patterns: per fabric kind a seamlessly
// tiling height, shade and roughness offset over the unit square, turned
// into a grid of fabric samples and then into texture images.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvo/digitaltwin/apparel/material/fabric_images.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"

namespace kelvo::apparel::material {

// Lattice hash of two 32-bit integers, 0..1.
float lattice_hash(std::uint32_t x, std::uint32_t y) noexcept;
// Value noise with periods px, py (lattice values wrap, negative arguments
// included).
float periodic_noise(float x, float y, std::int32_t px, std::int32_t py) noexcept;

// One point of a pattern: height, shade (1 unshaded) and roughness offset.
struct PatternSample {
  float height = 0.0f;
  float shade = 0.0f;
  float roughness_offset = 0.0f;
};

// The kind's pattern at (u, v) in tile units; kinds past fur read as cotton.
PatternSample pattern_at(std::uint8_t kind, float u, float v) noexcept;

// The S x S pattern grid: each texel the mean of four sub-samples.
std::vector<PatternSample> pattern_grid(std::uint8_t kind, std::uint32_t size);

// The S x S fabric samples of a kind (roughness, contrast and relief from
// `params`; maps add the height normals and the detail normal).
std::vector<FabricSample> procedural_fabric_samples(std::uint8_t kind, const FabricParams& params, std::uint32_t size,
                                                    bool maps);

// The kind's images at S texels a side.
FabricImages procedural_fabric_images(std::uint8_t kind, const FabricParams& params, std::uint32_t size, bool maps);
// How many procedural fabric images have been computed in this run.
std::size_t procedural_fabric_computations() noexcept;

}  // namespace kelvo::apparel::material
