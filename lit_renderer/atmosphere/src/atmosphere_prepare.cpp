/*
 * Prepares GPU resources per atmosphere view. create_atmosphere_luts gives each view with settings
 * four lookup textures, write_atmosphere_transforms packs one record per view into a shared buffer
 * and leaves its offset on the entity, and write_atmosphere_buffers keeps a combined atmosphere
 * and settings record in a buffer per entity. Results reach the entities through commands, so they
 * become visible once those commands are applied.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_prepare.hpp"

namespace kelvo::lit_renderer {

namespace {

gpu_api::TextureDescriptor lut(const char* label, gpu_core::Extent3d size, gpu_core::TextureDimension dimension) {
  gpu_api::TextureDescriptor d;
  d.label = label;
  d.size = size;
  // A storage binding covers a single mip level and cannot be multisampled, hence one of each.
  d.mip_level_count = 1;
  d.sample_count = 1;
  d.dimension = dimension;
  d.format = gpu_core::TextureFormat::Rgba16Float;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::STORAGE_BINDING;
  return d;
}

}  // namespace

// create_atmosphere_luts fills AtmosphereTextures by index, so the order transmittance,
// multiscattering, sky view, aerial view must stay. Just the aerial table is 3D; the others pass a
// depth of 1.
std::array<gpu_api::TextureDescriptor, 4> atmosphere_lut_descriptors(const GpuAtmosphereSettings& s) {
  using D = gpu_core::TextureDimension;
  return {lut("transmittance_lut", {s.transmittance_lut_size.x, s.transmittance_lut_size.y, 1}, D::D2),
          lut("multiscattering_lut", {s.multiscattering_lut_size.x, s.multiscattering_lut_size.y, 1}, D::D2),
          lut("sky_view_lut", {s.sky_view_lut_size.x, s.sky_view_lut_size.y, 1}, D::D2),
          lut("aerial_view_lut", {s.aerial_view_lut_size.x, s.aerial_view_lut_size.y, s.aerial_view_lut_size.z}, D::D3)};
}

bool dual_source_blending(const render::RenderDevice& device) {
  return (device.device.features().webgpu & gpu_core::feature::DUAL_SOURCE_BLENDING) != 0;
}

void create_atmosphere_luts(fw::Res<render::RenderDevice> device, fw::ResMut<render::TextureCache> texture_cache,
                            fw::Query<std::tuple<fw::Entity, const GpuAtmosphereSettings&>> views,
                            fw::Commands commands) {
  render::TextureCache& cache = texture_cache.write();
  for (auto [entity, settings] : views) {
    const auto d = atmosphere_lut_descriptors(settings);
    commands.entity(entity).insert(AtmosphereTextures{cache.get(*device, d[0]), cache.get(*device, d[1]),
                                                      cache.get(*device, d[2]), cache.get(*device, d[3])});
  }
}

void write_atmosphere_transforms(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                                 fw::ResMut<AtmosphereTransformsBuffer> transforms,
                                 fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const GpuAtmosphere&>> views,
                                 fw::Commands commands, fw::Option<fw::Res<LitViewCounts>> counts) {
  const std::uint64_t n = views.count();
  // Stored before the early return below, so a frame without views reports 0 rather than the last
  // count.
  if (counts) (*counts)->counts->atmosphere.store(n);
  // Room for n records; the loop writes exactly one per view of the same query.
  auto writer = transforms.write().buffer.get_writer(n, *device, *queue);
  if (!writer) return;
  for (auto [entity, view, atmosphere] : views) {
    const std::uint32_t offset =
        writer->write(atmosphere_transforms(view.world_from_view.translation(), atmosphere.world_to_atmosphere));
    commands.entity(entity).insert(AtmosphereTransformsOffset{offset});
  }
  // The writer goes here and hands the staged bytes to the queue.
}

void write_atmosphere_buffers(
    fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
    fw::Query<std::tuple<fw::Entity, const GpuAtmosphere&, const GpuAtmosphereSettings&, fw::Option<fw::Mut<AtmosphereBuffer>>>>
        views,
    fw::Commands commands) {
  for (auto [entity, atmosphere, settings, existing] : views) {
    const AtmosphereBufferData value{atmosphere, settings};
    // An entity that already has a buffer keeps its component and gets a new value uploaded. A new
    // buffer is uploaded before it is moved into the command.
    if (existing) {
      AtmosphereBuffer& b = (*existing).write();
      b.buffer.value = value;
      b.buffer.write_buffer(*device, *queue);
      continue;
    }
    AtmosphereBuffer made{render::StorageBuffer<AtmosphereBufferData>(value)};
    made.buffer.write_buffer(*device, *queue);
    commands.entity(entity).insert(std::move(made));
  }
}

}  // namespace kelvo::lit_renderer
