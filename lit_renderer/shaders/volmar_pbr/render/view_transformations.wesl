// Conversions between world, view, clip, NDC and UV space with the bound
// view's matrices (and the previous frame's for motion). The arithmetic is
// the render core's; this module only supplies the current view, so every
// pass converts with the same matrices. Depth conversions follow the
// VIEW_PROJECTION_PERSPECTIVE / VIEW_PROJECTION_ORTHOGRAPHIC switch; any other
// projection goes through the full matrices.

import package::render::mesh_view_bindings::view;
import package::prepass::bindings::previous_view_uniforms;

// ---- to world

fn position_view_to_world(view_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_view_to_world(view_pos, view.world_from_view);
}

// Not divided by w.
fn position_clip_to_world(clip_pos: vec4<f32>) -> vec3<f32> {
    return volmar_render::view::position_clip_to_world(clip_pos, view.world_from_clip);
}

fn position_ndc_to_world(ndc_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_ndc_to_world(ndc_pos, view.world_from_clip);
}

fn direction_view_to_world(view_dir: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::direction_view_to_world(view_dir, view.world_from_view);
}

fn direction_clip_to_world(clip_dir: vec4<f32>) -> vec3<f32> {
    return volmar_render::view::direction_clip_to_world(clip_dir, view.world_from_clip);
}

// ---- to view

fn position_world_to_view(world_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_world_to_view(world_pos, view.view_from_world);
}

// Not divided by w.
fn position_clip_to_view(clip_pos: vec4<f32>) -> vec3<f32> {
    return volmar_render::view::position_clip_to_view(clip_pos, view.view_from_clip);
}

fn position_ndc_to_view(ndc_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_ndc_to_view(ndc_pos, view.view_from_clip);
}

fn direction_world_to_view(world_dir: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::direction_world_to_view(world_dir, view.view_from_world);
}

fn direction_clip_to_view(clip_dir: vec4<f32>) -> vec3<f32> {
    return volmar_render::view::direction_clip_to_view(clip_dir, view.view_from_clip);
}

// ---- previous frame

fn position_world_to_prev_view(world_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_world_to_view(world_pos, previous_view_uniforms.view_from_world);
}

fn position_world_to_prev_ndc(world_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_world_to_ndc(world_pos, previous_view_uniforms.clip_from_world);
}

// ---- to clip

fn position_world_to_clip(world_pos: vec3<f32>) -> vec4<f32> {
    return volmar_render::view::position_world_to_clip(world_pos, view.clip_from_world);
}

fn position_view_to_clip(view_pos: vec3<f32>) -> vec4<f32> {
    return volmar_render::view::position_view_to_clip(view_pos, view.clip_from_view);
}

fn direction_world_to_clip(world_dir: vec3<f32>) -> vec4<f32> {
    return volmar_render::view::direction_world_to_clip(world_dir, view.clip_from_world);
}

fn direction_view_to_clip(view_dir: vec3<f32>) -> vec4<f32> {
    return volmar_render::view::direction_view_to_clip(view_dir, view.clip_from_view);
}

// ---- to NDC

fn position_world_to_ndc(world_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_world_to_ndc(world_pos, view.clip_from_world);
}

fn position_view_to_ndc(view_pos: vec3<f32>) -> vec3<f32> {
    return volmar_render::view::position_view_to_ndc(view_pos, view.clip_from_view);
}

// ---- depth

fn perspective_camera_near() -> f32 {
    return volmar_render::view::perspective_camera_near(view.clip_from_view);
}

// View z (negative in front of the camera) of an NDC depth.
fn depth_ndc_to_view_z(ndc_depth: f32) -> f32 {
    return volmar_render::view::depth_ndc_to_view_z(ndc_depth, view.clip_from_view, view.view_from_clip);
}

fn view_z_to_depth_ndc(view_z: f32) -> f32 {
    return volmar_render::view::view_z_to_depth_ndc(view_z, view.clip_from_view);
}

// A perspective projection keeps the current view's near plane (jitter and
// resizes leave it alone); the others read the previous projection.
fn prev_view_z_to_depth_ndc(view_z: f32) -> f32 {
    @if(VIEW_PROJECTION_PERSPECTIVE)
    return -perspective_camera_near() / view_z;
    @else
    return volmar_render::view::view_z_to_depth_ndc(view_z, previous_view_uniforms.clip_from_view);
}

// ---- UV and fragment coordinates

fn ndc_to_uv(ndc: vec2<f32>) -> vec2<f32> {
    return volmar_render::view::ndc_to_uv(ndc);
}

fn uv_to_ndc(uv: vec2<f32>) -> vec2<f32> {
    return volmar_render::view::uv_to_ndc(uv);
}

fn frag_coord_to_uv(frag_coord: vec2<f32>) -> vec2<f32> {
    return volmar_render::view::frag_coord_to_uv(frag_coord, view.viewport);
}

fn frag_coord_to_ndc(frag_coord: vec4<f32>) -> vec3<f32> {
    return volmar_render::view::frag_coord_to_ndc(frag_coord, view.viewport);
}

// Relative to the viewport's origin, which is not added.
fn ndc_to_frag_coord(ndc: vec2<f32>) -> vec2<f32> {
    return volmar_render::view::ndc_to_frag_coord(ndc, view.viewport);
}
