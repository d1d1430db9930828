#pragma once
// The buffers every OIT camera's fragment lists share: one settings record
// per camera at aligned dynamic offsets, the node pool's capacity as a
// uniform, the node pool (12-byte nodes), one head per pixel and the
// allocation counter. Sized each frame for the largest target width and
// height and the largest fragments-per-pixel average among the OIT cameras.
//
// Every OIT camera counts for the sizes, every frame, changed or not: sizing
// only from cameras that changed would give 0 × 0 in a steady frame and
// replace the heads and nodes by buffers of no elements, which cannot be
// bound, so every transparent fragment would be lost. The counts are kept
// at least 1 for the same reason. New buffers are zero-filled, which gives
// the capture its empty lists and zero counter.

#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"

namespace kelvo::render_passes {

inline constexpr std::uint64_t OIT_FRAGMENT_NODE_SIZE = 12;

struct OitBuffers {
  render::DynamicUniformBuffer<OrderIndependentTransparencySettings> settings;
  render::UniformBuffer<std::uint32_t> nodes_capacity;
  render::GpuOnlyBufferVec nodes;
  render::GpuOnlyBufferVec heads;
  render::GpuOnlyBufferVec atomic_counter;
};

// One element each, the capacity uniform 1 and uploaded, no settings buffer.
OitBuffers make_oit_buffers(const render::RenderDevice& device, const render::RenderQueue& queue);

// RenderStartup: inserts OitBuffers.
void init_oit_buffers(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue);

using OitCameras =
    fw::Query<std::tuple<fw::Entity, const OrderIndependentTransparencySettings&, const render::ExtractedCamera&>>;

// Render, PrepareResources: sizes the buffers, uploads the capacity and one
// settings record per OIT camera, and gives each its settings offset.
// Without OIT cameras the heads and nodes fall back to one element. Raises
// CorePassCounts' OIT camera count to this frame's when the counts exist.
void prepare_oit_buffers(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                         fw::ResMut<OitBuffers> buffers, OitCameras cameras,
                         fw::Option<fw::Res<render::CorePassCounts>> counts);

}  // namespace kelvo::render_passes
