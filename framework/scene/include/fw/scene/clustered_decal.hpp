#pragma once
// Clustered decals and light textures as the game attaches them.
//
// A decal's global transform places a unit box (-0.5 to 0.5 on every local
// axis) in the world; its images are mapped onto the box's local XY square
// and projected along local Z onto every surface inside the box. The light
// texture components give a spot, point or directional light a projected
// image; they share the decals' GPU list.

#include <cstdint>
#include <optional>

#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"

namespace fw {

struct ClusteredDecal {
  std::optional<Handle<Image>> base_color_texture;
  std::optional<Handle<Image>> normal_map_texture;
  std::optional<Handle<Image>> metallic_roughness_texture;
  std::optional<Handle<Image>> emissive_texture;
  // Free for the game's use; the shaders hand it back per decal.
  std::uint32_t tag = 0;
};

struct SpotLightTexture {
  Handle<Image> image;
};

// How the six faces of a point light's texture are arranged in the image;
// the variant number travels to the shader as the record's tag.
enum class CubemapLayout : std::uint8_t { CrossVertical, CrossHorizontal, SequenceVertical, SequenceHorizontal };

struct PointLightTexture {
  Handle<Image> image;
  CubemapLayout cubemap_layout = CubemapLayout::CrossVertical;
};

struct DirectionalLightTexture {
  Handle<Image> image;
  // Repeat the image across the light's plane instead of stretching it once.
  bool tiled = false;
};

}  // namespace fw
