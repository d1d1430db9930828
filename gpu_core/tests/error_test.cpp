/*
 * Checks how errors are built, classified and handed back. The first two tests treat CoreError as
 * a plain value, with its collections and source chains. The others provoke errors through a core:
 * failed creation, use of an invalid id, bad shaders, a lost device and refused requests. The
 * fixture's device has every feature its adapter offers, so tests that need a missing feature or
 * little memory create a software core of their own.
 */
#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;

class Errors : public CoreTest {};

TEST(ErrorValues, collections_take_the_most_severe_class_and_keep_members) {
  struct Case {
    std::vector<CoreError> members;
    ErrorClass expected;
  };
  // The rows show the order Validation, Internal, OutOfMemory, DeviceLost, from mild to severe. In
  // the last row the lost device is in the middle, so the result cannot simply be the class of the
  // first or last member.
  const Case cases[] = {
      {{validation_error("a"), validation_error("b")}, ErrorClass::Validation},
      {{validation_error("a"), internal_error("b")}, ErrorClass::Internal},
      {{internal_error("a"), out_of_memory_error("b")}, ErrorClass::OutOfMemory},
      {{out_of_memory_error("a"), device_lost_error("b"), validation_error("c")}, ErrorClass::DeviceLost},
  };
  for (const auto& c : cases) {
    CoreError e = error_collection(c.members);
    EXPECT_TRUE(e.is_collection());
    EXPECT_EQ(e.error_class, c.expected);
    EXPECT_EQ(e.members.size(), c.members.size());
    EXPECT_EQ(e.message, std::to_string(c.members.size()) + " errors");
  }
}

TEST(ErrorValues, source_chains_print_outermost_first) {
  CoreError e = validation_error("In a RenderPass", validation_error("Draw failed", out_of_memory_error("no memory")));
  EXPECT_EQ(e.full_text(), "In a RenderPass: Draw failed: no memory");
  // Both wrappers are made with validation_error, yet the class of the innermost cause passes up
  // through the two of them.
  EXPECT_EQ(e.error_class, ErrorClass::OutOfMemory);  // a wrapper keeps its cause's class
  EXPECT_EQ(pass_state_error("ComputePass::dispatch_workgroups", EncoderStateError::Ended).full_text(),
            "Pass command ComputePass::dispatch_workgroups was refused: Encoding must not have ended");
}

TEST_F(Errors, creation_errors_are_classified) {
  // The second argument limits this software core to less than the 4096 bytes asked for below, so
  // the failure does not depend on the machine's real memory.
  auto oom = Core::create_software({}, 1024);
  AdapterId a = oom->request_adapter({}).value();
  DeviceId d = oom->adapter_request_device(a, DeviceDescriptor{"small", {}, {}})->first;
  auto big = oom->device_create_buffer(d, BufferDescriptor{"big", 4096, COPY_DST, false});
  ASSERT_TRUE(big.error);
  EXPECT_EQ(big.error->error_class, ErrorClass::OutOfMemory);

  // A usage of 0 is refused as a validation error.
  auto invalid = core->device_create_buffer(device, BufferDescriptor{"none", 16, 0, false});
  ASSERT_TRUE(invalid.error);
  EXPECT_EQ(invalid.error->error_class, ErrorClass::Validation);
  EXPECT_FALSE(invalid.id.is_none());  // an id all the same

  auto bc = Core::create_software();
  AdapterId ba = bc->request_adapter({}).value();
  // The device is requested with an empty feature set, so compressed formats are not enabled on
  // it.
  DeviceId bd = bc->adapter_request_device(ba, DeviceDescriptor{"no features", {}, {}})->first;
  TextureDescriptor td;
  td.format = TextureFormat::Bc1RgbaUnorm;
  // 4 by 4 texels is one whole BC1 block, so the size is valid and the missing feature is the only
  // thing to refuse.
  td.size = {4, 4, 1};
  td.usage = texture_usage::TEXTURE_BINDING;
  auto t = bc->device_create_texture(bd, td);
  ASSERT_TRUE(t.error);
  EXPECT_EQ(t.error->message, "Texture format Bc1RgbaUnorm can't be used due to missing features");
}

TEST_F(Errors, invalid_ids_make_every_later_use_fail) {
  auto bad = core->device_create_buffer(device, BufferDescriptor{"bad", 16, 0, false});
  ASSERT_TRUE(bad.error);
  // Four bytes at offset 0 would fit the 16 bytes described, so the refusal comes from the id. The
  // failed creation still kept the label, which the message prints.
  auto write = core->queue_write_buffer(queue, bad.id, 0, filled(4, 1));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->kind, ErrorKind::InvalidId);
  EXPECT_EQ(write->message, "Buffer#1 with label 'bad' is invalid");
  EXPECT_TRUE(core->buffer_map_async(bad.id, MapMode::Read, 0, 4, nullptr));
  BindingResource res;
  res.buffers.push_back(BufferBinding{bad.id});
  auto bgl = core->device_create_bind_group_layout(device, BindGroupLayoutDescriptor{"l", {BindGroupLayoutEntry{0, 4, BindingKind::UniformBuffer}}});
  // The layout is valid; the error has kind InvalidId because of the buffer inside the entry,
  // which shows that nested ids are checked too.
  auto bg = core->device_create_bind_group(device, BindGroupDescriptor{"bg", bgl.id, {BindGroupEntry{0, res}}});
  ASSERT_TRUE(bg.error);
  EXPECT_EQ(bg.error->kind, ErrorKind::InvalidId);
}

TEST_F(Errors, bind_group_offsets_respect_the_pinned_256_byte_alignment) {
  EXPECT_EQ(core->device_limits(device).min_uniform_buffer_offset_alignment, 256u);
  BufferId u = buffer(1024, UNIFORM);
  auto bgl = core->device_create_bind_group_layout(device, BindGroupLayoutDescriptor{"l", {BindGroupLayoutEntry{0, 4, BindingKind::UniformBuffer}}});
  // The limit is 256: offsets 0 and 256 are multiples of it, 128 is not. Even the furthest range
  // ends at 256 + 64 = 320, well inside the 1024 bytes, so only alignment can fail.
  for (std::uint64_t offset : {0ull, 128ull, 256ull}) {
    BindingResource res;
    res.buffers.push_back(BufferBinding{u, offset, 64});
    auto bg = core->device_create_bind_group(device, BindGroupDescriptor{"bg", bgl.id, {BindGroupEntry{0, res}}});
    EXPECT_EQ(bg.error.has_value(), offset == 128) << offset;
  }
}

// A row without a kind expects the source to compile. A row without a location leaves the spans
// unchecked.
struct ShaderCase {
  const char* name;
  const char* source;
  std::optional<ShaderErrorKind> kind;
  std::optional<SourceLocation> location;
};

TEST_F(Errors, shader_module_errors_carry_their_kind_and_location) {
  // A location holds line, column, byte offset and length, with line and column counted from 1 and
  // the offset from 0. In the duplicate function row the second line begins at offset 10, so the
  // repeated name is at column 4 and offset 13. An unclosed brace is reported where it was opened,
  // not at the end of the source.
  const ShaderCase cases[] = {
      {"compiles", "@compute @workgroup_size(1) fn main() {}", std::nullopt, std::nullopt},
      {"unclosed brace", "fn a() {\n  let x = 1;\n", ShaderErrorKind::Parse, SourceLocation{1, 8, 7, 1}},
      {"stray paren", "fn a() {}\n)", ShaderErrorKind::Parse, SourceLocation{2, 1, 10, 1}},
      {"duplicate function", "fn a() {}\nfn a() {}", ShaderErrorKind::Validation, SourceLocation{2, 4, 13, 1}},
      {"bind group beyond limit", "@group(9) @binding(0) var<uniform> u: f32;", ShaderErrorKind::BindGroupLimit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{c.name, c.source, {}});
    ASSERT_EQ(m.error.has_value(), c.kind.has_value());
    // Ends the round for a source that compiled, since the checks below read the error.
    if (!m.error) continue;
    ASSERT_TRUE(m.error->shader);
    EXPECT_EQ(m.error->shader->kind, *c.kind);
    if (c.location) {
      ASSERT_EQ(m.error->shader->spans.size(), 1u);
      EXPECT_EQ(m.error->shader->spans[0], *c.location);
    }
  }
  auto plain = Core::create_software();
  AdapterId a = plain->request_adapter({}).value();
  // No features are requested here, so "enable f16" fails on this device whatever the fixture's
  // adapter offers.
  DeviceId d = plain->adapter_request_device(a, DeviceDescriptor{"no f16", {}, {}})->first;
  auto f16 = plain->device_create_shader_module(d, ShaderModuleDescriptor{"f16", "enable f16;\nfn a() {}", {}});
  ASSERT_TRUE(f16.error);
  EXPECT_EQ(f16.error->shader->kind, ShaderErrorKind::MissingFeatures);
  EXPECT_TRUE(f16.error->shader->spans.empty());

  // The source below is valid, so the failure can come only from the injected fault. A generation
  // error is classed as Internal, because the shader's author did nothing wrong.
  core->inject_fault("device_create_shader_module", shader_error(ShaderErrorKind::Generation, "backend code generation failed"));
  auto gen = core->device_create_shader_module(device, ShaderModuleDescriptor{"gen", "fn a() {}", {}});
  ASSERT_TRUE(gen.error);
  EXPECT_EQ(gen.error->error_class, ErrorClass::Internal);
}

TEST_F(Errors, device_loss_runs_the_last_callback_once_and_fails_later_work) {
  std::vector<std::string> calls;
  core->device_set_device_lost_callback(device, [&](DeviceLostReason, std::string m) { calls.push_back("first " + m); });
  // A device holds one lost callback: this one replaces the first, whose text must not appear in
  // calls.
  core->device_set_device_lost_callback(device, [&](DeviceLostReason r, std::string m) {
    calls.push_back("second " + m + (r == DeviceLostReason::Destroyed ? " destroyed" : " unknown"));
  });
  BufferId b = buffer(16, MAP_READ | COPY_DST);
  std::vector<bool> mapped;
  // The map is accepted and still pending when the device is lost. Its callback must then run with
  // an error, so that no caller waits forever.
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 16, [&](std::optional<CoreError> e) { mapped.push_back(!e); }));
  core->device_lose(device, DeviceLostReason::Unknown, "hang");
  // The second loss has no effect: calls still holds the one entry with "hang", and the map
  // callback is not run again.
  core->device_lose(device, DeviceLostReason::Unknown, "again");
  EXPECT_EQ(calls, std::vector<std::string>{"second hang unknown"});
  EXPECT_EQ(mapped, std::vector<bool>{false});

  auto created = core->device_create_buffer(device, BufferDescriptor{"late", 16, COPY_DST, false});
  ASSERT_TRUE(created.error);
  EXPECT_EQ(created.error->error_class, ErrorClass::DeviceLost);
  // Even an empty submission is refused, so the check on the device does not depend on there being
  // any work.
  auto submitted = core->queue_submit(queue, {});
  ASSERT_TRUE(submitted.second);
  EXPECT_EQ(submitted.second->error_class, ErrorClass::DeviceLost);
  auto polled = core->device_poll(device, {});
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error().kind, PollError::Kind::Device);
}

TEST_F(Errors, request_errors_are_returned) {
  // Setting every bit in both feature words asks for more than an adapter offers.
  auto refused = core->adapter_request_device(adapter, DeviceDescriptor{"too much", {~0ull, ~0ull}, {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.message, "Unsupported features were requested");
  Limits huge;
  huge.max_bind_groups = 64;
  EXPECT_FALSE(core->adapter_request_device(adapter, DeviceDescriptor{"limits", {}, huge}).has_value());
  EXPECT_FALSE(core->request_adapter(RequestAdapterOptions{PowerPreference::None, true, std::nullopt, false}).has_value());
  // The injected error comes back unchanged as the error of the returned value, so a test needs no
  // real window to see a failed surface.
  core->inject_fault("instance_create_surface", validation_error("no display"));
  auto s = core->instance_create_surface(SurfaceTarget{SurfaceTarget::Kind::Window, 1, std::nullopt});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "no display");
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
