#pragma once
// Distance fog on the GPU. Every frame each render-world view that carries
// DistanceFog gets one 64-byte Fog record in a shared dynamic uniform buffer
// and a ViewFogUniformOffset naming where its record starts; the mesh view
// bind group binds the buffer and the fog shader module reads the record by
// its mode (0 off, 1 linear, 2 exponential, 3 exponential squared,
// 4 atmospheric).
//
// The records go straight into the queue's staging memory: the buffer is
// sized for exactly this frame's views (stride 64 rounded up to the device's
// uniform offset alignment), re-created only when too small, never shrunk.
// A frame without fog views writes nothing and inserts no offsets; neither
// does one whose staging write the queue refuses (the views keep last
// frame's offsets, which still point into the same buffer).
//
// Threads: a render-world system, one owner of the buffer; no locks.

#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"

namespace kelvo::lit_renderer {

enum class FogMode : std::uint32_t { Off = 0, Linear = 1, Exponential = 2, ExponentialSquared = 3, Atmospheric = 4 };

// The shader's Fog record (mesh view types), 64 bytes.
struct Fog {
  fw::Vec4 base_color{};               // linear RGBA; alpha scales the fog
  fw::Vec4 directional_light_color{};  // linear RGBA; alpha 0 turns the scattering off
  fw::Vec3 be{};   // linear: (start, end, 0); exponential kinds: (density, 0, 0); atmospheric: extinction
  float directional_light_exponent = 0.0f;
  fw::Vec3 bi{};   // atmospheric: inscattering; otherwise 0
  FogMode mode = FogMode::Off;

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
  friend bool operator==(const Fog&, const Fog&) = default;
};

inline constexpr std::uint64_t FOG_RECORD_SIZE = 64;

// The record of one view's fog: colours converted to linear RGBA, the
// falloff's parameters and mode code.
Fog fog_record(const DistanceFog& fog);

// Render-world component: the dynamic offset of the view's Fog record.
struct ViewFogUniformOffset {
  std::uint32_t offset = 0;
};

// Render-world resource holding the views' records.
struct FogUniformBuffer {
  render::DynamicUniformBuffer<Fog> gpu_fogs;
};

using FogViews = fw::Query<std::tuple<fw::Entity, const DistanceFog&>>;

// Render, PrepareResources. Counts its views into LitViewCounts when that
// resource exists.
void upload_fog_uniforms(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                         fw::ResMut<FogUniformBuffer> fog_buffer, FogViews views, fw::Commands commands,
                         fw::Option<fw::Res<LitViewCounts>> counts);

}  // namespace kelvo::lit_renderer
