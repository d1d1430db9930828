/*
 * Gives tests a GPU on which to run the real post-processing pipelines and compare pixels. A test
 * usually packs HalfTexel values with to_half_bytes, uploads them with write, records passes and
 * hands the encoder to submit, then calls read and unpacks the bytes with from_half_bytes.
 * PostProcessGpu registers the shader modules in its constructor, and the pipeline builders look
 * them up by path afterwards. Expected values should pass through half_round first, since the
 * upload rounds them to half precision.
 */
#pragma once
// The pipeline test device (see PipelineTestGpu) with every module the
// post-processing pipelines link already added (the render core's library,
// the fullscreen triangle, tonemapping, blit), and texture upload and
// read-back helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fw/image_io/png_writer.hpp"
#include "fw/image_io/texel_packing.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/blit/blit_pipeline.hpp"
#include "kelvo/render_passes/blit/blit_pipeline_key.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"

namespace kelvo::render_passes::testing {

// One Rgba16Float texel as the test writes and reads it.
struct HalfTexel {
  // Held as full floats; precision is lost only when the texel is packed, so 0.1 does not come
  // back as exactly 0.1f.
  float r = 0, g = 0, b = 0, a = 0;
};

// The value half precision stores for v.
inline float half_round(float v) { return fw::f16_to_f32(fw::f32_to_f16(v)); }

// Texels as tightly packed Rgba16Float bytes, and back.
inline std::vector<std::byte> to_half_bytes(const std::vector<HalfTexel>& texels) {
  // Four channels of two bytes make 8 bytes a texel, with no padding between rows. The row pitch
  // for an upload is therefore width × 8.
  std::vector<std::byte> out(texels.size() * 8);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const std::uint16_t h[4] = {fw::f32_to_f16(texels[i].r), fw::f32_to_f16(texels[i].g), fw::f32_to_f16(texels[i].b),
                                fw::f32_to_f16(texels[i].a)};
    std::memcpy(out.data() + 8 * i, h, 8);
  }
  return out;
}
// Assumes rows without padding, since padding bytes would be decoded as texels. The division drops
// an incomplete last texel: 20 bytes give 2 texels.
inline std::vector<HalfTexel> from_half_bytes(const std::vector<std::byte>& bytes) {
  std::vector<HalfTexel> out(bytes.size() / 8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint16_t h[4];
    // Copying into a local array avoids reading 16-bit values through a byte pointer, which
    // aliasing rules forbid.
    std::memcpy(h, bytes.data() + 8 * i, 8);
    out[i] = {fw::f16_to_f32(h[0]), fw::f16_to_f32(h[1]), fw::f16_to_f32(h[2]), fw::f16_to_f32(h[3])};
  }
  return out;
}

// Writes w × h texels as an 8-bit RGB PNG (clamped to [0, 1], opaque) at
// `path`, making its folder; for looking at a test scene, not comparing.
inline void write_half_texels_png(const std::vector<HalfTexel>& texels, std::uint32_t w, std::uint32_t h,
                                  const std::filesystem::path& path) {
  // Widening before the multiplication keeps a large w × h from wrapping in 32 bits.
  std::vector<std::uint8_t> png(std::size_t(w) * h * 4);
  // The second condition stops at the end of a list shorter than the image.
  for (std::size_t i = 0; i < std::size_t(w) * h && i < texels.size(); ++i) {
    const float c[3] = {texels[i].r, texels[i].g, texels[i].b};
    // Adding 0.5 makes the truncating cast round to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1
    // gives 255.5, cut to 255. Values are scaled as they are, with no sRGB encoding.
    for (int k = 0; k < 3; ++k) png[i * 4 + k] = static_cast<std::uint8_t>(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    png[i * 4 + 3] = 255;
  }
  std::filesystem::create_directories(path.parent_path());
  (void)fw::write_png(fw::Image::create({w, h, 1}, fw::TextureDimension::D2, png, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      path);
}

// The base class provides the device, the queue and the shader lookup that the members here build
// on.
class PostProcessGpu : public render::testing::PipelineTestGpu {
public:
  PostProcessGpu() : PipelineTestGpu("post-processing") {
    // All four libraries go in before any member can ask for a shader, so the builders below work
    // in any order.
    for (auto library : {render::render_core_shader_library(), fullscreen_shader_library(),
                         tonemapping_shader_library(), blit_shader_library()}) {
      add_shaders(library);
    }
  }

  FullscreenShader fullscreen() const {
    return FullscreenShader{shader("volmar_core_pipeline/fullscreen_vertex_shader.wesl")};
  }

  // Every call makes a new sampler and bundle, so a test that needs one pipeline object throughout
  // should keep the result.
  TonemappingPipeline tonemapping_pipeline() const {
    return TonemappingPipeline{tonemapping_bind_group_layout(), device.create_sampler(tonemapping_source_sampler()),
                               fullscreen(), shader(TONEMAPPING_FRAGMENT_PATH)};
  }
  BlitPipeline blit_pipeline() const {
    return BlitPipeline{blit_bind_group_layout(), fullscreen(), shader(BLIT_SHADER_PATH),
                        device.create_sampler(blit_sampler())};
  }

  // A texture descriptor of one level and sample.
  static gpu_api::TextureDescriptor descriptor(const std::string& label, gpu_core::Extent3d size,
                                               gpu_core::TextureFormat format, std::uint32_t usage,
                                               gpu_core::TextureDimension dimension = gpu_core::TextureDimension::D2) {
    // Only these fields are set; mip level and sample counts keep the descriptor's defaults.
    gpu_api::TextureDescriptor d;
    d.label = label;
    d.size = size;
    d.dimension = dimension;
    d.format = format;
    d.usage = usage;
    return d;
  }
  // The usage flags must cover all that the test does with the texture; write, for one, needs
  // COPY_DST.
  render::Texture texture(const std::string& label, gpu_core::Extent3d size, gpu_core::TextureFormat format,
                          std::uint32_t usage, gpu_core::TextureDimension dimension = gpu_core::TextureDimension::D2) const {
    return device.create_texture(descriptor(label, size, format, usage, dimension));
  }
  void write(const render::Texture& t, std::span<const std::byte> bytes, std::uint32_t bytes_per_row,
             gpu_core::Extent3d size) const {
    gpu_api::TexelCopyTextureInfo dst;
    dst.texture = &t.object;
    // The data starts at offset 0 and each layer takes size.height rows, so the slices of a 3D
    // table follow each other directly. bytes_per_row is in bytes, for example 64 for 8
    // Rgba16Float texels.
    queue.queue.write_texture(dst, bytes, gpu_core::TexelCopyBufferLayout{0, bytes_per_row, size.height}, size);
  }
  // Takes the encoder by value and consumes it, so the caller must move it in and record nothing
  // more on it.
  void submit(gpu_api::CommandEncoder encoder) const {
    (void)queue.queue.submit(std::move(encoder).finish());
    flush();
  }
  // The empty submission lets a test push out earlier queue writes without recording a pass of its
  // own.
  void flush() const {
    (void)queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  // Returns raw bytes in the texture's own format; from_half_bytes is right only for Rgba16Float.
  std::vector<std::byte> read(const render::Texture& t) { return core().debug_read_texture(t.object.id()); }
};

}  // namespace kelvo::render_passes::testing
