// Prefilters an environment map on the GPU. `generate_radiance_map` writes
// one mip level of the specular cube map: GGX visible-normal importance
// sampling of the working cube map, each sample read at the level whose
// texel matches the sample's solid angle (fewer samples without fireflies).
// `generate_irradiance_map` writes the diffuse cube map: the cosine-weighted
// mean radiance over the hemisphere (no factor of pi). Every random number
// is a function of texel, face and sample index, so a steady source gives
// the same output every frame. Cube maps are bound as 2D arrays of six
// layers (+X, -X, +Y, -Y, +Z, -Z); the dispatch's z is the face.

import volmar_render::maths::PI;
import package::render::pbr_lighting::{perceptualRoughnessToRoughness, sample_visible_ggx, G_Smith, ggx_vndf_pdf};
import package::render::utils::{sample_cosine_hemisphere, dir_to_cube_uv, sample_cube_dir, hammersley_2d, rand_vec2f};

struct FilteringConstants {
    mip_level: f32,
    sample_count: u32,
    roughness: f32,
    noise_size_bits: vec2<u32>,
}

@group(0) @binding(0) var input_texture: texture_2d_array<f32>;
@group(0) @binding(1) var input_sampler: sampler;
@group(0) @binding(2) var output_texture: texture_storage_2d_array<rgba16float, write>;
@group(0) @binding(3) var<uniform> constants: FilteringConstants;
@group(0) @binding(4) var blue_noise_texture: texture_2d_array<f32>;

fn sample_environment(dir: vec3<f32>, level: f32) -> vec4<f32> {
    let cube_uv = dir_to_cube_uv(dir);
    return textureSampleLevel(input_texture, input_sampler, cube_uv.uv, cube_uv.face, level);
}

// A per-texel offset of the sample sequence, in [0, 1) in x and y.
@if(HAS_BLUE_NOISE)
fn sample_noise(pixel_coords: vec2<u32>) -> vec4<f32> {
    let noise_size = vec2<u32>(1u) << constants.noise_size_bits;
    let noise_coords = pixel_coords & (noise_size - vec2<u32>(1u));
    let uv = vec2<f32>(noise_coords) / vec2<f32>(noise_size);
    return textureSampleLevel(blue_noise_texture, input_sampler, uv, 0u, 0.0);
}
@else
fn sample_noise(pixel_coords: vec2<u32>) -> vec4<f32> {
    var rng_state: u32 = (pixel_coords.x * 3966231743u) ^ (pixel_coords.y * 3928936651u);
    let rnd = rand_vec2f(&rng_state);
    return vec4<f32>(rnd, 0.0, 0.0);
}

// Half the log2 of a sample's solid angle over a source texel's.
fn calculate_environment_map_lod(pdf: f32, width: f32, samples: f32) -> f32 {
    let omega_s = 1.0 / (samples * pdf);
    let omega_p = 4.0 * PI / (6.0 * width * width);
    return 0.5 * log2(omega_s / omega_p);
}

@compute @workgroup_size(8, 8, 1)
fn generate_radiance_map(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let size = textureDimensions(output_texture).xy;
    let source_width = f32(textureDimensions(input_texture, 0).x);
    let coords = vec2<u32>(global_id.xy);
    let face = global_id.z;
    if any(coords >= size) {
        return;
    }
    let uv = (vec2<f32>(coords) + 0.5) / vec2<f32>(size);
    let N = sample_cube_dir(uv, face);
    let V = N;
    let roughness = perceptualRoughnessToRoughness(constants.roughness);
    let noise = sample_noise(coords);
    if roughness < 0.01 {
        textureStore(output_texture, coords, face, vec4<f32>(sample_environment(N, 0.0).rgb, 1.0));
        return;
    }
    var radiance = vec3<f32>(0.0);
    var total_weight = 0.0;
    let sample_count = constants.sample_count;
    for (var i = 0u; i < sample_count; i++) {
        var xi = hammersley_2d(i, sample_count);
        xi = fract(xi + noise.xy);
        let L = sample_visible_ggx(xi, roughness, N, V);
        let NdotL = dot(N, L);
        if NdotL > 0.0 {
            let H = normalize(V + L);
            let NdotH = dot(N, H);
            let NdotV = dot(N, V);
            let G = G_Smith(NdotV, NdotL, roughness);
            // The density is of the view direction in the normal's frame,
            // where V = N is (0, 0, 1); the world V would make the level of
            // detail depend on the texel's direction.
            let pdf = ggx_vndf_pdf(vec3<f32>(0.0, 0.0, 1.0), NdotH, roughness);
            let lod = max(0.0, calculate_environment_map_lod(pdf, source_width, f32(sample_count)));
            radiance += sample_environment(L, lod).rgb * NdotL * G;
            total_weight += NdotL * G;
        }
    }
    if total_weight > 0.0 {
        radiance = radiance / total_weight;
    }
    textureStore(output_texture, coords, face, vec4<f32>(radiance, 1.0));
}

@compute @workgroup_size(8, 8, 1)
fn generate_irradiance_map(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let size = textureDimensions(output_texture).xy;
    let coords = vec2<u32>(global_id.xy);
    let face = global_id.z;
    if any(coords >= size) {
        return;
    }
    let uv = (vec2<f32>(coords) + 0.5) / vec2<f32>(size);
    let N = sample_cube_dir(uv, face);
    var irradiance = vec3<f32>(0.0);
    let sample_count = constants.sample_count;
    for (var i = 0u; i < sample_count; i++) {
        var rng_state: u32 = (coords.x * 2131358057u) ^ (coords.y * 3416869721u) ^ (face * 1199786941u) ^ (i * 566200673u);
        let sample_dir = sample_cosine_hemisphere(N, &rng_state);
        irradiance += sample_environment(sample_dir, 0.0).rgb;
    }
    irradiance = irradiance / f32(sample_count);
    textureStore(output_texture, coords, face, vec4<f32>(irradiance, 1.0));
}
