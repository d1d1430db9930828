#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"

namespace kelvo::lit_renderer {

std::uint32_t RenderViewEnvironmentMaps::register_cubemap_pair(const EnvironmentMapIds& ids) {
  if (auto it = binding_index_of.find(ids); it != binding_index_of.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(cubemaps.size());
  cubemaps.push_back(ids);
  binding_index_of.emplace(ids, index);
  return index;
}

std::optional<EnvironmentMapIds> prepared_environment_map_ids(const EnvironmentMapLight& light,
                                                              const render::RenderAssets<render::GpuImage>& images) {
  const ImageId diffuse = light.diffuse_map.id();
  if (!images.get(diffuse)) return std::nullopt;
  const ImageId specular = light.specular_map.id();
  if (!images.get(specular)) return std::nullopt;
  return EnvironmentMapIds{diffuse, specular};
}

RenderViewEnvironmentMaps create_view_environment_map_probes(const EnvironmentMapLight* view_light,
                                                             const render::RenderAssets<render::GpuImage>& images) {
  RenderViewEnvironmentMaps record;
  if (!view_light) return record;
  const std::optional<EnvironmentMapIds> ids = prepared_environment_map_ids(*view_light, images);
  if (!ids) return record;
  const std::uint32_t index = record.register_cubemap_pair(*ids);
  const render::GpuImage& specular = *images.get(ids->specular);
  const std::uint32_t mips = specular.texture_descriptor.mip_level_count;
  record.view_environment_map =
      ViewEnvironmentMapEntry{view_light->rotation, static_cast<std::int32_t>(index), mips > 0 ? mips - 1 : 0,
                              view_light->intensity, view_light->affects_lightmapped_mesh_diffuse};
  return record;
}

namespace {

// Walks `ids` in order: each prepared image's view (or the fallback's),
// remembering the first found image's sampler; then cut or fills to eight.
template <class Ids, class IdOf>
std::vector<const render::TextureView*> array_views(const Ids& ids, IdOf id_of,
                                                    const render::RenderAssets<render::GpuImage>& images,
                                                    const render::GpuImage& fallback, const render::Sampler*& sampler) {
  std::vector<const render::TextureView*> views;
  for (const auto& entry : ids) {
    const render::GpuImage* image = images.get(id_of(entry));
    if (image && !sampler) sampler = &image->sampler;
    views.push_back(image ? &image->texture_view : &fallback.texture_view);
  }
  views.resize(LIGHT_PROBE_BINDING_ARRAY_COUNT, &fallback.texture_view);
  return views;
}

}  // namespace

EnvironmentMapBindings environment_map_bindings(const RenderViewEnvironmentMaps* maps,
                                                const render::RenderAssets<render::GpuImage>& images,
                                                const render::FallbackImage& fallback, bool binding_arrays) {
  const render::GpuImage& cube = fallback.cube;
  EnvironmentMapBindings out;
  if (binding_arrays) {
    static const std::vector<EnvironmentMapIds> none;
    const std::vector<EnvironmentMapIds>& pairs = maps ? maps->cubemaps : none;
    const render::Sampler* sampler = nullptr;
    // The sampler is the first prepared image's, diffuse or specular, in
    // walk order (pair by pair).
    std::vector<const render::TextureView*> diffuse, specular;
    for (const EnvironmentMapIds& ids : pairs) {
      const render::GpuImage* d = images.get(ids.diffuse);
      const render::GpuImage* s = images.get(ids.specular);
      if (!sampler && d) sampler = &d->sampler;
      if (!sampler && s) sampler = &s->sampler;
      diffuse.push_back(d ? &d->texture_view : &cube.texture_view);
      specular.push_back(s ? &s->texture_view : &cube.texture_view);
    }
    diffuse.resize(LIGHT_PROBE_BINDING_ARRAY_COUNT, &cube.texture_view);
    specular.resize(LIGHT_PROBE_BINDING_ARRAY_COUNT, &cube.texture_view);
    out.diffuse = std::move(diffuse);
    out.specular = std::move(specular);
    out.sampler = sampler ? sampler : &cube.sampler;
    return out;
  }
  out.diffuse = {&cube.texture_view};
  out.specular = {&cube.texture_view};
  out.sampler = &cube.sampler;
  if (maps && !maps->cubemaps.empty()) {
    const render::GpuImage* d = images.get(maps->cubemaps.front().diffuse);
    const render::GpuImage* s = images.get(maps->cubemaps.front().specular);
    if (d && s) {
      out.diffuse = {&d->texture_view};
      out.specular = {&s->texture_view};
      out.sampler = &d->sampler;
    }
  }
  return out;
}

IrradianceVolumeBindings irradiance_volume_bindings(const RenderViewIrradianceVolumes* volumes,
                                                    const render::RenderAssets<render::GpuImage>& images,
                                                    const render::FallbackImage& fallback, bool binding_arrays) {
  const render::GpuImage& d3 = fallback.d3;
  IrradianceVolumeBindings out;
  if (binding_arrays) {
    static const std::vector<ImageId> none;
    const render::Sampler* sampler = nullptr;
    out.volumes = array_views(volumes ? volumes->images : none, [](const ImageId& id) { return id; }, images, d3, sampler);
    out.sampler = sampler ? sampler : &d3.sampler;
    return out;
  }
  out.volumes = {&d3.texture_view};
  out.sampler = &d3.sampler;
  if (volumes && !volumes->probe_texture_indices.empty()) {
    const std::int32_t index = volumes->probe_texture_indices.front();
    if (index >= 0 && static_cast<std::size_t>(index) < volumes->images.size()) {
      if (const render::GpuImage* image = images.get(volumes->images[static_cast<std::size_t>(index)])) {
        out.volumes = {&image->texture_view};
        out.sampler = &image->sampler;
      }
    }
  }
  return out;
}

}  // namespace kelvo::lit_renderer
