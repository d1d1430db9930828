#pragma once
// The recorded passes of GPU mesh preprocessing, per view and frame: uniform
// allocation, bin unpacking, early mesh preprocessing and the early build
// before the early prepass; late mesh preprocessing and the late build after
// the early depth pyramid; the main build before the main pass.
//
// Each body decides what to record from plain inputs (the views, the
// handed-over instance buffers, the bind groups and jobs) and records it
// through a PreprocessPassRecorder: on a frame that is a compute pass on the
// view's encoder; in tests, a list of what was asked. Missing pieces skip
// silently; the only words said are the three warnings below.
//
// Warnings: "The build mesh uniforms pipeline wasn't ready" (early pass,
// every view whose slot has no id; late pass, once per process), "The build
// indirect parameters pipelines weren't ready" (build pass, every time a
// phase slot has no id).

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fw/core/type_path.hpp"
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_pipelines.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/core/render_context.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* GPU_PREPROCESS_LOG_TARGET = "volmar_pbr::render::gpu_preprocess";
inline constexpr const char* MESH_UNIFORMS_PIPELINE_NOT_READY = "The build mesh uniforms pipeline wasn't ready";
inline constexpr const char* INDIRECT_PARAMETERS_PIPELINES_NOT_READY =
    "The build indirect parameters pipelines weren't ready";

// View marker: no preprocessing pass runs for a view that carries it.
struct SkipGpuPreprocess {};

struct BinUnpackingJob {
  render::BindGroup bind_group;
  std::uint32_t metadata_slot = 0;
  std::uint32_t binned_mesh_instance_count = 0;
};
struct UniformAllocationJob {
  render::BindGroup bind_group;
  std::uint32_t metadata_slot = 0;
  std::uint32_t bin_count = 0;
};
template <class Job>
struct PreprocessJobLists {
  std::vector<Job> indexed;
  std::vector<Job> non_indexed;
};
// Render-world resources owned by the two passes: jobs by (view, phase).
struct BinUnpackingBindGroups {
  std::unordered_map<render::MultidrawJobKey, PreprocessJobLists<BinUnpackingJob>, render::MultidrawJobKeyHash> jobs;
};
struct UniformAllocationBindGroups {
  std::unordered_map<render::MultidrawJobKey, PreprocessJobLists<UniformAllocationJob>, render::MultidrawJobKeyHash> jobs;
};

// The reset and build bind groups of one phase item type.
struct PhaseBuildBindGroups {
  std::optional<render::BindGroup> reset_indexed, reset_non_indexed, build_indexed, build_non_indexed;
};
// Render-world resource.
struct IndirectParametersBuildBindGroups {
  std::unordered_map<fw::TypeId, PhaseBuildBindGroups> phases;
};

// One view as the passes see it (the current view, then its shadow views).
struct PreprocessPassView {
  render::RetainedViewEntity key;
  bool extracted = true;  // has ExtractedView
  bool skip = false;      // SkipGpuPreprocess
  bool no_indirect_drawing = false;
  bool occlusion_culling = false;
  const PreprocessBindGroups* bind_groups = nullptr;
  std::optional<std::uint32_t> view_uniform_offset;
};

// Where a pass records. Compiled means the slot's id names a ready compute
// pipeline of the pipeline cache. Destruction may throw, as the passes and
// span guards a recorder holds may: a refused pass end or a span dropped
// without end is a fatal stop, which tests catch as an exception.
class PreprocessPassRecorder {
public:
  virtual ~PreprocessPassRecorder() noexcept(false) = default;
  virtual bool compiled(const PreprocessPipelineSlot& slot) const = 0;
  // `span`: the diagnostics span name, none for no span.
  virtual void begin(std::string_view label, std::optional<std::string_view> span) = 0;
  virtual void end() = 0;
  virtual void set_pipeline(const PreprocessPipelineSlot& slot) = 0;
  virtual void set_bind_group(const render::BindGroup& group, std::span<const std::uint32_t> offsets) = 0;
  virtual void set_immediate(std::uint32_t value) = 0;
  virtual void dispatch(std::uint32_t x) = 0;  // x x 1 x 1
  virtual void dispatch_indirect(const render::Buffer& buffer, std::uint64_t offset) = 0;
};

// ceil(n / d), n widened first.
constexpr std::uint32_t workgroups_for(std::uint64_t n, std::uint64_t d) noexcept {
  return static_cast<std::uint32_t>((n + d - 1) / d);
}
// The local-scan workgroups of b bins: b >> 8, plus one when the low eight
// bits are not zero.
constexpr std::uint32_t local_scan_workgroups(std::uint32_t bins) noexcept {
  return (bins >> 8) + ((bins & 0xFFu) != 0 ? 1u : 0u);
}

void record_uniform_allocation_pass(const MeshPreprocessPipelines& pipelines, std::span<const PreprocessPassView> views,
                                    const render::MeshInstanceBuffers& buffers, const UniformAllocationBindGroups& jobs,
                                    PreprocessPassRecorder& out);
void record_bin_unpacking_pass(const MeshPreprocessPipelines& pipelines, std::span<const PreprocessPassView> views,
                               const render::MeshInstanceBuffers& buffers, const BinUnpackingBindGroups& jobs,
                               PreprocessPassRecorder& out);
void record_early_mesh_preprocessing_pass(const MeshPreprocessPipelines& pipelines,
                                          std::span<const PreprocessPassView> views,
                                          const render::MeshInstanceBuffers& buffers, PreprocessPassRecorder& out);
// Only the current view; the caller has checked OcclusionCulling and
// DepthPrepass and the absence of NoIndirectDrawing and SkipGpuPreprocess.
// `warn_once` is cleared by the one warning it lets through.
void record_late_mesh_preprocessing_pass(const MeshPreprocessPipelines& pipelines, const PreprocessPassView& view,
                                         const render::MeshInstanceBuffers& buffers, std::atomic<bool>& warn_once,
                                         PreprocessPassRecorder& out);
// One of the five build instances (label and phase pipelines).
void record_build_indirect_parameters_pass(std::string_view label, const PhaseBuildPipelines& phase,
                                           const render::RetainedViewEntity& view,
                                           const IndirectParametersBuildBindGroups* bind_groups,
                                           const render::IndirectParametersBufferMap* indirect,
                                           const render::IndirectParametersBuildDispatches& dispatches,
                                           PreprocessPassRecorder& out);

// The process-wide flag of the late pass's one warning.
std::atomic<bool>& late_preprocess_warning_flag();

// A recorder over the view's encoder and the pipeline cache.
class ComputePassRecorder final : public PreprocessPassRecorder {
public:
  ComputePassRecorder(render::RenderContext& context, const render::PipelineCache& cache)
      : context_(&context), cache_(&cache) {}
  ~ComputePassRecorder() noexcept(false) override;
  bool compiled(const PreprocessPipelineSlot& slot) const override;
  void begin(std::string_view label, std::optional<std::string_view> span) override;
  void end() override;
  void set_pipeline(const PreprocessPipelineSlot& slot) override;
  void set_bind_group(const render::BindGroup& group, std::span<const std::uint32_t> offsets) override;
  void set_immediate(std::uint32_t value) override;
  void dispatch(std::uint32_t x) override;
  void dispatch_indirect(const render::Buffer& buffer, std::uint64_t offset) override;

private:
  render::RenderContext* context_;
  const render::PipelineCache* cache_;
  std::optional<gpu_api::ComputePass> pass_;
  std::optional<render::PassSpanGuard> span_;
};

}  // namespace kelvo::lit_renderer
