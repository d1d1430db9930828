// Ambient occlusion by visibility bitmasks: around each pixel, SLICE_COUNT
// screen-space slices are searched on both sides for SAMPLES_PER_SLICE_SIDE
// depth samples each; every sample, seen as a slab of `thickness` behind the
// depth surface, covers a range of horizon angles, and the covered sectors
// of the slice are bits of one 32-bit mask (so at most 16 samples per side).
// Visibility is the share of sectors left open, never below 0.03.
//
// Besides the noisy visibility the program stores, per pixel, four 8-bit
// edge weights towards its neighbours for the spatial denoise.
//
// A flat surface must read open: its own samples lie on its tangent and
// cover a horizon range of zero. Three things keep it so.
// - The samples step along the slice's view-space direction, so the uv
//   step's y is scaled by the focal lengths' ratio: a step equal in uv
//   units leaves the slice plane on any viewport that is not square, and
//   the plane's samples then rise above its horizon.
// - The normal is projected into the slice along the unit slice axis;
//   D x V is shorter than 1 wherever V is off the screen centre.
// - A sector counts only for a horizon range wider than HORIZON_TOLERANCE:
//   the 10-bit prepass normals are up to 0.08 degrees off, and a ceil
//   turned each such sliver into a whole sector.
// Without them a road or facade seen at 65 to 89 degrees in the game
// camera's 640 x 434 view read 84 to 89 % open.
// Horizon angles use the full-precision acos (fast_acos is off by a few
// thousandths of a radian, close to the tolerance).
//
// Where the depth chain is 32-bit float and the device cannot filter that
// (NEAREST_DEPTH_SAMPLES), depth samples read the nearest texel.

import volmar_render::view::View;
import volmar_render::globals::Globals;
import volmar_render::maths::{PI, HALF_PI};

struct SsaoSettings {
    radius: f32,
    thickness: f32,
}

@group(0) @binding(0) var preprocessed_depth: texture_2d<f32>;
@group(0) @binding(1) var normals: texture_2d<f32>;
@group(0) @binding(2) var hilbert_index_lut: texture_2d<u32>;
@if(USE_R16FLOAT) @group(0) @binding(3) var ambient_occlusion: texture_storage_2d<r16float, write>;
@if(!USE_R16FLOAT) @group(0) @binding(3) var ambient_occlusion: texture_storage_2d<r32float, write>;
@group(0) @binding(4) var depth_differences: texture_storage_2d<r32uint, write>;
@group(0) @binding(5) var<uniform> globals: Globals;
@group(0) @binding(6) var<uniform> settings: SsaoSettings;

@group(1) @binding(0) var point_clamp_sampler: sampler;
@group(1) @binding(1) var linear_clamp_sampler: sampler;
@group(1) @binding(2) var<uniform> view: View;

fn load_noise(pixel_coordinates: vec2<i32>) -> vec2<f32> {
    var index = textureLoad(hilbert_index_lut, pixel_coordinates % 64i, 0i).r;
    @if(TEMPORAL_JITTER) {
        index += 288u * (globals.frame_count % 64u);
    }
    // The R2 low-discrepancy sequence along the Hilbert curve.
    return fract(0.5 + f32(index) * vec2<f32>(0.75487766624669276005, 0.5698402909980532659114));
}

// Edge weights towards the left, right, top and bottom neighbours (1: the
// same surface, 0: an edge); returns the centre depth.
fn calculate_neighboring_depth_differences(pixel_coordinates: vec2<i32>) -> f32 {
    let uv = vec2<f32>(pixel_coordinates) / view.viewport.zw;
    let depths_upper_left = textureGather(0i, preprocessed_depth, point_clamp_sampler, uv);
    let depths_bottom_right = textureGather(0i, preprocessed_depth, point_clamp_sampler, uv, vec2<i32>(1i, 1i));
    let depth_center = depths_upper_left.y;
    let depth_left = depths_upper_left.x;
    let depth_top = depths_upper_left.z;
    let depth_bottom = depths_bottom_right.x;
    let depth_right = depths_bottom_right.z;

    var edge_info = vec4<f32>(depth_left, depth_right, depth_top, depth_bottom) - depth_center;
    let slope_left_right = (edge_info.y - edge_info.x) * 0.5;
    let slope_top_bottom = (edge_info.w - edge_info.z) * 0.5;
    let edge_info_slope_adjusted = edge_info + vec4<f32>(slope_left_right, -slope_left_right, slope_top_bottom, -slope_top_bottom);
    edge_info = min(abs(edge_info), abs(edge_info_slope_adjusted));
    let bias = 0.25;
    let scale = depth_center * 0.011;
    edge_info = saturate((1.0 + bias) - edge_info / scale);

    let edge_info_packed = pack4x8unorm(edge_info);
    textureStore(depth_differences, pixel_coordinates, vec4<u32>(edge_info_packed, 0u, 0u, 0u));
    return depth_center;
}

fn load_normal_view_space(uv: vec2<f32>) -> vec3<f32> {
    var world_normal = textureSampleLevel(normals, point_clamp_sampler, uv, 0.0).xyz;
    world_normal = (world_normal * 2.0) - 1.0;
    let view_from_world = mat3x3<f32>(
        view.view_from_world[0].xyz,
        view.view_from_world[1].xyz,
        view.view_from_world[2].xyz,
    );
    return view_from_world * world_normal;
}

fn reconstruct_view_space_position(depth: f32, uv: vec2<f32>) -> vec3<f32> {
    let clip_xy = vec2<f32>(uv.x * 2.0 - 1.0, 1.0 - 2.0 * uv.y);
    let t = view.view_from_clip * vec4<f32>(clip_xy, depth, 1.0);
    let view_xyz = t.xyz / t.w;
    return view_xyz;
}

fn load_and_reconstruct_view_space_position(uv: vec2<f32>, sample_mip_level: f32) -> vec3<f32> {
    var depth = 0.0;
    @if(NEAREST_DEPTH_SAMPLES) {
        depth = textureSampleLevel(preprocessed_depth, point_clamp_sampler, uv, sample_mip_level).r;
    }
    @else {
        depth = textureSampleLevel(preprocessed_depth, linear_clamp_sampler, uv, sample_mip_level).r;
    }
    return reconstruct_view_space_position(depth, uv);
}

// Half a degree, in the half turn that horizons span.
const HORIZON_TOLERANCE: f32 = 0.5 / 180.0;

// Sets the sectors [first, first + count) of the mask that the horizon
// range of one sample covers, less HORIZON_TOLERANCE.
fn update_sectors(min_horizon: f32, max_horizon: f32, samples_per_slice: f32, bitmask: u32) -> u32 {
    let start_horizon = u32(min_horizon * samples_per_slice);
    let angle_horizon = u32(ceil(max(max_horizon - min_horizon - HORIZON_TOLERANCE, 0.0) * samples_per_slice));
    return insertBits(bitmask, 0xFFFFFFFFu, start_horizon, angle_horizon);
}

fn process_sample(
    delta_position: vec3<f32>,
    view_vec: vec3<f32>,
    sampling_direction: f32,
    n: vec2<f32>,
    samples_per_slice: f32,
    occluded_sample_mask: ptr<function, u32>,
) {
    let delta_position_back_face = delta_position - (view_vec * settings.thickness);

    var front_back_horizon = vec2<f32>(
        acos(clamp(dot(normalize(delta_position), view_vec), -1.0, 1.0)),
        acos(clamp(dot(normalize(delta_position_back_face), view_vec), -1.0, 1.0)),
    );

    front_back_horizon = saturate(fma(vec2<f32>(sampling_direction), -front_back_horizon / PI, n));
    front_back_horizon = select(front_back_horizon.xy, front_back_horizon.yx, sampling_direction >= 0.0);

    *occluded_sample_mask = update_sectors(front_back_horizon.x, front_back_horizon.y, samples_per_slice, *occluded_sample_mask);
}

@compute
@workgroup_size(8, 8, 1)
fn ssao(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let slice_count = f32(constants::SLICE_COUNT);
    let samples_per_slice_side = f32(constants::SAMPLES_PER_SLICE_SIDE);
    let samples_per_slice = samples_per_slice_side * 2.0;
    let pixel_coordinates = vec2<i32>(global_id.xy);
    let uv = (vec2<f32>(pixel_coordinates) + 0.5) / view.viewport.zw;

    var pixel_depth = calculate_neighboring_depth_differences(pixel_coordinates);
    pixel_depth += 0.00001; // keeps 0 (the far plane) off a division by zero

    let pixel_position = reconstruct_view_space_position(pixel_depth, uv);
    let normals_uv = (vec2<f32>(pixel_coordinates) + 0.5 + view.viewport.xy) / vec2<f32>(textureDimensions(normals));
    let pixel_normal = load_normal_view_space(normals_uv);
    let view_vec = normalize(-pixel_position);

    let noise = load_noise(pixel_coordinates);
    let sample_scale = (-0.5 * max(settings.radius, 0.0001) * view.clip_from_view[0][0]) / pixel_position.z;
    let aspect = view.clip_from_view[1][1] / view.clip_from_view[0][0];

    var visibility = 0.0;
    var occluded_sample_mask = 0u;
    for (var slice_t = 0.0; slice_t < slice_count; slice_t += 1.0) {
        let slice = slice_t + noise.x;
        let phi = (PI / slice_count) * slice;
        let omega = vec2<f32>(cos(phi), sin(phi));

        let direction = vec3<f32>(omega.xy, 0.0);
        let orthographic_direction = direction - (dot(direction, view_vec) * view_vec);
        let axis = normalize(cross(direction, view_vec));
        let projected_normal = pixel_normal - axis * dot(pixel_normal, axis);
        let projected_normal_length = length(projected_normal);

        let sign_norm = sign(dot(orthographic_direction, projected_normal));
        let cos_norm = saturate(dot(projected_normal, view_vec) / projected_normal_length);
        let n = vec2<f32>((HALF_PI - sign_norm * acos(cos_norm)) * (1.0 / PI));

        occluded_sample_mask = 0u;
        for (var sample_t = 0.0; sample_t < samples_per_slice_side; sample_t += 1.0) {
            var s = (sample_t + fract(noise.y + (slice_t + sample_t * samples_per_slice_side) * 0.6180339887498948482)) / samples_per_slice_side;
            s = s * s;
            let sample_offset = (vec2<f32>(omega.x, -omega.y * aspect) * sample_scale) * s;
            let sample_mip_level = clamp(log2(length(sample_offset * view.viewport.zw)) - 3.3, 0.0, 5.0);
            let sample_position_1 = load_and_reconstruct_view_space_position(uv + sample_offset, sample_mip_level);
            let sample_position_2 = load_and_reconstruct_view_space_position(uv - sample_offset, sample_mip_level);

            let sample_difference_1 = sample_position_1 - pixel_position;
            let sample_difference_2 = sample_position_2 - pixel_position;

            process_sample(sample_difference_1, view_vec, -1.0, n, samples_per_slice, &occluded_sample_mask);
            process_sample(sample_difference_2, view_vec, 1.0, n, samples_per_slice, &occluded_sample_mask);
        }

        visibility += f32(countOneBits(occluded_sample_mask));
    }

    visibility = 1.0 - visibility / (slice_count * samples_per_slice);
    visibility = clamp(visibility, 0.03, 1.0);

    textureStore(ambient_occlusion, pixel_coordinates, vec4<f32>(visibility, 0.0, 0.0, 0.0));
}
