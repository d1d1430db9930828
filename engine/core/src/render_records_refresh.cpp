/*
 * Copies the renderer's adapter and device information into the engine's own records. The refresh
 * function tests each source resource for presence and change, converts it with the matching
 * helper and queues the result through Commands, so an absent or unchanged source queues nothing.
 */
#include "kelvo/engine/core/render_records_refresh.hpp"

#include "fw/ecs/commands.hpp"

namespace kelvo::engine {

RenderAdapter adapter_record_from(const render::RenderAdapterInfo& info) {
  RenderAdapter out;
  out.info.name = info.name;
  // The cast carries the number across, not the name, so both enums must give the same value to
  // the same case; reordering one side alone would mislabel adapters.
  out.info.device_type = static_cast<AdapterDeviceType>(static_cast<std::uint8_t>(info.device_type));
  out.info.backend = static_cast<AdapterBackend>(static_cast<std::uint8_t>(info.backend));
  return out;
}

RenderDevice device_record_from(const gpu_core::Features& f, const gpu_core::Limits& l) {
  RenderDevice out;
  out.device_limits.max_texture_dimension_2d = l.max_texture_dimension_2d;
  out.device_limits.max_storage_buffers_per_shader_stage = l.max_storage_buffers_per_shader_stage;
  out.device_limits.max_storage_textures_per_shader_stage = l.max_storage_textures_per_shader_stage;
  out.device_limits.max_compute_workgroups_per_dimension = l.max_compute_workgroups_per_dimension;
  // Flags are translated one at a time, so the two sides need not share bit positions. A feature
  // without a line here does not reach the record.
  if (f.native & gpu_core::feature::TIMESTAMP_QUERY_INSIDE_ENCODERS)
    out.device_features.native |= DeviceFeatures::TIMESTAMP_QUERY_INSIDE_ENCODERS;
  if (f.native & gpu_core::feature::TIMESTAMP_QUERY_INSIDE_PASSES)
    out.device_features.native |= DeviceFeatures::TIMESTAMP_QUERY_INSIDE_PASSES;
  if (f.webgpu & gpu_core::feature::TIMESTAMP_QUERY) out.device_features.webgpu |= DeviceFeatures::TIMESTAMP_QUERY;
  return out;
}

void refresh_render_records(fw::Option<fw::Res<render::RenderAdapterInfo>> info,
                            fw::Option<fw::Res<render::RenderDevice>> device, fw::Commands commands) {
  if (info && (*info).is_changed()) commands.insert_resource(adapter_record_from(**info));
  if (device && (*device).is_changed()) {
    const auto& d = (**device).device;
    commands.insert_resource(device_record_from(d.features(), d.limits()));
  }
}

}  // namespace kelvo::engine
