#pragma once
// A view's light-probe sets as the mesh view bind group binds them:
//
// - the environment-map kind: the cube-map pairs the view's shaders may
//   sample (each pair registered once; the view's own map, when both its
//   images are prepared, always at index 0), the view's entry, and its
//   reflection probes;
// - the irradiance-volume kind: the volume images and the probes' texture
//   indices;
// - the texture views and samplers of both kinds for group 1, as binding
//   arrays of eight (fallback-filled, cut at eight) or as single textures,
//   whichever the device's texture binding arrays allow.
//
// Images that are not prepared yet are replaced by the cube or 3D fallback;
// nothing here reports a failure. A record is made fresh for every view
// every frame by its caller, who owns it.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/quat.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t LIGHT_PROBE_BINDING_ARRAY_COUNT = 8;

using ImageId = fw::AssetId<fw::Image>;

// A camera's or reflection probe's environment light: two prefiltered cube
// maps (the specular one with a mip chain from sharp to rough).
struct EnvironmentMapLight {
  fw::Handle<fw::Image> diffuse_map;
  fw::Handle<fw::Image> specular_map;
  float intensity = 1.0f;
  fw::Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  bool affects_lightmapped_mesh_diffuse = true;
};

// The two images of one environment light, diffuse first.
struct EnvironmentMapIds {
  ImageId diffuse;
  ImageId specular;
  friend bool operator==(const EnvironmentMapIds&, const EnvironmentMapIds&) = default;
};
struct EnvironmentMapIdsHash {
  std::size_t operator()(const EnvironmentMapIds& ids) const noexcept {
    return std::hash<ImageId>{}(ids.diffuse) * 31u ^ std::hash<ImageId>{}(ids.specular);
  }
};

struct ViewEnvironmentMapEntry {
  fw::Quat rotation;
  std::int32_t cubemap_index = 0;
  std::uint32_t smallest_specular_mip_level = 0;
  float intensity = 1.0f;
  bool affects_lightmapped_mesh_diffuse = true;
};

// The environment-map kind of a view's light-probe set.
struct RenderViewEnvironmentMaps {
  std::unordered_map<EnvironmentMapIds, std::uint32_t, EnvironmentMapIdsHash> binding_index_of;
  std::unordered_map<fw::Entity, std::uint32_t> probe_position;
  std::optional<ViewEnvironmentMapEntry> view_environment_map;
  std::vector<EnvironmentMapIds> cubemaps;  // in binding-index order
  std::vector<fw::Entity> probes;

  // The pair's binding index, registering it at the end when it is new.
  std::uint32_t register_cubemap_pair(const EnvironmentMapIds& ids);
};

// The irradiance-volume kind: the volume images in binding order and each
// probe's texture index into them (negative: none).
struct RenderViewIrradianceVolumes {
  std::vector<ImageId> images;
  std::vector<std::int32_t> probe_texture_indices;
};

// Both images prepared: their ids; otherwise none.
std::optional<EnvironmentMapIds> prepared_environment_map_ids(const EnvironmentMapLight& light,
                                                              const render::RenderAssets<render::GpuImage>& images);

// A view's new record; its entry is present exactly when both images of
// its own light are prepared, and then its pair holds binding index 0.
RenderViewEnvironmentMaps create_view_environment_map_probes(const EnvironmentMapLight* view_light,
                                                             const render::RenderAssets<render::GpuImage>& images);

// Group-1 views and sampler: with arrays exactly eight views per list,
// otherwise one.
struct EnvironmentMapBindings {
  std::vector<const render::TextureView*> diffuse;
  std::vector<const render::TextureView*> specular;
  const render::Sampler* sampler = nullptr;
};
struct IrradianceVolumeBindings {
  std::vector<const render::TextureView*> volumes;
  const render::Sampler* sampler = nullptr;
};

EnvironmentMapBindings environment_map_bindings(const RenderViewEnvironmentMaps* maps,
                                                const render::RenderAssets<render::GpuImage>& images,
                                                const render::FallbackImage& fallback, bool binding_arrays);
IrradianceVolumeBindings irradiance_volume_bindings(const RenderViewIrradianceVolumes* volumes,
                                                    const render::RenderAssets<render::GpuImage>& images,
                                                    const render::FallbackImage& fallback, bool binding_arrays);

}  // namespace kelvo::lit_renderer
