// A mesh's baked lightmap: bilinear, or a bicubic B-spline from four
// bilinear taps (LIGHTMAP_BICUBIC_SAMPLING). With MULTIPLE_LIGHTMAPS_IN_ARRAY
// the lightmaps of several meshes share one bind group and the mesh's slot
// picks the texture. Always mip 0: mips would leak across UV islands, and
// an explicit level keeps the lookup valid in non-uniform control flow.

import package::render::mesh_bindings::mesh;

@if(MULTIPLE_LIGHTMAPS_IN_ARRAY) enable chromium_experimental_binding_array;

@if(MULTIPLE_LIGHTMAPS_IN_ARRAY) @group(2) @binding(4) var lightmaps_textures: binding_array<texture_2d<f32>, 4>;
@else @group(2) @binding(4) var lightmaps_texture: texture_2d<f32>;
@if(MULTIPLE_LIGHTMAPS_IN_ARRAY) @group(2) @binding(5) var lightmaps_samplers: binding_array<sampler, 4>;
@else @group(2) @binding(5) var lightmaps_sampler: sampler;

// The indirect light at the mesh's second UV set, times the exposure.
fn lightmap(uv: vec2<f32>, exposure: f32, instance_index: u32) -> vec3<f32> {
    let packed_uv_rect = mesh[instance_index].lightmap_uv_rect;
    let uv_rect = vec4<f32>(unpack2x16unorm(packed_uv_rect.x), unpack2x16unorm(packed_uv_rect.y));
    let lightmap_uv = mix(uv_rect.xy, uv_rect.zw, uv);
    let lightmap_slot = mesh[instance_index].material_and_lightmap_bind_group_slot >> 16u;
    @if(LIGHTMAP_BICUBIC_SAMPLING) {
        let texture_size = vec2<f32>(lightmap_size(lightmap_slot));
        let texel_size = 1.0 / texture_size;
        let puv = lightmap_uv * texture_size + 0.5;
        let iuv = floor(puv);
        let fuv = fract(puv);
        let g0x = g0(fuv.x);
        let g1x = g1(fuv.x);
        let h0x = h0_approx(fuv.x);
        let h1x = h1_approx(fuv.x);
        let h0y = h0_approx(fuv.y);
        let h1y = h1_approx(fuv.y);
        let p0 = (vec2<f32>(iuv.x + h0x, iuv.y + h0y) - 0.5) * texel_size;
        let p1 = (vec2<f32>(iuv.x + h1x, iuv.y + h0y) - 0.5) * texel_size;
        let p2 = (vec2<f32>(iuv.x + h0x, iuv.y + h1y) - 0.5) * texel_size;
        let p3 = (vec2<f32>(iuv.x + h1x, iuv.y + h1y) - 0.5) * texel_size;
        let color = g0(fuv.y) * (g0x * sample(p0, lightmap_slot) + g1x * sample(p1, lightmap_slot)) +
                    g1(fuv.y) * (g0x * sample(p2, lightmap_slot) + g1x * sample(p3, lightmap_slot));
        return color * exposure;
    }
    @else {
        return sample(lightmap_uv, lightmap_slot) * exposure;
    }
}

fn lightmap_size(lightmap_slot: u32) -> vec2<u32> {
    @if(MULTIPLE_LIGHTMAPS_IN_ARRAY) {
        return textureDimensions(lightmaps_textures[lightmap_slot]);
    }
    @else {
        return textureDimensions(lightmaps_texture);
    }
}

fn sample(uv: vec2<f32>, lightmap_slot: u32) -> vec3<f32> {
    @if(MULTIPLE_LIGHTMAPS_IN_ARRAY) {
        return textureSampleLevel(lightmaps_textures[lightmap_slot], lightmaps_samplers[lightmap_slot], uv, 0.0).rgb;
    }
    @else {
        return textureSampleLevel(lightmaps_texture, lightmaps_sampler, uv, 0.0).rgb;
    }
}

// Cubic B-spline weights of the four texels around a sample.
fn w0(a: f32) -> f32 {
    return (1.0 / 6.0) * (a * (a * (3.0 - a) - 3.0) + 1.0);
}

fn w1(a: f32) -> f32 {
    return (1.0 / 6.0) * (a * a * (3.0 * a - 6.0) + 4.0);
}

fn w2(a: f32) -> f32 {
    return (1.0 / 6.0) * (a * (a * (3.0 - 3.0 * a) + 3.0) + 1.0);
}

fn w3(a: f32) -> f32 {
    return (1.0 / 6.0) * (a * a * a);
}

// The weights of the two bilinear taps.
fn g0(a: f32) -> f32 {
    return w0(a) + w1(a);
}

fn g1(a: f32) -> f32 {
    return w2(a) + w3(a);
}

// Quadratic approximations of the two taps' offsets.
fn h0_approx(a: f32) -> f32 {
    return -0.2 - a * (0.24 * a - 0.44);
}

fn h1_approx(a: f32) -> f32 {
    return 1.0 + a * (0.24 * a - 0.04);
}
