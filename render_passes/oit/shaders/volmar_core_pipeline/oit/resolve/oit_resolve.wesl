// The per-view resolve of order-independent transparency: each pixel walks
// its fragment list, keeps the nearest SORTED_FRAGMENT_MAX_COUNT fragments
// sorted front to back, blends them (premultiplied over) and empties the
// list; the pipeline's blend composites the result over the opaque colour
// (premultiplied over: target = colour + (1 - alpha) × target).
// A pixel without fragments is discarded, so the target keeps its colour.
//
// The head and the counter are written with plain stores: every invocation
// stores the same 0 into the counter and touches only its own pixel's head,
// and the next writers (atomics) run in a later pass.

import volmar_render::view::View;
import volmar_pbr::render::mesh_view_types::OitFragmentNode;
import volmar_pbr::render::rgb9e5::rgb9e5_to_vec3_;
import package::oit::draw::pack_24bit_depth_8bit_alpha;
import package::fullscreen_vertex_shader::FullscreenVertexOutput;

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<storage, read> nodes: array<OitFragmentNode>;
@group(0) @binding(2) var<storage, read_write> heads: array<u32>;
@group(0) @binding(3) var<storage, read_write> atomic_counter: u32;

@if(!DEPTH_PREPASS) @group(1) @binding(0) var depth: texture_depth_2d;

struct OitFragment {
    color: u32,
    depth_alpha: u32,
}

const LINKED_LIST_END_SENTINEL: u32 = 0xFFFFFFFFu;
const SORTED_FRAGMENT_MAX_COUNT: u32 = constants::SORTED_FRAGMENT_MAX_COUNT;

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    // The next frame's writers hand out nodes from 0 again.
    atomic_counter = 0u;
    let screen_index = u32(floor(in.position.x) + floor(in.position.y) * view.viewport.z);
    let head = heads[screen_index] - 1u;
    if head == LINKED_LIST_END_SENTINEL {
        discard;
    }
    var opaque_depth = 0.0;
    @if(!DEPTH_PREPASS) {
        opaque_depth = textureLoad(depth, vec2<i32>(in.position.xy), 0);
    }
    let color = resolve(head, opaque_depth);
    heads[screen_index] = 0u;
    return color;
}

fn resolve(head: u32, opaque_depth: f32) -> vec4<f32> {
    var sorted: array<OitFragment, SORTED_FRAGMENT_MAX_COUNT>;
    var count = 0u;
    var accumulated = vec4<f32>(0.0);
    let packed_opaque = pack_24bit_depth_8bit_alpha(opaque_depth, 1.0);

    var index = head;
    // Bounded by the node pool: a list never holds more nodes than exist.
    for (var walked = 0u; index != LINKED_LIST_END_SENTINEL && walked < arrayLength(&nodes); walked += 1u) {
        let node = nodes[index];
        index = node.next;
        @if(!DEPTH_PREPASS) {
            // Behind the opaque surface.
            if node.depth_alpha < packed_opaque {
                continue;
            }
        }
        let fragment = OitFragment(node.color, node.depth_alpha);
        if count < SORTED_FRAGMENT_MAX_COUNT {
            var i = count;
            while i > 0u && fragment.depth_alpha > sorted[i - 1u].depth_alpha {
                sorted[i] = sorted[i - 1u];
                i -= 1u;
            }
            sorted[i] = fragment;
            count += 1u;
        } else if sorted[0].depth_alpha > fragment.depth_alpha {
            // Full and behind the nearest: the nearest is blended now and
            // the new one takes its sorted place further back.
            accumulated = blend(accumulated, sorted[0]);
            var i = 0u;
            while i < SORTED_FRAGMENT_MAX_COUNT - 1u && fragment.depth_alpha < sorted[i + 1u].depth_alpha {
                sorted[i] = sorted[i + 1u];
                i += 1u;
            }
            sorted[i] = fragment;
        } else {
            // Full and at least as near as every kept fragment.
            accumulated = blend(accumulated, fragment);
        }
    }

    for (var i = 0u; i < count; i += 1u) {
        accumulated = blend(accumulated, sorted[i]);
        if accumulated.a == 1.0 {
            break;
        }
    }
    return accumulated;
}

// The accumulated colour in front, the fragment behind it.
fn blend(front: vec4<f32>, fragment: OitFragment) -> vec4<f32> {
    let color = rgb9e5_to_vec3_(fragment.color);
    let alpha = packed_depth_alpha_get_alpha(fragment.depth_alpha);
    let keep = 1.0 - front.a;
    return vec4<f32>(front.rgb + keep * color, front.a + keep * alpha);
}

fn packed_depth_alpha_get_alpha(packed: u32) -> f32 {
    return f32(packed & 0xFFu) / 255.0;
}
