// The standard material's GPU record, its flag bits, and the record of one
// shaded fragment. `StandardMaterial` is a contract with the CPU side, which
// writes it byte for byte (192 bytes, WGSL host-shareable layout); the host's
// description of it is checked against this struct.

struct StandardMaterial {
    base_color: vec4<f32>,
    // rgb: emitted radiance; a: how far the view's exposure scales it.
    emissive: vec4<f32>,
    attenuation_color: vec4<f32>,
    // uv' = (uv_transform * vec3(uv, 1)).xy
    uv_transform: mat3x3<f32>,
    // Dielectric specular reflectance per channel; F0 = 0.16 * reflectance^2.
    reflectance: vec3<f32>,
    perceptual_roughness: f32,
    metallic: f32,
    diffuse_transmission: f32,
    specular_transmission: f32,
    thickness: f32,
    ior: f32,
    attenuation_distance: f32,
    clearcoat: f32,
    clearcoat_perceptual_roughness: f32,
    anisotropy_strength: f32,
    // (cos, sin) of the anisotropy direction's rotation in the tangent plane.
    anisotropy_rotation: vec2<f32>,
    flags: u32,
    alpha_cutoff: f32,
    parallax_depth_scale: f32,
    max_parallax_layer_count: f32,
    lightmap_exposure: f32,
    max_relief_mapping_search_steps: u32,
    deferred_lighting_pass_id: u32,
}

const STANDARD_MATERIAL_FLAGS_BASE_COLOR_TEXTURE_BIT: u32 = 1u;
const STANDARD_MATERIAL_FLAGS_EMISSIVE_TEXTURE_BIT: u32 = 2u;
const STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_TEXTURE_BIT: u32 = 4u;
const STANDARD_MATERIAL_FLAGS_OCCLUSION_TEXTURE_BIT: u32 = 8u;
const STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT: u32 = 16u;
const STANDARD_MATERIAL_FLAGS_UNLIT_BIT: u32 = 32u;
const STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP: u32 = 64u;
const STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y: u32 = 128u;
const STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT: u32 = 256u;
const STANDARD_MATERIAL_FLAGS_DEPTH_MAP_BIT: u32 = 512u;
const STANDARD_MATERIAL_FLAGS_SPECULAR_TRANSMISSION_TEXTURE_BIT: u32 = 1024u;
const STANDARD_MATERIAL_FLAGS_THICKNESS_TEXTURE_BIT: u32 = 2048u;
const STANDARD_MATERIAL_FLAGS_DIFFUSE_TRANSMISSION_TEXTURE_BIT: u32 = 4096u;
const STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT: u32 = 8192u;
const STANDARD_MATERIAL_FLAGS_CLEARCOAT_TEXTURE_BIT: u32 = 16384u;
const STANDARD_MATERIAL_FLAGS_CLEARCOAT_ROUGHNESS_TEXTURE_BIT: u32 = 32768u;
const STANDARD_MATERIAL_FLAGS_CLEARCOAT_NORMAL_TEXTURE_BIT: u32 = 65536u;
const STANDARD_MATERIAL_FLAGS_ANISOTROPY_TEXTURE_BIT: u32 = 131072u;
const STANDARD_MATERIAL_FLAGS_SPECULAR_TEXTURE_BIT: u32 = 262144u;
const STANDARD_MATERIAL_FLAGS_SPECULAR_TINT_TEXTURE_BIT: u32 = 524288u;
const STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_RG_BIT: u32 = 1048576u;
const STANDARD_MATERIAL_FLAGS_PARALLAX_PRESERVE_SECONDARY_UV: u32 = 2097152u;

// Bits 29-31 hold the alpha mode as a 3-bit value. Read it by masking and
// comparing with a whole mode: Blend and Premultiplied share bit 30, Add and
// Multiply share bit 31, so a single-bit test misreads them.
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS: u32 = 3758096384u;  // 7 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE: u32 = 0u;                  // 0 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MASK: u32 = 536870912u;            // 1 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_BLEND: u32 = 1073741824u;          // 2 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_PREMULTIPLIED: u32 = 1610612736u;  // 3 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD: u32 = 2147483648u;            // 4 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MULTIPLY: u32 = 2684354560u;       // 5 << 29
const STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE: u32 = 3221225472u;  // 6 << 29

// One fragment's shading inputs, in function-local storage only.
struct PbrInput {
    material: StandardMaterial,
    // Occlusion of indirect diffuse light, 1 = unoccluded.
    diffuse_occlusion: vec3<f32>,
    // Occlusion of indirect specular light, 1 = unoccluded.
    specular_occlusion: f32,
    frag_coord: vec4<f32>,
    world_position: vec4<f32>,
    // Geometric world normal, for shadow-map lookups.
    world_normal: vec3<f32>,
    // Unit shading normal (normal-mapped), for lighting.
    N: vec3<f32>,
    // Unit vector from the fragment towards the viewer.
    V: vec3<f32>,
    lightmap_light: vec3<f32>,
    clearcoat_N: vec3<f32>,
    anisotropy_strength: f32,
    anisotropy_T: vec3<f32>,
    anisotropy_B: vec3<f32>,
    is_orthographic: bool,
    // The mesh's flags, not the material's.
    flags: u32,
    // Multiplier of every shadow-casting directional light's shadow term.
    directional_shadow_factor: f32,
}

// Defaults for shaders that build a PbrInput without reading a material
// (the G-buffer reader, custom materials). They differ from the material
// asset's defaults on purpose: a finite attenuation distance of 1 and five
// relief steps.
fn standard_material_new() -> StandardMaterial {
    var material: StandardMaterial;
    material.base_color = vec4<f32>(1.0, 1.0, 1.0, 1.0);
    material.emissive = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    material.perceptual_roughness = 0.5;
    material.metallic = 0.0;
    material.reflectance = vec3<f32>(0.5, 0.5, 0.5);
    material.diffuse_transmission = 0.0;
    material.specular_transmission = 0.0;
    material.thickness = 0.0;
    material.ior = 1.5;
    material.attenuation_distance = 1.0;
    material.attenuation_color = vec4<f32>(1.0, 1.0, 1.0, 1.0);
    material.clearcoat = 0.0;
    material.clearcoat_perceptual_roughness = 0.0;
    material.flags = STANDARD_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE;
    material.alpha_cutoff = 0.5;
    material.parallax_depth_scale = 0.1;
    material.max_parallax_layer_count = 16.0;
    material.max_relief_mapping_search_steps = 5u;
    material.deferred_lighting_pass_id = 1u;
    material.uv_transform = mat3x3<f32>(
        vec3<f32>(1.0, 0.0, 0.0),
        vec3<f32>(0.0, 1.0, 0.0),
        vec3<f32>(0.0, 0.0, 1.0),
    );
    return material;
}

fn pbr_input_new() -> PbrInput {
    // A function-scope var starts zeroed: is_orthographic false, anisotropy
    // strength 0.
    var pbr_input: PbrInput;
    pbr_input.material = standard_material_new();
    pbr_input.diffuse_occlusion = vec3<f32>(1.0);
    pbr_input.specular_occlusion = 1.0;
    pbr_input.frag_coord = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    pbr_input.world_position = vec4<f32>(0.0, 0.0, 0.0, 1.0);
    pbr_input.world_normal = vec3<f32>(0.0, 0.0, 1.0);
    pbr_input.N = vec3<f32>(0.0, 0.0, 1.0);
    pbr_input.V = vec3<f32>(1.0, 0.0, 0.0);
    pbr_input.clearcoat_N = vec3<f32>(0.0);
    pbr_input.anisotropy_T = vec3<f32>(0.0);
    pbr_input.anisotropy_B = vec3<f32>(0.0);
    pbr_input.lightmap_light = vec3<f32>(0.0);
    pbr_input.flags = 0u;
    pbr_input.directional_shadow_factor = 1.0;
    return pbr_input;
}
