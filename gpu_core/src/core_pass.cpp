// Compute and render passes of a command encoder: beginning one locks the
// encoder, the pass records into its own command list, and ending it
// validates the whole list at once (the first problem becomes the
// encoder's deferred error).
#include <algorithm>
#include <cmath>

#include "encoder_command.hpp"
#include "global_state.hpp"
#include "pipeline_layouts.hpp"

namespace kelvo::gpu_core {

namespace {

// Opens either kind of pass on encoder `e`; the caller must already hold the global mutex. A
// refusal is returned to the caller at once, not deferred on the encoder, and `valid` carries the
// outcome on to `end_pass`, which refuses a pass that never opened.
std::optional<CoreError> begin_pass(Global& g, CommandEncoderId e, const char* op, const std::string& label, bool& valid) {
  EncoderAccess a = access_encoder(g, e);
  // A fault is taken only once the encoder itself has been accepted, so a call on an unusable
  // encoder does not use one up.
  if (!a.refusal) {
    if (auto f = g.take_fault(op)) a.refusal = *f;
  }
  // On refusal the encoder's state is left as it was; nothing is locked, so no matching end is
  // needed to release it.
  if (a.refusal) {
    valid = false;
    g.write_log_with([&](LogText& t) { t << op << ' ' << e << " '" << label << "' -> refused: " << a.refusal->message; });
    return a.refusal;
  }
  // `end_pass` accepts only an encoder in the Locked state and puts it back to Recording, so this
  // assignment and that one form a pair.
  a.encoder->state = EncoderState::Locked;
  valid = true;
  g.write_log_with([&](LogText& t) { t << op << ' ' << e << " '" << label << '\''; });
  return std::nullopt;
}

// Names used when a command is refused, in both the error and the log line. The switch has no
// default, so a compiler that checks enum switches can point out a new operation that lacks a
// name.
const char* op_name(PassCommand::Op op) {
  using Op = PassCommand::Op;
  switch (op) {
    case Op::SetPipeline: return "set_pipeline";
    case Op::SetBindGroup: return "set_bind_group";
    case Op::SetImmediates: return "set_immediates";
    case Op::SetVertexBuffer: return "set_vertex_buffer";
    case Op::SetIndexBuffer: return "set_index_buffer";
    case Op::SetViewport: return "set_viewport";
    case Op::SetScissorRect: return "set_scissor_rect";
    case Op::SetBlendConstant: return "set_blend_constant";
    case Op::SetStencilReference: return "set_stencil_reference";
    case Op::Draw: return "draw";
    case Op::DrawIndexed: return "draw_indexed";
    case Op::DrawIndexedIndirect: return "draw_indexed_indirect";
    case Op::MultiDrawIndirect: return "multi_draw_indirect";
    case Op::MultiDrawIndexedIndirect: return "multi_draw_indexed_indirect";
    case Op::MultiDrawIndirectCount: return "multi_draw_indirect_count";
    case Op::MultiDrawIndexedIndirectCount: return "multi_draw_indexed_indirect_count";
    case Op::Dispatch: return "dispatch_workgroups";
    case Op::DispatchIndirect: return "dispatch_workgroups_indirect";
    case Op::WriteTimestamp: return "write_timestamp";
    case Op::BeginPipelineStatistics: return "begin_pipeline_statistics_query";
    case Op::EndPipelineStatistics: return "end_pipeline_statistics_query";
  }
  // Reached only by a value that matches none of the cases above.
  return "?";
}

// Validation of a finished pass: the first problem becomes the encoder's
// deferred error, wrapped with the pass label.
// A draw's range is first..first+count in 32-bit indices; a sum past 2^32 - 1
// is a range whose end lies below its start (the count wrapped) or past the
// last index.
bool draw_range_fits(std::uint64_t first, std::uint64_t count) { return first + count <= 0xFFFF'FFFFull; }

// Turns a failed range check into an error naming `what`. The sum is made in 64 bits, so two
// 32-bit values cannot wrap: first 4294967290 with count 5 ends at 4294967295 and fits, while
// count 6 gives 4294967296 and is refused.
std::optional<CoreError> draw_range(const char* what, std::uint64_t first, std::uint64_t count) {
  if (draw_range_fits(first, count)) return std::nullopt;
  return validation_error(std::string("Draw ") + what + " range starting at " + std::to_string(first) + " with count " +
                          std::to_string(count) + " ends before its start or past 4294967295");
}

// `attachment_size`: the render pass's attachment size (width, height), which
// bounds the scissor rectangle; none for a compute pass.
// Every group of the pipeline's layout must be set, with a bind group whose
// layout fits that slot (a device reads a misfit group as garbage).
std::optional<CoreError> groups_fit(const PipelineLayoutObj* layout, std::span<BindGroupObj* const> groups) {
  // A pipeline without a layout object asks for no groups.
  if (layout == nullptr) return std::nullopt;
  for (std::uint32_t i = 0; i < layout->groups.size(); ++i) {
    // A hole in the pipeline's layout needs no bind group, and whatever is bound at that index is
    // not looked at.
    if (!layout->groups[i]) continue;
    // The layout may name an index past the end of `groups`; that counts as not set instead of
    // reading outside the span.
    BindGroupObj* bg = i < groups.size() ? groups[i] : nullptr;
    if (!bg) return validation_error("Bind group at index " + std::to_string(i) + " is not set");
    if (!group_layouts_compatible(*bg->layout, *layout->groups[i])) {
      return validation_error("Bind group at index " + std::to_string(i) + " is incompatible with the pipeline's layout for that group");
    }
  }
  return std::nullopt;
}

// Replays the command list in recorded order against a small model of the pass state (pipeline,
// groups, vertex slots, index buffer, open query) and stops at the first problem. Nothing is
// inherited from an earlier pass. Objects looked up on the way go into `keep`, which ends up in
// the encoder's command and holds them after the pass has ended; one that is set twice is simply
// held twice.
std::optional<CoreError> validate_pass(Global& g, DeviceObj& dev, const PassCommandList& cmds, bool render,
                                       std::vector<std::shared_ptr<ObjectBase>>& keep,
                                       std::optional<Extent3d> attachment_size = std::nullopt) {
  using Op = PassCommand::Op;
  std::shared_ptr<RenderPipelineObj> rp;
  std::shared_ptr<ComputePipelineObj> cp;
  // The bound groups and vertex slots by index, in storage kept between
  // passes (under the lock): maps allocated a node per binding. The
  // groups' objects are held by `keep`.
  std::vector<BindGroupObj*>& groups = g.pass_groups;
  // `assign` also wipes what the previous pass left behind; without it a draw could count a group
  // from another pass as bound. The size equals the limit that SetBindGroup checks its index
  // against.
  groups.assign(dev.limits.max_bind_groups, nullptr);
  std::vector<bool>& vertex_slots = g.pass_vertex_slots;
  vertex_slots.assign(dev.limits.max_vertex_buffers, false);
  bool index_bound = false;
  bool statistics_open = false;
  // Readiness found for the current pipeline, groups and buffers (bit 0:
  // draws, bit 1: indexed draws, bit 2: dispatches); a state change clears
  // it, so a run of draws checks the bindings once.
  unsigned ready = 0;
  // Shared by the lookups below. Each one returns as soon as it is set, so it is empty whenever
  // the next lookup starts.
  std::optional<CoreError> err;
  // Checks one indirect argument range and keeps its buffer. `stride` is the byte length of the
  // whole range, not of one record, so callers multiply by their draw count first.
  auto indirect = [&](std::uint64_t raw, std::uint64_t offset, std::uint64_t stride) -> std::optional<CoreError> {
    auto b = g.lookup(g.buffers, BufferId{raw}, err);
    if (err) return err;
    keep.push_back(b);
    if ((b->desc.usage & buffer_usage::INDIRECT) == 0) return validation_error("Indirect buffer usage lacks INDIRECT");
    if (offset % 4 != 0) return validation_error("Indirect offset must be a multiple of 4");
    // A range may end exactly at the buffer's end: offset 8 with 60 bytes of arguments needs a
    // buffer of at least 68 bytes.
    if (offset + stride > b->desc.size) return validation_error("Indirect arguments lie past the buffer's end");
    return std::nullopt;
  };
  // Everything a draw needs bound before it runs, checked in the order pipeline, vertex buffers,
  // index buffer, bind groups; that order decides which problem is reported when several exist.
  auto ready_to_draw = [&](bool indexed) -> std::optional<CoreError> {
    if (!rp) return validation_error("Render pipeline must be set");
    // Slots 0 to `vertex_buffer_count` - 1 must all be filled. Extra buffers in higher slots are
    // ignored, and a pipeline that needs more slots than the device allows fails here instead of
    // indexing past the vector.
    for (std::uint32_t s = 0; s < rp->vertex_buffer_count; ++s) {
      if (s >= vertex_slots.size() || !vertex_slots[s]) return validation_error("Vertex buffer slot " + std::to_string(s) + " is required but not set");
    }
    if (indexed && !index_bound) return validation_error("Index buffer must be set");
    return groups_fit(rp->layout.get(), groups);
  };
  // The rest of a run of commands of `op` after the one at `at`, while
  // `fits` holds for each: the bindings were found ready for the first, and
  // a failing one is left to the full check, which names the fault.
  auto skip_run = [&](std::size_t& at, Op op, auto fits) {
    while (at + 1 < cmds.size() && cmds.op(at + 1) == op && !cmds.compact(at + 1).whole && fits(cmds.compact(at + 1))) ++at;
  };
  // Scratch space for commands stored in compact form. It lives outside the loop so it is reused
  // from one command to the next; commands stored whole are read in place.
  PassCommand unpacked;
  for (std::size_t at = 0; at < cmds.size(); ++at) {
    const PassCommand* whole = cmds.whole(at);
    if (!whole) unpacked = cmds[at];
    const PassCommand& c = whole ? *whole : unpacked;
    // These four are the changes that `ready_to_draw` and `groups_fit` depend on. Any new command
    // that alters what those two read must be added here, or later draws would rely on a stale
    // result.
    if (c.op == Op::SetPipeline || c.op == Op::SetBindGroup || c.op == Op::SetVertexBuffer || c.op == Op::SetIndexBuffer) ready = 0;
    switch (c.op) {
      case Op::SetPipeline:
        // The kind of pass picks the table, so a compute pass never fills `rp` and a render pass
        // never fills `cp`. A draw in a compute pass, or a dispatch in a render pass, therefore
        // fails as having no pipeline set.
        if (render) {
          rp = g.lookup(g.render_pipelines, RenderPipelineId{c.object}, err);
          if (err) return err;
          keep.push_back(rp);
        } else {
          cp = g.lookup(g.compute_pipelines, ComputePipelineId{c.object}, err);
          if (err) return err;
          keep.push_back(cp);
        }
        break;
      case Op::SetBindGroup: {
        const auto index = static_cast<std::uint32_t>(c.args[0]);
        if (index >= dev.limits.max_bind_groups) return validation_error("Bind group index " + std::to_string(index) + " is greater than the device's requested `max_bind_group` limit " + std::to_string(dev.limits.max_bind_groups));
        // Object 0 unbinds the slot. That is no error in itself; a later draw or dispatch fails
        // only if its pipeline's layout needs this index.
        if (c.object == 0) {
          groups[index] = nullptr;
          break;
        }
        auto bg = g.lookup(g.bind_groups, BindGroupId{c.object}, err);
        if (err) return err;
        keep.push_back(bg);
        // The count must match exactly: a layout with two dynamic bindings refuses one offset as
        // well as three.
        if (c.offsets.size() != bg->layout->dynamic_count) {
          return validation_error("Bind group " + std::to_string(index) + " expects " + std::to_string(bg->layout->dynamic_count) +
                                  " dynamic offsets, got " + std::to_string(c.offsets.size()));
        }
        for (std::uint32_t o : c.offsets) {
          if (o % dev.limits.min_uniform_buffer_offset_alignment != 0) return validation_error("Dynamic offset " + std::to_string(o) + " is not aligned to 256");
        }
        groups[index] = bg.get();
        break;
      }
      case Op::SetImmediates: {
        // `offsets` holds the data here as 32-bit words, so three words at byte offset 8 end at
        // byte 20.
        const std::uint64_t end = c.args[0] + 4ull * c.offsets.size();
        // The limit comes from the pipeline that is current at this point in the list. With none
        // set it is 0 and any non-empty data is refused, so the pipeline has to be set before its
        // immediates.
        const std::uint32_t limit = rp && rp->layout ? rp->layout->immediate_size : cp && cp->layout ? cp->layout->immediate_size : 0;
        if (c.args[0] % 4 != 0) return validation_error("Immediate data offset must be a multiple of 4");
        if (end > limit) return validation_error("Immediate data range 0.." + std::to_string(end) + " exceeds the layout's " + std::to_string(limit) + " bytes");
        break;
      }
      case Op::SetVertexBuffer:
        if (c.args[0] >= dev.limits.max_vertex_buffers) return validation_error("Vertex buffer slot is out of range");
        // Object 0 empties the slot, so a later draw whose pipeline reads it is refused until a
        // buffer is set there again.
        if (c.object == 0) {
          vertex_slots[static_cast<std::uint32_t>(c.args[0])] = false;
          break;
        } else {
          auto b = g.lookup(g.buffers, BufferId{c.object}, err);
          if (err) return err;
          keep.push_back(b);
          if ((b->desc.usage & buffer_usage::VERTEX) == 0) return validation_error("Vertex buffer usage lacks VERTEX");
          // `args[1]` is the offset and `args[2]` the size. For a 256-byte buffer, offset 64 with
          // size 192 passes and size 193 does not.
          if (c.args[1] + c.args[2] > b->desc.size) return validation_error("Vertex buffer range is out of the buffer's bounds");
          vertex_slots[static_cast<std::uint32_t>(c.args[0])] = true;
        }
        break;
      case Op::SetIndexBuffer: {
        auto b = g.lookup(g.buffers, BufferId{c.object}, err);
        if (err) return err;
        keep.push_back(b);
        if ((b->desc.usage & buffer_usage::INDEX) == 0) return validation_error("Index buffer usage lacks INDEX");
        if (c.args[1] + c.args[2] > b->desc.size) return validation_error("Index buffer range is out of the buffer's bounds");
        // Nothing in the pass clears this again; a later SetIndexBuffer only replaces the buffer.
        index_bound = true;
        break;
      }
      case Op::Draw:
      case Op::DrawIndexed: {
        const bool indexed = c.op == Op::DrawIndexed;
        // `args[0]` and `args[1]` are the vertex (or index) and instance counts, `args[2]` is the
        // first vertex or index. The first instance sits in `args[3]` of a plain draw but in
        // `args[4]` of an indexed one. Ranges differ per draw, so they are checked even when the
        // bindings are already known to be ready.
        if (auto x = draw_range(indexed ? "index" : "vertex", c.args[2], c.args[0])) return x;
        if (auto x = draw_range("instance", c.args[indexed ? 4 : 3], c.args[1])) return x;
        // Plain and indexed draws have separate bits because an indexed draw also needs an index
        // buffer: a Draw that passed says nothing about a DrawIndexed after it.
        const unsigned bit = indexed ? 2u : 1u;
        if ((ready & bit) == 0) {
          if (auto x = ready_to_draw(indexed)) return x;
          ready |= bit;
        }
        // The predicate repeats both range checks above for the compact form. Commands it accepts
        // are never seen by the switch, so a new per-draw check must be added in both places. On
        // return `at` is the last accepted draw, and the loop's own increment moves past it.
        if (!indexed) {
          skip_run(at, Op::Draw, [](const CompactPassCommand& d) {
            return draw_range_fits(d.args[2], d.args[0]) && draw_range_fits(d.args[3], d.args[1]);
          });
        }
        break;
      }
      case Op::SetViewport: {
        // NaN or infinity would reach the rasteriser's transform unchecked.
        if (!std::all_of(c.floats.begin(), c.floats.end(), [](float v) { return std::isfinite(v); })) {
          return validation_error("Viewport values must be finite numbers");
        }
        break;
      }
      case Op::SetScissorRect: {
        // With no attachment size the bounds are 0 by 0, which leaves only an empty rectangle at
        // the origin acceptable. For an 800-wide attachment, x 700 with width 100 passes and width
        // 101 fails.
        const std::uint64_t w = attachment_size ? attachment_size->width : 0, h = attachment_size ? attachment_size->height : 0;
        if (c.args[0] + c.args[2] > w || c.args[1] + c.args[3] > h) {
          return validation_error("Scissor rectangle at " + std::to_string(c.args[0]) + "," + std::to_string(c.args[1]) +
                                  " of size " + std::to_string(c.args[2]) + "x" + std::to_string(c.args[3]) +
                                  " does not lie within the attachments of size " + std::to_string(w) + "x" + std::to_string(h));
        }
        break;
      }
      case Op::SetBlendConstant:
        // Only the first four values are the colour. Infinity is let through here, unlike in
        // SetViewport.
        if (std::any_of(c.floats.begin(), c.floats.begin() + 4, [](float v) { return std::isnan(v); })) {
          return validation_error("Blend constant components must not be NaN");
        }
        break;
      case Op::DrawIndexedIndirect:
      case Op::MultiDrawIndirect:
      case Op::MultiDrawIndexedIndirect: {
        // Of the three operations sharing this case only MultiDrawIndirect is not indexed.
        const bool indexed = c.op != Op::MultiDrawIndirect;
        if (auto x = ready_to_draw(indexed)) return x;
        // The single form carries no count, so it is treated as a multi-draw of one.
        const std::uint64_t count = c.op == Op::DrawIndexedIndirect ? 1 : c.args[1];
        // One record is four 32-bit values (16 bytes) for a plain draw and five (20 bytes) for an
        // indexed one, so three indexed draws need 60 bytes from the offset. The counts and first
        // indices inside the buffer are not known here, so only its usage, alignment and size can
        // be checked.
        if (auto x = indirect(c.object, c.args[0], count * (indexed ? 20 : 16))) return x;
        break;
      }
      case Op::MultiDrawIndirectCount:
      case Op::MultiDrawIndexedIndirectCount: {
        if ((dev.features.native & feature::MULTI_DRAW_INDIRECT_COUNT) == 0) return validation_error("Draws with a count buffer need MULTI_DRAW_INDIRECT_COUNT");
        const bool indexed = c.op == Op::MultiDrawIndexedIndirectCount;
        if (auto x = ready_to_draw(indexed)) return x;
        // `args[2]` is the upper bound on the number of draws. The real count lies in a buffer and
        // is unknown here, so room for the full bound is required.
        if (auto x = indirect(c.object, c.args[0], c.args[2] * (indexed ? 20 : 16))) return x;
        // The second buffer supplies the count, a single 32-bit value at offset `args[1]`. It goes
        // through the same checks and so needs INDIRECT usage too.
        if (auto x = indirect(c.object2, c.args[1], 4)) return x;
        break;
      }
      case Op::Dispatch:
        if (!cp) return validation_error("Compute pipeline must be set");
        // Each dimension is held to the limit on its own, and one equal to the limit passes. A
        // zero is accepted as well.
        for (int i = 0; i < 3; ++i) {
          if (c.args[i] > dev.limits.max_compute_workgroups_per_dimension) {
            return validation_error("Each dimension of the dispatch (" + std::to_string(c.args[i]) + ") must not exceed " +
                                    std::to_string(dev.limits.max_compute_workgroups_per_dimension));
          }
        }
        // Bit 2 is used by direct dispatches only; an indirect one checks its groups each time.
        if ((ready & 4u) == 0) {
          if (auto x = groups_fit(cp->layout.get(), groups)) return x;
          ready |= 4u;
        }
        // A run holds nothing but dispatches, so no binding can change within it and only the
        // three sizes need checking. A size over the limit ends the run, and the loop then meets
        // that command and reports it with its number.
        skip_run(at, Op::Dispatch, [max = dev.limits.max_compute_workgroups_per_dimension](const CompactPassCommand& d) {
          return d.args[0] <= max && d.args[1] <= max && d.args[2] <= max;
        });
        break;
      case Op::DispatchIndirect:
        if (!cp) return validation_error("Compute pipeline must be set");
        if (auto x = groups_fit(cp->layout.get(), groups)) return x;
        // Three 32-bit workgroup counts make 12 bytes.
        if (auto x = indirect(c.object, c.args[0], 12)) return x;
        break;
      case Op::WriteTimestamp: {
        if ((dev.features.native & feature::TIMESTAMP_QUERY_INSIDE_PASSES) == 0) return validation_error("Timestamps inside passes need TIMESTAMP_QUERY_INSIDE_PASSES");
        auto q = g.lookup(g.query_sets, QuerySetId{c.object}, err);
        if (err) return err;
        keep.push_back(q);
        if (q->desc.type != QueryType::Timestamp) return validation_error("Query set is not a timestamp query set");
        // Indices run from 0, so a set of 8 queries accepts 7 and refuses 8.
        if (c.args[0] >= q->desc.count) return validation_error("Query index " + std::to_string(c.args[0]) + " is out of range");
        break;
      }
      case Op::BeginPipelineStatistics: {
        auto q = g.lookup(g.query_sets, QuerySetId{c.object}, err);
        if (err) return err;
        keep.push_back(q);
        if (q->desc.type != QueryType::PipelineStatistics) return validation_error("Query set is not a pipeline-statistics set");
        if (c.args[0] >= q->desc.count) return validation_error("Query index " + std::to_string(c.args[0]) + " is out of range");
        // A device counts into one query at a time, and only between a
        // begin and an end of the same pass.
        if (statistics_open) return validation_error("A pipeline-statistics query is already active in this pass");
        statistics_open = true;
        break;
      }
      case Op::EndPipelineStatistics:
        // An end without a begin is refused, and clearing the flag lets the same pass open another
        // query afterwards.
        if (!statistics_open) return validation_error("No pipeline-statistics query is active in this pass");
        statistics_open = false;
        break;
      // Operations with nothing to check, such as SetStencilReference, pass through here.
      default:
        break;
    }
  }
  // This can only be decided once the whole list has been read.
  if (statistics_open) return validation_error("The pass ends with its pipeline-statistics query still active");
  return std::nullopt;
}

// `finish(device, command)` checks the pass and fills its command. A
// template, not a std::function: the callable would not fit the function's
// own storage and cost an allocation every pass.
template <class Finish>
std::optional<CoreError> end_pass(Global& g, CommandEncoderId encoder_id, bool& valid, bool& ended, std::string_view kind,
                                  const std::string& label, const Finish& finish) {
  // "RenderPass::end": made only on the refusal paths.
  auto op = [&] { return std::string(kind) + "::end"; };
  // Misuse of the pass itself is returned directly to the caller and does not touch the encoder. A
  // pass that is both ended and invalid is reported as ended.
  if (!valid || ended) {
    CoreError e = pass_state_error(op(), ended ? EncoderStateError::Ended : EncoderStateError::Invalid);
    g.write_log(op() + " '" + label + "' -> refused");
    // Marks a pass that never opened as ended too, so a second end call reports Ended and not
    // Invalid again.
    ended = true;
    return e;
  }
  // Set ahead of the encoder checks: whatever happens below, this pass cannot be ended a second
  // time.
  ended = true;
  auto it = g.encoders.entries.find(encoder_id.raw);
  // An entry whose object is empty counts as gone, just like a missing one.
  if (it == g.encoders.entries.end() || !it->second.object) {
    g.write_log(op() + " '" + label + "' -> refused: encoder gone");
    return pass_state_error(op(), EncoderStateError::Invalid);
  }
  auto enc = it->second.object;
  if (enc->state != EncoderState::Locked) {
    g.write_log(op() + " '" + label + "' -> refused: not locked");
    return pass_state_error(op(), EncoderStateError::Unlocked);
  }
  // Done before validation, so a pass that turns out to be faulty still releases its encoder for
  // further recording.
  enc->state = EncoderState::Recording;
  auto dev = g.find(g.devices, enc->device);
  ExecCommand c;
  c.text = label;
  // The lists come from spare ones held in the global state, to reuse their storage. `c` stays
  // local until it is pushed, so a failed pass leaves no half-filled command in the encoder.
  c.keep = g.spare_object_lists.take();
  c.clears = g.spare_clears.take();
  c.colour_attachments = g.spare_attachments.take();
  // A device that can't be found is treated like any other validation problem and deferred.
  std::optional<CoreError> err = dev ? finish(*dev, c) : std::optional<CoreError>(invalid_id_error(to_string(enc->device)));
  if (err) {
    g.write_log(op() + " '" + label + "' -> deferred error: " + err->message);
    // The first error wins; a later faulty pass is logged but does not replace it.
    if (!enc->deferred_error) {
      enc->deferred_error = validation_error("In a " + std::string(kind) + ", label = '" + label + "'", std::move(*err));
    }
  } else {
    g.write_log_with([&](LogText& t) { t << kind << "::end '" << label << '\''; });
    // Once the encoder carries an error, even a valid pass is dropped instead of stored.
    if (!enc->deferred_error) enc->commands.push_back(std::move(c));
  }
  // Reached after a failed validation as well. The caller sees no error from this call; the
  // problem stays in the encoder's `deferred_error`.
  return std::nullopt;
}

}  // namespace

// Hands the caller a pass object that owns its label, timestamp writes and command list. Those are
// validated only in `compute_pass_end`, so a bad timestamp set does not show up here.
std::pair<ComputePassState, std::optional<CoreError>> Core::command_encoder_begin_compute_pass(CommandEncoderId e,
                                                                                               const ComputePassDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  ComputePassState pass;
  pass.encoder = e;
  pass.label = desc.label;
  pass.timestamp_writes = desc.timestamp_writes;
  auto err = begin_pass(g, e, "command_encoder_begin_compute_pass", desc.label, pass.valid);
  // A refused pass gets no list from the store. It is still returned, with `valid` false, next to
  // the error.
  if (pass.valid) pass.commands = g.pass_store->take();
  return {std::move(pass), err};
}

// Copies the descriptor into the pass, since the attachments are looked up and checked only in
// `render_pass_end`. A view destroyed between the two calls is therefore noticed at the end.
std::pair<RenderPassState, std::optional<CoreError>> Core::command_encoder_begin_render_pass(CommandEncoderId e,
                                                                                             const RenderPassDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  RenderPassState pass;
  pass.encoder = e;
  // Every field of the descriptor; the attachments into a list kept from
  // an ended pass, as the copy is made every pass.
  pass.descriptor.label = desc.label;
  pass.descriptor.color_attachments = g.spare_colour_slots.take();
  // `assign` overwrites whatever the reused list held and can make use of the capacity it already
  // has.
  pass.descriptor.color_attachments.assign(desc.color_attachments.begin(), desc.color_attachments.end());
  pass.descriptor.depth_stencil_attachment = desc.depth_stencil_attachment;
  pass.descriptor.timestamp_writes = desc.timestamp_writes;
  pass.descriptor.occlusion_query_set = desc.occlusion_query_set;
  pass.descriptor.multiview_mask = desc.multiview_mask;
  auto err = begin_pass(g, e, "command_encoder_begin_render_pass", desc.label, pass.valid);
  if (pass.valid) pass.commands = g.pass_store->take();
  return {std::move(pass), err};
}

// The log has its own lock: no global lock.
CoreError Core::refuse_pass_command(bool ended, PassCommand::Op op, const char* kind) {
  CoreError e = pass_state_error(std::string(kind) + "::" + op_name(op), ended ? EncoderStateError::Ended : EncoderStateError::Invalid);
  // The message is read through the error's `source`, so this relies on `pass_state_error` having
  // filled it in.
  g_->write_log(std::string(kind) + "::" + op_name(op) + " -> refused: " + e.source->message);
  return e;
}

namespace {
// Resolves the optional timestamp writes of either kind of pass into the command. Having none is a
// success and leaves the command's fields untouched.
std::optional<CoreError> timestamp_set(Global& g, const std::optional<TimestampWrites>& tw, ExecCommand& c) {
  if (!tw) return std::nullopt;
  std::optional<CoreError> err;
  c.timestamp_set = g.lookup(g.query_sets, tw->query_set, err);
  if (err) return err;
  if (c.timestamp_set->desc.type != QueryType::Timestamp) return validation_error("Timestamp writes need a timestamp query set");
  // Either index may be absent; only those given are compared with the set's size.
  for (auto idx : {tw->beginning_of_pass_write_index, tw->end_of_pass_write_index}) {
    if (idx && *idx >= c.timestamp_set->desc.count) return validation_error("Timestamp write index " + std::to_string(*idx) + " is out of range");
  }
  // Copied only after all checks, so a command that has its writes also has a set that fits them.
  c.timestamp_writes = tw;
  c.keep.push_back(c.timestamp_set);
  return std::nullopt;
}
}  // namespace

std::optional<CoreError> Core::compute_pass_end(ComputePassState& pass) {
  // Recording comes first because ending the pass may move its command list away. It also happens
  // before any check, so an end call that is then refused is recorded too.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::ComputePass, recording::ComputePass{pass.encoder, {pass.label, pass.timestamp_writes}, pass.commands.to_vector()});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  return end_pass(g, pass.encoder, pass.valid, pass.ended, "ComputePass", pass.label,
                  [&](DeviceObj& dev, ExecCommand& c) -> std::optional<CoreError> {
                    c.kind = ExecCommand::Kind::ComputePass;
                    // Timestamps are checked ahead of the commands, so their error is the one
                    // reported if both are wrong.
                    if (auto e = timestamp_set(g, pass.timestamp_writes, c)) return e;
                    if (auto e = validate_pass(g, dev, pass.commands, false, c.keep)) return e;
                    // Moved only after `validate_pass` has read the list; on failure the commands
                    // stay with the pass.
                    c.pass_commands = std::move(pass.commands);
                    return std::nullopt;
                  });
}

std::optional<CoreError> Core::render_pass_end(RenderPassState& pass) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::RenderPass, recording::RenderPass{pass.encoder, pass.descriptor, pass.commands.to_vector()});
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  const RenderPassDescriptor& d = pass.descriptor;
  // The result is held in a variable because `finish` still reads the descriptor through `d`; its
  // attachment list can be given back only after `end_pass` has returned.
  std::optional<CoreError> ended = end_pass(g, pass.encoder, pass.valid, pass.ended, "RenderPass", d.label,
                  [&](DeviceObj& dev, ExecCommand& c) -> std::optional<CoreError> {
                    c.kind = ExecCommand::Kind::RenderPass;
                    std::optional<CoreError> err;
                    // Empty slots count towards the limit as well.
                    if (d.color_attachments.size() > dev.limits.max_color_attachments) return validation_error("Too many colour attachments");
                    std::optional<Extent3d> extent;
                    std::optional<std::uint32_t> samples;  // of the attachments (resolve targets have one)
                    // Resolves one view and checks it against those already accepted. `extent` and
                    // `samples` are taken from the first attachment and bind the ones after it, so
                    // the order of attachments decides which of them is blamed for a mismatch.
                    auto attach = [&](TextureViewId id, std::shared_ptr<TextureViewObj>& out, bool resolve = false) -> std::optional<CoreError> {
                      out = g.lookup(g.views, id, err);
                      if (err) return err;
                      if (out->texture->destroyed) return validation_error(to_string(id) + " belongs to a destroyed texture");
                      if ((out->texture->desc.usage & texture_usage::RENDER_ATTACHMENT) == 0) {
                        return validation_error(to_string(id) + " lacks RENDER_ATTACHMENT usage");
                      }
                      if (out->mip_count != 1) return validation_error("Attachment views must have one mip level");
                      // The size is that of the mip the view shows, not of the whole texture: a
                      // 1024x512 texture viewed at mip 2 counts as 256x128 and can sit beside a
                      // plain 256x128 one.
                      Extent3d e{out->texture->mip_width(out->base_mip), out->texture->mip_height(out->base_mip), 1};
                      if (extent && !(*extent == e)) return validation_error("Attachments have differing sizes");
                      extent = e;
                      // Resolve targets are left out of the comparison: their single sample would
                      // clash with, say, the four samples of the attachment they resolve. The size
                      // check above still applies to them.
                      if (!resolve) {
                        // A device renders every attachment of a pass with one sample count.
                        if (samples && *samples != out->texture->desc.sample_count) {
                          return validation_error("Attachments have differing sample counts");
                        }
                        samples = out->texture->desc.sample_count;
                      }
                      c.keep.push_back(out);
                      return std::nullopt;
                    };
                    bool any = false;
                    for (const auto& slot : d.color_attachments) {
                      // An entry is added before the empty-slot test, so positions match the
                      // descriptor: with slot 1 empty, the third slot still lands at index 2.
                      c.colour_attachments.emplace_back();
                      if (!slot) continue;
                      any = true;
                      std::shared_ptr<TextureViewObj> v;
                      if (auto e = attach(slot->view, v)) return e;
                      c.colour_attachments.back() = ExecCommand::Attachment{v, nullptr};
                      if (format_facts(v->format).has_depth || format_facts(v->format).has_stencil) {
                        return validation_error("A depth or stencil format can't be a colour attachment");
                      }
                      if (slot->resolve_target) {
                        std::shared_ptr<TextureViewObj> r;
                        if (auto e = attach(*slot->resolve_target, r, true)) return e;
                        // Resolving goes from many samples to one, so the source must have
                        // several, the target one, and both the same format.
                        if (v->texture->desc.sample_count == 1) return validation_error("A resolve target needs a multisampled attachment");
                        if (r->texture->desc.sample_count != 1) return validation_error("A resolve target must not be multisampled");
                        if (r->format != v->format) return validation_error("A resolve target must have its attachment's format");
                        c.colour_attachments.back()->resolve = r;
                      }
                      // Each clear is stored with its texel already encoded in the view's format,
                      // plus a mask of what to write. Other load operations add no entry.
                      if (slot->load == LoadOpKind::Clear) {
                        c.clears.push_back({v, encode_clear_texel(v->format, slot->clear_value, false, 0.0f, 0),
                                            clear_write_mask(v->format, false, false), ClearValue{slot->clear_value}});
                      }
                    }
                    if (d.depth_stencil_attachment) {
                      // A depth-stencil attachment alone is enough for a pass, with no colour
                      // slots filled.
                      any = true;
                      const auto& ds = *d.depth_stencil_attachment;
                      std::shared_ptr<TextureViewObj> v;
                      if (auto e = attach(ds.view, v)) return e;
                      const FormatFacts f = format_facts(v->format);
                      c.depth_attachment = ExecCommand::Attachment{v, nullptr};
                      // An aspect without a load operation counts as read-only. This also covers
                      // formats that have only one of the two aspects, where the other has no
                      // operation to give.
                      c.depth_read_only = ds.depth_read_only || !ds.depth_load;
                      c.stencil_read_only = ds.stencil_read_only || !ds.stencil_load;
                      if (!f.has_depth && !f.has_stencil) return validation_error("Depth-stencil attachment needs a depth or stencil format");
                      if (f.has_depth && !ds.depth_read_only && !ds.depth_load) return validation_error("Depth operations are required for a writable depth aspect");
                      // A clear requested for an aspect the format lacks is ignored, here and for
                      // stencil below.
                      const bool clear_depth = f.has_depth && ds.depth_load == LoadOpKind::Clear;
                      // The clear value matters only if it is used; with another load operation a
                      // NaN in that field passes.
                      if (clear_depth && std::isnan(ds.depth_clear_value)) return validation_error("Depth clear value must not be NaN");
                      const bool clear_stencil = f.has_stencil && ds.stencil_load == LoadOpKind::Clear;
                      if (clear_depth || clear_stencil) {
                        // One entry serves both aspects, with flags telling which are cleared.
                        // Clearing depth while loading stencil gives a mask made for depth only
                        // and a stencil value of 0 in the encoded texel.
                        c.clears.push_back({v,
                                            encode_clear_texel(v->format, Color{}, clear_depth, ds.depth_clear_value,
                                                               clear_stencil ? ds.stencil_clear_value : 0),
                                            clear_write_mask(v->format, clear_depth, clear_stencil),
                                            ClearValue{Color{}, ds.depth_clear_value, ds.stencil_clear_value, clear_depth,
                                                       clear_stencil}});
                      }
                    }
                    // Passing this also means at least one `attach` has succeeded, so `extent`
                    // holds a size when `validate_pass` uses it below.
                    if (!any) return validation_error("A render pass needs at least one attachment");
                    if (d.occlusion_query_set) {
                      auto q = g.lookup(g.query_sets, *d.occlusion_query_set, err);
                      if (err) return err;
                      if (q->desc.type != QueryType::Occlusion) return validation_error("Occlusion query set has the wrong type");
                      // The set is held by the command so it stays alive after the pass object is
                      // gone.
                      c.keep.push_back(q);
                    }
                    if (auto e = timestamp_set(g, d.timestamp_writes, c)) return e;
                    // `extent` is handed over as the bound for scissor rectangles.
                    if (auto e = validate_pass(g, dev, pass.commands, true, c.keep, extent)) return e;
                    c.pass_commands = std::move(pass.commands);
                    return std::nullopt;
                  });
  // An ended pass is read no more but for its label.
  g.spare_colour_slots.give_back(pass.descriptor.color_attachments);
  return ended;
}

}  // namespace kelvo::gpu_core
