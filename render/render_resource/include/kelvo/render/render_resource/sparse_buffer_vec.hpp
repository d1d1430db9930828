#pragma once
// A growable array of plain records mirrored into one GPU buffer and kept up
// to date by uploading only what changed. Writers mark each changed element
// in two levels of dirty bits (one bit per element, one bit per 64-element
// word), atomically, so tasks may change different elements of one vector at
// once. Once a frame the vector either writes the whole array or, when few
// elements changed, stages the changed elements with their indices for a
// small compute shader that scatters them into the GPU copy.
//
// Each frame, in this order: set / push / grow (set from several tasks at
// once if they never write the same index), then write_buffer, then
// dispatch_sparse_updates. A staged scatter that is not recorded in the same
// frame is replaced by a full upload the next frame.
//
// Threads: set needs shared access only; everything else is exclusive.
// Cost: counting changes visits only set page bits (n/4096 word reads for an
// untouched vector of n elements); the GPU buffer grows by 1.5x in whole
// multiples of 256 elements and never shrinks.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"

namespace kelvo::render {

// The scatter shader's uniform (8 bytes).
struct SparseBufferUpdateMetadata {
  std::uint32_t element_size = 0;  // in 32-bit words
  std::uint32_t updated_element_count = 0;
};

// One vector's scatter of this frame.
struct SparseBufferUpdateJob {
  std::shared_ptr<const std::uint64_t> key;
  std::uint32_t updated_element_count = 0;
  std::uint32_t element_words = 0;
};

// Render-world resources of the scatter.
struct SparseBufferUpdatePipeline {
  // None when the device cannot run the scatter (fewer than three storage
  // buffers per shader stage).
  struct Ready {
    BindGroupLayoutDescriptor layout;
    fw::Handle<Shader> shader;
  };
  std::optional<Ready> ready;

  using Key = std::uint8_t;  // one pipeline
  ComputePipelineDescriptor specialize(const Key&) const;
};
struct SparseBufferUpdateJobs {
  std::vector<SparseBufferUpdateJob> jobs;
};
struct SparseBufferUpdateBindGroups {
  std::optional<CachedComputePipelineId> pipeline_id;
  // A vector's key -> its latest scatter bind group; replaced, never removed.
  std::unordered_map<std::uint64_t, BindGroup> bind_groups;
};

inline constexpr std::uint32_t SPARSE_BUFFER_WORKGROUP_SIZE = 256;
// Above this many changed words a scatter would need more than one dispatch.
inline constexpr std::uint64_t SPARSE_BUFFER_MAX_SCATTER_WORDS = 65'535ull * SPARSE_BUFFER_WORKGROUP_SIZE;
inline constexpr double SPARSE_BUFFER_FULL_UPLOAD_RATIO = 0.15;

// The scatter's bind-group layout: destination, staged words, indices
// (storage) and the metadata uniform, all for the compute stage.
BindGroupLayoutDescriptor sparse_buffer_update_layout();

// The GPU capacity for a length: 1.5 to the power ceil(ln L / ln 1.5),
// truncated, rounded up to a multiple of 256 elements (1 -> 256, 256 -> 512,
// 1000 -> 1536); 0 for 0.
std::size_t sparse_buffer_capacity(std::size_t length);
// Workgroups of one scatter of `words` words.
std::uint32_t sparse_buffer_workgroups(std::uint64_t words);

// The word-level vector behind AtomicSparseBufferVec<T>.
class SparseBufferWords {
public:
  SparseBufferWords(std::uint32_t element_words, std::uint32_t usage, std::string label);

  std::uint32_t len() const { return static_cast<std::uint32_t>(values_.size() / element_words_); }
  std::uint32_t element_words() const { return element_words_; }
  const std::optional<Buffer>& buffer() const { return buffer_; }
  std::size_t capacity() const { return capacity_; }
  std::uint64_t key() const { return *key_; }
  bool needs_full_upload() const { return needs_full_upload_; }
  bool sparse_pending() const { return sparse_pending_; }
  const std::vector<std::uint64_t>& page_mask() const { return page_mask_; }
  const std::vector<std::uint64_t>& dirty_words() const { return dirty_words_; }
  std::span<const std::uint32_t> words() const { return values_; }
  // What the last sparse upload staged for the scatter: the records' words,
  // record after record, and their indices. Emptied by the dispatch.
  std::span<const std::uint32_t> staged_words() const { return staging_words_.values; }
  std::span<const std::uint32_t> staged_indices() const { return changed_indices_.values; }

  // `element` points at element_words() * 4 bytes.
  std::uint32_t push(const void* element);
  // Fatal past the end.
  void set(std::uint32_t index, const void* element);
  void grow(std::uint32_t new_len);
  void write_buffer(const RenderDevice& device, const RenderQueue& queue);
  // True when a staged scatter was not recorded (the next upload is full).
  bool dispatch_sparse_updates(const RenderDevice& device, const PipelineCache& cache, SparseBufferUpdateJobs& jobs,
                               SparseBufferUpdateBindGroups& bind_groups, const SparseBufferUpdatePipeline& pipeline);

  // Whether `changed` of `total` elements go up whole rather than scattered.
  bool wants_full_upload(std::uint32_t changed, std::uint32_t total) const;

private:
  void mark(std::uint32_t index);
  void reserve_data_buffer(std::size_t capacity, const RenderDevice& device);
  void write_update_buffers(const RenderDevice& device, const RenderQueue& queue);
  bool record_sparse_buffer_update(const RenderDevice& device, const PipelineCache& cache,
                                   SparseBufferUpdateJobs& jobs, SparseBufferUpdateBindGroups& bind_groups,
                                   const SparseBufferUpdatePipeline& pipeline);

  std::vector<std::uint32_t> values_;
  RawBufferVec<std::uint32_t> staging_words_;
  RawBufferVec<std::uint32_t> changed_indices_;
  std::uint32_t element_words_;
  SparseBufferUpdateMetadata metadata_;
  std::optional<Buffer> metadata_buffer_;
  std::vector<std::uint64_t> page_mask_;    // bit b of word p: dirty word p*64+b may hold set bits
  std::vector<std::uint64_t> dirty_words_;  // bit b of word d: element d*64+b changed
  std::shared_ptr<const std::uint64_t> key_;
  std::shared_ptr<const std::string> label_;
  std::optional<Buffer> buffer_;
  std::size_t capacity_ = 0;
  std::uint32_t usage_;
  bool needs_full_upload_ = false;
  bool sparse_pending_ = false;
};

// Records the frame's scatters into an open compute pass: the scatter
// pipeline, then per job whose vector has a bind group, that group and
// ceil(words / 256) workgroups. Jobs without a bind group are skipped.
void encode_sparse_buffer_updates(gpu_api::ComputePass& pass, const ComputePipeline& pipeline,
                                  const SparseBufferUpdateJobs& jobs, const SparseBufferUpdateBindGroups& bind_groups);

// The embedded modules of this module's shaders folder
// ("volmar_render/render_resource/sparse_buffer_update.wesl").
std::span<const EmbeddedShader> render_resource_shaders();

// Marks bits for the elements from old_len up to new_len after a growth.
void mark_new_elements_dirty(std::uint32_t old_len, std::uint32_t new_len, std::vector<std::uint64_t>& page_mask,
                             std::vector<std::uint64_t>& dirty_words);
// Changed elements named by the set page bits; a page bit naming a missing
// dirty word is fatal.
std::uint32_t count_dirty_sparse_elements(std::span<const std::uint64_t> page_mask,
                                          std::span<const std::uint64_t> dirty_words);

template <class T>
  requires(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0 && sizeof(T) > 0)
class AtomicSparseBufferVec {
public:
  AtomicSparseBufferVec(std::uint32_t usage, std::string label)
      : words_(sizeof(T) / 4, usage, std::move(label)) {}

  std::uint32_t len() const { return words_.len(); }
  const std::optional<Buffer>& buffer() const { return words_.buffer(); }
  T get(std::uint32_t index) const {
    T out;
    std::memcpy(static_cast<void*>(&out), words_.words().data() + std::size_t(index) * (sizeof(T) / 4), sizeof(T));
    return out;
  }
  std::uint32_t push(const T& element) { return words_.push(&element); }
  // Overwrites the record at an index below the length and marks it dirty;
  // fatal past the end.
  void set_mesh_input(std::uint32_t index, const T& element) { words_.set(index, &element); }
  // Only grows: zeroed records up to new_len, exactly those marked dirty.
  void resize(std::uint32_t new_len) { words_.grow(new_len); }
  void write_buffer(const RenderDevice& device, const RenderQueue& queue) { words_.write_buffer(device, queue); }
  bool dispatch_sparse_updates(const RenderDevice& device, const PipelineCache& cache, SparseBufferUpdateJobs& jobs,
                               SparseBufferUpdateBindGroups& bind_groups, const SparseBufferUpdatePipeline& pipeline) {
    return words_.dispatch_sparse_updates(device, cache, jobs, bind_groups, pipeline);
  }
  const SparseBufferWords& words() const { return words_; }

private:
  SparseBufferWords words_;
};

}  // namespace kelvo::render
