import package::lighting::types::PointLight;
import package::util::math::saturate;

@group(1) @binding(2) var shadow_map: texture_depth_2d;
@group(1) @binding(3) var shadow_sampler: sampler_comparison;

fn shadow_factor(light: PointLight, uv: vec2f, depth: f32) -> f32 {
  @if(SHADOWS) {
    let biased = depth - light.shadow_depth_bias;
    return saturate(textureSampleCompareLevel(shadow_map, shadow_sampler, uv, biased));
  }
  @else {
    return 1.0;
  }
}
