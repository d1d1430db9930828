// Clustered decals: box projectors that the light clustering assigns to
// clusters like lights. A fragment walks the decals of its cluster and
// blends their textures into its surface. The shading path exists only
// with CLUSTERED_DECALS_ARE_USABLE, which no pipeline of this system sets;
// without it apply_decals only renormalises the normal.

import package::render::pbr_types::PbrInput;
import package::render::mesh_view_bindings::view;
@if(CLUSTERED_DECALS_ARE_USABLE) import package::render::mesh_view_bindings::{clustered_decals, clustered_decal_textures, clustered_decal_sampler};
@if(CLUSTERED_DECALS_ARE_USABLE) import package::render::clustered_forward::{ClusterableObjectIndexRanges, get_clusterable_object_id, view_fragment_cluster_index, unpack_clusterable_object_index_ranges};
@if(CLUSTERED_DECALS_ARE_USABLE) import package::render::utils::porter_duff_over;

struct ClusteredDecalIterator {
    base_color_texture_index: i32,
    normal_map_texture_index: i32,
    metallic_roughness_texture_index: i32,
    emissive_texture_index: i32,
    uv: vec2<f32>,
    tag: u32,
    decal_index_offset: i32,
    end_offset: i32,
    world_position: vec3<f32>,
}

@if(CLUSTERED_DECALS_ARE_USABLE)
fn clustered_decal_iterator_new(world_position: vec3<f32>, clusterable_object_index_ranges: ptr<function, ClusterableObjectIndexRanges>) -> ClusteredDecalIterator {
    return ClusteredDecalIterator(-1, -1, -1, -1, vec2<f32>(0.0), 0u,
                                  i32((*clusterable_object_index_ranges).first_decal_offset) - 1,
                                  i32((*clusterable_object_index_ranges).last_clusterable_object_index_offset),
                                  world_position);
}

// The next decal of the list whose unit box holds the position (bounds
// included), in the cluster list's order; false when none is left.
@if(CLUSTERED_DECALS_ARE_USABLE)
fn clustered_decal_iterator_next(iterator: ptr<function, ClusteredDecalIterator>) -> bool {
    if (*iterator).decal_index_offset == (*iterator).end_offset {
        return false;
    }
    (*iterator).decal_index_offset += 1;
    while (*iterator).decal_index_offset < (*iterator).end_offset {
        let decal_index = i32(get_clusterable_object_id(u32((*iterator).decal_index_offset)));
        let decal_space_vector = (clustered_decals.decals[decal_index].local_from_world *
                                  vec4<f32>((*iterator).world_position, 1.0)).xyz;
        if all(decal_space_vector >= vec3<f32>(-0.5)) && all(decal_space_vector <= vec3<f32>(0.5)) {
            (*iterator).base_color_texture_index = clustered_decals.decals[decal_index].base_color_texture_index;
            (*iterator).normal_map_texture_index = clustered_decals.decals[decal_index].normal_map_texture_index;
            (*iterator).metallic_roughness_texture_index = clustered_decals.decals[decal_index].metallic_roughness_texture_index;
            (*iterator).emissive_texture_index = clustered_decals.decals[decal_index].emissive_texture_index;
            (*iterator).uv = decal_space_vector.xy * vec2<f32>(1.0, -1.0) + vec2<f32>(0.5);
            (*iterator).tag = clustered_decals.decals[decal_index].tag;
            return true;
        }
        (*iterator).decal_index_offset += 1;
    }
    return false;
}

fn get_view_z(world_position: vec3<f32>) -> f32 {
    let z_row = vec4<f32>(view.view_from_world[0].z, view.view_from_world[1].z, view.view_from_world[2].z,
                          view.view_from_world[3].z);
    return dot(z_row, vec4<f32>(world_position, 1.0));
}

fn view_is_orthographic() -> bool {
    return view.clip_from_view[3].w == 1.0;
}

// Blends every decal of the fragment into its surface; the normal is
// renormalised in every variant, also when no decal applies.
fn apply_decals(pbr_input: ptr<function, PbrInput>) {
    let world_position = (*pbr_input).world_position.xyz;
    let frag_coord = (*pbr_input).frag_coord;
    var base_color = (*pbr_input).material.base_color;
    var emissive = (*pbr_input).material.emissive;
    var N = (*pbr_input).N;
    var metallic = (*pbr_input).material.metallic;
    var perceptual_roughness = (*pbr_input).material.perceptual_roughness;
    @if(CLUSTERED_DECALS_ARE_USABLE) {
        let view_z = get_view_z(world_position);
        let is_orthographic = view_is_orthographic();
        let cluster_index = view_fragment_cluster_index(frag_coord.xy, view_z, is_orthographic);
        var clusterable_object_index_ranges = unpack_clusterable_object_index_ranges(cluster_index);
        var decal_iterator = clustered_decal_iterator_new(world_position, &clusterable_object_index_ranges);
        while clustered_decal_iterator_next(&decal_iterator) {
            if decal_iterator.base_color_texture_index >= 0 {
                let decal_base_color = textureSampleLevel(clustered_decal_textures[decal_iterator.base_color_texture_index],
                                                          clustered_decal_sampler, decal_iterator.uv, 0.0);
                if decal_iterator.metallic_roughness_texture_index >= 0 {
                    let metallic_roughness = textureSampleLevel(
                        clustered_decal_textures[decal_iterator.metallic_roughness_texture_index],
                        clustered_decal_sampler, decal_iterator.uv, 0.0);
                    metallic = mix(metallic * base_color.a, metallic_roughness.b, decal_base_color.a);
                    perceptual_roughness = mix(perceptual_roughness * base_color.a, metallic_roughness.g,
                                               decal_base_color.a);
                }
                base_color = porter_duff_over(base_color, decal_base_color);
            }
            @if(VERTEX_TANGENTS) {
                if decal_iterator.normal_map_texture_index >= 0 {
                    // Whiteout blending onto the stored normal.
                    let Nd = textureSampleLevel(clustered_decal_textures[decal_iterator.normal_map_texture_index],
                                                clustered_decal_sampler, decal_iterator.uv, 0.0).rgb * 2.0 - 1.0;
                    N = vec3<f32>(N.xy + Nd.xy, N.z * Nd.z);
                }
            }
            if decal_iterator.emissive_texture_index >= 0 {
                emissive += vec4<f32>(textureSampleLevel(clustered_decal_textures[decal_iterator.emissive_texture_index],
                                                         clustered_decal_sampler, decal_iterator.uv, 0.0).rgb, 0.0);
            }
        }
    }
    (*pbr_input).material.base_color = base_color;
    (*pbr_input).material.emissive = emissive;
    (*pbr_input).N = normalize(N);
    (*pbr_input).material.metallic = metallic;
    (*pbr_input).material.perceptual_roughness = perceptual_roughness;
}
