// Diffuse light from irradiance volumes: ambient cubes in a 3D atlas. A
// volume of X x Y x Z cells is an X x 2Y x 3Z texture; the depth thirds hold
// the x, y and z axes, and in each third the first Y rows the positive and
// the next Y rows the negative direction. Overlapping volumes blend by their
// falloff weights.

@if(IRRADIANCE_VOLUMES_ARE_USABLE) import package::render::clustered_forward::ClusterableObjectIndexRanges;
@if(IRRADIANCE_VOLUMES_ARE_USABLE) import package::render::mesh_view_bindings::irradiance_volume_sampler;
@if(IRRADIANCE_VOLUMES_ARE_USABLE && MULTIPLE_LIGHT_PROBES_IN_ARRAY) import package::render::mesh_view_bindings::irradiance_volumes;
@elif(IRRADIANCE_VOLUMES_ARE_USABLE) import package::render::mesh_view_bindings::irradiance_volume;
@if(IRRADIANCE_VOLUMES_ARE_USABLE && LIGHTMAP) import package::render::mesh_view_types::LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE;
@if(IRRADIANCE_VOLUMES_ARE_USABLE) import package::light_probe::{light_probe_iterator_new, light_probe_iterator_next};

@if(IRRADIANCE_VOLUMES_ARE_USABLE)
fn irradiance_volume_light(world_position: vec3<f32>, N: vec3<f32>,
                           ranges: ptr<function, ClusterableObjectIndexRanges>) -> vec3<f32> {
    var iterator = light_probe_iterator_new(world_position, true, ranges);
    var total_irradiance = vec3<f32>(0.0);
    var total_weight = 0.0;
    loop {
        let query_result = light_probe_iterator_next(&iterator);
        if query_result.texture_index < 0 {
            break;
        }
        @if(LIGHTMAP) {
            if (query_result.flags & LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE) == 0u {
                continue;
            }
        }
        @if(MULTIPLE_LIGHT_PROBES_IN_ARRAY) {
            let atlas_texels = textureDimensions(irradiance_volumes[query_result.texture_index]);
            let resolution = vec3<f32>(atlas_texels / vec3<u32>(1u, 2u, 3u));
            let atlas_resolution = vec3<f32>(atlas_texels);
            let probe_space_pos = (query_result.light_from_world * vec4<f32>(world_position, 1.0)).xyz;
            let stp = clamp((probe_space_pos + 0.5) * resolution, vec3<f32>(0.5), resolution - vec3<f32>(0.5));
            let uvw = stp / atlas_resolution;
            let neg_offset = select(vec3<f32>(0.0), vec3<f32>(0.5), N < vec3<f32>(0.0));
            let uvw_x = uvw + vec3<f32>(0.0, neg_offset.x, 0.0);
            let uvw_y = uvw + vec3<f32>(0.0, neg_offset.y, 1.0 / 3.0);
            let uvw_z = uvw + vec3<f32>(0.0, neg_offset.z, 2.0 / 3.0);
            let rgb_x = textureSampleLevel(irradiance_volumes[query_result.texture_index], irradiance_volume_sampler, uvw_x, 0.0).rgb;
            let rgb_y = textureSampleLevel(irradiance_volumes[query_result.texture_index], irradiance_volume_sampler, uvw_y, 0.0).rgb;
            let rgb_z = textureSampleLevel(irradiance_volumes[query_result.texture_index], irradiance_volume_sampler, uvw_z, 0.0).rgb;
            let NN = N * N;
            total_irradiance += (rgb_x * NN.x + rgb_y * NN.y + rgb_z * NN.z) * query_result.intensity * query_result.weight;
        }
        @else {
            let atlas_texels = textureDimensions(irradiance_volume);
            let resolution = vec3<f32>(atlas_texels / vec3<u32>(1u, 2u, 3u));
            let atlas_resolution = vec3<f32>(atlas_texels);
            let probe_space_pos = (query_result.light_from_world * vec4<f32>(world_position, 1.0)).xyz;
            let stp = clamp((probe_space_pos + 0.5) * resolution, vec3<f32>(0.5), resolution - vec3<f32>(0.5));
            let uvw = stp / atlas_resolution;
            let neg_offset = select(vec3<f32>(0.0), vec3<f32>(0.5), N < vec3<f32>(0.0));
            let uvw_x = uvw + vec3<f32>(0.0, neg_offset.x, 0.0);
            let uvw_y = uvw + vec3<f32>(0.0, neg_offset.y, 1.0 / 3.0);
            let uvw_z = uvw + vec3<f32>(0.0, neg_offset.z, 2.0 / 3.0);
            let rgb_x = textureSampleLevel(irradiance_volume, irradiance_volume_sampler, uvw_x, 0.0).rgb;
            let rgb_y = textureSampleLevel(irradiance_volume, irradiance_volume_sampler, uvw_y, 0.0).rgb;
            let rgb_z = textureSampleLevel(irradiance_volume, irradiance_volume_sampler, uvw_z, 0.0).rgb;
            let NN = N * N;
            total_irradiance += (rgb_x * NN.x + rgb_y * NN.y + rgb_z * NN.z) * query_result.intensity * query_result.weight;
        }
        total_weight += query_result.weight;
    }
    if total_weight != 0.0 {
        total_irradiance /= total_weight;
    }
    return total_irradiance;
}
