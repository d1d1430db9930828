// expect: ok
// Storage textures that are read (read) or read and written (read_write).
requires readonly_and_readwrite_storage_textures;
@group(0) @binding(0) var source: texture_storage_2d<rgba8unorm, read>;
@group(0) @binding(1) var accum: texture_storage_2d<r32float, read_write>;
@group(0) @binding(2) var layers: texture_storage_2d_array<rgba16float, read_write>;
@group(0) @binding(3) var volume: texture_storage_3d<r32uint, read>;

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let x = textureLoad(source, id.xy);
  let y = textureLoad(accum, id.xy);
  textureStore(accum, id.xy, x + y);
  let l = textureLoad(layers, id.xy, 1);
  textureStore(layers, id.xy, 0, l * 0.5);
  let v = textureLoad(volume, id);
  textureStore(accum, id.xy + vec2u(1u), vec4f(f32(v.x)));
  _ = textureDimensions(volume);
  _ = textureNumLayers(layers);
}
