// The depth pyramid built on the GPU against the C++ model: a 1920 × 1080
// depth texture of random depths (noise over smooth hills), single- and 4-sampled, is written by a
// test draw (each fragment, or each sample, takes its depth from a buffer),
// reduced by the pyramid's own systems (pipelines, pyramid, bind group and
// the early pass) and read back level by level as R32Float. Every texel
// equals the model's exactly: minima of existing depths need no tolerance.
// Two shadow cascades with occlusion culling, listed by a multisampled
// camera, are reduced the same way from the layers of the shadow array they
// render into, by the camera's early and then its late pass.
// PNGs of every level under test_pngs/render_passes_mip_generation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "depth_world.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render_passes/reference/downsample_model.hpp"

namespace kelvo::render_passes {
namespace {

using reference::DepthLevel;
using reference::DepthSource;
using testing::PostProcessGpu;

constexpr std::uint32_t W = 1920, H = 1080;

// The test draw: one triangle over the target; each invocation (one per
// sample where `samples` > 1) writes the buffer's depth of its pixel and
// sample, the buffer holding `width` × `height` depths per sample.
std::string fill_shader(std::uint32_t samples, std::uint32_t width = W, std::uint32_t height = H) {
  const std::string sample_in = samples > 1 ? ", @builtin(sample_index) s: u32" : "";
  const std::string sample = samples > 1 ? "s" : "0u";
  return "@group(0) @binding(0) var<storage, read> depths: array<f32>;\n"
         "struct VertexOut { @builtin(position) position: vec4<f32> }\n"
         "struct FragmentOut { @builtin(frag_depth) depth: f32 }\n"
         "@vertex fn vertex(@builtin(vertex_index) v: u32) -> VertexOut {\n"
         "  let uv = vec2<f32>(f32((v << 1u) & 2u), f32(v & 2u));\n"
         "  var out: VertexOut;\n"
         "  out.position = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);\n"
         "  return out;\n"
         "}\n"
         "@fragment fn fragment(@builtin(position) p: vec4<f32>" + sample_in + ") -> FragmentOut {\n"
         "  var out: FragmentOut;\n"
         "  out.depth = depths[(" + sample + " * " + std::to_string(height) + "u + u32(p.y)) * " + std::to_string(width) +
         "u + u32(p.x)];\n"
         "  return out;\n"
         "}\n";
}

render::BindGroupLayoutDescriptor fill_layout() {
  render::BindGroupLayoutEntry depths =
      render::layout_entry(0, render::shader_stage::FRAGMENT, gpu_core::BindingKind::ReadOnlyStorageBuffer);
  return render::BindGroupLayoutDescriptor{"depth pyramid test fill", {depths}};
}

render::RenderPipelineDescriptor fill_descriptor(const PostProcessGpu& gpu, std::uint32_t samples) {
  render::RenderPipelineDescriptor d;
  d.label = "depth pyramid test fill";
  d.layout = {fill_layout()};
  d.vertex.stage.shader = gpu.shader("test/depth_pyramid_fill.wesl");
  d.vertex.stage.entry_point = "vertex";
  render::FragmentStateDescriptor f;
  f.stage = d.vertex.stage;
  f.stage.entry_point = "fragment";
  d.fragment = std::move(f);
  gpu_core::DepthStencilState depth;
  depth.format = gpu_core::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  depth.depth_compare = gpu_core::CompareFunction::Always;
  d.depth_stencil = depth;
  d.sample_count = samples;
  return d;
}

// Random depths over smooth hills, so the levels' PNGs show where the
// minima come from; every sample of a pixel differs.
DepthSource random_depths(std::uint32_t samples, std::uint32_t seed, std::uint32_t width = W, std::uint32_t height = H) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(0.0f, 0.15f);
  DepthSource s{width, height, samples, std::vector<float>(std::size_t(width) * height * samples)};
  for (std::uint32_t k = 0; k < samples; ++k) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const float hills = 0.45f + 0.35f * std::sin(float(x) * 0.006f) * std::cos(float(y) * 0.009f);
        s.depth[(std::size_t(k) * height + y) * width + x] = hills + noise(rng);
      }
    }
  }
  return s;
}

// Draws `source` into the depth attachment `target` with the test fill
// shader (added to `d` for the source's samples and size); with no source
// the target is only cleared to 1.
void draw_depths(testing::DepthWorld& d, const render::TextureView& target, const DepthSource* source) {
  PostProcessGpu& gpu = d.gpu;
  auto encoder = gpu.device.device.create_command_encoder("depth pyramid test fill");
  gpu_api::RenderPassDescriptor pass_descriptor;
  pass_descriptor.label = "depth pyramid test fill";
  gpu_api::RenderPassDepthStencilAttachment attachment;
  attachment.view = &target.object;
  attachment.depth_ops = gpu_api::Operations<float>{gpu_core::LoadOpKind::Clear, 1.0f, gpu_core::StoreOp::Store};
  pass_descriptor.depth_stencil_attachment = attachment;
  if (!source) {
    { render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(pass_descriptor)); }
    gpu.submit(std::move(encoder));
    return;
  }
  const render::CachedRenderPipelineId fill_id = d.cache().queue_render_pipeline(fill_descriptor(gpu, source->samples));
  d.cache().block_on_render_pipeline(fill_id);
  const render::RenderPipeline* fill = d.cache().get_render_pipeline(fill_id);
  ASSERT_NE(fill, nullptr);
  const render::Buffer depths = gpu.device.create_buffer(gpu_api::BufferDescriptor{
      "depth pyramid test depths", source->depth.size() * sizeof(float),
      gpu_core::buffer_usage::STORAGE | gpu_core::buffer_usage::COPY_DST, false});
  gpu.queue.queue.write_buffer(depths.object, 0, std::as_bytes(std::span<const float>(source->depth)));
  const render::BindGroupLayout layout = d.cache().get_bind_group_layout(fill_layout());
  const render::BindGroup group = gpu.device.create_bind_group(
      {"depth pyramid test fill", &layout.object, {{0, gpu_api::BufferBinding{&depths.object, 0, std::nullopt}}}});
  {
    render::TrackedRenderPass pass(gpu.device, encoder.begin_render_pass(pass_descriptor));
    pass.set_render_pipeline(*fill);
    pass.set_bind_group(0, group);
    pass.draw(0, 3, 0, 1);
  }
  gpu.submit(std::move(encoder));
}

// Runs `pass` (early or late downsample) for the current view `view`, submits
// what it recorded and waits.
template <class Pass>
void run_pass(testing::DepthWorld& d, fw::Entity view, const char* name, Pass pass) {
  d.world.insert_resource(render::CurrentView{view});
  d.run(fw::system(name, pass));
  std::vector<gpu_api::CommandBuffer> buffers = render::finish_queued_command_buffers(
      d.world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
  EXPECT_EQ(buffers.size(), 1u) << "the " << name << " pass recorded nothing";
  (void)d.gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
  d.gpu.flush();
  PostProcessGpu::expect_no_validation_errors();
}

// The levels of the pyramid texture of a viewport of `viewport` (the one of
// `view`'s pyramid when several views share that size), read back as
// R32Float, each written as a PNG.
std::vector<DepthLevel> read_pyramid(testing::DepthWorld& d, fw::UVec2 viewport, const std::string& png,
                                     std::optional<fw::Entity> view = std::nullopt) {
  const fw::UVec2 size = depth_pyramid_size(viewport);
  const auto& entries = d.world.resource<render::TextureCache>().entries(
      depth_pyramid_texture_descriptor(size, "view depth pyramid texture"));
  if (!view) {
    EXPECT_EQ(entries.size(), 1u);
  }
  const ViewDepthPyramid* own = view ? d.world.get<ViewDepthPyramid>(*view) : nullptr;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
    return !own || e.texture.default_view.id == own->all_mips_view.id;
  });
  EXPECT_NE(entry, entries.end());
  if (entry == entries.end()) return {};
  const render::Texture& pyramid = entry->texture.texture;
  std::vector<DepthLevel> levels;
  for (std::uint32_t l = 0; l < depth_pyramid_mip_count(size); ++l) {
    DepthLevel level{std::max(1u, size.x >> l), std::max(1u, size.y >> l), {}};
    const std::vector<std::byte> raw = d.gpu.core().debug_read_texture(pyramid.object.id(), l);
    EXPECT_EQ(raw.size(), std::size_t(level.width) * level.height * 4) << "level " << l;
    level.texels.resize(raw.size() / 4);
    std::memcpy(level.texels.data(), raw.data(), level.texels.size() * 4);
    std::vector<testing::HalfTexel> picture;
    for (float v : level.texels) picture.push_back({v, v, v, 1.0f});
    testing::write_half_texels_png(picture, level.width, level.height,
                                   std::filesystem::path(KELVO_TEST_PNG_DIR) / (png + "_level" + std::to_string(l) + ".png"));
    levels.push_back(std::move(level));
  }
  return levels;
}

// Every level of `got` equals the model pyramid of `source` exactly.
void expect_levels_equal_model(const std::vector<DepthLevel>& got, const DepthSource& source, fw::UVec2 viewport,
                               std::size_t level_count) {
  const fw::UVec2 size = depth_pyramid_size(viewport);
  const std::vector<DepthLevel> want = reference::spd_depth_pyramid(source, size.x, size.y);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), level_count);
  for (std::size_t l = 0; l < want.size(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    ASSERT_EQ(got[l].texels.size(), want[l].texels.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < want[l].texels.size(); ++i) {
      if (got[l].texels[i] == want[l].texels[i]) continue;
      if (++wrong <= 4)
        ADD_FAILURE() << "texel (" << i % want[l].width << ", " << i / want[l].width << "): " << got[l].texels[i]
                      << " against " << want[l].texels[i];
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A view of W × H with OcclusionCulling and a depth texture of `samples`,
// filled from `source`; the pyramid's systems run over it and its pyramid
// texture's levels are returned. Nothing is returned on a device that binds
// fewer storage textures per stage than the pyramid's levels (the software
// core grants 8).
std::optional<std::vector<DepthLevel>> gpu_pyramid(const DepthSource& source, const std::string& png) {
  testing::DepthWorld d(GPU_PREPROCESSING_WITH_CULLING, {{"test/depth_pyramid_fill.wesl", fill_shader(source.samples)}});
  if (d.gpu.device.device.limits().max_storage_textures_per_shader_stage < DEPTH_PYRAMID_MIP_COUNT) return std::nullopt;
  const fw::Entity view = d.view({W, H}, source.samples);
  draw_depths(d, d.world.get<render::ViewDepthStencilTexture>(view)->texture.default_view, &source);

  // The pyramid's own systems: pipelines, pyramid and bind group, then the
  // early pass of the view.
  d.prepare();
  d.cache().process_queue();
  EXPECT_NE(d.world.get<ViewDownsampleDepthBindGroup>(view), nullptr);
  run_pass(d, view, "early", &early_downsample_depth);
  if (!PostProcessGpu::drawing()) return std::vector<DepthLevel>{};
  return read_pyramid(d, {W, H}, png);
}

void expect_model_pyramid(std::uint32_t samples, const std::string& png) {
  const DepthSource source = random_depths(samples, 7 + samples);
  const std::optional<std::vector<DepthLevel>> levels = gpu_pyramid(source, png);
  if (!levels) GTEST_SKIP() << "the device binds fewer than 12 storage textures per stage";
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";
  expect_levels_equal_model(*levels, source, {W, H}, 11);
}

TEST(DepthPyramidGpu, a_1920x1080_depth_texture_reduces_to_the_model_pyramid_exactly) {
  expect_model_pyramid(1, "depth_pyramid_1920x1080");
}

TEST(DepthPyramidGpu, a_4_sample_1920x1080_depth_texture_reduces_to_the_model_pyramid_exactly) {
  expect_model_pyramid(4, "depth_pyramid_1920x1080_4_samples");
}

// Two cascades of a sun with occlusion culling: a shadow view has no depth
// texture of its own, only the layer of the shadow array it renders into
// and its side. Listed by a 4-sampled camera, each gets the single-sampled
// bind group and pipelines and a pyramid of its own, and the camera's early
// pass reduces each to the model pyramid of its layer; after the layers are
// drawn again, the late pass reduces the new depths. A camera that does not
// cull by occlusion itself (no pyramid of its own) still reduces them.
void expect_cascades_reduced(bool camera_culls) {
  constexpr std::uint32_t S = 512;
  testing::DepthWorld d(GPU_PREPROCESSING_WITH_CULLING, {{"test/depth_pyramid_fill.wesl", fill_shader(1, S, S)}});
  if (d.gpu.device.device.limits().max_storage_textures_per_shader_stage < DEPTH_PYRAMID_MIP_COUNT)
    GTEST_SKIP() << "the device binds fewer than 12 storage textures per stage";
  using namespace gpu_core::texture_usage;
  const fw::Entity camera = d.view({64, 64}, 4);
  if (!camera_culls) d.world.remove<render::OcclusionCulling>(camera);
  draw_depths(d, d.world.get<render::ViewDepthStencilTexture>(camera)->texture.default_view, nullptr);
  const render::Texture shadows = d.gpu.texture("shadow array", {S, S, 2}, gpu_core::TextureFormat::Depth32Float,
                                                RENDER_ATTACHMENT | TEXTURE_BINDING);
  std::vector<render::TextureView> layers;
  std::vector<fw::Entity> cascades;
  for (std::uint32_t layer = 0; layer < 2; ++layer) {
    gpu_api::TextureViewDescriptor v;
    v.label = "shadow layer " + std::to_string(layer);
    v.dimension = gpu_core::TextureViewDimension::D2;
    v.base_array_layer = layer;
    v.array_layer_count = 1;
    layers.push_back(render::create_view(shadows, v));
    render::ExtractedView extracted;
    extracted.viewport = {0, 0, S, S};
    cascades.push_back(
        d.world.spawn(std::move(extracted), render::OcclusionCulling{}, render::OcclusionCullingSubview{layers.back(), S})
            .id());
  }
  d.world.insert(camera, render::OcclusionCullingSubviewEntities{cascades});

  d.gpu.core().clear_call_log();
  d.prepare();
  d.cache().process_queue();
  for (const fw::Entity cascade : cascades) {
    ASSERT_NE(d.world.get<ViewDepthPyramid>(cascade), nullptr);
    EXPECT_EQ(d.world.get<ViewDepthPyramid>(cascade)->mip_count, 10u);
    ASSERT_NE(d.world.get<ViewDownsampleDepthBindGroup>(cascade), nullptr)
        << "a shadow view's pyramid is bound by preprocessing, so it must be reduced";
  }
  EXPECT_NE(d.world.get<ViewDepthPyramid>(cascades[0])->all_mips_view.id,
            d.world.get<ViewDepthPyramid>(cascades[1])->all_mips_view.id);
  std::vector<std::string> groups;
  for (const std::string& line : d.gpu.log_lines({"device_create_bind_group"})) {
    if (line.find("-> BindGroup#") == std::string::npos) continue;
    const auto open = line.find('\'');
    groups.push_back(line.substr(open, line.find('\'', open + 1) - open + 1));
  }
  std::sort(groups.begin(), groups.end());
  std::vector<std::string> want_groups{"'downsample depth bind group'", "'downsample depth bind group'"};
  if (camera_culls) want_groups.push_back("'downsample multisample depth bind group'");
  EXPECT_EQ(groups, want_groups);
  EXPECT_EQ(d.world.get<ViewDepthPyramid>(camera) != nullptr, camera_culls);

  // With diagnostics on, the early pass is one span around all three
  // reductions; the late pass opens none.
  d.world.insert_resource(render::DiagnosticsRecorder(d.gpu.device.device, 1.0f));
  const render::DiagnosticsRecorder& recorder = d.world.resource<render::DiagnosticsRecorder>();
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "late pass" : "early pass");
    std::vector<DepthSource> sources;
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
      sources.push_back(random_depths(1, (late ? 31 : 17) + layer, S, S));
      draw_depths(d, layers[layer], &sources.back());
    }
    d.gpu.core().clear_call_log();
    if (late) {
      run_pass(d, camera, "late", &late_downsample_depth);
    } else {
      run_pass(d, camera, "early", &early_downsample_depth);
    }
    // The camera's pass (when it culls) and each cascade's, each a first and
    // a second phase.
    EXPECT_EQ(d.gpu.log_lines({"exec begin_compute_pass"}).size(), camera_culls ? 3u : 2u);
    {
      auto frame = recorder.lock_current_frame();
      ASSERT_EQ(frame->closed_spans.size(), 1u);
      EXPECT_NE(frame->measurement_path(frame->closed_spans[0], "elapsed_cpu").as_str().find(
                    "mip_generation::early_downsample_depth"),
                std::string::npos);
      EXPECT_TRUE(frame->open_spans.empty());
    }
    if (!PostProcessGpu::drawing()) continue;
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
      SCOPED_TRACE("layer " + std::to_string(layer));
      const std::string png = std::string(camera_culls ? "shadow_cascade_" : "shadow_cascade_plain_camera_") +
                              std::to_string(layer) + (late ? "_late" : "_early");
      expect_levels_equal_model(read_pyramid(d, {S, S}, png, cascades[layer]), sources[layer], {S, S}, 10);
    }
  }
}

TEST(DepthPyramidGpu, shadow_cascades_listed_by_a_multisampled_camera_reduce_from_their_layers_in_both_passes) {
  expect_cascades_reduced(true);
}

TEST(DepthPyramidGpu, a_camera_without_occlusion_culling_still_reduces_the_cascades_it_lists) {
  expect_cascades_reduced(false);
}

}  // namespace
}  // namespace kelvo::render_passes
