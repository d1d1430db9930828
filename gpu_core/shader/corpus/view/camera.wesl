import package::view::globals::Globals;

struct View {
  clip_from_world: mat4x4f,
  world_position: vec3f,
  exposure: f32,
  viewport: vec4f,
}

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<uniform> globals: Globals;

fn position_world_to_clip(p: vec3f) -> vec4f {
  return view.clip_from_world * vec4f(p, 1.0);
}

fn frame_time() -> f32 {
  return globals.time;
}
