#pragma once
// A scattering medium's two lookup textures, computed on the CPU when the
// medium is prepared for the GPU:
//
// - density (n x 2, Rgba32Float): row 0 the terms' absorption, row 1 their
//   scattering, each weighted by the falloff at t = (x + 0.5) / n;
// - scattering (n x m, Rgba32Float): per altitude x and phase row y, the
//   scattering times the phase function, one texel by the shared texel
//   function of the deferred lighting's medium tables (passed in, so there
//   is one formula).
//
// The atmosphere shaders sample both at (1 - normalised altitude, row or
// phase coordinate): t runs from the atmosphere's top (near 0) to the
// ground (near 1). Alpha is always 0. Texture creation errors go to the
// device; a texel count whose byte size does not fit stops the program.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::lit_renderer {

struct ScatteringTerm {
  std::function<float(float)> falloff;                   // of t in [0, 1]
  std::function<std::optional<fw::Vec3>(float)> phase;   // of the scattering angle's cosine
  fw::Vec3 absorption{};
  fw::Vec3 scattering{};
};

struct ScatteringMediumDescription {
  std::optional<std::string> label;
  std::vector<ScatteringTerm> terms;
  std::uint32_t falloff_resolution = 0;  // n
  std::uint32_t phase_resolution = 0;    // m
};

// Texel `index` (x = index mod n, y = index div n) of the n x m scattering
// table of `terms`.
using ScatteringLutTexel =
    std::function<fw::Vec4(std::uint32_t index, std::uint32_t n, std::uint32_t m, std::span<const ScatteringTerm> terms)>;

struct ScatteringMediumLabels {
  std::string density_lut, density_lut_view, scattering_lut, scattering_lut_view;
};
ScatteringMediumLabels scattering_medium_labels(const std::optional<std::string>& label);

// n x 2 texels, row 0 then row 1.
std::vector<fw::Vec4> scattering_medium_density_texels(const ScatteringMediumDescription& medium);
// n x m texels in index order.
std::vector<fw::Vec4> scattering_medium_scattering_texels(const ScatteringMediumDescription& medium,
                                                          const ScatteringLutTexel& texel);

// The lookup part of the medium's render asset.
struct ScatteringMediumLuts {
  render::Texture density_lut;
  render::TextureView density_lut_view;
  render::Texture scattering_lut;
  render::TextureView scattering_lut_view;
  std::uint32_t falloff_resolution = 0;
  std::uint32_t phase_resolution = 0;
};

// Makes both textures with their data (one upload each) and their views.
ScatteringMediumLuts build_scattering_medium_luts(ScatteringMediumDescription medium, const render::RenderDevice& device,
                                                  const render::RenderQueue& queue, const ScatteringLutTexel& texel);

}  // namespace kelvo::lit_renderer
