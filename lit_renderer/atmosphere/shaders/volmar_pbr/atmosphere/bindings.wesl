// Group 0 of every atmosphere pipeline. Each pipeline's layout holds only
// the entries its entry point reaches; binding 13 is the entry's own
// (its output or the depth texture).

import package::atmosphere::types::{Atmosphere, AtmosphereSettings, AtmosphereTransforms};
import package::render::mesh_view_types::Lights;
import volmar_render::view::View;

@group(0) @binding(0) var<uniform> atmosphere: Atmosphere;
@group(0) @binding(1) var<uniform> settings: AtmosphereSettings;
@group(0) @binding(2) var<uniform> atmosphere_transforms: AtmosphereTransforms;
@group(0) @binding(3) var<uniform> view: View;
@group(0) @binding(4) var<uniform> lights: Lights;

// The scattering medium: absorption (row 0) and scattering (row 1) by
// height, and scattering times phase by height and scattering angle.
@group(0) @binding(5) var medium_density_lut: texture_2d<f32>;
@group(0) @binding(6) var medium_scattering_lut: texture_2d<f32>;
@group(0) @binding(7) var medium_sampler: sampler;

@group(0) @binding(8) var transmittance_lut: texture_2d<f32>;
@group(0) @binding(9) var multiscattering_lut: texture_2d<f32>;
@group(0) @binding(10) var sky_view_lut: texture_2d<f32>;
@group(0) @binding(11) var aerial_view_lut: texture_3d<f32>;
@group(0) @binding(12) var atmosphere_lut_sampler: sampler;
