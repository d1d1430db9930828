struct Vertex {
  @location(0) position: vec3f,
  @location(1) normal: vec3f,
  @location(2) uv: vec2f,
  @if(SKINNED)
  @location(3) joint_indices: vec4u,
  @if(SKINNED)
  @location(4) joint_weights: vec4f,
}

struct VertexOutput {
  @builtin(position) clip_position: vec4f,
  @location(0) world_position: vec3f,
  @location(1) world_normal: vec3f,
  @location(2) uv: vec2f,
}
