// The command encoder's own commands: copies, clears, query resolves,
// timestamps, debug groups, transitions, and finishing into a command
// buffer. Passes are in core_pass.cpp, acceleration structures in
// core_acceleration.cpp.
#include <algorithm>
#include <cmath>

#include "encoder_command.hpp"
#include "global_state.hpp"
#include "pipeline_layouts.hpp"

namespace kelvo::gpu_core {

namespace {

// Looks a texture up and checks that a copy may use it. `out` is set before the later checks, so
// it can hold a texture even when an error is returned; the callers pass a field of a local
// command, which is discarded in that case.
std::optional<CoreError> copy_check_texture(Global& g, TextureId id, std::uint32_t usage, const char* usage_name,
                                            std::shared_ptr<TextureObj>& out) {
  std::optional<CoreError> err;
  out = g.lookup(g.textures, id, err);
  if (err) return err;
  // A destroyed texture can still have an id that resolves, so this is tested apart from the
  // lookup.
  if (out->destroyed) return validation_error(to_string(id) + " has been destroyed");
  if ((out->desc.usage & usage) == 0) return validation_error(to_string(id) + " usage lacks " + usage_name);
  return std::nullopt;
}

// Region checks shared with the queue's texture write (kept local to stay
// independent of the queue file's helpers).
std::optional<CoreError> region(TextureObj& t, const TexelCopyTextureInfo& info, const Extent3d& size) {
  if (info.mip_level >= t.desc.mip_level_count) return validation_error("Mip level " + std::to_string(info.mip_level) + " is out of range");
  const FormatFacts& f = t.facts;
  // Blocks can't be split: with 4x4 blocks an origin of 4 passes and an origin of 6 fails.
  // buffer_layout relies on this, since its divisions by the block size are then exact.
  if (info.origin.x % f.block_width != 0 || info.origin.y % f.block_height != 0 || size.width % f.block_width != 0 ||
      size.height % f.block_height != 0) {
    return validation_error("Copy origin and size must be multiples of the format's block size");
  }
  // The mip size is rounded up to whole blocks, because a compressed level stores its last partial
  // block in full. A level 10 texels wide with 4-wide blocks gives (10 + 3) / 4 * 4 = 12, so a
  // copy of width 12 is accepted there although it passes the visible edge.
  const std::uint32_t w = (t.mip_width(info.mip_level) + f.block_width - 1) / f.block_width * f.block_width;
  const std::uint32_t h = (t.mip_height(info.mip_level) + f.block_height - 1) / f.block_height * f.block_height;
  // The sums are made in 64 bits, since an origin near the 32-bit maximum would otherwise wrap to
  // a small number and pass.
  if (static_cast<std::uint64_t>(info.origin.x) + size.width > w || static_cast<std::uint64_t>(info.origin.y) + size.height > h ||
      static_cast<std::uint64_t>(info.origin.z) + size.depth_or_array_layers > t.mip_slices(info.mip_level)) {
    return validation_error("Copy region is out of the texture's bounds");
  }
  if (t.desc.sample_count != 1) return validation_error("Multisampled textures can't be copied");
  if (f.has_depth && f.has_stencil) return validation_error("Copies of combined depth-stencil formats are not supported");
  return std::nullopt;
}

// Checks the buffer side of a texture copy and returns the bytes of one tightly packed row in
// `row_bytes`. It expects a size that region has already accepted, so that width and height are
// whole blocks.
std::optional<CoreError> buffer_layout(const TextureObj& t, const TexelCopyBufferLayout& layout, const Extent3d& size,
                                       std::uint64_t buffer_size, std::uint64_t& row_bytes) {
  const FormatFacts& f = t.facts;
  // Counted in blocks: 16 texels of a format with 4-wide blocks of 8 bytes make 4 * 8 = 32 bytes.
  // `rows` below likewise counts rows of blocks, not of texels.
  row_bytes = static_cast<std::uint64_t>(size.width / f.block_width) * f.block_bytes;
  const std::uint64_t rows = size.height / f.block_height;
  // The alignment rule applies just to a stride that was given. A single row may leave it out, and
  // then its packed size is used even if that is no multiple of the alignment.
  if (layout.bytes_per_row && *layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT != 0) {
    return validation_error("Bytes per row (" + std::to_string(*layout.bytes_per_row) + ") must be a multiple of 256");
  }
  // With several rows or layers the stride places the next row, so there is no default to fall
  // back on.
  if ((rows > 1 || size.depth_or_array_layers > 1) && !layout.bytes_per_row) {
    return validation_error("Bytes per row must be given for copies of several rows");
  }
  const std::uint64_t bpr = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row_bytes));
  const std::uint64_t rpi = layout.rows_per_image.value_or(static_cast<std::uint32_t>(rows));
  if (bpr < row_bytes) return validation_error("Bytes per row is smaller than one row of the copy");
  if (rpi < rows) return validation_error("Rows per image is smaller than the copy height");
  if (layout.offset % f.block_bytes != 0) return validation_error("Buffer offset must be a multiple of the texel block size");
  // Has to come before the size formula: with a height or depth of zero, `rows - 1` or
  // `depth_or_array_layers - 1` would wrap around. An empty copy still has to meet the layout
  // rules above.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return std::nullopt;
  // The last row counts only its packed bytes, so the buffer need not hold the padding after it.
  // For 100x50 texels of 4 bytes, 2 layers and a stride of 512, this is 512 * 50 + 512 * 49 + 400
  // = 51088 bytes from offset 0.
  const std::uint64_t needed = layout.offset + bpr * rpi * (size.depth_or_array_layers - 1) + bpr * (rows - 1) + row_bytes;
  if (needed > buffer_size) {
    return validation_error("Copy needs " + std::to_string(needed) + " bytes of a buffer of " + std::to_string(buffer_size));
  }
  return std::nullopt;
}

// "WxHxD", after what `t` holds.
void write_extent(LogText& t, const Extent3d& e) { t << e.width << 'x' << e.height << 'x' << e.depth_or_array_layers; }

}  // namespace

// Validates the copy and appends it as one command. The command is a local until the last check
// has passed, so a rejected copy adds nothing to the encoder's list.
std::optional<CoreError> Core::command_encoder_copy_buffer_to_buffer(CommandEncoderId e, BufferId src, std::uint64_t src_offset,
                                                                     BufferId dst, std::uint64_t dst_offset,
                                                                     std::optional<std::uint64_t> size) {
  // The call is recorded before validation and with its arguments as given, so a failing call is
  // recorded too and an omitted size stays omitted.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::CopyBufferToBuffer, recording::CopyBufferToBuffer{e, src, src_offset, dst, dst_offset, size});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_buffer_to_buffer",
                         [&](LogText& t) { t << src << '+' << src_offset << " -> " << dst << '+' << dst_offset; },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyBufferToBuffer;
                           // The check fills the command's own shared pointer, which then keeps
                           // the buffer alive after its id is dropped.
                           if (auto x = copy_check_buffer(g, src, buffer_usage::COPY_SRC, "COPY_SRC", c.src_buffer)) return x;
                           if (auto x = copy_check_buffer(g, dst, buffer_usage::COPY_DST, "COPY_DST", c.dst_buffer)) return x;
                           // An omitted size means the rest of the source: 256 bytes with an
                           // offset of 64 gives 192. An offset past the end gives 0 and not a
                           // wrapped huge number, and the bounds check below then refuses the
                           // offset itself.
                           const std::uint64_t n = size.value_or(c.src_buffer->desc.size > src_offset ? c.src_buffer->desc.size - src_offset : 0);
                           // This also covers a derived size, so copying the rest of a 10-byte
                           // buffer from offset 0 fails, as 10 is no multiple of 4.
                           if (src_offset % 4 != 0 || dst_offset % 4 != 0 || n % 4 != 0) {
                             return validation_error("Buffer copy offsets and size must be multiples of 4");
                           }
                           // The remaining space is compared and not `src_offset + n`, which could
                           // overflow. The first test makes the subtraction valid, so the order of
                           // the two matters.
                           if (src_offset > c.src_buffer->desc.size || n > c.src_buffer->desc.size - src_offset) {
                             return validation_error("Copy of " + std::to_string(n) + " bytes at " + std::to_string(src_offset) +
                                                     " would end past the source buffer's size " + std::to_string(c.src_buffer->desc.size));
                           }
                           if (dst_offset > c.dst_buffer->desc.size || n > c.dst_buffer->desc.size - dst_offset) {
                             return validation_error("Copy of " + std::to_string(n) + " bytes at " + std::to_string(dst_offset) +
                                                     " would end past the destination buffer's size " + std::to_string(c.dst_buffer->desc.size));
                           }
                           // The ranges are half open, so they may touch: with 16 bytes from
                           // offset 0, a destination at 16 passes and one at 12 fails. An empty
                           // copy never overlaps. The sums can't wrap here because both ranges
                           // have been checked against their buffers.
                           if (c.src_buffer == c.dst_buffer && src_offset < dst_offset + n && dst_offset < src_offset + n) {
                             return validation_error("Copy source and destination ranges overlap");
                           }
                           c.src_offset = src_offset;
                           c.dst_offset = dst_offset;
                           // The resolved size is stored, so whoever runs the command doesn't have
                           // to repeat the default.
                           c.size = n;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// The checks build on one another: the texture lookup supplies the format facts, region uses them
// to test the area, and buffer_layout uses both to test the buffer.
std::optional<CoreError> Core::command_encoder_copy_texture_to_buffer(CommandEncoderId e, const TexelCopyTextureInfo& src,
                                                                      const TexelCopyBufferInfo& dst, const Extent3d& size) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::CopyTextureToBuffer, recording::CopyTextureToBuffer{e, src, dst, size});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_texture_to_buffer",
                         [&](LogText& t) { write_extent(t << src.texture << " -> " << dst.buffer << ' ', size); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyTextureToBuffer;
                           if (auto x = copy_check_texture(g, src.texture, texture_usage::COPY_SRC, "COPY_SRC", c.src_texture)) return x;
                           if (auto x = copy_check_buffer(g, dst.buffer, buffer_usage::COPY_DST, "COPY_DST", c.dst_buffer)) return x;
                           if (auto x = region(*c.src_texture, src, size)) return x;
                           std::uint64_t row_bytes = 0;
                           if (auto x = buffer_layout(*c.src_texture, dst.layout, size, c.dst_buffer->desc.size, row_bytes)) return x;
                           c.src_tex_info = src;
                           c.buffer_layout = dst.layout;
                           c.extent = size;
                           // For copies between a buffer and a texture, `size` holds the packed
                           // bytes of one row, not the total as in a buffer copy. The extent and
                           // the layout give the rest.
                           c.size = row_bytes;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// The mirror of the texture-to-buffer copy: the same two helpers run with the texture as the
// destination, and the buffer must be large enough to be read from.
std::optional<CoreError> Core::command_encoder_copy_buffer_to_texture(CommandEncoderId e, const TexelCopyBufferInfo& src,
                                                                      const TexelCopyTextureInfo& dst, const Extent3d& size) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::CopyBufferToTexture, recording::CopyBufferToTexture{e, src, dst, size});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_buffer_to_texture",
                         [&](LogText& t) { write_extent(t << src.buffer << " -> " << dst.texture << ' ', size); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyBufferToTexture;
                           if (auto x = copy_check_buffer(g, src.buffer, buffer_usage::COPY_SRC, "COPY_SRC", c.src_buffer)) return x;
                           if (auto x = copy_check_texture(g, dst.texture, texture_usage::COPY_DST, "COPY_DST", c.dst_texture)) return x;
                           if (auto x = region(*c.dst_texture, dst, size)) return x;
                           std::uint64_t row_bytes = 0;
                           // The buffer's whole size is passed, as the helper adds the layout's
                           // offset itself.
                           if (auto x = buffer_layout(*c.dst_texture, src.layout, size, c.src_buffer->desc.size, row_bytes)) return x;
                           c.dst_tex_info = dst;
                           c.buffer_layout = src.layout;
                           c.extent = size;
                           c.size = row_bytes;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// No buffer layout is involved, so the two textures are checked against each other and then each
// against its own mip level.
std::optional<CoreError> Core::command_encoder_copy_texture_to_texture(CommandEncoderId e, const TexelCopyTextureInfo& src,
                                                                       const TexelCopyTextureInfo& dst, const Extent3d& size) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::CopyTextureToTexture, recording::CopyTextureToTexture{e, src, dst, size});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_texture_to_texture",
                         [&](LogText& t) { write_extent(t << src.texture << " -> " << dst.texture << ' ', size); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyTextureToTexture;
                           if (auto x = copy_check_texture(g, src.texture, texture_usage::COPY_SRC, "COPY_SRC", c.src_texture)) return x;
                           if (auto x = copy_check_texture(g, dst.texture, texture_usage::COPY_DST, "COPY_DST", c.dst_texture)) return x;
                           const FormatFacts a = c.src_texture->facts, b = c.dst_texture->facts;
                           // The formats need not be equal, only laid out alike. Two different
                           // uncompressed colour formats with 4 bytes per texel pass, while a
                           // 4-byte and an 8-byte format do not.
                           if (a.block_bytes != b.block_bytes || a.block_width != b.block_width || a.compressed != b.compressed ||
                               a.has_depth != b.has_depth || a.has_stencil != b.has_stencil) {
                             return validation_error(std::string("Source format ") + texture_format_name(c.src_texture->desc.format) +
                                                     " and destination format " + texture_format_name(c.dst_texture->desc.format) +
                                                     " are not copy-compatible");
                           }
                           // The same size is tested on both sides, so it has to fit the smaller
                           // of the two mip levels from its origin.
                           if (auto x = region(*c.src_texture, src, size)) return x;
                           if (auto x = region(*c.dst_texture, dst, size)) return x;
                           // A texture may be copied onto itself only between different mip
                           // levels; within one level the copy is refused whatever the origins
                           // are.
                           if (c.src_texture == c.dst_texture && src.mip_level == dst.mip_level) {
                             return validation_error("Source and destination are the same subresource");
                           }
                           c.src_tex_info = src;
                           c.dst_tex_info = dst;
                           c.extent = size;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// The destination usage COPY_DST is required, since a clear writes to the buffer in the same way
// as a copy.
std::optional<CoreError> Core::command_encoder_clear_buffer(CommandEncoderId e, BufferId buffer, std::uint64_t offset,
                                                            std::optional<std::uint64_t> size) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::ClearBuffer, recording::ClearBuffer{e, buffer, offset, size});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_clear_buffer", [&](LogText& t) { t << buffer; }, [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
    ExecCommand c;
    c.kind = ExecCommand::Kind::ClearBuffer;
    if (auto x = copy_check_buffer(g, buffer, buffer_usage::COPY_DST, "COPY_DST", c.dst_buffer)) return x;
    // The default follows the buffer copy: the rest of the buffer, or 0 for an offset past the
    // end, which the bounds check then refuses.
    const std::uint64_t n = size.value_or(c.dst_buffer->desc.size > offset ? c.dst_buffer->desc.size - offset : 0);
    if (offset % 4 != 0 || n % 4 != 0) return validation_error("Clear offset and size must be multiples of 4");
    if (offset > c.dst_buffer->desc.size || n > c.dst_buffer->desc.size - offset) return validation_error("Clear range is out of the buffer's bounds");
    c.dst_offset = offset;
    c.size = n;
    enc.commands.push_back(std::move(c));
    return std::nullopt;
  });
}

// Copies the results of a run of queries into a buffer. The range is tested against the set's size
// and the bytes against the buffer, so both objects must be looked up first.
std::optional<CoreError> Core::command_encoder_resolve_query_set(CommandEncoderId e, QuerySetId set, std::uint32_t first,
                                                                 std::uint32_t count, BufferId dst, std::uint64_t dst_offset) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::ResolveQuerySet, recording::ResolveQuerySet{e, set, first, count, dst, dst_offset});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_resolve_query_set",
                         [&](LogText& t) { t << set << ' ' << first << '+' << count << " -> " << dst; },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::ResolveQuerySet;
                           std::optional<CoreError> err;
                           c.query_set = g.lookup(g.query_sets, set, err);
                           if (err) return err;
                           if (auto x = copy_check_buffer(g, dst, buffer_usage::QUERY_RESOLVE, "QUERY_RESOLVE", c.dst_buffer)) return x;
                           // Added in 64 bits, because a first query of 4294967295 plus a count of
                           // 1 would wrap to 0 in 32 bits and pass.
                           if (static_cast<std::uint64_t>(first) + count > c.query_set->desc.count) {
                             return validation_error("Resolve range " + std::to_string(first) + "+" + std::to_string(count) +
                                                     " is out of the query set's " + std::to_string(c.query_set->desc.count) + " queries");
                           }
                           if (dst_offset % 256 != 0) return validation_error("Resolve destination offset must be a multiple of 256");
                           // Each result word takes 8 bytes, and the words per query are the same
                           // figure that sized the set's values at creation. Ten queries with one
                           // word each need 80 bytes.
                           const std::uint64_t bytes = 8ull * query_result_words(c.query_set->desc) * count;
                           if (dst_offset + bytes > c.dst_buffer->desc.size) return validation_error("Resolve would write past the buffer's end");
                           c.first = first;
                           c.count = count;
                           c.dst_offset = dst_offset;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// Reuses the command's `first` field for the query index; the place in the command list decides
// when the timestamp is taken relative to its neighbours.
std::optional<CoreError> Core::command_encoder_write_timestamp(CommandEncoderId e, QuerySetId set, std::uint32_t index) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::WriteTimestamp, recording::WriteTimestamp{e, set, index});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_write_timestamp", [&](LogText& t) { t << set << '[' << index << ']'; },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::WriteTimestamp;
                           std::optional<CoreError> err;
                           c.query_set = g.lookup(g.query_sets, set, err);
                           if (err) return err;
                           auto dev = g.find(g.devices, enc.device);
                           // This is a separate feature from the one needed to create a timestamp
                           // set, so having such a set does not yet allow writing to it directly
                           // from an encoder.
                           if (dev && (dev->features.native & feature::TIMESTAMP_QUERY_INSIDE_ENCODERS) == 0) {
                             return validation_error("Timestamps inside encoders need TIMESTAMP_QUERY_INSIDE_ENCODERS");
                           }
                           if (c.query_set->desc.type != QueryType::Timestamp) return validation_error("Query set is not a timestamp query set");
                           // Indices start at zero, so a set of 8 queries accepts 0 to 7.
                           if (index >= c.query_set->desc.count) return validation_error("Query index " + std::to_string(index) + " is out of range");
                           c.first = index;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// The depth counter is what makes groups balance: pop refuses to go below zero and finish refuses
// a depth other than zero.
std::optional<CoreError> Core::command_encoder_push_debug_group(CommandEncoderId e, const std::string& label) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::PushDebugGroup, recording::PushDebugGroup{e, label});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_push_debug_group", [&](LogText& t) { t << '\'' << label << '\''; }, [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
    ++enc.debug_depth;
    ExecCommand c;
    c.kind = ExecCommand::Kind::DebugGroup;
    // Push and pop share one command kind, so the text is what tells them apart.
    c.text = "push_debug_group '" + label + "'";
    enc.commands.push_back(std::move(c));
    return std::nullopt;
  });
}

std::optional<CoreError> Core::command_encoder_pop_debug_group(CommandEncoderId e) {
  if (Recorder* r = g_->rec()) [[unlikely]] r->record(recording::Op::PopDebugGroup, recording::EncoderOnly{e});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_pop_debug_group", [](LogText&) {}, [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
    // Tested before the decrement, so an extra pop is an error and leaves the counter at zero.
    if (enc.debug_depth == 0) return validation_error("Cannot pop debug group, because the number of pushed debug groups is zero");
    --enc.debug_depth;
    ExecCommand c;
    c.kind = ExecCommand::Kind::DebugGroup;
    c.text = "pop_debug_group";
    enc.commands.push_back(std::move(c));
    return std::nullopt;
  });
}

// Looks each resource up and puts a reference into one command. Two empty lists are valid and
// still append a command.
std::optional<CoreError> Core::command_encoder_transition_resources(CommandEncoderId e, std::span<const BufferTransition> buffers,
                                                                    std::span<const TextureTransition> textures) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"command_encoder_transition_resources"});
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_transition_resources",
                         [&](LogText& t) { t << "buffers=" << buffers.size() << " textures=" << textures.size(); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::Transition;
                           std::optional<CoreError> err;
                           for (const auto& b : buffers) {
                             auto o = g.lookup(g.buffers, b.buffer, err);
                             if (err) return err;
                             // The reference keeps the buffer alive until the command is released,
                             // even if its id is dropped before that.
                             c.keep.push_back(o);
                           }
                           for (const auto& t : textures) {
                             auto o = g.lookup(g.textures, t.texture, err);
                             if (err) return err;
                             c.keep.push_back(o);
                           }
                           // Carries the counts alone, buffers first: two buffers and one texture
                           // give "transition_resources 2+1".
                           c.text = "transition_resources " + std::to_string(buffers.size()) + "+" + std::to_string(textures.size());
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// Turns the encoder into a command buffer, or into an invalid entry with the error. It takes the
// lock and searches the registry itself, since it must also handle an encoder that has an entry
// but no object.
std::pair<CommandBufferId, std::optional<CoreError>> Core::command_encoder_finish_unrecorded(CommandEncoderId e, const std::string& label) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto it = g.encoders.entries.find(e.raw);
  std::shared_ptr<CommandEncoderObj> enc;
  std::string enc_label = label;
  if (it == g.encoders.entries.end() || !it->second.object) {
    err = encoder_state_error(EncoderStateError::Invalid);
    // An invalid encoder still has the label it was registered with, so an unnamed command buffer
    // can take its name from there.
    if (it != g.encoders.entries.end() && enc_label.empty()) enc_label = it->second.label;
  } else {
    enc = it->second.object;
    if (enc_label.empty()) enc_label = enc->label;
    // The order decides which error is seen when several apply, and the fault comes first. An
    // invalid encoder never gets here, so it does not use up an injected fault.
    if (auto f = g.take_fault("command_encoder_finish")) err = *f;
    else if (enc->state == EncoderState::Locked) err = encoder_state_error(EncoderStateError::Locked);
    else if (enc->state == EncoderState::Ended) err = encoder_state_error(EncoderStateError::Ended);
    else if (enc->deferred_error) err = enc->deferred_error;
    else if (enc->debug_depth != 0) err = validation_error("Debug group stack is not empty at finish (" + std::to_string(enc->debug_depth) + " open)");
    else if (auto dev = g.find(g.devices, enc->device); dev && dev->lost) err = device_lost_error("Parent device is lost");
    // Finishing uses the encoder up even when it fails, so a second attempt reports Ended. A
    // locked encoder is the exception: it keeps its state and can be finished later, once it is no
    // longer locked.
    if (enc->state != EncoderState::Locked) enc->state = EncoderState::Ended;
  }
  if (err) {
    CommandBufferId id = g.register_invalid<CommandBufferObj, ObjectKind::CommandBuffer>(g.command_buffers, enc_label);
    g.write_log("command_encoder_finish " + to_string(e) + " -> " + to_string(id) + " invalid: " + err->message);
    return {id, err};
  }
  CommandBufferId id;
  auto cb = g.make(g.command_buffers, id, enc_label);
  cb->device = enc->device;
  // The commands are moved, not copied, together with the references they hold. The encoder must
  // not be used for its list after this, which the Ended state set above guards.
  cb->commands = std::move(enc->commands);
  cb->store = g.pass_store;
  g.register_object(g.command_buffers, id, cb, enc_label);
  g.write_log_with([&](LogText& t) { t << "command_encoder_finish " << e << " -> " << id; });
  return {id, std::nullopt};
}

}  // namespace kelvo::gpu_core
