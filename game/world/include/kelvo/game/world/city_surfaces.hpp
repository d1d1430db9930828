#pragma once
// CitySurfaces: the city's surface images and the material cache of its
// mesh parts, and the functions that make and adjust those materials.
//
// One standard material exists per distinct `CityMeshPartInfo`; it is made
// when the first part with that info is placed and shared by every later
// one. Its look follows the part kind and the surface settings (wetness,
// relief quality, emission); `apply_part_surface` rewrites the
// setting-dependent fields in place whenever they change.
//
// Threads: main world only; one system borrows the resource at a time.
//
// Failure: a refused material addition or a missing baked response image
// stops the program; a missing surface, response, depth image or terrain
// map only leaves the material without that texture.
//
// The two facade materials and the city surface material are
// window-interior materials (kinds 23, 20 and 17 draw with them); the
// world build makes them when the application has their store, and the
// city look keeps their look current.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/game/materials/interior.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::world {

using ImageHandle = fw::Handle<fw::Image>;
using StandardMaterialHandle = fw::Handle<lit_renderer::StandardMaterial>;
using InteriorMaterialHandle = fw::Handle<windows::InteriorMaterial>;

// byte 0 bit 0: lights on; byte 1: relief mode 0..3; byte 2: weather code;
// byte 3: emission level 0..255.
using SurfaceSettings = std::array<std::uint8_t, 4>;

struct CitySurfaces {
  fw::Handle<rivers::RiverMaterial> river_material;
  // [0] opaque (kind 23), [1] alpha-masked at 0.47 (kind 20); empty, and
  // no surface material (kind 17), when the build had no store for them.
  std::vector<InteriorMaterialHandle> facade_materials;
  std::optional<InteriorMaterialHandle> surface_material;
  ImageHandle leaf_atlas;
  std::optional<ImageHandle> terrain_map;
  std::map<CityMeshPartInfo, StandardMaterialHandle> part_materials;
  std::map<std::uint64_t, std::pair<ImageHandle, ImageHandle>> surface_images;  // kind -> (colour, normals)
  std::map<std::uint64_t, ImageHandle> response_images;
  std::map<std::uint64_t, ImageHandle> depth_images;
  SurfaceSettings surface_settings{0, 0, 0, 0};
  bool ray_tracing = false;
};

// The part kinds that receive generated texture coordinates, in the order
// the world build makes their images.
inline constexpr std::array<std::uint64_t, 12> SURFACE_IMAGE_KINDS{2, 19, 1, 4, 6, 7, 8, 9, 10, 11, 21, 22};

// Wetness of a weather code: 0.57 after rain (5), 1 in rain (6), else 0.
float surface_wetness(std::uint8_t weather_code);

// The material of a new part info (before it joins the cache).
lit_renderer::StandardMaterial new_part_material(const CitySurfaces& surfaces, const CityMeshPartInfo& info);

// The cached material of `info`, made and cached on first use.
StandardMaterialHandle part_standard_material(CitySurfaces& surfaces,
                                              fw::Assets<lit_renderer::StandardMaterial>& materials,
                                              const CityMeshPartInfo& info);

// Writes the settings-dependent fields of one material.
void apply_part_surface(SurfaceSettings settings, const CityMeshPartInfo& info,
                        lit_renderer::StandardMaterial& material, const std::optional<ImageHandle>& terrain_map,
                        const std::optional<ImageHandle>& response_image,
                        const std::optional<ImageHandle>& depth_image);

// For each kind k in order: row 4k + 2 of the baked pack joins the image
// store; fatal "baked Kelvo surface response" when the row is absent.
std::vector<std::pair<std::uint64_t, ImageHandle>> collect_surface_response_images(
    fw::Assets<fw::Image>& images, std::span<const std::uint64_t> kinds);

}  // namespace kelvo::game::world
