// Morph targets: each target displaces a vertex's position, normal and
// tangent by its weight. Uniform form (SKINS_USE_UNIFORM_BUFFERS): one
// 256-weight block at the instance's dynamic offset and a 3D texture of
// displacements, nine floats per vertex (position, normal, tangent), one
// layer per target. Storage form: the instance's descriptor says where its
// weights and its 48-byte displacement records are.

@if(MORPH_TARGETS) import package::render::mesh_types::{MorphWeights, MorphDescriptor, MorphAttributes};
import package::render::mesh_bindings::mesh;

@if(MORPH_TARGETS && SKINS_USE_UNIFORM_BUFFERS) @group(2) @binding(2) var<uniform> morph_weights: MorphWeights;
@elif(MORPH_TARGETS) @group(2) @binding(2) var<storage> morph_weights: array<f32>;
@if(MORPH_TARGETS && SKINS_USE_UNIFORM_BUFFERS) @group(2) @binding(3) var morph_targets: texture_3d<f32>;
@elif(MORPH_TARGETS) @group(2) @binding(3) var<storage> morph_targets: array<MorphAttributes>;
// Last frame's weights exist only in the motion-vector layouts.
@if(MORPH_TARGETS && MOTION_VECTOR_PREPASS && SKINS_USE_UNIFORM_BUFFERS) @group(2) @binding(7) var<uniform> prev_morph_weights: MorphWeights;
@elif(MORPH_TARGETS && MOTION_VECTOR_PREPASS) @group(2) @binding(7) var<storage> prev_morph_weights: array<f32>;
@if(MORPH_TARGETS && !SKINS_USE_UNIFORM_BUFFERS) @group(2) @binding(8) var<storage> morph_descriptors: array<MorphDescriptor>;

// Component offsets of one vertex's nine floats.
const POSITION_OFFSET: u32 = 0u;
const NORMAL_OFFSET: u32 = 3u;
const TANGENT_OFFSET: u32 = 6u;
const TOTAL_COMPONENTS: u32 = 9u;

@if(MORPH_TARGETS && !SKINS_USE_UNIFORM_BUFFERS)
fn descriptor(instance_index: u32) -> MorphDescriptor {
    return morph_descriptors[mesh[instance_index].morph_descriptor_index];
}

@if(MORPH_TARGETS)
fn layer_count(instance_index: u32) -> u32 {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        return textureDimensions(morph_targets).z;
    }
    @else {
        return descriptor(instance_index).weight_count;
    }
}

@if(MORPH_TARGETS)
fn weight_at(weight_index: u32, instance_index: u32) -> f32 {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        let i = weight_index;
        return morph_weights.weights[i / 4u][i % 4u];
    }
    @else {
        return morph_weights[descriptor(instance_index).current_weights_offset + weight_index];
    }
}

@if(MORPH_TARGETS && MOTION_VECTOR_PREPASS)
fn prev_weight_at(weight_index: u32, instance_index: u32) -> f32 {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        let i = weight_index;
        return prev_morph_weights.weights[i / 4u][i % 4u];
    }
    @else {
        let d = descriptor(instance_index);
        // No weights last frame: this frame's stand in (no motion).
        if (d.prev_weights_offset == 0xFFFFFFFFu) {
            return morph_weights[d.current_weights_offset + weight_index];
        }
        return prev_morph_weights[d.prev_weights_offset + weight_index];
    }
}

// Uniform form: component c of vertex v in layer `target` is texel
// (k % width, k / width) with k = 9 v + c.
@if(MORPH_TARGETS && SKINS_USE_UNIFORM_BUFFERS)
fn component_texture_coord(vertex_index: u32, component_offset: u32) -> vec2<u32> {
    let width = u32(textureDimensions(morph_targets).x);
    let component_index = vertex_index * TOTAL_COMPONENTS + component_offset;
    return vec2<u32>(component_index % width, component_index / width);
}

@if(MORPH_TARGETS && SKINS_USE_UNIFORM_BUFFERS)
fn morph_component(vertex: u32, component: u32, target_index: u32) -> f32 {
    let coord = component_texture_coord(vertex, component);
    return textureLoad(morph_targets, vec3<u32>(coord, target_index), 0).r;
}

@if(MORPH_TARGETS && SKINS_USE_UNIFORM_BUFFERS)
fn morph_vec3(vertex: u32, offset: u32, target_index: u32) -> vec3<f32> {
    return vec3<f32>(
        morph_component(vertex, offset, target_index),
        morph_component(vertex, offset + 1u, target_index),
        morph_component(vertex, offset + 2u, target_index),
    );
}

@if(MORPH_TARGETS && !SKINS_USE_UNIFORM_BUFFERS)
fn morph_attributes(vertex: u32, target_index: u32, instance_index: u32) -> MorphAttributes {
    let d = descriptor(instance_index);
    return morph_targets[d.targets_offset + target_index * d.vertex_count + vertex];
}

@if(MORPH_TARGETS)
fn morph_position(vertex: u32, target_index: u32, instance_index: u32) -> vec3<f32> {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        return morph_vec3(vertex, POSITION_OFFSET, target_index);
    }
    @else {
        return morph_attributes(vertex, target_index, instance_index).position;
    }
}

@if(MORPH_TARGETS)
fn morph_normal(vertex: u32, target_index: u32, instance_index: u32) -> vec3<f32> {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        return morph_vec3(vertex, NORMAL_OFFSET, target_index);
    }
    @else {
        return morph_attributes(vertex, target_index, instance_index).normal;
    }
}

@if(MORPH_TARGETS)
fn morph_tangent(vertex: u32, target_index: u32, instance_index: u32) -> vec3<f32> {
    @if(SKINS_USE_UNIFORM_BUFFERS) {
        return morph_vec3(vertex, TANGENT_OFFSET, target_index);
    }
    @else {
        return morph_attributes(vertex, target_index, instance_index).tangent;
    }
}
