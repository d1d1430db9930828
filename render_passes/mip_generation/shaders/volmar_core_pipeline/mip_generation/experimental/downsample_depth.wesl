// Reduces a depth buffer to the levels of a hierarchical depth pyramid:
// every texel is the minimum of the depths beneath it. The source `mip_0`
// is read as if scaled to its virtual size (each side the smallest power of
// two above it), so pyramid level 0 (`mip_1`) is exactly half of that.
// `downsample_depth_first` reduces each 64×64 tile of the virtual source
// to one texel of level 5 (levels 0 to 5); `downsample_depth_second`, one
// workgroup, reduces level 5 (at most 64×64) to levels 6 to 11.
//
// The first phase keeps to one barrier: each of its 64 invocations reduces
// an 8×8 block of the virtual source to one texel of level 2 on its own,
// and levels 3 to 5 of the tile are read from those 64 texels in workgroup
// memory. On a CPU device every barrier suspends and resumes each group of
// invocations: 256 invocations through up to thirteen barriers made the
// pyramid twice as slow as eleven plain one-level dispatches, for the same
// gathers and stores.
//
// The level count comes from the size of level 0, which is a power of two
// on each side. Stores outside a level do nothing; loads outside the source
// or level 5 are clamped to it, so they only ever feed a minimum with a
// depth that exists there (never one from outside the image).

requires readonly_and_readwrite_storage_textures;

@if(MULTISAMPLE) @group(0) @binding(0) var mip_0: texture_depth_multisampled_2d;
@if(!MULTISAMPLE) @group(0) @binding(0) var mip_0: texture_depth_2d;
@group(0) @binding(1) var mip_1: texture_storage_2d<r32float, write>;
@group(0) @binding(2) var mip_2: texture_storage_2d<r32float, write>;
@group(0) @binding(3) var mip_3: texture_storage_2d<r32float, write>;
@group(0) @binding(4) var mip_4: texture_storage_2d<r32float, write>;
@group(0) @binding(5) var mip_5: texture_storage_2d<r32float, write>;
@group(0) @binding(6) var mip_6: texture_storage_2d<r32float, read_write>;
@group(0) @binding(7) var mip_7: texture_storage_2d<r32float, write>;
@group(0) @binding(8) var mip_8: texture_storage_2d<r32float, write>;
@group(0) @binding(9) var mip_9: texture_storage_2d<r32float, write>;
@group(0) @binding(10) var mip_10: texture_storage_2d<r32float, write>;
@group(0) @binding(11) var mip_11: texture_storage_2d<r32float, write>;
@group(0) @binding(12) var mip_12: texture_storage_2d<r32float, write>;
@group(0) @binding(13) var samplr: sampler;

var<workgroup> intermediate_memory: array<array<f32, 16>, 16>;

fn reduce_4(v: vec4f) -> f32 {
    return min(min(v.x, v.y), min(v.z, v.w));
}

// The pyramid's level count: level 0 has power-of-two sides.
fn max_mip_level() -> u32 {
    let size = textureDimensions(mip_1);
    return 32u - countLeadingZeros(max(size.x, size.y));
}

fn virtual_size() -> vec2u {
    let size = textureDimensions(mip_0);
    return vec2u(1u << (32u - countLeadingZeros(size.x)), 1u << (32u - countLeadingZeros(size.y)));
}

// The minimum of the source texels around virtual texel t: a gather, or
// for a multisampled source the same four texels of every sample.
fn load_mip_0(t: vec2u) -> f32 {
    let uv = (vec2f(t) + 0.5) / vec2f(virtual_size());
    @if(MULTISAMPLE) {
        let size = vec2i(textureDimensions(mip_0));
        let st0 = clamp(vec2i(floor(uv * vec2f(size) - 0.5)), vec2i(0), size - 1);
        let st1 = min(st0 + 1, size - 1);
        var depth = 1.0e38;
        let samples = i32(textureNumSamples(mip_0));
        for (var s = 0; s < samples; s++) {
            depth = min(depth, reduce_4(vec4f(textureLoad(mip_0, vec2i(st0.x, st0.y), s),
                                              textureLoad(mip_0, vec2i(st0.x, st1.y), s),
                                              textureLoad(mip_0, vec2i(st1.x, st0.y), s),
                                              textureLoad(mip_0, vec2i(st1.x, st1.y), s))));
        }
        return depth;
    }
    @if(!MULTISAMPLE) {
        return reduce_4(textureGather(mip_0, samplr, uv));
    }
}

fn reduce_load_mip_0(t: vec2u) -> f32 {
    return min(min(load_mip_0(t), load_mip_0(t + vec2u(1u, 0u))),
               min(load_mip_0(t + vec2u(0u, 1u)), load_mip_0(t + vec2u(1u, 1u))));
}

fn load_mip_6(t: vec2u) -> f32 {
    let c = min(t, textureDimensions(mip_6) - 1u);
    return textureLoad(mip_6, c).r;
}

fn inside(t: vec2u, size: vec2u) -> bool {
    return t.x < size.x && t.y < size.y;
}

// Writes one texel of shader level k (pyramid level k - 1); nothing outside
// the level.
fn store_mip(k: u32, t: vec2u, depth: f32) {
    let v = vec4f(depth, 0.0, 0.0, 0.0);
    if (k == 1u && inside(t, textureDimensions(mip_1))) { textureStore(mip_1, t, v); }
    if (k == 2u && inside(t, textureDimensions(mip_2))) { textureStore(mip_2, t, v); }
    if (k == 3u && inside(t, textureDimensions(mip_3))) { textureStore(mip_3, t, v); }
    if (k == 4u && inside(t, textureDimensions(mip_4))) { textureStore(mip_4, t, v); }
    if (k == 5u && inside(t, textureDimensions(mip_5))) { textureStore(mip_5, t, v); }
    if (k == 6u && inside(t, textureDimensions(mip_6))) { textureStore(mip_6, t, v); }
    if (k == 7u && inside(t, textureDimensions(mip_7))) { textureStore(mip_7, t, v); }
    if (k == 8u && inside(t, textureDimensions(mip_8))) { textureStore(mip_8, t, v); }
    if (k == 9u && inside(t, textureDimensions(mip_9))) { textureStore(mip_9, t, v); }
    if (k == 10u && inside(t, textureDimensions(mip_10))) { textureStore(mip_10, t, v); }
    if (k == 11u && inside(t, textureDimensions(mip_11))) { textureStore(mip_11, t, v); }
    if (k == 12u && inside(t, textureDimensions(mip_12))) { textureStore(mip_12, t, v); }
}

fn remap_for_wave_reduction(i: u32) -> vec2u {
    let a = i % 64u;
    let x = (a & 1u) | (((a >> 3u) & 1u) << 1u) | (((a >> 4u) & 1u) << 2u);
    let y = ((a >> 1u) & 1u) | (((a >> 2u) & 1u) << 1u) | (((a >> 5u) & 1u) << 2u);
    return vec2u(x + 8u * ((i >> 6u) & 1u), y + 8u * ((i >> 7u) & 1u));
}

fn memory(x: u32, y: u32) -> f32 {
    return intermediate_memory[x & 15u][y & 15u];
}

fn set_memory(x: u32, y: u32, v: f32) {
    intermediate_memory[x & 15u][y & 15u] = v;
}

// Shader levels k to k + 3 from the 16×16 tile of level k - 1 in memory;
// `tile` is the tile's place in texels of level k + 3.
fn downsample_tail(k: u32, tile: vec2u, xy: vec2u, i: u32) {
    let x = xy.x;
    let y = xy.y;
    let top = max_mip_level();
    if (top < k) {
        return;
    }
    workgroupBarrier();
    if (i < 64u) {
        let v = reduce_4(vec4f(memory(2u * x, 2u * y), memory(2u * x + 1u, 2u * y), memory(2u * x, 2u * y + 1u),
                               memory(2u * x + 1u, 2u * y + 1u)));
        store_mip(k, 8u * tile + xy, v);
        set_memory(2u * x + (y % 2u), 2u * y, v);
    }
    if (top < k + 1u) {
        return;
    }
    workgroupBarrier();
    if (i < 16u) {
        let v = reduce_4(vec4f(memory(4u * x, 4u * y), memory(4u * x + 2u, 4u * y), memory(4u * x + 1u, 4u * y + 2u),
                               memory(4u * x + 3u, 4u * y + 2u)));
        store_mip(k + 1u, 4u * tile + xy, v);
        set_memory(4u * x + y, 4u * y, v);
    }
    if (top < k + 2u) {
        return;
    }
    workgroupBarrier();
    if (i < 4u) {
        let v = reduce_4(vec4f(memory(8u * x + 2u * y, 8u * y), memory(8u * x + 4u + 2u * y, 8u * y),
                               memory(8u * x + 1u + 2u * y, 8u * y + 4u), memory(8u * x + 5u + 2u * y, 8u * y + 4u)));
        store_mip(k + 2u, 2u * tile + xy, v);
        set_memory(x + 2u * y, 0u, v);
    }
    if (top < k + 3u) {
        return;
    }
    workgroupBarrier();
    if (i == 0u) {
        let v = reduce_4(vec4f(memory(0u, 0u), memory(1u, 0u), memory(2u, 0u), memory(3u, 0u)));
        store_mip(k + 3u, tile, v);
    }
}

// The first phase's tile of shader level 3, 8×8 texels.
var<workgroup> tile_level_3: array<array<f32, 8>, 8>;

// The minimum of the side×side texels of tile_level_3 from corner c.
fn tile_block_min(c: vec2u, side: u32) -> f32 {
    var depth = 1.0e38;
    for (var y = 0u; y < side; y++) {
        for (var x = 0u; x < side; x++) {
            depth = min(depth, tile_level_3[c.y + y][c.x + x]);
        }
    }
    return depth;
}

@compute @workgroup_size(8, 8, 1)
fn downsample_depth_first(@builtin(workgroup_id) workgroup_id: vec3u, @builtin(local_invocation_id) local_id: vec3u) {
    let w = workgroup_id.xy;
    let l = local_id.xy;
    let top = max_mip_level();
    // This invocation's texel of shader level 3, from its four texels of
    // level 2 and their sixteen of level 1.
    let t3 = 8u * w + l;
    var d3 = 1.0e38;
    for (var q = 0u; q < 4u; q++) {
        let t2 = 2u * t3 + vec2u(q & 1u, q >> 1u);
        var d2 = 1.0e38;
        for (var p = 0u; p < 4u; p++) {
            let t1 = 2u * t2 + vec2u(p & 1u, p >> 1u);
            let d1 = reduce_load_mip_0(2u * t1);
            store_mip(1u, t1, d1);
            d2 = min(d2, d1);
        }
        if (top >= 2u) {
            store_mip(2u, t2, d2);
        }
        d3 = min(d3, d2);
    }
    if (top < 3u) {
        return;
    }
    store_mip(3u, t3, d3);
    tile_level_3[l.y][l.x] = d3;
    if (top < 4u) {
        return;
    }
    // One barrier, then each texel of shader levels 4 to 6 straight from its
    // block of level 3 (16, 4 and 1 invocations).
    workgroupBarrier();
    if (l.x < 4u && l.y < 4u) {
        store_mip(4u, 4u * w + l, tile_block_min(2u * l, 2u));
    }
    if (top >= 5u && l.x < 2u && l.y < 2u) {
        store_mip(5u, 2u * w + l, tile_block_min(4u * l, 4u));
    }
    if (top >= 6u && l.x == 0u && l.y == 0u) {
        store_mip(6u, w, tile_block_min(vec2u(0u), 8u));
    }
}

@compute @workgroup_size(256, 1, 1)
fn downsample_depth_second(@builtin(local_invocation_index) i: u32) {
    let xy = remap_for_wave_reduction(i);
    var r: array<f32, 4>;
    for (var k = 0u; k < 4u; k++) {
        let p = k % 2u;
        let q = k / 2u;
        let base = 4u * xy + 2u * vec2u(p, q);
        r[k] = reduce_4(vec4f(load_mip_6(base), load_mip_6(base + vec2u(0u, 1u)), load_mip_6(base + vec2u(1u, 0u)),
                              load_mip_6(base + vec2u(1u, 1u))));
        store_mip(7u, 2u * xy + vec2u(p, q), r[k]);
    }
    if (max_mip_level() <= 7u) {
        return;
    }
    let v = reduce_4(vec4f(r[0], r[1], r[2], r[3]));
    store_mip(8u, xy, v);
    set_memory(xy.x, xy.y, v);
    downsample_tail(9u, vec2u(0u), xy, i);
}
