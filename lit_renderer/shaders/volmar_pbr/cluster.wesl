// Records of the GPU clustering passes and the bounding-box functions that
// map an object's bounding sphere to the clusters it touches.

import package::render::clustered_forward::view_z_to_z_slice;

const CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT: u32 = 0u;
const CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT: u32 = 1u;
const CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE: u32 = 2u;
const CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME: u32 = 3u;
const CLUSTERABLE_OBJECT_TYPE_DECAL: u32 = 4u;
const CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT: u32 = 5u;

const NDC_MIN: vec2<f32> = vec2<f32>(-1.0, -1.0);
const NDC_MAX: vec2<f32> = vec2<f32>(1.0, 1.0);

// An indexed indirect draw's arguments, the instance count accumulated
// atomically by the rasterisation pass.
struct ClusterRasterIndirectDrawParams {
    index_count: u32,
    instance_count: atomic<u32>,
    first_index: u32,
    base_vertex: u32,
    first_instance: u32,
}

struct ClusterMetadata {
    indirect_draw_params: ClusterRasterIndirectDrawParams,
    clustered_light_count: u32,
    reflection_probe_count: u32,
    irradiance_volume_count: u32,
    decal_count: u32,
    z_slice_list_capacity: u32,
    index_list_size: u32,
    farthest_z: atomic<u32>,
}

// One object crossing one depth slice.
struct ClusterableObjectZSlice {
    object_index: u32,
    object_type: u32,
    z_slice: u32,
}

struct Aabb {
    min: vec3<f32>,
    max: vec3<f32>,
}

// Both bounds inclusive.
struct AabbU {
    min: vec3<u32>,
    max: vec3<u32>,
}

// xy in normalised device coordinates, z the view-space depth. The box is
// forced in front of the camera: at view z >= 0 the perspective projection
// is undefined or flips the axes.
fn cluster_space_object_aabb(position: vec3<f32>, radius: f32, view_from_world: mat4x4<f32>,
                             clip_from_view: mat4x4<f32>, view_from_world_scale: vec3<f32>) -> Aabb {
    let view_center = (view_from_world * vec4<f32>(position, 1.0)).xyz;
    let view_half_extents = radius * abs(view_from_world_scale);
    var view_min = view_center - view_half_extents;
    var view_max = view_center + view_half_extents;
    view_min.z = min(view_min.z, -0.00001);
    view_max.z = min(view_max.z, -0.00001);
    // Both depths: perspective can make the far corner's xy smaller.
    let p0 = clip_from_view * vec4<f32>(view_min.x, view_min.y, view_min.z, 1.0);
    let p1 = clip_from_view * vec4<f32>(view_min.x, view_min.y, view_max.z, 1.0);
    let p2 = clip_from_view * vec4<f32>(view_max.x, view_max.y, view_min.z, 1.0);
    let p3 = clip_from_view * vec4<f32>(view_max.x, view_max.y, view_max.z, 1.0);
    let n0 = p0.xyz / p0.w;
    let n1 = p1.xyz / p1.w;
    let n2 = p2.xyz / p2.w;
    let n3 = p3.xyz / p3.w;
    var ndc_min = min(min(n0, n1), min(n2, n3));
    var ndc_max = max(max(n0, n1), max(n2, n3));
    ndc_min = vec3<f32>(clamp(ndc_min.xy, NDC_MIN, NDC_MAX), ndc_min.z);
    ndc_max = vec3<f32>(clamp(ndc_max.xy, NDC_MIN, NDC_MAX), ndc_max.z);
    return Aabb(vec3<f32>(ndc_min.xy, view_min.z), vec3<f32>(ndc_max.xy, view_max.z));
}

// A mirrored view (negative determinant) gives a negative x scale.
fn compute_view_from_world_scale(world_from_view: mat4x4<f32>) -> vec3<f32> {
    let m = mat3x3<f32>(world_from_view[0].xyz, world_from_view[1].xyz, world_from_view[2].xyz);
    let s = vec3<f32>(length(m[0]) * sign(determinant(m)), length(m[1]), length(m[2]));
    return 1.0 / s;
}

fn ndc_position_to_cluster(cluster_dimensions: vec3<u32>, cluster_factors: vec2<f32>, is_orthographic: bool,
                           ndc_p: vec3<f32>, view_z: f32) -> vec3<u32> {
    let cluster_dimensions_f32 = vec3<f32>(cluster_dimensions);
    let frag_coord = clamp(ndc_p.xy * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5), vec2<f32>(0.0), vec2<f32>(1.0));
    let xy = vec2<u32>(floor(frag_coord * cluster_dimensions_f32.xy));
    let z_slice = view_z_to_z_slice(cluster_factors, cluster_dimensions.z, view_z, is_orthographic);
    return clamp(vec3<u32>(xy, z_slice), vec3<u32>(0u), cluster_dimensions - vec3<u32>(1u));
}

// The box's min carries the farther depth, so in perspective the first
// corner's slice is the larger one; both bounds are sorted per component.
fn calculate_sphere_cluster_bounds(position: vec3<f32>, radius: f32, view_from_world: mat4x4<f32>,
                                   clip_from_view: mat4x4<f32>, view_from_world_scale: vec3<f32>,
                                   cluster_dimensions: vec3<u32>, cluster_factors: vec2<f32>,
                                   is_orthographic: bool) -> AabbU {
    let aabb = cluster_space_object_aabb(position, radius, view_from_world, clip_from_view, view_from_world_scale);
    let min_cluster = ndc_position_to_cluster(cluster_dimensions, cluster_factors, is_orthographic, aabb.min, aabb.min.z);
    let max_cluster = ndc_position_to_cluster(cluster_dimensions, cluster_factors, is_orthographic, aabb.max, aabb.max.z);
    return AabbU(min(min_cluster, max_cluster), max(min_cluster, max_cluster));
}
