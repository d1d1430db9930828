// Capture and resolve on the GPU against the C++ model: five overlapping
// premultiplied quads, drawn in scrambled order by a test fragment shader
// that hands every fragment to oit_draw through the mesh view layout's
// transparency entries, are resolved by the resolve pipeline over an opaque
// colour and read back. Every pixel equals the
// model's front-to-back blend within RGB9E5 and half precision, a pixel
// without fragments keeps the opaque colour, and the heads and the counter
// read back as zero afterwards. Without a depth prepass the resolve also
// drops the quad behind the opaque depth. PNGs under test_pngs/render_passes_oit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/lit_renderer/mesh/mesh_view_layout.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render_passes/oit/resolve/oit_resolve_plugin.hpp"
#include "kelvo/render_passes/reference/oit_model.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using reference::Rgba;
using testing::PostProcessGpu;

constexpr std::uint32_t W = 16, H = 8;
constexpr std::uint32_t NODE_CAPACITY = W * H * 8;
constexpr std::uint64_t VIEWPORT_OFFSET = 464;  // View.viewport
constexpr float OPAQUE_DEPTH = 0.35f;
constexpr Rgba OPAQUE{0.2f, 0.3f, 0.4f, 1.0f};

struct Quad {
  std::uint32_t x0, y0, x1, y1;  // pixels, end exclusive
  float depth;
  Rgba color;  // premultiplied
};

Rgba premultiplied(float r, float g, float b, float a) { return {r * a, g * a, b * a, a}; }

// Drawn in this order; the nearest (largest depth) is neither first nor last,
// and the quad at depth 0.2 lies behind the opaque depth. The last one is
// additive (colour with alpha 0), alone on its pixels: its colour is added
// to the opaque colour.
const std::array<Quad, 6> QUADS{{
    {3, 2, 12, 7, 0.40f, premultiplied(0.9f, 0.2f, 0.1f, 0.5f)},
    {1, 1, 10, 6, 0.70f, premultiplied(0.1f, 0.8f, 0.3f, 0.4f)},
    {5, 0, 15, 5, 0.20f, premultiplied(0.2f, 0.3f, 0.9f, 0.6f)},
    {0, 3, 8, 8, 0.55f, premultiplied(1.0f, 1.0f, 0.2f, 0.3f)},
    {4, 1, 13, 8, 0.85f, premultiplied(0.6f, 0.1f, 0.7f, 0.25f)},
    {13, 5, 15, 7, 0.60f, {0.3f, 0.2f, 0.1f, 0.0f}},
}};

std::string vec4(const Rgba& c) {
  char text[160];
  std::snprintf(text, sizeof text, "vec4<f32>(%.9g, %.9g, %.9g, %.9g)", c[0], c[1], c[2], c[3]);
  return text;
}

// The test draw: quad i (instance i) as two triangles at its depth, every
// fragment captured and discarded.
std::string capture_shader(std::span<const Quad> quads) {
  std::string rects, colors;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    const Quad& q = quads[i];
    const float x0 = 2.0f * float(q.x0) / W - 1.0f, x1 = 2.0f * float(q.x1) / W - 1.0f;
    const float y0 = 1.0f - 2.0f * float(q.y0) / H, y1 = 1.0f - 2.0f * float(q.y1) / H;
    rects += (i ? ", " : "") + vec4({x0, y0, x1 - x0, y1 - y0});
    colors += (i ? ", " : "") + vec4(q.color);
  }
  std::string depths;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    char d[64];
    std::snprintf(d, sizeof d, "%s%.9g", i ? ", " : "", quads[i].depth);
    depths += d;
  }
  const std::string n = std::to_string(quads.size());
  return "import volmar_core_pipeline::oit::draw::oit_draw;\n"
         "struct Out { @builtin(position) position: vec4<f32>, @location(0) @interpolate(flat) color: vec4<f32> }\n"
         "@vertex fn vertex(@builtin(vertex_index) v: u32, @builtin(instance_index) i: u32) -> Out {\n"
         "  var rects = array<vec4<f32>, " + n + ">(" + rects + ");\n"
         "  var colors = array<vec4<f32>, " + n + ">(" + colors + ");\n"
         "  var depths = array<f32, " + n + ">(" + depths + ");\n"
         "  var corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0),\n"
         "                                   vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));\n"
         "  let r = rects[i];\n"
         "  let p = r.xy + corners[v] * r.zw;\n"
         "  var out: Out;\n"
         "  out.position = vec4<f32>(p, depths[i], 1.0);\n"
         "  out.color = colors[i];\n"
         "  return out;\n"
         "}\n"
         "@fragment fn fragment(in: Out) {\n"
         "  oit_draw(in.position, in.color);\n"
         "  discard;\n"
         "}\n";
}

// Group 0 of the test draw: the view uniform, then the lit renderer's own
// mesh-view entries of transparency (26 to 30, and the prepass depth at 20
// when the capture tests against it), so the capture runs through the
// entries every lit draw's layout holds on a device where OIT is usable.
render::BindGroupLayoutDescriptor capture_layout(bool prepass = false) {
  using gpu_core::BindingKind;
  using V = lit_renderer::MeshViewLayoutKey;
  const std::uint32_t both = render::shader_stage::VERTEX | render::shader_stage::FRAGMENT;
  render::BindGroupLayoutEntry view = render::layout_entry(0, both, BindingKind::UniformBuffer);
  view.min_binding_size = VIEW_UNIFORM_SIZE;
  render::BindGroupLayoutDescriptor d{"oit_capture_test_layout", {view}};
  const lit_renderer::MeshViewLayoutSet mesh_view = lit_renderer::build_mesh_view_layout(
      lit_renderer::mesh_view_layout_params(false, true, 8), V{V::OIT_ENABLED | (prepass ? V::DEPTH_PREPASS : 0u)});
  for (const render::BindGroupLayoutEntry& e : mesh_view.main.entries)
    if ((e.binding >= 26 && e.binding <= 30) || (prepass && e.binding == 20)) d.entries.push_back(e);
  EXPECT_EQ(d.entries.size(), prepass ? 7u : 6u);
  return d;
}

// The target loaded (or cleared to `clear`) and stored.
gpu_api::RenderPassDescriptor pass_into(const char* label, const render::TextureView& target,
                                        std::optional<Rgba> clear = std::nullopt) {
  gpu_api::RenderPassColorAttachment color;
  color.view = &target.object;
  if (clear) {
    color.load = gpu_core::LoadOpKind::Clear;
    color.clear_value = {(*clear)[0], (*clear)[1], (*clear)[2], (*clear)[3]};
  }
  gpu_api::RenderPassDescriptor d;
  d.label = label;
  d.color_attachments.push_back(color);
  return d;
}

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& v) {
  return std::as_bytes(std::span<const T>(v));
}

// The test draw's pipeline: no colour written, no depth state; with
// `prepass` the capture tests against the prepass depth.
render::RenderPipelineDescriptor capture_descriptor(const PostProcessGpu& gpu, bool prepass) {
  render::RenderPipelineDescriptor cd;
  cd.label = "oit_capture_test";
  cd.layout = {capture_layout(prepass)};
  cd.vertex.stage.shader = gpu.shader("test/oit_capture.wesl");
  cd.vertex.stage.entry_point = "vertex";
  cd.vertex.stage.shader_defs = {{"OIT_ENABLED", gpu_core::shader::ShaderDefValue::boolean(true)}};
  if (prepass) cd.vertex.stage.shader_defs.push_back({"DEPTH_PREPASS", gpu_core::shader::ShaderDefValue::boolean(true)});
  render::FragmentStateDescriptor cf;
  cf.stage = cd.vertex.stage;
  cf.stage.entry_point = "fragment";
  gpu_core::ColorTargetState none;
  none.format = gpu_core::TextureFormat::Rgba16Float;
  none.write_mask = 0;
  cf.targets.push_back(none);
  cd.fragment = std::move(cf);
  return cd;
}

// The device with every module the capture and resolve link, the buffers as
// OitBuffers holds them (heads and counter zeroed, one settings record with
// `threshold`), a W × H Rgba16Float target and a Depth32Float depth texture.
struct OitScene {
  PostProcessGpu gpu;
  render::Buffer view, settings, capacity, nodes, heads, counter;
  render::Texture target, depth;
  render::TextureView target_view, depth_view;

  render::Buffer buffer(const char* label, std::uint64_t size, std::uint32_t usage) const {
    using namespace gpu_core::buffer_usage;
    return gpu.device.create_buffer(gpu_api::BufferDescriptor{label, size, usage | COPY_DST | COPY_SRC, false});
  }

  OitScene(std::span<const Quad> quads, float threshold)
      : view(buffer("view", 1024, gpu_core::buffer_usage::UNIFORM)),
        settings(buffer("oit_settings", 16, gpu_core::buffer_usage::UNIFORM)),
        capacity(buffer("oit_nodes_capacity", 16, gpu_core::buffer_usage::UNIFORM)),
        nodes(buffer("oit_nodes", std::uint64_t{NODE_CAPACITY} * OIT_FRAGMENT_NODE_SIZE, gpu_core::buffer_usage::STORAGE)),
        heads(buffer("oit_heads", std::uint64_t{W} * H * 4, gpu_core::buffer_usage::STORAGE)),
        counter(buffer("oit_atomic_counter", 4, gpu_core::buffer_usage::STORAGE)),
        target(gpu.texture("oit_target", {W, H, 1}, gpu_core::TextureFormat::Rgba16Float,
                           gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC)),
        depth(gpu.texture("oit_depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                          gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING)),
        target_view(render::create_view(target)),
        depth_view(render::create_view(depth)) {
    gpu.add_shaders(render::globals_shader_library());  // mesh_view_bindings imports it
    gpu.add_shaders(lit_renderer::pbr_shader_library_in_load_order());
    gpu.add_shaders(oit_shader_library());
    gpu.add_shader("test/oit_capture.wesl", capture_shader(quads));
    gpu.queue.queue.write_buffer(view.object, VIEWPORT_OFFSET, bytes_of(std::vector<float>{0.0f, 0.0f, float(W), float(H)}));
    // (sorted count 8, average 4.0, threshold), 12 bytes.
    std::vector<std::uint32_t> record{8, 0, 0, 0};
    const float floats[2] = {4.0f, threshold};
    std::memcpy(&record[1], floats, sizeof floats);
    gpu.queue.queue.write_buffer(settings.object, 0, bytes_of(record));
    gpu.queue.queue.write_buffer(capacity.object, 0, bytes_of(std::vector<std::uint32_t>{NODE_CAPACITY, 0, 0, 0}));
  }

  static gpu_api::BufferBinding whole(const render::Buffer& b) { return gpu_api::BufferBinding{&b.object, 0, std::nullopt}; }

  // Group 0 of the test draw (the depth texture at 20 with `prepass`).
  render::BindGroup capture_group(bool prepass) {
    const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(capture_layout(prepass));
    gpu_api::BindGroupDescriptor d;
    d.label = "oit_capture_test";
    d.layout = &layout.object;
    d.entries = {{0, gpu_api::BufferBinding{&view.object, 0, VIEW_UNIFORM_SIZE}},
                 {26, gpu_api::BufferBinding{&settings.object, 0, 12}},
                 {27, gpu_api::BufferBinding{&capacity.object, 0, 4}},
                 {28, whole(nodes)},
                 {29, whole(heads)},
                 {30, whole(counter)}};
    if (prepass) d.entries.push_back({20, {&depth_view.object}});
    return gpu.device.create_bind_group(d);
  }

  // The opaque colour and a depth of `clear_depth` everywhere, then the
  // test draw of `count` quads.
  void record_capture(gpu_api::CommandEncoder& encoder, const render::RenderPipeline& pipeline,
                      const render::BindGroup& group, std::uint32_t count, float clear_depth) {
    {
      gpu_api::RenderPassDescriptor d = pass_into("oit opaque", target_view, OPAQUE);
      gpu_api::RenderPassDepthStencilAttachment attachment;
      attachment.view = &depth_view.object;
      attachment.depth_ops = gpu_api::Operations<float>{gpu_core::LoadOpKind::Clear, clear_depth, gpu_core::StoreOp::Store};
      d.depth_stencil_attachment = attachment;
      (void)encoder.begin_render_pass(d);
    }
    render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(pass_into("oit capture", target_view)));
    pass.set_render_pipeline(pipeline);
    const std::array<std::uint32_t, 1> settings_offset{0};  // binding 26 is dynamic
    pass.set_bind_group(0, group, settings_offset);
    pass.draw(0, 6, 0, count);
  }

  const render::RenderPipeline* ready(render::CachedRenderPipelineId id) {
    gpu.cache.block_on_render_pipeline(id);
    const auto* err = std::get_if<render::pipeline_state::Err>(&gpu.cache.pipeline(id.id)->state);
    EXPECT_EQ(err, nullptr) << (err ? err->display() : "");
    return gpu.cache.get_render_pipeline(id);
  }

  std::vector<std::uint32_t> words(const render::Buffer& b) {
    const std::vector<std::byte> raw = gpu.core().debug_read_buffer(b.object.id());
    std::vector<std::uint32_t> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
  }
};

TEST(OitPixels, captured_quads_resolve_to_the_front_to_back_blend_of_the_model) {
  for (const bool prepass : {false, true}) {
    SCOPED_TRACE(prepass);
    OitScene scene(QUADS, 0.0f);
    PostProcessGpu& gpu = scene.gpu;
    const OitResolveLayouts layouts = oit_resolve_layouts();
    const auto capture_id = gpu.cache.queue_render_pipeline(capture_descriptor(gpu, false));
    const auto resolve_id = gpu.cache.queue_render_pipeline(oit_resolve_pipeline_descriptor(
        {gpu_core::TextureFormat::Rgba16Float, 8, prepass}, layouts, gpu.fullscreen(), gpu.shader(OIT_RESOLVE_SHADER_PATH)));
    scene.ready(capture_id);
    scene.ready(resolve_id);
    // Taken after both are made: the cache's table may move while it grows.
    const render::RenderPipeline* capture = gpu.cache.get_render_pipeline(capture_id);
    const render::RenderPipeline* resolve = gpu.cache.get_render_pipeline(resolve_id);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(resolve, nullptr);

    const render::BindGroupLayout resolve_group_layout = gpu.cache.get_bind_group_layout(layouts.resolve);
    gpu_api::BindGroupDescriptor rg;
    rg.label = std::string(OIT_RESOLVE_BIND_GROUP_LABEL);
    rg.layout = &resolve_group_layout.object;
    rg.entries = {{0, gpu_api::BufferBinding{&scene.view.object, 0, VIEW_UNIFORM_SIZE}},
                  {1, OitScene::whole(scene.nodes)},
                  {2, OitScene::whole(scene.heads)},
                  {3, OitScene::whole(scene.counter)}};
    const render::BindGroup resolve_group = gpu.device.create_bind_group(rg);
    const render::BindGroupLayout depth_group_layout = gpu.cache.get_bind_group_layout(layouts.depth);
    gpu_api::BindGroupDescriptor dg;
    dg.label = "oit_resolve_depth_bind_group";
    dg.layout = &depth_group_layout.object;
    dg.entries = {{0, {&scene.depth_view.object}}};
    const render::BindGroup depth_group = gpu.device.create_bind_group(dg);

    auto encoder = gpu.device.device.create_command_encoder("oit pixels");
    scene.record_capture(encoder, *capture, scene.capture_group(false), static_cast<std::uint32_t>(QUADS.size()),
                         OPAQUE_DEPTH);
    {
      render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(pass_into("oit resolve", scene.target_view)));
      pass.set_render_pipeline(*resolve);
      const std::array<std::uint32_t, 1> offsets{0};
      pass.set_bind_group(0, resolve_group, offsets);
      if (!prepass) pass.set_bind_group(1, depth_group);
      pass.draw(0, 3, 0, 1);
    }
    gpu.submit(std::move(encoder));
    PostProcessGpu::expect_no_validation_errors();
    if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

    // The model: the same fragments captured quad by quad, row by row.
    reference::OitLists lists(W, H, NODE_CAPACITY);
    for (const Quad& q : QUADS)
      for (std::uint32_t y = q.y0; y < q.y1; ++y)
        for (std::uint32_t x = q.x0; x < q.x1; ++x) lists.capture(x, y, q.depth, q.color, 0.0f);
    const std::optional<float> opaque_depth = prepass ? std::nullopt : std::optional<float>(OPAQUE_DEPTH);

    const auto texels = testing::from_half_bytes(gpu.read(scene.target));
    ASSERT_EQ(texels.size(), std::size_t{W} * H);
    testing::write_half_texels_png(texels, W, H,
                                   std::filesystem::path(KELVO_TEST_PNG_DIR) /
                                       (prepass ? "oit_resolve_prepass.png" : "oit_resolve_depth_tested.png"));
    std::size_t empty = 0;
    std::optional<Rgba> additive;
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::optional<Rgba> resolved = lists.resolve(x, y, 8, opaque_depth);
        if (x == 13 && y == 5) additive = resolved;
        const Rgba want = resolved ? reference::blend_premultiplied(*resolved, OPAQUE) : OPAQUE;
        empty += !resolved;
        const testing::HalfTexel& got = texels[y * W + x];
        const float have[4] = {got.r, got.g, got.b, got.a};
        for (int k = 0; k < 4; ++k) {
          // Untouched pixels: one half-precision step below 0.5 (the clear
          // value's conversion need not round to nearest). Resolved ones:
          // half precision over RGB9E5.
          const float tolerance = resolved ? 2e-3f : 2.5e-4f;
          EXPECT_NEAR(have[k], want[k], tolerance) << "pixel (" << x << ", " << y << ") channel " << k;
        }
      }
    }
    EXPECT_GT(empty, 0u);  // (15, 7) is covered by no quad
    // The additive quad's pixels resolved (and so were compared above).
    ASSERT_TRUE(additive.has_value());
    EXPECT_EQ((*additive)[3], 0.0f);

    for (const render::Buffer* b : {&scene.heads, &scene.counter}) {
      const std::vector<std::uint32_t> words = scene.words(*b);
      for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], 0u) << "word " << i;
    }
  }
}

// The capture alone, with a depth prepass and an alpha threshold of 0.25:
// five quads over the whole target; the one behind the prepass depth and the
// one whose channels are all below the threshold are not stored, the one at
// exactly the prepass depth and the one whose channels all equal the
// threshold are. Each pixel's list then holds exactly the stored three.
TEST(OitPixels, the_capture_keeps_the_prepass_depth_and_the_threshold_inclusive) {
  constexpr float PREPASS_DEPTH = 0.5f, THRESHOLD = 0.25f;
  const std::array<Quad, 5> quads{{
      {0, 0, W, H, 0.4f, {0.3f, 0.3f, 0.3f, 0.5f}},                      // behind the prepass depth
      {0, 0, W, H, PREPASS_DEPTH, {0.3f, 0.1f, 0.0f, 0.5f}},             // at it
      {0, 0, W, H, 0.7f, {THRESHOLD, THRESHOLD, THRESHOLD, THRESHOLD}},  // all at the threshold
      {0, 0, W, H, 0.8f, {0.2f, 0.2f, 0.2f, 0.2f}},                      // all below it
      {0, 0, W, H, 0.9f, {0.0f, 0.0f, 0.0f, 0.6f}},                      // alpha alone above it
  }};
  OitScene scene(quads, THRESHOLD);
  const render::RenderPipeline* capture =
      scene.ready(scene.gpu.cache.queue_render_pipeline(capture_descriptor(scene.gpu, true)));
  ASSERT_NE(capture, nullptr);
  auto encoder = scene.gpu.device.device.create_command_encoder("oit capture");
  scene.record_capture(encoder, *capture, scene.capture_group(true), static_cast<std::uint32_t>(quads.size()),
                       PREPASS_DEPTH);
  scene.gpu.submit(std::move(encoder));
  PostProcessGpu::expect_no_validation_errors();
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  std::vector<std::uint32_t> want;
  for (std::size_t q : {1, 2, 4}) want.push_back(reference::pack_24bit_depth_8bit_alpha(quads[q].depth, quads[q].color[3]));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(scene.words(scene.counter)[0], 3 * W * H);  // refused fragments take no node
  const std::vector<std::uint32_t> head_words = scene.words(scene.heads);
  const std::vector<std::uint32_t> node_words = scene.words(scene.nodes);
  for (std::uint32_t p = 0; p < W * H; ++p) {
    std::vector<std::uint32_t> got;
    for (std::uint32_t i = head_words[p] - 1; i != reference::OIT_LIST_END && got.size() <= want.size(); i = node_words[3 * i + 2])
      got.push_back(node_words[3 * i + 1]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "pixel " << p;
  }
}

}  // namespace
}  // namespace kelvo::render_passes
