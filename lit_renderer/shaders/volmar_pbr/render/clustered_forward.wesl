// Fragment-side cluster lookup: which cluster holds a fragment, the index
// ranges of each object kind in the cluster's list, and the object id at a
// list position. With fewer than three storage buffers the lists live in
// 16 KiB uniform arrays (8-bit ids, one packed word per cluster) and only
// point and spot lights are clustered.

import package::render::mesh_view_bindings::{view, lights, clusterable_object_index_lists, cluster_offsets_and_counts};

// Bits of each count in the packed uniform cluster word.
const CLUSTER_COUNT_SIZE: u32 = 9u;

// Brackets of one cluster's list: kind k occupies [first of k, first of k + 1).
struct ClusterableObjectIndexRanges {
    first_point_light_index_offset: u32,
    first_spot_light_index_offset: u32,
    first_rect_light_index_offset: u32,
    first_reflection_probe_index_offset: u32,
    first_irradiance_volume_index_offset: u32,
    first_decal_offset: u32,
    last_clusterable_object_index_offset: u32,
}

// Logarithmic slices in perspective (view_z < 0 in front), linear in
// orthographic views; depths past the far plane land in the last slice.
fn view_z_to_z_slice(cluster_factors: vec2<f32>, z_slices: u32, view_z: f32, is_orthographic: bool) -> u32 {
    var z_slice: u32 = 0u;
    if is_orthographic {
        z_slice = u32(floor((view_z - cluster_factors.x) * cluster_factors.y));
    } else {
        z_slice = u32(log(-view_z) * cluster_factors.x - cluster_factors.y + 1.0);
    }
    return min(z_slice, z_slices - 1u);
}

// z fastest, then x, then y; clamped so no fragment reads past the buffers.
fn fragment_cluster_index(cluster_index: vec3<u32>, cluster_dimensions: vec4<u32>) -> u32 {
    return min((cluster_index.y * cluster_dimensions.x + cluster_index.x) * cluster_dimensions.z + cluster_index.z,
               cluster_dimensions.w - 1u);
}

fn view_fragment_cluster_index(frag_coord: vec2<f32>, view_z: f32, is_orthographic: bool) -> u32 {
    let xy = vec2<u32>(floor((frag_coord - view.viewport.xy) * lights.cluster_factors.xy));
    let z_slice = view_z_to_z_slice(lights.cluster_factors.zw, lights.cluster_dimensions.z, view_z, is_orthographic);
    return fragment_cluster_index(vec3<u32>(xy, z_slice), lights.cluster_dimensions);
}

fn unpack_clusterable_object_index_ranges(cluster_index: u32) -> ClusterableObjectIndexRanges {
    @if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3) {
        let offset_and_counts_a = cluster_offsets_and_counts.data[cluster_index][0];
        let offset_and_counts_b = cluster_offsets_and_counts.data[cluster_index][1];
        let point_light_offset = offset_and_counts_a.x;
        let spot_light_offset = point_light_offset + offset_and_counts_a.y;
        let rect_light_offset = spot_light_offset + offset_and_counts_a.z;
        let reflection_probe_offset = rect_light_offset + offset_and_counts_a.w;
        let irradiance_volume_offset = reflection_probe_offset + offset_and_counts_b.x;
        let decal_offset = irradiance_volume_offset + offset_and_counts_b.y;
        let last_clusterable_offset = decal_offset + offset_and_counts_b.z;
        return ClusterableObjectIndexRanges(point_light_offset, spot_light_offset, rect_light_offset,
                                            reflection_probe_offset, irradiance_volume_offset, decal_offset,
                                            last_clusterable_offset);
    }
    @else {
        let raw_offset_and_counts = cluster_offsets_and_counts.data[cluster_index >> 2u][cluster_index & ((1u << 2u) - 1u)];
        //  [ 31     ..     18 | 17      ..      9 | 8       ..     0 ]
        //  [      offset      | point light count | spot light count ]
        let offset_and_counts = vec3<u32>(
            (raw_offset_and_counts >> (CLUSTER_COUNT_SIZE * 2u)) & ((1u << (32u - (CLUSTER_COUNT_SIZE * 2u))) - 1u),
            (raw_offset_and_counts >> CLUSTER_COUNT_SIZE) & ((1u << CLUSTER_COUNT_SIZE) - 1u),
            raw_offset_and_counts & ((1u << CLUSTER_COUNT_SIZE) - 1u),
        );
        let point_light_offset = offset_and_counts.x;
        let spot_light_offset = point_light_offset + offset_and_counts.y;
        let end = spot_light_offset + offset_and_counts.z;
        return ClusterableObjectIndexRanges(point_light_offset, spot_light_offset, end, end, end, end, end);
    }
}

fn get_clusterable_object_id(index: u32) -> u32 {
    @if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3) {
        return clusterable_object_index_lists.data[index];
    }
    @else {
        // Four 8-bit ids per u32, four u32 per vector: 16 ids per element.
        let indices = clusterable_object_index_lists.data[index >> 4u][(index >> 2u) & ((1u << 2u) - 1u)];
        return (indices >> (8u * (index & ((1u << 2u) - 1u)))) & ((1u << 8u) - 1u);
    }
}
