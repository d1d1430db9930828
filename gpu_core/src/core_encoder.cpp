#include <algorithm>
#include <cmath>

#include "global_state.hpp"
#include "pipeline_layouts.hpp"

namespace kelvo::gpu_core {

namespace {

// Outcome of looking up an encoder for a command: either a refusal to return
// at once (state error), or the encoder, which may already hold a deferred
// error (then the command is accepted and ignored).
struct EncoderAccess {
  std::shared_ptr<CommandEncoderObj> encoder;
  std::optional<CoreError> refusal;
};

EncoderAccess access_encoder(Global& g, CommandEncoderId id) {
  EncoderAccess a;
  auto it = g.encoders.entries.find(id.raw);
  if (it == g.encoders.entries.end() || !it->second.object) {
    a.refusal = encoder_state_error(EncoderStateError::Invalid);
    return a;
  }
  auto e = it->second.object;
  switch (e->state) {
    case EncoderState::Recording: a.encoder = e; break;
    case EncoderState::Locked: a.refusal = encoder_state_error(EncoderStateError::Locked); break;
    case EncoderState::Ended: a.refusal = encoder_state_error(EncoderStateError::Ended); break;
    case EncoderState::Invalid: a.refusal = encoder_state_error(EncoderStateError::Invalid); break;
  }
  return a;
}

void defer(CommandEncoderObj& e, CoreError err) {
  if (!e.deferred_error) e.deferred_error = std::move(err);
}

// Common frame of an encoder command: state check, fault, then `record`
// (which returns a deferred validation error or nothing). `detail` makes the
// call-log text and runs only while the log keeps lines: encoders record
// hundreds of commands a frame, and building the line cost more than the
// command itself.
template <class D, class F>
std::optional<CoreError> encoder_command(Global& g, CommandEncoderId id, const char* op, D detail, F record) {
  auto line = [&](std::string_view tail) {
    g.write_log_with([&](LogText& t) { t << op << ' ' << id << ' ' << detail() << tail; });
  };
  std::lock_guard<std::mutex> lock(g.mutex);
  EncoderAccess a = access_encoder(g, id);
  if (!a.refusal) {
    if (auto f = g.take_fault(op)) a.refusal = *f;
  }
  if (a.refusal) {
    if (g.logging()) line(" -> refused: " + a.refusal->message);
    return a.refusal;
  }
  if (a.encoder->deferred_error) {
    line(" (encoder already invalid)");
    return std::nullopt;
  }
  if (auto e = record(*a.encoder)) {
    if (g.logging()) line(" -> deferred error: " + e->message);
    defer(*a.encoder, std::move(*e));
  } else {
    line("");
  }
  return std::nullopt;
}

std::optional<CoreError> copy_check_buffer(Global& g, BufferId id, std::uint32_t usage, const char* usage_name,
                                           std::shared_ptr<BufferObj>& out) {
  std::optional<CoreError> err;
  out = g.lookup(g.buffers, id, err);
  if (err) return err;
  if (out->destroyed) return validation_error(to_string(id) + " has been destroyed");
  if ((out->desc.usage & usage) == 0) return validation_error(to_string(id) + " usage lacks " + usage_name);
  return std::nullopt;
}

std::optional<CoreError> copy_check_texture(Global& g, TextureId id, std::uint32_t usage, const char* usage_name,
                                            std::shared_ptr<TextureObj>& out) {
  std::optional<CoreError> err;
  out = g.lookup(g.textures, id, err);
  if (err) return err;
  if (out->destroyed) return validation_error(to_string(id) + " has been destroyed");
  if ((out->desc.usage & usage) == 0) return validation_error(to_string(id) + " usage lacks " + usage_name);
  return std::nullopt;
}

// Region checks shared with the queue's texture write (kept local to stay
// independent of the queue file's helpers).
std::optional<CoreError> region(TextureObj& t, const TexelCopyTextureInfo& info, const Extent3d& size) {
  if (info.mip_level >= t.desc.mip_level_count) return validation_error("Mip level " + std::to_string(info.mip_level) + " is out of range");
  const FormatFacts& f = t.facts;
  if (info.origin.x % f.block_width != 0 || info.origin.y % f.block_height != 0 || size.width % f.block_width != 0 ||
      size.height % f.block_height != 0) {
    return validation_error("Copy origin and size must be multiples of the format's block size");
  }
  const std::uint32_t w = (t.mip_width(info.mip_level) + f.block_width - 1) / f.block_width * f.block_width;
  const std::uint32_t h = (t.mip_height(info.mip_level) + f.block_height - 1) / f.block_height * f.block_height;
  if (static_cast<std::uint64_t>(info.origin.x) + size.width > w || static_cast<std::uint64_t>(info.origin.y) + size.height > h ||
      static_cast<std::uint64_t>(info.origin.z) + size.depth_or_array_layers > t.mip_slices(info.mip_level)) {
    return validation_error("Copy region is out of the texture's bounds");
  }
  if (t.desc.sample_count != 1) return validation_error("Multisampled textures can't be copied");
  if (f.has_depth && f.has_stencil) return validation_error("Copies of combined depth-stencil formats are not supported");
  return std::nullopt;
}

std::optional<CoreError> buffer_layout(const TextureObj& t, const TexelCopyBufferLayout& layout, const Extent3d& size,
                                       std::uint64_t buffer_size, std::uint64_t& row_bytes) {
  const FormatFacts& f = t.facts;
  row_bytes = static_cast<std::uint64_t>(size.width / f.block_width) * f.block_bytes;
  const std::uint64_t rows = size.height / f.block_height;
  if (layout.bytes_per_row && *layout.bytes_per_row % COPY_BYTES_PER_ROW_ALIGNMENT != 0) {
    return validation_error("Bytes per row (" + std::to_string(*layout.bytes_per_row) + ") must be a multiple of 256");
  }
  if ((rows > 1 || size.depth_or_array_layers > 1) && !layout.bytes_per_row) {
    return validation_error("Bytes per row must be given for copies of several rows");
  }
  const std::uint64_t bpr = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row_bytes));
  const std::uint64_t rpi = layout.rows_per_image.value_or(static_cast<std::uint32_t>(rows));
  if (bpr < row_bytes) return validation_error("Bytes per row is smaller than one row of the copy");
  if (rpi < rows) return validation_error("Rows per image is smaller than the copy height");
  if (layout.offset % f.block_bytes != 0) return validation_error("Buffer offset must be a multiple of the texel block size");
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return std::nullopt;
  const std::uint64_t needed = layout.offset + bpr * rpi * (size.depth_or_array_layers - 1) + bpr * (rows - 1) + row_bytes;
  if (needed > buffer_size) {
    return validation_error("Copy needs " + std::to_string(needed) + " bytes of a buffer of " + std::to_string(buffer_size));
  }
  return std::nullopt;
}

std::string extent_text(const Extent3d& e) {
  return std::to_string(e.width) + "x" + std::to_string(e.height) + "x" + std::to_string(e.depth_or_array_layers);
}

}  // namespace

std::optional<CoreError> Core::command_encoder_copy_buffer_to_buffer(CommandEncoderId e, BufferId src, std::uint64_t src_offset,
                                                                     BufferId dst, std::uint64_t dst_offset,
                                                                     std::optional<std::uint64_t> size) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_buffer_to_buffer",
                         [&] { return to_string(src) + "+" + std::to_string(src_offset) + " -> " + to_string(dst) + "+" + std::to_string(dst_offset); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyBufferToBuffer;
                           if (auto x = copy_check_buffer(g, src, buffer_usage::COPY_SRC, "COPY_SRC", c.src_buffer)) return x;
                           if (auto x = copy_check_buffer(g, dst, buffer_usage::COPY_DST, "COPY_DST", c.dst_buffer)) return x;
                           const std::uint64_t n = size.value_or(c.src_buffer->desc.size > src_offset ? c.src_buffer->desc.size - src_offset : 0);
                           if (src_offset % 4 != 0 || dst_offset % 4 != 0 || n % 4 != 0) {
                             return validation_error("Buffer copy offsets and size must be multiples of 4");
                           }
                           if (src_offset > c.src_buffer->desc.size || n > c.src_buffer->desc.size - src_offset) {
                             return validation_error("Copy of " + std::to_string(n) + " bytes at " + std::to_string(src_offset) +
                                                     " would end past the source buffer's size " + std::to_string(c.src_buffer->desc.size));
                           }
                           if (dst_offset > c.dst_buffer->desc.size || n > c.dst_buffer->desc.size - dst_offset) {
                             return validation_error("Copy of " + std::to_string(n) + " bytes at " + std::to_string(dst_offset) +
                                                     " would end past the destination buffer's size " + std::to_string(c.dst_buffer->desc.size));
                           }
                           if (c.src_buffer == c.dst_buffer && src_offset < dst_offset + n && dst_offset < src_offset + n) {
                             return validation_error("Copy source and destination ranges overlap");
                           }
                           c.src_offset = src_offset;
                           c.dst_offset = dst_offset;
                           c.size = n;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_copy_texture_to_buffer(CommandEncoderId e, const TexelCopyTextureInfo& src,
                                                                      const TexelCopyBufferInfo& dst, const Extent3d& size) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_texture_to_buffer",
                         [&] { return to_string(src.texture) + " -> " + to_string(dst.buffer) + " " + extent_text(size); },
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
                           c.size = row_bytes;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_copy_buffer_to_texture(CommandEncoderId e, const TexelCopyBufferInfo& src,
                                                                      const TexelCopyTextureInfo& dst, const Extent3d& size) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_buffer_to_texture",
                         [&] { return to_string(src.buffer) + " -> " + to_string(dst.texture) + " " + extent_text(size); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyBufferToTexture;
                           if (auto x = copy_check_buffer(g, src.buffer, buffer_usage::COPY_SRC, "COPY_SRC", c.src_buffer)) return x;
                           if (auto x = copy_check_texture(g, dst.texture, texture_usage::COPY_DST, "COPY_DST", c.dst_texture)) return x;
                           if (auto x = region(*c.dst_texture, dst, size)) return x;
                           std::uint64_t row_bytes = 0;
                           if (auto x = buffer_layout(*c.dst_texture, src.layout, size, c.src_buffer->desc.size, row_bytes)) return x;
                           c.dst_tex_info = dst;
                           c.buffer_layout = src.layout;
                           c.extent = size;
                           c.size = row_bytes;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_copy_texture_to_texture(CommandEncoderId e, const TexelCopyTextureInfo& src,
                                                                       const TexelCopyTextureInfo& dst, const Extent3d& size) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_copy_texture_to_texture",
                         [&] { return to_string(src.texture) + " -> " + to_string(dst.texture) + " " + extent_text(size); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::CopyTextureToTexture;
                           if (auto x = copy_check_texture(g, src.texture, texture_usage::COPY_SRC, "COPY_SRC", c.src_texture)) return x;
                           if (auto x = copy_check_texture(g, dst.texture, texture_usage::COPY_DST, "COPY_DST", c.dst_texture)) return x;
                           const FormatFacts a = c.src_texture->facts, b = c.dst_texture->facts;
                           if (a.block_bytes != b.block_bytes || a.block_width != b.block_width || a.compressed != b.compressed ||
                               a.has_depth != b.has_depth || a.has_stencil != b.has_stencil) {
                             return validation_error(std::string("Source format ") + texture_format_name(c.src_texture->desc.format) +
                                                     " and destination format " + texture_format_name(c.dst_texture->desc.format) +
                                                     " are not copy-compatible");
                           }
                           if (auto x = region(*c.src_texture, src, size)) return x;
                           if (auto x = region(*c.dst_texture, dst, size)) return x;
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

std::optional<CoreError> Core::command_encoder_clear_buffer(CommandEncoderId e, BufferId buffer, std::uint64_t offset,
                                                            std::optional<std::uint64_t> size) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_clear_buffer", [&] { return to_string(buffer); }, [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
    ExecCommand c;
    c.kind = ExecCommand::Kind::ClearBuffer;
    if (auto x = copy_check_buffer(g, buffer, buffer_usage::COPY_DST, "COPY_DST", c.dst_buffer)) return x;
    const std::uint64_t n = size.value_or(c.dst_buffer->desc.size > offset ? c.dst_buffer->desc.size - offset : 0);
    if (offset % 4 != 0 || n % 4 != 0) return validation_error("Clear offset and size must be multiples of 4");
    if (offset > c.dst_buffer->desc.size || n > c.dst_buffer->desc.size - offset) return validation_error("Clear range is out of the buffer's bounds");
    c.dst_offset = offset;
    c.size = n;
    enc.commands.push_back(std::move(c));
    return std::nullopt;
  });
}

std::optional<CoreError> Core::command_encoder_resolve_query_set(CommandEncoderId e, QuerySetId set, std::uint32_t first,
                                                                 std::uint32_t count, BufferId dst, std::uint64_t dst_offset) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_resolve_query_set",
                         [&] { return to_string(set) + " " + std::to_string(first) + "+" + std::to_string(count) + " -> " + to_string(dst); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::ResolveQuerySet;
                           std::optional<CoreError> err;
                           c.query_set = g.lookup(g.query_sets, set, err);
                           if (err) return err;
                           if (auto x = copy_check_buffer(g, dst, buffer_usage::QUERY_RESOLVE, "QUERY_RESOLVE", c.dst_buffer)) return x;
                           if (static_cast<std::uint64_t>(first) + count > c.query_set->desc.count) {
                             return validation_error("Resolve range " + std::to_string(first) + "+" + std::to_string(count) +
                                                     " is out of the query set's " + std::to_string(c.query_set->desc.count) + " queries");
                           }
                           if (dst_offset % 256 != 0) return validation_error("Resolve destination offset must be a multiple of 256");
                           const std::uint64_t bytes = 8ull * query_result_words(c.query_set->desc) * count;
                           if (dst_offset + bytes > c.dst_buffer->desc.size) return validation_error("Resolve would write past the buffer's end");
                           c.first = first;
                           c.count = count;
                           c.dst_offset = dst_offset;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_write_timestamp(CommandEncoderId e, QuerySetId set, std::uint32_t index) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_write_timestamp", [&] { return to_string(set) + "[" + std::to_string(index) + "]"; },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::WriteTimestamp;
                           std::optional<CoreError> err;
                           c.query_set = g.lookup(g.query_sets, set, err);
                           if (err) return err;
                           auto dev = g.find(g.devices, enc.device);
                           if (dev && (dev->features.native & feature::TIMESTAMP_QUERY_INSIDE_ENCODERS) == 0) {
                             return validation_error("Timestamps inside encoders need TIMESTAMP_QUERY_INSIDE_ENCODERS");
                           }
                           if (c.query_set->desc.type != QueryType::Timestamp) return validation_error("Query set is not a timestamp query set");
                           if (index >= c.query_set->desc.count) return validation_error("Query index " + std::to_string(index) + " is out of range");
                           c.first = index;
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_push_debug_group(CommandEncoderId e, const std::string& label) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_push_debug_group", [&] { return "'" + label + "'"; }, [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
    ++enc.debug_depth;
    ExecCommand c;
    c.kind = ExecCommand::Kind::DebugGroup;
    c.text = "push_debug_group '" + label + "'";
    enc.commands.push_back(std::move(c));
    return std::nullopt;
  });
}

std::optional<CoreError> Core::command_encoder_pop_debug_group(CommandEncoderId e) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_pop_debug_group", [] { return std::string(); }, [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
    if (enc.debug_depth == 0) return validation_error("Cannot pop debug group, because the number of pushed debug groups is zero");
    --enc.debug_depth;
    ExecCommand c;
    c.kind = ExecCommand::Kind::DebugGroup;
    c.text = "pop_debug_group";
    enc.commands.push_back(std::move(c));
    return std::nullopt;
  });
}

std::optional<CoreError> Core::command_encoder_transition_resources(CommandEncoderId e, std::span<const BufferTransition> buffers,
                                                                    std::span<const TextureTransition> textures) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_transition_resources",
                         [&] { return "buffers=" + std::to_string(buffers.size()) + " textures=" + std::to_string(textures.size()); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::Transition;
                           std::optional<CoreError> err;
                           for (const auto& b : buffers) {
                             auto o = g.lookup(g.buffers, b.buffer, err);
                             if (err) return err;
                             c.keep.push_back(o);
                           }
                           for (const auto& t : textures) {
                             auto o = g.lookup(g.textures, t.texture, err);
                             if (err) return err;
                             c.keep.push_back(o);
                           }
                           c.text = "transition_resources " + std::to_string(buffers.size()) + "+" + std::to_string(textures.size());
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_build_acceleration_structures(CommandEncoderId e, std::span<const BlasBuildEntry> blas,
                                                                             std::span<const TlasBuildEntry> tlas) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_build_acceleration_structures",
                         [&] { return "blas=" + std::to_string(blas.size()) + " tlas=" + std::to_string(tlas.size()); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::BuildAccelerationStructures;
                           std::optional<CoreError> err;
                           for (const auto& b : blas) {
                             auto o = g.lookup(g.blases, b.blas, err);
                             if (err) return err;
                             if (b.triangles.size() != o->desc.triangles.size() || b.aabbs.size() != o->desc.aabbs.size()) {
                               return validation_error("Geometry of " + to_string(b.blas) + " does not match the sizes given at creation");
                             }
                             for (std::size_t i = 0; i < b.triangles.size(); ++i) {
                               const auto& t = b.triangles[i];
                               if (t.size.vertex_count > o->desc.triangles[i].vertex_count) return validation_error("Too many vertices for the structure");
                               std::shared_ptr<BufferObj> vb;
                               if (auto x = copy_check_buffer(g, t.vertex_buffer, buffer_usage::BLAS_INPUT, "BLAS_INPUT", vb)) return x;
                               c.keep.push_back(vb);
                               if (t.index_buffer) {
                                 std::shared_ptr<BufferObj> ib;
                                 if (auto x = copy_check_buffer(g, *t.index_buffer, buffer_usage::BLAS_INPUT, "BLAS_INPUT", ib)) return x;
                                 c.keep.push_back(ib);
                               }
                             }
                             c.built_blas.push_back(o);
                           }
                           for (const auto& t : tlas) {
                             auto o = g.lookup(g.tlases, t.tlas, err);
                             if (err) return err;
                             if (t.instances.size() > o->desc.max_instances) return validation_error("More instances than the structure holds");
                             for (const auto& inst : t.instances) {
                               if (!inst) continue;
                               auto b = g.lookup(g.blases, inst->blas, err);
                               if (err) return err;
                               c.keep.push_back(b);
                             }
                             c.built_tlas.push_back(o);
                           }
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

std::optional<CoreError> Core::command_encoder_mark_acceleration_structures_built(CommandEncoderId e, std::span<const BlasId> blas,
                                                                                  std::span<const TlasId> tlas) {
  Global& g = *g_;
  return encoder_command(g, e, "command_encoder_mark_acceleration_structures_built",
                         [&] { return "blas=" + std::to_string(blas.size()) + " tlas=" + std::to_string(tlas.size()); },
                         [&](CommandEncoderObj& enc) -> std::optional<CoreError> {
                           ExecCommand c;
                           c.kind = ExecCommand::Kind::BuildAccelerationStructures;
                           std::optional<CoreError> err;
                           for (auto id : blas) {
                             auto o = g.lookup(g.blases, id, err);
                             if (err) return err;
                             c.built_blas.push_back(o);
                           }
                           for (auto id : tlas) {
                             auto o = g.lookup(g.tlases, id, err);
                             if (err) return err;
                             o->built = true;  // counts as built for bind groups made from now on
                             c.built_tlas.push_back(o);
                           }
                           enc.commands.push_back(std::move(c));
                           return std::nullopt;
                         });
}

// ---------------------------------------------------------------- passes

namespace {

std::optional<CoreError> begin_pass(Global& g, CommandEncoderId e, const char* op, const std::string& label, bool& valid) {
  EncoderAccess a = access_encoder(g, e);
  if (!a.refusal) {
    if (auto f = g.take_fault(op)) a.refusal = *f;
  }
  if (a.refusal) {
    valid = false;
    g.write_log_with([&](LogText& t) { t << op << ' ' << e << " '" << label << "' -> refused: " << a.refusal->message; });
    return a.refusal;
  }
  a.encoder->state = EncoderState::Locked;
  valid = true;
  g.write_log_with([&](LogText& t) { t << op << ' ' << e << " '" << label << '\''; });
  return std::nullopt;
}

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
  return "?";
}

// Validation of a finished pass: the first problem becomes the encoder's
// deferred error, wrapped with the pass label.
// A draw's range is first..first+count in 32-bit indices; a sum past 2^32 - 1
// is a range whose end lies below its start (the count wrapped) or past the
// last index.
bool draw_range_fits(std::uint64_t first, std::uint64_t count) { return first + count <= 0xFFFF'FFFFull; }

std::optional<CoreError> draw_range(const char* what, std::uint64_t first, std::uint64_t count) {
  if (draw_range_fits(first, count)) return std::nullopt;
  return validation_error(std::string("Draw ") + what + " range starting at " + std::to_string(first) + " with count " +
                          std::to_string(count) + " ends before its start or past 4294967295");
}

// `attachment_size`: the render pass's attachment size (width, height), which
// bounds the scissor rectangle; none for a compute pass.
// Every group of the pipeline's layout must be set, with a bind group whose
// layout fits that slot (a device reads a misfit group as garbage).
std::optional<CoreError> groups_fit(const PipelineLayoutObj* layout, std::map<std::uint32_t, std::shared_ptr<BindGroupObj>>& groups) {
  if (layout == nullptr) return std::nullopt;
  for (std::uint32_t i = 0; i < layout->groups.size(); ++i) {
    if (!layout->groups[i]) continue;
    auto bg = groups.find(i);
    if (bg == groups.end() || !bg->second) return validation_error("Bind group at index " + std::to_string(i) + " is not set");
    if (!group_layouts_compatible(*bg->second->layout, *layout->groups[i])) {
      return validation_error("Bind group at index " + std::to_string(i) + " is incompatible with the pipeline's layout for that group");
    }
  }
  return std::nullopt;
}

std::optional<CoreError> validate_pass(Global& g, DeviceObj& dev, const PassCommandList& cmds, bool render,
                                       std::vector<std::shared_ptr<ObjectBase>>& keep,
                                       std::optional<Extent3d> attachment_size = std::nullopt) {
  using Op = PassCommand::Op;
  std::shared_ptr<RenderPipelineObj> rp;
  std::shared_ptr<ComputePipelineObj> cp;
  std::map<std::uint32_t, std::shared_ptr<BindGroupObj>> groups;
  std::map<std::uint32_t, bool> vertex_slots;
  bool index_bound = false;
  bool statistics_open = false;
  // Readiness found for the current pipeline, groups and buffers (bit 0:
  // draws, bit 1: indexed draws, bit 2: dispatches); a state change clears
  // it, so a run of draws checks the bindings once.
  unsigned ready = 0;
  std::optional<CoreError> err;
  auto indirect = [&](std::uint64_t raw, std::uint64_t offset, std::uint64_t stride) -> std::optional<CoreError> {
    auto b = g.lookup(g.buffers, BufferId{raw}, err);
    if (err) return err;
    keep.push_back(b);
    if ((b->desc.usage & buffer_usage::INDIRECT) == 0) return validation_error("Indirect buffer usage lacks INDIRECT");
    if (offset % 4 != 0) return validation_error("Indirect offset must be a multiple of 4");
    if (offset + stride > b->desc.size) return validation_error("Indirect arguments lie past the buffer's end");
    return std::nullopt;
  };
  auto ready_to_draw = [&](bool indexed) -> std::optional<CoreError> {
    if (!rp) return validation_error("Render pipeline must be set");
    for (std::uint32_t s = 0; s < rp->vertex_buffer_count; ++s) {
      if (!vertex_slots[s]) return validation_error("Vertex buffer slot " + std::to_string(s) + " is required but not set");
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
  PassCommand unpacked;
  for (std::size_t at = 0; at < cmds.size(); ++at) {
    const PassCommand* whole = cmds.whole(at);
    if (!whole) unpacked = cmds[at];
    const PassCommand& c = whole ? *whole : unpacked;
    if (c.op == Op::SetPipeline || c.op == Op::SetBindGroup || c.op == Op::SetVertexBuffer || c.op == Op::SetIndexBuffer) ready = 0;
    switch (c.op) {
      case Op::SetPipeline:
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
        if (c.object == 0) {
          groups.erase(index);
          break;
        }
        auto bg = g.lookup(g.bind_groups, BindGroupId{c.object}, err);
        if (err) return err;
        keep.push_back(bg);
        if (c.offsets.size() != bg->layout->dynamic_count) {
          return validation_error("Bind group " + std::to_string(index) + " expects " + std::to_string(bg->layout->dynamic_count) +
                                  " dynamic offsets, got " + std::to_string(c.offsets.size()));
        }
        for (std::uint32_t o : c.offsets) {
          if (o % dev.limits.min_uniform_buffer_offset_alignment != 0) return validation_error("Dynamic offset " + std::to_string(o) + " is not aligned to 256");
        }
        groups[index] = bg;
        break;
      }
      case Op::SetImmediates: {
        const std::uint64_t end = c.args[0] + 4ull * c.offsets.size();
        const std::uint32_t limit = rp && rp->layout ? rp->layout->immediate_size : cp && cp->layout ? cp->layout->immediate_size : 0;
        if (c.args[0] % 4 != 0) return validation_error("Immediate data offset must be a multiple of 4");
        if (end > limit) return validation_error("Immediate data range 0.." + std::to_string(end) + " exceeds the layout's " + std::to_string(limit) + " bytes");
        break;
      }
      case Op::SetVertexBuffer:
        if (c.args[0] >= dev.limits.max_vertex_buffers) return validation_error("Vertex buffer slot is out of range");
        if (c.object == 0) {
          vertex_slots[static_cast<std::uint32_t>(c.args[0])] = false;
          break;
        } else {
          auto b = g.lookup(g.buffers, BufferId{c.object}, err);
          if (err) return err;
          keep.push_back(b);
          if ((b->desc.usage & buffer_usage::VERTEX) == 0) return validation_error("Vertex buffer usage lacks VERTEX");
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
        index_bound = true;
        break;
      }
      case Op::Draw:
      case Op::DrawIndexed: {
        const bool indexed = c.op == Op::DrawIndexed;
        if (auto x = draw_range(indexed ? "index" : "vertex", c.args[2], c.args[0])) return x;
        if (auto x = draw_range("instance", c.args[indexed ? 4 : 3], c.args[1])) return x;
        const unsigned bit = indexed ? 2u : 1u;
        if ((ready & bit) == 0) {
          if (auto x = ready_to_draw(indexed)) return x;
          ready |= bit;
        }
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
        const std::uint64_t w = attachment_size ? attachment_size->width : 0, h = attachment_size ? attachment_size->height : 0;
        if (c.args[0] + c.args[2] > w || c.args[1] + c.args[3] > h) {
          return validation_error("Scissor rectangle at " + std::to_string(c.args[0]) + "," + std::to_string(c.args[1]) +
                                  " of size " + std::to_string(c.args[2]) + "x" + std::to_string(c.args[3]) +
                                  " does not lie within the attachments of size " + std::to_string(w) + "x" + std::to_string(h));
        }
        break;
      }
      case Op::SetBlendConstant:
        if (std::any_of(c.floats.begin(), c.floats.begin() + 4, [](float v) { return std::isnan(v); })) {
          return validation_error("Blend constant components must not be NaN");
        }
        break;
      case Op::DrawIndexedIndirect:
      case Op::MultiDrawIndirect:
      case Op::MultiDrawIndexedIndirect: {
        const bool indexed = c.op != Op::MultiDrawIndirect;
        if (auto x = ready_to_draw(indexed)) return x;
        const std::uint64_t count = c.op == Op::DrawIndexedIndirect ? 1 : c.args[1];
        if (auto x = indirect(c.object, c.args[0], count * (indexed ? 20 : 16))) return x;
        break;
      }
      case Op::MultiDrawIndirectCount:
      case Op::MultiDrawIndexedIndirectCount: {
        if ((dev.features.native & feature::MULTI_DRAW_INDIRECT_COUNT) == 0) return validation_error("Draws with a count buffer need MULTI_DRAW_INDIRECT_COUNT");
        const bool indexed = c.op == Op::MultiDrawIndexedIndirectCount;
        if (auto x = ready_to_draw(indexed)) return x;
        if (auto x = indirect(c.object, c.args[0], c.args[2] * (indexed ? 20 : 16))) return x;
        if (auto x = indirect(c.object2, c.args[1], 4)) return x;
        break;
      }
      case Op::Dispatch:
        if (!cp) return validation_error("Compute pipeline must be set");
        for (int i = 0; i < 3; ++i) {
          if (c.args[i] > dev.limits.max_compute_workgroups_per_dimension) {
            return validation_error("Each dimension of the dispatch (" + std::to_string(c.args[i]) + ") must not exceed " +
                                    std::to_string(dev.limits.max_compute_workgroups_per_dimension));
          }
        }
        if ((ready & 4u) == 0) {
          if (auto x = groups_fit(cp->layout.get(), groups)) return x;
          ready |= 4u;
        }
        skip_run(at, Op::Dispatch, [max = dev.limits.max_compute_workgroups_per_dimension](const CompactPassCommand& d) {
          return d.args[0] <= max && d.args[1] <= max && d.args[2] <= max;
        });
        break;
      case Op::DispatchIndirect:
        if (!cp) return validation_error("Compute pipeline must be set");
        if (auto x = groups_fit(cp->layout.get(), groups)) return x;
        if (auto x = indirect(c.object, c.args[0], 12)) return x;
        break;
      case Op::WriteTimestamp: {
        if ((dev.features.native & feature::TIMESTAMP_QUERY_INSIDE_PASSES) == 0) return validation_error("Timestamps inside passes need TIMESTAMP_QUERY_INSIDE_PASSES");
        auto q = g.lookup(g.query_sets, QuerySetId{c.object}, err);
        if (err) return err;
        keep.push_back(q);
        if (q->desc.type != QueryType::Timestamp) return validation_error("Query set is not a timestamp query set");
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
        if (!statistics_open) return validation_error("No pipeline-statistics query is active in this pass");
        statistics_open = false;
        break;
      default:
        break;
    }
  }
  if (statistics_open) return validation_error("The pass ends with its pipeline-statistics query still active");
  for (auto& [i, bg] : groups) {
    if (bg) keep.push_back(bg);
  }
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
  if (!valid || ended) {
    CoreError e = pass_state_error(op(), ended ? EncoderStateError::Ended : EncoderStateError::Invalid);
    g.write_log(op() + " '" + label + "' -> refused");
    ended = true;
    return e;
  }
  ended = true;
  auto it = g.encoders.entries.find(encoder_id.raw);
  if (it == g.encoders.entries.end() || !it->second.object) {
    g.write_log(op() + " '" + label + "' -> refused: encoder gone");
    return pass_state_error(op(), EncoderStateError::Invalid);
  }
  auto enc = it->second.object;
  if (enc->state != EncoderState::Locked) {
    g.write_log(op() + " '" + label + "' -> refused: not locked");
    return pass_state_error(op(), EncoderStateError::Unlocked);
  }
  enc->state = EncoderState::Recording;
  auto dev = g.find(g.devices, enc->device);
  ExecCommand c;
  c.text = label;
  std::optional<CoreError> err = dev ? finish(*dev, c) : std::optional<CoreError>(invalid_id_error(to_string(enc->device)));
  if (err) {
    g.write_log(op() + " '" + label + "' -> deferred error: " + err->message);
    if (!enc->deferred_error) {
      enc->deferred_error = validation_error("In a " + std::string(kind) + ", label = '" + label + "'", std::move(*err));
    }
  } else {
    g.write_log_with([&](LogText& t) { t << kind << "::end '" << label << '\''; });
    if (!enc->deferred_error) enc->commands.push_back(std::move(c));
  }
  return std::nullopt;
}

}  // namespace

std::pair<ComputePassState, std::optional<CoreError>> Core::command_encoder_begin_compute_pass(CommandEncoderId e,
                                                                                               const ComputePassDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  ComputePassState pass;
  pass.encoder = e;
  pass.label = desc.label;
  pass.timestamp_writes = desc.timestamp_writes;
  auto err = begin_pass(g, e, "command_encoder_begin_compute_pass", desc.label, pass.valid);
  if (pass.valid) pass.commands = g.pass_store->take();
  return {std::move(pass), err};
}

std::pair<RenderPassState, std::optional<CoreError>> Core::command_encoder_begin_render_pass(CommandEncoderId e,
                                                                                             const RenderPassDescriptor& desc) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  RenderPassState pass;
  pass.encoder = e;
  pass.descriptor = desc;
  auto err = begin_pass(g, e, "command_encoder_begin_render_pass", desc.label, pass.valid);
  if (pass.valid) pass.commands = g.pass_store->take();
  return {std::move(pass), err};
}

// The log has its own lock: no global lock.
CoreError Core::refuse_pass_command(bool ended, PassCommand::Op op, const char* kind) {
  CoreError e = pass_state_error(std::string(kind) + "::" + op_name(op), ended ? EncoderStateError::Ended : EncoderStateError::Invalid);
  g_->write_log(std::string(kind) + "::" + op_name(op) + " -> refused: " + e.source->message);
  return e;
}

namespace {
std::optional<CoreError> timestamp_set(Global& g, const std::optional<TimestampWrites>& tw, ExecCommand& c) {
  if (!tw) return std::nullopt;
  std::optional<CoreError> err;
  c.timestamp_set = g.lookup(g.query_sets, tw->query_set, err);
  if (err) return err;
  if (c.timestamp_set->desc.type != QueryType::Timestamp) return validation_error("Timestamp writes need a timestamp query set");
  for (auto idx : {tw->beginning_of_pass_write_index, tw->end_of_pass_write_index}) {
    if (idx && *idx >= c.timestamp_set->desc.count) return validation_error("Timestamp write index " + std::to_string(*idx) + " is out of range");
  }
  c.timestamp_writes = tw;
  c.keep.push_back(c.timestamp_set);
  return std::nullopt;
}
}  // namespace

std::optional<CoreError> Core::compute_pass_end(ComputePassState& pass) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  return end_pass(g, pass.encoder, pass.valid, pass.ended, "ComputePass", pass.label,
                  [&](DeviceObj& dev, ExecCommand& c) -> std::optional<CoreError> {
                    c.kind = ExecCommand::Kind::ComputePass;
                    if (auto e = timestamp_set(g, pass.timestamp_writes, c)) return e;
                    if (auto e = validate_pass(g, dev, pass.commands, false, c.keep)) return e;
                    c.pass_commands = std::move(pass.commands);
                    return std::nullopt;
                  });
}

std::optional<CoreError> Core::render_pass_end(RenderPassState& pass) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  const RenderPassDescriptor& d = pass.descriptor;
  return end_pass(g, pass.encoder, pass.valid, pass.ended, "RenderPass", d.label,
                  [&](DeviceObj& dev, ExecCommand& c) -> std::optional<CoreError> {
                    c.kind = ExecCommand::Kind::RenderPass;
                    std::optional<CoreError> err;
                    if (d.color_attachments.size() > dev.limits.max_color_attachments) return validation_error("Too many colour attachments");
                    std::optional<Extent3d> extent;
                    std::optional<std::uint32_t> samples;  // of the attachments (resolve targets have one)
                    auto attach = [&](TextureViewId id, std::shared_ptr<TextureViewObj>& out, bool resolve = false) -> std::optional<CoreError> {
                      out = g.lookup(g.views, id, err);
                      if (err) return err;
                      if (out->texture->destroyed) return validation_error(to_string(id) + " belongs to a destroyed texture");
                      if ((out->texture->desc.usage & texture_usage::RENDER_ATTACHMENT) == 0) {
                        return validation_error(to_string(id) + " lacks RENDER_ATTACHMENT usage");
                      }
                      if (out->mip_count != 1) return validation_error("Attachment views must have one mip level");
                      Extent3d e{out->texture->mip_width(out->base_mip), out->texture->mip_height(out->base_mip), 1};
                      if (extent && !(*extent == e)) return validation_error("Attachments have differing sizes");
                      extent = e;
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
                        if (v->texture->desc.sample_count == 1) return validation_error("A resolve target needs a multisampled attachment");
                        if (r->texture->desc.sample_count != 1) return validation_error("A resolve target must not be multisampled");
                        if (r->format != v->format) return validation_error("A resolve target must have its attachment's format");
                        c.colour_attachments.back()->resolve = r;
                      }
                      if (slot->load == LoadOpKind::Clear) {
                        c.clears.push_back({v, encode_clear_texel(v->format, slot->clear_value, false, 0.0f, 0),
                                            clear_write_mask(v->format, false, false), ClearValue{slot->clear_value}});
                      }
                    }
                    if (d.depth_stencil_attachment) {
                      any = true;
                      const auto& ds = *d.depth_stencil_attachment;
                      std::shared_ptr<TextureViewObj> v;
                      if (auto e = attach(ds.view, v)) return e;
                      const FormatFacts f = format_facts(v->format);
                      c.depth_attachment = ExecCommand::Attachment{v, nullptr};
                      c.depth_read_only = ds.depth_read_only || !ds.depth_load;
                      c.stencil_read_only = ds.stencil_read_only || !ds.stencil_load;
                      if (!f.has_depth && !f.has_stencil) return validation_error("Depth-stencil attachment needs a depth or stencil format");
                      if (f.has_depth && !ds.depth_read_only && !ds.depth_load) return validation_error("Depth operations are required for a writable depth aspect");
                      const bool clear_depth = f.has_depth && ds.depth_load == LoadOpKind::Clear;
                      if (clear_depth && std::isnan(ds.depth_clear_value)) return validation_error("Depth clear value must not be NaN");
                      const bool clear_stencil = f.has_stencil && ds.stencil_load == LoadOpKind::Clear;
                      if (clear_depth || clear_stencil) {
                        c.clears.push_back({v,
                                            encode_clear_texel(v->format, Color{}, clear_depth, ds.depth_clear_value,
                                                               clear_stencil ? ds.stencil_clear_value : 0),
                                            clear_write_mask(v->format, clear_depth, clear_stencil),
                                            ClearValue{Color{}, ds.depth_clear_value, ds.stencil_clear_value, clear_depth,
                                                       clear_stencil}});
                      }
                    }
                    if (!any) return validation_error("A render pass needs at least one attachment");
                    if (d.occlusion_query_set) {
                      auto q = g.lookup(g.query_sets, *d.occlusion_query_set, err);
                      if (err) return err;
                      if (q->desc.type != QueryType::Occlusion) return validation_error("Occlusion query set has the wrong type");
                      c.keep.push_back(q);
                    }
                    if (auto e = timestamp_set(g, d.timestamp_writes, c)) return e;
                    if (auto e = validate_pass(g, dev, pass.commands, true, c.keep, extent)) return e;
                    c.pass_commands = std::move(pass.commands);
                    return std::nullopt;
                  });
}

std::pair<CommandBufferId, std::optional<CoreError>> Core::command_encoder_finish(CommandEncoderId e, const std::string& label) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto it = g.encoders.entries.find(e.raw);
  std::shared_ptr<CommandEncoderObj> enc;
  std::string enc_label = label;
  if (it == g.encoders.entries.end() || !it->second.object) {
    err = encoder_state_error(EncoderStateError::Invalid);
    if (it != g.encoders.entries.end() && enc_label.empty()) enc_label = it->second.label;
  } else {
    enc = it->second.object;
    if (enc_label.empty()) enc_label = enc->label;
    if (auto f = g.take_fault("command_encoder_finish")) err = *f;
    else if (enc->state == EncoderState::Locked) err = encoder_state_error(EncoderStateError::Locked);
    else if (enc->state == EncoderState::Ended) err = encoder_state_error(EncoderStateError::Ended);
    else if (enc->deferred_error) err = enc->deferred_error;
    else if (enc->debug_depth != 0) err = validation_error("Debug group stack is not empty at finish (" + std::to_string(enc->debug_depth) + " open)");
    else if (auto dev = g.find(g.devices, enc->device); dev && dev->lost) err = device_lost_error("Parent device is lost");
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
  cb->commands = std::move(enc->commands);
  cb->store = g.pass_store;
  g.register_object(g.command_buffers, id, cb, enc_label);
  g.write_log_with([&](LogText& t) { t << "command_encoder_finish " << e << " -> " << id; });
  return {id, std::nullopt};
}

// ---------------------------------------------------------------- compaction

std::optional<CoreError> Core::blas_prepare_compact_async(BlasId id, CompactCallback callback) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = g.lookup(g.blases, id, err);
  std::shared_ptr<DeviceObj> dev;
  if (b) dev = device_of(g, b->device, err);
  if (!err) err = g.take_fault("blas_prepare_compact_async");
  if (!err && (b->desc.flags & BLAS_ALLOW_COMPACTION) == 0) err = validation_error(to_string(id) + " was not created with ALLOW_COMPACTION");
  if (!err && b->state == CompactState::NotBuilt) err = validation_error(to_string(id) + " has not been built yet");
  if (!err && b->state != CompactState::Built) err = validation_error(to_string(id) + " is already being or has been prepared for compaction");
  if (err) {
    g.write_log("blas_prepare_compact_async " + to_string(id) + " -> error: " + err->message);
    return err;
  }
  b->state = CompactState::Preparing;
  b->compact_callback = std::move(callback);
  dev->pending_compactions.push_back(b);
  g.write_log("blas_prepare_compact_async " + to_string(id) + " -> pending");
  return std::nullopt;
}

fw::Expected<bool, CoreError> Core::blas_ready_for_compaction(BlasId id) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto b = g.lookup(g.blases, id, err);
  if (err) return fw::unexpected(*err);
  return b->state == CompactState::Ready;
}

Core::CreatedBlas Core::queue_compact_blas(QueueId queue, BlasId blas) {
  Global& g = *g_;
  std::lock_guard<std::mutex> lock(g.mutex);
  std::optional<CoreError> err;
  auto q = g.lookup(g.queues, queue, err);
  auto b = g.lookup(g.blases, blas, err);
  if (!err) err = g.take_fault("queue_compact_blas");
  if (!err && b->state != CompactState::Ready) err = validation_error(to_string(blas) + " is not ready for compaction");
  if (err) {
    BlasId id = g.register_invalid<BlasObj, ObjectKind::Blas>(g.blases, "");
    g.write_log("queue_compact_blas " + to_string(blas) + " -> " + to_string(id) + " invalid: " + err->message);
    return {id, std::nullopt, err};
  }
  BlasId id;
  auto nb = g.make(g.blases, id, b->label);
  nb->device = b->device;
  nb->desc = b->desc;
  nb->state = CompactState::Compacted;
  nb->handle = 0x1000'0000ull + id.raw % (1ull << 32) * 0x100;
  g.register_object(g.blases, id, nb, b->label);
  g.write_log("queue_compact_blas " + to_string(blas) + " -> " + to_string(id));
  return {id, nb->handle, std::nullopt};
}

}  // namespace kelvo::gpu_core
