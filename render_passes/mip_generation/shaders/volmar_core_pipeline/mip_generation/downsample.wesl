// Fills levels 1 to 12 of a colour texture's mip chain from level 0 with
// 2×2 averages, in two dispatches. `downsample_first` reduces each 64×64
// tile of level 0 to one texel of level 6, writing levels 1 to 6 on the
// way; `downsample_second`, one workgroup, reduces level 6 (at most 64×64
// texels) to levels 7 to 12. The host compiles it per storage format
// (TEXTURE_FORMAT_*), with ARRAY_TEXTURE (layer = workgroup z), with
// SUBGROUP_SUPPORT (quad swaps instead of workgroup memory between
// neighbouring texels) and with one bind-group variant: COMBINE_BIND_GROUP
// (source and levels 1 to 12), SPLIT_BIND_GROUP_FIRST (source and levels 1
// to 6) or SPLIT_BIND_GROUP_SECOND (level 6 as source, levels 7 to 12).
//
// A store to level L happens only when L - 1 < `mips`, the variant binds L
// and the texel lies inside the bound level; everything else is dropped, so
// dummy views and non-square chains are safe. Level-6 loads are clamped to
// the level, so out-of-range texels only feed texels that are never stored.
//
// Level 1 is the average of each 2×2 tile of level 0, loaded texel by
// texel; the linear clamp sampler stays bound for the layout's sake.

@if(SUBGROUP_SUPPORT) enable subgroups;
@if(COMBINE_BIND_GROUP) requires readonly_and_readwrite_storage_textures;

@if(TEXTURE_FORMAT_R8UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<r8unorm, write>;
@if(TEXTURE_FORMAT_R8UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<r8unorm, write>;
@if(TEXTURE_FORMAT_R8UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<r8unorm, read_write>;
@if(TEXTURE_FORMAT_R8UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<r8unorm, read_write>;
@if(TEXTURE_FORMAT_R8SNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<r8snorm, write>;
@if(TEXTURE_FORMAT_R8SNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<r8snorm, write>;
@if(TEXTURE_FORMAT_R8SNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<r8snorm, read_write>;
@if(TEXTURE_FORMAT_R8SNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<r8snorm, read_write>;
@if(TEXTURE_FORMAT_R16UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<r16unorm, write>;
@if(TEXTURE_FORMAT_R16UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<r16unorm, write>;
@if(TEXTURE_FORMAT_R16UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<r16unorm, read_write>;
@if(TEXTURE_FORMAT_R16UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<r16unorm, read_write>;
@if(TEXTURE_FORMAT_R16SNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<r16snorm, write>;
@if(TEXTURE_FORMAT_R16SNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<r16snorm, write>;
@if(TEXTURE_FORMAT_R16SNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<r16snorm, read_write>;
@if(TEXTURE_FORMAT_R16SNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<r16snorm, read_write>;
@if(TEXTURE_FORMAT_R16FLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<r16float, write>;
@if(TEXTURE_FORMAT_R16FLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<r16float, write>;
@if(TEXTURE_FORMAT_R16FLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<r16float, read_write>;
@if(TEXTURE_FORMAT_R16FLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<r16float, read_write>;
@if(TEXTURE_FORMAT_RG8UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg8unorm, write>;
@if(TEXTURE_FORMAT_RG8UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg8unorm, write>;
@if(TEXTURE_FORMAT_RG8UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg8unorm, read_write>;
@if(TEXTURE_FORMAT_RG8UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg8unorm, read_write>;
@if(TEXTURE_FORMAT_RG8SNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg8snorm, write>;
@if(TEXTURE_FORMAT_RG8SNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg8snorm, write>;
@if(TEXTURE_FORMAT_RG8SNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg8snorm, read_write>;
@if(TEXTURE_FORMAT_RG8SNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg8snorm, read_write>;
@if(TEXTURE_FORMAT_R32FLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<r32float, write>;
@if(TEXTURE_FORMAT_R32FLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<r32float, write>;
@if(TEXTURE_FORMAT_R32FLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<r32float, read_write>;
@if(TEXTURE_FORMAT_R32FLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<r32float, read_write>;
@if(TEXTURE_FORMAT_RG16UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg16unorm, write>;
@if(TEXTURE_FORMAT_RG16UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg16unorm, write>;
@if(TEXTURE_FORMAT_RG16UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg16unorm, read_write>;
@if(TEXTURE_FORMAT_RG16UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg16unorm, read_write>;
@if(TEXTURE_FORMAT_RG16SNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg16snorm, write>;
@if(TEXTURE_FORMAT_RG16SNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg16snorm, write>;
@if(TEXTURE_FORMAT_RG16SNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg16snorm, read_write>;
@if(TEXTURE_FORMAT_RG16SNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg16snorm, read_write>;
@if(TEXTURE_FORMAT_RG16FLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg16float, write>;
@if(TEXTURE_FORMAT_RG16FLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg16float, write>;
@if(TEXTURE_FORMAT_RG16FLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg16float, read_write>;
@if(TEXTURE_FORMAT_RG16FLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg16float, read_write>;
@if(TEXTURE_FORMAT_RGBA8UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgba8unorm, write>;
@if(TEXTURE_FORMAT_RGBA8UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgba8unorm, write>;
@if(TEXTURE_FORMAT_RGBA8UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgba8unorm, read_write>;
@if(TEXTURE_FORMAT_RGBA8UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgba8unorm, read_write>;
@if(TEXTURE_FORMAT_RGBA8SNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgba8snorm, write>;
@if(TEXTURE_FORMAT_RGBA8SNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgba8snorm, write>;
@if(TEXTURE_FORMAT_RGBA8SNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgba8snorm, read_write>;
@if(TEXTURE_FORMAT_RGBA8SNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgba8snorm, read_write>;
@if(TEXTURE_FORMAT_BGRA8UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<bgra8unorm, write>;
@if(TEXTURE_FORMAT_BGRA8UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<bgra8unorm, write>;
@if(TEXTURE_FORMAT_BGRA8UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<bgra8unorm, read_write>;
@if(TEXTURE_FORMAT_BGRA8UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<bgra8unorm, read_write>;
@if(TEXTURE_FORMAT_RGB10A2UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgb10a2unorm, write>;
@if(TEXTURE_FORMAT_RGB10A2UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgb10a2unorm, write>;
@if(TEXTURE_FORMAT_RGB10A2UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgb10a2unorm, read_write>;
@if(TEXTURE_FORMAT_RGB10A2UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgb10a2unorm, read_write>;
@if(TEXTURE_FORMAT_RG11B10UFLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg11b10ufloat, write>;
@if(TEXTURE_FORMAT_RG11B10UFLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg11b10ufloat, write>;
@if(TEXTURE_FORMAT_RG11B10UFLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg11b10ufloat, read_write>;
@if(TEXTURE_FORMAT_RG11B10UFLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg11b10ufloat, read_write>;
@if(TEXTURE_FORMAT_RG32FLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rg32float, write>;
@if(TEXTURE_FORMAT_RG32FLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rg32float, write>;
@if(TEXTURE_FORMAT_RG32FLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rg32float, read_write>;
@if(TEXTURE_FORMAT_RG32FLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rg32float, read_write>;
@if(TEXTURE_FORMAT_RGBA16UNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgba16unorm, write>;
@if(TEXTURE_FORMAT_RGBA16UNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgba16unorm, write>;
@if(TEXTURE_FORMAT_RGBA16UNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgba16unorm, read_write>;
@if(TEXTURE_FORMAT_RGBA16UNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgba16unorm, read_write>;
@if(TEXTURE_FORMAT_RGBA16SNORM && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgba16snorm, write>;
@if(TEXTURE_FORMAT_RGBA16SNORM && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgba16snorm, write>;
@if(TEXTURE_FORMAT_RGBA16SNORM && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgba16snorm, read_write>;
@if(TEXTURE_FORMAT_RGBA16SNORM && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgba16snorm, read_write>;
@if(TEXTURE_FORMAT_RGBA16FLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgba16float, write>;
@if(TEXTURE_FORMAT_RGBA16FLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgba16float, write>;
@if(TEXTURE_FORMAT_RGBA16FLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgba16float, read_write>;
@if(TEXTURE_FORMAT_RGBA16FLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgba16float, read_write>;
@if(TEXTURE_FORMAT_RGBA32FLOAT && !ARRAY_TEXTURE) alias MipStorage = texture_storage_2d<rgba32float, write>;
@if(TEXTURE_FORMAT_RGBA32FLOAT && ARRAY_TEXTURE) alias MipStorage = texture_storage_2d_array<rgba32float, write>;
@if(TEXTURE_FORMAT_RGBA32FLOAT && !ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d<rgba32float, read_write>;
@if(TEXTURE_FORMAT_RGBA32FLOAT && ARRAY_TEXTURE && COMBINE_BIND_GROUP) alias MipStorageReadWrite = texture_storage_2d_array<rgba32float, read_write>;
@if(!ARRAY_TEXTURE) alias SourceTexture = texture_2d<f32>;
@if(ARRAY_TEXTURE) alias SourceTexture = texture_2d_array<f32>;

struct Constants {
    mips: u32,
    inverse_input_size: vec2f,
}

@group(0) @binding(0) var sampler_linear_clamp: sampler;
@group(0) @binding(1) var<uniform> constants: Constants;
@if(!SPLIT_BIND_GROUP_SECOND) @group(0) @binding(2) var mip_0: SourceTexture;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(2) var mip_6: SourceTexture;
@if(!SPLIT_BIND_GROUP_SECOND) @group(0) @binding(3) var mip_1: MipStorage;
@if(!SPLIT_BIND_GROUP_SECOND) @group(0) @binding(4) var mip_2: MipStorage;
@if(!SPLIT_BIND_GROUP_SECOND) @group(0) @binding(5) var mip_3: MipStorage;
@if(!SPLIT_BIND_GROUP_SECOND) @group(0) @binding(6) var mip_4: MipStorage;
@if(!SPLIT_BIND_GROUP_SECOND) @group(0) @binding(7) var mip_5: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(8) var mip_6: MipStorageReadWrite;
@if(SPLIT_BIND_GROUP_FIRST) @group(0) @binding(8) var mip_6: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(9) var mip_7: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(10) var mip_8: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(11) var mip_9: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(12) var mip_10: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(13) var mip_11: MipStorage;
@if(COMBINE_BIND_GROUP) @group(0) @binding(14) var mip_12: MipStorage;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(3) var mip_7: MipStorage;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(4) var mip_8: MipStorage;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(5) var mip_9: MipStorage;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(6) var mip_10: MipStorage;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(7) var mip_11: MipStorage;
@if(SPLIT_BIND_GROUP_SECOND) @group(0) @binding(8) var mip_12: MipStorage;

// One 16×16 tile of the current level, a plane per channel.
var<workgroup> intermediate_r: array<array<f32, 16>, 16>;
var<workgroup> intermediate_g: array<array<f32, 16>, 16>;
var<workgroup> intermediate_b: array<array<f32, 16>, 16>;
var<workgroup> intermediate_a: array<array<f32, 16>, 16>;

fn load_intermediate(x: u32, y: u32) -> vec4f {
    let i = x & 15u;
    let j = y & 15u;
    return vec4f(intermediate_r[i][j], intermediate_g[i][j], intermediate_b[i][j], intermediate_a[i][j]);
}

fn store_intermediate(x: u32, y: u32, v: vec4f) {
    let i = x & 15u;
    let j = y & 15u;
    intermediate_r[i][j] = v.r;
    intermediate_g[i][j] = v.g;
    intermediate_b[i][j] = v.b;
    intermediate_a[i][j] = v.a;
}

fn average(v0: vec4f, v1: vec4f, v2: vec4f, v3: vec4f) -> vec4f {
    return (v0 + v1 + v2 + v3) * 0.25;
}

// Local index to a position in a 16×16 tile: four consecutive threads form
// a 2×2 quad, sixteen a 4×4 tile, sixty-four an 8×8 tile.
fn remap_for_wave_reduction(i: u32) -> vec2u {
    let a = i % 64u;
    let x = (a & 1u) | (((a >> 3u) & 1u) << 1u) | (((a >> 4u) & 1u) << 2u);
    let y = ((a >> 1u) & 1u) | (((a >> 2u) & 1u) << 1u) | (((a >> 5u) & 1u) << 2u);
    return vec2u(x + 8u * ((i >> 6u) & 1u), y + 8u * ((i >> 7u) & 1u));
}

fn inside(t: vec2u, size: vec2u) -> bool {
    return t.x < size.x && t.y < size.y;
}

fn srgb_from_linear(c: f32) -> f32 {
    if (c <= 0.0031308) {
        return c * 12.92;
    }
    return 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

// One texel of level 0, clamped to the level.
fn load_mip_0(t: vec2u, layer: u32) -> vec4f {
    var v = vec4f(0.0);
    @if(!SPLIT_BIND_GROUP_SECOND) {
        let c = min(t, max(textureDimensions(mip_0, 0), vec2u(1u)) - 1u);
        @if(ARRAY_TEXTURE) {
            v = textureLoad(mip_0, c, layer, 0);
        }
        @if(!ARRAY_TEXTURE) {
            v = textureLoad(mip_0, c, 0);
        }
    }
    return v;
}

// The average of the 2×2 tile of level 0 whose top-left texel is t, in
// single precision whatever the format (a filtered sample would carry the
// sampler's fixed-point weights, and 32-bit float formats cannot be
// filtered at all).
fn sample_mip_0(t: vec2u, layer: u32) -> vec4f {
    var v = average(load_mip_0(t, layer), load_mip_0(t + vec2u(1u, 0u), layer), load_mip_0(t + vec2u(0u, 1u), layer),
                    load_mip_0(t + vec2u(1u, 1u), layer));
    @if(SRGB_CONVERSION) {
        v = vec4f(srgb_from_linear(v.r), srgb_from_linear(v.g), srgb_from_linear(v.b), v.a);
    }
    return v;
}

// Level 6 texel t, clamped to the level; zero where no level 6 is bound
// for reading.
fn load_mip_6(t: vec2u, layer: u32) -> vec4f {
    var v = vec4f(0.0);
    @if(COMBINE_BIND_GROUP) {
        let c = min(t, max(textureDimensions(mip_6), vec2u(1u)) - 1u);
        @if(ARRAY_TEXTURE) {
            v = textureLoad(mip_6, c, layer);
        }
        @if(!ARRAY_TEXTURE) {
            v = textureLoad(mip_6, c);
        }
    }
    @if(SPLIT_BIND_GROUP_SECOND) {
        let c = min(t, max(textureDimensions(mip_6, 0), vec2u(1u)) - 1u);
        @if(ARRAY_TEXTURE) {
            v = textureLoad(mip_6, c, layer, 0);
        }
        @if(!ARRAY_TEXTURE) {
            v = textureLoad(mip_6, c, 0);
        }
    }
    return v;
}

fn store_mip(level: u32, t: vec2u, layer: u32, v: vec4f) {
    if (level - 1u >= constants.mips) {
        return;
    }

    @if(!SPLIT_BIND_GROUP_SECOND) {
        if (level == 1u && inside(t, textureDimensions(mip_1))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_1, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_1, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_SECOND) {
        if (level == 2u && inside(t, textureDimensions(mip_2))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_2, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_2, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_SECOND) {
        if (level == 3u && inside(t, textureDimensions(mip_3))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_3, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_3, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_SECOND) {
        if (level == 4u && inside(t, textureDimensions(mip_4))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_4, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_4, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_SECOND) {
        if (level == 5u && inside(t, textureDimensions(mip_5))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_5, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_5, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_SECOND) {
        if (level == 6u && inside(t, textureDimensions(mip_6))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_6, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_6, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_FIRST) {
        if (level == 7u && inside(t, textureDimensions(mip_7))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_7, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_7, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_FIRST) {
        if (level == 8u && inside(t, textureDimensions(mip_8))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_8, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_8, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_FIRST) {
        if (level == 9u && inside(t, textureDimensions(mip_9))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_9, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_9, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_FIRST) {
        if (level == 10u && inside(t, textureDimensions(mip_10))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_10, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_10, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_FIRST) {
        if (level == 11u && inside(t, textureDimensions(mip_11))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_11, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_11, t, v); }
        }
    }
    @if(!SPLIT_BIND_GROUP_FIRST) {
        if (level == 12u && inside(t, textureDimensions(mip_12))) {
            @if(ARRAY_TEXTURE) { textureStore(mip_12, t, layer, v); }
            @if(!ARRAY_TEXTURE) { textureStore(mip_12, t, v); }
        }
    }
}

// Average over the 2×2 quad of lanes.
@if(SUBGROUP_SUPPORT)
fn quad_average(v: vec4f) -> vec4f {
    return average(v, quadSwapX(v), quadSwapY(v), quadSwapDiagonal(v));
}

// Levels b to b + 3 from the 16×16 tile of level b - 1 in workgroup memory;
// `tile` is the tile's place in units of one texel of level b + 3.
fn downsample_tail(b: u32, tile: vec2u, xy: vec2u, i: u32, layer: u32) {
    let x = xy.x;
    let y = xy.y;
    if (constants.mips <= b - 1u) {
        return;
    }
    workgroupBarrier();
    @if(SUBGROUP_SUPPORT) {
        let v = quad_average(load_intermediate(x, y));
        if (i % 4u == 0u) {
            store_mip(b, 8u * tile + xy / 2u, layer, v);
            store_intermediate(x + ((y / 2u) % 2u), y, v);
        }
    }
    @if(!SUBGROUP_SUPPORT) {
        if (i < 64u) {
            let v = average(load_intermediate(2u * x, 2u * y), load_intermediate(2u * x + 1u, 2u * y),
                            load_intermediate(2u * x, 2u * y + 1u), load_intermediate(2u * x + 1u, 2u * y + 1u));
            store_mip(b, 8u * tile + xy, layer, v);
            store_intermediate(2u * x + (y % 2u), 2u * y, v);
        }
    }
    if (constants.mips <= b) {
        return;
    }
    workgroupBarrier();
    @if(SUBGROUP_SUPPORT) {
        let v = quad_average(load_intermediate(2u * x + (y % 2u), 2u * y));
        if (i < 64u && i % 4u == 0u) {
            store_mip(b + 1u, 4u * tile + xy / 2u, layer, v);
            store_intermediate(2u * x + y / 2u, 2u * y, v);
        }
    }
    @if(!SUBGROUP_SUPPORT) {
        if (i < 16u) {
            let v = average(load_intermediate(4u * x, 4u * y), load_intermediate(4u * x + 2u, 4u * y),
                            load_intermediate(4u * x + 1u, 4u * y + 2u), load_intermediate(4u * x + 3u, 4u * y + 2u));
            store_mip(b + 1u, 4u * tile + xy, layer, v);
            store_intermediate(4u * x + y, 4u * y, v);
        }
    }
    if (constants.mips <= b + 1u) {
        return;
    }
    workgroupBarrier();
    @if(SUBGROUP_SUPPORT) {
        let v = quad_average(load_intermediate(4u * x + y, 4u * y));
        if (i < 16u && i % 4u == 0u) {
            store_mip(b + 2u, 2u * tile + xy / 2u, layer, v);
            store_intermediate(x / 2u + y, 0u, v);
        }
    }
    @if(!SUBGROUP_SUPPORT) {
        if (i < 4u) {
            let v = average(load_intermediate(8u * x + 2u * y, 8u * y), load_intermediate(8u * x + 4u + 2u * y, 8u * y),
                            load_intermediate(8u * x + 1u + 2u * y, 8u * y + 4u),
                            load_intermediate(8u * x + 5u + 2u * y, 8u * y + 4u));
            store_mip(b + 2u, 2u * tile + xy, layer, v);
            store_intermediate(x + 2u * y, 0u, v);
        }
    }
    if (constants.mips <= b + 2u) {
        return;
    }
    workgroupBarrier();
    @if(SUBGROUP_SUPPORT) {
        let v = quad_average(load_intermediate(i, 0u));
        if (i == 0u) {
            store_mip(b + 3u, tile, layer, v);
        }
    }
    @if(!SUBGROUP_SUPPORT) {
        if (i == 0u) {
            let v = average(load_intermediate(0u, 0u), load_intermediate(1u, 0u), load_intermediate(2u, 0u),
                            load_intermediate(3u, 0u));
            store_mip(b + 3u, tile, layer, v);
        }
    }
}

@compute @workgroup_size(256, 1, 1)
fn downsample_first(@builtin(workgroup_id) workgroup_id: vec3u, @builtin(local_invocation_index) i: u32) {
    let xy = remap_for_wave_reduction(i);
    let x = xy.x;
    let y = xy.y;
    let g = workgroup_id.xy;
    let layer = workgroup_id.z;

    var v: array<vec4f, 4>;
    for (var k = 0u; k < 4u; k++) {
        let o = vec2u(32u * (k % 2u), 32u * (k / 2u));
        v[k] = sample_mip_0(64u * g + 2u * xy + o, layer);
        store_mip(1u, 32u * g + xy + o / 2u, layer, v[k]);
    }
    if (constants.mips <= 1u) {
        return;
    }

    @if(SUBGROUP_SUPPORT) {
        for (var k = 0u; k < 4u; k++) {
            v[k] = quad_average(v[k]);
        }
        if (i % 4u == 0u) {
            for (var k = 0u; k < 4u; k++) {
                let p = xy / 2u + vec2u(8u * (k % 2u), 8u * (k / 2u));
                store_mip(2u, 16u * g + p, layer, v[k]);
                store_intermediate(p.x, p.y, v[k]);
            }
        }
    }
    @if(!SUBGROUP_SUPPORT) {
        for (var k = 0u; k < 4u; k++) {
            store_intermediate(x, y, v[k]);
            workgroupBarrier();
            if (i < 64u) {
                v[k] = average(load_intermediate(2u * x, 2u * y), load_intermediate(2u * x + 1u, 2u * y),
                               load_intermediate(2u * x, 2u * y + 1u), load_intermediate(2u * x + 1u, 2u * y + 1u));
                store_mip(2u, 16u * g + xy + vec2u(8u * (k % 2u), 8u * (k / 2u)), layer, v[k]);
            }
            workgroupBarrier();
        }
        if (i < 64u) {
            store_intermediate(x, y, v[0]);
            store_intermediate(x + 8u, y, v[1]);
            store_intermediate(x, y + 8u, v[2]);
            store_intermediate(x + 8u, y + 8u, v[3]);
        }
    }

    downsample_tail(3u, g, xy, i, layer);
}

@compute @workgroup_size(256, 1, 1)
fn downsample_second(@builtin(workgroup_id) workgroup_id: vec3u, @builtin(local_invocation_index) i: u32) {
    let xy = remap_for_wave_reduction(i);
    let layer = workgroup_id.z;

    var v: array<vec4f, 4>;
    for (var k = 0u; k < 4u; k++) {
        let p = k % 2u;
        let q = k / 2u;
        let base = 4u * xy + 2u * vec2u(p, q);
        v[k] = average(load_mip_6(base, layer), load_mip_6(base + vec2u(1u, 0u), layer),
                       load_mip_6(base + vec2u(0u, 1u), layer), load_mip_6(base + vec2u(1u, 1u), layer));
        store_mip(7u, 2u * xy + vec2u(p, q), layer, v[k]);
    }
    if (constants.mips < 7u) {
        return;
    }
    let v8 = average(v[0], v[1], v[2], v[3]);
    store_mip(8u, xy, layer, v8);
    store_intermediate(xy.x, xy.y, v8);

    downsample_tail(9u, vec2u(0u), xy, i, layer);
}
