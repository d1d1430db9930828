#pragma once
// Command encoders, command buffers and compute passes. The core records and
// validates; the front end resolves handles to ids, forwards, and reports a
// refusal under the command's label. A pass borrows its encoder and ends when
// it is dropped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvo/gpu_api/acceleration_structure.hpp"
#include "kelvo/gpu_api/buffer.hpp"
#include "kelvo/gpu_api/command_buffer_actions.hpp"
#include "kelvo/gpu_api/core_records.hpp"
#include "kelvo/gpu_api/resources.hpp"

namespace kelvo::gpu_api {

// Process-wide, shared by render and compute passes; the first pass gets 1.
std::uint64_t next_pass_identifier();

struct TimestampWrites {
  const QuerySet* query_set = nullptr;
  std::optional<std::uint32_t> beginning_of_pass_write_index;
  std::optional<std::uint32_t> end_of_pass_write_index;
};

struct ComputePassDescriptor {
  std::string label;
  std::optional<TimestampWrites> timestamp_writes;
};

struct TexelCopyTextureInfo {
  const Texture* texture = nullptr;
  std::uint32_t mip_level = 0;
  gpu_core::Origin3d origin;
  gpu_core::TextureAspect aspect = gpu_core::TextureAspect::All;
};

struct TexelCopyBufferInfo {
  const Buffer* buffer = nullptr;
  gpu_core::TexelCopyBufferLayout layout;
};

struct BufferTransition {
  const Buffer* buffer = nullptr;
  std::uint16_t state = 0;
};
struct TextureTransition {
  const Texture* texture = nullptr;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> selector;
  std::uint16_t state = 0;
};

class CommandBuffer {
public:
  CommandBuffer(CoreCommandBuffer inner, std::shared_ptr<CommandBufferActions> actions)
      : inner_(std::move(inner)), actions_(std::move(actions)) {}
  CommandBuffer(CommandBuffer&&) noexcept = default;
  CommandBuffer& operator=(CommandBuffer&&) noexcept = default;
  // Core command-buffer drop and context first, then the actions.
  ~CommandBuffer() {
    inner_.release();
    actions_.reset();
  }

  gpu_core::CommandBufferId id() const { return inner_.id; }
  const std::shared_ptr<CommandBufferActions>& actions() const { return actions_; }
  // Submission takes both parts apart.
  CoreCommandBuffer take_inner() { return std::move(inner_); }
  std::shared_ptr<CommandBufferActions> take_actions() { return std::move(actions_); }

private:
  CoreCommandBuffer inner_;
  std::shared_ptr<CommandBufferActions> actions_;
};

class ComputePass;
class RenderPass;
struct RenderPassDescriptor;

class CommandEncoder {
public:
  CommandEncoder(CoreCommandEncoder inner, std::string label, std::shared_ptr<CommandBufferActions> actions)
      : inner_(std::move(inner)), label_(std::move(label)), actions_(std::move(actions)) {}
  CommandEncoder(CommandEncoder&&) noexcept = default;
  CommandEncoder& operator=(CommandEncoder&&) noexcept = default;
  // Dropped unfinished: the core encoder goes, then the deferred work unrun.
  ~CommandEncoder() {
    inner_.release();
    actions_.reset();
  }

  gpu_core::CommandEncoderId id() const { return inner_.id; }
  const std::shared_ptr<CommandBufferActions>& actions() const { return actions_; }

  void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                             std::uint64_t destination_offset, std::optional<std::uint64_t> size,
                             CallSite site = CallSite::current());
  void copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                              const Extent3d& size, CallSite site = CallSite::current());
  void copy_texture_to_texture(const TexelCopyTextureInfo& source, const TexelCopyTextureInfo& destination,
                               const Extent3d& size, CallSite site = CallSite::current());
  // Resolves queries start..end.
  void resolve_query_set(const QuerySet& set, std::uint32_t start, std::uint32_t end, const Buffer& destination,
                         std::uint64_t destination_offset, CallSite site = CallSite::current());
  void write_timestamp(const QuerySet& set, std::uint32_t index, CallSite site = CallSite::current());
  void push_debug_group(const std::string& name, CallSite site = CallSite::current());
  void pop_debug_group(CallSite site = CallSite::current());
  void transition_resources(std::span<const BufferTransition> buffers, std::span<const TextureTransition> textures,
                            CallSite site = CallSite::current());
  void build_acceleration_structures(std::span<const BlasBuildInput> blas, std::span<const Tlas* const> tlas,
                                     CallSite site = CallSite::current());
  void note_acceleration_structures_built(std::span<const Blas* const> blas, std::span<const Tlas* const> tlas,
                                          CallSite site = CallSite::current());

  // Deferred work: run after this encoder's command buffer is submitted.
  void map_buffer_on_submit(const Buffer& buffer, MapMode mode, std::uint64_t offset, std::uint64_t size,
                            BufferMapCallback callback);
  void on_submitted_work_done(SubmittedWorkDoneCallback callback);

  ComputePass begin_compute_pass(const ComputePassDescriptor& desc, CallSite site = CallSite::current());
  RenderPass begin_render_pass(const RenderPassDescriptor& desc, CallSite site = CallSite::current());

  // A refusal held by the encoder comes out here under "a CommandEncoder".
  CommandBuffer finish(CallSite site = CallSite::current()) &&;

private:
  void report(const std::optional<gpu_core::CoreError>& error, const char* operation, CallSite site) const;

  CoreCommandEncoder inner_;
  std::string label_;
  std::shared_ptr<CommandBufferActions> actions_;
};

// A compute pass: the core's pass state, kept inline, and
// references to the context and the encoder's sink.
class ComputePass {
public:
  ComputePass(gpu_core::ComputePassState state, Context context, SharedErrorSink sink,
              std::shared_ptr<CommandBufferActions> actions);
  ComputePass(ComputePass&& o) noexcept;
  ComputePass& operator=(ComputePass&&) = delete;
  ComputePass(const ComputePass&) = delete;
  // Ends the pass (unlocking the encoder); a refusal is reported under
  // "ComputePass::end" with the pass label.
  ~ComputePass() noexcept(false);

  std::uint64_t identifier() const { return identifier_; }
  const std::shared_ptr<CommandBufferActions>& actions() const { return actions_; }

  void set_pipeline(const ComputePipeline& pipeline, CallSite site = CallSite::current());
  void set_bind_group(std::uint32_t index, const BindGroup* group, std::span<const std::uint32_t> offsets,
                      CallSite site = CallSite::current());
  void set_immediates(std::uint32_t offset, std::span<const std::byte> bytes, CallSite site = CallSite::current());
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z, CallSite site = CallSite::current());
  void dispatch_workgroups_indirect(const Buffer& buffer, std::uint64_t offset, CallSite site = CallSite::current());
  void write_timestamp(const QuerySet& set, std::uint32_t index, CallSite site = CallSite::current());
  void begin_pipeline_statistics_query(const QuerySet& set, std::uint32_t index, CallSite site = CallSite::current());
  void end_pipeline_statistics_query(CallSite site = CallSite::current());

private:
  void record(gpu_core::PassCommand command, const char* operation, CallSite site);

  gpu_core::ComputePassState state_;
  Context context_;
  SharedErrorSink error_sink_;
  std::uint64_t identifier_ = 0;
  std::shared_ptr<CommandBufferActions> actions_;
  bool moved_ = false;
};

}  // namespace kelvo::gpu_api
