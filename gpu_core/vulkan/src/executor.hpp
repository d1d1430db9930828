#pragma once
// Records one submission's commands into a Vulkan command buffer. The object
// model runs commands strictly in order; the hazard tracker keeps that order
// on the device with barriers for only the resources one command needs from
// another (see hazards.hpp), so independent work overlaps.

#include <array>
#include <functional>
#include <memory>

#include "hazards.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "staging.hpp"

namespace kelvo::gpu_core::vulkan {

class VulkanPipeline;
class VulkanBindGroup;
class VulkanQuerySet;

// A bind group bound at one index, with its dynamic offsets.
struct BoundGroup {
  const VulkanBindGroup* group = nullptr;
  std::vector<std::uint32_t> offsets;
};

// The working space of a recording. The back end keeps one between
// submissions and each executor clears it (capacity kept), which spares
// the allocations of a fresh tracker and fresh vectors per submission.
// One executor records at a time: it holds the queue lock throughout.
struct ExecutorStorage {
  HazardTracker hazards;
  std::vector<ResourceUse> uses;
  std::vector<VkRenderingAttachmentInfo> pass_colours;
  std::vector<ResourceUse> pass_attachments;
  std::array<BoundGroup, 8> groups;
};

class VulkanExecutor final : public CommandExecutor {
public:
  VulkanExecutor(std::shared_ptr<Device> device, StagingArena& staging, ExecutorStorage& storage);
  ~VulkanExecutor() override;

  std::optional<CoreError> finish() override;
  void write_buffer(BufferTarget dst, std::span<const std::byte> data) override;
  void write_texture(TextureTarget dst, std::span<const std::byte> packed, const Extent3d& size) override;
  void copy_buffer_to_buffer(BufferTarget src, BufferTarget dst, std::uint64_t size) override;
  void copy_texture_to_buffer(TextureTarget src, BufferTarget dst, std::uint64_t bytes_per_row, std::uint64_t rows_per_image,
                              const Extent3d& size) override;
  void copy_buffer_to_texture(BufferTarget src, std::uint64_t bytes_per_row, std::uint64_t rows_per_image, TextureTarget dst,
                              const Extent3d& size) override;
  void copy_texture_to_texture(TextureTarget src, TextureTarget dst, const Extent3d& size) override;
  void fill_buffer(BufferTarget dst, std::uint64_t size, std::byte value) override;
  void clear_texture(TextureTarget dst, std::uint32_t layers, std::span<const std::byte> texel,
                     std::span<const std::byte> write_mask, const ClearValue& value) override;

  void begin_render_pass(const RenderPassTargets& targets) override;
  void end_render_pass() override;
  void begin_compute_pass() override;
  void end_compute_pass() override;
  void set_pipeline(NativeObject* pipeline) override;
  void set_bind_group(std::uint32_t index, NativeObject* group, std::span<const std::uint32_t> dynamic_offsets) override;
  void set_immediates(std::uint32_t offset, std::span<const std::uint32_t> words) override;
  void set_vertex_buffer(std::uint32_t slot, BufferTarget buffer, std::uint64_t size) override;
  void set_index_buffer(BufferTarget buffer, IndexFormat format, std::uint64_t size) override;
  void set_viewport(const std::array<float, 6>& viewport) override;
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;
  void set_blend_constant(const std::array<float, 4>& rgba) override;
  void set_stencil_reference(std::uint32_t reference) override;
  void draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex, std::uint32_t first_instance) override;
  void draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index, std::int32_t base_vertex,
                    std::uint32_t first_instance) override;
  void draw_indirect(BufferTarget args, std::uint32_t count, bool indexed) override;
  void draw_indirect_count(BufferTarget args, BufferTarget count, std::uint32_t max_count, bool indexed) override;
  void dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) override;
  void dispatch_indirect(BufferTarget args) override;
  void draws(std::span<const CompactPassCommand> run) override;
  void dispatches(std::span<const CompactPassCommand> run) override;

  void write_timestamp(NativeObject* set, std::uint32_t index) override;
  void begin_pipeline_statistics(NativeObject* set, std::uint32_t index) override;
  void end_pipeline_statistics() override;
  void resolve_query_set(NativeObject* set, std::uint32_t first, std::uint32_t count, BufferTarget dst) override;

private:
  // Resets query `index` before a write: in place outside a render pass,
  // ahead of the submission inside one, or, for a query this submission
  // used already, between two halves of the rendering. False when none is
  // possible (a statistics query is active in the pass): the write is then
  // left out and the query keeps its earlier value.
  bool prepare_query(VulkanQuerySet& set, std::uint32_t index);
  // Ends the current rendering, records `between` outside it and begins it
  // again over the same attachments (every attachment is loaded and
  // stored, so the split does not show). False, with nothing recorded,
  // when a statistics query is active in the pass.
  bool restart_rendering(const std::function<void()>& between);
  // Binds the pipeline's bind groups and immediates before a draw or a
  // dispatch; false when the work cannot run (no device pipeline).
  bool flush();
  void reset_pass_state();
  void fail(CoreError e);
  // The resources of the bound groups the pipeline reads, at `stages`.
  // Kept in `uses_`, made again only after a binding change.
  std::span<const ResourceUse> group_uses(VkPipelineStageFlags stages);

  std::shared_ptr<Device> device_;
  StagingArena& staging_;
  std::unique_lock<std::mutex> lock_;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkCommandBuffer resets_ = VK_NULL_HANDLE;  // query resets run ahead of cmd_, made on first need
  std::uint64_t serial_ = 0;                 // this recording, for VulkanQuerySet::touched
  VulkanQuerySet* statistics_ = nullptr;     // the pipeline-statistics query begun in this pass
  std::uint32_t statistics_index_ = 0;
  std::optional<CoreError> error_;
  bool finished_ = false;

  HazardTracker& hazards_;
  std::vector<ResourceUse>& uses_;
  bool uses_fresh_ = false;  // uses_ holds the bound groups' uses at uses_stages_
  VkPipelineStageFlags uses_stages_ = 0;
  bool rendering_ = false;  // inside vkCmdBeginRendering
  // The current rendering's description, to begin it again.
  VkRenderingInfo pass_info_{};
  std::vector<VkRenderingAttachmentInfo>& pass_colours_;
  std::vector<ResourceUse>& pass_attachments_;  // the attachments' uses, as the pass begins
  VkRenderingAttachmentInfo pass_depth_{}, pass_stencil_{};
  bool pass_usable_ = false;  // false: a render pass without device views skips its draws
  VulkanPipeline* pipeline_ = nullptr;
  std::array<BoundGroup, 8>& groups_;
  bool groups_dirty_ = false;
  std::array<std::uint32_t, 64> immediates_{};
  bool immediates_dirty_ = false;
};

// Moves a texture the first time it is used into the GENERAL layout and
// zeroes it; a no-op afterwards.
void prepare_image(Device& device, VkCommandBuffer cmd, VulkanImage& image, StagingArena& staging);

// One region of an image, as a copy names it.
VkBufferImageCopy buffer_image_region(const TextureTarget& t, VkImageAspectFlags aspect, std::uint64_t bytes_per_row,
                                      std::uint64_t rows_per_image, const Extent3d& size, VkDeviceSize buffer_offset);

}  // namespace kelvo::gpu_core::vulkan
