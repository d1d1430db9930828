// A depth-buffer ray marcher: linear search along a clip-space segment, then
// bisection and one secant step between the last two samples. The prepass
// depth is reverse-Z perspective, so 1 / depth is the view depth over the
// near distance ("scaled linear depth"); every comparison is made there.
// Reflections march in front of surfaces only; contact shadows may march
// behind them (a surface then counts only while the ray is inside its
// assumed thickness).

import package::render::mesh_view_bindings::{view, depth_prepass_texture};

@if(USE_DEPTH_SAMPLERS) @group(2) @binding(2) var depth_linear_sampler: sampler;
@if(USE_DEPTH_SAMPLERS) @group(2) @binding(3) var depth_nearest_sampler: sampler;

struct DepthRaymarchDistanceFn {
    depth_tex_size: vec2<f32>,
    march_behind_surfaces: bool,
    // In scaled linear depth.
    depth_thickness: f32,
    use_sloppy_march: bool,
}

struct DistanceWithPenetration {
    // Negative when the ray point is behind the depth surface.
    distance: f32,
    valid: bool,
    penetration: f32,
}

struct HybridRootFinder {
    linear_steps: u32,
    bisection_steps: u32,
    use_secant: bool,
    linear_march_exponent: f32,
    jitter: f32,
    min_t: f32,
    max_t: f32,
}

struct DepthRayMarch {
    // Never 0: the march takes at least two steps anyway.
    linear_steps: u32,
    linear_march_exponent: f32,
    bisection_steps: u32,
    use_secant: bool,
    // Fraction of one linear step for the first sample, 0..=1.
    jitter: f32,
    // Clip-space (w = 1) ends of the segment.
    ray_start_cs: vec3<f32>,
    ray_end_cs: vec3<f32>,
    march_behind_surfaces: bool,
    use_sloppy_march: bool,
    depth_thickness_linear_z: f32,
    depth_tex_size: vec2<f32>,
}

struct DepthRayMarchResult {
    hit: bool,
    // 0..=1 along start..end; on a miss the farthest safe distance.
    hit_t: f32,
    hit_uv: vec2<f32>,
    // In view-depth units.
    hit_penetration: f32,
    hit_penetration_frac: f32,
}

fn ray_march_cs_to_uv(cs: vec2<f32>) -> vec2<f32> {
    return cs * vec2<f32>(0.5, -0.5) + vec2<f32>(0.5, 0.5);
}

// Texel indices are clamped to the texture.
fn load_depth_texel(texel: vec2<i32>, size: vec2<f32>) -> f32 {
    let last = vec2<i32>(size) - vec2<i32>(1);
    return textureLoad(depth_prepass_texture, clamp(texel, vec2<i32>(0), last), 0);
}

fn sample_depth_nearest(uv: vec2<f32>, size: vec2<f32>) -> f32 {
    @if(USE_DEPTH_SAMPLERS) {
        return textureSampleLevel(depth_prepass_texture, depth_nearest_sampler, uv, 0u);
    }
    @else {
        let c = uv * size - 0.5;
        return load_depth_texel(vec2<i32>(floor(c + 0.5)), size);
    }
}

fn sample_depth_linear(uv: vec2<f32>, size: vec2<f32>) -> f32 {
    @if(USE_DEPTH_SAMPLERS) {
        return textureSampleLevel(depth_prepass_texture, depth_linear_sampler, uv, 0u);
    }
    @else {
        let c = uv * size - 0.5;
        let base = floor(c);
        let f = c - base;
        let t = vec2<i32>(base);
        let d00 = load_depth_texel(t, size);
        let d10 = load_depth_texel(t + vec2<i32>(1, 0), size);
        let d01 = load_depth_texel(t + vec2<i32>(0, 1), size);
        let d11 = load_depth_texel(t + vec2<i32>(1, 1), size);
        return mix(mix(d00, d10, f.x), mix(d01, d11, f.x), f.y);
    }
}

// A hit counts only when the ray is below both the smooth and the discrete
// surface (unless sloppy, where the discrete one alone decides).
fn depth_raymarch_distance_fn_evaluate(distance_fn: ptr<function, DepthRaymarchDistanceFn>, ray_point_cs: vec3<f32>) -> DistanceWithPenetration {
    let uv = ray_march_cs_to_uv(ray_point_cs.xy);
    let ray_depth = 1.0 / ray_point_cs.z;
    let size = (*distance_fn).depth_tex_size;
    let unfiltered_depth = 1.0 / sample_depth_nearest(uv, size);
    var max_depth = unfiltered_depth;
    var min_depth = unfiltered_depth;
    if !(*distance_fn).use_sloppy_march {
        let linear_depth = 1.0 / sample_depth_linear(uv, size);
        max_depth = max(linear_depth, unfiltered_depth);
        min_depth = min(linear_depth, unfiltered_depth);
    }
    var res: DistanceWithPenetration;
    res.distance = max_depth * (1.0 + 0.000002) - ray_depth;
    res.penetration = ray_depth - min_depth;
    res.valid = true;
    if (*distance_fn).march_behind_surfaces {
        res.valid = res.penetration < (*distance_fn).depth_thickness;
    }
    return res;
}

fn ray_point_at(start: vec3<f32>, dir: vec3<f32>, t: f32) -> vec3<f32> {
    return start + dir * t;
}

// hit_t receives the reported t (the lower end on a miss), hit_d the
// distance there on a hit.
fn hybrid_root_finder_find_root(root_finder: ptr<function, HybridRootFinder>, start: vec3<f32>, end: vec3<f32>,
                                distance_fn: ptr<function, DepthRaymarchDistanceFn>, hit_t: ptr<function, f32>,
                                hit_d: ptr<function, DistanceWithPenetration>) -> bool {
    let dir = end - start;
    let steps = (*root_finder).linear_steps;
    let exponent = (*root_finder).linear_march_exponent;
    let jitter = (*root_finder).jitter;
    var min_t = (*root_finder).min_t;
    var max_t = (*root_finder).max_t;
    var min_d: DistanceWithPenetration;
    var max_d: DistanceWithPenetration;
    var intersected = false;
    var lower_known = false;

    if steps > 0u {
        let first_t = mix((*root_finder).min_t, (*root_finder).max_t, pow(jitter / f32(steps), exponent));
        let first_d = depth_raymarch_distance_fn_evaluate(distance_fn, ray_point_at(start, dir, first_t));
        if first_d.distance < 0.0 && first_d.valid {
            max_t = first_t;
            max_d = first_d;
            intersected = true;
        } else {
            min_t = first_t;
            min_d = first_d;
            lower_known = true;
            for (var i: u32 = 1u; i < steps; i = i + 1u) {
                let t = mix((*root_finder).min_t, (*root_finder).max_t, pow((f32(i) + jitter) / f32(steps), exponent));
                let d = depth_raymarch_distance_fn_evaluate(distance_fn, ray_point_at(start, dir, t));
                if d.distance < 0.0 && d.valid {
                    max_t = t;
                    max_d = d;
                    intersected = true;
                    break;
                }
                min_t = t;
                min_d = d;
            }
        }
    }

    *hit_t = min_t;
    if !intersected {
        return false;
    }
    for (var i: u32 = 0u; i < (*root_finder).bisection_steps; i = i + 1u) {
        let mid_t = (min_t + max_t) * 0.5;
        let d = depth_raymarch_distance_fn_evaluate(distance_fn, ray_point_at(start, dir, mid_t));
        if d.distance < 0.0 && d.valid {
            max_t = mid_t;
            max_d = d;
        } else {
            min_t = mid_t;
            min_d = d;
            lower_known = true;
        }
    }
    *hit_t = max_t;
    *hit_d = max_d;
    if (*root_finder).use_secant {
        // A hit at the very first sample has no lower sample yet.
        if !lower_known {
            min_d = depth_raymarch_distance_fn_evaluate(distance_fn, ray_point_at(start, dir, min_t));
        }
        let d_lower = min_d.distance;
        let t = mix(min_t, max_t, d_lower / (d_lower - max_d.distance));
        let d = depth_raymarch_distance_fn_evaluate(distance_fn, ray_point_at(start, dir, t));
        if abs(d.distance) < d_lower * 0.9 && d.valid {
            *hit_t = t;
            *hit_d = d;
        }
    }
    return true;
}

fn depth_ray_march_new_from_depth(depth_size: vec2<f32>) -> DepthRayMarch {
    var res: DepthRayMarch;
    res.jitter = 1.0;
    res.linear_steps = 4u;
    res.bisection_steps = 0u;
    res.linear_march_exponent = 1.0;
    res.depth_tex_size = depth_size;
    res.depth_thickness_linear_z = 1.0;
    res.march_behind_surfaces = false;
    res.use_sloppy_march = false;
    res.use_secant = false;
    return res;
}

fn depth_ray_march_from_cs(self_: ptr<function, DepthRayMarch>, v: vec3<f32>) {
    (*self_).ray_start_cs = v;
}

// The segment clipped to the frustum: the start moved onto it, the end cut
// at its far side (an infinite ray runs all the way there).
fn depth_ray_march_to_cs_dir_impl(self_: ptr<function, DepthRayMarch>, dir_cs: vec4<f32>, infinite: bool) {
    var end = vec4<f32>((*self_).ray_start_cs, 1.0) + dir_cs;
    end = end / (select(-1.0, 1.0, end.w >= 0.0) * max(1e-10, abs(end.w)));
    var start = (*self_).ray_start_cs;

    var delta = end.xyz - start;
    let near_edge = select(vec3<f32>(-1.0, -1.0, 0.0), vec3<f32>(1.0), delta < vec3<f32>(0.0));
    let dist_to_near_edge = (near_edge - start) / delta;
    start += delta * max(0.0, max(dist_to_near_edge.x, dist_to_near_edge.y));

    delta = end.xyz - start;
    let far_edge = select(vec3<f32>(-1.0, -1.0, 0.0), vec3<f32>(1.0), delta >= vec3<f32>(0.0));
    let dist_to_far_edge = (far_edge - start) / delta;
    let min_dist_to_far_edge = min(min(dist_to_far_edge.x, dist_to_far_edge.y), dist_to_far_edge.z);
    if infinite {
        delta *= min_dist_to_far_edge;
    } else {
        delta *= min(1.0, min_dist_to_far_edge);
    }
    (*self_).ray_start_cs = start;
    (*self_).ray_end_cs = start + delta;
}

fn depth_ray_march_to_cs(self_: ptr<function, DepthRayMarch>, end_cs: vec3<f32>) {
    let dir = vec4<f32>(end_cs - (*self_).ray_start_cs, 0.0) * sign(end_cs.z);
    depth_ray_march_to_cs_dir_impl(self_, dir, false);
}

fn depth_ray_march_to_ws(self_: ptr<function, DepthRayMarch>, end: vec3<f32>) {
    let clip = view.clip_from_world * vec4<f32>(end, 1.0);
    depth_ray_march_to_cs(self_, clip.xyz / clip.w);
}

fn depth_ray_march_to_ws_dir(self_: ptr<function, DepthRayMarch>, dir: vec3<f32>) {
    depth_ray_march_to_cs_dir_impl(self_, view.clip_from_world * vec4<f32>(dir, 0.0), true);
}

// At least one pixel per step, never fewer than two steps.
fn depth_ray_march_step_count(linear_steps: u32, ray_length_px: f32) -> u32 {
    return max(2u, min(linear_steps, u32(floor(ray_length_px))));
}

fn depth_ray_march_march(self_: ptr<function, DepthRayMarch>) -> DepthRayMarchResult {
    var res: DepthRayMarchResult;
    let start_uv = ray_march_cs_to_uv((*self_).ray_start_cs.xy);
    let end_uv = ray_march_cs_to_uv((*self_).ray_end_cs.xy);
    let ray_length_px = length((end_uv - start_uv) * (*self_).depth_tex_size);
    let linear_steps = depth_ray_march_step_count((*self_).linear_steps, ray_length_px);

    // Scaled linear depth is view depth over the near distance.
    let linear_z_to_scaled_linear_z = 1.0 / view.clip_from_view[3][2];
    let depth_thickness = (*self_).depth_thickness_linear_z * linear_z_to_scaled_linear_z;

    var distance_fn: DepthRaymarchDistanceFn;
    distance_fn.depth_tex_size = (*self_).depth_tex_size;
    distance_fn.march_behind_surfaces = (*self_).march_behind_surfaces;
    distance_fn.depth_thickness = depth_thickness;
    distance_fn.use_sloppy_march = (*self_).use_sloppy_march;

    var root_finder: HybridRootFinder;
    root_finder.linear_steps = linear_steps;
    root_finder.bisection_steps = (*self_).bisection_steps;
    root_finder.use_secant = (*self_).use_secant;
    root_finder.linear_march_exponent = (*self_).linear_march_exponent;
    root_finder.jitter = (*self_).jitter;
    root_finder.min_t = 0.0;
    root_finder.max_t = 1.0;

    var hit_t = 0.0;
    var hit_d: DistanceWithPenetration;
    let intersected = hybrid_root_finder_find_root(&root_finder, (*self_).ray_start_cs, (*self_).ray_end_cs, &distance_fn, &hit_t, &hit_d);
    res.hit_t = hit_t;
    res.hit_uv = mix(start_uv, end_uv, hit_t);
    res.hit = intersected && hit_d.penetration < depth_thickness && hit_d.distance < depth_thickness;
    if res.hit {
        res.hit_penetration = hit_d.penetration / linear_z_to_scaled_linear_z;
        res.hit_penetration_frac = hit_d.penetration / depth_thickness;
    }
    return res;
}
