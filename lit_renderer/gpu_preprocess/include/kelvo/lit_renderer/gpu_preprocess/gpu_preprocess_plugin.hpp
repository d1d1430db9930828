#pragma once
// GpuMeshPreprocessPlugin: the GPU-driven mesh preparation. Build registers
// the five shaders; finish (with GPU building asked for and a support level
// above none) adds the ten start-up resources, the four Render systems and
// the three Core3d groups:
//   before the early prepass: uniform allocation, bin unpacking, early mesh
//     preprocessing, the early build (view condition B);
//   after the early depth pyramid, before the late prepass: late mesh
//     preprocessing, the late build (condition C);
//   after the late build and the late deferred prepass, before MainPass:
//     the main build (condition A).
// A: some view has PreprocessBindGroups and neither SkipGpuPreprocess nor
// NoIndirectDrawing; B: A and a prepass marker or ShadowView; C: B and
// OcclusionCulling.
//
// Shadow views: their early and late builds are the two shadow instances
// below, which the per-view shadow passes call per shadow view through
// ShadowIndirectParametersBuilding (inserted by finish).
//
// The late dispatch record's index reaches the shader through the size of
// binding 13 (the records from the buffer's start up to the view's own),
// since the translator has no immediates; the immediate is set as well.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fw/app/app.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_passes.hpp"

namespace kelvo::lit_renderer {

// Byte size and offset rules of the bindings.
constexpr std::uint64_t work_item_binding_size(std::uint64_t cpu_written, std::uint64_t reserved) noexcept {
  return (cpu_written + reserved) * sizeof(render::PreprocessWorkItem);
}
constexpr std::uint64_t metadata_binding_offset(std::uint32_t slot) noexcept { return std::uint64_t{slot} * 256u; }
constexpr std::uint64_t late_dispatch_binding_size(std::uint32_t index) noexcept {
  return (std::uint64_t{index} + 1) * sizeof(render::LatePreprocessWorkItemIndirectParameters);
}

// Per-frame counts for the game's line.
struct GpuPreprocessCounts {
  std::uint32_t ready_frame = 0;  // 0: not ready yet
  std::uint32_t frames = 0;
  std::uint32_t allocation = 0, unpacking = 0, early = 0, late = 0, builds = 0;  // dispatches, last frame
};
// Main- and render-world resource shared between both: the counts.
struct GpuPreprocessSummary {
  std::shared_ptr<GpuPreprocessCounts> counts = std::make_shared<GpuPreprocessCounts>();
  std::uint8_t support_mode = 0;
  bool enabled = false;
};

// Whether some render-world view meets condition A, B and C.
std::array<bool, 3> preprocess_view_conditions(fw::World& render_world);

// The game's exit line: "GPU preprocessing: ready at frame N; per frame
// allocation A, unpacking U, early E, late L, builds B" (dispatches of the
// last frame), "GPU preprocessing: not ready after F frames; …" while the
// pipelines compile, or "GPU preprocessing: off (support level M)".
std::string gpu_preprocess_line(const GpuPreprocessSummary& summary);

// Render, PrepareBindGroups (while MeshInstanceBuffers exists).
void prepare_preprocess_bind_groups(fw::World& render_world);
// Render, PrepareResources: empties the two metadata vectors.
void clear_gpu_unpacking_metadata(fw::World& render_world);
// Render, PrepareResourcesFlush: the mesh culling data to the GPU (buffer
// grown, records written or staged) and the staged scatter recorded.
void flush_mesh_culling_data_buffer(fw::World& render_world);

// The shadow pass's two per-shadow-view build instances.
void run_early_view_shadow_indirect_parameters_building(fw::World& render_world, fw::Entity shadow_view,
                                                        render::RenderContext& context);
void run_late_view_shadow_indirect_parameters_building(fw::World& render_world, fw::Entity shadow_view,
                                                       render::RenderContext& context);

class GpuMeshPreprocessPlugin : public fw::Plugin {
public:
  explicit GpuMeshPreprocessPlugin(bool gpu_mesh_uniform_building = true)
      : gpu_mesh_uniform_building(gpu_mesh_uniform_building) {}
  bool gpu_mesh_uniform_building;

  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::render::gpu_preprocess::GpuMeshPreprocessPlugin"; }
};

FW_TYPE_PATH(SkipGpuPreprocess, "volmar_pbr::render::gpu_preprocess::SkipGpuPreprocess")

}  // namespace kelvo::lit_renderer
