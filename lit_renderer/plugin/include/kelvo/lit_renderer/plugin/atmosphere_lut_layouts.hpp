#pragma once
// The bind-group layouts of the atmosphere's four lookup-table compute
// passes (transmittance, multiple scattering, sky view, aerial view). Every
// entry is visible to compute only; uniforms take dynamic offsets; textures
// sample as filterable float; samplers filter; binding 13 is the table being
// written (a write-only rgba16float storage texture, 3D for the aerial view).
// The layout entries of the render core do not carry a storage format or
// access; the shaders declare them.
//
// The atmosphere's plugin makes the render-world resource when it finishes.

#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::lit_renderer {

struct AtmosphereLutLayouts {
  render::BindGroupLayoutDescriptor transmittance_lut;
  render::BindGroupLayoutDescriptor multiscattering_lut;
  render::BindGroupLayoutDescriptor sky_view_lut;
  render::BindGroupLayoutDescriptor aerial_view_lut;

  // Needs nothing from the device.
  static AtmosphereLutLayouts create();
};

}  // namespace kelvo::lit_renderer
