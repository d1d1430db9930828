// Pipeline layouts against shaders: layouts derived for pipelines made
// without one, explicit layouts checked against the bindings the entry
// points use, and bind groups checked against the slot they are used in.

#include <string>
#include <vector>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;
using Op = PassCommand::Op;
// Bits of the visibility mask in a layout entry, with the values WebGPU gives its shader stages.
// They combine with `|`: an entry seen by the vertex and fragment stages carries 1 | 2 = 3.
constexpr std::uint32_t VERTEX_BIT = 1, FRAGMENT_BIT = 2, COMPUTE_BIT = 4;

// `a` uses group 0 (uniform 0, read-only storage 2) and group 2 (read-write
// storage 1); group 1 and `unused` belong only to `b`.
constexpr const char* TWO_ENTRIES_WGSL = R"(
struct Params { scale: u32, bias: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(2) var<storage, read> input: array<u32>;
@group(2) @binding(1) var<storage, read_write> output: array<u32>;
@group(1) @binding(0) var<storage, read_write> other: array<u32>;
@group(0) @binding(5) var<uniform> unused: vec4<f32>;
@compute @workgroup_size(4) fn a(@builtin(global_invocation_id) id: vec3<u32>) {
  output[id.x] = input[id.x] * params.scale + params.bias;
}
@compute @workgroup_size(1) fn b() { other[0] = u32(unused.x); }
)";

// The vertex and the fragment stage share the uniform; only the fragment
// stage samples.
constexpr const char* SHARED_RENDER_WGSL = R"(
@group(0) @binding(0) var<uniform> tint: vec4<f32>;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var smp: sampler;
@vertex fn vs(@location(0) p: vec2<f32>) -> @builtin(position) vec4<f32> { return vec4<f32>(p * tint.w, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return tint * textureSampleLevel(tex, smp, vec2<f32>(0.5), 0.0); }
)";

// Every kind of binding a compute entry point can use, for checks of
// explicit layouts.
constexpr const char* ALL_KINDS_WGSL = R"(
@group(0) @binding(0) var<uniform> u: vec4<u32>;
@group(0) @binding(1) var<storage, read> ro: array<u32>;
@group(0) @binding(2) var<storage, read_write> rw: array<u32>;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var smp: sampler;
@group(1) @binding(2) var img: texture_storage_2d<rgba8unorm, write>;
@compute @workgroup_size(1) fn main() {
  let t = textureSampleLevel(tex, smp, vec2<f32>(0.0), 0.0);
  textureStore(img, vec2<i32>(0), t);
  rw[0] = u.x + ro[0];
}
)";

// Fixture whose helpers build one object each on the shared device. `module`, `group_layout` and
// `pipeline_layout` expect success and return a bare id; `compute` and `buffer_group` hand back
// the whole result, because tests also use them for objects that must be refused.
class PipelineLayouts : public CoreTest {
public:
  ShaderModuleId module(const char* wgsl) {
    auto r = core->device_create_shader_module(device, ShaderModuleDescriptor{"", wgsl});
    // EXPECT rather than ASSERT, since the ASSERT macros need a function returning void. After a
    // failure the id is still returned and the test runs on, so an error reported here explains
    // the ones that follow it.
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // Without `layout` the pipeline derives its own from the bindings `entry` uses. The shader
  // module is created anew on each call, so two pipelines made from one source come from two
  // modules.
  Created<ComputePipelineId> compute(const char* wgsl, const char* entry, std::optional<PipelineLayoutId> layout = std::nullopt) {
    return core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"", layout, ProgrammableStage{module(wgsl), entry}});
  }

  BindGroupLayoutId group_layout(std::vector<BindGroupLayoutEntry> entries) {
    auto r = core->device_create_bind_group_layout(device, BindGroupLayoutDescriptor{"", std::move(entries)});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // The position in `groups` is the group index, and nullopt keeps a slot empty without moving the
  // later ones: {l, nullopt, l2} puts l2 at index 2.
  PipelineLayoutId pipeline_layout(std::vector<std::optional<BindGroupLayoutId>> groups) {
    auto r = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"", std::move(groups), 0});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // A bind group of `layout` with one buffer of `usage` per binding.
  Created<BindGroupId> buffer_group(BindGroupLayoutId layout, std::vector<std::pair<std::uint32_t, std::uint32_t>> bindings) {
    BindGroupDescriptor d{"", layout, {}};
    // The usage given for a binding decides whether its buffer suits the kind the layout asks for.
    // At 256 bytes the buffers are larger than the fixed-size bindings here need (`Params` takes
    // 8, a vec4 takes 16), so size is not what gets a group refused.
    for (auto [binding, usage] : bindings) {
      d.entries.push_back(BindGroupEntry{binding, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{buffer(256, usage)}}}});
    }
    return core->device_create_bind_group(device, d);
  }

  // Records one dispatch of `pipeline` with these groups (index, group) and
  // returns the error of finishing the encoder, if any.
  std::optional<CoreError> dispatch_error(ComputePipelineId pipeline, std::vector<std::pair<std::uint32_t, BindGroupId>> groups) {
    // Recording is expected to succeed even when a group is missing or does not fit the pipeline.
    // Such mistakes surface when the encoder is finished, which is why that error alone is
    // returned.
    CommandEncoderId e = encoder();
    auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{""});
    EXPECT_FALSE(err);
    EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.raw}));
    // The group's id is the command's object and the slot index travels in the argument list.
    // Slots the caller does not name stay unset, which is how a test provokes a missing group.
    for (auto [index, group] : groups) EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, group.raw, 0, {index}}));
    EXPECT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {1, 1, 1}}));
    EXPECT_FALSE(core->compute_pass_end(pass));
    auto [cb, finish_err] = core->command_encoder_finish(e, "");
    // Encoder and command buffer are dropped whether or not finishing failed. Nothing is
    // submitted, so the dispatch is validated but does not run.
    core->command_encoder_drop(e);
    core->command_buffer_drop(cb);
    return finish_err;
  }
};

// Examines the derived layout from two sides: which bind groups can be created on it, and which
// groups made on explicit layouts the pipeline accepts in its slot 0.
TEST_F(PipelineLayouts, a_derived_layout_holds_exactly_the_bindings_its_entry_point_uses) {
  auto p = compute(TWO_ENTRIES_WGSL, "a");
  ASSERT_FALSE(p.error) << p.error->message;
  auto g0 = core->compute_pipeline_get_bind_group_layout(p.id, 0);
  auto g2 = core->compute_pipeline_get_bind_group_layout(p.id, 2);
  ASSERT_FALSE(g0.error);
  ASSERT_FALSE(g2.error);
  // Binding 5 of group 0 belongs to `b` only: a group with it does not fit.
  EXPECT_TRUE(buffer_group(g0.id, {{0, UNIFORM}, {2, STORAGE}, {5, UNIFORM}}).error);
  // Both binding numbers are right here, so the refusal can come only from binding 0, where a
  // buffer with STORAGE usage alone meets a uniform entry.
  EXPECT_TRUE(buffer_group(g0.id, {{0, STORAGE}, {2, STORAGE}}).error) << "binding 0 is a uniform buffer";
  auto group0 = buffer_group(g0.id, {{0, UNIFORM}, {2, STORAGE}});
  auto group2 = buffer_group(g2.id, {{1, STORAGE}});
  ASSERT_FALSE(group0.error) << group0.error->message;
  ASSERT_FALSE(group2.error) << group2.error->message;
  // Slot 1 is left unset although it lies between two used ones. Finishing without an error shows
  // that a gap in the derived layout asks for no group.
  EXPECT_FALSE(dispatch_error(p.id, {{0, group0.id}, {2, group2.id}}));
  // Group 1 is not used by `a`: nothing must be bound there, but both used
  // groups must.
  auto missing = dispatch_error(p.id, {{0, group0.id}});
  // Must stop the test when there is no error, because the next line dereferences the optional.
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->full_text().find("Bind group at index 2 is not set"), std::string::npos) << missing->full_text();

  // Explicit layouts equal to the derived ones fit the pipeline as well; any
  // difference in kind, visibility or binding number does not.
  struct Row {
    const char* what;
    // An entry with a dynamic offset has to come first, since the loop below looks only at
    // entries[0] when it decides how many offsets to pass.
    std::vector<BindGroupLayoutEntry> entries;
    // Must match `entries` in binding numbers and usages, so that the group is valid on its own
    // layout and only the comparison with the pipeline can fail. The row that moves binding 2 to 3
    // therefore moves it here too.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> buffers;
    bool fits;
  };
  // Each row after the first changes one property of the equal layout. Fitting a slot means
  // equality, not sufficiency: read-write storage and wider visibility are refused here, although
  // a shader accepts both from an explicit pipeline layout, as
  // explicit_layouts_must_hold_every_binding_the_shader_uses shows.
  const std::vector<Row> rows{
      {"equal", {{0, COMPUTE_BIT, BindingKind::UniformBuffer}, {2, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer}}, {{0, UNIFORM}, {2, STORAGE}}, true},
      {"read-write storage", {{0, COMPUTE_BIT, BindingKind::UniformBuffer}, {2, COMPUTE_BIT, BindingKind::StorageBuffer}}, {{0, UNIFORM}, {2, STORAGE}}, false},
      {"wider visibility", {{0, COMPUTE_BIT | FRAGMENT_BIT, BindingKind::UniformBuffer}, {2, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer}}, {{0, UNIFORM}, {2, STORAGE}}, false},
      {"other binding number", {{0, COMPUTE_BIT, BindingKind::UniformBuffer}, {3, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer}}, {{0, UNIFORM}, {3, STORAGE}}, false},
      {"dynamic offset", {{0, COMPUTE_BIT, BindingKind::UniformBuffer, true}, {2, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer}}, {{0, UNIFORM}, {2, STORAGE}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto group = buffer_group(group_layout(row.entries), row.buffers);
    ASSERT_FALSE(group.error) << group.error->message;
    // Spelled out instead of calling `dispatch_error`, which has no way to pass dynamic offsets.
    CommandEncoderId e = encoder();
    auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{""});
    ASSERT_FALSE(err);
    ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, p.id.raw}));
    // One zero offset if the layout has a dynamic entry, otherwise none, so the offset count
    // agrees with the group and cannot be the reason for an error. The parentheses matter: they
    // mean count and value, while braces would list two elements.
    std::vector<std::uint32_t> offsets(row.entries[0].has_dynamic_offset ? 1 : 0, 0);
    ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}, offsets}));
    // Slot 2 gets the group already shown to fit, which leaves slot 0 as the only possible cause
    // of an incompatibility.
    ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, group2.id.raw, 0, {2}}));
    ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {1, 1, 1}}));
    ASSERT_FALSE(core->compute_pass_end(pass));
    auto [cb, finish_err] = core->command_encoder_finish(e, "");
    core->command_encoder_drop(e);
    core->command_buffer_drop(cb);
    // `!finish_err` is true when finishing succeeded, so it compares directly with `fits`.
    EXPECT_EQ(!finish_err, row.fits) << (finish_err ? finish_err->full_text() : "fits");
    // Looking for the word keeps a row from passing on an unrelated error, such as a group that is
    // not set.
    if (finish_err) { EXPECT_NE(finish_err->full_text().find("incompatible"), std::string::npos) << finish_err->full_text(); }
  }
}

// Covers what a pipeline returns when asked for a group layout: a derived group, an unused one in
// a gap, an index past the end, the slots of an explicit layout, and a pipeline whose creation
// failed.
TEST_F(PipelineLayouts, group_layouts_of_a_pipeline_are_handed_out_under_fresh_ids) {
  auto derived = compute(TWO_ENTRIES_WGSL, "a");
  ASSERT_FALSE(derived.error);
  auto first = core->compute_pipeline_get_bind_group_layout(derived.id, 0);
  auto second = core->compute_pipeline_get_bind_group_layout(derived.id, 0);
  ASSERT_FALSE(first.error);
  ASSERT_FALSE(second.error);
  // Asking twice for the same group yields two ids for equal layouts, so ids must not be compared
  // to find out whether layouts match.
  EXPECT_NE(first.id, second.id);
  // A group of one id fits where the other's layout sits.
  auto group0 = buffer_group(second.id, {{0, UNIFORM}, {2, STORAGE}});
  auto group2 = buffer_group(core->compute_pipeline_get_bind_group_layout(derived.id, 2).id, {{1, STORAGE}});
  EXPECT_FALSE(dispatch_error(derived.id, {{0, group0.id}, {2, group2.id}}));
  // Dropping every id handed out for group 0 must leave the pipeline's own layout intact; the
  // request after the drops checks that it can still be served.
  core->bind_group_layout_drop(first.id);
  core->bind_group_layout_drop(second.id);
  EXPECT_TRUE(core->compute_pipeline_get_bind_group_layout(derived.id, 0).id.raw != 0);

  // An unused group below the highest used one is empty; past the last used
  // group there is none.
  auto gap = core->compute_pipeline_get_bind_group_layout(derived.id, 1);
  ASSERT_FALSE(gap.error) << gap.error->message;
  // The gap's layout is a real one with no entries, so a bind group without entries can be created
  // on it.
  EXPECT_FALSE(core->device_create_bind_group(device, BindGroupDescriptor{"", gap.id, {}}).error);
  // Entry point `a` uses groups 0 and 2, so valid indices run from 0 to 2 and 3 is the first one
  // refused.
  auto past = core->compute_pipeline_get_bind_group_layout(derived.id, 3);
  ASSERT_TRUE(past.error);
  EXPECT_NE(past.error->message.find("Invalid group index 3"), std::string::npos);
  // A failed request still returns an id, but one the core reports as invalid.
  EXPECT_FALSE(core->is_valid(ObjectKind::BindGroupLayout, past.id.raw));

  // An explicit layout hands out its own groups; its empty slots are errors.
  BindGroupLayoutId l = group_layout({{0, COMPUTE_BIT, BindingKind::UniformBuffer}, {2, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer},
                                      {5, COMPUTE_BIT, BindingKind::UniformBuffer}});
  BindGroupLayoutId l2 = group_layout({{1, COMPUTE_BIT, BindingKind::StorageBuffer}});
  // Slot 1 is empty and binding 5 of slot 0 is not used by `a`. The pipeline is still made,
  // because an explicit layout only has to cover what the entry point uses.
  auto explicit_p = compute(TWO_ENTRIES_WGSL, "a", pipeline_layout({l, std::nullopt, l2}));
  ASSERT_FALSE(explicit_p.error) << explicit_p.error->message;
  auto own = core->compute_pipeline_get_bind_group_layout(explicit_p.id, 0);
  ASSERT_FALSE(own.error);
  // Binding 5 is required here because the explicit layout lists it, whereas the layout derived
  // for the same entry point refuses a group that has it.
  EXPECT_FALSE(buffer_group(own.id, {{0, UNIFORM}, {2, STORAGE}, {5, UNIFORM}}).error);
  // Differs from the derived case, where the unused group 1 came back as an empty layout. An
  // explicit slot left at nullopt has no layout to return.
  EXPECT_TRUE(core->compute_pipeline_get_bind_group_layout(explicit_p.id, 1).error);

  // An invalid pipeline gives an invalid layout id with an error.
  auto bad = compute(TWO_ENTRIES_WGSL, "missing");
  ASSERT_TRUE(bad.error);
  auto from_bad = core->compute_pipeline_get_bind_group_layout(bad.id, 0);
  EXPECT_TRUE(from_bad.error);
  EXPECT_FALSE(core->is_valid(ObjectKind::BindGroupLayout, from_bad.id.raw));
}

// Derives a layout from two stages that share a binding, then uses one bind group with both the
// derived and an equivalent explicit pipeline.
TEST_F(PipelineLayouts, render_stages_sharing_a_binding_see_it_together) {
  RenderPipelineDescriptor rp;
  const ShaderModuleId m = module(SHARED_RENDER_WGSL);
  // No entry point is named for either stage. The module has exactly one vertex and one fragment
  // function, so the choice is unambiguous.
  rp.vertex = ProgrammableStage{m};
  rp.fragment = ProgrammableStage{m};
  // One vertex is two 32-bit floats, hence the stride of 8 bytes, and feeds `p` at location 0.
  rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
  rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
  auto derived = core->device_create_render_pipeline(device, rp);
  ASSERT_FALSE(derived.error) << derived.error->message;
  auto g0 = core->render_pipeline_get_bind_group_layout(derived.id, 0);
  ASSERT_FALSE(g0.error);
  // Only group 0 is used, so index 1 is already past the end and not an empty gap.
  EXPECT_TRUE(core->render_pipeline_get_bind_group_layout(derived.id, 1).error);

  // The explicit layout the derivation must equal: the uniform seen by both
  // stages, the texture and sampler by the fragment stage only.
  const std::vector<BindGroupLayoutEntry> want{{0, VERTEX_BIT | FRAGMENT_BIT, BindingKind::UniformBuffer},
                                               {1, FRAGMENT_BIT, BindingKind::Texture},
                                               {2, FRAGMENT_BIT, BindingKind::Sampler}};
  // The same descriptor is used again with nothing but the layout changed, so any difference
  // between the two pipelines comes from the layout.
  rp.layout = pipeline_layout({group_layout(want)});
  auto explicit_p = core->device_create_render_pipeline(device, rp);
  ASSERT_FALSE(explicit_p.error) << explicit_p.error->message;

  // Drawing with a group made on the derived layout in the explicit
  // pipeline proves the two layouts equal.
  TextureDescriptor td;
  td.size = {4, 4, 1};
  td.usage = texture_usage::TEXTURE_BINDING | texture_usage::RENDER_ATTACHMENT;
  const TextureId tex = core->device_create_texture(device, td).id;
  // Made on the derived layout, so the derived pipeline is the plain case in the loop below and
  // the explicit pipeline is the one that puts equality to the test.
  BindGroupDescriptor bd{"", g0.id, {}};
  // 16 bytes is exactly the size of `tint`, a vec4<f32>.
  bd.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{buffer(16, UNIFORM)}}}});
  BindingResource view{BindingResource::Kind::TextureView};
  view.views.push_back(core->texture_create_view(tex, {}).id);
  bd.entries.push_back(BindGroupEntry{1, view});
  BindingResource smp{BindingResource::Kind::Sampler};
  smp.samplers.push_back(core->device_create_sampler(device, SamplerDescriptor{}).id);
  bd.entries.push_back(BindGroupEntry{2, smp});
  auto group = core->device_create_bind_group(device, bd);
  ASSERT_FALSE(group.error) << group.error->message;
  const TextureId target = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT);
  // Three vertices of 8 bytes make 24, which is what the draw of 3 vertices reads.
  const BufferId vb = buffer(24, VERTEX);
  for (RenderPipelineId p : {derived.id, explicit_p.id}) {
    CommandEncoderId e = encoder();
    RenderPassDescriptor pd;
    pd.color_attachments.push_back(ColorAttachment{core->texture_create_view(target, {}).id, std::nullopt, std::nullopt,
                                                   LoadOpKind::Clear, Color{0, 0, 0, 0}});
    auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
    ASSERT_FALSE(err);
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, p.raw}));
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}}));
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetVertexBuffer, vb.raw, 0, {0, 0, 24}}));
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0}}));
    ASSERT_FALSE(core->render_pass_end(pass));
    submit({finish(e)});
  }
}

// With no layout given, derivation has to merge the bindings of both stages, and one entry cannot
// be a uniform and a storage buffer at once.
TEST_F(PipelineLayouts, stages_declaring_one_binding_differently_are_refused) {
  RenderPipelineDescriptor rp;
  rp.vertex = ProgrammableStage{module(R"(
@group(0) @binding(0) var<uniform> v: vec4<f32>;
@vertex fn vs() -> @builtin(position) vec4<f32> { return v; }
)")};
  // Group, binding number and type agree with the vertex stage; only the address space differs, so
  // that alone must cause the refusal.
  rp.fragment = ProgrammableStage{module(R"(
@group(0) @binding(0) var<storage, read> v: vec4<f32>;
@fragment fn fs() -> @location(0) vec4<f32> { return v; }
)")};
  rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
  auto p = core->device_create_render_pipeline(device, rp);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->kind, ErrorKind::Validation);
  EXPECT_NE(p.error->message.find("declared differently"), std::string::npos) << p.error->message;
}

TEST_F(PipelineLayouts, explicit_layouts_must_hold_every_binding_the_shader_uses) {
  // `good0` and `good1` mirror groups 0 and 1 of ALL_KINDS_WGSL exactly. The rows are variations
  // of them, so a change to the shader's bindings has to be repeated here.
  const std::vector<BindGroupLayoutEntry> good0{{0, COMPUTE_BIT, BindingKind::UniformBuffer},
                                                {1, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer},
                                                {2, COMPUTE_BIT, BindingKind::StorageBuffer}};
  const std::vector<BindGroupLayoutEntry> good1{{0, COMPUTE_BIT, BindingKind::Texture},
                                                {1, COMPUTE_BIT, BindingKind::Sampler},
                                                {2, COMPUTE_BIT, BindingKind::StorageTexture}};
  // Swaps the whole entry, so `replacement` must repeat the binding number. The list is taken by
  // value, which leaves `good0` and `good1` untouched for the other rows; a binding that is not
  // found returns the list unchanged.
  auto with = [](std::vector<BindGroupLayoutEntry> entries, std::uint32_t binding, BindGroupLayoutEntry replacement) {
    for (auto& e : entries) {
      if (e.binding == binding) e = replacement;
    }
    return entries;
  };
  auto without = [](std::vector<BindGroupLayoutEntry> entries, std::uint32_t binding) {
    std::erase_if(entries, [&](const BindGroupLayoutEntry& e) { return e.binding == binding; });
    return entries;
  };
  struct Row {
    const char* what;
    std::vector<BindGroupLayoutEntry> group0, group1;
    // When false, `group1` is ignored and the pipeline layout ends after group 0.
    bool group1_present;
    const char* error;  // null: accepted
  };
  // A layout may offer more than the shader needs: extra entries, wider visibility, or read-write
  // storage for a read-only variable. It may not offer less, so the reverse, read-only storage for
  // the read-write `rw`, is refused. Each failing row has one fault, and its text names the
  // variable or the rule concerned.
  const std::vector<Row> rows{
      {"exact", good0, good1, true, nullptr},
      {"extra entries are fine", [&] { auto v = good0; v.push_back({9, COMPUTE_BIT, BindingKind::UniformBuffer}); return v; }(), good1, true, nullptr},
      {"read-only storage bound read-write", with(good0, 1, {1, COMPUTE_BIT, BindingKind::StorageBuffer}), good1, true, nullptr},
      {"wider visibility", with(good0, 0, {0, COMPUTE_BIT | VERTEX_BIT, BindingKind::UniformBuffer}), good1, true, nullptr},
      {"group missing", good0, good1, false, "Binding 0 of group 1 ('tex', used by entry point 'main') has no bind group layout"},
      {"binding missing", without(good0, 2), good1, true, "Binding 2 of group 0 ('rw', used by entry point 'main') is missing"},
      {"not visible", with(good0, 0, {0, FRAGMENT_BIT, BindingKind::UniformBuffer}), good1, true, "is not visible to the compute stage"},
      {"uniform as storage", with(good0, 0, {0, COMPUTE_BIT, BindingKind::StorageBuffer}), good1, true, "Binding 0 of group 0 ('u'"},
      {"read-write storage as read-only", with(good0, 2, {2, COMPUTE_BIT, BindingKind::ReadOnlyStorageBuffer}), good1, true, "('rw'"},
      {"texture as sampler", good0, with(good1, 0, {0, COMPUTE_BIT, BindingKind::Sampler}), true, "('tex'"},
      {"storage texture as texture", good0, with(good1, 2, {2, COMPUTE_BIT, BindingKind::Texture}), true, "('img'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Slot 0 is always filled. Leaving out the second push gives a layout with a single slot, so
    // `tex`, the first binding of group 1, finds no group layout.
    std::vector<std::optional<BindGroupLayoutId>> groups{group_layout(row.group0)};
    if (row.group1_present) groups.push_back(group_layout(row.group1));
    expect_validation(compute(ALL_KINDS_WGSL, "main", pipeline_layout(groups)).error, row.error);
  }
}

// A bindless material reads arrays sized by its layout next to fixed ones.
constexpr const char* BINDING_ARRAYS_WGSL = R"(
enable chromium_experimental_binding_array;
@group(0) @binding(0) var textures: binding_array<texture_2d<f32>>;
@group(0) @binding(1) var samplers: binding_array<sampler, 4>;
@group(0) @binding(2) var<uniform> pick: vec4<u32>;
@group(0) @binding(3) var<storage, read_write> out: array<vec4<f32>>;
@compute @workgroup_size(1) fn main() {
  out[0] = textureSampleLevel(textures[pick.x], samplers[pick.y], vec2<f32>(0.5), 0.0);
}
)";

TEST_F(PipelineLayouts, binding_arrays_sized_by_their_layout_take_any_array_entry) {
  // Runs before anything is created, since both the shader's arrays and the layouts' counts depend
  // on the feature. The skip also leaves the test function.
  if (adapter_lacks(feature::TEXTURE_BINDING_ARRAY)) GTEST_SKIP() << "no binding arrays on this adapter";
  // An entry with a count is an array of that many elements; nullopt makes it a single binding.
  // The `false` before it is the dynamic offset flag.
  auto entries = [](std::optional<std::uint32_t> textures, std::optional<std::uint32_t> samplers) {
    return std::vector<BindGroupLayoutEntry>{{0, COMPUTE_BIT, BindingKind::Texture, false, textures},
                                             {1, COMPUTE_BIT, BindingKind::Sampler, false, samplers},
                                             {2, COMPUTE_BIT, BindingKind::UniformBuffer},
                                             {3, COMPUTE_BIT, BindingKind::StorageBuffer}};
  };
  struct Row {
    const char* what;
    std::optional<std::uint32_t> textures, samplers;
    const char* error;  // null: accepted
  };
  // The unsized `textures` takes any count the layout gives, even 1, while `samplers` is fixed at
  // 4 and needs at least that many: 8 passes, 3 does not. A single binding is no array of one, so
  // nullopt is refused for both. Each failing row keeps the other array valid.
  const Row rows[] = {
      {"the bindless slab's 2048", 2048u, 4u, nullptr},
      {"one element", 1u, 8u, nullptr},
      {"layout-sized array as a single binding",
       std::nullopt, 4u, "('textures', used by entry point 'main') is a binding array sized by its layout"},
      {"fixed array too short", 16u, 3u, "('samplers', used by entry point 'main') is a binding array of 4 elements"},
      {"fixed array as a single binding", 16u, std::nullopt, "is a binding array of 4 elements"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expect_validation(compute(BINDING_ARRAYS_WGSL, "main", pipeline_layout({group_layout(entries(row.textures, row.samplers))})).error,
                      row.error);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
