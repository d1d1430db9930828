#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer {

namespace {

template <class T>
void put(std::span<std::byte> out, std::size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

}  // namespace

void write_light_probes_record(std::span<std::byte> out, const std::optional<LightProbesViewMap>& view_map) {
  if (out.size() < LIGHT_PROBES_SIZE) fw::fatal("a LightProbes record needs 1840 bytes");
  std::fill(out.begin(), out.begin() + LIGHT_PROBES_SIZE, std::byte{0});
  const LightProbesViewMap m = view_map.value_or(LightProbesViewMap{});
  put<std::int32_t>(out, 1792, 0);
  put<std::int32_t>(out, 1796, 0);
  put<std::int32_t>(out, 1800, view_map ? m.cubemap_index : -1);
  put<std::uint32_t>(out, 1804, m.smallest_specular_mip_level);
  put<float>(out, 1808, -m.rotation.x);
  put<float>(out, 1812, -m.rotation.y);
  put<float>(out, 1816, -m.rotation.z);
  put<float>(out, 1820, m.rotation.w);
  put<float>(out, 1824, m.intensity);
  put<std::uint32_t>(out, 1828, m.affects_lightmapped_mesh_diffuse ? 1u : 0u);
}

std::uint64_t light_probes_stride(std::uint32_t alignment) {
  if (alignment < 32) fw::fatal("Alignment must be at least 32!");
  return (LIGHT_PROBES_SIZE + alignment - 1) / alignment * alignment;
}

void init_light_probe_uniform_buffer(fw::Commands commands) { commands.insert_resource(LightProbeUniformBuffer{}); }

void upload_view_probes(fw::Commands commands, fw::Query<fw::Entity, fw::With<render::ExtractedView>> views,
                        fw::ResMut<LightProbeUniformBuffer> uniforms, fw::Res<render::RenderDevice> device,
                        fw::Res<render::RenderQueue> queue) {
  std::vector<fw::Entity> entities;
  for (fw::Entity e : views) entities.push_back(e);
  if (entities.empty()) return;
  const std::uint64_t stride = light_probes_stride(device->device.limits().min_uniform_buffer_offset_alignment);
  const std::uint64_t size = stride * entities.size();
  LightProbeUniformBuffer& u = uniforms.write();
  if (!u.buffer || u.buffer->object.size() < size)
    u.buffer = device->create_buffer({"", size, LIGHT_PROBE_UNIFORM_USAGE, false});
  std::optional<gpu_api::StagingWriteView> staging = queue->write_buffer_with(*u.buffer, 0, u.buffer->object.size());
  if (!staging) return;
  const std::span<std::byte> bytes = staging->bytes();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    write_light_probes_record(bytes.subspan(i * stride, stride), std::nullopt);
    commands.entity(entities[i]).insert(ViewLightProbesUniformOffset{static_cast<std::uint32_t>(i * stride)});
  }
}

}  // namespace kelvo::lit_renderer
