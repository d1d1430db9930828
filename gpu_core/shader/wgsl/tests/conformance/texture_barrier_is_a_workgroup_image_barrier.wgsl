// expect: ok
// textureBarrier: an execution barrier over the workgroup that orders
// image memory (AcquireRelease | ImageMemory).
// spirv: OpControlBarrier %uint_2 %uint_2 %uint_2056
@group(0) @binding(0) var img: texture_storage_2d<r32float, read_write>;

@compute @workgroup_size(8, 8)
fn main(@builtin(local_invocation_id) l: vec3u) {
  textureStore(img, l.xy, vec4f(f32(l.x)));
  textureBarrier();
  let v = textureLoad(img, vec2u(7u) - l.xy);
  textureStore(img, l.xy, v + vec4f(1.0));
}
