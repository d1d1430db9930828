// Where a draw finds its standard material in the material bind group
// (group MATERIAL_BIND_GROUP): one bind group per material (the uniform
// record and six texture/sampler pairs), or, with BINDLESS, one group shared
// by a slab of materials: a row of the index table per material slot, the
// render core's sampler and texture arrays, and the array of records.

import constants::MATERIAL_BIND_GROUP;
import package::render::pbr_types::StandardMaterial;
@if(BINDLESS) import volmar_render::bindless::{bindless_samplers_filtering, bindless_textures_2d};

// One row of the bindless index table: the record's index in material_array,
// then a texture and a sampler index per material texture. Rows 13 to 30 keep
// their places for textures the standard material does not have.
struct StandardMaterialBindings {
    material: u32,
    base_color_texture: u32,
    base_color_sampler: u32,
    emissive_texture: u32,
    emissive_sampler: u32,
    metallic_roughness_texture: u32,
    metallic_roughness_sampler: u32,
    occlusion_texture: u32,
    occlusion_sampler: u32,
    normal_map_texture: u32,
    normal_map_sampler: u32,
    depth_map_texture: u32,
    depth_map_sampler: u32,
    anisotropy_texture: u32,
    anisotropy_sampler: u32,
    specular_transmission_texture: u32,
    specular_transmission_sampler: u32,
    thickness_texture: u32,
    thickness_sampler: u32,
    diffuse_transmission_texture: u32,
    diffuse_transmission_sampler: u32,
    clearcoat_texture: u32,
    clearcoat_sampler: u32,
    clearcoat_roughness_texture: u32,
    clearcoat_roughness_sampler: u32,
    clearcoat_normal_texture: u32,
    clearcoat_normal_sampler: u32,
    specular_texture: u32,
    specular_sampler: u32,
    specular_tint_texture: u32,
    specular_tint_sampler: u32,
}

@if(BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(0) var<storage> material_indices: array<StandardMaterialBindings>;
@if(BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(10) var<storage> material_array: array<StandardMaterial>;

@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(0) var<uniform> material: StandardMaterial;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(1) var base_color_texture: texture_2d<f32>;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(2) var base_color_sampler: sampler;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(3) var emissive_texture: texture_2d<f32>;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(4) var emissive_sampler: sampler;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(5) var metallic_roughness_texture: texture_2d<f32>;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(6) var metallic_roughness_sampler: sampler;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(7) var occlusion_texture: texture_2d<f32>;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(8) var occlusion_sampler: sampler;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(9) var normal_map_texture: texture_2d<f32>;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(10) var normal_map_sampler: sampler;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(11) var depth_map_texture: texture_2d<f32>;
@if(!BINDLESS) @group(MATERIAL_BIND_GROUP) @binding(12) var depth_map_sampler: sampler;
