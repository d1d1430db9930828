// GPU clustering, passes 2 and 5: every Z-slice record is drawn as a quad
// over the X-Y range of clusters of its object, in a viewport of one pixel
// per cluster column and row; each fragment is one (cluster, object)
// candidate. The fragment runs the fine test (sphere against the cluster's
// view-space box, spot cone, rectangle light's emitting side) and then
// either counts the object in its cluster (COUNT_PASS) or writes its index
// into the cluster's list (POPULATE_PASS). Both passes must keep exactly
// the same pairs: populate fills the slots count sized.
//
// The colour target is a dummy with an empty write mask. Instances at or
// past the Z-slice list's capacity (counted by pass 1 but never written)
// collapse to a point and draw nothing.

import package::cluster::{Aabb, ClusterableObjectZSlice, calculate_sphere_cluster_bounds,
                          compute_view_from_world_scale, CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT,
                          CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT, CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT,
                          CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE, CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME,
                          CLUSTERABLE_OBJECT_TYPE_DECAL};
import package::render::clustered_forward::fragment_cluster_index;
import package::render::mesh_view_types::{ClusteredDecals, ClusteredLights, LightProbes, Lights,
                                          POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE};
@if(!VERTEX_SHADER) import package::render::mesh_view_types::{ClusterableObjectIndexLists, ClusterOffsetsAndCounts};
import volmar_render::view::View;
import volmar_render::maths::quat_rotate;

struct Vertex {
    @builtin(instance_index) instance_id: u32,
    @location(0) position: vec2<f32>,
}

struct Varyings {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) instance_id: u32,
    @location(1) @interpolate(flat) sphere_position: vec3<f32>,
    @location(2) @interpolate(flat) sphere_radius: f32,
}

// The writable view of one ClusterOffsetsAndCounts element.
struct ClusterOffsetsAndCountsElementAtomic {
    offset: atomic<u32>,
    point_lights: atomic<u32>,
    spot_lights: atomic<u32>,
    rect_lights: atomic<u32>,
    reflection_probes: atomic<u32>,
    irradiance_volumes: atomic<u32>,
    decals: atomic<u32>,
    pad_a: u32,
}

struct ClusterOffsetsAndCountsAtomic {
    data: array<ClusterOffsetsAndCountsElementAtomic>,
}

@group(0) @binding(0) var<storage> z_slices: array<ClusterableObjectZSlice>;
@if(!VERTEX_SHADER) @group(0) @binding(1) var<storage, read_write> index_lists: ClusterableObjectIndexLists;
@group(0) @binding(2) var<storage> clustered_lights: ClusteredLights;
@group(0) @binding(3) var<uniform> light_probes: LightProbes;
@group(0) @binding(4) var<storage> clustered_decals: ClusteredDecals;
@group(0) @binding(5) var<uniform> lights: Lights;
@group(0) @binding(6) var<uniform> view: View;
@if(!VERTEX_SHADER && POPULATE_PASS) @group(0) @binding(7) var<storage> offsets_and_counts: ClusterOffsetsAndCounts;
@if(!VERTEX_SHADER && !POPULATE_PASS) @group(0) @binding(7) var<storage, read_write> offsets_and_counts: ClusterOffsetsAndCountsAtomic;
@if(!VERTEX_SHADER && POPULATE_PASS) @group(0) @binding(8) var<storage, read_write> scratchpad_offsets_and_counts: ClusterOffsetsAndCountsAtomic;

// World-space bounding sphere (xyz centre, w radius), as pass 1 read it.
fn get_object_bounding_sphere(object_index: u32, object_type: u32) -> vec4<f32> {
    switch object_type {
        case CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT, CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT, CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT: {
            let light = clustered_lights.data[object_index];
            return vec4<f32>(light.position_radius.xyz, light.range);
        }
        case CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE: {
            let probe = light_probes.reflection_probes[object_index];
            return vec4<f32>(probe.world_position, probe.bounding_sphere_radius);
        }
        case CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME: {
            let probe = light_probes.irradiance_volumes[object_index];
            return vec4<f32>(probe.world_position, probe.bounding_sphere_radius);
        }
        case CLUSTERABLE_OBJECT_TYPE_DECAL: {
            let decal = clustered_decals.decals[object_index];
            return vec4<f32>(decal.world_position, decal.bounding_sphere_radius);
        }
        default: {
            return vec4<f32>(0.0);
        }
    }
}

fn is_orthographic_view() -> bool {
    return view.clip_from_view[3].w == 1.0;
}

// Framebuffer corner of the cluster rectangle [min, max) to clip space;
// framebuffer rows grow downwards, clip y upwards.
fn calculate_vertex_position(corner: vec2<f32>, rect_min: vec2<f32>, rect_max: vec2<f32>) -> vec4<f32> {
    let framebuffer = vec2<f32>(select(rect_min.x, rect_max.x, corner.x == 1.0),
                                select(rect_min.y, rect_max.y, corner.y == 1.0));
    let uv = framebuffer / vec2<f32>(lights.cluster_dimensions.xy);
    return vec4<f32>(-1.0 + 2.0 * uv.x, 1.0 - 2.0 * uv.y, 0.0, 1.0);
}

@vertex
fn vertex_main(vertex: Vertex) -> Varyings {
    var out: Varyings;
    out.instance_id = vertex.instance_id;
    if vertex.instance_id >= arrayLength(&z_slices) {
        // Counted past the list's capacity: never written, so never read.
        out.position = vec4<f32>(0.0, 0.0, 0.0, 1.0);
        out.sphere_position = vec3<f32>(0.0);
        out.sphere_radius = 0.0;
        return out;
    }
    let record = z_slices[vertex.instance_id];
    let sphere = get_object_bounding_sphere(record.object_index, record.object_type);
    let view_from_world_scale = compute_view_from_world_scale(view.world_from_view);
    let max_scale = max(max(view_from_world_scale.x, view_from_world_scale.y), view_from_world_scale.z);
    let bounds = calculate_sphere_cluster_bounds(sphere.xyz, sphere.w, view.view_from_world, view.clip_from_view,
                                                 view_from_world_scale, lights.cluster_dimensions.xyz,
                                                 lights.cluster_factors.zw, is_orthographic_view());
    let rect_min = vec2<f32>(bounds.min.xy);
    let rect_max = vec2<f32>(bounds.max.xy + vec2<u32>(1u));
    out.position = calculate_vertex_position(vertex.position, rect_min, rect_max);
    out.sphere_position = (view.view_from_world * vec4<f32>(sphere.xyz, 1.0)).xyz;
    out.sphere_radius = max_scale * sphere.w;
    return out;
}

fn compute_z_near_and_z_far(depth_slices: f32) -> vec2<f32> {
    let f = lights.cluster_factors;
    if is_orthographic_view() {
        return vec2<f32>(-f.z, -(depth_slices + f.w * f.z) / f.w);
    }
    return vec2<f32>(exp(f.w / f.z), exp((depth_slices + f.w - 1.0) / f.z));
}

fn clip_to_view(clip: vec4<f32>) -> vec3<f32> {
    let v = view.view_from_clip * clip;
    return v.xyz / v.w;
}

fn screen_to_view(screen_size: vec2<f32>, screen: vec2<f32>, ndc_depth: f32) -> vec3<f32> {
    let uv = screen / screen_size;
    let clip = vec4<f32>(2.0 * uv.x - 1.0, 2.0 * (1.0 - uv.y) - 1.0, ndc_depth, 1.0);
    return clip_to_view(clip);
}

fn line_intersection_to_z_plane(origin: vec3<f32>, p: vec3<f32>, z: f32) -> vec3<f32> {
    let v = p - origin;
    let t = (z - origin.z) / v.z;
    return origin + t * v;
}

// The view-space box of cluster `cluster` (screen tiles, y down).
fn compute_aabb_for_cluster(z_near: f32, z_far: f32, tile_size: vec2<f32>, screen_size: vec2<f32>,
                            is_orthographic: bool, dimensions: vec3<u32>, cluster: vec3<u32>) -> Aabb {
    let p_min_screen = vec2<f32>(cluster.xy) * tile_size;
    let p_max_screen = p_min_screen + tile_size;
    let k = f32(cluster.z);
    let d = f32(dimensions.z);
    var aabb: Aabb;
    if is_orthographic {
        var p_min = screen_to_view(screen_size, p_min_screen, 0.0);
        var p_max = screen_to_view(screen_size, p_max_screen, 0.0);
        p_min.z = -z_near + (z_near - z_far) * k / d;
        p_max.z = -z_near + (z_near - z_far) * (k + 1.0) / d;
        aabb.min = min(p_min, p_max);
        aabb.max = max(p_min, p_max);
    } else {
        let p_min = screen_to_view(screen_size, p_min_screen, 1.0);
        let p_max = screen_to_view(screen_size, p_max_screen, 1.0);
        let ratio = (-z_far) / (-z_near);
        var slice_near = 0.0;
        if cluster.z != 0u {
            slice_near = -z_near * pow(ratio, (k - 1.0) / (d - 1.0));
        }
        var slice_far = -z_far;
        if dimensions.z != 1u {
            slice_far = -z_near * pow(ratio, k / (d - 1.0));
        }
        let eye = vec3<f32>(0.0);
        let min_near = line_intersection_to_z_plane(eye, p_min, slice_near);
        let min_far = line_intersection_to_z_plane(eye, p_min, slice_far);
        let max_near = line_intersection_to_z_plane(eye, p_max, slice_near);
        let max_far = line_intersection_to_z_plane(eye, p_max, slice_far);
        aabb.min = min(min(min_near, min_far), min(max_near, max_far));
        aabb.max = max(max(min_near, min_far), max(max_near, max_far));
    }
    return aabb;
}

fn sphere_intersects_aabb(center: vec3<f32>, radius: f32, aabb_center: vec3<f32>, aabb_half_size: vec3<f32>) -> bool {
    let delta = max(vec3<f32>(0.0), abs(aabb_center - center) - aabb_half_size);
    return dot(delta, delta) <= radius * radius;
}

fn cos_atan(x: f32) -> f32 {
    return 1.0 / sqrt(1.0 + x * x);
}

fn sin_atan(x: f32) -> f32 {
    return x / sqrt(1.0 + x * x);
}

fn view_direction_of(world_direction: vec3<f32>) -> vec3<f32> {
    return normalize((view.view_from_world * vec4<f32>(world_direction, 0.0)).xyz);
}

// True when the cone of spot light `object_index` misses the box.
fn cull_spot_light(object_index: u32, aabb_center: vec3<f32>, aabb_radius: f32, sphere_center: vec3<f32>,
                   sphere_radius: f32) -> bool {
    let light = clustered_lights.data[object_index];
    // The light preparation stores the direction the cone opens towards
    // (the one the lit shaders' spot factor reads), y by its sign flag.
    var forward = vec3<f32>(light.light_custom_data.x, 0.0, light.light_custom_data.y);
    let s = select(1.0, -1.0, (light.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0u);
    forward.y = s * sqrt(max(0.0, 1.0 - forward.x * forward.x - forward.z * forward.z));
    let direction = view_direction_of(forward);
    let cos_angle = cos_atan(light.spot_light_tan_angle);
    let sin_angle = sin_atan(light.spot_light_tan_angle);
    // From the cone's tip to the box: a box ahead of the light has along > 0.
    let offset = aabb_center - sphere_center;
    let distance_squared = dot(offset, offset);
    let along = dot(offset, direction);
    let closest = cos_angle * sqrt(max(0.0, distance_squared - along * along)) - along * sin_angle;
    return closest > aabb_radius || along > aabb_radius + sphere_radius || along < -aabb_radius;
}

// True when the whole box lies behind the rectangle light's emitting face.
fn cull_rect_light(object_index: u32, aabb_center: vec3<f32>, aabb_radius: f32, sphere_center: vec3<f32>) -> bool {
    let rotation = clustered_lights.data[object_index].light_custom_data;
    let direction = view_direction_of(quat_rotate(rotation, vec3<f32>(0.0, 0.0, -1.0)));
    return dot(direction, aabb_center - sphere_center) < -aabb_radius;
}

@if(!VERTEX_SHADER && POPULATE_PASS)
fn allocate_list_entry(cluster_index: u32, object_type: u32) -> u32 {
    let e = offsets_and_counts.data[cluster_index];
    switch object_type {
        case CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT: {
            return e[0].x + atomicAdd(&scratchpad_offsets_and_counts.data[cluster_index].point_lights, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT: {
            return e[0].x + e[0].y + atomicAdd(&scratchpad_offsets_and_counts.data[cluster_index].spot_lights, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT: {
            return e[0].x + e[0].y + e[0].z + atomicAdd(&scratchpad_offsets_and_counts.data[cluster_index].rect_lights, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE: {
            return e[0].x + e[0].y + e[0].z + e[0].w +
                   atomicAdd(&scratchpad_offsets_and_counts.data[cluster_index].reflection_probes, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME: {
            return e[0].x + e[0].y + e[0].z + e[0].w + e[1].x +
                   atomicAdd(&scratchpad_offsets_and_counts.data[cluster_index].irradiance_volumes, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_DECAL: {
            return e[0].x + e[0].y + e[0].z + e[0].w + e[1].x + e[1].y +
                   atomicAdd(&scratchpad_offsets_and_counts.data[cluster_index].decals, 1u);
        }
        default: {
            return 0xFFFFFFFFu;
        }
    }
}

@if(!VERTEX_SHADER && !POPULATE_PASS)
fn increment_object_count(cluster_index: u32, object_type: u32) {
    switch object_type {
        case CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT: {
            atomicAdd(&offsets_and_counts.data[cluster_index].point_lights, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT: {
            atomicAdd(&offsets_and_counts.data[cluster_index].spot_lights, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT: {
            atomicAdd(&offsets_and_counts.data[cluster_index].rect_lights, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE: {
            atomicAdd(&offsets_and_counts.data[cluster_index].reflection_probes, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME: {
            atomicAdd(&offsets_and_counts.data[cluster_index].irradiance_volumes, 1u);
        }
        case CLUSTERABLE_OBJECT_TYPE_DECAL: {
            atomicAdd(&offsets_and_counts.data[cluster_index].decals, 1u);
        }
        default: {}
    }
}

@if(!VERTEX_SHADER)
@fragment
fn fragment_main(in: Varyings) -> @location(0) vec4<f32> {
    let record = z_slices[in.instance_id];
    let is_orthographic = is_orthographic_view();
    let screen_size = view.viewport.zw;
    let dimensions = lights.cluster_dimensions.xyz;
    let tile_size = screen_size / vec2<f32>(dimensions.xy);
    let z_range = compute_z_near_and_z_far(f32(dimensions.z));
    let cluster = vec3<u32>(vec2<u32>(floor(in.position.xy)), record.z_slice);
    let aabb = compute_aabb_for_cluster(z_range.x, z_range.y, tile_size, screen_size, is_orthographic, dimensions,
                                        cluster);
    let aabb_center = (aabb.max + aabb.min) * 0.5;
    let aabb_half_size = (aabb.max - aabb.min) * 0.5;
    if !sphere_intersects_aabb(in.sphere_position, in.sphere_radius, aabb_center, aabb_half_size) {
        return vec4<f32>(0.0);
    }
    let aabb_radius = length(aabb_half_size);
    if record.object_type == CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT &&
            cull_spot_light(record.object_index, aabb_center, aabb_radius, in.sphere_position, in.sphere_radius) {
        return vec4<f32>(0.0);
    }
    if record.object_type == CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT &&
            cull_rect_light(record.object_index, aabb_center, aabb_radius, in.sphere_position) {
        return vec4<f32>(0.0);
    }
    let cluster_index = fragment_cluster_index(cluster, lights.cluster_dimensions);
    @if(POPULATE_PASS) {
        let slot = allocate_list_entry(cluster_index, record.object_type);
        if slot < arrayLength(&index_lists.data) {
            index_lists.data[slot] = record.object_index;
        }
    }
    @if(!POPULATE_PASS) {
        increment_object_count(cluster_index, record.object_type);
    }
    return vec4<f32>(0.0);
}
