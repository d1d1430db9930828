#pragma once
// A view's light probes, one record per kind, as the uniform, the mesh view
// bind group and the clusters read them:
//
// - the environment-map kind (`RenderViewEnvironmentMaps`): the cube-map
//   pairs the view's shaders may sample (each pair registered once; the
//   view's own map, when both its images are prepared, always at index 0),
//   the view's entry, and its nearest reflection probes;
// - the irradiance-volume kind (`RenderViewIrradianceVolumes`): the volume
//   images and the nearest volumes.
//
// `gather_view_light_probes` turns the candidates one camera sees into such
// a record: nearest first (a probe at a non-finite position first of all),
// at most MAX_VIEW_LIGHT_PROBES, and no probe whose texture would need a
// ninth binding slot: the binding arrays hold eight, so such a probe's
// index would address past the array on the GPU. It is left out of the
// records and of the entity map, so clustering leaves it out too.
//
// The texture views and samplers of both kinds for group 1 come as binding
// arrays of eight (fallback-filled, cut at eight) or as single textures,
// whichever the device's texture binding arrays allow; images that are not
// prepared yet are replaced by the cube or 3D fallback. Nothing here reports
// a failure. A record is made fresh for every view every frame by its
// caller, who owns it.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/affine3a.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light_probe.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t MAX_VIEW_LIGHT_PROBES = 8;
inline constexpr std::uint32_t LIGHT_PROBE_BINDING_ARRAY_COUNT = 8;
inline constexpr std::uint32_t LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE = 1;
inline constexpr std::uint32_t LIGHT_PROBE_FLAG_PARALLAX_CORRECT = 2;
inline constexpr std::size_t LIGHT_PROBE_SIZE = 112;

using ImageId = fw::AssetId<fw::Image>;
using EnvironmentMapLight = fw::EnvironmentMapLight;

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

// The GPU record of one probe (112 bytes in the uniform layout; see
// write_light_probe for the offsets).
struct LightProbe {
  std::array<fw::Vec4, 3> light_from_world_transposed{};  // the rows of light_from_world
  fw::Vec3 falloff{};
  float bounding_sphere_radius = 0.0f;
  fw::Vec3 parallax_correction_bounds{};
  float intensity = 0.0f;
  fw::Vec3 world_position{};
  std::int32_t cubemap_index = 0;
  std::uint32_t flags = 0;
};

struct ViewEnvironmentMapEntry {
  fw::Quat rotation;
  std::int32_t cubemap_index = 0;
  std::uint32_t smallest_specular_mip_level = 0;
  float intensity = 1.0f;
  bool affects_lightmapped_mesh_diffuse = true;
};

// One kind of a view's probes. Binding indices are dense from 0 in order of
// first use; every record's cubemap_index is its texture's index.
template <class TextureId, class Hash>
struct RenderViewLightProbes {
  std::vector<TextureId> binding_textures;  // in binding-index order
  std::unordered_map<TextureId, std::uint32_t, Hash> binding_index_of;
  std::vector<LightProbe> gpu_probes;  // nearest first, at most MAX_VIEW_LIGHT_PROBES
  std::unordered_map<fw::Entity, std::uint32_t> entity_to_probe_index;
  std::optional<ViewEnvironmentMapEntry> view_environment_map;  // environment-map kind only

  // The texture's binding index, registering it at the end when it is new.
  std::uint32_t register_cubemap_pair(const TextureId& id) {
    if (auto it = binding_index_of.find(id); it != binding_index_of.end()) return it->second;
    const auto index = static_cast<std::uint32_t>(binding_textures.size());
    binding_textures.push_back(id);
    binding_index_of.emplace(id, index);
    return index;
  }
};
using RenderViewEnvironmentMaps = RenderViewLightProbes<EnvironmentMapIds, EnvironmentMapIdsHash>;
using RenderViewIrradianceVolumes = RenderViewLightProbes<ImageId, std::hash<ImageId>>;

// One candidate probe of a camera, before sorting.
template <class TextureId>
struct GatheredLightProbe {
  fw::Affine3A world_from_light;
  std::array<fw::Vec4, 3> light_from_world{};
  fw::Entity entity;
  float bounding_sphere_radius = 0.0f;
  fw::Vec3 falloff{};
  fw::Vec3 parallax_correction_bounds{};
  float intensity = 0.0f;
  TextureId texture;
  std::uint32_t flags = 0;
};

// The three rows of the inverse of `t` (fourth element: minus the row's dot
// product with the translation).
std::array<fw::Vec4, 3> light_from_world_rows(const fw::Affine3A& t);

// A reflection probe: the transform turned by the map's rotation on the
// right; bounds and flag 2 from the parallax correction (none or absent:
// zero bounds), flag 1 from the map's lightmap switch.
GatheredLightProbe<EnvironmentMapIds> gather_reflection_probe(fw::Entity entity, const fw::Affine3A& transform,
                                                              const fw::LightProbe& probe,
                                                              const fw::EnvironmentMapLight& light,
                                                              const fw::ParallaxCorrection* parallax,
                                                              const EnvironmentMapIds& ids);
GatheredLightProbe<ImageId> gather_irradiance_volume(fw::Entity entity, const fw::Affine3A& transform,
                                                     const fw::LightProbe& probe, const fw::IrradianceVolume& volume);

// Sorts `candidates` nearest first to `view_position` and adds the first
// eight to `out` (see the header comment for the ninth binding slot).
template <class TextureId, class Hash>
void gather_view_light_probes(std::vector<GatheredLightProbe<TextureId>>& candidates, fw::Vec3 view_position,
                              RenderViewLightProbes<TextureId, Hash>& out);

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
