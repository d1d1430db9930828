// The per-view light records and the cluster buffers, as the CPU writes
// them (uniform layout). The array lengths come from the module's
// definitions MAX_DIRECTIONAL_LIGHTS, MAX_CASCADES_PER_LIGHT and
// MAX_RECT_LIGHTS; the cluster buffers take their storage form with
// AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3 and the 16 KiB uniform form
// without it.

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
