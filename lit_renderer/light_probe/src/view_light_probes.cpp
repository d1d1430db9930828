/*
 * Turns light probes into the per-view records the renderer uploads, and picks the textures and
 * samplers to bind for them. The gather functions convert one probe each into a candidate, and
 * gather_view_light_probes orders the candidates by a distance key, cuts them to the limit and
 * gives each kept one a texture index. The binding functions later walk the same texture list, so
 * an index in a record and a position in a binding array must mean the same texture. They return
 * pointers into the image assets and the fallback, which must therefore outlive the bindings.
 */
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"

#include <algorithm>
#include <span>

#include "kelvo/lit_renderer/lights/light_order.hpp"

namespace kelvo::lit_renderer {

// Inverts the affine transform with cross products and returns the first three rows; the fourth is
// implicitly 0, 0, 0, 1. The axes must be linearly independent, since their determinant is the
// divisor. For axes of length 2 along x, y and z and a translation of (10, 0, 0), the determinant
// is 8 and the first row is (0.5, 0, 0, -5), so world x = 11 maps to 0.5.
std::array<fw::Vec4, 3> light_from_world_rows(const fw::Affine3A& t) {
  const fw::Vec3 x(t.matrix3.x_axis), y(t.matrix3.y_axis), z(t.matrix3.z_axis), p(t.translation);
  const float det = x.dot(y.cross(z));
  const fw::Vec3 rows[3] = {y.cross(z) / det, z.cross(x) / det, x.cross(y) / det};
  std::array<fw::Vec4, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = fw::Vec4(rows[i].x, rows[i].y, rows[i].z, -rows[i].dot(p));
  return out;
}

namespace {

// Fills what both probe kinds share. Intensity, flags and parallax bounds keep their defaults
// until the caller sets them.
template <class TextureId>
GatheredLightProbe<TextureId> gathered(fw::Entity entity, const fw::Affine3A& world_from_light,
                                       const fw::LightProbe& probe, TextureId texture) {
  GatheredLightProbe<TextureId> g;
  g.world_from_light = world_from_light;
  g.light_from_world = light_from_world_rows(world_from_light);
  g.entity = entity;
  // The sum of the three axes: the full diagonal of an axis-aligned box.
  const fw::Vec3 diagonal = fw::Vec3(world_from_light.matrix3.x_axis) + fw::Vec3(world_from_light.matrix3.y_axis) +
                            fw::Vec3(world_from_light.matrix3.z_axis);
  // Perpendicular axes of lengths 2, 3 and 6 give sqrt(4 + 9 + 36) = 7.
  g.bounding_sphere_radius = diagonal.length();
  g.falloff = probe.falloff;
  g.texture = texture;
  return g;
}

}  // namespace

GatheredLightProbe<EnvironmentMapIds> gather_reflection_probe(fw::Entity entity, const fw::Affine3A& transform,
                                                              const fw::LightProbe& probe,
                                                              const fw::EnvironmentMapLight& light,
                                                              const fw::ParallaxCorrection* parallax,
                                                              const EnvironmentMapIds& ids) {
  const fw::Quat& q = light.rotation;
  // c0, c1 and c2 are the columns of the rotation matrix of a unit quaternion. A quarter turn
  // about y, with y and w near 0.7071, gives c0 = (0, 0, -1) and c2 = (1, 0, 0).
  const fw::Vec3 c0(1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y + q.w * q.z),
                    2.0f * (q.x * q.z - q.w * q.y));
  const fw::Vec3 c1(2.0f * (q.x * q.y - q.w * q.z), 1.0f - 2.0f * (q.x * q.x + q.z * q.z),
                    2.0f * (q.y * q.z + q.w * q.x));
  const fw::Vec3 c2(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
                    1.0f - 2.0f * (q.x * q.x + q.y * q.y));
  const fw::Vec3 ax(transform.matrix3.x_axis), ay(transform.matrix3.y_axis), az(transform.matrix3.z_axis);
  // Multiplies the probe's matrix by one rotation column, so the light's rotation applies in probe
  // space, before the probe's own transform. For the quarter turn about y, the new x axis is -az
  // and the new z axis is ax. The translation is untouched.
  auto turned = [&](fw::Vec3 c) { return fw::Vec3A(ax * c.x + ay * c.y + az * c.z); };
  fw::Affine3A world_from_light = transform;
  world_from_light.matrix3.x_axis = turned(c0);
  world_from_light.matrix3.y_axis = turned(c1);
  world_from_light.matrix3.z_axis = turned(c2);
  GatheredLightProbe<EnvironmentMapIds> g = gathered(entity, world_from_light, probe, ids);
  if (parallax && parallax->kind != fw::ParallaxCorrectionKind::None) {
    // Auto uses half extents of 0.5, which is the unit cube in light space; any other kind that
    // gets here brings its own. Without correction, both the bounds and the flag stay at their
    // defaults.
    g.parallax_correction_bounds =
        parallax->kind == fw::ParallaxCorrectionKind::Auto ? fw::Vec3(0.5f, 0.5f, 0.5f) : parallax->half_extents;
    g.flags |= LIGHT_PROBE_FLAG_PARALLAX_CORRECT;
  }
  if (light.affects_lightmapped_mesh_diffuse) g.flags |= LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE;
  g.intensity = light.intensity;
  return g;
}

// The transform is used as it is, because this path applies no rotation and no parallax
// correction.
GatheredLightProbe<ImageId> gather_irradiance_volume(fw::Entity entity, const fw::Affine3A& transform,
                                                     const fw::LightProbe& probe, const fw::IrradianceVolume& volume) {
  GatheredLightProbe<ImageId> g = gathered(entity, transform, probe, volume.voxels.id());
  if (volume.affects_lightmaps) g.flags |= LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE;
  g.intensity = volume.intensity;
  return g;
}

// Appends to a record that may already hold the view's own map, so it must run after
// create_view_environment_map_probes. The candidates vector is reordered in place.
template <class TextureId, class Hash>
void gather_view_light_probes(std::vector<GatheredLightProbe<TextureId>>& candidates, fw::Vec3 view_position,
                              RenderViewLightProbes<TextureId, Hash>& out) {
  light_order::sort_by_cached_key(std::span(candidates), [&](const GatheredLightProbe<TextureId>& g) {
    return light_probe_order::distance_key(view_position, fw::Vec3(g.world_from_light.translation));
  });
  // The cut comes before the texture check below, so a candidate skipped there is not replaced by
  // a later one. If the view's own map holds one slot and eight candidates bring eight other
  // textures, seven fit and the last is dropped. A candidate whose texture is already registered
  // still passes.
  const std::size_t n = std::min<std::size_t>(candidates.size(), MAX_VIEW_LIGHT_PROBES);
  for (std::size_t i = 0; i < n; ++i) {
    const GatheredLightProbe<TextureId>& g = candidates[i];
    // A ninth texture has no slot in the eight-wide binding arrays.
    if (!out.binding_index_of.contains(g.texture) && out.binding_textures.size() >= LIGHT_PROBE_BINDING_ARRAY_COUNT)
      continue;
    const std::uint32_t index = out.register_cubemap_pair(g.texture);
    // Read before the push below, so the current size is the index this probe is about to get.
    out.entity_to_probe_index[g.entity] = static_cast<std::uint32_t>(out.gpu_probes.size());
    LightProbe record;
    record.light_from_world_transposed = g.light_from_world;
    record.falloff = g.falloff;
    record.bounding_sphere_radius = g.bounding_sphere_radius;
    record.parallax_correction_bounds = g.parallax_correction_bounds;
    record.intensity = g.intensity;
    record.world_position = fw::Vec3(g.world_from_light.translation);
    record.cubemap_index = static_cast<std::int32_t>(index);
    record.flags = g.flags;
    out.gpu_probes.push_back(record);
  }
}

// The template body lives in this source file, so other translation units can link only against
// the instantiations listed here. A new probe kind needs its own line.
template void gather_view_light_probes(std::vector<GatheredLightProbe<EnvironmentMapIds>>&, fw::Vec3,
                                       RenderViewEnvironmentMaps&);
template void gather_view_light_probes(std::vector<GatheredLightProbe<ImageId>>&, fw::Vec3,
                                       RenderViewIrradianceVolumes&);

// A pair is usable only when both images are in the render assets; with one missing, the caller
// gets nothing rather than half a pair.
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
  // With no light, or with images that are not ready, the record comes back empty and the caller
  // can still add probes to it.
  if (!view_light) return record;
  const std::optional<EnvironmentMapIds> ids = prepared_environment_map_ids(*view_light, images);
  if (!ids) return record;
  const std::uint32_t index = record.register_cubemap_pair(*ids);
  // The lookup cannot come back null, as the same image was just found by
  // prepared_environment_map_ids.
  const render::GpuImage& specular = *images.get(ids->specular);
  const std::uint32_t mips = specular.texture_descriptor.mip_level_count;
  // The smallest level is the count minus one, so 9 levels give 8. The zero check keeps the
  // unsigned subtraction from wrapping to a huge level.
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
    // A missing image still takes a position; skipping it would shift later textures away from the
    // indices stored in the probe records.
    views.push_back(image ? &image->texture_view : &fallback.texture_view);
  }
  // The sampler pointer stays null when no image was found, and the caller then substitutes the
  // fallback's.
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
    // Stands in when the view has no record: the loop does nothing and every array slot gets the
    // fallback cube.
    static const std::vector<EnvironmentMapIds> none;
    const std::vector<EnvironmentMapIds>& pairs = maps ? maps->binding_textures : none;
    const render::Sampler* sampler = nullptr;
    // The sampler is the first prepared image's, diffuse or specular, in
    // walk order (pair by pair).
    std::vector<const render::TextureView*> diffuse, specular;
    for (const EnvironmentMapIds& ids : pairs) {
      const render::GpuImage* d = images.get(ids.diffuse);
      const render::GpuImage* s = images.get(ids.specular);
      if (!sampler && d) sampler = &d->sampler;
      if (!sampler && s) sampler = &s->sampler;
      // Diffuse and specular are pushed together even when one is missing, so one index addresses
      // the same pair in both arrays.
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
  // Without binding arrays, only one pair can be bound. The fallback is set first and replaced
  // only when the whole pair is found.
  out.diffuse = {&cube.texture_view};
  out.specular = {&cube.texture_view};
  out.sampler = &cube.sampler;
  if (maps && !maps->binding_textures.empty()) {
    // The front pair is the one registered first, which is the view's own map if it has one and
    // otherwise a probe's.
    const render::GpuImage* d = images.get(maps->binding_textures.front().diffuse);
    const render::GpuImage* s = images.get(maps->binding_textures.front().specular);
    if (d && s) {
      out.diffuse = {&d->texture_view};
      out.specular = {&s->texture_view};
      // One sampler serves both textures, and here it comes from the diffuse image.
      out.sampler = &d->sampler;
    }
  }
  return out;
}

// With binding arrays, the whole texture list is bound in order. Otherwise, only the first probe's
// volume is used, and a failed step on the way to its image leaves the fallback in place.
IrradianceVolumeBindings irradiance_volume_bindings(const RenderViewIrradianceVolumes* volumes,
                                                    const render::RenderAssets<render::GpuImage>& images,
                                                    const render::FallbackImage& fallback, bool binding_arrays) {
  const render::GpuImage& d3 = fallback.d3;
  IrradianceVolumeBindings out;
  if (binding_arrays) {
    static const std::vector<ImageId> none;
    const render::Sampler* sampler = nullptr;
    out.volumes = array_views(volumes ? volumes->binding_textures : none, [](const ImageId& id) { return id; }, images, d3, sampler);
    out.sampler = sampler ? sampler : &d3.sampler;
    return out;
  }
  out.volumes = {&d3.texture_view};
  out.sampler = &d3.sampler;
  if (volumes && !volumes->gpu_probes.empty()) {
    const std::int32_t index = volumes->gpu_probes.front().cubemap_index;
    // The index is signed and can be negative in a record, so both ends are checked before it is
    // used to subscript the list.
    if (index >= 0 && static_cast<std::size_t>(index) < volumes->binding_textures.size()) {
      if (const render::GpuImage* image = images.get(volumes->binding_textures[static_cast<std::size_t>(index)])) {
        out.volumes = {&image->texture_view};
        out.sampler = &image->sampler;
      }
    }
  }
  return out;
}

}  // namespace kelvo::lit_renderer
