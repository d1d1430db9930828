// expect: ok
// features: storage_image_read_without_format
// spirv: OpCapability StorageImageReadWithoutFormat
@group(0) @binding(0) var t: texture_storage_2d<bgra8unorm, read_write>;

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
  let c = textureLoad(t, id.xy);
  textureStore(t, id.xy, c.bgra);
}
