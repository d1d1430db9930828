// Forward-lit mesh shader: pulls in camera, lighting and skinning.
import package::view::camera::{view, position_world_to_clip, frame_time};
import package::mesh::vertex::{Vertex, VertexOutput};
import package::mesh::skinning::skin_model;
import package::lighting::shading::shade;
import package::util::math::{saturate, remap};

@vertex
fn vertex(v: Vertex) -> VertexOutput {
  var out: VertexOutput;
  let model = skin_model(v);
  let world = model * vec4f(v.position, 1.0);
  out.clip_position = position_world_to_clip(world.xyz);
  out.world_position = world.xyz;
  out.world_normal = normalize((model * vec4f(v.normal, 0.0)).xyz);
  out.uv = v.uv;
  return out;
}

@fragment
fn fragment(in: VertexOutput) -> @location(0) vec4f {
  var color = shade(in.world_position, in.world_normal, in.uv);
  @if(ANIMATE_EXPOSURE)
  color = color * remap(sin(frame_time()), -1.0, 1.0);
  @elif(FIXED_EXPOSURE)
  color = color * view.exposure;
  let alpha = saturate(f32(constants::OPACITY));
  return vec4f(color, alpha);
}
