/*
 * Tests how render and compute passes, and the resources they use, are translated for the core and
 * how their refusals are reported. Some tests convert a descriptor and inspect the result, others
 * record commands and read the call log or the recording handler. Encoder-state refusals are
 * reported at once under the name of the call, while an invalid copy waits until the encoder is
 * finished. Misuse such as an empty slice or too many layouts is fatal. Created objects stay
 * usable as objects even when the core refused them.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using gpu_core::TextureFormat;

// The software core records acceleration structures on an adapter that
// claims ray queries; the Vulkan run has them where its device does.
class PassesWithRayQueries : public ApiTest {
public:
  PassesWithRayQueries() : ApiTest(gpu_core::feature::EXPERIMENTAL_RAY_QUERY) {}
};

class Passes : public ApiTest {
public:
  // Gives a 4 x 4 texture with one layer that can be attached to a pass; the depth test passes its
  // own format, the others use the colour default.
  Texture target(TextureFormat format = TextureFormat::Rgba8Unorm) {
    TextureDescriptor d;
    d.size = {4, 4, 1};
    d.format = format;
    d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
    return device().create_texture(d);
  }

  // The descriptor takes the module by address, so the module is stored in the fixture before the
  // descriptor is filled. Another call replaces the stored module.
  RenderPipeline pipeline() {
    module.emplace(device().create_shader_module({"m", ShaderSourceKind::Wgsl, R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(); }
    )"}));
    RenderPipelineDescriptor d;
    d.label = "p";
    d.vertex.stage.module = &*module;
    // One colour target with default state, to go with the single colour attachment of the passes
    // that use this pipeline.
    d.fragment = FragmentState{ProgrammableStage{&*module}, {gpu_core::ColorTargetState{}}};
    return device().create_render_pipeline(d);
  }

  // Members of this class are destroyed before those of the base fixture, so the module goes while
  // the device still exists.
  std::optional<ShaderModule> module;
};

// A set flag means that the aspect is given load and store operations; an unset one leaves them
// out, which makes that aspect read-only.
struct AspectCase {
  bool depth_ops;
  bool stencil_ops;
};

TEST_F(Passes, depth_stencil_aspects_without_operations_are_read_only) {
  auto depth = target(TextureFormat::Depth24PlusStencil8);
  auto view = depth.create_view({});
  for (AspectCase c : {AspectCase{true, true}, {true, false}, {false, true}, {false, false}}) {
    // Adds a mark such as "1/0" (depth operations given, stencil operations not) to failures in
    // this round.
    SCOPED_TRACE(std::to_string(c.depth_ops) + "/" + std::to_string(c.stencil_ops));
    RenderPassDepthStencilAttachment a{&view, std::nullopt, std::nullopt};
    if (c.depth_ops) a.depth_ops = Operations<float>{LoadOpKind::Clear, 1.0f, StoreOp::Store};
    if (c.stencil_ops) a.stencil_ops = Operations<std::uint32_t>{LoadOpKind::Load, 0, StoreOp::Discard};
    auto core_a = to_core_depth_stencil(a);
    // Read-only is derived from missing operations and is not a setting of its own. With {true,
    // false}, depth is writable with load and store present, while stencil is read-only with both
    // absent.
    EXPECT_EQ(core_a.depth_read_only, !c.depth_ops);
    EXPECT_EQ(core_a.stencil_read_only, !c.stencil_ops);
    EXPECT_EQ(core_a.depth_load.has_value(), c.depth_ops);
    EXPECT_EQ(core_a.depth_store.has_value(), c.depth_ops);
    EXPECT_EQ(core_a.stencil_load.has_value(), c.stencil_ops);
    EXPECT_EQ(core_a.stencil_store.has_value(), c.stencil_ops);
    // Without depth operations there is no clear value to compare, so the case says nothing about
    // it.
    if (c.depth_ops) {
      EXPECT_EQ(core_a.depth_clear_value, 1.0f);
    }
    // The core accepts every combination.
    auto seen = install_recording_handler();
    // A new handler with an empty list is installed in each round, so a refusal is charged to the
    // combination that caused it.
    auto enc = device().create_command_encoder("enc");
    { auto pass = enc.begin_render_pass(RenderPassDescriptor{"depth", {}, a}); }
    (void)std::move(enc).finish();
    EXPECT_TRUE(seen->empty()) << (seen->empty() ? "" : seen->front());
  }
}

TEST_F(Passes, empty_colour_slot_keeps_its_index) {
  auto t = target();
  auto v = t.create_view({});
  RenderPassDescriptor d;
  // The position of a slot is the output location that the fragment shader writes to. If the gap
  // were closed up, the third attachment would move from index 2 to 1.
  d.color_attachments = {RenderPassColorAttachment{&v}, std::nullopt, RenderPassColorAttachment{&v}};
  auto core_d = to_core_render_pass(d);
  ASSERT_EQ(core_d.color_attachments.size(), 3u);
  EXPECT_TRUE(core_d.color_attachments[0].has_value());
  EXPECT_FALSE(core_d.color_attachments[1].has_value());
  EXPECT_EQ(core_d.color_attachments[2]->view, v.id());
}

TEST_F(Passes, draw_ranges_become_counts_and_firsts) {
  auto t = target();
  auto v = t.create_view({});
  auto p = pipeline();
  auto enc = device().create_command_encoder("enc");
  {
    auto pass = enc.begin_render_pass(RenderPassDescriptor{"p", {RenderPassColorAttachment{&v}}});
    pass.set_pipeline(p);
    // The arguments are a vertex range and an instance range: 3..9 becomes 6 vertices from 3, and
    // 0..1 becomes 1 instance from 0.
    pass.draw(3, 9, 0, 1);
  }
  // The block has closed the pass, as finishing requires. Clearing here leaves the log to the
  // submit, where the recorded draw is carried out.
  core().clear_call_log();
  queue().submit(std::move(enc).finish());
  // The space after "draw" keeps out log lines of calls whose names merely begin with that word.
  EXPECT_EQ(log_lines({"draw "}), std::vector<std::string>{"draw vertices=6 instances=1 first_vertex=3 first_instance=0"});
}

TEST_F(Passes, empty_index_or_vertex_slice_is_fatal_and_absent_vertex_slice_unbinds) {
  auto t = target();
  auto v = t.create_view({});
  auto b = buffer(64, gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::INDEX);
  auto enc = device().create_command_encoder("enc");
  auto pass = enc.begin_render_pass(RenderPassDescriptor{"p", {RenderPassColorAttachment{&v}}});
  // slice(0, 0) is itself valid; binding it is what fails. To leave a vertex slot empty the caller
  // passes no slice at all, as done below.
  EXPECT_FATAL(pass.set_index_buffer(b.slice(0, 0), IndexFormat::Uint16), "buffer slice can not be empty");
  EXPECT_FATAL(pass.set_vertex_buffer(0, b.slice(64, 0)), "buffer slice can not be empty");
  pass.set_vertex_buffer(0, std::nullopt);
  // This slice covers the buffer's 64 bytes and must be accepted after the two fatal calls, on the
  // same pass.
  pass.set_vertex_buffer(1, b.slice(0, 64));
}

TEST_F(Passes, refused_pass_command_carries_command_and_pass_label) {
  auto seen = install_recording_handler();
  auto t = target();
  auto v = t.create_view({});
  auto enc = device().create_command_encoder("enc");
  // Faults are keyed by entry point, so this one hits the beginning of the pass and not the
  // creation of the encoder.
  core().inject_fault("command_encoder_begin_render_pass", gpu_core::encoder_state_error(gpu_core::EncoderStateError::Invalid));
  {
    auto pass = enc.begin_render_pass(RenderPassDescriptor{"screenshot_to_screen_pass", {RenderPassColorAttachment{&v}}});
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_NE(seen->at(0).find("In CommandEncoder::begin_render_pass, label = 'screenshot_to_screen_pass'"),
              std::string::npos);
    // The draw is refused without a fault of its own, as its pass never began. Both reports carry
    // the pass label, which tells passes of one encoder apart.
    pass.draw(0, 3, 0, 1);
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_NE(seen->at(1).find("In RenderPass::draw, label = 'screenshot_to_screen_pass'"), std::string::npos);
  }
}

TEST_F(Passes, pass_identifiers_are_consecutive_across_kinds) {
  auto t = target();
  auto v = t.create_view({});
  auto enc = device().create_command_encoder("enc");
  // Each pass below lives in its own block, because the first has to end before the encoder can
  // begin another.
  std::uint64_t first = 0, second = 0;
  { auto c = enc.begin_compute_pass({"c"}); first = c.identifier(); }
  { auto r = enc.begin_render_pass(RenderPassDescriptor{"r", {RenderPassColorAttachment{&v}}}); second = r.identifier(); }
  // The variable starts at 0, so this also shows that an identifier was assigned. The exact value
  // is left open; what counts is that the render pass gets the next number after the compute pass.
  EXPECT_GE(first, 1u);
  EXPECT_EQ(second, first + 1);
}

TEST_F(Passes, encoder_state_refusal_is_reported_at_once_without_label) {
  auto seen = install_recording_handler();
  auto b = buffer(64, gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::COPY_DST);
  auto enc = device().create_command_encoder("enc");
  {
    auto pass = enc.begin_compute_pass({"busy"});
    // The encoder is locked while its pass is open. The copy from 0..16 to 32..48 stays inside the
    // 64 bytes, so its bounds are not what is being refused.
    enc.copy_buffer_to_buffer(b, 0, b, 32, 16);
    ASSERT_EQ(seen->size(), 1u);
    // The line break right after the call name in the searched text proves that no label follows
    // it.
    EXPECT_NE(seen->front().find("In CommandEncoder::copy_buffer_to_buffer\n"), std::string::npos);
  }
}

TEST_F(Passes, out_of_range_copy_comes_out_at_finish_under_the_encoder_label) {
  auto seen = install_recording_handler();
  auto b = buffer(64, gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::COPY_DST);
  auto enc = device().create_command_encoder("uploads");
  // The destination would end at 60 + 16 = 76 in a 64-byte buffer. Unlike a command on a locked
  // encoder, this one is silent when it is recorded.
  enc.copy_buffer_to_buffer(b, 0, b, 60, 16);
  EXPECT_TRUE(seen->empty());
  core().clear_call_log();
  auto cb = std::move(enc).finish();
  ASSERT_EQ(seen->size(), 1u);
  // The report names the encoder as a whole and not the copy, so the label is the caller's main
  // hint to the place.
  EXPECT_NE(seen->front().find("In a CommandEncoder, label = 'uploads'"), std::string::npos);
  // The encoder id is dropped at once after finishing.
  EXPECT_EQ(log_lines({"command_encoder_drop"}).size(), 1u);
  // The command buffer still carries its action list although finishing reported an error.
  EXPECT_TRUE(cb.actions());
}

TEST_F(PassesWithRayQueries, tlas_slots_raise_the_lowest_unchanged_index) {
  if (adapter_lacks(gpu_core::feature::EXPERIMENTAL_RAY_QUERY)) GTEST_SKIP() << "the adapter has no ray queries";
  auto tlas = device().create_tlas({"tlas", 4});
  EXPECT_EQ(tlas.slots().size(), 4u);
  EXPECT_EQ(tlas.lowest_unmodified(), 0u);
  // The arguments are start and end, so 2 and 4 give two slots.
  EXPECT_EQ(tlas.slots_mut(2, 5 - 1).size(), 2u);
  (void)tlas.slots_mut(0, 4);
  EXPECT_EQ(tlas.lowest_unmodified(), 4u);
  (void)tlas.slots_mut(0, 3);
  // The mark follows the highest end handed out: it is 4 after 0..4, and the later, shorter 0..3
  // must not pull it back to 3.
  EXPECT_EQ(tlas.lowest_unmodified(), 4u);
}

TEST_F(PassesWithRayQueries, acceleration_structure_refusals_share_one_label) {
  if (adapter_lacks(gpu_core::feature::EXPERIMENTAL_RAY_QUERY)) GTEST_SKIP() << "the adapter has no ray queries";
  auto seen = install_recording_handler();
  auto tlas = device().create_tlas({"tlas", 4});
  // The calls take a list of pointers, so the structure has to outlive them.
  const Tlas* list[] = {&tlas};
  auto enc = device().create_command_encoder("as");
  {
    // The open pass locks the encoder, which makes it refuse both calls below.
    auto pass = enc.begin_compute_pass({"busy"});
    enc.build_acceleration_structures({}, list);
    enc.note_acceleration_structures_built({}, list);
  }
  ASSERT_EQ(seen->size(), 2u);
  // The two different calls are reported under one operation name, so a report alone does not tell
  // which of them was refused.
  for (const auto& s : *seen) {
    EXPECT_NE(s.find("In CommandEncoder::build_acceleration_structures_unsafe_tlas\n"), std::string::npos);
  }
}

TEST_F(Passes, pipeline_layout_bind_group_limit) {
  auto layout = device().create_bind_group_layout({"l", {}});
  // The same layout is repeated nine times, as the limit concerns the number of slots and not
  // distinct layouts.
  PipelineLayoutDescriptor d{"pl", std::vector<const BindGroupLayout*>(9, &layout)};
  EXPECT_FATAL((void)device().create_pipeline_layout(d), "Bind group layout count 9 exceeds device bind group limit 8");
  d.bind_group_layouts.resize(8);
  // A null entry marks an unused slot and still counts towards the eight, so this descriptor sits
  // exactly at the limit.
  d.bind_group_layouts[3] = nullptr;
  (void)device().create_pipeline_layout(d);
}

TEST_F(Passes, dummy_shader_source_is_fatal_and_parse_errors_are_kept) {
  // A dummy source is fatal, whereas source text that does not parse is reported and still yields
  // a module that carries the messages.
  EXPECT_FATAL((void)device().create_shader_module({"dummy", ShaderSourceKind::Dummy}), "found `ShaderSource::Dummy`");
  auto seen = install_recording_handler();
  auto bad = device().create_shader_module({"bad", ShaderSourceKind::Wgsl, "fn main( {"});
  // The parse failure shows up twice: as a message with a location on the module, and as one error
  // for the handler.
  ASSERT_EQ(bad.compilation_info().messages.size(), 1u);
  EXPECT_TRUE(bad.compilation_info().messages[0].location.has_value());
  EXPECT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Device::create_shader_module, label = 'bad'"), std::string::npos);
  // This module is made with the same handler in place, and its empty message list shows that
  // nothing is carried over from the bad one.
  auto good = device().create_shader_module({"good", ShaderSourceKind::Wgsl, "@compute @workgroup_size(1) fn main() {}"});
  EXPECT_TRUE(good.compilation_info().messages.empty());
}

TEST_F(Passes, query_set_label_is_not_reported_and_descriptor_kept) {
  auto seen = install_recording_handler();
  core().inject_fault("device_create_query_set", gpu_core::validation_error("refused"));
  auto q = device().create_query_set({"timings", gpu_core::QueryType::Timestamp, 6});
  // The count comes from the descriptor kept by the front end, so it is right even though the core
  // refused the query set.
  EXPECT_EQ(q.count(), 6u);
  ASSERT_EQ(seen->size(), 1u);
  // The label 'timings' was given, yet the line ends directly after the call name.
  EXPECT_NE(seen->front().find("In Device::create_query_set\n"), std::string::npos);
}

TEST_F(Passes, texture_keeps_descriptor_without_label_and_view_formats) {
  TextureDescriptor d;
  d.label = "albedo";
  d.size = {8, 4, 1};
  d.mip_level_count = 2;
  d.format = TextureFormat::Rgba8Unorm;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
  d.view_formats = {TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgba8Unorm};
  auto t = device().create_texture(d);
  // The kept descriptor loses the label and the view formats given above, so callers cannot read
  // them back from the texture; size, mip count and format remain.
  EXPECT_TRUE(t.descriptor().label.empty());
  EXPECT_TRUE(t.descriptor().view_formats.empty());
  EXPECT_EQ(t.size(), (Extent3d{8, 4, 1}));
  EXPECT_EQ(t.descriptor().mip_level_count, 2u);
  EXPECT_EQ(t.format(), TextureFormat::Rgba8Unorm);
}

}  // namespace
}  // namespace kelvo::gpu_api::testing

namespace kelvo::gpu_api::testing {
namespace {

using BindGroups = ApiTest;

TEST_F(BindGroups, array_members_are_taken_in_entry_order) {
  if (adapter_lacks(gpu_core::feature::TEXTURE_BINDING_ARRAY)) GTEST_SKIP() << "the adapter has no binding arrays";
  using gpu_core::BindGroupLayoutEntry;
  using gpu_core::BindingKind;
  // The last field of an entry is its array length: 2 for binding 0 and 1 for binding 1, matching
  // the buffers supplied below.
  auto layout = device().create_bind_group_layout(
      {"arrays", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer, false, 2},
                  BindGroupLayoutEntry{1, 4, BindingKind::StorageBuffer, false, 1}}});
  auto a = buffer(256, gpu_core::buffer_usage::STORAGE);
  auto b = buffer(256, gpu_core::buffer_usage::STORAGE);
  auto c = buffer(256, gpu_core::buffer_usage::COPY_DST);  // lacks the storage usage
  auto seen = install_recording_handler();
  BindGroupDescriptor d;
  d.label = "materials";
  d.layout = &layout;
  // Binding 0 takes two buffers and binding 1 the third. If the arrays were cut at the wrong
  // place, the blame below would not fall on the buffer of binding 1.
  d.entries.push_back({0, {std::vector<BufferBinding>{{&a}, {&b}}}});
  d.entries.push_back({1, {std::vector<BufferBinding>{{&c}}}});
  (void)device().create_bind_group(d);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Device::create_bind_group, label = 'materials'"), std::string::npos);
  // Naming the id of c ties the refusal to that one member and not just to the bind group.
  EXPECT_NE(seen->front().find(gpu_core::to_string(c.id()) + " lacks the usage"), std::string::npos);
  // Only the faulty member is exchanged; b may serve both bindings. The handler's count staying at
  // 1 shows that the second attempt was accepted.
  d.entries[1] = {1, {std::vector<BufferBinding>{{&b}}}};
  (void)device().create_bind_group(d);
  EXPECT_EQ(seen->size(), 1u);
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
