#pragma once
// The GPU side of one screenshot: the capture texture the target's cameras
// draw into for one frame, the transfer buffer the texture is copied into
// (rows padded to 256 bytes, as copies need), and the blit that draws the
// capture back onto the real target so the frame still shows there.
//
// Cost per capture: one copy and one triangle; create_capture_resources
// makes one texture and one buffer of the target's size (the render core
// keeps them per size and format for later captures, and lets idle ones go).
// Threads: render thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"
#include "kelvo/render/shader/embedded_shader.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::render::screenshot {

inline constexpr std::string_view SCREENSHOT_SHADER_PATH = "volmar_render/view/window/screenshot/screenshot.wesl";
inline constexpr std::string_view SCREENSHOT_BLIT_LAYOUT_LABEL = "screenshot-to-screen-bgl";
inline constexpr std::string_view SCREENSHOT_BLIT_PIPELINE_LABEL = "screenshot-to-screen";
inline constexpr std::string_view SCREENSHOT_PASS_LABEL = "screenshot_to_screen_pass";
// Copy-source, texture-binding and render-attachment.
inline constexpr std::uint32_t CAPTURE_TEXTURE_USAGE = gpu_core::texture_usage::COPY_SRC |
                                                       gpu_core::texture_usage::TEXTURE_BINDING |
                                                       gpu_core::texture_usage::RENDER_ATTACHMENT;
// Map-read and copy-destination.
inline constexpr std::uint32_t TRANSFER_BUFFER_USAGE = gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST;
// Row pitch granularity of texture-to-buffer copies.
inline constexpr std::uint64_t COPY_ROW_ALIGNMENT = 256;

// The embedded shader module ("screenshot.wesl" under its folder).
std::span<const EmbeddedShader> screenshot_shader_library();

// Bytes of one texel of the format, or 0 for a format without a fixed one.
std::uint32_t screenshot_texel_size(fw::TextureFormat format) noexcept;
// width x texel size rounded up to 256, in 64 bits.
std::uint64_t padded_row_bytes(std::uint32_t width, std::uint32_t texel_size) noexcept;
// height x layers x padded row: the transfer buffer of a capture.
std::uint64_t transfer_buffer_size(const gpu_core::Extent3d& size, fw::TextureFormat format) noexcept;

// The blit layout: binding 0, fragment stage, a 2D float texture that need
// not be filterable.
BindGroupLayoutDescriptor screenshot_blit_layout();

struct ScreenshotBlitPipeline {
  using Key = fw::TextureFormat;
  BindGroupLayoutDescriptor layout = screenshot_blit_layout();
  fw::Handle<Shader> shader;

  // One triangle, no vertex buffer, back faces culled, one target of the
  // key's format written unblended.
  RenderPipelineDescriptor specialize(const Key& format) const;
};
using ScreenshotBlitPipelines = SpecializedRenderPipelines<ScreenshotBlitPipeline>;

// The GPU resources of one request, for one frame.
struct PreparedScreenshot {
  Texture texture;
  Buffer buffer;
  BindGroup bind_group;
  CachedRenderPipelineId pipeline_id;
  gpu_core::Extent3d size;
};

struct CaptureResources {
  TextureView view;
  PreparedScreenshot prepared;
};

// Capture texture ("screenshot-capture-rendertarget"), its view, transfer
// buffer ("screenshot-transfer-buffer"), blit bind group
// ("screenshot-to-screen-bind-group") and the format's pipeline id.
CaptureResources create_capture_resources(const gpu_core::Extent3d& size, fw::TextureFormat format,
                                          const RenderDevice& device, const ScreenshotBlitPipeline& blit,
                                          const PipelineCache& cache, ScreenshotBlitPipelines& pipelines);

// What encoding one capture did.
struct EncodedCapture {
  bool copied = false;  // the copy into the transfer buffer was recorded
  bool drawn = false;   // the blit onto the target was recorded
};

// The diagnostics span of the blit pass. The render core's recorder sits
// above this module, so the core hands its span in through this hook.
class BlitPassSpan {
public:
  virtual ~BlitPassSpan() = default;
  // Right after the pass begins, with the pass label.
  virtual void begin(gpu_api::RenderPass& pass, std::string_view name) = 0;
  // Right before the pass ends.
  virtual void end(gpu_api::RenderPass& pass) = 0;
};

// Copies the capture texture into its transfer buffer, then, when the blit
// pipeline is ready, draws the capture onto `target` (loading what is there,
// storing the result) in a pass labelled "screenshot_to_screen_pass", inside
// `span` when one is given.
EncodedCapture encode_screenshot_copy(gpu_api::CommandEncoder& encoder, const PreparedScreenshot& prepared,
                                      const PipelineCache& cache, std::uint32_t width, std::uint32_t height,
                                      fw::TextureFormat format, const TextureView& target,
                                      BlitPassSpan* span = nullptr);

}  // namespace kelvo::render::screenshot
