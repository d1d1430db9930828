// The prepass depth copied into mip 0 of the occlusion's depth chain and
// filtered down four more levels. Each invocation owns a 2 x 2 block of
// mip 0, so a workgroup of 8 x 8 covers 16 x 16 pixels and builds mips 2 to
// 4 through workgroup memory without another dispatch. Far samples of the
// occlusion program read the coarse levels, which bounds its bandwidth.

import volmar_render::view::View;

@group(0) @binding(0) var input_depth: texture_depth_2d;
@if(USE_R16FLOAT) @group(0) @binding(1) var preprocessed_depth_mip0: texture_storage_2d<r16float, write>;
@if(USE_R16FLOAT) @group(0) @binding(2) var preprocessed_depth_mip1: texture_storage_2d<r16float, write>;
@if(USE_R16FLOAT) @group(0) @binding(3) var preprocessed_depth_mip2: texture_storage_2d<r16float, write>;
@if(USE_R16FLOAT) @group(0) @binding(4) var preprocessed_depth_mip3: texture_storage_2d<r16float, write>;
@if(USE_R16FLOAT) @group(0) @binding(5) var preprocessed_depth_mip4: texture_storage_2d<r16float, write>;
@if(!USE_R16FLOAT) @group(0) @binding(1) var preprocessed_depth_mip0: texture_storage_2d<r32float, write>;
@if(!USE_R16FLOAT) @group(0) @binding(2) var preprocessed_depth_mip1: texture_storage_2d<r32float, write>;
@if(!USE_R16FLOAT) @group(0) @binding(3) var preprocessed_depth_mip2: texture_storage_2d<r32float, write>;
@if(!USE_R16FLOAT) @group(0) @binding(4) var preprocessed_depth_mip3: texture_storage_2d<r32float, write>;
@if(!USE_R16FLOAT) @group(0) @binding(5) var preprocessed_depth_mip4: texture_storage_2d<r32float, write>;

@group(1) @binding(0) var point_clamp_sampler: sampler;
@group(1) @binding(1) var linear_clamp_sampler: sampler;
@group(1) @binding(2) var<uniform> view: View;

var<workgroup> previous_mip_depth: array<array<f32, 8>, 8>;

// A depth-aware average: depths far behind the nearest of the four fall off
// to weight 0, so a silhouette does not bleed the background into the
// foreground. The nearest always weighs 1, so the divisor is never 0.
fn weighted_average(depth_0: f32, depth_1: f32, depth_2: f32, depth_3: f32) -> f32 {
    let depth_range_scale_factor = 0.75;
    let effect_radius = depth_range_scale_factor * 0.5 * 1.457;
    let falloff_range = 0.615 * effect_radius;
    let falloff_from = effect_radius * (1.0 - 0.615);
    let falloff_mul = -1.0 / falloff_range;
    let falloff_add = falloff_from / falloff_range + 1.0;

    let min_depth = min(min(depth_0, depth_1), min(depth_2, depth_3));
    let weight_0 = saturate((depth_0 - min_depth) * falloff_mul + falloff_add);
    let weight_1 = saturate((depth_1 - min_depth) * falloff_mul + falloff_add);
    let weight_2 = saturate((depth_2 - min_depth) * falloff_mul + falloff_add);
    let weight_3 = saturate((depth_3 - min_depth) * falloff_mul + falloff_add);
    let weight_total = weight_0 + weight_1 + weight_2 + weight_3;
    return ((weight_0 * depth_0) + (weight_1 * depth_1) + (weight_2 * depth_2) + (weight_3 * depth_3)) / weight_total;
}

@compute
@workgroup_size(8, 8, 1)
fn preprocess_depth(@builtin(global_invocation_id) global_id: vec3<u32>, @builtin(local_invocation_id) local_id: vec3<u32>) {
    let base_coordinates = vec2<i32>(global_id.xy);

    // Mip 0: the four texels of this invocation's block.
    let pixel_coordinates0 = base_coordinates * 2i;
    let pixel_coordinates1 = pixel_coordinates0 + vec2<i32>(1i, 0i);
    let pixel_coordinates2 = pixel_coordinates0 + vec2<i32>(0i, 1i);
    let pixel_coordinates3 = pixel_coordinates0 + vec2<i32>(1i, 1i);
    let depths_uv = (vec2<f32>(pixel_coordinates0) + view.viewport.xy) / vec2<f32>(textureDimensions(input_depth));
    let depths = textureGather(input_depth, point_clamp_sampler, depths_uv, vec2<i32>(1i, 1i));
    textureStore(preprocessed_depth_mip0, pixel_coordinates0, vec4<f32>(depths.w, 0.0, 0.0, 0.0));
    textureStore(preprocessed_depth_mip0, pixel_coordinates1, vec4<f32>(depths.z, 0.0, 0.0, 0.0));
    textureStore(preprocessed_depth_mip0, pixel_coordinates2, vec4<f32>(depths.x, 0.0, 0.0, 0.0));
    textureStore(preprocessed_depth_mip0, pixel_coordinates3, vec4<f32>(depths.y, 0.0, 0.0, 0.0));

    // Mip 1
    let depth_mip1 = weighted_average(depths.w, depths.z, depths.x, depths.y);
    textureStore(preprocessed_depth_mip1, base_coordinates, vec4<f32>(depth_mip1, 0.0, 0.0, 0.0));
    previous_mip_depth[local_id.x][local_id.y] = depth_mip1;

    workgroupBarrier();

    // Mip 2
    if local_id.x % 2u == 0u && local_id.y % 2u == 0u {
        let depth0 = previous_mip_depth[local_id.x + 0u][local_id.y + 0u];
        let depth1 = previous_mip_depth[local_id.x + 1u][local_id.y + 0u];
        let depth2 = previous_mip_depth[local_id.x + 0u][local_id.y + 1u];
        let depth3 = previous_mip_depth[local_id.x + 1u][local_id.y + 1u];
        let depth_mip2 = weighted_average(depth0, depth1, depth2, depth3);
        textureStore(preprocessed_depth_mip2, base_coordinates / 2i, vec4<f32>(depth_mip2, 0.0, 0.0, 0.0));
        previous_mip_depth[local_id.x][local_id.y] = depth_mip2;
    }

    workgroupBarrier();

    // Mip 3
    if local_id.x % 4u == 0u && local_id.y % 4u == 0u {
        let depth0 = previous_mip_depth[local_id.x + 0u][local_id.y + 0u];
        let depth1 = previous_mip_depth[local_id.x + 2u][local_id.y + 0u];
        let depth2 = previous_mip_depth[local_id.x + 0u][local_id.y + 2u];
        let depth3 = previous_mip_depth[local_id.x + 2u][local_id.y + 2u];
        let depth_mip3 = weighted_average(depth0, depth1, depth2, depth3);
        textureStore(preprocessed_depth_mip3, base_coordinates / 4i, vec4<f32>(depth_mip3, 0.0, 0.0, 0.0));
        previous_mip_depth[local_id.x][local_id.y] = depth_mip3;
    }

    workgroupBarrier();

    // Mip 4
    if local_id.x % 8u == 0u && local_id.y % 8u == 0u {
        let depth0 = previous_mip_depth[local_id.x + 0u][local_id.y + 0u];
        let depth1 = previous_mip_depth[local_id.x + 4u][local_id.y + 0u];
        let depth2 = previous_mip_depth[local_id.x + 0u][local_id.y + 4u];
        let depth3 = previous_mip_depth[local_id.x + 4u][local_id.y + 4u];
        let depth_mip4 = weighted_average(depth0, depth1, depth2, depth3);
        textureStore(preprocessed_depth_mip4, base_coordinates / 8i, vec4<f32>(depth_mip4, 0.0, 0.0, 0.0));
    }
}
