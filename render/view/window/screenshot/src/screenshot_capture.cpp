/*
 * Sizes and creates the GPU resources of a capture, then records the commands that use them. The
 * buffer size and the copy's row pitch both come from screenshot_texel_size and padded_row_bytes,
 * so the allocation and the layout written into it agree. The blit pipeline is asked for when the
 * resources are created and looked up by its id at encoding, when it may not be ready yet. The
 * scene has to be drawn into the returned view before encode_screenshot_copy is recorded.
 */
#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"

#include <string>
#include <utility>

namespace kelvo::render::screenshot {

std::uint32_t screenshot_texel_size(fw::TextureFormat format) noexcept {
  return fw::block_copy_size(format).value_or(0);
}

std::uint64_t padded_row_bytes(std::uint32_t width, std::uint32_t texel_size) noexcept {
  // Widened before the multiplication, so a large row cannot wrap in 32 bits.
  const std::uint64_t row = std::uint64_t{width} * texel_size;
  // Integer division does the rounding: 100 texels of 4 bytes are 400, (400 + 255) / 256 is 2, so
  // the pitch is 512. A row of exactly 256 stays 256, and an empty row stays 0.
  return (row + COPY_ROW_ALIGNMENT - 1) / COPY_ROW_ALIGNMENT * COPY_ROW_ALIGNMENT;
}

std::uint64_t transfer_buffer_size(const gpu_core::Extent3d& size, fw::TextureFormat format) noexcept {
  // The last row counts at full pitch too, so a 1 x 1 capture of 4 bytes takes 256. A format
  // without a fixed texel size makes the product 0.
  return std::uint64_t{size.height} * size.depth_or_array_layers *
         padded_row_bytes(size.width, screenshot_texel_size(format));
}

BindGroupLayoutDescriptor screenshot_blit_layout() {
  BindGroupLayoutEntry texture = layout_entry(0, shader_stage::FRAGMENT, gpu_core::BindingKind::Texture);
  texture.view_dimension = gpu_core::TextureViewDimension::D2;
  // Accepts float formats that cannot be filtered as well as those that can, so one layout serves
  // the different capture formats.
  texture.sample_type = TextureSampleType::FloatUnfilterable;
  texture.multisampled = false;
  return BindGroupLayoutDescriptor{std::string(SCREENSHOT_BLIT_LAYOUT_LABEL), {texture}};
}

RenderPipelineDescriptor ScreenshotBlitPipeline::specialize(const Key& format) const {
  RenderPipelineDescriptor d;
  d.label = std::string(SCREENSHOT_BLIT_PIPELINE_LABEL);
  d.layout = {layout};
  d.vertex.stage.shader = shader;
  d.primitive.front_face = fw::FrontFace::Ccw;
  d.primitive.cull_mode = fw::Face::Back;
  d.sample_count = 1;
  FragmentStateDescriptor fragment;
  fragment.stage.shader = shader;
  // The target format is part of a pipeline and must match the view drawn to, which is why the
  // format is the key.
  fragment.targets.push_back(gpu_core::ColorTargetState{format, 0xF, std::nullopt});
  d.fragment = std::move(fragment);
  d.zero_initialize_workgroup_memory = false;
  return d;
}

CaptureResources create_capture_resources(const gpu_core::Extent3d& size, fw::TextureFormat format,
                                          const RenderDevice& device, const ScreenshotBlitPipeline& blit,
                                          const PipelineCache& cache, ScreenshotBlitPipelines& pipelines) {
  gpu_api::TextureDescriptor td;
  td.label = "screenshot-capture-rendertarget";
  td.size = size;
  td.format = format;
  td.usage = CAPTURE_TEXTURE_USAGE;
  Texture texture = device.create_texture(td);
  TextureView view = create_view(texture);
  Buffer buffer = device.create_buffer(
      gpu_api::BufferDescriptor{"screenshot-transfer-buffer", transfer_buffer_size(size, format), TRANSFER_BUFFER_USAGE,
                                false});
  // Looked up by the same descriptor that specialize puts into the pipeline, so the bind group
  // fits the pipeline it is drawn with.
  const BindGroupLayout group_layout = cache.get_bind_group_layout(blit.layout);
  gpu_api::BindGroupDescriptor bd;
  bd.label = "screenshot-to-screen-bind-group";
  bd.layout = &group_layout.object;
  bd.entries = {{0, {&view.object}}};
  BindGroup bind_group = device.create_bind_group(bd);
  const CachedRenderPipelineId pipeline_id = pipelines.specialize(cache, blit, format);
  return CaptureResources{view, PreparedScreenshot{std::move(texture), std::move(buffer), std::move(bind_group),
                                                   pipeline_id, size}};
}

EncodedCapture encode_screenshot_copy(gpu_api::CommandEncoder& encoder, const PreparedScreenshot& prepared,
                                      const PipelineCache& cache, std::uint32_t width, std::uint32_t height,
                                      fw::TextureFormat format, const TextureView& target, BlitPassSpan* span) {
  EncodedCapture done;
  const gpu_core::Extent3d extent{width, height, 1};
  gpu_core::TexelCopyBufferLayout layout;
  const std::uint32_t texel = screenshot_texel_size(format);
  // A single row needs no pitch and leaves it unset. With more rows the copy requires one, and it
  // must be the pitch that transfer_buffer_size and the read-out count with.
  if (height > 1 && texel != 0) layout.bytes_per_row = static_cast<std::uint32_t>(padded_row_bytes(width, texel));
  // Recorded before the blit pass begins, because an encoder takes no copies while a render pass
  // is open.
  encoder.copy_texture_to_buffer(gpu_api::TexelCopyTextureInfo{&prepared.texture.object, 0, {}, {}},
                                 gpu_api::TexelCopyBufferInfo{&prepared.buffer.object, layout}, extent);
  done.copied = true;
  const RenderPipeline* pipeline = cache.get_render_pipeline(prepared.pipeline_id);
  // The copy is already recorded here, so the picture can still be read out; only the blit is left
  // out.
  if (!pipeline) return done;
  gpu_api::RenderPassColorAttachment attachment{&target.object};
  attachment.load = gpu_api::LoadOpKind::Load;
  attachment.store = gpu_api::StoreOp::Store;
  auto pass = encoder.begin_render_pass(gpu_api::RenderPassDescriptor{std::string(SCREENSHOT_PASS_LABEL), {attachment}});
  if (span) span->begin(pass, SCREENSHOT_PASS_LABEL);
  pass.set_pipeline(pipeline->object);
  pass.set_bind_group(0, &prepared.bind_group.object, {});
  pass.draw(0, 3, 0, 1);
  if (span) span->end(pass);
  done.drawn = true;
  return done;
}

}  // namespace kelvo::render::screenshot
