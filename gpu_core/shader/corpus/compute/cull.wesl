import package::util::hash::pcg;
import package::view::camera::{view, position_world_to_clip};
import constants::WORKGROUP;

struct Instance {
  center_radius: vec4f,
  mesh: u32,
}

@group(1) @binding(0) var<storage, read> instances: array<Instance>;
@group(1) @binding(1) var<storage, read_write> visible: array<atomic<u32>>;

fn sphere_visible(center: vec3f, radius: f32) -> bool {
  let clip = position_world_to_clip(center);
  return clip.w + radius > 0.0 && abs(clip.x) - radius < clip.w;
}

@compute @workgroup_size(WORKGROUP)
fn cull(@builtin(global_invocation_id) id: vec3u) {
  let i = id.x;
  if (i >= arrayLength(&instances)) {
    return;
  }
  let inst = instances[i];
  var keep = sphere_visible(inst.center_radius.xyz, inst.center_radius.w);
  @if(RANDOM_DROP) {
    keep = keep && (pcg(i) & 1u) == 0u;
  }
  @if(!ALLOW_ALL) {
    if (keep) {
      atomicAdd(&visible[inst.mesh], 1u);
    }
  }
  @else {
    atomicAdd(&visible[inst.mesh], 1u);
  }
  let exposure = view.exposure;
  _ = exposure;
}
