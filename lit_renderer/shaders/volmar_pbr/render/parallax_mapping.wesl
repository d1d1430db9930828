// Parallax mapping: shifts a texture coordinate so that a flat surface with a
// depth map (red channel, 0 = surface, 1 = deepest) looks displaced. Steep
// parallax over depth layers, refined by a binary search (RELIEF_MAPPING) or
// by one interpolation between the last two layers (occlusion mapping).
// Coordinates are in texture space; Vt is the view direction in tangent
// space (x tangent, y bitangent, z normal) pointing from the eye into the
// surface.

@if(BINDLESS) import package::render::pbr_bindings::material_indices;
@if(BINDLESS) import volmar_render::bindless::{bindless_samplers_filtering, bindless_textures_2d};
@if(!BINDLESS) import package::render::pbr_bindings::{depth_map_texture, depth_map_sampler};

// A view this close to the surface plane counts as this steep: the layer
// step divides by the steepness, and a view exactly along the surface would
// otherwise shift the coordinate by an infinite amount.
const PARALLAX_MIN_STEEPNESS: f32 = 1e-4;

// Level 0, never implicit derivatives: callers sample inside loops whose trip
// count depends on data, where derivative-based sampling is not allowed.
fn sample_depth_map(uv: vec2<f32>, material_bind_group_slot: u32) -> f32 {
    @if(BINDLESS) {
        let ids = material_indices[material_bind_group_slot];
        return textureSampleLevel(
            bindless_textures_2d[ids.depth_map_texture],
            bindless_samplers_filtering[ids.depth_map_sampler],
            uv,
            0.0
        ).r;
    }
    @else {
        return textureSampleLevel(depth_map_texture, depth_map_sampler, uv, 0.0).r;
    }
}

// At most floor(layer_count) + 2 samples in the steep phase, plus max_steps
// (relief) or one (occlusion mapping).
fn parallaxed_uv(
    depth_scale: f32,
    max_layer_count: f32,
    max_steps: u32,
    original_uv: vec2<f32>,
    Vt: vec3<f32>,
    material_bind_group_slot: u32,
) -> vec2<f32> {
    if max_layer_count < 1.0 {
        return original_uv;
    }
    var uv = original_uv;

    // One layer looking straight at the surface, max_layer_count at grazing angles.
    let steepness = max(abs(Vt.z), PARALLAX_MIN_STEEPNESS);
    let layer_count = mix(max_layer_count, 1.0, steepness);
    let layer_depth = 1.0 / layer_count;
    // Tangent-space y runs against the texture's v.
    var delta_uv = depth_scale * layer_depth * vec2<f32>(Vt.x, -Vt.y) / steepness;

    // Steep parallax: step down until the ray is at or below the relief.
    var current_layer_depth = 0.0;
    var texture_depth = sample_depth_map(uv, material_bind_group_slot);
    let max_layers = u32(layer_count);
    var i = 0u;
    while texture_depth > current_layer_depth && i <= max_layers {
        current_layer_depth += layer_depth;
        uv += delta_uv;
        texture_depth = sample_depth_map(uv, material_bind_group_slot);
        i += 1u;
    }

    @if(RELIEF_MAPPING) {
        // Binary search between the last two layers.
        delta_uv *= 0.5;
        var delta_depth = 0.5 * layer_depth;
        uv -= delta_uv;
        current_layer_depth -= delta_depth;
        for (var step = 0u; step < max_steps; step += 1u) {
            texture_depth = sample_depth_map(uv, material_bind_group_slot);
            delta_uv *= 0.5;
            delta_depth *= 0.5;
            if texture_depth > current_layer_depth {
                uv += delta_uv;
                current_layer_depth += delta_depth;
            } else {
                uv -= delta_uv;
                current_layer_depth -= delta_depth;
            }
        }
    }
    @else {
        // Occlusion mapping: interpolate between the last two layers.
        let previous_uv = uv - delta_uv;
        let next_depth = texture_depth - current_layer_depth;
        let previous_depth = sample_depth_map(previous_uv, material_bind_group_slot) - current_layer_depth + layer_depth;
        let weight = next_depth / (next_depth - previous_depth);
        uv = mix(uv, previous_uv, weight);
    }
    return uv;
}
