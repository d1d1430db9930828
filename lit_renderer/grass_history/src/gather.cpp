/*
 * Records the GPU work that turns the position field of each grass source's vertices into
 * four-word positions in the frame's snapshot buffer. The direct path reads each slab in place,
 * with a config buffer, bind group and pass per source; the interleaved path first copies the
 * slabs into one input buffer and covers the slots in one dispatch. Analytic slots need no shader
 * and are copied as whole buffers. Pipelines are built on first use and kept in HistoryState. The
 * reference functions repeat the shader arithmetic on the CPU, so shader and reference must change
 * together.
 */
#include "kelvo/lit_renderer/grass_history/gather.hpp"

#include <algorithm>
#include <cstring>

#include "kelvo/gpu_api/device.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

// Slot s has its vertex count, stride, position offset and base at configs[4 * s] onwards, the
// last three in words. Output for slot 1, vertex 2 starts at word 528 + (10240 + 2) * 4 = 41496.
// The fourth word, 0x3F800000, is the bit pattern of 1.0f. The literals must agree with the
// constants that reference_interleaved_gather uses.
constexpr std::string_view INTERLEAVED_WGSL = R"(
@group(0) @binding(0) var<storage, read> source: array<u32>;
@group(0) @binding(1) var<storage, read_write> snapshot: array<u32>;
@group(0) @binding(2) var<storage, read> configs: array<u32>;

// One row of workgroups per slot, as many across as the largest source
// needs (not the 40 a full slot would).
@compute @workgroup_size(256, 1, 1)
fn gather(@builtin(global_invocation_id) id: vec3<u32>) {
  let slot = id.y;
  let vertex = id.x;
  if (slot >= 64u || vertex >= 10240u) {
    return;
  }
  let count = configs[slot * 4u];
  let stride = configs[slot * 4u + 1u];
  let position = configs[slot * 4u + 2u];
  let base = configs[slot * 4u + 3u];
  if (vertex >= count) {
    return;
  }
  let i = base + vertex * stride + position;
  let o = 528u + (slot * 10240u + vertex) * 4u;
  snapshot[o] = source[i];
  snapshot[o + 1u] = source[i + 1u];
  snapshot[o + 2u] = source[i + 2u];
  snapshot[o + 3u] = 0x3F800000u;
}
)";

// The output word comes ready-made in config[4], so one shader serves any slot and knows no slot
// limit itself. With base 2, stride 8 and position 0, vertex 1 reads words 10 to 12.
constexpr std::string_view DIRECT_WGSL = R"(
@group(0) @binding(0) var<storage, read> source: array<u32>;
@group(0) @binding(1) var<storage, read_write> snapshot: array<u32>;
@group(0) @binding(2) var<storage, read> config: array<u32>;

@compute @workgroup_size(256, 1, 1)
fn gather(@builtin(global_invocation_id) id: vec3<u32>) {
  let v = id.x;
  if (v >= config[0]) {
    return;
  }
  let i = config[3] + v * config[1] + config[2];
  let o = config[4] + v * 4u;
  snapshot[o] = source[i];
  snapshot[o + 1u] = source[i + 1u];
  snapshot[o + 2u] = source[i + 2u];
  snapshot[o + 3u] = 0x3F800000u;
}
)";

const ComputePipelineLabels INTERLEAVED_LABELS{"grass gather layout", "grass gather pipeline layout",
                                               "grass source position gather", "grass source position gather",
                                               INTERLEAVED_WGSL, "gather"};
const ComputePipelineLabels DIRECT_LABELS{"grass direct gather layout", "grass direct gather",
                                          "grass direct source position gather", "grass direct gather", DIRECT_WGSL,
                                          "gather"};

GatherPipeline make_pipeline(const render::RenderDevice& device, const ComputePipelineLabels& labels) {
  using gpu_core::BindingKind;
  constexpr std::uint32_t COMPUTE = 4;
  return make_compute_pipeline(device, labels,
                               {{0, COMPUTE, BindingKind::ReadOnlyStorageBuffer, false, {}},
                                {1, COMPUTE, BindingKind::StorageBuffer, false, {}},
                                {2, COMPUTE, BindingKind::ReadOnlyStorageBuffer, false, {}}});
}

gpu_api::BindGroupEntry whole(std::uint32_t binding, const render::Buffer& b) {
  return gpu_api::BindGroupEntry{binding, gpu_api::BindingResource{gpu_api::BufferBinding{&b.object, 0, std::nullopt}}};
}

// 257 over 256 gives 2, and a zero count gives 0. b must not be zero, and a + b - 1 has to fit in
// 32 bits.
std::uint32_t div_ceil(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

}  // namespace

// The descriptors take pointers to the layouts and the module, so those locals must live until the
// pipeline has been created. The bind group layout is returned with the pipeline because callers
// build their bind groups against it.
GatherPipeline make_compute_pipeline(const render::RenderDevice& device, const ComputePipelineLabels& labels,
                                     std::vector<gpu_core::BindGroupLayoutEntry> entries) {
  render::BindGroupLayout layout = render::BindGroupLayout::wrap(
      device.device.create_bind_group_layout(gpu_core::BindGroupLayoutDescriptor{labels.layout, std::move(entries)}));
  const gpu_api::PipelineLayout pl =
      device.device.create_pipeline_layout(gpu_api::PipelineLayoutDescriptor{labels.pipeline_layout, {&layout.object}, 0});
  const gpu_api::ShaderModule module = device.device.create_shader_module(
      gpu_api::ShaderModuleDescriptor{labels.module, gpu_api::ShaderSourceKind::Wgsl, std::string(labels.wgsl)});
  gpu_api::ComputePipelineDescriptor cd;
  cd.label = labels.pipeline;
  cd.layout = &pl;
  cd.stage.module = &module;
  cd.stage.entry_point = labels.entry_point;
  render::ComputePipeline pipeline = render::ComputePipeline::wrap(device.device.create_compute_pipeline(cd));
  return GatherPipeline{std::move(layout), std::move(pipeline)};
}

std::string_view interleaved_gather_wgsl() { return INTERLEAVED_WGSL; }
std::string_view direct_gather_wgsl() { return DIRECT_WGSL; }

// Tells how far a source lies past the last offset at which a storage buffer may be bound. A start
// of 1000 with an alignment of 256 gives 232, since 768 is the boundary below. The floor of 4 also
// keeps a zero alignment from dividing by zero.
std::uint64_t storage_misalignment(std::uint64_t source_start, std::uint32_t min_storage_offset_alignment) {
  return source_start % std::max<std::uint64_t>(4, min_storage_offset_alignment);
}

// Words 0 to 4 follow the order in which DIRECT_WGSL reads them. The byte misalignment becomes a
// word index, 232 giving 58, which is exact when it is a multiple of 4.
std::array<std::uint32_t, 8> direct_source_layout(const SourceConfig& c, std::uint32_t slot_index,
                                                  std::uint64_t misalignment) {
  return {c.vertices, c.stride_words, c.position_words, static_cast<std::uint32_t>(misalignment / 4),
          legacy_slot_word(slot_index), 0, 0, 0};
}

std::vector<render::Buffer> record_analytic_copies(const GatherWork& work) {
  // The offsets table counts words and the copy wants bytes, hence the factor of 4. The whole
  // producer is copied, so its size has to fit the slot.
  for (const AnalyticSlot& a : work.analytic)
    work.encoder.copy_buffer_to_buffer(a.producer.object, 0, work.own_copy.object,
                                       std::uint64_t{work.tables->offsets[a.slot_index]} * 4, a.producer->size());
  return {};
}

std::vector<render::Buffer> record_direct_gather(const render::RenderDevice& device, HistoryState& state,
                                                 const GatherWork& work) {
  if (!state.direct_gather_pipeline) state.direct_gather_pipeline = make_pipeline(device, DIRECT_LABELS);
  const GatherPipeline& p = *state.direct_gather_pipeline;
  std::vector<render::Buffer> layouts;
  for (const SlabCopy& c : work.copies) {
    const auto s = static_cast<std::uint32_t>(c.input_start / INPUT_BYTES_PER_SLOT);
    const std::uint64_t m = storage_misalignment(c.source_start, work.min_storage_offset_alignment);
    const std::array<std::uint32_t, 8> words = direct_source_layout(work.configs[s], s, m);
    layouts.push_back(device.create_buffer_with_data("grass direct source layout", std::as_bytes(std::span(words)),
                                                     gpu_core::buffer_usage::STORAGE));
    gpu_api::BindGroupDescriptor bd{"grass direct gather", &p.layout.object, {}};
    // The binding starts m bytes early, at an allowed offset, and grows by m so that it still ends
    // with the source. The shader skips the extra words through config[3].
    bd.entries.push_back(gpu_api::BindGroupEntry{
        0, gpu_api::BindingResource{gpu_api::BufferBinding{&c.slab.object, c.source_start - m, c.bytes + m}}});
    bd.entries.push_back(whole(1, work.own_copy));
    bd.entries.push_back(whole(2, layouts.back()));
    const render::BindGroup group = device.create_bind_group(bd);
    gpu_api::ComputePass pass = work.encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"", {}});
    pass.set_pipeline(p.pipeline.object);
    pass.set_bind_group(0, &group.object, {});
    pass.dispatch_workgroups(div_ceil(work.configs[s].vertices, GATHER_WORKGROUP_SIZE), 1, 1);
  }
  // The config buffers go back to the caller; the other two recorders create no buffers and return
  // an empty list.
  return layouts;
}

std::vector<render::Buffer> record_interleaved_gather(const render::RenderDevice& device, HistoryState& state,
                                                      const GatherWork& work) {
  // These copies are recorded ahead of the pass because the shader reads the input buffer they
  // fill, and an encoder cannot take copies while a pass is open.
  for (const SlabCopy& c : work.copies)
    work.encoder.copy_buffer_to_buffer(c.slab.object, c.source_start, work.input->object, c.input_start, c.bytes);
  if (!state.gather_pipeline) state.gather_pipeline = make_pipeline(device, INTERLEAVED_LABELS);
  const GatherPipeline& p = *state.gather_pipeline;
  gpu_api::BindGroupDescriptor bd{"grass gather", &p.layout.object, {}};
  bd.entries.push_back(whole(0, *work.input));
  bd.entries.push_back(whole(1, work.own_copy));
  bd.entries.push_back(whole(2, work.config_table));
  const render::BindGroup group = device.create_bind_group(bd);
  gpu_api::ComputePass pass = work.encoder.begin_compute_pass(gpu_api::ComputePassDescriptor{"", {}});
  pass.set_pipeline(p.pipeline.object);
  pass.set_bind_group(0, &group.object, {});
  // Sources are far smaller than a slot's 10,240 vertices: dispatching
  // every slot's full row ran 655,360 invocations for a few thousand
  // vertices, most of a history frame on a CPU device.
  std::uint32_t most_vertices = 0;
  for (const SourceConfig& c : work.configs) most_vertices = std::max(most_vertices, c.vertices);
  // The Y id is the slot, so there is one row per slot. For a largest source of 700 vertices each
  // row has 3 groups, and ids 700 to 767 return early in the shader.
  pass.dispatch_workgroups(std::max(1u, div_ceil(most_vertices, GATHER_WORKGROUP_SIZE)), SLOTS, 1);
  return {};
}

std::vector<std::uint32_t> reference_interleaved_gather(std::span<const std::uint32_t> input, const ConfigTable& table) {
  std::vector<std::uint32_t> out(LEGACY_SNAPSHOT_BYTES / 4, 0);
  for (std::uint32_t s = 0; s < SLOTS; ++s) {
    const SourceConfig& c = table[s];
    for (std::uint32_t v = 0; v < std::min(c.vertices, LEGACY_VERTICES_PER_SLOT); ++v) {
      const std::size_t i = c.base_word + std::size_t{v} * c.stride_words + c.position_words;
      const std::size_t o = HEADER_WORDS + (std::size_t{s} * LEGACY_VERTICES_PER_SLOT + v) * 4;
      out[o] = input[i];
      out[o + 1] = input[i + 1];
      out[o + 2] = input[i + 2];
      out[o + 3] = ONE_BITS;
    }
  }
  return out;
}

// Writes straight into the caller's snapshot and leaves the other words as they were. The config
// must keep each read and write inside the two spans.
void reference_direct_gather(std::span<const std::uint32_t> source, const std::array<std::uint32_t, 8>& config,
                             std::span<std::uint32_t> snapshot) {
  for (std::uint32_t v = 0; v < config[0]; ++v) {
    const std::size_t i = config[3] + std::size_t{v} * config[1] + config[2];
    const std::size_t o = config[4] + std::size_t{v} * 4;
    snapshot[o] = source[i];
    snapshot[o + 1] = source[i + 1];
    snapshot[o + 2] = source[i + 2];
    snapshot[o + 3] = ONE_BITS;
  }
}

}  // namespace kelvo::lit_renderer::grass_history
