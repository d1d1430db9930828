// expect: ok
// features: texture_formats_tier1
// The 17 storage formats texture_formats_tier1 adds, written, with the
// formats SPIR-V names for them.
// spirv: OpCapability StorageImageExtendedFormats
// spirv: R8Snorm
// spirv: Rgba16
// spirv: Rgb10a2ui
requires texture_formats_tier1;
@group(0) @binding(0) var f0: texture_storage_2d<r8snorm, write>;
@group(0) @binding(1) var f1: texture_storage_2d<r8uint, write>;
@group(0) @binding(2) var f2: texture_storage_2d<r8sint, write>;
@group(0) @binding(3) var f3: texture_storage_2d<rg8snorm, write>;
@group(0) @binding(4) var f4: texture_storage_2d<rg8uint, write>;
@group(0) @binding(5) var f5: texture_storage_2d<rg8sint, write>;
@group(0) @binding(6) var f6: texture_storage_2d<r16unorm, write>;
@group(0) @binding(7) var f7: texture_storage_2d<r16snorm, write>;
@group(0) @binding(8) var f8: texture_storage_2d<r16uint, write>;
@group(0) @binding(9) var f9: texture_storage_2d<r16sint, write>;
@group(0) @binding(10) var f10: texture_storage_2d<rg16unorm, write>;
@group(0) @binding(11) var f11: texture_storage_2d<rg16snorm, write>;
@group(0) @binding(12) var f12: texture_storage_2d<rg16uint, write>;
@group(0) @binding(13) var f13: texture_storage_2d<rg16sint, write>;
@group(0) @binding(14) var f14: texture_storage_2d<rgba16unorm, write>;
@group(0) @binding(15) var f15: texture_storage_2d<rgba16snorm, write>;
@group(0) @binding(16) var f16_: texture_storage_2d<rgb10a2uint, write>;

fn store_f(t: texture_storage_2d<r8snorm, write>) { textureStore(t, vec2u(0), vec4f(-0.5)); }

// Four storage textures per entry point: the default per-stage limit.
@compute @workgroup_size(1)
fn eights() {
  store_f(f0);
  textureStore(f1, vec2u(0), vec4u(1u));
  textureStore(f2, vec2u(0), vec4i(-1));
  textureStore(f3, vec2u(0), vec4f(0.5));
}
@compute @workgroup_size(1)
fn more_eights() {
  textureStore(f4, vec2u(0), vec4u(2u));
  textureStore(f5, vec2u(0), vec4i(-2));
  textureStore(f6, vec2u(0), vec4f(0.25));
  textureStore(f7, vec2u(0), vec4f(-0.25));
}
@compute @workgroup_size(1)
fn sixteens() {
  textureStore(f8, vec2u(0), vec4u(3u));
  textureStore(f9, vec2u(0), vec4i(-3));
  textureStore(f10, vec2u(0), vec4f(0.75));
  textureStore(f11, vec2u(0), vec4f(-0.75));
}
@compute @workgroup_size(1)
fn more_sixteens() {
  textureStore(f12, vec2u(0), vec4u(4u));
  textureStore(f13, vec2u(0), vec4i(-4));
  textureStore(f14, vec2u(0), vec4f(1.0));
  textureStore(f15, vec2u(0), vec4f(-1.0));
}
@compute @workgroup_size(1)
fn packed() { textureStore(f16_, vec2u(0), vec4u(5u)); }
