#pragma once
// The compute pipelines of GPU mesh preprocessing: thirteen slots, each a
// bind-group layout, a shader and a cached pipeline id that stays empty until
// prepare_preprocess_pipelines specialises it (once: a filled slot keeps its
// id). The layouts fix the binding interface of the five shaders
// (volmar_pbr/render/mesh_preprocess.wesl, reset_indirect_batch_sets.wesl,
// build_indirect_params.wesl, unpack_bins.wesl, allocate_uniforms.wesl).
//
// Support levels (GpuPreprocessingSupport): none, preprocessing only (direct
// and frustum-culling preprocessing with the two frustum-culling builds),
// culling (every slot).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "fw/asset/handle.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::lit_renderer {

// The five shaders and the record modules' paths, in registration order.
inline constexpr std::string_view MESH_PREPROCESS_SHADER_PATH = "volmar_pbr/render/mesh_preprocess.wesl";
inline constexpr std::string_view RESET_INDIRECT_BATCH_SETS_SHADER_PATH = "volmar_pbr/render/reset_indirect_batch_sets.wesl";
inline constexpr std::string_view BUILD_INDIRECT_PARAMS_SHADER_PATH = "volmar_pbr/render/build_indirect_params.wesl";
inline constexpr std::string_view UNPACK_BINS_SHADER_PATH = "volmar_pbr/render/unpack_bins.wesl";
inline constexpr std::string_view ALLOCATE_UNIFORMS_SHADER_PATH = "volmar_pbr/render/allocate_uniforms.wesl";

std::span<const render::EmbeddedShader> gpu_preprocess_shader_library();

inline constexpr std::uint8_t GPU_PREPROCESSING_NONE_MODE = 0;
inline constexpr std::uint8_t GPU_PREPROCESSING_ONLY_MODE = 1;
inline constexpr std::uint8_t GPU_PREPROCESSING_CULLING_MODE = 2;

struct MeshPreprocessKey {
  static constexpr std::uint8_t FRUSTUM_CULLING = 1;
  static constexpr std::uint8_t OCCLUSION_CULLING = 2;
  static constexpr std::uint8_t EARLY_PHASE = 4;
  std::uint8_t bits = 0;
  bool contains(std::uint8_t b) const noexcept { return (bits & b) == b; }
  friend bool operator==(MeshPreprocessKey, MeshPreprocessKey) = default;
};

struct IndirectParametersBuildKey {
  static constexpr std::uint8_t INDEXED = 1;
  static constexpr std::uint8_t MULTI_DRAW_INDIRECT_COUNT_SUPPORTED = 2;
  static constexpr std::uint8_t OCCLUSION_CULLING = 4;
  static constexpr std::uint8_t EARLY_PHASE = 8;
  static constexpr std::uint8_t LATE_PHASE = 0x10;
  static constexpr std::uint8_t MAIN_PHASE = 0x20;
  std::uint8_t bits = 0;
  bool contains(std::uint8_t b) const noexcept { return (bits & b) == b; }
  friend bool operator==(IndirectParametersBuildKey, IndirectParametersBuildKey) = default;
};

// One compute pipeline.
struct PreprocessPipelineSlot {
  std::optional<render::CachedComputePipelineId> pipeline_id;
  render::BindGroupLayoutDescriptor layout;
  fw::Handle<render::Shader> shader;
};

// The three pipelines of one build phase.
struct PhaseBuildPipelines {
  PreprocessPipelineSlot reset;
  PreprocessPipelineSlot build_indexed;
  PreprocessPipelineSlot build_non_indexed;
};

struct MeshPreprocessShaders {
  fw::Handle<render::Shader> mesh_preprocess, reset, build, bin_unpacking, allocate_uniforms;
};

// Render-world resource.
struct MeshPreprocessPipelines {
  PreprocessPipelineSlot direct;
  PreprocessPipelineSlot frustum_culling;
  PreprocessPipelineSlot early_occlusion_culling;
  PreprocessPipelineSlot late_occlusion_culling;
  PreprocessPipelineSlot frustum_culling_build_indexed;
  PreprocessPipelineSlot frustum_culling_build_non_indexed;
  PhaseBuildPipelines early_phase;
  PhaseBuildPipelines late_phase;
  PhaseBuildPipelines main_phase;
  PreprocessPipelineSlot bin_unpacking;
  PreprocessPipelineSlot allocate_local_scan;
  PreprocessPipelineSlot allocate_global_scan;
  PreprocessPipelineSlot allocate_fan;

  // The nine layouts, the given shaders, every id empty.
  static MeshPreprocessPipelines create(const MeshPreprocessShaders& shaders);
  // Loads the five shaders from the embedded folder through the world's
  // asset server (fatal without one).
  static MeshPreprocessPipelines from_world(fw::World& world);
};

// The nine layouts, by their labels.
render::BindGroupLayoutDescriptor direct_preprocess_layout();
render::BindGroupLayoutDescriptor frustum_culling_preprocess_layout();
render::BindGroupLayoutDescriptor early_occlusion_culling_preprocess_layout();
render::BindGroupLayoutDescriptor late_occlusion_culling_preprocess_layout();
render::BindGroupLayoutDescriptor reset_indirect_batch_sets_layout();
render::BindGroupLayoutDescriptor build_indirect_parameters_layout(bool indexed);
render::BindGroupLayoutDescriptor bin_unpacking_layout();
render::BindGroupLayoutDescriptor uniform_allocation_layout();
// The entries the occlusion-culling layouts share (binding order 0, 3, 4, 5,
// 6, 7, 9, 10, 2, 11).
std::vector<render::BindGroupLayoutEntry> occlusion_culling_preprocess_layout_entries();

render::ComputePipelineDescriptor specialize_mesh_preprocess(const PreprocessPipelineSlot& slot, MeshPreprocessKey key);
render::ComputePipelineDescriptor specialize_indirect_parameters_build(const PreprocessPipelineSlot& slot,
                                                                       IndirectParametersBuildKey key);
render::ComputePipelineDescriptor specialize_reset(const PreprocessPipelineSlot& slot);
render::ComputePipelineDescriptor specialize_bin_unpacking(const PreprocessPipelineSlot& slot);
render::ComputePipelineDescriptor specialize_allocate_local_scan(const PreprocessPipelineSlot& slot);
render::ComputePipelineDescriptor specialize_allocate_global_scan(const PreprocessPipelineSlot& slot);
render::ComputePipelineDescriptor specialize_allocate_fan(const PreprocessPipelineSlot& slot);

// The specialisers the seven caches call on a miss.
struct MeshPreprocessSpecializer {
  using Key = MeshPreprocessKey;
  const PreprocessPipelineSlot* slot = nullptr;
  render::ComputePipelineDescriptor specialize(const Key& k) const { return specialize_mesh_preprocess(*slot, k); }
};
struct IndirectParametersBuildSpecializer {
  using Key = IndirectParametersBuildKey;
  const PreprocessPipelineSlot* slot = nullptr;
  render::ComputePipelineDescriptor specialize(const Key& k) const {
    return specialize_indirect_parameters_build(*slot, k);
  }
};
enum class FixedPreprocessPipeline : std::uint8_t { Reset, BinUnpacking, LocalScan, GlobalScan, Fan };
// A family with one pipeline: its key is empty.
template <FixedPreprocessPipeline F>
struct FixedPreprocessSpecializer {
  struct Key {
    friend bool operator==(Key, Key) = default;
  };
  struct Hash {
    std::size_t operator()(Key) const noexcept { return 0; }
  };
  const PreprocessPipelineSlot* slot = nullptr;
  render::ComputePipelineDescriptor specialize(const Key&) const {
    switch (F) {
      case FixedPreprocessPipeline::Reset: return specialize_reset(*slot);
      case FixedPreprocessPipeline::BinUnpacking: return specialize_bin_unpacking(*slot);
      case FixedPreprocessPipeline::LocalScan: return specialize_allocate_local_scan(*slot);
      case FixedPreprocessPipeline::GlobalScan: return specialize_allocate_global_scan(*slot);
      case FixedPreprocessPipeline::Fan: return specialize_allocate_fan(*slot);
    }
    return {};
  }
};

struct MeshPreprocessKeyHash {
  std::size_t operator()(MeshPreprocessKey k) const noexcept { return k.bits; }
};
struct IndirectParametersBuildKeyHash {
  std::size_t operator()(IndirectParametersBuildKey k) const noexcept { return k.bits; }
};
template <FixedPreprocessPipeline F>
using FixedPreprocessPipelineCache =
    render::SpecializedComputePipelines<FixedPreprocessSpecializer<F>, typename FixedPreprocessSpecializer<F>::Hash>;

// The seven render-world caches, in the order the plugin creates them.
using MeshPreprocessPipelineCache = render::SpecializedComputePipelines<MeshPreprocessSpecializer, MeshPreprocessKeyHash>;
using ResetIndirectBatchSetsPipelineCache = FixedPreprocessPipelineCache<FixedPreprocessPipeline::Reset>;
using BuildIndirectParametersPipelineCache =
    render::SpecializedComputePipelines<IndirectParametersBuildSpecializer, IndirectParametersBuildKeyHash>;
using BinUnpackingPipelineCache = FixedPreprocessPipelineCache<FixedPreprocessPipeline::BinUnpacking>;
using AllocateLocalScanPipelineCache = FixedPreprocessPipelineCache<FixedPreprocessPipeline::LocalScan>;
using AllocateGlobalScanPipelineCache = FixedPreprocessPipelineCache<FixedPreprocessPipeline::GlobalScan>;
using AllocateFanPipelineCache = FixedPreprocessPipelineCache<FixedPreprocessPipeline::Fan>;

struct PreprocessPipelineCaches {
  MeshPreprocessPipelineCache* mesh = nullptr;
  ResetIndirectBatchSetsPipelineCache* reset = nullptr;
  BuildIndirectParametersPipelineCache* build = nullptr;
  BinUnpackingPipelineCache* bin_unpacking = nullptr;
  AllocateLocalScanPipelineCache* local_scan = nullptr;
  AllocateGlobalScanPipelineCache* global_scan = nullptr;
  AllocateFanPipelineCache* fan = nullptr;
};

// Fills every empty slot the support level allows, in slot order; a filled
// slot is never specialised again. `multi_draw_count`: the device offers
// multi-draw-indirect-count (M in every build key).
void specialize_preprocess_pipelines(MeshPreprocessPipelines& pipelines, const render::PipelineCache& cache,
                                     const PreprocessPipelineCaches& caches, std::uint8_t support_mode,
                                     bool multi_draw_count);

// Whether the slot's pipeline is compiled: an id whose cache entry is a
// ready compute pipeline.
bool preprocess_slot_compiled(const PreprocessPipelineSlot& slot, const render::PipelineCache& cache);
bool phase_build_pipelines_ready(const PhaseBuildPipelines& phase, const render::PipelineCache& cache);
// What the mesh draw command asks before a GPU-preprocessed draw.
bool preprocess_pipelines_ready(const MeshPreprocessPipelines& pipelines, const render::PipelineCache& cache,
                                std::uint8_t support_mode);

// Render, Prepare.
void prepare_preprocess_pipelines(fw::World& render_world);

}  // namespace kelvo::lit_renderer
