#pragma once
// The GPU work that fills a frame's own copy with the current grass
// positions, and a C++ reference of both gather programs.
//
//   analytic          one buffer copy per producer, no compute pass
//   direct-storage    one dispatch per source over the slab bound at an
//                     aligned offset, with a 32-byte layout buffer
//   interleaved-copy  the sources' raw vertex bytes copied into the fixed
//                     input buffer, then one dispatch of 2560 workgroups
//                     (64 slots × 10240 vertices, 256 per workgroup)
// Positions move as raw words, never converted; the fourth word of every
// entry is the bit pattern of 1.0.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/lit_renderer/grass_history/history_state.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer::grass_history {

// The interleaved gather's grid: one row per slot, at most this many
// workgroups of this size across (a full slot's vertices).
inline constexpr std::uint32_t GATHER_WORKGROUP_SIZE = 256;
inline constexpr std::uint32_t GATHER_MAX_COLUMNS = LEGACY_VERTICES_PER_SLOT / GATHER_WORKGROUP_SIZE;

std::string_view interleaved_gather_wgsl();
std::string_view direct_gather_wgsl();

// The labels and program of one compute pipeline of the history or its
// diagnostics: a bind-group layout of compute-visible entries, a pipeline
// layout with it alone, the module and the pipeline.
struct ComputePipelineLabels {
  const char* layout;
  const char* pipeline_layout;
  const char* module;
  const char* pipeline;
  std::string_view wgsl;
  const char* entry_point;
};
GatherPipeline make_compute_pipeline(const render::RenderDevice& device, const ComputePipelineLabels& labels,
                                     std::vector<gpu_core::BindGroupLayoutEntry> entries);

struct SlabCopy {
  render::Buffer slab;
  std::uint64_t source_start = 0;  // stride × first vertex
  std::uint64_t bytes = 0;         // stride × vertex count
  std::uint64_t input_start = 0;   // (slot - 1) × 491,520
};

struct AnalyticSlot {
  std::uint32_t slot_index = 0;  // slot - 1
  render::Buffer producer;
  std::uint32_t blades = 0;
  std::array<std::uint32_t, 3> params{};
};

// The 32-byte direct layout record of one source: its configuration entry,
// misalignment / 4, destination word, three zero words.
std::array<std::uint32_t, 8> direct_source_layout(const SourceConfig& config, std::uint32_t slot_index,
                                                  std::uint64_t misalignment);
// source_start modulo the larger of 4 and the storage offset alignment.
std::uint64_t storage_misalignment(std::uint64_t source_start, std::uint32_t min_storage_offset_alignment);

struct GatherWork {
  gpu_api::CommandEncoder& encoder;
  const render::Buffer& own_copy;
  const render::Buffer& config_table;
  const render::Buffer* input = nullptr;  // interleaved-copy only
  std::span<const SlabCopy> copies;
  std::span<const ConfigTable::value_type> configs;  // 64 entries
  std::span<const AnalyticSlot> analytic;
  const AnalyticTables* tables = nullptr;  // analytic only
  std::uint32_t min_storage_offset_alignment = 256;
};

// Records the work into the encoder; returns the direct layout buffers,
// which must live until the GPU is done.
std::vector<render::Buffer> record_analytic_copies(const GatherWork& work);
std::vector<render::Buffer> record_direct_gather(const render::RenderDevice& device, HistoryState& state,
                                                 const GatherWork& work);
std::vector<render::Buffer> record_interleaved_gather(const render::RenderDevice& device, HistoryState& state,
                                                      const GatherWork& work);

// C++ references. `input` is the interleaved input buffer as words, the
// result the own copy's words (header region zero). The direct form writes
// one source from its slab slice into `snapshot`.
std::vector<std::uint32_t> reference_interleaved_gather(std::span<const std::uint32_t> input, const ConfigTable& table);
void reference_direct_gather(std::span<const std::uint32_t> source, const std::array<std::uint32_t, 8>& config,
                             std::span<std::uint32_t> snapshot);

}  // namespace kelvo::lit_renderer::grass_history
