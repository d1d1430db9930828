// The capture path on a real device: capture resources (labels, usages,
// sizes), one blit pipeline per format, the copy into the transfer buffer
// and the blit back onto the target, read out after the mapping. On the
// Vulkan run the scene drawn into the capture texture comes back byte for
// byte, from the picture and from the target, and each picture is saved as
// PNG under the build tree and read back by the framework's decoder.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fw/image_io/decode.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_readout.hpp"

namespace kelvo::render::screenshot {
namespace {

using testing::PipelineTestGpu;

// A scene of its own per pixel: red = x, green = 8 y, blue 51, alpha 255
// (unorm formats store exactly these bytes).
constexpr std::string_view PATTERN_SHADER = R"(
@fragment
fn fs_pattern(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let c = floor(p.xy);
    return vec4<f32>(c.x / 255.0, c.y * 8.0 / 255.0, 51.0 / 255.0, 1.0);
}
)";
constexpr std::string_view PATTERN_PATH = "screenshot_test/pattern.wesl";

// The same picture as fs_pattern, computed on the CPU in RGBA order with tight rows: pixel (3, 2)
// gives 3, 16, 51, 255. The cast to a byte wraps while a unorm target clamps, so the two agree
// only for widths up to 256 and heights up to 32.
std::vector<std::uint8_t> expected_pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c : {x, y * 8, 51u, 255u}) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// One test device with the shaders and pipelines a capture needs, and the steps around it: making
// a target, submitting, and reading a capture back.
struct CaptureGpu {
  PipelineTestGpu gpu{"screenshot"};
  ScreenshotBlitPipeline blit;
  ScreenshotBlitPipelines pipelines;

  CaptureGpu() {
    // The library goes in before its shader is asked for by path below.
    gpu.add_shaders(screenshot_shader_library());
    gpu.add_shader(PATTERN_PATH, std::string(PATTERN_SHADER));
    blit.shader = gpu.shader(SCREENSHOT_SHADER_PATH);
  }

  // Joins the vertex stage of the screenshot shader to the pattern's fragment stage, so the scene
  // is drawn with three vertices and no vertex buffer, as the blit is. The pipeline is only queued
  // here; the cache has to process its queue before the id leads to one.
  CachedRenderPipelineId pattern_pipeline(fw::TextureFormat format) {
    RenderPipelineDescriptor d;
    d.label = "pattern";
    d.vertex.stage.shader = gpu.shader(SCREENSHOT_SHADER_PATH);
    d.vertex.stage.entry_point = "vs_main";
    FragmentStateDescriptor f;
    f.stage.shader = gpu.shader(PATTERN_PATH);
    f.stage.entry_point = "fs_pattern";
    f.targets.push_back(gpu_core::ColorTargetState{format, 0xF, std::nullopt});
    d.fragment = std::move(f);
    return gpu.cache.queue_render_pipeline(std::move(d));
  }

  Texture target(std::uint32_t w, std::uint32_t h, fw::TextureFormat format) {
    gpu_api::TextureDescriptor td;
    td.label = "screenshot target";
    td.size = {w, h, 1};
    td.format = format;
    td.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC;
    return gpu.device.create_texture(td);
  }

  // Taken by value because finish uses the encoder up; nothing can be recorded into it afterwards.
  void submit(gpu_api::CommandEncoder encoder) {
    std::vector<gpu_api::CommandBuffer> buffers;
    buffers.push_back(std::move(encoder).finish());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
  }
  // Submits nothing new and polls the device, which is where mapping callbacks get to run.
  // read_out relies on its callback having run when this returns.
  void flush() {
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }

  // Maps the transfer buffer and reads it out into an image.
  fw::Image read_out(const PreparedScreenshot& prepared, std::uint32_t w, std::uint32_t h, fw::TextureFormat format) {
    // Shared with the callback, so the flag still exists if the mapping completes after this
    // function has returned.
    auto mapped = std::make_shared<std::atomic<bool>>(false);
    prepared.buffer.object.whole().map_async(gpu_api::MapMode::Read, [mapped](gpu_api::MapResult r) {
      if (r) mapped->store(true);
    });
    flush();
    EXPECT_TRUE(mapped->load());
    auto [sender, receiver] = fw::unbounded<ScreenshotResult>();
    const fw::Entity entity = fw::Entity::from_raw(9, 1);
    EXPECT_TRUE(read_out_screenshot(ScreenshotReadOut{entity, sender, prepared.buffer, w, h, format,
                                                      screenshot_texel_size(format)}));
    // read_out_screenshot sends before it returns, so the picture is already in the channel and no
    // waiting is needed.
    auto got = receiver.try_recv();
    EXPECT_TRUE(got.has_value());
    // A failed EXPECT_TRUE does not leave the function, so the empty case has to return before got
    // is dereferenced.
    if (!got) return {};
    EXPECT_EQ(got->first, entity);
    return std::move(got->second);
  }
};

TEST(ScreenshotCapture, resources_carry_their_labels_usages_and_padded_sizes) {
  CaptureGpu g;
  struct Row {
    std::uint32_t w, h;
    fw::TextureFormat format;
    std::uint64_t buffer_size;
  };
  // Sizes worked out by hand: 1 x 4 = 4 bytes pads to 256, 100 x 4 = 400 pads to 512, 64 x 4 = 256
  // is a whole pitch already, and 7 texels of 8 bytes are 56 and pad to 256. The four formats all
  // differ, which the pipeline count after the loop depends on.
  const Row rows[] = {
      {1, 1, fw::TextureFormat::Rgba8UnormSrgb, 256},
      {100, 3, fw::TextureFormat::Bgra8UnormSrgb, 512 * 3},
      {64, 2, fw::TextureFormat::Rgba8Unorm, 256 * 2},
      {7, 5, fw::TextureFormat::Rgba16Float, 256 * 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    const CaptureResources r =
        create_capture_resources({row.w, row.h, 1}, row.format, g.gpu.device, g.blit, g.gpu.cache, g.pipelines);
    // Copy source 1, texture binding 4 and render attachment 16 add up to 21.
    EXPECT_EQ(r.prepared.texture.object.usage(), 21u);
    EXPECT_EQ(r.prepared.texture.object.format(), row.format);
    EXPECT_EQ(r.prepared.texture.object.size().width, row.w);
    // Map-read 1 and copy destination 8 add up to 9.
    EXPECT_EQ(r.prepared.buffer.object.usage(), 9u);
    EXPECT_EQ(r.prepared.buffer.object.size(), row.buffer_size);
    EXPECT_EQ(r.prepared.size.height, row.h);
  }
  EXPECT_EQ(g.pipelines.len(), 4u) << "one pipeline per format";
  const CaptureResources again =
      create_capture_resources({3, 3, 1}, fw::TextureFormat::Rgba8Unorm, g.gpu.device, g.blit, g.gpu.cache, g.pipelines);
  EXPECT_EQ(g.pipelines.len(), 4u) << "a format seen before: the same pipeline";
  // The size is no part of the key, so a 3 x 3 and a 1 x 1 capture of one format get the same id.
  EXPECT_EQ(again.prepared.pipeline_id.id, create_capture_resources({1, 1, 1}, fw::TextureFormat::Rgba8Unorm, g.gpu.device,
                                                                    g.blit, g.gpu.cache, g.pipelines)
                                               .prepared.pipeline_id.id);
  // The texel size falls back to 0 here, and that makes the whole product 0 whatever the extent.
  EXPECT_EQ(transfer_buffer_size({4, 4, 1}, fw::TextureFormat::Depth24Plus), 0u) << "no fixed texel size";
  // Joined into one text, so each label is found on whichever line of the call log it stands.
  std::string all;
  for (const auto& l : g.gpu.core().call_log()) all += l + "\n";
  for (const char* label : {"screenshot-capture-rendertarget", "screenshot-transfer-buffer",
                            "screenshot-to-screen-bind-group"})
    EXPECT_NE(all.find(label), std::string::npos) << label;
  // Called directly rather than through the cache, so the fields of the descriptor can be checked
  // one by one.
  const RenderPipelineDescriptor d = g.blit.specialize(fw::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(d.label, "screenshot-to-screen");
  ASSERT_EQ(d.layout.size(), 1u);
  EXPECT_EQ(d.layout[0].label, "screenshot-to-screen-bgl");
  EXPECT_TRUE(d.vertex.buffers.empty());
  EXPECT_EQ(d.primitive.cull_mode, fw::Face::Back);
  EXPECT_FALSE(d.depth_stencil.has_value());
  EXPECT_FALSE(d.zero_initialize_workgroup_memory);
  PipelineTestGpu::expect_no_validation_errors();
}

// What the blit's span hook was told, in order.
struct SpanLog final : BlitPassSpan {
  std::vector<std::string> calls;
  void begin(gpu_api::RenderPass&, std::string_view name) override { calls.push_back("begin " + std::string(name)); }
  void end(gpu_api::RenderPass&) override { calls.push_back("end"); }
};

// The cache's queue is not processed in this test, so the pipeline lookup gives null after the
// copy is recorded and the function returns before it opens a pass. The encoder is not submitted;
// the flags and the span calls are what is checked.
TEST(ScreenshotCapture, a_blit_pipeline_not_ready_gets_the_copy_and_no_pass) {
  CaptureGpu g;
  const CaptureResources r =
      create_capture_resources({8, 2, 1}, fw::TextureFormat::Rgba8Unorm, g.gpu.device, g.blit, g.gpu.cache, g.pipelines);
  const Texture target = g.target(8, 2, fw::TextureFormat::Rgba8Unorm);
  const TextureView view = create_view(target);
  auto encoder = g.gpu.device.device.create_command_encoder("capture");
  // Queued but not processed: not ready.
  SpanLog spans;
  const EncodedCapture done =
      encode_screenshot_copy(encoder, r.prepared, g.gpu.cache, 8, 2, fw::TextureFormat::Rgba8Unorm, view, &spans);
  EXPECT_TRUE(done.copied);
  EXPECT_FALSE(done.drawn);
  EXPECT_TRUE(spans.calls.empty()) << "no pass, no span";
}

// Draws the pattern into the capture, copies and blits it onto a cleared
// target, reads it out; both equal the pattern.
void capture_pattern(std::uint32_t w, std::uint32_t h, const char* png) {
  CaptureGpu g;
  constexpr fw::TextureFormat FORMAT = fw::TextureFormat::Rgba8Unorm;
  const CachedRenderPipelineId pattern = g.pattern_pipeline(FORMAT);
  const CaptureResources r = create_capture_resources({w, h, 1}, FORMAT, g.gpu.device, g.blit, g.gpu.cache, g.pipelines);
  // Runs after create_capture_resources, so the pattern and the blit pipeline are both queued and
  // become ready together. Processed any earlier, the blit would not be ready and drawn would stay
  // false.
  g.gpu.cache.process_queue();
  // An ASSERT leaves only the function it stands in and needs a void return type, which is why
  // this helper returns nothing.
  ASSERT_NE(g.gpu.cache.get_render_pipeline(pattern), nullptr);
  const Texture target = g.target(w, h, FORMAT);
  const TextureView target_view = create_view(target);
  auto encoder = g.gpu.device.device.create_command_encoder("capture");
  {
    // Clearing gives the blit known contents to load, so a pattern found on the target later can
    // only have come from the blit. The pass draws nothing; its load operation does the work.
    gpu_api::RenderPassColorAttachment clear{&target_view.object};
    clear.load = gpu_api::LoadOpKind::Clear;
    (void)encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"clear target", {clear}});
  }
  {
    // The scene pass sits in its own block so that it has ended before the copy is recorded on the
    // same encoder.
    gpu_api::RenderPassColorAttachment scene{&r.view.object};
    scene.load = gpu_api::LoadOpKind::Clear;
    auto pass = encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"scene", {scene}});
    pass.set_pipeline(g.gpu.cache.get_render_pipeline(pattern)->object);
    pass.draw(0, 3, 0, 1);
  }
  SpanLog spans;
  const EncodedCapture done = encode_screenshot_copy(encoder, r.prepared, g.gpu.cache, w, h, FORMAT, target_view, &spans);
  EXPECT_TRUE(done.copied);
  EXPECT_TRUE(done.drawn);
  // The exact list also shows the order: the span opens once, with the pass label, and closes
  // once.
  EXPECT_EQ(spans.calls, (std::vector<std::string>{"begin screenshot_to_screen_pass", "end"}));
  // Has to come before read_out asks for the mapping: a buffer that is mapped or waiting to be
  // mapped cannot be used in a submit, and the mapping completes only after the copy submitted
  // ahead of it.
  g.submit(std::move(encoder));
  const fw::Image image = g.read_out(r.prepared, w, h, FORMAT);
  ASSERT_TRUE(image.data.has_value());
  // Holds whether or not anything is drawn, as the size follows from the unpadding: 100 x 7 keeps
  // 2800 of its 3584 mapped bytes.
  EXPECT_EQ(image.data->size(), std::size_t{w} * h * 4);
  PipelineTestGpu::expect_no_validation_errors();
  // A run that does not draw ends here, with the size, the span calls and the validation checked;
  // the comparisons below need real pixels.
  if (!PipelineTestGpu::drawing()) return;
  const auto expected = expected_pattern(w, h);
  EXPECT_EQ(*image.data, expected) << "the picture is what was drawn";
  const auto on_target = g.gpu.core().debug_read_texture(target.object.id());
  EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(on_target.data()),
                                      reinterpret_cast<const std::uint8_t*>(on_target.data()) + on_target.size()),
            expected)
      << "the target shows the frame, texel for texel";
  const auto path = std::filesystem::path(KELVO_TEST_PNG_DIR) / png;
  ASSERT_EQ(save_to_disk(image, path), "");
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto back = fw::decode_png(file, fw::ImageLoaderSettings{});
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // PNG is lossless, so the decoded file has to equal the pattern exactly.
  EXPECT_EQ(*back->data, expected);
}

TEST(ScreenshotCapture, a_drawn_scene_comes_back_byte_for_byte_and_shows_on_the_target) {
  {
    SCOPED_TRACE("64 x 5: rows need no unpadding");
    // A row of 64 x 4 = 256 bytes equals the pitch, so the bytes are copied whole and the
    // unpadding returns at once, as 1280 is already the tight size.
    capture_pattern(64, 5, "capture_64x5.png");
  }
  {
    SCOPED_TRACE("100 x 7: padded rows");
    // Rows of 400 bytes at a pitch of 512 take the row-by-row path of screenshot_from_mapped.
    capture_pattern(100, 7, "capture_100x7.png");
  }
  {
    SCOPED_TRACE("1 x 1: 256 bytes mapped, 4 kept");
    // With a height of 1 the copy gets no row pitch and no row is moved; only the final resize
    // cuts the padding off.
    capture_pattern(1, 1, "capture_1x1.png");
  }
}

}  // namespace
}  // namespace kelvo::render::screenshot
