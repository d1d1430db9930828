// expect: ok
// Writing a format SPIR-V cannot name needs only StorageImageWriteWithoutFormat.
// spirv: OpCapability StorageImageWriteWithoutFormat
@group(0) @binding(0) var t: texture_storage_2d<bgra8unorm, write>;

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3u) {
  textureStore(t, id.xy, vec4f(1.0, 0.5, 0.25, 1.0));
}
