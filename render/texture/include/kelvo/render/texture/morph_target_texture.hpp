#pragma once
// The 3D float texture that carries a mesh's morph targets when shaders
// cannot read storage buffers.
//
// Layer t holds target t: texel i of a layer is component i % 9 of vertex
// i / 9 (position x y z, normal x y z, tangent x y z), the layer W texels
// wide; the last W × H − 9n texels of a layer hold 0. The mesh shader finds W
// from the texture's width and the target count from its depth.
//
// Cost: one texture creation with all data uploaded at creation, each layer
// reserved at its final size; nothing per frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

inline constexpr std::uint32_t MAX_MORPH_TARGETS = 256;       // the shader's weight block holds 256
inline constexpr std::uint32_t MORPH_TEXTURE_MAX_EDGE = 2048;  // texels per layer edge

struct MorphTextureError;

struct MorphTargetTexture {
  Texture texture;
  TextureView view;

  // Builds the texture ("morph target image", R32Float, 3D, W × H × targets,
  // COPY_DST | TEXTURE_BINDING) and its view ("morph target texture view"),
  // both with fresh ids, from target-major records of `vertex_count`
  // vertices each. Refusals are values; nothing is created then.
  static fw::Expected<MorphTargetTexture, MorphTextureError> create(const RenderDevice& device,
                                                                    const RenderQueue& queue,
                                                                    std::span<const fw::MorphAttributes> records,
                                                                    std::size_t vertex_count);
};

// Why a mesh gets no morph texture. The caller stores nothing for it; the
// mesh still renders without morphing.
struct MorphTextureError {
  enum class Kind : std::uint8_t {
    TargetCountOverLimit,  // more than 256 targets: the weight block cannot address them
    ComponentsDoNotFit,    // 9 × vertices exceed a 2048 × 2048 layer
    NoVertices,            // morph data on a mesh without vertices
    PartialTarget,         // the record count is not a whole number of targets
  };
  Kind kind = Kind::NoVertices;
  std::size_t target_count = 0;
  std::size_t vertex_count = 0;
  std::uint64_t component_count = 0;
  std::size_t record_count = 0;

  std::string text() const;
  friend bool operator==(const MorphTextureError&, const MorphTextureError&) = default;
};

// The layer rectangle of a texture of `cells` texels, at most `max_edge` per
// edge: among widths 1..max_edge whose height ⌈cells / width⌉ fits, the one
// with the fewest spare texels, the narrowest on a tie.
struct CoveringRect {
  std::uint32_t width = 0, height = 0, padding = 0;
  friend bool operator==(const CoveringRect&, const CoveringRect&) = default;
};
std::optional<CoveringRect> smallest_covering_rect(std::uint32_t cells, std::uint32_t max_edge);

// The texture's contents: per target, each record's nine floats (padding
// words dropped) then `padding` zero floats; layer after layer.
std::vector<std::byte> morph_texture_data(std::span<const fw::MorphAttributes> records, std::size_t vertex_count,
                                          std::uint32_t component_count, std::uint32_t padding);

}  // namespace kelvo::render
