// The reflection probes or irradiance volumes that contain a fragment, one
// per call, each weighted by its falloff band. Clustered with three or more
// storage buffers; otherwise every probe of the view is tried in order.

import package::render::clustered_forward::{ClusterableObjectIndexRanges, get_clusterable_object_id};
import package::render::mesh_view_bindings::light_probes;
import package::render::mesh_view_types::{LightProbe, LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE, LIGHT_PROBE_FLAG_PARALLAX_CORRECT};

struct LightProbeQueryResult {
    // -1: no probe.
    texture_index: i32,
    intensity: f32,
    // World to probe space, where the probe is the unit cube about the origin.
    light_from_world: mat4x4<f32>,
    parallax_correction_bounds: vec3<f32>,
    // 0-1; the weights at a fragment need not sum to 1.
    weight: f32,
    flags: u32,
}

@if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3)
struct LightProbeIterator {
    current_offset: u32,
    end_offset: u32,
    world_position: vec3<f32>,
    is_irradiance_volume: bool,
}
@else
struct LightProbeIterator {
    current_index: u32,
    end_index: u32,
    world_position: vec3<f32>,
    is_irradiance_volume: bool,
}

// The three stored rows of an affine matrix as a full 4 x 4 matrix.
fn transpose_affine_matrix(matrix: mat3x4<f32>) -> mat4x4<f32> {
    let matrix4x4 = mat4x4<f32>(matrix[0], matrix[1], matrix[2], vec4<f32>(0.0, 0.0, 0.0, 1.0));
    return transpose(matrix4x4);
}

fn light_probe_iterator_new(world_position: vec3<f32>, is_irradiance_volume: bool,
                            ranges: ptr<function, ClusterableObjectIndexRanges>) -> LightProbeIterator {
    var iterator: LightProbeIterator;
    iterator.world_position = world_position;
    iterator.is_irradiance_volume = is_irradiance_volume;
    @if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3) {
        if is_irradiance_volume {
            iterator.current_offset = (*ranges).first_irradiance_volume_index_offset;
            iterator.end_offset = (*ranges).first_decal_offset;
        } else {
            iterator.current_offset = (*ranges).first_reflection_probe_index_offset;
            iterator.end_offset = (*ranges).first_irradiance_volume_index_offset;
        }
    }
    @else {
        iterator.current_index = 0u;
        if is_irradiance_volume {
            iterator.end_index = u32(light_probes.irradiance_volume_count);
        } else {
            iterator.end_index = u32(light_probes.reflection_probe_count);
        }
    }
    return iterator;
}

fn light_probe_iterator_next(iterator: ptr<function, LightProbeIterator>) -> LightProbeQueryResult {
    var result: LightProbeQueryResult;
    result.texture_index = -1;
    result.weight = 0.0;
    @if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3) {
        loop {
            if (*iterator).current_offset >= (*iterator).end_offset {
                break;
            }
            let light_probe_index = i32(get_clusterable_object_id((*iterator).current_offset));
            (*iterator).current_offset += 1u;
            // A probe whose images are not loaded yet.
            if light_probe_index < 0 {
                continue;
            }
            if light_probe_query(iterator, u32(light_probe_index), &result) {
                break;
            }
        }
    }
    @else {
        loop {
            if (*iterator).current_index >= (*iterator).end_index {
                break;
            }
            let light_probe_index = (*iterator).current_index;
            (*iterator).current_index += 1u;
            if light_probe_query(iterator, light_probe_index, &result) {
                break;
            }
        }
    }
    return result;
}

// Fills `result` and returns true when the fragment lies inside the probe
// with a weight above 0. The weight is 0 on and outside the cube's faces
// and reaches 1 at the falloff depth inside them.
fn light_probe_query(iterator: ptr<function, LightProbeIterator>, light_probe_index: u32,
                     result: ptr<function, LightProbeQueryResult>) -> bool {
    var light_probe: LightProbe;
    if (*iterator).is_irradiance_volume {
        light_probe = light_probes.irradiance_volumes[light_probe_index];
    } else {
        light_probe = light_probes.reflection_probes[light_probe_index];
    }
    let light_from_world = transpose_affine_matrix(light_probe.light_from_world_transposed);
    let probe_space_pos = (light_from_world * vec4<f32>((*iterator).world_position, 1.0)).xyz;
    let falloff = max(light_probe.falloff, vec3<f32>(0.0001));
    let weights = saturate((vec3<f32>(1.0) - 2.0 * abs(probe_space_pos)) / (2.0 * falloff));
    let weight = min(weights.x, min(weights.y, weights.z));
    if weight == 0.0 {
        return false;
    }
    (*result).texture_index = light_probe.cubemap_index;
    (*result).intensity = light_probe.intensity;
    (*result).light_from_world = light_from_world;
    (*result).parallax_correction_bounds = light_probe.parallax_correction_bounds;
    (*result).weight = weight;
    (*result).flags = light_probe.flags;
    return true;
}
