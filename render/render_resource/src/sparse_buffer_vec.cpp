/*
 * Keeps an array of fixed-size elements as 32-bit words on the CPU and brings a GPU buffer up to
 * date with it, either whole or by a compute pass that scatters the changed elements. Changes are
 * tracked in two levels: a bit per element in the dirty words, and a bit per dirty word in the
 * page mask. write_buffer picks the route and fills the staging buffers, dispatch_sparse_updates
 * then records a job and a bind group, and encode_sparse_buffer_updates issues the dispatches. A
 * scatter that can't be recorded is made good by a full upload later.
 */
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"

#include <atomic>
#include <bit>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/text.hpp"

namespace kelvo::render {

namespace {

constexpr std::string_view LOG_TARGET = "volmar_render::render_resource::sparse_buffer";
// Matches the three storage bindings, 0 to 2, of the update layout.
constexpr std::uint32_t MIN_STORAGE_BUFFERS = 3;

std::atomic<std::uint64_t> next_key{0};

// Sets the given bit and all above it. The test for 64 is needed because shifting a 64-bit value
// by its full width is undefined.
std::uint64_t ones_from(std::uint32_t bit) { return bit >= 64 ? 0 : ~0ull << bit; }

// The atomic OR keeps bits that several threads set in one word from being lost. Relaxed order
// covers the bits alone and doesn't publish the element data.
void or_bits(std::uint64_t& word, std::uint64_t bits) {
  std::atomic_ref<std::uint64_t>(word).fetch_or(bits, std::memory_order_relaxed);
}

std::size_t checked(std::size_t index, std::size_t size, std::string_view what) {
  if (index >= size)
    fw::fatal(fw::format("{} index out of bounds: the len is {} but the index is {}", what, size, index));
  return index;
}

}  // namespace

// The binding numbers must agree with the entries built in record_sparse_buffer_update: data,
// staged words, changed indices, metadata.
BindGroupLayoutDescriptor sparse_buffer_update_layout() {
  const std::uint32_t compute = shader_stage::COMPUTE;
  BindGroupLayoutDescriptor d;
  d.label = "sparse buffer update bind group layout";
  d.entries = {
      {.binding = 0, .visibility = compute, .kind = gpu_core::BindingKind::StorageBuffer, .min_binding_size = 4},
      {.binding = 1, .visibility = compute, .kind = gpu_core::BindingKind::ReadOnlyStorageBuffer, .min_binding_size = 4},
      {.binding = 2, .visibility = compute, .kind = gpu_core::BindingKind::ReadOnlyStorageBuffer, .min_binding_size = 4},
      {.binding = 3, .visibility = compute, .kind = gpu_core::BindingKind::UniformBuffer, .min_binding_size = 8},
  };
  return d;
}

// The key is ignored, so there is a single variant. Until ready is set, the layout and shader stay
// at their defaults.
ComputePipelineDescriptor SparseBufferUpdatePipeline::specialize(const Key&) const {
  ComputePipelineDescriptor d;
  d.label = "sparse buffer update pipeline";
  if (ready) {
    d.layout = {ready->layout};
    d.stage.shader = ready->shader;
  }
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Rounds the length up to a power of 1.5, then to a multiple of 256. A length of 1000 gives
// exponent 18, 1.5^18 truncates to 1477, and the result is 1536. Growing in such steps makes
// reallocation, and the full upload it forces, rare.
std::size_t sparse_buffer_capacity(std::size_t length) {
  if (length == 0) return 0;
  constexpr double LN_1_5 = 0.4054651081081644;
  const double exponent = std::ceil(std::log(static_cast<double>(length)) / LN_1_5);
  const auto grown = static_cast<std::size_t>(std::trunc(std::pow(1.5, exponent)));
  return (grown + 255) / 256 * 256;
}

std::uint32_t sparse_buffer_workgroups(std::uint64_t words) {
  return static_cast<std::uint32_t>((words + SPARSE_BUFFER_WORKGROUP_SIZE - 1) / SPARSE_BUFFER_WORKGROUP_SIZE);
}

// Marks elements old_len up to new_len dirty and leaves older bits alone; new_len must not be
// below old_len. Going from 70 to 200 sets bits 6 to 63 of dirty word 1, appends words 2 and 3,
// trims word 3 to its low 8 bits, and leaves page bits 1 to 3 set.
void mark_new_elements_dirty(std::uint32_t old_len, std::uint32_t new_len, std::vector<std::uint64_t>& page_mask,
                             std::vector<std::uint64_t>& dirty_words) {
  if (old_len == new_len) return;
  if (old_len > 0) {
    // The tail of the last old dirty word, and the page bits from the first
    // dirty word that holds new elements.
    const std::uint32_t w = (old_len - 1) >> 6;
    const std::uint32_t s = old_len & 63;
    if (s != 0 && w < dirty_words.size()) dirty_words[w] |= ones_from(s);
    // When old_len is a multiple of 64 the last old word is full, so new elements start one word
    // later. At 4096 this gives 64, which belongs to the next page, appended below as all ones.
    const std::uint32_t c = (w & 63) + (s == 0 ? 1 : 0);
    const std::size_t page = (old_len - 1) >> 12;
    if (c < 64 && page < page_mask.size()) page_mask[page] |= ones_from(c);
  }
  const std::size_t d = (std::size_t(new_len) + 63) >> 6;
  const std::size_t q = (d + 63) / 64;
  while (page_mask.size() < q) page_mask.push_back(~0ull);
  while (dirty_words.size() < d) dirty_words.push_back(~0ull);
  // Appended words are all ones, so the bits past new_len must be cleared or elements that don't
  // exist would be counted as changed.
  if ((new_len & 63) != 0) dirty_words[d - 1] &= ~ones_from(new_len & 63);
  if ((d & 63) != 0) page_mask[(std::size_t(new_len) + 63) >> 12] &= ~ones_from(static_cast<std::uint32_t>(d & 63));
}

std::uint32_t count_dirty_sparse_elements(std::span<const std::uint64_t> page_mask,
                                          std::span<const std::uint64_t> dirty_words) {
  std::uint32_t count = 0;
  for (std::size_t p = 0; p < page_mask.size(); ++p) {
    // Clearing the lowest set bit each turn visits just the dirty words. Bit 2 of page entry 1 is
    // dirty word 66, which covers elements 4224 to 4287.
    for (std::uint64_t bits = page_mask[p]; bits != 0; bits &= bits - 1) {
      const std::size_t d = p * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      count += static_cast<std::uint32_t>(std::popcount(dirty_words[checked(d, dirty_words.size(), "dirty word")]));
    }
  }
  return count;
}

// The key comes from a process-wide counter, so each constructed buffer gets its own slot in the
// bind group map. COPY_DST is added for the full upload; the caller must pass the storage usage
// that binding 0 needs.
SparseBufferWords::SparseBufferWords(std::uint32_t element_words, std::uint32_t usage, std::string label)
    : staging_words_(gpu_core::buffer_usage::STORAGE, fw::format("{} staging buffer", label)),
      changed_indices_(gpu_core::buffer_usage::STORAGE, fw::format("{} index buffer", label)),
      element_words_(element_words),
      metadata_{element_words, 0},
      key_(std::make_shared<const std::uint64_t>(next_key.fetch_add(1, std::memory_order_relaxed))),
      label_(std::make_shared<const std::string>(std::move(label))),
      usage_(usage | gpu_core::buffer_usage::COPY_DST) {}

// Both masks must already reach index. Element 5000 sets bit 14 of page entry 1 and bit 8 of dirty
// word 78.
void SparseBufferWords::mark(std::uint32_t index) {
  or_bits(page_mask_[index >> 12], 1ull << ((index >> 6) & 63));
  or_bits(dirty_words_[index >> 6], 1ull << (index & 63));
}

// Reads element_words_ words from element. The index is taken before the values grow, and the
// masks are extended before mark, which doesn't check their size.
std::uint32_t SparseBufferWords::push(const void* element) {
  const std::uint32_t index = len();
  const std::size_t at = values_.size();
  values_.resize(at + element_words_);
  std::memcpy(values_.data() + at, element, std::size_t(element_words_) * 4);
  while (page_mask_.size() < (std::size_t(index) >> 12) + 1) page_mask_.push_back(0);
  while (dirty_words_.size() < (std::size_t(index) >> 6) + 1) dirty_words_.push_back(0);
  mark(index);
  return index;
}

void SparseBufferWords::set(std::uint32_t index, const void* element) {
  checked(index, len(), "sparse buffer element");
  std::memcpy(values_.data() + std::size_t(index) * element_words_, element, std::size_t(element_words_) * 4);
  mark(index);
}

// Never shrinks. New elements are zero and marked dirty, so the zeros reach the GPU too.
void SparseBufferWords::grow(std::uint32_t new_len) {
  const std::uint32_t old_len = len();
  if (old_len >= new_len) return;
  values_.resize(std::size_t(new_len) * element_words_, 0);
  mark_new_elements_dirty(old_len, new_len, page_mask_, dirty_words_);
}

// Either too many words or too large a share of elements calls for a full upload; a value exactly
// at its threshold stays sparse. total must not be 0, which write_buffer ensures by returning
// early when empty.
bool SparseBufferWords::wants_full_upload(std::uint32_t changed, std::uint32_t total) const {
  const double ratio = static_cast<double>(changed) / static_cast<double>(total);
  const bool full = std::uint64_t(changed) * element_words_ > SPARSE_BUFFER_MAX_SCATTER_WORDS ||
                    ratio > SPARSE_BUFFER_FULL_UPLOAD_RATIO;
  FW_DEBUG(LOG_TARGET, "Sparse buffer changed {}/{} elements ({:.3}, threshold {:.3}): performing {} upload", changed,
           total, ratio, SPARSE_BUFFER_FULL_UPLOAD_RATIO, full ? "full" : "sparse");
  return full;
}

// Capacity counts elements, not bytes: 1536 elements of 4 words take 24576 bytes. The new buffer
// holds none of the old contents, hence the full upload.
void SparseBufferWords::reserve_data_buffer(std::size_t capacity, const RenderDevice& device) {
  if (capacity == 0 || capacity <= capacity_) return;
  capacity_ = capacity;
  buffer_ = device.create_buffer(
      gpu_api::BufferDescriptor{*label_, std::uint64_t(capacity) * element_words_ * 4, usage_, false});
  needs_full_upload_ = true;
}

// Must run before dispatch_sparse_updates, which uses up what is staged here. An empty array does
// nothing, not even create a buffer.
void SparseBufferWords::write_buffer(const RenderDevice& device, const RenderQueue& queue) {
  const std::uint32_t length = len();
  if (length == 0) return;
  reserve_data_buffer(sparse_buffer_capacity(length), device);
  if (!needs_full_upload_ && device.device.limits().max_storage_buffers_per_shader_stage >= MIN_STORAGE_BUFFERS) {
    const std::uint32_t changed = count_dirty_sparse_elements(page_mask_, dirty_words_);
    if (!wants_full_upload(changed, length)) {
      for (std::size_t p = 0; p < page_mask_.size(); ++p) {
        for (std::uint64_t pages = page_mask_[p]; pages != 0; pages &= pages - 1) {
          const std::size_t d = p * 64 + static_cast<std::size_t>(std::countr_zero(pages));
          for (std::uint64_t bits = dirty_words_[d]; bits != 0; bits &= bits - 1) {
            const std::size_t i = d * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (i >= length) continue;
            changed_indices_.push(static_cast<std::uint32_t>(i));
            // Indices and staged words are appended together, so the k-th index belongs to the
            // words starting at k * element_words_.
            const std::uint32_t* element = values_.data() + i * element_words_;
            staging_words_.values.insert(staging_words_.values.end(), element, element + element_words_);
          }
          // The bits are gone before the scatter has been recorded, so a dropped scatter can be
          // recovered only through needs_full_upload_.
          dirty_words_[d] = 0;
        }
        page_mask_[p] = 0;
      }
      sparse_pending_ = !changed_indices_.values.empty();
      if (sparse_pending_) write_update_buffers(device, queue);
      return;
    }
  }
  if (!buffer_) {
    FW_ERROR(LOG_TARGET, "Dirty sparse buffer should have created a data buffer by now");
    return;
  }
  queue.queue.write_buffer(buffer_->object, 0, std::as_bytes(std::span(values_)));
  std::fill(page_mask_.begin(), page_mask_.end(), 0);
  std::fill(dirty_words_.begin(), dirty_words_.end(), 0);
  needs_full_upload_ = false;
  // The full upload already contains anything staged earlier, so a scatter still pending is no
  // longer needed.
  sparse_pending_ = false;
}

// The element count is derived from the staged words: 12 words at 4 per element make 3. The
// metadata buffer keeps its size, so it is created once and then overwritten.
void SparseBufferWords::write_update_buffers(const RenderDevice& device, const RenderQueue& queue) {
  metadata_.updated_element_count = static_cast<std::uint32_t>(staging_words_.values.size() / element_words_);
  const auto bytes = std::as_bytes(std::span(&metadata_, 1));
  if (metadata_buffer_)
    queue.queue.write_buffer(metadata_buffer_->object, 0, bytes);
  else
    metadata_buffer_ =
        device.create_buffer_with_data({}, bytes, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  staging_words_.write_buffer(device, queue);
  changed_indices_.write_buffer(device, queue);
}

// Returns true when a pending scatter could not be recorded. The next write_buffer then uploads
// everything from the CPU copy, since the dirty bits are already cleared.
bool SparseBufferWords::dispatch_sparse_updates(const RenderDevice& device, const PipelineCache& cache,
                                                SparseBufferUpdateJobs& jobs,
                                                SparseBufferUpdateBindGroups& bind_groups,
                                                const SparseBufferUpdatePipeline& pipeline) {
  bool dropped = false;
  if (sparse_pending_) {
    if (metadata_buffer_ && buffer_) {
      dropped = !record_sparse_buffer_update(device, cache, jobs, bind_groups, pipeline);
    } else {
      FW_ERROR(LOG_TARGET, "Buffers should have been created by now");
      dropped = true;
    }
  }
  // Cleared whether or not the scatter was recorded, or the next write_buffer would stage the old
  // entries again.
  staging_words_.clear();
  changed_indices_.clear();
  needs_full_upload_ = needs_full_upload_ || dropped;
  sparse_pending_ = false;
  return dropped;
}

bool SparseBufferWords::record_sparse_buffer_update(const RenderDevice& device, const PipelineCache& cache,
                                                    SparseBufferUpdateJobs& jobs,
                                                    SparseBufferUpdateBindGroups& bind_groups,
                                                    const SparseBufferUpdatePipeline& pipeline) {
  if (!staging_words_.buffer() || !changed_indices_.buffer()) {
    FW_ERROR(LOG_TARGET, "Staging buffers should have been created by now");
    return false;
  }
  // Until the pipeline is available the update is refused before a job is added, so no job is left
  // without its bind group.
  if (!pipeline.ready || !bind_groups.pipeline_id || !cache.get_compute_pipeline(*bind_groups.pipeline_id))
    return false;
  jobs.jobs.push_back(SparseBufferUpdateJob{key_, metadata_.updated_element_count, element_words_});
  const BindGroupLayout layout = cache.get_bind_group_layout(pipeline.ready->layout);
  gpu_api::BindGroupDescriptor d;
  d.label = fw::format("{} bind group", *label_);
  d.layout = &layout.object;
  d.entries = {
      {0, {gpu_api::BufferBinding{&buffer_->object, 0, std::nullopt}}},
      {1, {gpu_api::BufferBinding{&staging_words_.buffer()->object, 0, std::nullopt}}},
      {2, {gpu_api::BufferBinding{&changed_indices_.buffer()->object, 0, std::nullopt}}},
      {3, {gpu_api::BufferBinding{&metadata_buffer_->object, 0, std::nullopt}}},
  };
  // Replaces the bind group from an earlier update, which may refer to buffers that have since
  // been recreated.
  bind_groups.bind_groups.insert_or_assign(*key_, device.create_bind_group(d));
  return true;
}

// All jobs share one pipeline, so it is set once. Each job finds its bind group by key and is
// skipped if there is none.
void encode_sparse_buffer_updates(gpu_api::ComputePass& pass, const ComputePipeline& pipeline,
                                  const SparseBufferUpdateJobs& jobs, const SparseBufferUpdateBindGroups& bind_groups) {
  pass.set_pipeline(pipeline.object);
  for (const SparseBufferUpdateJob& job : jobs.jobs) {
    auto it = bind_groups.bind_groups.find(*job.key);
    if (it == bind_groups.bind_groups.end()) continue;
    pass.set_bind_group(0, &it->second.object, {});
    // Workgroups are counted by words, not elements: 3 elements of 4 words ask for enough groups
    // to cover 12 words, rounded up.
    pass.dispatch_workgroups(sparse_buffer_workgroups(std::uint64_t(job.updated_element_count) * job.element_words), 1,
                             1);
  }
}

}  // namespace kelvo::render
