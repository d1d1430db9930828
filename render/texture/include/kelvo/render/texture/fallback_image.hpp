#pragma once
// Placeholder resources for bindings that have nothing of their own yet:
// one-texel images per view dimension, a black 2D and a white cube image,
// three samplers and a one-byte buffer. Made once when the render world
// starts, read by every bind-group builder that needs a placeholder.
//
// Threads: start-up systems of the render world. Failure: creation problems
// go to the device's error sink; a format without a per-texel size stops
// with "Image has no data".

#include <array>
#include <cstdint>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::render {

// One texel (6 layers for the cube kinds), one mip level; texture dimension
// 1D or 3D for those views, 2D otherwise; usage copy source and destination
// and texture binding, plus render attachment for the 2D kinds. Depth and
// stencil formats and sample counts other than 1 give a texture without
// contents; otherwise every byte is `fill`, uploaded layer-major. The view
// has the requested dimension over all layers; the sampler is shared.
GpuImage fallback_image_new(const RenderDevice& device, const RenderQueue& queue,
                            const DefaultImageSampler& default_sampler, gpu_core::TextureFormat format,
                            gpu_core::TextureViewDimension dimension, std::uint32_t samples, std::uint8_t fill);

// Opaque white Rgba8UnormSrgb images, one per view dimension.
struct FallbackImage {
  GpuImage d1, d2, d2_array, cube, cube_array, d3;
  // From the world's RenderDevice, RenderQueue and DefaultImageSampler.
  static FallbackImage from_world(const fw::World& world);
};

// A transparent black 2D image.
struct ZeroFallbackImage {
  GpuImage image;
  static ZeroFallbackImage from_world(const fw::World& world);
};

// An opaque white cube image.
struct CubeFallbackImage {
  GpuImage image;
  static CubeFallbackImage from_world(const fw::World& world);
};

// Three samplers with every default setting, the last comparing with Always.
struct FallbackSamplers {
  Sampler filtering;
  Sampler non_filtering;
  Sampler comparison;
};

// One byte, bindable as a uniform or a storage buffer.
struct FallbackBuffer {
  Buffer buffer;
};

// The three fallback samplers' descriptors, in table order: every default
// setting, the last comparing with Always; only labels differ otherwise.
std::array<gpu_api::SamplerDescriptor, 3> fallback_sampler_descriptors();

// Start-up system: inserts the three fallback image resources.
void init_fallback_images(fw::World& world);
// Start-up system: creates the samplers in table order, queues the insertion
// of FallbackSamplers, then the buffer and FallbackBuffer.
void create_fallback_samplers_and_buffer(fw::Commands commands, fw::Res<RenderDevice> device);

}  // namespace kelvo::render
