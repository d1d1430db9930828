// Real work on the Vulkan device: WGSL compute dispatches and draws,
// translated to SPIR-V by the core's translator, whose results are read back
// and checked against C++ references.

#include <cstring>
#include <numeric>

#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

using namespace buffer_usage;

// Inclusive prefix sum within one workgroup by doubling: after the round with step s, a slot holds
// the sum of up to 2s words ending at it. 3,1,4,1 becomes 3,4,5,5 with step 1 and 3,4,8,9 with
// step 2. The barrier before the write keeps neighbours from reading a slot already updated in
// this round; the one after it publishes the new values to the next round. The last invocation
// stores the group's total.
constexpr const char* SCAN_WGSL = R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@group(0) @binding(1) var<storage, read_write> totals: array<u32>;
var<workgroup> scratch: array<u32, 256>;
@compute @workgroup_size(256)
fn scan(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>,
        @builtin(workgroup_id) wid: vec3<u32>) {
  let l = lid.x;
  scratch[l] = data[gid.x];
  workgroupBarrier();
  for (var step = 1u; step < 256u; step = step << 1u) {
    var add = 0u;
    if (l >= step) { add = scratch[l - step]; }
    workgroupBarrier();
    scratch[l] = scratch[l] + add;
    workgroupBarrier();
  }
  data[gid.x] = scratch[l];
  if (l == 255u) { totals[wid.x] = scratch[l]; }
}
)";

// Second pass: adds the totals of the preceding workgroups to each word, so the per-group sums
// become one sum over the whole buffer. It needs `totals` complete, hence a dispatch of its own
// after the scan. Group 0 adds nothing; group 3 adds totals 0 to 2.
constexpr const char* ADD_TOTALS_WGSL = R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@group(0) @binding(1) var<storage, read_write> totals: array<u32>;
@compute @workgroup_size(256)
fn add_totals(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(workgroup_id) wid: vec3<u32>) {
  var before = 0u;
  for (var b = 0u; b < wid.x; b = b + 1u) { before = before + totals[b]; }
  data[gid.x] = data[gid.x] + before;
}
)";

// The w of 1 makes the vertex coordinates the final clip-space ones, so the z in the vertex data
// is the depth the test compares.
constexpr const char* TEXTURED_VS = R"(
struct Out { @builtin(position) position: vec4<f32>, @location(0) uv: vec2<f32> }
@vertex fn vs_main(@location(0) position: vec3<f32>, @location(1) uv: vec2<f32>) -> Out {
  return Out(vec4<f32>(position, 1.0), uv);
}
)";
constexpr const char* TEXTURED_FS = R"(
@group(0) @binding(0) var colour_texture: texture_2d<f32>;
@group(0) @binding(1) var colour_sampler: sampler;
@fragment fn fs_main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
  return textureSample(colour_texture, colour_sampler, uv);
}
)";
// z is 0, on the near edge of the 0 to 1 depth range and therefore still drawn.
constexpr const char* FLAT_VS = R"(
@vertex fn vs_flat(@location(0) position: vec2<f32>) -> @builtin(position) vec4<f32> {
  return vec4<f32>(position, 0.0, 1.0);
}
)";
// The same triangle in front of the near plane (clip z below 0).
constexpr const char* NEAR_CLIPPED_VS = R"(
@vertex fn vs_near(@location(0) position: vec2<f32>) -> @builtin(position) vec4<f32> {
  return vec4<f32>(position, -0.5, 1.0);
}
)";
constexpr const char* FLAT_FS = R"(
@fragment fn fs_flat() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";

// Adds shader, byte and triangle helpers to the base fixture. Several tests share
// draw_lower_left_triangle and vary one piece of pipeline state, then look at pixels whose result
// that state decides.
class VulkanPipelines : public VulkanTest {
public:
  // Uses EXPECT because it returns a value. After a failed translation the returned id goes on to
  // the pipeline creation, whose own check then stops the test.
  ShaderModuleId module(const char* wgsl) {
    auto r = core->device_create_shader_module(device, ShaderModuleDescriptor{"", wgsl});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // Copies the elements' memory as it stands, so T must be trivially copyable and its layout must
  // match what the shader or texture expects.
  template <class T>
  static std::vector<std::byte> as_bytes(const std::vector<T>& v) {
    std::vector<std::byte> out(v.size() * sizeof(T));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
  }

  // The lower-left half of the target (below the diagonal from top-left to
  // bottom-right, clockwise in clip space) drawn white by FLAT_VS/FLAT_FS
  // onto `attachment` cleared to black; `rp` brings its own fixed-function
  // state.
  void draw_lower_left_triangle(RenderPipelineDescriptor rp, ColorAttachment attachment, const char* vs = FLAT_VS) {
    // Top left, bottom right, bottom left. The ASSERTs in this helper return from the helper
    // alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop before reading a target that
    // was not drawn.
    const std::vector<float> tri{-1, 1, 1, -1, -1, -1};
    BufferId vb = buffer(tri.size() * 4, buffer_usage::VERTEX | buffer_usage::COPY_DST);
    ASSERT_FALSE(core->queue_write_buffer(queue, vb, 0, as_bytes(tri)));
    // The flat shaders bind no resources, so the layout has no groups and the pass below sets
    // none.
    rp.layout = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"flat", {}, 0}).id;
    rp.vertex = ProgrammableStage{module(vs)};
    rp.fragment = ProgrammableStage{module(FLAT_FS)};
    rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
    // Must agree with the format of the attachment the caller passes, just as rp.sample_count must
    // agree with its sample count.
    rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
    auto pipeline = core->device_create_render_pipeline(device, rp);
    ASSERT_FALSE(pipeline.error) << pipeline.error->message;

    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    RenderPassDescriptor pd;
    // `attachment` is a copy: the load operation and clear colour are overwritten here, while the
    // caller's view and optional resolve target are kept. Black against the shader's white makes
    // one channel enough to tell drawn from undrawn.
    attachment.load = LoadOpKind::Clear;
    attachment.clear_value = Color{0, 0, 0, 1};
    pd.color_attachments.push_back(attachment);
    auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
    ASSERT_FALSE(err);
    using Op = PassCommand::Op;
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.id.raw}));
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetVertexBuffer, vb.raw, 0, {0, 0, tri.size() * 4}}));
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0}}));
    ASSERT_FALSE(core->render_pass_end(pass));
    submit(e);
  }
};

// The scan sums blocks of 256 words independently and the second pass joins them, so the test
// needs several blocks. Both passes work in place on `data`.
TEST_F(VulkanPipelines, a_two_pass_prefix_sum_matches_the_cpp_reference) {
  constexpr std::uint32_t N = 1024;
  std::vector<std::uint32_t> values(N);
  // The product wraps modulo 2^32 and its top byte is kept, which gives scattered but repeatable
  // values: 0, 158, 60 for i = 0, 1, 2. With at most 255 per word the total stays below 261121,
  // far from overflow.
  for (std::uint32_t i = 0; i < N; ++i) values[i] = (i * 2654435761u >> 24) & 0xFF;
  std::vector<std::uint32_t> want(N);
  std::inclusive_scan(values.begin(), values.end(), want.begin());

  BufferId data = buffer(N * 4, STORAGE | COPY_DST | COPY_SRC);
  // Room for 64 totals, of which N / 256 = 4 are used. The host never reads this buffer, so it has
  // no copy usage.
  BufferId totals = buffer(256, STORAGE);
  BufferId readback = buffer(N * 4, MAP_READ | COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, data, 0, as_bytes(values)));
  BindGroupLayoutDescriptor ld{"scan", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer}, BindGroupLayoutEntry{1, 4, BindingKind::StorageBuffer}}};
  BindGroupLayoutId layout = core->device_create_bind_group_layout(device, ld).id;
  BindGroupDescriptor bd{"scan", layout, {}};
  bd.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{data}}}});
  bd.entries.push_back(BindGroupEntry{1, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{totals}}}});
  auto group = core->device_create_bind_group(device, bd);
  ASSERT_FALSE(group.error) << group.error->message;
  // One explicit layout for both pipelines, so a single bind group fits both. With derived
  // layouts, WebGPU ties a bind group to the pipeline its layout came from.
  PipelineLayoutId pl = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"scan", {layout}, 0}).id;
  auto scan = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"scan", pl, ProgrammableStage{module(SCAN_WGSL)}});
  ASSERT_FALSE(scan.error) << scan.error->message;
  auto add = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"add", pl, ProgrammableStage{module(ADD_TOTALS_WGSL)}});
  ASSERT_FALSE(add.error) << add.error->message;

  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"prefix sum"});
  ASSERT_FALSE(err);
  using Op = PassCommand::Op;
  // Set once, before either pipeline: the binding survives the change of pipeline below because
  // both use the same layout.
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, scan.id.raw}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {N / 256, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, add.id.raw}));
  // Reads the `data` and `totals` that the first dispatch wrote. The test records no barrier
  // between the two; WebGPU makes the implementation order them, and a missing one would show as
  // wrong sums from word 256 on.
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {N / 256, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, data, 0, readback, 0, N * 4));
  submit(e);
  const auto got = read(readback);
  std::vector<std::uint32_t> sums(N);
  std::memcpy(sums.data(), got.data(), N * 4);
  EXPECT_EQ(sums, want);
}

// Four bytes without padding, in the channel order of Rgba8Unorm, so texels can be uploaded from
// it and pixels copied into it with memcpy.
struct Rgba {
  std::uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A full-screen quad at depth 0.5 textured with a 2x2 texture (nearest
// sampling: each quarter of the target takes one texel), then a quad at
// depth 0.75 over the left half, which the depth test (Less) rejects.
// Both quads come from one vertex and one index buffer (base vertex 4).
TEST_F(VulkanPipelines, an_indexed_depth_tested_textured_quad_pair_renders_exact_pixels) {
  constexpr std::uint32_t W = 8, H = 8;
  TextureDescriptor td;
  td.size = {2, 2, 1};
  td.usage = texture_usage::TEXTURE_BINDING | texture_usage::COPY_DST;
  TextureId tex = texture(td);
  // Row by row from the top: red and green, then blue and white.
  const std::vector<Rgba> texels{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  // The layout is offset 0, 8 bytes per row (two texels of four bytes) and 2 rows.
  ASSERT_FALSE(core->queue_write_texture(queue, TexelCopyTextureInfo{tex}, as_bytes(texels), TexelCopyBufferLayout{0, 8, 2},
                                         Extent3d{2, 2, 1}));
  TextureDescriptor cd;
  cd.size = {W, H, 1};
  cd.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  TextureId target = texture(cd);
  // Starts from the colour target's description because both attachments of a pass must have the
  // same size; the format and usage are then replaced.
  TextureDescriptor dd = cd;
  dd.format = TextureFormat::Depth32Float;
  dd.usage = texture_usage::RENDER_ATTACHMENT;
  TextureId depth = texture(dd);

  // x, y, z, u, v
  const std::vector<float> vertices{
      -1, 1, 0.5f, 0, 0,  1, 1, 0.5f, 1, 0,  1, -1, 0.5f, 1, 1,  -1, -1, 0.5f, 0, 1,
      -1, 1, 0.75f, 1, 1, 0, 1, 0.75f, 1, 1, 0, -1, 0.75f, 1, 1, -1, -1, 0.75f, 1, 1,
  };
  // Two triangles over the corners of one quad. The second draw uses the same six indices with
  // base vertex 4 and so reaches vertices 4 to 7.
  const std::vector<std::uint16_t> indices{0, 1, 2, 0, 2, 3};
  BufferId vb = buffer(vertices.size() * 4, VERTEX | COPY_DST);
  BufferId ib = buffer(16, INDEX | COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, vb, 0, as_bytes(vertices)));
  auto index_bytes = as_bytes(indices);
  // Six 16-bit indices are 12 bytes; zeros fill the rest of the 16-byte buffer. The pass binds
  // just the first 12 bytes, so the filler is not drawn.
  index_bytes.resize(16);
  ASSERT_FALSE(core->queue_write_buffer(queue, ib, 0, index_bytes));

  BindGroupLayoutId layout = core->device_create_bind_group_layout(
      device, BindGroupLayoutDescriptor{"material", {BindGroupLayoutEntry{0, 2, BindingKind::Texture}, BindGroupLayoutEntry{1, 2, BindingKind::Sampler}}}).id;
  BindGroupDescriptor bd{"material", layout, {}};
  // A binding resource carries its object in the list that matches its kind: views for a texture
  // view, samplers for a sampler.
  BindingResource view_res{BindingResource::Kind::TextureView};
  view_res.views.push_back(core->texture_create_view(tex, {}).id);
  BindingResource sampler_res{BindingResource::Kind::Sampler};
  sampler_res.samplers.push_back(core->device_create_sampler(device, SamplerDescriptor{}).id);
  bd.entries.push_back(BindGroupEntry{0, view_res});
  bd.entries.push_back(BindGroupEntry{1, sampler_res});
  auto group = core->device_create_bind_group(device, bd);
  ASSERT_FALSE(group.error) << group.error->message;
  PipelineLayoutId pl = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"material", {layout}, 0}).id;

  RenderPipelineDescriptor rp;
  rp.label = "textured";
  rp.layout = pl;
  rp.vertex = ProgrammableStage{module(TEXTURED_VS)};
  rp.fragment = ProgrammableStage{module(TEXTURED_FS)};
  // The stride of 20 bytes is five floats: the position at offset 0 for location 0, then uv at
  // offset 12 for location 1.
  rp.vertex_buffers.push_back(VertexBufferLayout{20, VertexStepMode::Vertex,
                                                 {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x3), 0, 0},
                                                  VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 12, 1}}});
  // Depth writing has to be on: the first quad must leave its 0.5 behind for the second to be
  // compared with.
  rp.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Less};
  rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
  auto pipeline = core->device_create_render_pipeline(device, rp);
  ASSERT_FALSE(pipeline.error) << pipeline.error->message;

  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  RenderPassDescriptor pd;
  pd.color_attachments.push_back(ColorAttachment{core->texture_create_view(target, {}).id, std::nullopt, std::nullopt,
                                                 LoadOpKind::Clear, Color{0, 0, 0, 0}});
  // Cleared to 1.0, the far end of the range, so the first quad passes with 0.5 < 1.0. The second
  // then fails, since 0.75 < 0.5 is false.
  pd.depth_stencil_attachment = DepthStencilAttachment{core->texture_create_view(depth, {}).id, LoadOpKind::Clear, 1.0f, StoreOp::Store};
  auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
  ASSERT_FALSE(err);
  using Op = PassCommand::Op;
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.id.raw}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetVertexBuffer, vb.raw, 0, {0, 0, vertices.size() * 4}}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetIndexBuffer, ib.raw, 0, {static_cast<std::uint64_t>(IndexFormat::Uint16), 0, 12}}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::DrawIndexed, 0, 0, {6, 1, 0, 0, 0}}));
  // Drawn last on purpose: without a working depth test it would cover the left half. All its
  // corners have the same uv, so that half would show a single colour instead of red above blue.
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::DrawIndexed, 0, 0, {6, 1, 0, 4, 0}}));
  ASSERT_FALSE(core->render_pass_end(pass));
  submit(e);

  const auto px = core->debug_read_texture(target);
  ASSERT_EQ(px.size(), W * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      Rgba got;
      std::memcpy(&got, px.data() + (y * W + x) * 4, 4);
      // Row half times two plus column half. Pixel (6,1) takes texel 0 + 1, green; pixel (1,6)
      // takes texel 2 + 0, blue.
      const Rgba want = texels[(y < H / 2 ? 0 : 2) + (x < W / 2 ? 0 : 1)];
      ASSERT_EQ(got, want) << "pixel " << x << "," << y;
    }
  }
}

// A triangle over a 4x multisampled target, resolved at the end of the
// pass: pixels inside are the colour, pixels outside the clear value, and
// pixels the edge crosses a blend of both.
// A depth-stencil texture cleared in a render pass, then read by a compute
// shader through a view of its depth aspect alone; a view asking for an
// aspect the format lacks is refused.
TEST_F(VulkanPipelines, the_depth_of_a_depth_stencil_texture_is_read_through_a_depth_only_view) {
  constexpr std::uint32_t W = 4;
  TextureDescriptor dd;
  dd.size = {W, 1, 1};
  dd.format = TextureFormat::Depth24PlusStencil8;
  dd.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::TEXTURE_BINDING;
  TextureId depth = texture(dd);
  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  RenderPassDescriptor pd;
  // Both aspects get a load and a store operation, since the format has both. Storing the depth is
  // what keeps the cleared value for the compute pass that follows.
  DepthStencilAttachment ds;
  ds.view = core->texture_create_view(depth, {}).id;
  ds.depth_load = LoadOpKind::Clear;
  ds.depth_clear_value = 0.25f;
  ds.depth_store = StoreOp::Store;
  ds.stencil_load = LoadOpKind::Clear;
  ds.stencil_clear_value = 7;
  ds.stencil_store = StoreOp::Store;
  pd.depth_stencil_attachment = ds;
  auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
  ASSERT_FALSE(err);
  // The pass holds no draw: the clears come from its load operations, so beginning and ending it
  // is enough to fill the texture.
  ASSERT_FALSE(core->render_pass_end(pass));
  submit(e);

  // The workgroup size of 4 equals W, so one workgroup reads the whole row. The layout is derived
  // and must describe a depth texture at binding 0 and a storage buffer at binding 1.
  auto kernel = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"depth", std::nullopt, ProgrammableStage{module(R"(
@group(0) @binding(0) var depth: texture_depth_2d;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(4) fn read_depth(@builtin(global_invocation_id) id: vec3<u32>) {
  out[id.x] = textureLoad(depth, vec2<i32>(i32(id.x), 0), 0);
}
)")}});
  ASSERT_FALSE(kernel.error) << kernel.error->message;
  fw::TextureViewDescriptor depth_only;
  // A shader binding may show a single aspect of a combined format, so the full view used as the
  // attachment above would not do here.
  depth_only.aspect = TextureAspect::DepthOnly;
  auto view = core->texture_create_view(depth, depth_only);
  ASSERT_FALSE(view.error) << view.error->message;
  BufferId out = buffer(W * 4, STORAGE | COPY_SRC);
  BufferId readback = buffer(W * 4, MAP_READ | COPY_DST);
  BindGroupDescriptor bd{"depth", core->compute_pipeline_get_bind_group_layout(kernel.id, 0).id, {}};
  BindingResource view_res{BindingResource::Kind::TextureView};
  view_res.views.push_back(view.id);
  bd.entries.push_back(BindGroupEntry{0, view_res});
  bd.entries.push_back(BindGroupEntry{1, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{out}}}});
  auto group = core->device_create_bind_group(device, bd);
  ASSERT_FALSE(group.error) << group.error->message;
  // The variable is reused, but this is a new encoder; the first one was consumed by the submit
  // above.
  e = core->device_create_command_encoder(device, {}).id;
  auto [cpass, cerr] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"depth"});
  ASSERT_FALSE(cerr);
  using Op = PassCommand::Op;
  ASSERT_FALSE(core->compute_pass_record(cpass, PassCommand{Op::SetPipeline, kernel.id.raw}));
  ASSERT_FALSE(core->compute_pass_record(cpass, PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}}));
  ASSERT_FALSE(core->compute_pass_record(cpass, PassCommand{Op::Dispatch, 0, 0, {1, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_end(cpass));
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, out, 0, readback, 0, W * 4));
  submit(e);
  std::vector<float> got(W);
  std::memcpy(got.data(), read(readback).data(), W * 4);
  // A tolerance, because a 24-bit normalised depth cannot hold 0.25 exactly: the nearest step is
  // off by about 1.5e-8, well within 1e-6.
  for (std::uint32_t i = 0; i < W; ++i) EXPECT_NEAR(got[i], 0.25f, 1e-6f) << i;

  TextureDescriptor cd;
  cd.size = {W, 1, 1};
  cd.usage = texture_usage::TEXTURE_BINDING;
  const TextureId colour = texture(cd);
  // The same descriptor that worked for the depth texture is now applied to a colour format, so
  // the format is what brings the refusal.
  auto refused = core->texture_create_view(colour, depth_only);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "Texture view aspect is not present in format Rgba8Unorm");
}

TEST_F(VulkanPipelines, a_multisampled_triangle_resolves_with_blended_edges) {
  constexpr std::uint32_t W = 16, H = 16;
  TextureDescriptor md;
  md.size = {W, H, 1};
  md.sample_count = 4;
  md.usage = texture_usage::RENDER_ATTACHMENT;
  TextureId ms = texture(md);
  // The resolve target shares the size and format, as a resolve requires, but has one sample. It
  // also takes COPY_SRC, because the resolved image is the one read back.
  TextureDescriptor rd = md;
  rd.sample_count = 1;
  rd.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  TextureId resolved = texture(rd);
  RenderPipelineDescriptor rp;
  rp.sample_count = 4;
  // The third field is the resolve target: the triangle is drawn into the 4-sample texture and
  // averaged into `resolved` when the pass ends.
  ASSERT_NO_FATAL_FAILURE(draw_lower_left_triangle(
      rp, ColorAttachment{core->texture_create_view(ms, {}).id, std::nullopt, core->texture_create_view(resolved, {}).id}));

  const auto px = core->debug_read_texture(resolved);
  ASSERT_EQ(px.size(), W * H * 4);
  int inside = 0, outside = 0, edge = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto red = static_cast<int>(px[(y * W + x) * 4]);
      // The edge runs along x == y in pixel coordinates. (2,5) is well below it and fully covered,
      // (5,2) well above it and untouched. Pixels one step from the diagonal match none of the
      // branches and go unchecked.
      if (x + 1 < y) {
        EXPECT_EQ(red, 255) << x << "," << y;
        ++inside;
      } else if (x > y + 1) {
        EXPECT_EQ(red, 0) << x << "," << y;
        ++outside;
      } else if (x == y) {
        // The diagonal halves these pixels: some samples in, some out.
        EXPECT_GT(red, 0) << x << "," << y;
        EXPECT_LT(red, 255) << x << "," << y;
        ++edge;
      }
    }
  }
  // These counts guard the loop itself: they show that all three kinds of pixel were visited, so
  // the checks above did not pass by being skipped.
  EXPECT_EQ(edge, static_cast<int>(W));
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);
}

// The lower-left half triangle winds clockwise in clip space: which face it
// shows depends on the pipeline's front face, and culling that face drops it.
TEST_F(VulkanPipelines, cull_mode_and_front_face_decide_whether_a_triangle_is_drawn) {
  // `cull` is empty when no face is culled; `drawn` is the expected outcome.
  struct Case {
    FrontFace front;
    std::optional<Face> cull;
    bool drawn;
  };
  // With Ccw as the front face the clockwise triangle shows its back, so culling Back removes it.
  // With Cw it shows its front, so culling Front does. The two cases without culling show that the
  // front face alone hides nothing.
  const Case cases[] = {
      {FrontFace::Ccw, std::nullopt, true}, {FrontFace::Ccw, Face::Back, false}, {FrontFace::Ccw, Face::Front, true},
      {FrontFace::Cw, std::nullopt, true},  {FrontFace::Cw, Face::Back, true},   {FrontFace::Cw, Face::Front, false},
  };
  constexpr std::uint32_t W = 8, H = 8;
  for (const Case& c : cases) {
    TextureDescriptor td;
    td.size = {W, H, 1};
    td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    // A fresh target per case, so no pixels from an earlier one can be mistaken for this result.
    TextureId target = texture(td);
    RenderPipelineDescriptor rp;
    rp.front_face = c.front;
    rp.cull_mode = c.cull;
    ASSERT_NO_FATAL_FAILURE(draw_lower_left_triangle(rp, ColorAttachment{core->texture_create_view(target, {}).id}));
    const auto px = core->debug_read_texture(target);
    // Checked before indexing: the pixel read below starts at byte 7 * 8 * 4 = 224 of 256.
    ASSERT_EQ(px.size(), W * H * 4);
    // Bottom-left pixel: well inside the triangle.
    EXPECT_EQ(static_cast<int>(px[((H - 1) * W) * 4]), c.drawn ? 255 : 0)
        << "front " << static_cast<int>(c.front) << " cull " << (c.cull ? static_cast<int>(*c.cull) : -1);
  }
}

// Two quads drawn as one indexed triangle strip with the all-ones index
// between them, by every kind of indexed draw: the restart ends the first
// strip, so each quad is whole and the gap between them stays clear. The
// vertex buffer holds a vertex for every 16-bit index (the unused ones at the
// centre), so a restart taken as a vertex draws into the gap, and one taken
// at another index value loses a triangle of the first quad.
TEST_F(VulkanPipelines, an_indexed_strip_restarts_at_the_all_ones_index_in_every_kind_of_draw) {
  using Op = PassCommand::Op;
  constexpr std::uint32_t W = 16, H = 8;
  // Left quad x -0.875..-0.125, right quad 0.125..0.875, y -0.75..0.75,
  // each wound counter-clockwise.
  std::vector<float> vertices(2 * 65536, 0.0f);
  const float quads[] = {-0.875f, 0.125f};
  for (int q = 0; q < 2; ++q) {
    // Corner order is bottom left, bottom right, top left, top right, which a strip turns into two
    // triangles. A quad takes eight floats, so the second begins at vertex 4.
    const float l = quads[q], r = l + 0.75f;
    const float corners[] = {l, -0.75f, r, -0.75f, l, 0.75f, r, 0.75f};
    std::copy(std::begin(corners), std::end(corners), vertices.begin() + 8 * q);
  }
  // Two leading indices of another mesh: the strip starts at index 2, as it
  // does in a shared index buffer.
  const std::vector<std::uint16_t> indices{9, 9, 0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7, 0};
  // 65536 vertices of 8 bytes. Index 0xFFFF thus addresses a real vertex, and a restart wrongly
  // taken as one gives a visible triangle rather than an out-of-range fetch.
  BufferId vb = buffer(vertices.size() * 4, VERTEX | COPY_DST);
  // Twelve indices are 24 bytes. The draws take nine of them starting at index 2, that is 0 to 3,
  // the restart and 4 to 7; the final 0 lies beyond them and brings the size to a multiple of
  // four.
  BufferId ib = buffer(indices.size() * 2, INDEX | COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, vb, 0, as_bytes(vertices)));
  ASSERT_FALSE(core->queue_write_buffer(queue, ib, 0, as_bytes(indices)));
  // index count, instance count, first index, base vertex, first instance;
  // then the draw count.
  const std::vector<std::uint32_t> args{9, 1, 2, 0, 0, 1};
  // The five draw arguments take bytes 0 to 19 and the draw count sits at byte 20, so one buffer
  // serves all the indirect forms.
  BufferId indirect = buffer(args.size() * 4, buffer_usage::INDIRECT | COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, indirect, 0, as_bytes(args)));

  RenderPipelineDescriptor rp;
  rp.layout = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"strip", {}, 0}).id;
  rp.vertex = ProgrammableStage{module(FLAT_VS)};
  rp.fragment = ProgrammableStage{module(FLAT_FS)};
  rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
  rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
  rp.primitive_topology = 4;
  // Tells the pipeline the index width, and with it the restart value: 0xFFFF for 16-bit indices.
  // It has to match the format given when the index buffer is bound.
  rp.strip_index_format = IndexFormat::Uint16;
  // Both quads wind counter-clockwise and must survive this. The triangles of a strip alternate in
  // vertex order, so one taken with the wrong parity would be culled and leave a hole.
  rp.cull_mode = Face::Back;
  auto pipeline = core->device_create_render_pipeline(device, rp);
  ASSERT_FALSE(pipeline.error) << pipeline.error->message;

  // Drawing with a count from a buffer is an optional feature, so that case is added when the
  // device has it and the other three run regardless.
  const bool counted = (core->device_features(device).native & feature::MULTI_DRAW_INDIRECT_COUNT) != 0;
  struct Case {
    const char* name;
    PassCommand draw;
  };
  // The direct draw spells out the same five numbers that `args` holds, so all the cases must give
  // the same picture.
  std::vector<Case> cases{{"direct", PassCommand{Op::DrawIndexed, 0, 0, {9, 1, 2, 0, 0}}},
                          {"indirect", PassCommand{Op::DrawIndexedIndirect, indirect.raw, 0, {0}}},
                          {"multi indirect", PassCommand{Op::MultiDrawIndexedIndirect, indirect.raw, 0, {0, 1}}}};
  // The arguments start at offset 0, the count is read at offset 20, and at most one draw is
  // allowed.
  if (counted) cases.push_back({"indirect with a count", PassCommand{Op::MultiDrawIndexedIndirectCount, indirect.raw, indirect.raw, {0, 20, 1}}});
  for (const Case& c : cases) {
    auto [target, e, pass] = begin_cleared_pass(W, H);
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.id.raw}));
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetVertexBuffer, vb.raw, 0, {0, 0, vertices.size() * 4}}));
    ASSERT_FALSE(core->render_pass_record(
        pass, PassCommand{Op::SetIndexBuffer, ib.raw, 0, {static_cast<std::uint64_t>(IndexFormat::Uint16), 0, indices.size() * 2}}));
    ASSERT_FALSE(core->render_pass_record(pass, c.draw));
    ASSERT_FALSE(core->render_pass_end(pass));
    submit(e);
    const auto px = core->debug_read_texture(target);
    ASSERT_EQ(px.size(), W * H * 4);
    // One character per pixel, taken from the red channel, so a failing comparison prints both
    // images and the shape of the error can be seen.
    std::string picture;
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) picture += px[(y * W + x) * 4] != std::byte{0} ? '#' : '.';
      picture += '\n';
    }
    // Pixel centres: columns 1-6 and 9-14 inside the quads, 7-8 in the gap;
    // rows 1-6 inside.
    std::string want;
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        // The quad edges fall on pixel borders: (-0.875 + 1) * 8 = 1 and (-0.125 + 1) * 8 = 7 give
        // columns 1 to 6. No pixel centre lies on an edge, so the picture is exact.
        const bool inside = y >= 1 && y <= 6 && ((x >= 1 && x <= 6) || (x >= 9 && x <= 14));
        want += inside ? '#' : '.';
      }
      want += '\n';
    }
    EXPECT_EQ(picture, want) << c.name;
  }
}

// A triangle in front of the near plane is clipped away, unless the
// pipeline asks for unclipped depth: then it is drawn, its depth clamped.
TEST_F(VulkanPipelines, unclipped_depth_draws_a_triangle_the_near_plane_would_clip) {
  if ((core->device_features(device).webgpu & feature::DEPTH_CLIP_CONTROL) == 0) GTEST_SKIP() << "no depth clip control";
  constexpr std::uint32_t W = 8, H = 8;
  // The clipped run comes first as the control: it shows that this triangle really does vanish by
  // default, so the white pixel of the second run is due to the flag.
  for (const bool unclipped : {false, true}) {
    TextureDescriptor td;
    td.size = {W, H, 1};
    td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    TextureId target = texture(td);
    RenderPipelineDescriptor rp;
    rp.unclipped_depth = unclipped;
    // The pass has no depth attachment, so the vertex depth of -0.5 can affect the result through
    // clipping alone.
    ASSERT_NO_FATAL_FAILURE(
        draw_lower_left_triangle(rp, ColorAttachment{core->texture_create_view(target, {}).id}, NEAR_CLIPPED_VS));
    const auto px = core->debug_read_texture(target);
    ASSERT_EQ(px.size(), W * H * 4);
    EXPECT_EQ(static_cast<int>(px[((H - 1) * W) * 4]), unclipped ? 255 : 0) << "unclipped " << unclipped;
  }
}

// Pipelines made without a layout run with the one derived from their
// shaders: bind groups made on get_bind_group_layout's layouts feed them.
TEST_F(VulkanPipelines, pipelines_with_derived_layouts_do_their_work) {
  constexpr std::uint32_t N = 64;
  // Uses two groups, with binding 3 as the sole entry of group 1, so the derived layout has to
  // keep the shader's numbers instead of renumbering from 0.
  auto kernel = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"affine", std::nullopt, ProgrammableStage{module(R"(
struct Params { scale: u32, bias: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> input: array<u32>;
@group(1) @binding(3) var<storage, read_write> output: array<u32>;
@compute @workgroup_size(16) fn affine(@builtin(global_invocation_id) id: vec3<u32>) {
  output[id.x] = input[id.x] * params.scale + params.bias;
}
)")}});
  ASSERT_FALSE(kernel.error) << kernel.error->message;
  std::vector<std::uint32_t> input(N);
  for (std::uint32_t i = 0; i < N; ++i) input[i] = i * 7919u;
  BufferId params = buffer(16, UNIFORM | COPY_DST);
  BufferId in = buffer(N * 4, STORAGE | COPY_DST);
  BufferId out = buffer(N * 4, STORAGE | COPY_SRC);
  BufferId readback = buffer(N * 4, MAP_READ | COPY_DST);
  // Scale 3 and bias 5; the two zeros fill the 16-byte uniform buffer beyond the 8-byte structure.
  ASSERT_FALSE(core->queue_write_buffer(queue, params, 0, as_bytes(std::vector<std::uint32_t>{3, 5, 0, 0})));
  ASSERT_FALSE(core->queue_write_buffer(queue, in, 0, as_bytes(input)));
  // Takes explicit binding numbers because group 1 does not start at 0. The layout comes from the
  // pipeline that will use the group, as derived layouts require.
  auto buffers = [&](std::uint32_t group, std::vector<std::pair<std::uint32_t, BufferId>> bindings) {
    BindGroupDescriptor d{"", core->compute_pipeline_get_bind_group_layout(kernel.id, group).id, {}};
    for (auto [b, buf] : bindings) d.entries.push_back(BindGroupEntry{b, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{buf}}}});
    auto r = core->device_create_bind_group(device, d);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  };
  const BindGroupId g0 = buffers(0, {{0, params}, {1, in}});
  const BindGroupId g1 = buffers(1, {{3, out}});

  CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"affine"});
  ASSERT_FALSE(err);
  using Op = PassCommand::Op;
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetPipeline, kernel.id.raw}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, g0.raw, 0, {0}}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, g1.raw, 0, {1}}));
  // 64 / 16 = 4 workgroups cover the input exactly.
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {N / 16, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, out, 0, readback, 0, N * 4));
  submit(e);
  std::vector<std::uint32_t> got(N);
  std::memcpy(got.data(), read(readback).data(), N * 4);
  // For i = 2 the input is 15838 and the result 15838 * 3 + 5 = 47519.
  for (std::uint32_t i = 0; i < N; ++i) EXPECT_EQ(got[i], input[i] * 3u + 5u) << i;

  // A draw whose fragment colour comes from a uniform in a derived group.
  RenderPipelineDescriptor rp;
  // rp.layout stays unset, so the render pipeline derives its layout too; group 0 comes from the
  // fragment shader, as the vertex shader binds nothing.
  rp.vertex = ProgrammableStage{module(FLAT_VS)};
  rp.fragment = ProgrammableStage{module(R"(
@group(0) @binding(0) var<uniform> colour: vec4<f32>;
@fragment fn fs_colour() -> @location(0) vec4<f32> { return colour; }
)")};
  rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
  rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
  auto pipeline = core->device_create_render_pipeline(device, rp);
  ASSERT_FALSE(pipeline.error) << pipeline.error->message;
  BufferId colour = buffer(16, UNIFORM | COPY_DST);
  ASSERT_FALSE(core->queue_write_buffer(queue, colour, 0, as_bytes(std::vector<float>{0.0f, 1.0f, 0.2f, 1.0f})));
  BindGroupDescriptor cd{"", core->render_pipeline_get_bind_group_layout(pipeline.id, 0).id, {}};
  cd.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{colour}}}});
  auto colour_group = core->device_create_bind_group(device, cd);
  ASSERT_FALSE(colour_group.error) << colour_group.error->message;
  // Two triangles that together cover the whole 4x4 target, so all 16 pixels must have the
  // uniform's colour.
  const auto px = draw_triangles(pipeline.id, colour_group.id, {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1}, 4);
  ASSERT_EQ(px.size(), 4u * 4u * 4u);
  for (std::size_t i = 0; i < 16; ++i) {
    // The uniform's 0.2 becomes 0.2 * 255 = 51 in the 8-bit channel.
    const Rgba want{0, 255, 51, 255};
    Rgba got_px;
    std::memcpy(&got_px, px.data() + i * 4, 4);
    EXPECT_EQ(got_px, want) << "pixel " << i;
  }
}

// The pipeline cache's data carries the driver's own cache: written after
// pipelines were made with it, read back into a new cache that makes the
// same pipelines, and refused (or dropped, with the fallback) when damaged.
TEST_F(VulkanPipelines, pipeline_cache_data_carries_the_drivers_cache) {
  auto c = core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"c", std::nullopt, false});
  ASSERT_FALSE(c.error) << c.error->message;
  const ShaderModuleId m = module(SCAN_WGSL);
  // The cache is passed as the last field. This must happen before the data is fetched, or the
  // driver would have nothing from this pipeline to store.
  auto p = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"scan", std::nullopt, ProgrammableStage{m}, c.id});
  ASSERT_FALSE(p.error) << p.error->message;
  const auto data = core->pipeline_cache_get_data(c.id);
  ASSERT_TRUE(data);
  // The bytes in front of the driver's own data. A result longer than this is what shows that the
  // driver contributed something.
  constexpr std::size_t HEADER = 36;
  ASSERT_GT(data->size(), HEADER) << "the driver's cache bytes follow the header";

  // The saved bytes seed a second cache with the fallback off, so any objection to them would
  // surface as an error here instead of being covered up.
  auto again = core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"again", data, false});
  ASSERT_FALSE(again.error) << again.error->message;
  EXPECT_FALSE(core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"scan", std::nullopt, ProgrammableStage{m}, again.id}).error);
  EXPECT_GT(core->pipeline_cache_get_data(again.id)->size(), HEADER);

  auto damaged = *data;
  // Flips bits of one byte in the middle of the driver's part and leaves the header whole, so
  // damage must be noticed in the payload itself. XOR with a non-zero value guarantees that the
  // byte changes.
  damaged[HEADER + (damaged.size() - HEADER) / 2] ^= 0x5A;
  EXPECT_TRUE(core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"damaged", damaged, false}).error);
  // The same damaged bytes with the fallback on: creation succeeds, and the cache must still be
  // usable for the pipeline made next.
  auto fallback = core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"fallback", damaged, true});
  ASSERT_FALSE(fallback.error);
  EXPECT_FALSE(core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"scan", std::nullopt, ProgrammableStage{m}, fallback.id}).error);
  auto cut = *data;
  // One byte short of a complete header, so the length has to be checked before the header's
  // fields are read.
  cut.resize(HEADER - 1);
  EXPECT_TRUE(core->device_create_pipeline_cache(device, PipelineCacheDescriptor{"cut", cut, false}).error);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
