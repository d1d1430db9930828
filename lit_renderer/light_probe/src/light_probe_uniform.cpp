/*
 * Packs the gathered probes of each view into a fixed byte layout and uploads all views in one
 * uniform buffer. upload_view_probes gives each view a slot at an aligned stride, has
 * write_light_probes_record fill it, and stores the slot's offset on the view entity. The byte
 * offsets are written out by hand, so they must change together with whatever reads the buffer.
 */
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

void put3(std::span<std::byte> out, std::size_t at, fw::Vec3 v) {
  put<float>(out, at, v.x);
  put<float>(out, at + 4, v.y);
  put<float>(out, at + 8, v.z);
}

// Returns the count that the record stores beside the array; a view without this kind gives 0.
// More than eight would run past the 896 bytes reserved per kind, 8 x 112.
template <class Kind>
std::int32_t write_probes(std::span<std::byte> slots, const Kind* kind) {
  if (!kind) return 0;
  if (kind->gpu_probes.size() > MAX_VIEW_LIGHT_PROBES) fw::fatal("a view has more than 8 light probes of one kind");
  for (std::size_t i = 0; i < kind->gpu_probes.size(); ++i)
    write_light_probe(slots.subspan(i * LIGHT_PROBE_SIZE, LIGHT_PROBE_SIZE), kind->gpu_probes[i]);
  return static_cast<std::int32_t>(kind->gpu_probes.size());
}

}  // namespace

// Each vec3 is followed by a 4-byte scalar that fills its 16-byte row, such as falloff at 48 and
// the radius at 60. Bytes 100 to 111 are not written here and rely on the caller's zero fill.
void write_light_probe(std::span<std::byte> out, const LightProbe& p) {
  if (out.size() < LIGHT_PROBE_SIZE) fw::fatal("a LightProbe record needs 112 bytes");
  for (std::size_t r = 0; r < 3; ++r) {
    const fw::Vec4& row = p.light_from_world_transposed[r];
    put<float>(out, r * 16, row.x);
    put<float>(out, r * 16 + 4, row.y);
    put<float>(out, r * 16 + 8, row.z);
    put<float>(out, r * 16 + 12, row.w);
  }
  put3(out, 48, p.falloff);
  put<float>(out, 60, p.bounding_sphere_radius);
  put3(out, 64, p.parallax_correction_bounds);
  put<float>(out, 76, p.intensity);
  put3(out, 80, p.world_position);
  put<std::int32_t>(out, 92, p.cubemap_index);
  put<std::uint32_t>(out, 96, p.flags);
}

void write_light_probes_record(std::span<std::byte> out, const RenderViewEnvironmentMaps* reflection,
                               const RenderViewIrradianceVolumes* irradiance) {
  if (out.size() < LIGHT_PROBES_SIZE) fw::fatal("a LightProbes record needs 1840 bytes");
  // Clears unused probe slots and padding, so nothing undefined is left in the mapped memory.
  std::fill(out.begin(), out.begin() + LIGHT_PROBES_SIZE, std::byte{0});
  // Reflection probes fill bytes 0 to 895 and irradiance volumes 896 to 1791; the two counts
  // follow directly.
  put<std::int32_t>(out, 1792, write_probes(out.subspan(0, 896), reflection));
  put<std::int32_t>(out, 1796, write_probes(out.subspan(896, 896), irradiance));
  const std::optional<ViewEnvironmentMapEntry> view_map = reflection ? reflection->view_environment_map : std::nullopt;
  // Index -1 marks a view that has no environment map of its own.
  const ViewEnvironmentMapEntry m =
      view_map.value_or(ViewEnvironmentMapEntry{fw::Quat::IDENTITY, -1, 0, 1.0f, true});
  put<std::int32_t>(out, 1800, m.cubemap_index);
  put<std::uint32_t>(out, 1804, m.smallest_specular_mip_level);
  // Negating x, y and z while keeping w gives the conjugate, which is the inverse of a unit
  // quaternion.
  put<float>(out, 1808, -m.rotation.x);
  put<float>(out, 1812, -m.rotation.y);
  put<float>(out, 1816, -m.rotation.z);
  put<float>(out, 1820, m.rotation.w);
  put<float>(out, 1824, m.intensity);
  put<std::uint32_t>(out, 1828, m.affects_lightmapped_mesh_diffuse ? 1u : 0u);
}

std::uint64_t light_probes_stride(std::uint32_t alignment) {
  if (alignment < 32) fw::fatal("Alignment must be at least 32!");
  // Rounds up to a multiple of the alignment: with 256, (1840 + 255) / 256 is 8 in integer
  // division, so the stride is 2048.
  return (LIGHT_PROBES_SIZE + alignment - 1) / alignment * alignment;
}

void init_light_probe_uniform_buffer(fw::Commands commands) { commands.insert_resource(LightProbeUniformBuffer{}); }

void upload_view_probes(fw::Commands commands,
                        fw::Query<std::tuple<fw::Entity, fw::Option<const RenderViewEnvironmentMaps&>,
                                             fw::Option<const RenderViewIrradianceVolumes&>>,
                                  fw::With<render::ExtractedView>>
                            views,
                        fw::ResMut<LightProbeUniformBuffer> uniforms, fw::Res<render::RenderDevice> device,
                        fw::Res<render::RenderQueue> queue) {
  struct View {
    fw::Entity entity;
    const RenderViewEnvironmentMaps* reflection;
    const RenderViewIrradianceVolumes* irradiance;
  };
  // Views are collected first because the buffer size depends on their number.
  std::vector<View> list;
  for (auto [e, reflection, irradiance] : views)
    list.push_back({e, reflection ? reflection.get() : nullptr, irradiance ? irradiance.get() : nullptr});
  if (list.empty()) return;
  const std::uint64_t stride = light_probes_stride(device->device.limits().min_uniform_buffer_offset_alignment);
  const std::uint64_t size = stride * list.size();
  LightProbeUniformBuffer& u = uniforms.write();
  // The buffer is replaced only when missing or too small, so it never shrinks when views go away.
  if (!u.buffer || u.buffer->object.size() < size)
    u.buffer = device->create_buffer({"", size, LIGHT_PROBE_UNIFORM_USAGE, false});
  std::optional<gpu_api::StagingWriteView> staging = queue->write_buffer_with(*u.buffer, 0, u.buffer->object.size());
  // Without a staging view, nothing is written and no offsets are set in this run.
  if (!staging) return;
  const std::span<std::byte> bytes = staging->bytes();
  for (std::size_t i = 0; i < list.size(); ++i) {
    write_light_probes_record(bytes.subspan(i * stride, stride), list[i].reflection, list[i].irradiance);
    // With a stride of 2048, the third view gets offset 4096.
    commands.entity(list[i].entity).insert(ViewLightProbesUniformOffset{static_cast<std::uint32_t>(i * stride)});
  }
}

}  // namespace kelvo::lit_renderer
