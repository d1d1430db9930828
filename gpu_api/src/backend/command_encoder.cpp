/*
 * Records GPU commands by turning public handles into core ids, calling the core with the
 * encoder's id and routing a returned error to the shared sink. A CommandEncoder opens compute and
 * render passes that share its CommandBufferActions, where buffer maps and completion callbacks
 * wait until finish consumes the encoder and hands them to the command buffer. A ComputePass
 * funnels its commands through record and ends the core pass in its destructor, so the object's
 * lifetime marks the end of the pass. The Tlas and Blas functions at the end track touched
 * instance slots and drive compaction.
 */
#include <array>

#include "kelvo/gpu_api/render_pass.hpp"

namespace kelvo::gpu_api {

namespace {

// Starts at 1, so the first pass gets 1 and 0 is not handed out unless the counter wraps.
std::atomic<std::uint64_t> g_next_pass_identifier{1};

// An absent request stays absent. A request whose query set is null is still passed on with a
// default-constructed id, so the core can tell the two cases apart.
std::optional<gpu_core::TimestampWrites> to_core_timestamps(const std::optional<TimestampWrites>& tw) {
  if (!tw) return std::nullopt;
  return gpu_core::TimestampWrites{tw->query_set ? tw->query_set->id() : gpu_core::QuerySetId{},
                                   tw->beginning_of_pass_write_index, tw->end_of_pass_write_index};
}

// Reads the texture's id without a null check, so info.texture must point to a live texture.
gpu_core::TexelCopyTextureInfo to_core(const TexelCopyTextureInfo& info) {
  return {info.texture->id(), info.mip_level, info.origin, info.aspect};
}

// Runs a report from a destructor: a fatal stop while the thread already
// unwinds cannot be thrown, so it ends the process at once.
template <class F>
void report_in_drop(F&& f) {
  // Outside unwinding the exception may leave the destructor normally, which is why ~ComputePass
  // is declared noexcept(false).
  if (!fw::is_unwinding()) {
    f();
    return;
  }
  // A second exception escaping during unwinding would call std::terminate without the report
  // text; catching Fatal here keeps its message for the abort.
  try {
    f();
  } catch (const fw::Fatal& stop) {
    fw::fatal_abort(stop.what());
  }
}

}  // namespace

// Relaxed order is enough because callers need distinct numbers, not an ordering of other memory
// between threads.
std::uint64_t next_pass_identifier() { return g_next_pass_identifier.fetch_add(1, std::memory_order_relaxed); }

// Shared exit of the recording calls above the passes: no error means no work. An error carrying
// encoder_state takes its own route, without an error class; the rest are routed by the class the
// core gave, with an empty label.
void CommandEncoder::report(const std::optional<gpu_core::CoreError>& error, const char* operation,
                            CallSite site) const {
  if (!error) return;
  if (error->encoder_state) {
    handle_encoder_state_error(*inner_.error_sink, *error->encoder_state, operation, site);
  } else {
    handle_error(*inner_.error_sink, error->error_class, *error, {}, operation, site);
  }
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                                           const Buffer& destination, std::uint64_t destination_offset,
                                           std::optional<std::uint64_t> size, CallSite site) {
  report(inner_.core().command_encoder_copy_buffer_to_buffer(inner_.id, source.id(), source_offset, destination.id(),
                                                             destination_offset, size),
         "CommandEncoder::copy_buffer_to_buffer", site);
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                            const Extent3d& size, CallSite site) {
  gpu_core::TexelCopyBufferInfo dst{destination.buffer->id(), destination.layout};
  report(inner_.core().command_encoder_copy_texture_to_buffer(inner_.id, to_core(source), dst, size),
         "CommandEncoder::copy_texture_to_buffer", site);
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& source,
                                             const TexelCopyTextureInfo& destination, const Extent3d& size,
                                             CallSite site) {
  report(inner_.core().command_encoder_copy_texture_to_texture(inner_.id, to_core(source), to_core(destination), size),
         "CommandEncoder::copy_texture_to_texture", site);
}

// The range is half open and the core wants a count, so start 4 and end 10 send first query 4 and
// count 6. The subtraction is unsigned, so end must not be below start.
void CommandEncoder::resolve_query_set(const QuerySet& set, std::uint32_t start, std::uint32_t end,
                                       const Buffer& destination, std::uint64_t destination_offset, CallSite site) {
  report(inner_.core().command_encoder_resolve_query_set(inner_.id, set.id(), start, end - start, destination.id(),
                                                         destination_offset),
         "CommandEncoder::resolve_query_set", site);
}

void CommandEncoder::write_timestamp(const QuerySet& set, std::uint32_t index, CallSite site) {
  report(inner_.core().command_encoder_write_timestamp(inner_.id, set.id(), index), "CommandEncoder::write_timestamp",
         site);
}

void CommandEncoder::push_debug_group(const std::string& name, CallSite site) {
  report(inner_.core().command_encoder_push_debug_group(inner_.id, name), "CommandEncoder::push_debug_group", site);
}

void CommandEncoder::pop_debug_group(CallSite site) {
  report(inner_.core().command_encoder_pop_debug_group(inner_.id), "CommandEncoder::pop_debug_group", site);
}

// Translates both lists in their given order into id-based copies that live until the core call
// returns. Empty spans are passed on as empty lists.
void CommandEncoder::transition_resources(std::span<const BufferTransition> buffers,
                                          std::span<const TextureTransition> textures, CallSite site) {
  std::vector<gpu_core::BufferTransition> b;
  b.reserve(buffers.size());
  for (const auto& t : buffers) b.push_back({t.buffer->id(), t.state});
  std::vector<gpu_core::TextureTransition> t;
  t.reserve(textures.size());
  for (const auto& x : textures) t.push_back({x.texture->id(), x.selector, x.state});
  report(inner_.core().command_encoder_transition_resources(inner_.id, b, t), "CommandEncoder::transition_resources",
         site);
}

// Flattens the caller's pointer-based geometry and instance slots into id-based entries, then
// makes a single core call for both lists. Entry order follows the spans, and the pointers in them
// must be valid for the duration of the call.
void CommandEncoder::build_acceleration_structures(std::span<const BlasBuildInput> blas,
                                                   std::span<const Tlas* const> tlas, CallSite site) {
  // Index and transform buffers are optional, and a null one becomes an absent id. Vertex and AABB
  // buffers, like the size pointers, are dereferenced directly and must be set.
  auto id_or_none = [](const Buffer* b) -> std::optional<gpu_core::BufferId> {
    if (!b) return std::nullopt;
    return b->id();
  };
  std::vector<gpu_core::BlasBuildEntry> blas_entries;
  blas_entries.reserve(blas.size());
  for (const BlasBuildInput& in : blas) {
    gpu_core::BlasBuildEntry e;
    e.blas = in.blas->id();
    for (const TriangleGeometry& g : in.triangles) {
      e.triangles.push_back(gpu_core::TriangleGeometryInput{*g.size, g.vertex_buffer->id(), g.first_vertex,
                                                            g.vertex_stride, id_or_none(g.index_buffer), g.first_index,
                                                            id_or_none(g.transform_buffer), g.transform_buffer_offset});
    }
    for (const AabbGeometry& g : in.aabbs) {
      e.aabbs.push_back(gpu_core::AabbGeometryInput{*g.size, g.aabb_buffer->id(), g.stride, g.primitive_offset});
    }
    blas_entries.push_back(std::move(e));
  }
  std::vector<gpu_core::TlasBuildEntry> tlas_entries;
  tlas_entries.reserve(tlas.size());
  for (const Tlas* t : tlas) {
    gpu_core::TlasBuildEntry e;
    e.tlas = t->id();
    // The mark maintained by Tlas::slots_mut: slots at or above it have not been handed out for
    // writing through that function. It travels beside the full slot list.
    e.lowest_unmodified = t->lowest_unmodified();
    e.instances.reserve(t->slots().size());
    for (const auto& slot : t->slots()) {
      if (!slot) {
        // An empty slot keeps its place as an empty entry, since position identifies the instance:
        // slots {A, none, B} give three entries, with B still at index 2.
        e.instances.emplace_back(std::nullopt);
      } else {
        e.instances.emplace_back(
            gpu_core::TlasInstanceInput{slot->blas->id, slot->transform, slot->custom_index, slot->mask});
      }
    }
    tlas_entries.push_back(std::move(e));
  }
  report(inner_.core().command_encoder_build_acceleration_structures(inner_.id, blas_entries, tlas_entries),
         "CommandEncoder::build_acceleration_structures_unsafe_tlas", site);
}

// Sends ids alone, with no geometry or instances: the core is told to mark these structures as
// built, and no build input is assembled here.
void CommandEncoder::note_acceleration_structures_built(std::span<const Blas* const> blas,
                                                        std::span<const Tlas* const> tlas, CallSite site) {
  std::vector<gpu_core::BlasId> b;
  for (const Blas* x : blas) b.push_back(x->id());
  std::vector<gpu_core::TlasId> t;
  for (const Tlas* x : tlas) t.push_back(x->id());
  report(inner_.core().command_encoder_mark_acceleration_structures_built(inner_.id, b, t),
         "CommandEncoder::build_acceleration_structures_unsafe_tlas", site);
}

// Makes no core call. The request waits in actions_, which finish passes to the command buffer, so
// a mapping asked for here is tied to that buffer and not to the moment of this call.
void CommandEncoder::map_buffer_on_submit(const Buffer& buffer, MapMode mode, std::uint64_t offset,
                                          std::uint64_t size, BufferMapCallback callback) {
  actions_->defer_mapping(DeferredBufferMapping{buffer, mode, offset, size, std::move(callback)});
}

// Queued in the same shared actions as the deferred mappings, so callbacks added through the
// encoder and through its passes travel with one command buffer.
void CommandEncoder::on_submitted_work_done(SubmittedWorkDoneCallback callback) {
  actions_->defer_callback(std::move(callback));
}

// When reporting an error returns normally, the caller still gets a pass built on the state the
// core supplied, so later calls on it have something to record into. The pass takes copies of the
// context, the sink and the actions pointer, and does not refer back to this encoder object.
ComputePass CommandEncoder::begin_compute_pass(const ComputePassDescriptor& desc, CallSite site) {
  gpu_core::ComputePassDescriptor core_desc{desc.label, to_core_timestamps(desc.timestamp_writes)};
  auto [state, error] = inner_.core().command_encoder_begin_compute_pass(inner_.id, core_desc);
  if (error) handle_error(*inner_.error_sink, error->error_class, *error, desc.label, "CommandEncoder::begin_compute_pass", site);
  return ComputePass(std::move(state), inner_.context, inner_.error_sink, actions_);
}

// Follows the same error path as begin_compute_pass; the descriptor's attachments and other
// settings are translated by to_core_render_pass before the core sees them.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& desc, CallSite site) {
  auto [state, error] = inner_.core().command_encoder_begin_render_pass(inner_.id, to_core_render_pass(desc));
  if (error) handle_error(*inner_.error_sink, error->error_class, *error, desc.label, "CommandEncoder::begin_render_pass", site);
  return RenderPass(std::move(state), inner_.context, inner_.error_sink, actions_);
}

// Callable on an rvalue encoder, since it consumes it. The core is given an empty label; label_
// serves the error report. If that report returns, a command buffer is still built around the
// returned id.
CommandBuffer CommandEncoder::finish(CallSite site) && {
  auto [id, error] = inner_.core().command_encoder_finish(inner_.id, "");
  if (error) handle_error(*inner_.error_sink, error->error_class, *error, label_, "a CommandEncoder", site);
  // Moving actions_ is enough even if a pass once held it too: the pointer is shared, so what
  // passes queued is in the same object.
  CommandBuffer out(CoreCommandBuffer(inner_.context, id), std::move(actions_));
  // Comes after the command buffer is built, because that step still reads inner_.context.
  inner_.release();
  return out;
}

// ---- compute pass

ComputePass::ComputePass(gpu_core::ComputePassState state, Context context, SharedErrorSink sink,
                         std::shared_ptr<CommandBufferActions> actions)
    : state_(std::move(state)),
      context_(std::move(context)),
      error_sink_(std::move(sink)),
      identifier_(next_pass_identifier()),
      actions_(std::move(actions)) {}

// The identifier is carried over, so a moved pass keeps its identity. The exchange copies the
// source's flag and then sets it, which leaves one object responsible for ending the pass.
ComputePass::ComputePass(ComputePass&& o) noexcept
    : state_(std::move(o.state_)),
      context_(std::move(o.context_)),
      error_sink_(std::move(o.error_sink_)),
      identifier_(o.identifier_),
      actions_(std::move(o.actions_)),
      moved_(std::exchange(o.moved_, true)) {}

ComputePass::~ComputePass() noexcept(false) {
  // A moved-from pass has given up its state and context, so it must neither end the pass nor
  // touch them.
  if (moved_) return;
  auto error = context_->core->compute_pass_end(state_);
  // Ending can fail like any other command, but there is no caller to name, so the report uses
  // this destructor's own call site.
  if (error) {
    report_in_drop([&] {
      handle_error(*error_sink_, ErrorClass::Validation, *error, state_.label, "ComputePass::end", CallSite::current());
    });
  }
}

// Single path by which the commands below reach the core. The class is fixed to Validation,
// whatever the error itself carries, and the label comes from the pass state. An error is reported
// at once and does not mark this object as ended.
void ComputePass::record(gpu_core::PassCommand command, const char* operation, CallSite site) {
  if (auto error = context_->core->compute_pass_record(state_, std::move(command))) {
    handle_error(*error_sink_, ErrorClass::Validation, std::move(*error), state_.label, operation, site);
  }
}

void ComputePass::set_pipeline(const ComputePipeline& pipeline, CallSite site) {
  record({gpu_core::PassCommand::Op::SetPipeline, pipeline.id().raw}, "ComputePass::set_pipeline", site);
}

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup* group, std::span<const std::uint32_t> offsets,
                                 CallSite site) {
  // A null group is sent as raw id 0. The offsets are copied because the span belongs to the
  // caller and the command may outlive it.
  gpu_core::PassCommand c{gpu_core::PassCommand::Op::SetBindGroup, group ? group->id().raw : 0, 0, {index}};
  c.offsets.assign(offsets.begin(), offsets.end());
  record(std::move(c), "ComputePass::set_bind_group", site);
}

void ComputePass::set_immediates(std::uint32_t offset, std::span<const std::byte> bytes, CallSite site) {
  gpu_core::PassCommand c{gpu_core::PassCommand::Op::SetImmediates, 0, 0, {offset}};
  // Immediate bytes travel as 32-bit words; a trailing partial word is padded.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4 && i + k < bytes.size(); ++k) {
      // Byte k lands at bit 8*k, so words are little-endian whatever the host order. Six bytes 01
      // 02 03 04 05 06 give 0x04030201 and then 0x00000605, its upper half being zero padding.
      // Empty input adds no words.
      word |= static_cast<std::uint32_t>(bytes[i + k]) << (8 * k);
    }
    c.offsets.push_back(word);
  }
  record(std::move(c), "ComputePass::set_immediates", site);
}

void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z, CallSite site) {
  record({gpu_core::PassCommand::Op::Dispatch, 0, 0, {x, y, z}}, "ComputePass::dispatch_workgroups", site);
}

// The pass sends the buffer's id and the offset, not the group counts; these are to come from the
// buffer.
void ComputePass::dispatch_workgroups_indirect(const Buffer& buffer, std::uint64_t offset, CallSite site) {
  record({gpu_core::PassCommand::Op::DispatchIndirect, buffer.id().raw, 0, {offset}},
         "ComputePass::dispatch_workgroups_indirect", site);
}

void ComputePass::write_timestamp(const QuerySet& set, std::uint32_t index, CallSite site) {
  record({gpu_core::PassCommand::Op::WriteTimestamp, set.id().raw, 0, {index}}, "ComputePass::write_timestamp", site);
}

void ComputePass::begin_pipeline_statistics_query(const QuerySet& set, std::uint32_t index, CallSite site) {
  record({gpu_core::PassCommand::Op::BeginPipelineStatistics, set.id().raw, 0, {index}},
         "ComputePass::begin_pipeline_statistics_query", site);
}

void ComputePass::end_pipeline_statistics_query(CallSite site) {
  record({gpu_core::PassCommand::Op::EndPipelineStatistics}, "ComputePass::end_pipeline_statistics_query", site);
}

// ---- acceleration structures

std::span<std::optional<BlasInstance>> Tlas::slots_mut(std::uint32_t start, std::uint32_t end) {
  // A high-water mark that only rises here: with the mark at 3, asking for slots 1 to 5 moves it
  // to 5, and a later request for 0 to 2 leaves it there. It rises when the span is handed out,
  // whether or not the caller writes to it.
  if (end > lowest_unmodified_) lowest_unmodified_ = end;
  // Half-open range into the instance list; start must not exceed end, and end must not exceed the
  // number of slots, as subspan does not check.
  return std::span<std::optional<BlasInstance>>(instances_).subspan(start, end - start);
}

void Blas::prepare_compact_async(BlasCompactCallback callback, CallSite site) const {
  // Boxed because two paths may need the callback: the lambda given to the core, and the refusal
  // branch below.
  auto boxed = std::make_shared<BlasCompactCallback>(std::move(callback));
  auto error = inner_->core().blas_prepare_compact_async(inner_->id, [boxed](std::optional<gpu_core::CoreError> outcome) {
    const bool ok = !outcome;
    // Only success or failure is passed on, so the error's contents are released before user code
    // runs.
    outcome.reset();
    if (!*boxed) return;
    // Moved to a local so that what the callback captured is released after the call instead of
    // staying in the shared box.
    auto cb = std::move(*boxed);
    if (ok) {
      cb(BlasCompactResult{});
    } else {
      cb(fw::unexpected(BlasCompactFailed{}));
    }
  });
  if (error) {
    handle_error(*inner_->error_sink, error->error_class, *error, {}, "Blas::prepare_compact_async", site);
    // Refused outright: the core never calls back, the caller hears a failure once.
    if (*boxed) {
      auto cb = std::move(*boxed);
      cb(fw::unexpected(BlasCompactFailed{}));
    }
  }
}

// False has two meanings: not ready yet, or the query failed. A failure is also sent to the sink,
// so the sink is where the two can be told apart.
bool Blas::ready_for_compaction(CallSite site) const {
  auto r = inner_->core().blas_ready_for_compaction(inner_->id);
  if (r) return *r;
  handle_error(*inner_->error_sink, r.error().error_class, r.error(), {}, "Blas::ready_for_compaction", site);
  return false;
}

}  // namespace kelvo::gpu_api
