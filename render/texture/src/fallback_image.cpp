/*
 * Makes one-texel textures for the different view dimensions, along with three samplers and a
 * one-byte buffer. The start-up function fills three world resources; their from_world functions
 * go through white_srgb into fallback_image_new, where texture, upload and view are made.
 * RenderDevice, RenderQueue and DefaultImageSampler must be in the world before that. The samplers
 * and the buffer take another path: a system that reads only the device and inserts its results
 * through commands.
 */
#include "kelvo/render/texture/fallback_image.hpp"

#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/gpu_types/texture_format.hpp"

namespace kelvo::render {

namespace {
using VD = gpu_core::TextureViewDimension;

// A cube view needs six layers per cube, so a cube array made here holds exactly one cube.
std::uint32_t layers_for(VD d) { return d == VD::Cube || d == VD::CubeArray ? 6u : 1u; }

// The texture dimension a view of dimension `d` needs: a 3D view of a 2D
// texture is invalid, so it follows the view also without contents.
gpu_core::TextureDimension texture_dimension_for(VD d) {
  switch (d) {
    case VD::D1: return gpu_core::TextureDimension::D1;
    case VD::D3: return gpu_core::TextureDimension::D3;
    case VD::D2:
    case VD::D2Array:
    case VD::Cube:
    case VD::CubeArray: return gpu_core::TextureDimension::D2;
  }
  return gpu_core::TextureDimension::D2;
}

template <class T>
const T& world_resource(const fw::World& world) {
  return world.resource<T>();
}

// The result is white only for a fill of 255. A fill of 0 clears all four channels, alpha
// included, which is what ZeroFallbackImage asks for.
GpuImage white_srgb(const fw::World& world, VD dimension, std::uint8_t fill) {
  return fallback_image_new(world_resource<RenderDevice>(world), world_resource<RenderQueue>(world),
                            world_resource<DefaultImageSampler>(world), gpu_core::TextureFormat::Rgba8UnormSrgb,
                            dimension, 1, fill);
}
}  // namespace

GpuImage fallback_image_new(const RenderDevice& device, const RenderQueue& queue,
                            const DefaultImageSampler& default_sampler, gpu_core::TextureFormat format,
                            gpu_core::TextureViewDimension dimension, std::uint32_t samples, std::uint8_t fill) {
  using namespace gpu_core::texture_usage;
  const std::uint32_t layers = layers_for(dimension);
  gpu_api::TextureDescriptor descriptor;
  descriptor.size = {1, 1, layers};
  descriptor.mip_level_count = 1;
  descriptor.sample_count = samples;
  descriptor.dimension = texture_dimension_for(dimension);
  descriptor.format = format;
  descriptor.usage = COPY_SRC | COPY_DST | TEXTURE_BINDING;
  // Cubes count as 2D here and get the attachment usage too; D1 and D3 textures can only be copied
  // and sampled.
  if (descriptor.dimension == gpu_core::TextureDimension::D2) descriptor.usage |= RENDER_ATTACHMENT;

  // Depth-stencil and multisampled textures cannot be filled by a plain texture write, so they are
  // created without contents and `fill` has no effect on them.
  const bool with_data = !fw::is_depth_stencil_format(format) && samples == 1;
  std::optional<Texture> texture;
  if (with_data) {
    // Block-compressed formats such as Bc1RgbaUnorm have no size per texel and end in the fatal
    // error.
    const std::optional<std::uint32_t> texel = fw::pixel_size(format);
    if (!texel) fw::fatal("Image has no data");
    // One texel per layer, every byte equal to `fill`: an Rgba8UnormSrgb cube takes 4 * 6 = 24
    // bytes. `fill` is a raw byte, not a channel value; 255 reads as 1.0 in unorm formats.
    const std::vector<std::byte> data(std::size_t(*texel) * layers, static_cast<std::byte>(fill));
    texture = device.create_texture_with_data(queue, descriptor, gpu_api::TextureDataOrder::LayerMajor, data);
  } else {
    texture = device.create_texture(descriptor);
  }
  gpu_api::TextureViewDescriptor view;
  view.dimension = dimension;
  view.array_layer_count = layers;
  TextureView texture_view = create_view(*texture, view);
  return GpuImage{.texture = std::move(*texture),
                  .texture_view = std::move(texture_view),
                  .texture_format = format,
                  .sampler = default_sampler.sampler,
                  .texture_descriptor = descriptor,
                  .texture_view_descriptor = std::nullopt,
                  .had_data = true};
}

FallbackImage FallbackImage::from_world(const fw::World& world) {
  return FallbackImage{white_srgb(world, VD::D1, 255),      white_srgb(world, VD::D2, 255),
                       white_srgb(world, VD::D2Array, 255), white_srgb(world, VD::Cube, 255),
                       white_srgb(world, VD::CubeArray, 255), white_srgb(world, VD::D3, 255)};
}

ZeroFallbackImage ZeroFallbackImage::from_world(const fw::World& world) {
  return ZeroFallbackImage{white_srgb(world, VD::D2, 0)};
}

CubeFallbackImage CubeFallbackImage::from_world(const fw::World& world) {
  return CubeFallbackImage{white_srgb(world, VD::Cube, 255)};
}

void init_fallback_images(fw::World& world) {
  world.insert_resource(FallbackImage::from_world(world));
  world.insert_resource(ZeroFallbackImage::from_world(world));
  world.insert_resource(CubeFallbackImage::from_world(world));
}

std::array<gpu_api::SamplerDescriptor, 3> fallback_sampler_descriptors() {
  std::array<gpu_api::SamplerDescriptor, 3> out;
  out[0].label = "fallback filtering sampler";
  out[1].label = "fallback non-filtering sampler";
  out[2].label = "fallback comparison sampler";
  // With Always, a comparison passes whatever the reference and the sampled depth are.
  out[2].compare = gpu_core::CompareFunction::Always;
  return out;
}

void create_fallback_samplers_and_buffer(fw::Commands commands, fw::Res<RenderDevice> device) {
  const auto descriptors = fallback_sampler_descriptors();
  Sampler filtering = device->create_sampler(descriptors[0]);
  Sampler non_filtering = device->create_sampler(descriptors[1]);
  Sampler comparison = device->create_sampler(descriptors[2]);
  commands.insert_resource(FallbackSamplers{std::move(filtering), std::move(non_filtering), std::move(comparison)});
  using namespace gpu_core::buffer_usage;
  // The buffer carries both UNIFORM and STORAGE so that the same object can fill a binding of
  // either kind.
  commands.insert_resource(
      FallbackBuffer{device->create_buffer({"fallback buffer", 1, COPY_SRC | COPY_DST | UNIFORM | STORAGE, false})});
}

}  // namespace kelvo::render
