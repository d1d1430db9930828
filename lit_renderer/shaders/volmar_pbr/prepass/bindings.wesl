// The prepass view's record of the previous frame (six matrices, 384 bytes),
// for motion vectors and reprojection.

struct PreviousViewUniforms {
    view_from_world: mat4x4<f32>,
    clip_from_world: mat4x4<f32>,
    unjittered_clip_from_world: mat4x4<f32>,
    clip_from_view: mat4x4<f32>,
    world_from_clip: mat4x4<f32>,
    view_from_clip: mat4x4<f32>,
}

@group(0) @binding(2) var<uniform> previous_view_uniforms: PreviousViewUniforms;

// The committed grass history: last frame's positions of up to 64 grass
// sources, as the grass history's prior-frame binding lays them out. Header
// word 0 is the magic (0x47524831 full positions, 0x47524832 analytic
// blades), words 1-5 the frame it was taken in; slot s (1..64) is described
// at word 16 + 8 (s - 1): validity, vertex count, first data word and three
// analytic parameters.
@if(DROVAN_GRASS_COMMITTED_HISTORY) @group(0) @binding(8) var<storage> grass_history: array<u32>;

// The grass fragment trace: a 16-word header (word 0 the record counter,
// word 1 the overflow flag, word 5 the active flag) and 8192 records of 32
// words. Written only in frames the render world armed.
@if(DROVAN_GRASS_FRAGMENT_TRACE) @group(0) @binding(9) var<storage, read_write> grass_fragment_trace: array<atomic<u32>>;

const GRASS_LEGACY_MAGIC: u32 = 0x47524831u;
const GRASS_ANALYTIC_MAGIC: u32 = 0x47524832u;
const GRASS_TRACE_CAPACITY: u32 = 8192u;

// Whether the history holds last frame's position of this vertex of the
// source in slot `tag`.
@if(DROVAN_GRASS_COMMITTED_HISTORY)
fn grass_previous_valid(tag: u32, vertex_index: u32, first_vertex: u32) -> bool {
    if (tag == 0u || tag > 64u || vertex_index < first_vertex) {
        return false;
    }
    let magic = grass_history[0];
    if (magic != GRASS_LEGACY_MAGIC && magic != GRASS_ANALYTIC_MAGIC) {
        return false;
    }
    let slot = 16u + 8u * (tag - 1u);
    return grass_history[slot] == 1u && vertex_index - first_vertex < grass_history[slot + 1u];
}

// Last frame's local position of the vertex, or `fallback` when the
// history holds none. Analytic slots rebuild the blade vertex from its
// record and the slot's wind parameters.
@if(DROVAN_GRASS_COMMITTED_HISTORY)
fn grass_previous_position(tag: u32, vertex_index: u32, first_vertex: u32, fallback: vec3<f32>) -> vec3<f32> {
    if (!grass_previous_valid(tag, vertex_index, first_vertex)) {
        return fallback;
    }
    let slot = 16u + 8u * (tag - 1u);
    let data = grass_history[slot + 2u];
    let v = vertex_index - first_vertex;
    if (grass_history[0] == GRASS_LEGACY_MAGIC) {
        let at = data + 4u * v;
        return vec3<f32>(bitcast<f32>(grass_history[at]), bitcast<f32>(grass_history[at + 1u]),
                         bitcast<f32>(grass_history[at + 2u]));
    }
    let b = data + 16u * (v / 10u);
    let root = vec3<f32>(bitcast<f32>(grass_history[b]), bitcast<f32>(grass_history[b + 1u]),
                         bitcast<f32>(grass_history[b + 2u]));
    let h = bitcast<f32>(grass_history[b + 3u]);
    let side = vec3<f32>(bitcast<f32>(grass_history[b + 4u]), bitcast<f32>(grass_history[b + 5u]),
                         bitcast<f32>(grass_history[b + 6u]));
    let width = bitcast<f32>(grass_history[b + 7u]);
    let bend_axis = vec3<f32>(bitcast<f32>(grass_history[b + 8u]), bitcast<f32>(grass_history[b + 9u]),
                              bitcast<f32>(grass_history[b + 10u]));
    let blade_phase = bitcast<f32>(grass_history[b + 11u]);
    let offset = vec3<f32>(bitcast<f32>(grass_history[b + 12u]), bitcast<f32>(grass_history[b + 13u]),
                           bitcast<f32>(grass_history[b + 14u]));
    let base_phase = bitcast<f32>(grass_history[slot + 3u]);
    let bend = bitcast<f32>(grass_history[slot + 4u]);
    let amplitude = bitcast<f32>(grass_history[slot + 5u]);
    let t = f32((v % 10u) / 2u) / 4.0;
    let phase = base_phase + blade_phase + 1.3 * t;
    let centre = root + vec3<f32>(0.0, h * t, 0.0) + bend_axis * (bend * h * t * t) +
                 vec3<f32>(0.8, 0.0, 0.6) * (amplitude * h * sin(phase) * t * t);
    let half_width = width * 0.5 * (1.0 - 0.98 * t);
    var across = half_width;
    if (v % 2u == 0u) {
        across = -half_width;
    }
    return centre + side * across + offset;
}

// Appends the record of a grass fragment on the 16-pixel grid (x and y at
// residue 8) in an armed frame. Fragments off the grid or of untagged
// meshes leave after a few comparisons; past 8192 records only the counter
// and the sticky overflow flag move.
@if(DROVAN_GRASS_FRAGMENT_TRACE)
fn grass_trace_record(identity: vec4<u32>, history: vec4<u32>, frag_position: vec4<f32>, current_clip: vec4<f32>,
                      previous_clip: vec4<f32>, fallback_clip: vec4<f32>, motion_vector: vec2<f32>) {
    let tag = identity.x;
    if (tag == 0u || tag > 64u || atomicLoad(&grass_fragment_trace[5]) != 1u) {
        return;
    }
    let x = u32(frag_position.x);
    let y = u32(frag_position.y);
    if (x % 16u != 8u || y % 16u != 8u) {
        return;
    }
    let index = atomicAdd(&grass_fragment_trace[0], 1u);
    if (index >= GRASS_TRACE_CAPACITY) {
        atomicStore(&grass_fragment_trace[1], 1u);
        return;
    }
    let at = 16u + 32u * index;
    let fallback_motion = (current_clip.xy / current_clip.w - fallback_clip.xy / fallback_clip.w) * vec2<f32>(0.5, -0.5);
    atomicStore(&grass_fragment_trace[at], x);
    atomicStore(&grass_fragment_trace[at + 1u], y);
    atomicStore(&grass_fragment_trace[at + 2u], tag);
    atomicStore(&grass_fragment_trace[at + 3u], identity.z);
    atomicStore(&grass_fragment_trace[at + 4u], identity.y);
    atomicStore(&grass_fragment_trace[at + 5u], identity.w);
    atomicStore(&grass_fragment_trace[at + 6u], history.x);
    atomicStore(&grass_fragment_trace[at + 7u], history.y);
    atomicStore(&grass_fragment_trace[at + 8u], history.z);
    atomicStore(&grass_fragment_trace[at + 9u], history.w);
    atomicStore(&grass_fragment_trace[at + 10u], bitcast<u32>(frag_position.z));
    for (var i = 0u; i < 4u; i++) {
        atomicStore(&grass_fragment_trace[at + 12u + i], bitcast<u32>(current_clip[i]));
        atomicStore(&grass_fragment_trace[at + 16u + i], bitcast<u32>(previous_clip[i]));
        atomicStore(&grass_fragment_trace[at + 20u + i], bitcast<u32>(fallback_clip[i]));
    }
    atomicStore(&grass_fragment_trace[at + 24u], bitcast<u32>(motion_vector.x));
    atomicStore(&grass_fragment_trace[at + 25u], bitcast<u32>(motion_vector.y));
    atomicStore(&grass_fragment_trace[at + 26u], bitcast<u32>(fallback_motion.x));
    atomicStore(&grass_fragment_trace[at + 27u], bitcast<u32>(fallback_motion.y));
}
