import package::lighting::types::{Lights, PointLight};
import package::lighting::shadows::shadow_factor;
import package::util::math;

@group(1) @binding(0) var<storage, read> lights: Lights;

fn attenuation(light: PointLight, p: vec3f) -> f32 {
  let d = light.position_radius.xyz - p;
  let dist2 = dot(d, d);
  let factor = dist2 * light.color_inverse_square_range.w;
  return math::saturate(1.0 - factor * factor) / max(dist2, 0.0001);
}

fn shade(p: vec3f, n: vec3f, uv: vec2f) -> vec3f {
  var total = lights.ambient;
  for (var i = 0u; i < lights.count; i = i + 1u) {
    let light = lights.items[i];
    let l = normalize(light.position_radius.xyz - p);
    var lit = max(dot(n, l), 0.0) * attenuation(light, p);
    @if(SHADOWS && !DEBUG_NO_SHADOWS)
    lit = lit * shadow_factor(light, uv, 0.5);
    total = total + light.color_inverse_square_range.rgb * lit;
  }
  return total;
}
