#pragma once
// The render-world half of a GPU guide job: the compute pipeline "hair
// guide simulation" (layout "hair guide compute": binding 0 the input words,
// read-only storage; binding 1 the output words, read-write storage; both
// compute only, at least 4 bytes), the bind group of the current job
// (`Bound`, rebuilt only when the job's generation changes) and the pass
// "hair guide compute pass", recorded in every render frame while a job is
// present and its pipeline and bind group are ready.
//
// The shader is the asset "shaders/hair_physics.wgsl" of the asset root:
// missing or failing to compile, the pipeline never becomes ready, nothing
// is dispatched and the main world's job time-out moves the character back
// to the CPU. The systems are exclusive: nothing else touches the render
// world while they insert or remove its resources.

#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {

inline constexpr std::string_view HAIR_PHYSICS_SHADER_PATH = "shaders/hair_physics.wgsl";
inline constexpr std::string_view GUIDE_LAYOUT_LABEL = "hair guide compute";
inline constexpr std::string_view GUIDE_PIPELINE_LABEL = "hair guide simulation";
inline constexpr std::string_view GUIDE_PASS_LABEL = "hair guide compute pass";
inline constexpr std::string_view GUIDE_ENTRY_POINT = "step_guides";

struct HairGuidePipeline {
  render::BindGroupLayoutDescriptor layout;
  render::CachedComputePipelineId pipeline;
};

struct Bound {
  render::BindGroup group;
  std::uint64_t generation = 0;
};

render::BindGroupLayoutDescriptor guide_layout();

// RenderStartup: queues the pipeline and inserts HairGuidePipeline.
void init_guide_pipeline(fw::World& render);
// PrepareBindGroups: Bound follows GpuDispatch once both buffers are prepared.
void prepare_guide_bind_group(fw::World& render);
// RenderGraph: one pass of ceil(G / 64) workgroups when everything is ready.
void dispatch_guide_compute(fw::World& render, render::RenderContext context);

}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
