/*
 * Bakes a medium description into two float textures. Each table is first computed as a vector of
 * texels, x running fastest, then packed to bytes and uploaded when its texture is created. The
 * density table is summed here from the terms, while the scattering table asks the passed-in texel
 * function for each element. The views are made last, from the finished textures.
 */
#include "kelvo/lit_renderer/medium/scattering_medium_luts.hpp"

#include <cstring>
#include <limits>

#include "fw/core/fatal.hpp"

namespace kelvo::lit_renderer {

namespace {

// A texel takes 16 bytes, four 32-bit floats in x, y, z, w order. Copying through a plain array
// keeps the bytes independent of how `Vec4` is laid out.
std::vector<std::byte> texel_bytes(const std::vector<fw::Vec4>& texels) {
  std::vector<std::byte> out(texels.size() * 16);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const float f[4] = {texels[i].x, texels[i].y, texels[i].z, texels[i].w};
    std::memcpy(out.data() + 16 * i, f, 16);
  }
  return out;
}

std::size_t texel_count(std::uint32_t n, std::uint32_t rows) {
  // One factor is widened first so that the product is computed in 64 bits; in 32 bits, 65536 x
  // 65536 would wrap to 0.
  const std::uint64_t count = std::uint64_t{n} * rows;
  // Dividing the limit by 16 also keeps the later byte size, `texels.size() * 16`, from wrapping.
  if (count > std::numeric_limits<std::size_t>::max() / 16) {
    fw::fatal("A scattering medium table of " + std::to_string(n) + " x " + std::to_string(rows) +
              " texels does not fit in memory");
  }
  return static_cast<std::size_t>(count);
}

render::Texture lut_texture(const render::RenderDevice& device, const render::RenderQueue& queue,
                            const std::string& label, std::uint32_t width, std::uint32_t height,
                            const std::vector<fw::Vec4>& texels) {
  gpu_api::TextureDescriptor d;
  d.label = label;
  d.size = {width, height, 1};
  d.mip_level_count = 1;
  d.sample_count = 1;
  d.dimension = gpu_core::TextureDimension::D2;
  d.format = gpu_core::TextureFormat::Rgba32Float;
  d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
  return device.create_texture_with_data(queue, d, gpu_api::TextureDataOrder::LayerMajor, texel_bytes(texels));
}

render::TextureView lut_view(const render::Texture& texture, const std::string& label) {
  gpu_api::TextureViewDescriptor d;
  d.label = label;
  return render::create_view(texture, d);
}

}  // namespace

ScatteringMediumLabels scattering_medium_labels(const std::optional<std::string>& label) {
  // Only an absent label gets the default base; a label that is present but empty is used as it
  // is.
  const std::string base = label ? *label : std::string("scattering_medium");
  return {base + "_density_lut", base + "_density_lut_view", base + "_scattering_lut", base + "_scattering_lut_view"};
}

std::vector<fw::Vec4> scattering_medium_density_texels(const ScatteringMediumDescription& medium) {
  const std::uint32_t n = medium.falloff_resolution;
  std::vector<fw::Vec4> out(texel_count(n, 2), fw::Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  for (std::uint32_t x = 0; x < n; ++x) {
    const float t = (static_cast<float>(x) + 0.5f) / static_cast<float>(n);
    fw::Vec3 absorption{}, scattering{};
    for (const ScatteringTerm& term : medium.terms) {
      // One density weights both colours, and the phase function is not asked, so a term without a
      // phase value still counts here.
      const float density = term.falloff(t);
      absorption += term.absorption * density;
      scattering += term.scattering * density;
    }
    out[x] = {absorption.x, absorption.y, absorption.z, 0.0f};
    // Row 1 starts at element n. With n = 4 and x = 1, t is 0.375, absorption goes to element 1
    // and scattering to element 5.
    out[n + x] = {scattering.x, scattering.y, scattering.z, 0.0f};
  }
  return out;
}

std::vector<fw::Vec4> scattering_medium_scattering_texels(const ScatteringMediumDescription& medium,
                                                          const ScatteringLutTexel& texel) {
  const std::uint32_t n = medium.falloff_resolution, m = medium.phase_resolution;
  std::vector<fw::Vec4> out(texel_count(n, m));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = texel(static_cast<std::uint32_t>(i), n, m, medium.terms);
  return out;
}

// Sizes are not checked here; `GpuScatteringMedium::prepare` refuses 0 and anything over the
// device limit before it calls this.
ScatteringMediumLuts build_scattering_medium_luts(ScatteringMediumDescription medium, const render::RenderDevice& device,
                                                  const render::RenderQueue& queue, const ScatteringLutTexel& texel) {
  const ScatteringMediumLabels labels = scattering_medium_labels(medium.label);
  const std::uint32_t n = medium.falloff_resolution, m = medium.phase_resolution;
  render::Texture density = lut_texture(device, queue, labels.density_lut, n, 2, scattering_medium_density_texels(medium));
  render::Texture scattering =
      lut_texture(device, queue, labels.scattering_lut, n, m, scattering_medium_scattering_texels(medium, texel));
  render::TextureView density_view = lut_view(density, labels.density_lut_view);
  render::TextureView scattering_view = lut_view(scattering, labels.scattering_lut_view);
  // The views had to be made before the textures are moved away here. The values follow the
  // declaration order of `ScatteringMediumLuts`, so reordering its fields means reordering this
  // list.
  return {std::move(density), std::move(density_view), std::move(scattering), std::move(scattering_view), n, m};
}

}  // namespace kelvo::lit_renderer
