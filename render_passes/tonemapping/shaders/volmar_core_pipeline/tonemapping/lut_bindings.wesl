// The lookup table of the compiled method and its sampler, at the slots of
// group 0 the importing pipeline defines.
@group(0) @binding(constants::TONEMAPPING_LUT_TEXTURE_BINDING_INDEX) var dt_lut_texture: texture_3d<f32>;
@group(0) @binding(constants::TONEMAPPING_LUT_SAMPLER_BINDING_INDEX) var dt_lut_sampler: sampler;
