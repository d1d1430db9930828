/*
 * Describes the compute pipelines that preprocess meshes on the GPU and gets them built. Layout
 * functions list each shader's bindings, create() pairs a layout with a shader in a slot whose
 * pipeline id is empty, and the specialize functions turn a slot and its key into a pipeline
 * descriptor. prepare_preprocess_pipelines collects the world's resources and passes them to
 * specialize_preprocess_pipelines, which fills the ids that the support mode calls for. An id
 * alone does not mean a pipeline can be used, so the readiness functions at the end also ask the
 * pipeline cache for the compiled object.
 */
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_pipelines.hpp"

#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/render/core/camera.hpp"

namespace kelvo::lit_renderer {

namespace {

using Kind = gpu_core::BindingKind;
using Entry = render::BindGroupLayoutEntry;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;

// min_size is the smallest byte range that may be bound here. When dynamic is true, every bind of
// the group has to supply an offset for this entry.
Entry buffer(std::uint32_t binding, Kind kind, std::uint64_t min_size, bool dynamic = false) {
  Entry e = render::layout_entry(binding, COMPUTE, kind);
  e.min_binding_size = min_size;
  e.has_dynamic_offset = dynamic;
  return e;
}
Entry uniform(std::uint32_t binding, std::uint64_t min_size, bool dynamic) {
  return buffer(binding, Kind::UniformBuffer, min_size, dynamic);
}
// Storage entries keep the default dynamic = false, so in these layouts uniform entries alone can
// take an offset.
Entry ro(std::uint32_t binding, std::uint64_t min_size) { return buffer(binding, Kind::ReadOnlyStorageBuffer, min_size); }
Entry rw(std::uint32_t binding, std::uint64_t min_size) { return buffer(binding, Kind::StorageBuffer, min_size); }

// The base list that the other mesh preprocessing layouts extend. Its dynamic uniform at binding 0
// means that each of those bind groups is set with one offset. Binding numbers have gaps because
// the longer lists fill some of them, so check every list before giving a number to a new entry.
std::vector<Entry> direct_entries() {
  return {uniform(0, 784, true), ro(3, 112), ro(4, 48), ro(5, 8), rw(6, 176)};
}
std::vector<Entry> frustum_entries() {
  std::vector<Entry> e = direct_entries();
  e.push_back(rw(7, 20));
  e.push_back(ro(9, 32));
  e.push_back(ro(10, 16));
  return e;
}

// Shared start for every descriptor here; the specializers add defines or an immediate size
// afterwards. An entry point is named just for the three allocation stages, which share one
// shader.
render::ComputePipelineDescriptor descriptor(const PreprocessPipelineSlot& slot, std::string label,
                                             std::optional<std::string> entry_point = std::nullopt) {
  render::ComputePipelineDescriptor d;
  d.label = std::move(label);
  d.layout = {slot.layout};
  d.stage.shader = slot.shader;
  d.stage.entry_point = std::move(entry_point);
  // Workgroup variables are not cleared for the shaders, so a shader must write such a variable
  // before reading it.
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void define(render::ComputePipelineDescriptor& d, const char* name) {
  d.stage.shader_defs.push_back({name, render::ShaderDefValue::boolean(true)});
}

// The braces fill the slots by position: reset, indexed build, non-indexed build. Both builds use
// the same shader and differ in layout and, later, in the INDEXED define.
PhaseBuildPipelines phase(const MeshPreprocessShaders& s) {
  return {{std::nullopt, reset_indirect_batch_sets_layout(), s.reset},
          {std::nullopt, build_indirect_parameters_layout(true), s.build},
          {std::nullopt, build_indirect_parameters_layout(false), s.build}};
}

// Key is a dependent type that can't be deduced, so callers must name the template arguments; in
// return they can pass a plain {} as the key.
template <class Cache, class Specializer>
void fill(PreprocessPipelineSlot& slot, const render::PipelineCache& cache, Cache* specialized,
          const typename Specializer::Key& key) {
  // A filled slot is left alone, which makes repeated calls cheap and keeps its first id. A null
  // cache leaves the slot empty, and a later call can still fill it.
  if (slot.pipeline_id || !specialized) return;
  slot.pipeline_id = specialized->specialize(cache, Specializer{&slot}, key);
}

}  // namespace

// Common part of the early and late occlusion layouts, which differ just in the entries they add.
// Binding 2 comes after 10 in the list, which is fine since each entry carries its own number.
std::vector<render::BindGroupLayoutEntry> occlusion_culling_preprocess_layout_entries() {
  std::vector<Entry> e = frustum_entries();
  e.push_back(uniform(2, 384, false));
  // Built without the buffer helper because a texture has no minimum byte size or dynamic offset.
  Entry pyramid = render::layout_entry(11, COMPUTE, Kind::Texture);
  pyramid.sample_type = render::TextureSampleType::FloatFilterable;
  pyramid.view_dimension = gpu_core::TextureViewDimension::D2;
  pyramid.multisampled = false;
  e.push_back(pyramid);
  return e;
}

render::BindGroupLayoutDescriptor direct_preprocess_layout() {
  return {"build mesh uniforms direct bind group layout", direct_entries()};
}
render::BindGroupLayoutDescriptor frustum_culling_preprocess_layout() {
  return {"build mesh uniforms GPU frustum culling bind group layout", frustum_entries()};
}
// Binding 13 is writable here and read-only in the late layout, so the two phases need separate
// layouts even though they share a shader.
render::BindGroupLayoutDescriptor early_occlusion_culling_preprocess_layout() {
  std::vector<Entry> e = occlusion_culling_preprocess_layout_entries();
  e.push_back(rw(12, 8));
  e.push_back(rw(13, 32));
  return {"build mesh uniforms GPU early occlusion culling bind group layout", std::move(e)};
}
render::BindGroupLayoutDescriptor late_occlusion_culling_preprocess_layout() {
  std::vector<Entry> e = occlusion_culling_preprocess_layout_entries();
  e.push_back(ro(13, 32));
  return {"build mesh uniforms GPU late occlusion culling bind group layout", std::move(e)};
}
render::BindGroupLayoutDescriptor reset_indirect_batch_sets_layout() {
  return {"reset indirect batch sets bind group layout", {rw(0, 8)}};
}
// The two variants differ in their label and in binding 5, whose minimum is 20 bytes for indexed
// and 16 for non-indexed: the five and four 32-bit words of an indirect draw. Binding 4 is
// dynamic, so one bind group can serve many jobs at different offsets.
render::BindGroupLayoutDescriptor build_indirect_parameters_layout(bool indexed) {
  return {indexed ? "build indexed indirect parameters bind group layout"
                  : "build non-indexed indirect parameters bind group layout",
          {ro(0, 112), ro(1, 20), rw(3, 8), uniform(4, 256, true), rw(5, indexed ? 20 : 16)}};
}
// Binding 0 has a fixed offset here, so jobs that read different uniform data need a bind group
// each.
render::BindGroupLayoutDescriptor bin_unpacking_layout() {
  return {"bin unpacking bind group layout", {uniform(0, 256, false), ro(1, 8), rw(2, 8), ro(3, 12), ro(4, 4)}};
}
// All three allocation stages use this one layout, so a bind group set for the local scan stays
// valid when the pipeline changes to the global scan and the fan.
render::BindGroupLayoutDescriptor uniform_allocation_layout() {
  return {"uniform allocation bind group layout", {uniform(0, 256, false), ro(1, 12), rw(2, 20), rw(3, 4)}};
}

// Nothing is compiled here: every slot starts with an empty id. The four mesh preprocessing slots
// share one shader and are told apart by layout and by the defines chosen from their keys.
MeshPreprocessPipelines MeshPreprocessPipelines::create(const MeshPreprocessShaders& s) {
  MeshPreprocessPipelines p;
  p.direct = {std::nullopt, direct_preprocess_layout(), s.mesh_preprocess};
  p.frustum_culling = {std::nullopt, frustum_culling_preprocess_layout(), s.mesh_preprocess};
  p.early_occlusion_culling = {std::nullopt, early_occlusion_culling_preprocess_layout(), s.mesh_preprocess};
  p.late_occlusion_culling = {std::nullopt, late_occlusion_culling_preprocess_layout(), s.mesh_preprocess};
  p.frustum_culling_build_indexed = {std::nullopt, build_indirect_parameters_layout(true), s.build};
  p.frustum_culling_build_non_indexed = {std::nullopt, build_indirect_parameters_layout(false), s.build};
  // The three phases start out identical; the phase bit in the build key separates their build
  // pipelines later.
  p.early_phase = phase(s);
  p.late_phase = phase(s);
  p.main_phase = phase(s);
  p.bin_unpacking = {std::nullopt, bin_unpacking_layout(), s.bin_unpacking};
  p.allocate_local_scan = {std::nullopt, uniform_allocation_layout(), s.allocate_uniforms};
  p.allocate_global_scan = {std::nullopt, uniform_allocation_layout(), s.allocate_uniforms};
  p.allocate_fan = {std::nullopt, uniform_allocation_layout(), s.allocate_uniforms};
  return p;
}

MeshPreprocessPipelines MeshPreprocessPipelines::from_world(fw::World& world) {
  const fw::AssetServer* server = world.get_resource<fw::AssetServer>();
  // The server pointer is dereferenced below, so this relies on fatal not returning.
  if (!server) fw::fatal("Resource requested does not exist: fw::AssetServer");
  // The path constants carry no scheme, so it is added here; the embedded asset registry is keyed
  // by the bare path.
  auto load = [&](std::string_view path) {
    return server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(path)));
  };
  // The handles are matched to fields by position and share one type, so swapping two of them
  // would still compile and would pair shaders with the wrong layouts.
  return create({load(MESH_PREPROCESS_SHADER_PATH), load(RESET_INDIRECT_BATCH_SETS_SHADER_PATH),
                 load(BUILD_INDIRECT_PARAMS_SHADER_PATH), load(UNPACK_BINS_SHADER_PATH),
                 load(ALLOCATE_UNIFORMS_SHADER_PATH)});
}

// There is no late bit: occlusion culling without EARLY_PHASE means late. For example,
// FRUSTUM_CULLING | OCCLUSION_CULLING gives the late label and defines
// WRITE_INDIRECT_PARAMETERS_METADATA, INDIRECT, FRUSTUM_CULLING, OCCLUSION_CULLING and LATE_PHASE.
// An early bit without occlusion culling has no effect.
render::ComputePipelineDescriptor specialize_mesh_preprocess(const PreprocessPipelineSlot& slot, MeshPreprocessKey key) {
  using K = MeshPreprocessKey;
  const bool occlusion = key.contains(K::OCCLUSION_CULLING);
  const bool early = key.contains(K::EARLY_PHASE);
  const char* label = occlusion ? (early ? "mesh preprocessing (early GPU occlusion culling)"
                                         : "mesh preprocessing (late GPU occlusion culling)")
                                : (key.contains(K::FRUSTUM_CULLING) ? "mesh preprocessing (GPU frustum culling)"
                                                                    : "mesh preprocessing (direct)");
  render::ComputePipelineDescriptor d = descriptor(slot, label);
  define(d, "WRITE_INDIRECT_PARAMETERS_METADATA");
  // INDIRECT comes with the frustum bit, not the occlusion bit, so an occlusion key must set both.
  if (key.contains(K::FRUSTUM_CULLING)) {
    define(d, "INDIRECT");
    define(d, "FRUSTUM_CULLING");
  }
  if (occlusion) {
    define(d, "OCCLUSION_CULLING");
    define(d, early ? "EARLY_PHASE" : "LATE_PHASE");
    // The view's late dispatch record index.
    d.immediate_size = 4;
  }
  return d;
}

// The bits map straight to defines, and the label is derived from them. INDEXED |
// OCCLUSION_CULLING | LATE_PHASE is labelled "late occlusion culling build indexed indirect
// parameters"; a key of 0 gives "frustum culling build non-indexed indirect parameters" and no
// defines.
render::ComputePipelineDescriptor specialize_indirect_parameters_build(const PreprocessPipelineSlot& slot,
                                                                       IndirectParametersBuildKey key) {
  using K = IndirectParametersBuildKey;
  std::string phase_name = "frustum culling";
  if (key.contains(K::OCCLUSION_CULLING)) {
    phase_name = key.contains(K::EARLY_PHASE) ? "early occlusion culling"
                 : key.contains(K::LATE_PHASE) ? "late occlusion culling"
                                               : "main occlusion culling";
  }
  render::ComputePipelineDescriptor d =
      descriptor(slot, phase_name + " build " + (key.contains(K::INDEXED) ? "" : "non-") + "indexed indirect parameters");
  const std::pair<std::uint8_t, const char*> defs[] = {
      {K::INDEXED, "INDEXED"},          {K::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED, "MULTI_DRAW_INDIRECT_COUNT_SUPPORTED"},
      {K::OCCLUSION_CULLING, "OCCLUSION_CULLING"}, {K::EARLY_PHASE, "EARLY_PHASE"},
      {K::LATE_PHASE, "LATE_PHASE"},    {K::MAIN_PHASE, "MAIN_PHASE"}};
  for (const auto& [bit, name] : defs)
    if (key.contains(bit)) define(d, name);
  return d;
}

// The reset, unpacking and allocation descriptors depend on the slot alone, which is why their
// keys are empty.
render::ComputePipelineDescriptor specialize_reset(const PreprocessPipelineSlot& slot) {
  return descriptor(slot, "reset indirect batch sets");
}
render::ComputePipelineDescriptor specialize_bin_unpacking(const PreprocessPipelineSlot& slot) {
  return descriptor(slot, "bin unpacking");
}
render::ComputePipelineDescriptor specialize_allocate_local_scan(const PreprocessPipelineSlot& slot) {
  return descriptor(slot, "uniform allocation, local scan", "allocate_local_scan");
}
render::ComputePipelineDescriptor specialize_allocate_global_scan(const PreprocessPipelineSlot& slot) {
  return descriptor(slot, "uniform allocation, global scan", "allocate_global_scan");
}
render::ComputePipelineDescriptor specialize_allocate_fan(const PreprocessPipelineSlot& slot) {
  return descriptor(slot, "uniform allocation, fan", "allocate_fan");
}

// May be called again at any time, since fill skips finished slots. The preprocessing-only mode
// fills four slots: direct, frustum culling and the two frustum culling builds. Everything else
// needs the culling mode.
void specialize_preprocess_pipelines(MeshPreprocessPipelines& p, const render::PipelineCache& cache,
                                     const PreprocessPipelineCaches& c, std::uint8_t support_mode, bool multi_draw_count) {
  using MK = MeshPreprocessKey;
  using BK = IndirectParametersBuildKey;
  // Compares by order, so the mode constants must keep rising with capability.
  const bool culling = support_mode >= GPU_PREPROCESSING_CULLING_MODE;
  const std::uint8_t m = multi_draw_count ? BK::MULTI_DRAW_INDIRECT_COUNT_SUPPORTED : 0;
  if (support_mode == GPU_PREPROCESSING_NONE_MODE) return;
  fill<MeshPreprocessPipelineCache, MeshPreprocessSpecializer>(p.direct, cache, c.mesh, MK{0});
  fill<MeshPreprocessPipelineCache, MeshPreprocessSpecializer>(p.frustum_culling, cache, c.mesh, MK{MK::FRUSTUM_CULLING});
  if (culling) {
    fill<MeshPreprocessPipelineCache, MeshPreprocessSpecializer>(
        p.early_occlusion_culling, cache, c.mesh, MK{MK::FRUSTUM_CULLING | MK::OCCLUSION_CULLING | MK::EARLY_PHASE});
    fill<MeshPreprocessPipelineCache, MeshPreprocessSpecializer>(p.late_occlusion_culling, cache, c.mesh,
                                                                 MK{MK::FRUSTUM_CULLING | MK::OCCLUSION_CULLING});
  }
  using Build = IndirectParametersBuildSpecializer;
  // OR-ing 8-bit flags yields an int, and braces reject a narrowing int that is not constant,
  // hence the cast.
  fill<BuildIndirectParametersPipelineCache, Build>(p.frustum_culling_build_indexed, cache, c.build,
                                                    BK{static_cast<std::uint8_t>(BK::INDEXED | m)});
  fill<BuildIndirectParametersPipelineCache, Build>(p.frustum_culling_build_non_indexed, cache, c.build, BK{m});
  if (!culling) return;
  const std::pair<PhaseBuildPipelines*, std::uint8_t> phases[] = {
      {&p.early_phase, BK::EARLY_PHASE}, {&p.late_phase, BK::LATE_PHASE}, {&p.main_phase, BK::MAIN_PHASE}};
  // With multi-draw count support, the early indexed build gets the key INDEXED |
  // OCCLUSION_CULLING | EARLY_PHASE | MULTI_DRAW_INDIRECT_COUNT_SUPPORTED.
  for (const auto& [phase, bit] : phases) {
    fill<ResetIndirectBatchSetsPipelineCache, FixedPreprocessSpecializer<FixedPreprocessPipeline::Reset>>(
        phase->reset, cache, c.reset, {});
    fill<BuildIndirectParametersPipelineCache, Build>(
        phase->build_indexed, cache, c.build, BK{static_cast<std::uint8_t>(BK::INDEXED | BK::OCCLUSION_CULLING | bit | m)});
    fill<BuildIndirectParametersPipelineCache, Build>(phase->build_non_indexed, cache, c.build,
                                                      BK{static_cast<std::uint8_t>(BK::OCCLUSION_CULLING | bit | m)});
  }
  fill<BinUnpackingPipelineCache, FixedPreprocessSpecializer<FixedPreprocessPipeline::BinUnpacking>>(
      p.bin_unpacking, cache, c.bin_unpacking, {});
  fill<AllocateLocalScanPipelineCache, FixedPreprocessSpecializer<FixedPreprocessPipeline::LocalScan>>(
      p.allocate_local_scan, cache, c.local_scan, {});
  fill<AllocateGlobalScanPipelineCache, FixedPreprocessSpecializer<FixedPreprocessPipeline::GlobalScan>>(
      p.allocate_global_scan, cache, c.global_scan, {});
  fill<AllocateFanPipelineCache, FixedPreprocessSpecializer<FixedPreprocessPipeline::Fan>>(p.allocate_fan, cache,
                                                                                            c.fan, {});
}

// Tells a finished pipeline from one that merely has an id: the cache returns null until the
// compiled object is there.
bool preprocess_slot_compiled(const PreprocessPipelineSlot& slot, const render::PipelineCache& cache) {
  return slot.pipeline_id && cache.get_compute_pipeline(*slot.pipeline_id) != nullptr;
}

bool phase_build_pipelines_ready(const PhaseBuildPipelines& phase, const render::PipelineCache& cache) {
  return preprocess_slot_compiled(phase.reset, cache) && preprocess_slot_compiled(phase.build_indexed, cache) &&
         preprocess_slot_compiled(phase.build_non_indexed, cache);
}

// In the preprocessing-only mode the answer rests on the direct and frustum culling slots. The
// culling mode also waits for both occlusion slots and all the builds. The bin unpacking and
// allocation slots are not part of the answer, so code that uses them has to check them itself.
bool preprocess_pipelines_ready(const MeshPreprocessPipelines& p, const render::PipelineCache& cache,
                                std::uint8_t support_mode) {
  if (support_mode == GPU_PREPROCESSING_NONE_MODE) return false;
  const bool base = preprocess_slot_compiled(p.direct, cache) && preprocess_slot_compiled(p.frustum_culling, cache);
  if (support_mode == GPU_PREPROCESSING_ONLY_MODE) return base;
  return base && preprocess_slot_compiled(p.early_occlusion_culling, cache) &&
         preprocess_slot_compiled(p.late_occlusion_culling, cache) &&
         preprocess_slot_compiled(p.frustum_culling_build_indexed, cache) &&
         preprocess_slot_compiled(p.frustum_culling_build_non_indexed, cache) &&
         phase_build_pipelines_ready(p.early_phase, cache) && phase_build_pipelines_ready(p.late_phase, cache) &&
         phase_build_pipelines_ready(p.main_phase, cache);
}

namespace {
// The pointer outlives the local guard m and refers to the resource in the world, so it must not
// be kept past the resource's removal.
template <class T>
T* writable(fw::World& w) {
  auto m = w.get_resource_mut<T>();
  return m ? &m->write() : nullptr;
}
}  // namespace

void prepare_preprocess_pipelines(fw::World& w) {
  auto* pipelines = writable<MeshPreprocessPipelines>(w);
  const auto* cache = w.get_resource<render::PipelineCache>();
  const auto* device = w.get_resource<render::RenderDevice>();
  const auto* support = w.get_resource<render::GpuPreprocessingSupport>();
  // Without any one of these four nothing is done. A missing specialization cache is milder: its
  // pointer is null and just the slots it serves stay empty.
  if (!pipelines || !cache || !device || !support) return;
  // Filled by position, but each cache has its own type, so a wrong order does not compile.
  PreprocessPipelineCaches caches{writable<MeshPreprocessPipelineCache>(w),
                                  writable<ResetIndirectBatchSetsPipelineCache>(w),
                                  writable<BuildIndirectParametersPipelineCache>(w),
                                  writable<BinUnpackingPipelineCache>(w),
                                  writable<AllocateLocalScanPipelineCache>(w),
                                  writable<AllocateGlobalScanPipelineCache>(w),
                                  writable<AllocateFanPipelineCache>(w)};
  // Read from the device on each call, yet a build slot that is already filled keeps the variant
  // it was first given.
  const bool mdic = (device->device.features().native & gpu_core::feature::MULTI_DRAW_INDIRECT_COUNT) != 0;
  specialize_preprocess_pipelines(*pipelines, *cache, caches, support->max_supported_mode, mdic);
}

}  // namespace kelvo::lit_renderer
