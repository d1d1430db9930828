// The atmosphere's uniform records (the host writes them field by field at
// these offsets: 96, 80 and 128 bytes).

struct Atmosphere {
    ground_albedo: vec3<f32>,
    // The planet's surface and the top of its air, from the centre (metres).
    inner_radius: f32,
    outer_radius: f32,
    // World positions into planet space (centre at the origin).
    world_to_atmosphere: mat4x4<f32>,
}

struct AtmosphereSettings {
    transmittance_lut_size: vec2<u32>,
    multiscattering_lut_size: vec2<u32>,
    sky_view_lut_size: vec2<u32>,
    aerial_view_lut_size: vec3<u32>,
    transmittance_lut_samples: u32,
    multiscattering_lut_dirs: u32,
    multiscattering_lut_samples: u32,
    sky_view_lut_samples: u32,
    aerial_view_lut_samples: u32,
    aerial_view_lut_max_distance: f32,
    sky_max_samples: u32,
    // 0 tables, 1 ray-marched per pixel.
    rendering_method: u32,
}

// The view's horizon frame: y the local up at the camera.
struct AtmosphereTransforms {
    world_from_atmosphere: mat4x4<f32>,
    atmosphere_from_world: mat4x4<f32>,
}
