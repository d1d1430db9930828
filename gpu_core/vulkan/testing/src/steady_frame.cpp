/*
 * Builds a fixed set of GPU objects once and then replays the same frame over them. The
 * constructor makes the buffers, textures, pipelines and reusable descriptors; run writes fresh
 * numbers, records a render pass, a compute pass and the copies, submits them and waits. Errors
 * from the calls in run are counted and the frame carries on. Since run ends with a wait, the two
 * read functions afterwards see a finished frame.
 */
#include "kelvo/gpu_core/testing/steady_frame.hpp"

#include <cstring>

namespace kelvo::gpu_core::testing {

namespace {

// Place is 16 bytes, matching both the four uniform floats and the 16-byte binding in draw_group_.
// The quad lies at depth 0.5, in front of the depth clear value of 1.0.
constexpr const char* DRAW_SHADERS = R"(
struct Place { offset: vec2<f32>, pad: vec2<f32> }
@group(0) @binding(0) var<uniform> place: Place;
@vertex fn vs(@location(0) p: vec2<f32>) -> @builtin(position) vec4<f32> {
  return vec4<f32>(p + place.offset, 0.5, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.5, 0.25, 1.0); }
)";

// Each workgroup adds one. A frame clears the buffer and dispatches one workgroup directly and one
// indirectly, so counter[0] ends at 2.
constexpr const char* TICK_SHADER = R"(
@group(0) @binding(0) var<storage, read_write> counter: array<u32, 4>;
@compute @workgroup_size(1) fn tick() { counter[0] = counter[0] + 1u; }
)";

// Where the indirect buffer keeps each command's numbers (bytes).
constexpr std::uint64_t INDEXED_ARGS = 0;  // index count, instances, first index, base vertex, first instance
// Directly behind the five 4-byte arguments of the indexed draw. In indirect_values_ this is word
// 5, and DISPATCH_ARGS is word 8; the 12 words together fill the 48 bytes.
constexpr std::uint64_t DRAW_COUNT = 20;   // one u32
constexpr std::uint64_t DISPATCH_ARGS = 32;  // x, y, z
constexpr std::uint64_t INDIRECT_BYTES = 48;
// The read-back buffer: the storage buffer's 16 bytes, then four timestamps.
constexpr std::uint64_t STORAGE_BYTES = 16;
// Four 64-bit values. They are copied to byte 64 of the read-back buffer and end at byte 96, well
// before the colour texels at 256.
constexpr std::uint64_t TIMESTAMP_BYTES = 32;
// With SIZE at 64 this is 256 + 16384 = 16640 bytes.
constexpr std::uint64_t READ_BACK_BYTES = 256 + SteadyFrame::SIZE * SteadyFrame::SIZE * 4;
constexpr std::uint64_t COLOUR_COPY_AT = 256;
// The quad's place moves through slots of its uniform buffer, one a frame:
// its bind group never equals one the core still keeps (kept groups go
// after eight idle submissions), so each frame's is made anew, as a
// renderer's groups over buffers it made that frame are.
constexpr std::uint64_t PLACE_SLOTS = 64;
// Uniform binding offsets must be aligned, and 256 is WebGPU's default alignment, so each slot is
// a valid offset although only 16 bytes of it are bound.
constexpr std::uint64_t PLACE_STRIDE = 256;
// A renderer makes hundreds of small writes a frame: more than the core
// keeps lists of anything for.
constexpr std::uint64_t PLACE_WRITES = 100;

}  // namespace

SteadyFrame::SteadyFrame(std::shared_ptr<Core> core) : core_(std::move(core)) {
  using namespace buffer_usage;
  AdapterId adapter = core_->request_adapter({}).value();
  const Features features = core_->adapter_features(adapter);
  // Asks for all the adapter's features and its full limits, so the optional parts of the frame
  // run wherever the adapter offers them.
  auto dq = core_->adapter_request_device(adapter, DeviceDescriptor{"steady", features, core_->adapter_limits(adapter)});
  device_ = dq->first;
  queue_ = dq->second;
  // These two flags settle the frame's shape for good: run leaves out the counted draw or the
  // timestamp resolve when its flag is false.
  counted_draws_ = (features.native & feature::MULTI_DRAW_INDIRECT_COUNT) != 0;
  timestamps_ = (features.webgpu & feature::TIMESTAMP_QUERY) != 0;

  auto texture = [&](TextureFormat format, std::uint32_t usage) {
    TextureDescriptor d;
    d.size = {SIZE, SIZE, 1};
    d.format = format;
    d.usage = usage;
    return core_->device_create_texture(device_, d).id;
  };
  // sRGB: a clear value that does not round-trip through the device's clear
  // command, so the clear takes the texel-copy path.
  colour_ = texture(TextureFormat::Rgba8UnormSrgb, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC);
  depth_ = texture(TextureFormat::Depth32Float, texture_usage::RENDER_ATTACHMENT);
  colour_view_ = core_->texture_create_view(colour_, {}).id;
  depth_view_ = core_->texture_create_view(depth_, {}).id;

  auto buffer = [&](const char* label, std::uint64_t size, std::uint32_t usage) {
    return core_->device_create_buffer(device_, BufferDescriptor{label, size, usage, false}).id;
  };
  uniforms_ = buffer("place", PLACE_SLOTS * PLACE_STRIDE, UNIFORM | COPY_DST);
  // Four corners of two floats make 32 bytes, and six 16-bit indices make 12.
  vertices_ = buffer("quad", 32, VERTEX | COPY_DST);
  indices_ = buffer("quad indices", 12, INDEX | COPY_DST);
  indirect_ = buffer("indirect", INDIRECT_BYTES, INDIRECT | COPY_DST);
  storage_ = buffer("counter", STORAGE_BYTES, STORAGE | COPY_SRC | COPY_DST);
  // Queries resolve into a buffer of their own, because WebGPU allows a MAP_READ buffer no other
  // usage than COPY_DST; a copy then brings them to read_back_.
  resolve_ = buffer("timestamps", 256, QUERY_RESOLVE | COPY_SRC);
  read_back_ = buffer("read back", READ_BACK_BYTES, COPY_DST | MAP_READ);
  const float quad[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  // Two triangles that share the diagonal from corner 0 to corner 2.
  const std::uint16_t quad_indices[6] = {0, 1, 2, 0, 2, 3};
  (void)core_->queue_write_buffer(queue_, vertices_, 0, std::as_bytes(std::span(quad)));
  (void)core_->queue_write_buffer(queue_, indices_, 0, std::as_bytes(std::span(quad_indices)));
  if (timestamps_) timestamps_set_ = core_->device_create_query_set(device_, QuerySetDescriptor{"frame times", QueryType::Timestamp, 4}).id;

  ShaderModuleId draw_module = core_->device_create_shader_module(device_, ShaderModuleDescriptor{"draw", DRAW_SHADERS, {}}).id;
  BindGroupLayoutId draw_layout =
      core_->device_create_bind_group_layout(device_, {"place", {BindGroupLayoutEntry{0, 1, BindingKind::UniformBuffer}}}).id;
  RenderPipelineDescriptor rp;
  rp.label = "quad";
  rp.layout = core_->device_create_pipeline_layout(device_, PipelineLayoutDescriptor{"quad", {draw_layout}, 0}).id;
  rp.vertex = ProgrammableStage{draw_module, "vs"};
  rp.fragment = ProgrammableStage{draw_module, "fs"};
  rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
  // The draws of a frame overlap at the same depth. LessEqual lets the later ones pass too, where
  // Less would reject them after the first.
  rp.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::LessEqual, {}};
  rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8UnormSrgb});
  draw_pipeline_ = core_->device_create_render_pipeline(device_, rp).id;

  BindGroupLayoutId tick_layout =
      core_->device_create_bind_group_layout(device_, {"counter", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer}}}).id;
  ShaderModuleId tick_module = core_->device_create_shader_module(device_, ShaderModuleDescriptor{"tick", TICK_SHADER, {}}).id;
  tick_pipeline_ = core_->device_create_compute_pipeline(
                            device_, ComputePipelineDescriptor{"tick", core_->device_create_pipeline_layout(device_, {"tick", {tick_layout}, 0}).id,
                                                               ProgrammableStage{tick_module, "tick"}})
                       .id;

  draw_group_ = BindGroupDescriptor{"place", draw_layout, {}};
  // The offset of 0 is only a start value: run overwrites it with the frame's slot before each
  // use.
  draw_group_.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{uniforms_, 0, 16}}}});
  tick_group_ = BindGroupDescriptor{"counter", tick_layout, {}};
  tick_group_.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{storage_}}}});

  render_pass_.label = "quads";
  render_pass_.color_attachments.push_back(ColorAttachment{colour_view_, std::nullopt, std::nullopt, LoadOpKind::Clear, Color{0.2, 0.3, 0.4, 1.0}});
  render_pass_.depth_stencil_attachment = DepthStencilAttachment{depth_view_, LoadOpKind::Clear, 1.0f, StoreOp::Store};
  compute_pass_.label = "ticks";
  if (timestamps_) {
    // The render pass writes queries 0 and 1 and the compute pass 2 and 3, so the set of four is
    // filled without overlap.
    render_pass_.timestamp_writes = TimestampWrites{timestamps_set_, 0, 1};
    compute_pass_.timestamp_writes = TimestampWrites{timestamps_set_, 2, 3};
  }
  uniform_values_.assign(4, 0.0f);
  // Six indices from the start, one draw counted; one workgroup.
  indirect_values_ = {6, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0};
}

SteadyFrame::~SteadyFrame() = default;

// Plays one frame and returns the number of refused calls. A refusal does not stop the frame:
// later calls still run and may be refused in consequence, so one cause can count more than once.
int SteadyFrame::run(std::vector<CoreError>* errors) {
  using Op = PassCommand::Op;
  int refused = 0;
  auto note = [&](std::optional<CoreError>&& e) {
    if (!e) return;
    ++refused;
    if (errors) errors->push_back(std::move(*e));
  };
  // A frame's numbers change: the writes are not the same bytes each frame.
  ++frame_number_;
  // Steps through 0 to 0.07 and starts again after eight frames, so two frames in a row never
  // write the same value.
  uniform_values_[0] = static_cast<float>(frame_number_ % 8) * 0.01f;
  // The remainder is taken first: frame 65 gives slot 1 and so byte offset 256.
  const std::uint64_t place = frame_number_ % PLACE_SLOTS * PLACE_STRIDE;
  draw_group_.entries[0].resource.buffers[0].offset = place;
  for (std::uint64_t w = 0; w < PLACE_WRITES; ++w) {
    // Starts at the frame's own slot and wraps round. The 100 writes reach all 64 slots and the
    // first 36 of them twice; the bytes are the same each time, so the order does not matter.
    const std::uint64_t slot = (place / PLACE_STRIDE + w) % PLACE_SLOTS;
    note(core_->queue_write_buffer(queue_, uniforms_, slot * PLACE_STRIDE, std::as_bytes(std::span(uniform_values_))));
  }
  // The indirect numbers go through staging memory.
  if (auto staged = core_->queue_create_staging_buffer(queue_, INDIRECT_BYTES)) {
    // The memory has to be filled before the next call, which hands the staging buffer over by its
    // id.
    std::memcpy(staged->memory.data(), indirect_values_.data(), INDIRECT_BYTES);
    note(core_->queue_write_staging_buffer(queue_, indirect_, 0, staged->id));
  } else {
    note(std::optional<CoreError>(std::move(staged.error())));
  }

  auto draw_group = core_->device_create_bind_group(device_, draw_group_);
  note(std::move(draw_group.error));
  auto tick_group = core_->device_create_bind_group(device_, tick_group_);
  note(std::move(tick_group.error));

  auto encoder = core_->device_create_command_encoder(device_, CommandEncoderDescriptor{});
  note(std::move(encoder.error));
  const CommandEncoderId e = encoder.id;
  // Recorded before the passes so that the counter starts each frame at zero; without it the count
  // would grow from frame to frame.
  note(core_->command_encoder_clear_buffer(e, storage_, 0, std::nullopt));

  auto [pass, begun] = core_->command_encoder_begin_render_pass(e, render_pass_);
  note(std::move(begun));
  auto draw = [&](PassCommand c) { note(core_->render_pass_record(pass, std::move(c))); };
  draw(PassCommand{Op::SetPipeline, draw_pipeline_.raw});
  draw(PassCommand{Op::SetBindGroup, draw_group.id.raw, 0, {0}});
  draw(PassCommand{Op::SetVertexBuffer, vertices_.raw, 0, {0, 0, 32}});
  draw(PassCommand{Op::SetIndexBuffer, indices_.raw, 0, {static_cast<std::uint64_t>(IndexFormat::Uint16), 0, 12}});
  PassCommand viewport{Op::SetViewport};
  viewport.floats = {0, 0, static_cast<float>(SIZE), static_cast<float>(SIZE), 0, 1};
  draw(std::move(viewport));
  draw(PassCommand{Op::SetScissorRect, 0, 0, {0, 0, SIZE, SIZE}});
  // The first three corners make one triangle; the indexed draws that follow cover the whole quad.
  draw(PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0}});
  draw(PassCommand{Op::DrawIndexed, 0, 0, {6, 1, 0, 0, 0}});
  draw(PassCommand{Op::DrawIndexedIndirect, indirect_.raw, 0, {INDEXED_ARGS}});
  // Arguments and count come from the same buffer, at bytes 0 and 20. The count stored there is 1,
  // which is also the maximum given here.
  if (counted_draws_) draw(PassCommand{Op::MultiDrawIndexedIndirectCount, indirect_.raw, indirect_.raw, {INDEXED_ARGS, DRAW_COUNT, 1}});
  note(core_->render_pass_end(pass));

  auto [compute, compute_begun] = core_->command_encoder_begin_compute_pass(e, compute_pass_);
  note(std::move(compute_begun));
  auto dispatch = [&](PassCommand c) { note(core_->compute_pass_record(compute, std::move(c))); };
  dispatch(PassCommand{Op::SetPipeline, tick_pipeline_.raw});
  dispatch(PassCommand{Op::SetBindGroup, tick_group.id.raw, 0, {0}});
  dispatch(PassCommand{Op::Dispatch, 0, 0, {1, 1, 1}});
  dispatch(PassCommand{Op::DispatchIndirect, indirect_.raw, 0, {DISPATCH_ARGS}});
  // Both passes must be ended before the copies, which are encoder commands and not allowed inside
  // a pass.
  note(core_->compute_pass_end(compute));

  note(core_->command_encoder_copy_buffer_to_buffer(e, storage_, 0, read_back_, 0, STORAGE_BYTES));
  if (timestamps_) {
    // Comes after both passes, since they write the four queries that it resolves.
    note(core_->command_encoder_resolve_query_set(e, timestamps_set_, 0, 4, resolve_, 0));
    note(core_->command_encoder_copy_buffer_to_buffer(e, resolve_, 0, read_back_, 64, TIMESTAMP_BYTES));
  }
  note(core_->command_encoder_copy_texture_to_buffer(e, TexelCopyTextureInfo{colour_},
                                                     TexelCopyBufferInfo{read_back_, {COLOUR_COPY_AT, SIZE * 4, SIZE}}, Extent3d{SIZE, SIZE, 1}));

  auto [commands, finished] = core_->command_encoder_finish(e, "");
  note(std::move(finished));
  note(core_->queue_submit(queue_, std::span(&commands, 1)).second);
  // Gives back the objects made for this frame, so a long run does not pile them up; those from
  // the constructor stay for the next one.
  core_->command_buffer_drop(commands);
  core_->command_encoder_drop(e);
  core_->bind_group_drop(draw_group.id);
  core_->bind_group_drop(tick_group.id);
  // The first field asks for a wait, so the device has finished the frame when run returns and its
  // buffers can be read.
  auto polled = core_->device_poll(device_, PollRequest{true, std::nullopt, std::nullopt});
  if (!polled) note(internal_error("the frame's waiting poll failed"));
  // The log keeps its slots: clearing it each frame keeps a long run from
  // growing it.
  core_->clear_call_log();
  return refused;
}

std::vector<std::byte> SteadyFrame::colour_texels() { return core_->debug_read_texture(colour_); }

std::vector<std::byte> SteadyFrame::read_back() { return core_->debug_read_buffer(read_back_); }

}  // namespace kelvo::gpu_core::testing
