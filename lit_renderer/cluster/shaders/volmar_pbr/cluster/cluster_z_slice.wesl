// GPU clustering, pass 1: one invocation per clusterable object. Each
// object appends one record per depth slice its bounding sphere may touch
// to the Z-slice list (the rasterisation passes draw one quad per record),
// counts the records in the indirect draw's instance count, and the
// workgroup's farthest view depth goes into the metadata through an atomic
// max on order-preserving codes (there are no float atomics).
//
// Records past the list's capacity are counted but not written, so the
// read-back reports what the frame needed.

import package::cluster::{ClusterMetadata, ClusterableObjectZSlice, calculate_sphere_cluster_bounds,
                          compute_view_from_world_scale, CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT,
                          CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT, CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT,
                          CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE, CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME,
                          CLUSTERABLE_OBJECT_TYPE_DECAL};
import package::render::mesh_view_types::{ClusteredDecals, ClusteredLights, LightProbes, Lights,
                                          POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT, POINT_LIGHT_FLAGS_RECT_LIGHT_BIT};
import volmar_render::view::View;

const NO_OBJECT: u32 = 0xFFFFFFFFu;

@group(0) @binding(0) var<storage, read_write> cluster_metadata: ClusterMetadata;
@group(0) @binding(1) var<storage, read_write> z_slices: array<ClusterableObjectZSlice>;
@group(0) @binding(2) var<storage> clustered_lights: ClusteredLights;
@group(0) @binding(3) var<uniform> light_probes: LightProbes;
@group(0) @binding(4) var<storage> clustered_decals: ClusteredDecals;
@group(0) @binding(5) var<uniform> lights: Lights;
@group(0) @binding(6) var<uniform> view: View;

var<workgroup> shared_farthest_z: array<f32, 64>;

// Float bits to a code whose unsigned order is the float order.
fn f32_bits_to_sortable_u32(bits: u32) -> u32 {
    if (bits & 0x80000000u) != 0u {
        return bits ^ 0xFFFFFFFFu;
    }
    return bits ^ 0x80000000u;
}

fn try_write_z_slice(object_index: u32, object_type: u32, z_slice: u32) {
    let offset = atomicAdd(&cluster_metadata.indirect_draw_params.instance_count, 1u);
    if offset >= cluster_metadata.z_slice_list_capacity {
        return;
    }
    z_slices[offset].object_index = object_index;
    z_slices[offset].object_type = object_type;
    z_slices[offset].z_slice = z_slice;
}

// Every lane of the workgroup must call this: it holds barriers.
fn accumulate_farthest_z_value(lane: u32, center: vec3<f32>, radius: f32, view_from_world_scale: vec3<f32>,
                               has_object: bool) {
    let view_z_row = transpose(view.view_from_world)[2];
    var far = -dot(view_z_row, vec4<f32>(center, 1.0)) + radius * view_from_world_scale.z;
    if !has_object {
        far = bitcast<f32>(0xFF800000u);  // negative infinity: never the maximum
    }
    shared_farthest_z[lane] = far;
    workgroupBarrier();
    for (var stride = 32u; stride > 0u; stride = stride >> 1u) {
        if lane < stride {
            shared_farthest_z[lane] = max(shared_farthest_z[lane], shared_farthest_z[lane + stride]);
        }
        workgroupBarrier();
    }
    if lane == 0u {
        atomicMax(&cluster_metadata.farthest_z, f32_bits_to_sortable_u32(bitcast<u32>(shared_farthest_z[0])));
    }
}

@compute @workgroup_size(64, 1, 1)
fn z_slice_main(@builtin(global_invocation_id) global_id: vec3<u32>,
                @builtin(local_invocation_id) local_id: vec3<u32>) {
    let id = global_id.x;
    let lane = local_id.x;
    let light_end = cluster_metadata.clustered_light_count;
    let reflection_probe_end = light_end + cluster_metadata.reflection_probe_count;
    let irradiance_volume_end = reflection_probe_end + cluster_metadata.irradiance_volume_count;
    let decal_end = irradiance_volume_end + cluster_metadata.decal_count;

    var object_index = 0u;
    var object_type = NO_OBJECT;
    var center = vec3<f32>(0.0);
    var radius = 0.0;
    if id < light_end {
        object_index = id;
        let light = clustered_lights.data[id];
        if (light.flags & POINT_LIGHT_FLAGS_RECT_LIGHT_BIT) != 0u {
            object_type = CLUSTERABLE_OBJECT_TYPE_RECT_LIGHT;
        } else if (light.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT) != 0u {
            object_type = CLUSTERABLE_OBJECT_TYPE_SPOT_LIGHT;
        } else {
            object_type = CLUSTERABLE_OBJECT_TYPE_POINT_LIGHT;
        }
        center = light.position_radius.xyz;
        radius = light.range;
    } else if id < reflection_probe_end {
        object_index = id - light_end;
        object_type = CLUSTERABLE_OBJECT_TYPE_REFLECTION_PROBE;
        center = light_probes.reflection_probes[object_index].world_position;
        radius = light_probes.reflection_probes[object_index].bounding_sphere_radius;
    } else if id < irradiance_volume_end {
        object_index = id - reflection_probe_end;
        object_type = CLUSTERABLE_OBJECT_TYPE_IRRADIANCE_VOLUME;
        center = light_probes.irradiance_volumes[object_index].world_position;
        radius = light_probes.irradiance_volumes[object_index].bounding_sphere_radius;
    } else if id < decal_end {
        object_index = id - irradiance_volume_end;
        object_type = CLUSTERABLE_OBJECT_TYPE_DECAL;
        center = clustered_decals.decals[object_index].world_position;
        radius = clustered_decals.decals[object_index].bounding_sphere_radius;
    }

    let view_from_world_scale = compute_view_from_world_scale(view.world_from_view);
    let is_orthographic = view.clip_from_view[3].w == 1.0;
    accumulate_farthest_z_value(lane, center, radius, view_from_world_scale, object_type != NO_OBJECT);
    if object_type == NO_OBJECT {
        return;
    }

    let bounds = calculate_sphere_cluster_bounds(center, radius, view.view_from_world, view.clip_from_view,
                                                 view_from_world_scale, lights.cluster_dimensions.xyz,
                                                 lights.cluster_factors.zw, is_orthographic);
    for (var z = bounds.min.z; z <= bounds.max.z; z += 1u) {
        try_write_z_slice(object_index, object_type, z);
    }
}
