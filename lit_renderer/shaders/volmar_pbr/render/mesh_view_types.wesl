// The per-view records of bind groups 0 and 1, as the CPU writes them:
// lights and the cluster buffers, fog, light probes, screen-space effect
// settings, order-independent transparency and clustered decals. The light
// array lengths come from the module's definitions MAX_DIRECTIONAL_LIGHTS,
// MAX_CASCADES_PER_LIGHT and MAX_RECT_LIGHTS; the cluster buffers take their
// storage form with AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3 and the 16 KiB
// uniform form without it.

struct ClusteredLight {
    // Point: (0, -1, near, 0) of the cube-face projection. Spot: (forward.x,
    // forward.z, spot_scale, spot_offset). Rectangle: rotation quaternion.
    light_custom_data: vec4<f32>,
    color_inverse_square_range: vec4<f32>,
    position_radius: vec4<f32>,
    flags: u32,
    shadow_depth_bias: f32,
    shadow_normal_bias: f32,
    spot_light_tan_angle: f32,
    soft_shadow_size: f32,
    shadow_map_near_z: f32,
    decal_index: u32,
    range: f32,
}

const POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT: u32 = 1u;
const POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE: u32 = 2u;
const POINT_LIGHT_FLAGS_VOLUMETRIC_BIT: u32 = 4u;
const POINT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT: u32 = 8u;
const POINT_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT: u32 = 16u;
const POINT_LIGHT_FLAGS_SPOT_LIGHT_BIT: u32 = 32u;
const POINT_LIGHT_FLAGS_RECT_LIGHT_BIT: u32 = 64u;

struct DirectionalCascade {
    clip_from_world: mat4x4<f32>,
    texel_size: f32,
    far_bound: f32,
}

struct DirectionalLight {
    cascades: array<DirectionalCascade, constants::MAX_CASCADES_PER_LIGHT>,
    color: vec4<f32>,
    direction_to_light: vec3<f32>,
    flags: u32,
    soft_shadow_size: f32,
    shadow_depth_bias: f32,
    shadow_normal_bias: f32,
    num_cascades: u32,
    cascades_overlap_proportion: f32,
    depth_texture_base_index: u32,
    decal_index: u32,
    sun_disk_angular_size: f32,
    sun_disk_intensity: f32,
}

const DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT: u32 = 1u;
const DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT: u32 = 2u;
const DIRECTIONAL_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE_BIT: u32 = 4u;
const DIRECTIONAL_LIGHT_FLAGS_CONTACT_SHADOWS_ENABLED_BIT: u32 = 8u;

struct RectLight {
    color: vec4<f32>,
    position: vec3<f32>,
    width: f32,
    right: vec3<f32>,
    height: f32,
    up: vec3<f32>,
    range: f32,
}

// 16 x 16 transmission factors of the first directional light, four per
// vector, over a ground region (x, y origin, z inverse size; z <= 0: off).
struct PrimaryDirectionalTransmission {
    region: vec4<f32>,
    samples: array<vec4<f32>, 64>,
}

// 8 x 8 diffuse irradiance samples over a ground region.
struct DiffuseIrradianceGrid {
    region: vec4<f32>,
    samples: array<vec4<f32>, 64>,
}

const AMBIENT_LIGHT_FLAGS_AFFECTS_LIGHTMAPPED_MESHES_BIT: u32 = 1u;

struct Lights {
    directional_lights: array<DirectionalLight, constants::MAX_DIRECTIONAL_LIGHTS>,
    ambient_color: vec4<f32>,
    // x, y, z tiles and slices; w their product.
    cluster_dimensions: vec4<u32>,
    // x, y: tiles per pixel. Perspective z = (slices - 1) / ln(far / near),
    // w = z ln(near); orthographic z = -near, w = slices / (near - far).
    cluster_factors: vec4<f32>,
    n_directional_lights: u32,
    spot_light_shadowmap_offset: i32,
    ambient_light_flags: u32,
    n_rect_lights: u32,
    rect_lights: array<RectLight, constants::MAX_RECT_LIGHTS>,
    primary_transmission: PrimaryDirectionalTransmission,
    diffuse_irradiance: DiffuseIrradianceGrid,
}

@if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3)
struct ClusteredLights {
    data: array<ClusteredLight>,
}
@else
struct ClusteredLights {
    data: array<ClusteredLight, 204u>,
}

// One object id per entry (storage), or 16384 8-bit ids, four per u32 (uniform).
@if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3)
struct ClusterableObjectIndexLists {
    data: array<u32>,
}
@else
struct ClusterableObjectIndexLists {
    data: array<vec4<u32>, 1024u>,
}

// Per cluster (offset, point, spot, rect counts), (probe, irradiance
// volume, decal counts, 0) (storage), or one packed u32 per cluster:
// offset << 18 | points << 9 | spots (uniform).
@if(AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3)
struct ClusterOffsetsAndCounts {
    data: array<array<vec4<u32>, 2>>,
}
@else
struct ClusterOffsetsAndCounts {
    data: array<vec4<u32>, 1024u>,
}

// Distance fog. Linear: be.x start, be.y end. Exponential and exponential
// squared: be.x density. Atmospheric: be extinction, bi in-scattering.
struct Fog {
    base_color: vec4<f32>,
    directional_light_color: vec4<f32>,
    be: vec3<f32>,
    directional_light_exponent: f32,
    bi: vec3<f32>,
    mode: u32,
}

const FOG_MODE_OFF: u32 = 0u;
const FOG_MODE_LINEAR: u32 = 1u;
const FOG_MODE_EXPONENTIAL: u32 = 2u;
const FOG_MODE_EXPONENTIAL_SQUARED: u32 = 3u;
const FOG_MODE_ATMOSPHERIC: u32 = 4u;

// A reflection probe or irradiance volume: its transform, falloff and
// bounds (112 bytes).
struct LightProbe {
    light_from_world_transposed: mat3x4<f32>,
    falloff: vec3<f32>,
    bounding_sphere_radius: f32,
    parallax_correction_bounds: vec3<f32>,
    intensity: f32,
    world_position: vec3<f32>,
    cubemap_index: i32,
    flags: u32,
}

const LIGHT_PROBE_FLAG_AFFECTS_LIGHTMAPPED_MESH_DIFFUSE: u32 = 1u;
const LIGHT_PROBE_FLAG_PARALLAX_CORRECT: u32 = 2u;

// The view's probes, nearest first (1840 bytes).
struct LightProbes {
    reflection_probes: array<LightProbe, 8u>,
    irradiance_volumes: array<LightProbe, 8u>,
    reflection_probe_count: i32,
    irradiance_volume_count: i32,
    // -1: the view has no environment map of its own.
    view_cubemap_index: i32,
    smallest_specular_mip_level_for_view: u32,
    // Rotation quaternion of the view's environment map.
    view_rotation: vec4<f32>,
    intensity_for_view: f32,
    view_environment_map_affects_lightmapped_mesh_diffuse: u32,
}

// 44 bytes: eleven words.
struct ScreenSpaceReflectionsSettings {
    min_perceptual_roughness: f32,
    min_perceptual_roughness_fully_active: f32,
    max_perceptual_roughness_starts_to_fade: f32,
    max_perceptual_roughness: f32,
    edge_fadeout_fully_active: f32,
    edge_fadeout_no_longer_active: f32,
    thickness: f32,
    linear_steps: u32,
    linear_march_exponent: f32,
    bisection_steps: u32,
    use_secant: u32,
}

// 12 bytes. linear_steps 0 switches contact shadows off.
struct ContactShadowsSettings {
    linear_steps: u32,
    thickness: f32,
    length: f32,
}

// The environment map's orientation for the view.
struct EnvironmentMapUniform {
    transform: mat4x4<f32>,
}

// 12 bytes, one per transparency-resolving camera.
struct OrderIndependentTransparencySettings {
    sorted_fragment_max_count: u32,
    fragments_per_pixel_average: f32,
    alpha_threshold: f32,
}

// One stored fragment: RGB9E5 colour, packed depth and alpha, the next node
// of the pixel's list (0xFFFFFFFF ends it).
struct OitFragmentNode {
    color: u32,
    depth_alpha: u32,
    next: u32,
}

// 112 bytes. Texture indices are -1 for none.
struct ClusteredDecal {
    local_from_world: mat4x4<f32>,
    base_color_texture_index: i32,
    normal_map_texture_index: i32,
    metallic_roughness_texture_index: i32,
    emissive_texture_index: i32,
    world_position: vec3<f32>,
    bounding_sphere_radius: f32,
    tag: u32,
    pad_a: u32,
    pad_b: u32,
    pad_c: u32,
}

struct ClusteredDecals {
    decals: array<ClusteredDecal>,
}
