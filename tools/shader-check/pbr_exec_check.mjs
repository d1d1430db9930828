// Runs functions of the lit renderer's shader library `volmar_pbr` in compute
// shaders on the CPU (wgsl_reflect's WgslExec) and compares them with their
// C++ f32 ports (lit_renderer/test_reference): inputs, expected outputs and
// tolerances come from the JSON that pbr_reference_dump writes, table rows
// first, then 10,000 seeded random inputs per case. u32 values travel as two
// exact 16-bit halves. Functions that sample textures (parallax mapping)
// need a GPU and are not run here. The interpreter runs with the corrections
// of wgsl_exec_fixes.mjs (exact u32 arithmetic, integer vectors, bools). The G-buffer functions are
// run on fragments built from one row (check_input, mirrored in C++). The view conversions read
// the bound view and previous-view uniforms: their rows come from the cases
// "view uniform" and "previous view uniform", which are read back first.
//
//   node pbr_exec_check.mjs <render shader dir> <lit shader dir> <reference.json>

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { link } from "wesl/core";
import { WgslExec, WgslParser } from "wgsl_reflect/wgsl_reflect.module.js";
import { materialLibraryBundle, pbrLibraryDirs, renderLibraryDirs } from "./shader_files.mjs";
import "./wgsl_exec_fixes.mjs";

const [renderDir, pbrDir, referencePath] = process.argv.slice(2);

let failures = 0;
const fail = (m) => {
  if (failures < 30) console.log("FAIL " + m);
  failures++;
};

const libs = [
  materialLibraryBundle("volmar_render", renderLibraryDirs(renderDir), 3),
  materialLibraryBundle("volmar_pbr", pbrLibraryDirs(pbrDir), 3),
];

// u32 values travel as two 16-bit halves; masking after the shift keeps the
// halves exact however the interpreter stores the word.
const HELPERS =
  "fn u32_of(l: f32, h: f32) -> u32 { return u32(l) | (u32(h) << 16u); }\n" +
  "fn halves(a: u32, b: u32) -> vec4<f32> { return vec4<f32>(f32(a & 0xffffu), f32((a >> 16u) & 0xffffu), f32(b & 0xffffu), f32((b >> 16u) & 0xffffu)); }\n";

const reference = JSON.parse(readFileSync(referencePath, "utf8"));
// Group 0 holds the view records (binding 0 the view, 2 the previous view),
// group 1 the kernel's rows. The view buffer is larger than the record.
function uniformRows(name, floats) {
  const buffer = new Float32Array(floats);
  const c = reference.cases.find((x) => x.name === name);
  if (!c) fail(`no reference case "${name}"`);
  else buffer.set(c.inputs.flat());
  return buffer;
}
const viewBuffer = uniformRows("view uniform", 256);
const previousViewBuffer = uniformRows("previous view uniform", 96);

// `more.group` moves the kernel's rows to another group, for functions that
// read a record bound at group 1 (`more.groups` holds that record).
async function run(imports, body, inputs, conditions = {}, group0 = {}, more = {}) {
  const rowsGroup = more.group ?? 1;
  const root =
    imports + "\n" +
    `@group(${rowsGroup}) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n` +
    `@group(${rowsGroup}) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n` + HELPERS +
    "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
    "  let v = inp[id.x];\n" + body + "\n}\n";
  const linked = await link({ weslSrc: { "./kernel.wesl": root }, rootModuleName: "./kernel.wesl", libs, conditions, constants: { MATERIAL_BIND_GROUP: 3, ...LIGHT_LIMITS }, keepComments: false });
  const inp = new Float32Array(inputs.flat());
  const out = new Float32Array(inp.length);
  new WgslExec(new WgslParser().parse(linked.dest)).dispatchWorkgroups("main", inputs.length, {
    0: { 0: viewBuffer.buffer, 2: previousViewBuffer.buffer, ...group0 },
    ...(more.groups ?? {}),
    [rowsGroup]: { 0: inp.buffer, 1: out.buffer },
  });
  const rows = [];
  for (let i = 0; i < inputs.length; i++) rows.push(Array.from(out.slice(i * 4, i * 4 + 4)));
  return rows;
}

// The light arrays' lengths, as the light settings give them.
const LIGHT_LIMITS = { MAX_DIRECTIONAL_LIGHTS: 10, MAX_CASCADES_PER_LIGHT: 4, MAX_RECT_LIGHTS: 8 };

const U = "import volmar_pbr::render::utils";
const kernels = {
  "rand_u and rand_range_u": [`${U}::{rand_u, rand_range_u};`,
    "  var s = u32_of(v.x, v.y);\n  let a = rand_u(&s);\n  let r = rand_range_u(1000u, &s);\n" +
    "  outp[id.x] = vec4<f32>(f32(a & 0xffffu), f32((a >> 16u) & 0xffffu), f32(r), f32((s >> 16u) & 0xffffu));"],
  "rand_f, rand_vec2f and sample_disk": [`${U}::{rand_f, rand_vec2f, sample_disk};`,
    "  var s = u32_of(v.x, v.y);\n  let f = rand_f(&s);\n  let p = rand_vec2f(&s);\n  let d = sample_disk(2.0, &s);\n" +
    "  outp[id.x] = vec4<f32>(f, p, d.x + d.y);"],
  "hemisphere samples": [`${U}::{sample_cosine_hemisphere, sample_uniform_hemisphere};`,
    "  var s = u32_of(v.x, v.y);\n  let n = normalize(vec3<f32>(0.3, -0.5, 0.8));\n" +
    "  let c = sample_cosine_hemisphere(n, &s);\n  let u = sample_uniform_hemisphere(n, &s);\n" +
    "  outp[id.x] = vec4<f32>(c.x, c.z, u.y, u.z);"],
  "interleaved_gradient_noise": [`${U}::interleaved_gradient_noise;`,
    "  outp[id.x] = vec4<f32>(interleaved_gradient_noise(v.xy, u32(v.z)), interleaved_gradient_noise(v.xy, u32(v.z) + 64u), 0.0, 0.0);"],
  "hammersley_2d": [`${U}::hammersley_2d;`, "  outp[id.x] = vec4<f32>(hammersley_2d(u32(v.x), u32(v.y)), 0.0, 0.0);"],
  "square_to_disk": [`${U}::square_to_disk;`, "  outp[id.x] = vec4<f32>(square_to_disk(v.xy, v.z), 0.0, 0.0);"],
  "cube direction and uv": [`${U}::{sample_cube_dir, dir_to_cube_uv};`,
    "  let d = sample_cube_dir(v.xy, u32(v.z));\n  let c = dir_to_cube_uv(d);\n  outp[id.x] = vec4<f32>(c.uv, f32(c.face), d.x);"],
  "dir_to_cube_uv": [`${U}::dir_to_cube_uv;`, "  let c = dir_to_cube_uv(v.xyz);\n  outp[id.x] = vec4<f32>(c.uv, f32(c.face), 0.0);"],
  "porter_duff_over": [`${U}::porter_duff_over;`, "  outp[id.x] = porter_duff_over(v, v.wzyx);"],
  "coords_to_viewport_uv": [`${U}::coords_to_viewport_uv;`,
    "  outp[id.x] = vec4<f32>(coords_to_viewport_uv(v.xy, vec4<f32>(10.0, 20.0, 640.0, 360.0)), 0.0, 0.0);"],
  "vec3_to_rgb9e5_": ["import volmar_pbr::render::rgb9e5::vec3_to_rgb9e5_;", "  outp[id.x] = halves(vec3_to_rgb9e5_(v.xyz), 0u);"],
  "rgb9e5_to_vec3_": ["import volmar_pbr::render::rgb9e5::rgb9e5_to_vec3_;", "  outp[id.x] = vec4<f32>(rgb9e5_to_vec3_(u32_of(v.x, v.y)), 0.0);"],
  "floor_log2_ and extract_bits": ["import volmar_pbr::render::rgb9e5::{floor_log2_, extract_bits};",
    "  outp[id.x] = vec4<f32>(f32(floor_log2_(v.x)), f32(extract_bits(u32_of(v.y, v.z), 5u, 11u)), 0.0, 0.0);"],
  "pack_unorm4x8_": ["import volmar_pbr::deferred::types::pack_unorm4x8_;", "  outp[id.x] = halves(pack_unorm4x8_(v), 0u);"],
  "unpack_unorm4x8_": ["import volmar_pbr::deferred::types::unpack_unorm4x8_;", "  outp[id.x] = unpack_unorm4x8_(u32_of(v.x, v.y));"],
  "pack_24bit_normal_and_flags": ["import volmar_pbr::deferred::types::pack_24bit_normal_and_flags;",
    "  outp[id.x] = halves(pack_24bit_normal_and_flags(v.xy, u32(v.z)), 0u);"],
  "unpack_24bit_normal and unpack_flags": ["import volmar_pbr::deferred::types::{unpack_24bit_normal, unpack_flags};",
    "  let w = u32_of(v.x, v.y);\n  outp[id.x] = vec4<f32>(unpack_24bit_normal(w), f32(unpack_flags(w)), 0.0);"],
  "deferred flags": ["import volmar_pbr::deferred::types::{deferred_flags_from_mesh_material_flags, mesh_material_flags_from_deferred_flags};",
    "  let d = deferred_flags_from_mesh_material_flags(u32_of(v.x, v.y), u32_of(v.z, v.w));\n" +
    "  let back = mesh_material_flags_from_deferred_flags(d);\n  outp[id.x] = vec4<f32>(f32(d), f32(back.y), f32(back.x >> 16u), 0.0);"],
  "standard_material_new": ["import volmar_pbr::render::pbr_types::standard_material_new;",
    "  let m = standard_material_new();\n  let r = u32(v.x);\n  var o = vec4<f32>(0.0);\n" +
    "  if r == 0u { o = m.base_color; } else if r == 1u { o = m.emissive; } else if r == 2u { o = m.attenuation_color; }\n" +
    "  else if r == 3u { o = vec4<f32>(m.uv_transform[0], 0.0); } else if r == 4u { o = vec4<f32>(m.uv_transform[1], 0.0); }\n" +
    "  else if r == 5u { o = vec4<f32>(m.uv_transform[2], 0.0); } else if r == 6u { o = vec4<f32>(m.reflectance, m.perceptual_roughness); }\n" +
    "  else if r == 7u { o = vec4<f32>(m.metallic, m.diffuse_transmission, m.specular_transmission, m.thickness); }\n" +
    "  else if r == 8u { o = vec4<f32>(m.ior, m.attenuation_distance, m.clearcoat, m.clearcoat_perceptual_roughness); }\n" +
    "  else if r == 9u { o = vec4<f32>(m.anisotropy_strength, m.anisotropy_rotation, f32(m.flags)); }\n" +
    "  else if r == 10u { o = vec4<f32>(m.alpha_cutoff, m.parallax_depth_scale, m.max_parallax_layer_count, m.lightmap_exposure); }\n" +
    "  else { o = vec4<f32>(f32(m.max_relief_mapping_search_steps), f32(m.deferred_lighting_pass_id), 0.0, 0.0); }\n" +
    "  outp[id.x] = o;"],
  "pbr_input_new": ["import volmar_pbr::render::pbr_types::pbr_input_new;",
    "  let p = pbr_input_new();\n  let r = u32(v.x);\n  var o = vec4<f32>(0.0);\n" +
    "  if r == 0u { o = vec4<f32>(p.diffuse_occlusion, p.specular_occlusion); } else if r == 1u { o = p.frag_coord; }\n" +
    "  else if r == 2u { o = p.world_position; } else if r == 3u { var ortho = 0.0; if p.is_orthographic { ortho = 1.0; } o = vec4<f32>(p.world_normal, ortho); }\n" +
    "  else if r == 4u { o = vec4<f32>(p.N, p.anisotropy_strength); } else if r == 5u { o = vec4<f32>(p.V, f32(p.flags)); }\n" +
    "  else if r == 6u { o = vec4<f32>(p.lightmap_light, p.directional_shadow_factor); } else if r == 7u { o = vec4<f32>(p.clearcoat_N, 0.0); }\n" +
    "  else if r == 8u { o = vec4<f32>(p.anisotropy_T, 0.0); } else if r == 9u { o = vec4<f32>(p.anisotropy_B, 0.0); }\n" +
    "  else { o = p.material.base_color; }\n  outp[id.x] = o;"],
};

const VT = "import volmar_pbr::render::view_transformations";
const depthKernel = [`${VT}::{depth_ndc_to_view_z, view_z_to_depth_ndc, prev_view_z_to_depth_ndc, perspective_camera_near};`,
  "  outp[id.x] = vec4<f32>(depth_ndc_to_view_z(v.x), view_z_to_depth_ndc(v.y), prev_view_z_to_depth_ndc(v.y), perspective_camera_near());"];
Object.assign(kernels, {
  "view uniform": ["import volmar_pbr::render::mesh_view_bindings::view;",
    "  let r = id.x;\n  var o = view.viewport;\n" +
    "  if r < 4u { o = view.clip_from_world[r]; } else if r < 8u { o = view.unjittered_clip_from_world[r - 4u]; }\n" +
    "  else if r < 12u { o = view.world_from_clip[r - 8u]; } else if r < 16u { o = view.world_from_view[r - 12u]; }\n" +
    "  else if r < 20u { o = view.view_from_world[r - 16u]; } else if r < 24u { o = view.clip_from_view[r - 20u]; }\n" +
    "  else if r < 28u { o = view.view_from_clip[r - 24u]; } else if r == 28u { o = vec4<f32>(view.world_position, view.exposure); }\n" +
    "  outp[id.x] = o;"],
  "previous view uniform": ["import volmar_pbr::prepass::bindings::previous_view_uniforms;",
    "  let r = id.x;\n  let p = previous_view_uniforms;\n  var o = p.view_from_clip[r % 4u];\n" +
    "  if r < 4u { o = p.view_from_world[r]; } else if r < 8u { o = p.clip_from_world[r - 4u]; }\n" +
    "  else if r < 12u { o = p.unjittered_clip_from_world[r - 8u]; } else if r < 16u { o = p.clip_from_view[r - 12u]; }\n" +
    "  else if r < 20u { o = p.world_from_clip[r - 16u]; }\n  outp[id.x] = o;"],
  "view positions and directions": [`${VT}::{position_view_to_world, position_world_to_view, direction_view_to_world, direction_world_to_view};`,
    "  outp[id.x] = vec4<f32>(position_view_to_world(v.xyz).x, position_world_to_view(v.xyz).y, direction_view_to_world(v.xyz).z, direction_world_to_view(v.xyz).x);"],
  "clip conversions": [`${VT}::{position_clip_to_world, position_clip_to_view, direction_clip_to_world, direction_clip_to_view};`,
    "  outp[id.x] = vec4<f32>(position_clip_to_world(v).x, position_clip_to_view(v).y, direction_clip_to_world(v).z, direction_clip_to_view(v).x);"],
  "to clip": [`${VT}::{position_world_to_clip, position_view_to_clip, direction_world_to_clip, direction_view_to_clip};`,
    "  outp[id.x] = vec4<f32>(position_world_to_clip(v.xyz).w, position_view_to_clip(v.xyz).z, direction_world_to_clip(v.xyz).x, direction_view_to_clip(v.xyz).w);"],
  "ndc to world and view": [`${VT}::{position_ndc_to_world, position_ndc_to_view};`,
    "  let w = position_ndc_to_world(v.xyz);\n  let e = position_ndc_to_view(v.xyz);\n  outp[id.x] = vec4<f32>(w.x, w.z, e.y, e.z);"],
  "to ndc and the previous frame": [`${VT}::{position_world_to_ndc, position_view_to_ndc, position_world_to_view, position_world_to_prev_view, position_world_to_prev_ndc};`,
    "  outp[id.x] = vec4<f32>(position_world_to_ndc(v.xyz).x, position_view_to_ndc(position_world_to_view(v.xyz)).y, position_world_to_prev_view(v.xyz).x, position_world_to_prev_ndc(v.xyz).z);"],
  "depth (perspective)": [...depthKernel, { VIEW_PROJECTION_PERSPECTIVE: true }],
  "depth (orthographic)": [...depthKernel, { VIEW_PROJECTION_ORTHOGRAPHIC: true }],
  "depth (other projections)": depthKernel,
  "fragment coordinates": [`${VT}::{frag_coord_to_ndc, ndc_to_frag_coord, uv_to_ndc, frag_coord_to_uv};`,
    "  outp[id.x] = vec4<f32>(frag_coord_to_ndc(v).xy, ndc_to_frag_coord(uv_to_ndc(frag_coord_to_uv(v.xy))));"],
});

// The deferred cases build one lit fragment from a row of four values in
// 0-1, as the C++ cases' check_input does.
const CHECK_INPUT =
  "fn check_input(v: vec4<f32>) -> PbrInput {\n" +
  "  var p = pbr_input_new();\n" +
  "  p.material.base_color = vec4<f32>(v.xyz, 1.0);\n  p.material.perceptual_roughness = v.w;\n" +
  "  p.material.metallic = v.y * 0.5;\n  p.material.reflectance = v.zxy;\n  p.diffuse_occlusion = v.yzx;\n" +
  "  p.material.clearcoat = v.x;\n  p.material.clearcoat_perceptual_roughness = v.w;\n" +
  "  p.material.emissive = vec4<f32>(v.xyz * 4.0, 1.0);\n  p.lightmap_light = v.zyx * 2.0;\n" +
  "  p.material.specular_transmission = v.w * 0.3;\n  p.material.diffuse_transmission = v.x * 0.2;\n" +
  "  p.N = v.xyz * 2.0 - vec3<f32>(1.0);\n" +
  "  p.flags = select(0u, 1u << 29u, v.x > 0.5);\n" +
  "  p.material.flags = select(0u, 1u << 5u, v.w > 0.8) | select(0u, 1u << 8u, v.y > 0.5);\n" +
  "  return p;\n}\n" +
  "fn check_frag_coord(v: vec4<f32>) -> vec4<f32> { return vec4<f32>(10.0 + v.x * 640.0, 20.0 + v.y * 360.0, 0.01 + v.z * 0.99, 1.0); }\n";
const DF = "import volmar_pbr::deferred::functions";
const PT = "import volmar_pbr::render::pbr_types::{PbrInput, pbr_input_new};";
const deferredKernel = (body) => [
  `${PT}\n${DF}::{deferred_gbuffer_from_pbr_input, pbr_input_from_deferred_gbuffer};\n` +
    "import volmar_pbr::render::rgb9e5::rgb9e5_to_vec3_;\n" +
    "import volmar_pbr::deferred::types::{unpack_unorm4x8_, unpack_24bit_normal, unpack_flags};\n" + CHECK_INPUT,
  "  let g = deferred_gbuffer_from_pbr_input(check_input(v));\n  let r = pbr_input_from_deferred_gbuffer(check_frag_coord(v), g);\n" + body];
const PREPASS = { PREPASS_PIPELINE: true, PREPASS_FRAGMENT: true, NORMAL_PREPASS: true, MOTION_VECTOR_PREPASS: true,
  DEFERRED_PREPASS: true, NORMAL_PREPASS_OR_DEFERRED_PREPASS: true };
Object.assign(kernels, {
  "deferred gbuffer colour": deferredKernel("  outp[id.x] = unpack_unorm4x8_(g.x);"),
  "deferred gbuffer emissive": deferredKernel("  outp[id.x] = vec4<f32>(rgb9e5_to_vec3_(g.y), 0.0);"),
  "deferred gbuffer properties": deferredKernel("  outp[id.x] = unpack_unorm4x8_(g.z);"),
  "deferred gbuffer normal and flags": deferredKernel("  outp[id.x] = vec4<f32>(unpack_24bit_normal(g.w), f32(unpack_flags(g.w)), 0.0);"),
  "gbuffer round trip material": deferredKernel("  let c = r.material.base_color;\n  outp[id.x] = vec4<f32>(c.x, c.y, c.z, r.material.perceptual_roughness);"),
  "gbuffer round trip emissive and surface": deferredKernel(
    "  outp[id.x] = vec4<f32>(r.material.emissive.x, r.material.metallic, r.material.reflectance.y, r.diffuse_occlusion.z);"),
  "gbuffer round trip clearcoat and normal": deferredKernel(
    "  outp[id.x] = vec4<f32>(r.material.clearcoat, r.material.clearcoat_perceptual_roughness, r.N.x, r.clearcoat_N.z);"),
  "gbuffer round trip position and view": deferredKernel(
    "  outp[id.x] = vec4<f32>(r.world_position.x, r.world_position.z, r.V.y, r.frag_coord.x);"),
  "gbuffer round trip flags": deferredKernel(
    "  var ortho = 0.0;\n  if r.is_orthographic { ortho = 1.0; }\n" +
    "  outp[id.x] = vec4<f32>(f32(r.flags >> 16u), f32(r.material.flags), ortho, r.world_normal.y);"),
  "calculate_view": ["import volmar_pbr::render::pbr_functions::calculate_view;",
    "  outp[id.x] = vec4<f32>(calculate_view(v, false), calculate_view(v, true).x);"],
  "calculate_diffuse_color": ["import volmar_pbr::render::pbr_functions::calculate_diffuse_color;",
    "  outp[id.x] = vec4<f32>(calculate_diffuse_color(v.xyz, v.w, v.x * 0.5, v.y * 0.5), 0.0);"],
  "calculate_motion_vector": ["import volmar_pbr::render::pbr_prepass_functions::calculate_motion_vector;",
    "  outp[id.x] = vec4<f32>(calculate_motion_vector(v, vec4<f32>(v.x + 0.1, v.y - 0.2, v.z + 0.05, 1.0)), 0.0, 0.0);"],
  "deferred_output": [
    `${PT}\n${DF}::{deferred_output, deferred_gbuffer_from_pbr_input};\nimport volmar_pbr::prepass::io::VertexOutput;\n` + CHECK_INPUT,
    "  var vo: VertexOutput;\n  vo.position = vec4<f32>(0.0);\n" +
    "  vo.world_normal = normalize(vec3<f32>(v.z * 2.0 - 1.0, v.x * 2.0 - 1.0, 0.5));\n" +
    "  vo.world_position = vec4<f32>(v.x * 4.0 - 2.0, v.y * 4.0 - 2.0, -3.0 - v.z * 10.0, 1.0);\n" +
    "  vo.previous_world_position = vec4<f32>(vo.world_position.x + 0.25, vo.world_position.y, vo.world_position.z - 0.5, 1.0);\n" +
    "  let p = check_input(v);\n  let o = deferred_output(vo, p);\n" +
    "  let same = all(o.deferred == deferred_gbuffer_from_pbr_input(p));\n" +
    "  outp[id.x] = vec4<f32>(o.normal.x, o.motion_vector, f32(o.deferred_lighting_pass_id) + select(0.0, 100.0, same));",
    PREPASS],
});

// The lighting kernels build one fragment from a row in 0-1, as the C++
// cases' lighting_input does, and read three clustered lights (a sphere
// light, a tilted spot light pointing down, a punctual light at the origin)
// and one directional light from buffers laid out as the lights' records.
const LIGHTING_INPUT =
  "fn check_lighting_input(v: vec4<f32>) -> LightingInput {\n" +
  "  var in: LightingInput;\n" +
  "  in.P = vec3<f32>(v.x * 2.0 - 1.0, v.y * 0.5, v.z * 2.0 - 1.0);\n" +
  "  in.V = normalize(vec3<f32>(0.3, 1.0, 0.2));\n" +
  "  let N = normalize(vec3<f32>(v.w - 0.5, 1.0, 0.25));\n" +
  "  in.layers[0].N = N;\n  in.layers[0].R = reflect(-in.V, N);\n  in.layers[0].NdotV = max(dot(N, in.V), 0.0001);\n" +
  "  in.layers[0].perceptual_roughness = v.w;\n  in.layers[0].roughness = perceptualRoughnessToRoughness(v.w);\n" +
  "  in.diffuse_color = vec3<f32>(0.6, 0.5, 0.4);\n  in.metallic = v.y;\n" +
  "  in.F0_dielectric = vec3<f32>(0.04);\n  in.F0_metallic = vec3<f32>(0.9, 0.6, 0.3);\n  in.F_ab = vec2<f32>(0.8, 0.1);\n" +
  "  @if(STANDARD_MATERIAL_CLEARCOAT) {\n" +
  "    let Nc = normalize(vec3<f32>(0.1, 1.0, v.x - 0.5));\n" +
  "    in.layers[1].N = Nc;\n    in.layers[1].R = reflect(-in.V, Nc);\n    in.layers[1].NdotV = max(dot(Nc, in.V), 0.0001);\n" +
  "    in.layers[1].perceptual_roughness = 0.3;\n    in.layers[1].roughness = perceptualRoughnessToRoughness(0.3);\n" +
  "    in.clearcoat_strength = 0.7;\n  }\n" +
  "  @if(STANDARD_MATERIAL_ANISOTROPY) {\n" +
  "    in.anisotropy = v.z;\n    in.Ta = normalize(vec3<f32>(1.0, 0.0, 0.5 - v.x));\n    in.Ba = cross(N, in.Ta);\n  }\n" +
  "  return in;\n}\n";
// ClusteredLight: 80 bytes (three vectors, then flags and seven scalars).
const clusteredLights = (() => {
  const f = new Float32Array(60), u = new Uint32Array(f.buffer);
  f.set([0, 0, 0, 0, 3, 2, 1, 1 / 25, 0.2, 1.5, -0.3, 0.25], 0);
  f.set([0.1, 0.05, 2, -1, 1, 1.5, 2, 1 / 36, 0, 2.5, 0, 0.1], 20);
  u[32] = 2;
  f.set([0, 0, 1, 0, 1, 1, 1, 1 / 4, 0, 0, 0, 0], 40);
  return f;
})();
// Lights: directional light 0's two cascades (80 bytes each), colour at
// byte 320, direction at 336, cascade count at 364 and overlap at 368; the
// transmission grid at 4576 and the irradiance grid at 5616, as the C++
// cases' check_transmission, check_irradiance and check_cascades fill them.
const lightsUniform = (() => {
  const f = new Float32Array(16384), u = new Uint32Array(f.buffer);
  for (let i = 0; i < 2; i++) {
    f.set([0.05, 0, 0, 0, 0, 0, 0.01, 0, 0, -0.05, 0, 0, 0, 0, 0.5, 1, 0.1, 10 * (i + 1)], 20 * i);
  }
  f.set([2, 1.8, 1.5, 1, 0.19611613, 0.9805807, 0], 80);
  u[91] = 2;
  f[92] = 0.2;
  f.set([-8, -8, 1 / 16, 0], 1144);
  for (let k = 0; k < 256; k++) f[1148 + k] = ((k * 37) % 64) / 64;
  f.set([-8, -8, 1 / 16, 0], 1404);
  for (let k = 0; k < 64; k++) f.set([k / 64, 1 - k / 64, 0.5, (k % 8) / 8], 1408 + 4 * k);
  return f;
})();
const LIGHTING_DEFS = { AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3: true };
const LIGHTING_GROUP0 = { 1: lightsUniform.buffer, 8: clusteredLights.buffer };
const PL = "import volmar_pbr::render::pbr_lighting";
const lightKernel = (call, defs) => [
  `${PL}::{LightingInput, perceptualRoughnessToRoughness, point_light, spot_light, directional_light};\n` + LIGHTING_INPUT,
  "  var in = check_lighting_input(v);\n" + call, { ...LIGHTING_DEFS, ...defs }, LIGHTING_GROUP0];
const FORMS = [["", {}], [" (clearcoat)", { STANDARD_MATERIAL_CLEARCOAT: true }],
  [" (clearcoat, anisotropy)", { STANDARD_MATERIAL_CLEARCOAT: true, STANDARD_MATERIAL_ANISOTROPY: true }]];
for (const [suffix, defs] of FORMS) {
  kernels["point_light" + suffix] = lightKernel(
    "  let a = point_light(0u, &in, true, true);\n  outp[id.x] = vec4<f32>(a, point_light(2u, &in, true, true).x);", defs);
  kernels["spot_light" + suffix] = lightKernel(
    "  let a = spot_light(1u, &in, true);\n  outp[id.x] = vec4<f32>(a, spot_light(2u, &in, false).y);", defs);
  kernels["directional_light" + suffix] = lightKernel(
    "  let a = directional_light(0u, &in, true);\n  outp[id.x] = vec4<f32>(a, directional_light(0u, &in, false).x);", defs);
}
Object.assign(kernels, {
  "range attenuation": [`${PL}::{getRangeFalloff, getDistanceAttenuation};`,
    "  outp[id.x] = vec4<f32>(getRangeFalloff(v.x, v.y), getDistanceAttenuation(v.x, v.y), 0.0, 0.0);", LIGHTING_DEFS],
  "isotropic microfacet terms": [`${PL}::{D_GGX, V_SmithGGXCorrelated, G_Smith, V_Kelemen};`,
    "  outp[id.x] = vec4<f32>(D_GGX(v.x, v.y), V_SmithGGXCorrelated(v.x, v.z, v.w), G_Smith(v.z, v.w, v.x), V_Kelemen(v.y));", LIGHTING_DEFS],
  "anisotropic microfacet terms": [`${PL}::{D_GGX_anisotropic, V_GGX_anisotropic};`,
    "  outp[id.x] = vec4<f32>(D_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.3), V_GGX_anisotropic(v.x, v.y, v.z, v.w, 0.2, 0.1, 0.3, 0.4), 0.0, 0.0);", LIGHTING_DEFS],
  "fresnel and F_Schlick": [`${PL}::{fresnel, F_Schlick, F_Schlick_vec};`,
    "  let f = fresnel(v.xyz, v.w);\n  outp[id.x] = vec4<f32>(f.x, f.y, F_Schlick(v.x, 1.0, v.w), F_Schlick_vec(v.xyz, 0.5, v.w).z);", LIGHTING_DEFS],
  "roughness remapping and EnvBRDFApprox": [`${PL}::{perceptualRoughnessToRoughness, specular_fix_remap, EnvBRDFApprox};`,
    "  let e = EnvBRDFApprox(v.xyz, v.zw);\n  outp[id.x] = vec4<f32>(perceptualRoughnessToRoughness(v.x * 1.5), specular_fix_remap(v.y), e.x, e.y);", LIGHTING_DEFS],
  "specular_multiscatter": [`${PL}::specular_multiscatter;`,
    "  outp[id.x] = vec4<f32>(specular_multiscatter(v.x * 10.0, v.y, v.zwx, v.wxy, vec2<f32>(v.z * 0.8 + 0.1, v.w * 0.1), 1.5), 0.0);", LIGHTING_DEFS],
  "derive_lighting_input": [`${PL}::derive_lighting_input;`,
    "  let d = derive_lighting_input(normalize(v.xyz - vec3<f32>(0.5)), normalize(vec3<f32>(0.3, 1.0, 0.2)), normalize(vec3<f32>(v.w - 0.5, 0.7, 0.1)));\n" +
    "  outp[id.x] = vec4<f32>(d.H.x, d.NdotL, d.NdotH, d.LdotH);", LIGHTING_DEFS],
  "ggx_vndf_pdf": [`${PL}::ggx_vndf_pdf;`, "  outp[id.x] = vec4<f32>(ggx_vndf_pdf(v.xyz, abs(v.z), v.w), 0.0, 0.0, 0.0);", LIGHTING_DEFS],
  "sample_visible_ggx": [`${PL}::sample_visible_ggx;`,
    "  outp[id.x] = vec4<f32>(sample_visible_ggx(v.xy, v.z, normalize(vec3<f32>(v.w - 0.5, 0.4, 0.8)), normalize(vec3<f32>(0.2, -0.3, 0.9))), 0.0);", LIGHTING_DEFS],
  // A camera at the origin looking down -z, near 0.1, 16 x 9 x 24 clusters to 200.
  "calculate_sphere_cluster_bounds": ["import volmar_pbr::cluster::calculate_sphere_cluster_bounds;",
    "  let m = mat4x4<f32>(1.0, 0.0, 0.0, 0.0, 0.0, 1.7777778, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.1, 0.0);\n" +
    "  let z = 23.0 / log(200.0 / 0.1);\n" +
    "  let b = calculate_sphere_cluster_bounds(v.xyz, v.w, mat4x4<f32>(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0), m, vec3<f32>(1.0), vec3<u32>(16u, 9u, 24u), vec2<f32>(z, z * log(0.1)), false);\n" +
    "  outp[id.x] = vec4<f32>(vec3<f32>(b.min + 100u * b.max), 0.0);", LIGHTING_DEFS],
  "cluster_space_object_aabb": ["import volmar_pbr::cluster::cluster_space_object_aabb;",
    "  let m = mat4x4<f32>(1.0, 0.0, 0.0, 0.0, 0.0, 1.7777778, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.1, 0.0);\n" +
    "  let b = cluster_space_object_aabb(v.xyz, v.w, mat4x4<f32>(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0), m, vec3<f32>(1.0));\n" +
    "  outp[id.x] = vec4<f32>(b.min.x, b.max.y, b.min.z, b.max.z);", LIGHTING_DEFS],
  "compute_view_from_world_scale": ["import volmar_pbr::cluster::compute_view_from_world_scale;",
    "  let m = mat4x4<f32>(v.x, 0.0, 0.0, 0.0, 0.0, 0.0, v.y, 0.0, 0.0, v.z, 0.0, 0.0, 1.0, 2.0, 3.0, 1.0);\n" +
    "  outp[id.x] = vec4<f32>(compute_view_from_world_scale(m), 0.0);", LIGHTING_DEFS],
  "lightmap weights": ["import volmar_pbr::lightmap::{w0, w1, w2, w3, g0, g1, h0_approx, h1_approx};",
    "  let a = v.x;\n  outp[id.x] = vec4<f32>(w0(a) + 10.0 * w3(a), w1(a) + 10.0 * w2(a), g0(a) + 10.0 * g1(a), h0_approx(a) + 10.0 * h1_approx(a));"],
  "ssao weighted_average": ["import volmar_pbr::ssao::preprocess_depth::weighted_average;",
    "  outp[id.x] = vec4<f32>(weighted_average(v.x, v.y, v.z, v.w), 0.0, 0.0, 0.0);"],
  "ssao_multibounce": ["import volmar_pbr::ssao::utils::ssao_multibounce;",
    "  outp[id.x] = vec4<f32>(ssao_multibounce(v.x, v.yzw), 0.0);"],
  "ssao update_sectors": ["import volmar_pbr::ssao::ssao::update_sectors;",
    "  let m = update_sectors(v.x, v.y, v.z, u32(v.w));\n  outp[id.x] = vec4<f32>(f32(m & 0xFFFFu), f32(m >> 16u), 0.0, 0.0);"],
  "transpose_affine_matrix": ["import volmar_pbr::light_probe::transpose_affine_matrix;",
    "  let m = transpose_affine_matrix(mat3x4<f32>(v, v.yzwx, v.zwxy));\n  outp[id.x] = vec4<f32>(m[0].y, m[3].x, m[3].w, m[1].z);", LIGHTING_DEFS],
});

// The cluster buffers, as the C++ cases' cluster_word builds them.
const clusterWords = (() => {
  const u = new Uint32Array(4096);
  for (let i = 0; i < 4096; i++) u[i] = i === 0 ? 0xFFFFFFFF : (Math.imul(i, 2654435761) + 12345) >>> 0;
  return u;
})();
const clusterBytes = clusterWords.map((w) => w & 0xFF);
const CF = "import volmar_pbr::render::clustered_forward";
Object.assign(kernels, {
  "cluster ranges and ids (uniform)": [`${CF}::{unpack_clusterable_object_index_ranges, get_clusterable_object_id};`,
    "  let r = unpack_clusterable_object_index_ranges(u32(v.x));\n  let oid = get_clusterable_object_id(u32(v.y));\n" +
    "  outp[id.x] = vec4<f32>(f32(r.first_point_light_index_offset), f32(r.first_spot_light_index_offset - r.first_point_light_index_offset),\n" +
    "    f32(r.last_clusterable_object_index_offset - r.first_spot_light_index_offset), f32(oid + 1000u * (r.last_clusterable_object_index_offset - r.first_rect_light_index_offset)));",
    {}, { 9: clusterWords.buffer, 10: clusterWords.buffer }],
  "cluster ranges and ids (storage)": [`${CF}::{unpack_clusterable_object_index_ranges, get_clusterable_object_id};`,
    "  let r = unpack_clusterable_object_index_ranges(u32(v.x) / 8u);\n" +
    "  outp[id.x] = vec4<f32>(f32(r.first_rect_light_index_offset), f32(r.first_decal_offset), f32(r.last_clusterable_object_index_offset), f32(get_clusterable_object_id(u32(v.z))));",
    LIGHTING_DEFS, { 9: clusterBytes.buffer, 10: clusterBytes.buffer }],
  "view_z_to_z_slice and fragment_cluster_index": [`${CF}::{view_z_to_z_slice, fragment_cluster_index};`,
    "  let z = 23.0 / log(200.0 / 0.1);\n  let persp = view_z_to_z_slice(vec2<f32>(z, z * log(0.1)), 24u, v.x, false);\n" +
    "  let ortho = view_z_to_z_slice(vec2<f32>(-0.1, 24.0 / (0.1 - 200.0)), 24u, v.x, true);\n" +
    "  let c = fragment_cluster_index(vec3<u32>(u32(v.y * 16.0), u32(v.z * 9.0), persp), vec4<u32>(16u, 9u, 24u, 16u * 9u * 24u));\n" +
    "  outp[id.x] = vec4<f32>(f32(persp), f32(ortho), f32(c), 0.0);", LIGHTING_DEFS],
});

const SH = "import volmar_pbr::render::shadows";
Object.assign(kernels, {
  "primary_directional_transmission": [`${SH}::primary_directional_transmission;`,
    "  let L = normalize(vec3<f32>(0.3, 0.02 + v.w, -0.2));\n" +
    "  outp[id.x] = vec4<f32>(primary_directional_transmission(0u, v.xyz, L), primary_directional_transmission(1u, v.xyz, L), 0.0, 0.0);",
    LIGHTING_DEFS, LIGHTING_GROUP0],
  "sample_diffuse_irradiance": [`${SH}::sample_diffuse_irradiance;`, "  outp[id.x] = sample_diffuse_irradiance(v.xyz);",
    LIGHTING_DEFS, LIGHTING_GROUP0],
  "get_cascade_index and world_to_directional_light_local": [`${SH}::{get_cascade_index, world_to_directional_light_local};`,
    "  let l = world_to_directional_light_local(0u, 0u, vec4<f32>(v.y * 40.0 - 20.0, v.z, v.w * 40.0 - 20.0, 1.0));\n" +
    "  outp[id.x] = vec4<f32>(f32(get_cascade_index(0u, -v.x)), l.x, l.z, l.w);", LIGHTING_DEFS, LIGHTING_GROUP0],
});

// The fragment preparation (pbr_functions, pbr_fragment): the world normal
// and tangent of the C++ cases' check_world_normal and check_tangent.
const PF = "import volmar_pbr::render::pbr_functions";
const FR = "import volmar_pbr::render::pbr_fragment";
const CHECK_FRAME =
  "fn check_world_normal() -> vec3<f32> { return normalize(vec3<f32>(0.2, 1.0, 0.1)); }\n" +
  "fn check_tangent(s: f32) -> vec4<f32> { return vec4<f32>(normalize(vec3<f32>(1.0, -0.2, 0.05)), s); }\n";
const FRAGMENT_DEFS = { MATERIAL_BIND_GROUP: 3 };
const SSR_DEFS = { DEPTH_PREPASS: true, DEFERRED_PREPASS: true, SCREEN_SPACE_REFLECTIONS: true };
Object.assign(kernels, {
  "apply_normal_mapping": [`${PF}::{apply_normal_mapping, calculate_tbn_mikktspace};\n` + CHECK_FRAME,
    "  let q = u32(v.w * 4.0) % 4u;\n  let back = fract(v.w * 4.0) >= 0.5;\n" +
    "  var flags = 0u;\n  if q == 1u { flags = 128u; } else if q == 2u { flags = 64u; } else if q == 3u { flags = 192u; }\n" +
    "  let tbn = calculate_tbn_mikktspace(check_world_normal(), check_tangent(select(-1.0, 1.0, v.x > 0.5)));\n" +
    "  outp[id.x] = vec4<f32>(apply_normal_mapping(flags, tbn, true, !back, v.xyz), 0.0);"],
  "surface side and tbn": [`${PF}::{winding_corrected_front_facing, prepare_world_normal, calculate_tbn_mikktspace};`,
    "  let front = winding_corrected_front_facing(select(0u, 1u << 31u, v.x > 0.5), v.y > 0.5);\n" +
    "  let n = prepare_world_normal(vec3<f32>(v.z, 1.0, v.w), v.w > 0.5, front);\n" +
    "  let tbn = calculate_tbn_mikktspace(vec3<f32>(v.z, 1.0, v.w), vec4<f32>(1.0, v.x, 0.0, select(-1.0, 1.0, v.y > 0.5)));\n" +
    "  outp[id.x] = vec4<f32>(select(0.0, 1.0, front), n.y, tbn[1].x, tbn[1].z);"],
  "calculate_F0": [`${PF}::{calculate_F0, calculate_F0_dielectric};`,
    "  outp[id.x] = vec4<f32>(calculate_F0(v.xyz, v.w, v.zxy), calculate_F0_dielectric(vec3<f32>(v.w)).x);"],
  "parallax fade, steps and alpha sharpening": [`${FR}::{parallax_fade, parallax_steps, sharpen_alpha};`,
    "  outp[id.x] = vec4<f32>(parallax_fade(v.x, v.y, v.z), f32(parallax_steps(5u, v.w)), f32(parallax_steps(8u, v.w)), sharpen_alpha(v.w, 0.5, v.z));",
    FRAGMENT_DEFS],
  "specular_occlusion_from_ao": [`${FR}::specular_occlusion_from_ao;`,
    "  outp[id.x] = vec4<f32>(specular_occlusion_from_ao(v.x, v.y, v.z), 0.0, 0.0, 0.0);", FRAGMENT_DEFS],
  "anisotropy_frame": [`${FR}::anisotropy_frame;\n${PF}::calculate_tbn_mikktspace;\n` + CHECK_FRAME,
    "  let a = v.x * 6.2831855;\n  let f = anisotropy_frame(calculate_tbn_mikktspace(check_world_normal(), check_tangent(1.0)), check_world_normal(), vec2<f32>(cos(a), sin(a)));\n" +
    "  outp[id.x] = vec4<f32>(f[0].x, f[0].z, f[1].x, f[1].z);", FRAGMENT_DEFS],
  "bend_normal_for_anisotropy": [`${FR}::anisotropy_frame;\n${PF}::{calculate_tbn_mikktspace, bend_normal_for_anisotropy};\n` +
      "import volmar_pbr::render::pbr_lighting::LightingInput;\n" + CHECK_FRAME,
    "  var in: LightingInput;\n  in.V = normalize(vec3<f32>(v.w - 0.5, 1.0, 0.3));\n  in.layers[0].N = check_world_normal();\n" +
    "  in.layers[0].roughness = max(v.z, 0.007921);\n  in.anisotropy = v.y;\n" +
    "  let a = v.x * 6.2831855;\n  let f = anisotropy_frame(calculate_tbn_mikktspace(check_world_normal(), check_tangent(1.0)), check_world_normal(), vec2<f32>(cos(a), sin(a)));\n" +
    "  in.Ba = select(f[1], vec3<f32>(0.0), v.x < 0.05);\n  bend_normal_for_anisotropy(&in);\n" +
    "  outp[id.x] = vec4<f32>(in.layers[0].N.x, in.layers[0].N.z, in.layers[0].R.x, in.layers[0].R.y);",
    { ...FRAGMENT_DEFS, STANDARD_MATERIAL_ANISOTROPY: true }],
  "premultiply_alpha (premultiplied blend)": [`${PF}::premultiply_alpha;`,
    "  outp[id.x] = premultiply_alpha(select(3u << 29u, 4u << 29u, v.x > 0.5), v);",
    { PREMULTIPLY_ALPHA: true, BLEND_PREMULTIPLIED_ALPHA: true }],
  "transmission refraction and roughness": ["import volmar_pbr::transmission::{transmission_refract, ior_corrected_roughness};",
    "  let ior = 0.5 + 2.0 * v.y;\n  let V = normalize(vec3<f32>(v.x, 1.0 - v.x, 0.2 * v.w));\n" +
    "  let t = transmission_refract(normalize(vec3<f32>(0.1, 1.0, 0.0)), V, ior);\n  outp[id.x] = vec4<f32>(t, ior_corrected_roughness(v.z, ior));"],
  "transmission taps and firefly clamp": ["import volmar_pbr::transmission::{transmission_tap_offset, transmission_firefly_clamp};",
    "  let o = transmission_tap_offset(u32(v.x), 4u, v.y, 1.5);\n  let c = transmission_firefly_clamp(vec3<f32>(v.z * 3.0, v.w, v.z * v.w), v.y * 4.0);\n" +
    "  outp[id.x] = vec4<f32>(o, c.x, c.z);"],
  "ray march clipping and step count": ["import volmar_pbr::ssr::raymarch::{DepthRayMarch, depth_ray_march_new_from_depth, depth_ray_march_to_cs_dir_impl, depth_ray_march_step_count};",
    "  var m = depth_ray_march_new_from_depth(vec2<f32>(64.0));\n  m.ray_start_cs = v.xyz;\n" +
    "  depth_ray_march_to_cs_dir_impl(&m, vec4<f32>(v.w - 0.5, 0.3, -0.2 * v.w, 0.1), v.w > 0.5);\n" +
    "  outp[id.x] = vec4<f32>(m.ray_end_cs, f32(depth_ray_march_step_count(u32(v.w * 20.0), v.x * 30.0)));", { DEPTH_PREPASS: true }],
  "reflection fades and noise seed": ["import volmar_pbr::ssr::{ssr_roughness_fade, ssr_edge_fade, ssr_noise_seed};\n" +
      "import volmar_pbr::render::mesh_view_types::ScreenSpaceReflectionsSettings;",
    "  var s: ScreenSpaceReflectionsSettings;\n  s.min_perceptual_roughness = 0.08;\n  s.min_perceptual_roughness_fully_active = 0.12;\n" +
    "  s.max_perceptual_roughness_starts_to_fade = 0.35;\n  s.max_perceptual_roughness = 0.55;\n" +
    "  s.edge_fadeout_fully_active = 0.1;\n  s.edge_fadeout_no_longer_active = 0.0;\n" +
    "  let seed = ssr_noise_seed(vec2<u32>(u32(v.x * 4096.0), u32(v.y * 4096.0)), u32(v.w * 1000.0));\n" +
    "  outp[id.x] = vec4<f32>(ssr_roughness_fade(v.x * 0.7, s), ssr_edge_fade(v.yz, s), f32(seed & 0xffffu), f32((seed >> 16u) & 0xffffu));",
    SSR_DEFS],
  "sample_specular_brdf": ["import volmar_pbr::ssr::sample_specular_brdf;",
    "  let wo = normalize(vec3<f32>(v.x - 0.5, v.y - 0.5, 0.3 + v.z));\n" +
    "  let b = sample_specular_brdf(wo, max(v.w, 0.05), vec3<f32>(0.04, 0.5, 0.9), v.yz, vec3<f32>(0.0, 0.0, 1.0));\n" +
    "  outp[id.x] = vec4<f32>(b.wi.x, b.wi.z, b.value_over_pdf.x, b.value_over_pdf.z);", SSR_DEFS],
  "forward_decal_projection": ["import volmar_pbr::decal::forward::forward_decal_projection;",
    "  let V = normalize(vec3<f32>(v.x - 0.5, 0.2 + v.y, v.z - 0.5));\n  let n = normalize(vec3<f32>(0.1, 1.0, -0.2));\n" +
    "  let d = forward_decal_projection(vec4<f32>(v.x, 0.0, v.z, 1.0), v.yw, n, vec4<f32>(1.0, 0.0, 0.1, 1.0), V, -5.0, -5.0 - 3.0 * v.w, 0.5 + v.x);\n" +
    "  outp[id.x] = vec4<f32>(d.world_position.x, d.uv, d.alpha);", { VERTEX_UVS_A: true, VERTEX_TANGENTS: true }],
  "premultiply_alpha (multiply blend)": [`${PF}::premultiply_alpha;`, "  outp[id.x] = premultiply_alpha(5u << 29u, v);",
    { PREMULTIPLY_ALPHA: true, BLEND_MULTIPLY: true }],
});

// The light-probe modules' texture-free functions; the probe transform and
// view rotation are the C++ cases' (environment_map_cases.cpp).
const EM = "import volmar_pbr::light_probe::environment_map";
const PROBE_DIR =
  "  let m = mat4x4<f32>(vec4<f32>(0.5, 0.0, 0.0, 0.0), vec4<f32>(0.0, 0.5, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.5, 0.0), vec4<f32>(0.1, -0.2, 0.05, 1.0));\n" +
  "  let q = vec4<f32>(0.1, 0.2, -0.3, 0.9) / sqrt(0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.3 + 0.9 * 0.9);\n" +
  "  let o = vec3<f32>((v.x - 0.5) * 0.8, (v.y - 0.5) * 0.8, 0.1);\n  let d = vec3<f32>(v.z - 0.5, v.w - 0.5, 0.3);\n";
Object.assign(kernels, {
  "radiance_sample_direction": [`${EM}::radiance_sample_direction;`,
    "  let N = normalize(vec3<f32>(v.x - 0.5, 1.0, v.y - 0.5));\n  let R = normalize(vec3<f32>(v.z - 0.5, v.y, 1.0));\n" +
    "  outp[id.x] = vec4<f32>(radiance_sample_direction(N, R, v.w), 0.0);", { ENVIRONMENT_MAP: true }],
  "compute_cubemap_sample_dir (parallax)": [`${EM}::compute_cubemap_sample_dir;`,
    PROBE_DIR + "  outp[id.x] = vec4<f32>(compute_cubemap_sample_dir(o, d, m, vec3<f32>(0.5, 0.4, 0.3), true, q), 0.0);",
    { ENVIRONMENT_MAP: true }],
  "compute_cubemap_sample_dir (plain)": [`${EM}::compute_cubemap_sample_dir;`,
    PROBE_DIR + "  outp[id.x] = vec4<f32>(compute_cubemap_sample_dir(o, d, m, vec3<f32>(0.5, 0.4, 0.3), false, q), 0.0);",
    { ENVIRONMENT_MAP: true }],
  "compute_multiscatter": [`${EM}::compute_multiscatter;`,
    "  let F0 = v.xyz;\n  let F_ab = vec2<f32>(v.w * 0.9, 0.05);\n  let so = saturate(dot(F0, vec3<f32>(50.0 * 0.33)));\n" +
    "  let r = compute_multiscatter(F0, F_ab, 1.0 - (F_ab.x + F_ab.y), so);\n  outp[id.x] = vec4<f32>(r.FssEss.x, r.FmsEms.y, r.Edss.z, r.FmsEms.x);",
    { ENVIRONMENT_MAP: true }],
});

// The fog kernels build the record of the C++ cases' check_fog: base colour
// (0.8, 0.7, 0.6, a), directional colour (1, 0.9, 0.5, d), exponent 8, on
// the lit colour (0.2, 0.4, 0.6, 0.7).
const FOG = "import volmar_pbr::fog";
const FOG_RECORD =
  "  let lit = vec4<f32>(0.2, 0.4, 0.6, 0.7);\n" +
  "  var f = Fog(vec4<f32>(0.8, 0.7, 0.6, 1.0), vec4<f32>(1.0, 0.9, 0.5, 0.0), vec3<f32>(0.0), 8.0, vec3<f32>(0.0), 0u);\n";
const FOG_TYPES = "import volmar_pbr::render::mesh_view_types::Fog;\n";
Object.assign(kernels, {
  "linear_fog": [`${FOG_TYPES}${FOG}::linear_fog;`,
    FOG_RECORD + "  f.mode = 1u;\n  f.be = vec3<f32>(v.x, v.y, 0.0);\n  f.base_color.a = v.w;\n  outp[id.x] = linear_fog(f, lit, v.z, vec3<f32>(0.0));"],
  "exponential_fog": [`${FOG_TYPES}${FOG}::exponential_fog;`,
    FOG_RECORD + "  f.mode = 2u;\n  f.be = vec3<f32>(v.x, 0.0, 0.0);\n  f.base_color.a = v.z;\n  outp[id.x] = exponential_fog(f, lit, v.y, vec3<f32>(0.0));"],
  "exponential_squared_fog": [`${FOG_TYPES}${FOG}::exponential_squared_fog;`,
    FOG_RECORD + "  f.mode = 3u;\n  f.be = vec3<f32>(v.x, 0.0, 0.0);\n  f.base_color.a = v.z;\n  outp[id.x] = exponential_squared_fog(f, lit, v.y, vec3<f32>(0.0));"],
  "atmospheric_fog": [`${FOG_TYPES}${FOG}::atmospheric_fog;`,
    FOG_RECORD + "  f.mode = 4u;\n  f.be = vec3<f32>(v.x, v.x * 0.5, v.x * 0.25);\n  f.bi = vec3<f32>(v.y * 0.25, v.y * 0.5, v.y);\n" +
    "  f.base_color.a = v.w;\n  outp[id.x] = atmospheric_fog(f, lit, v.z, vec3<f32>(0.0));"],
  "scattering_adjusted_fog_color": [`${FOG_TYPES}${FOG}::scattering_adjusted_fog_color;`,
    FOG_RECORD + "  f.mode = 1u;\n  f.base_color.a = 0.9;\n  f.directional_light_color.a = v.w;\n  outp[id.x] = scattering_adjusted_fog_color(f, v.xyz);"],
  "fog laws with in-scattering": [`${FOG_TYPES}${FOG}::{linear_fog, exponential_fog, exponential_squared_fog, atmospheric_fog};`,
    FOG_RECORD + "  let mode = u32(v.x);\n  f.mode = mode;\n  f.directional_light_color.a = v.w;\n" +
    "  let s = vec3<f32>(v.z, v.z * 0.8, v.z * 0.6);\n  var o = vec4<f32>(0.0);\n" +
    "  if mode == 1u { f.be = vec3<f32>(10.0, 120.0, 0.0); o = linear_fog(f, lit, v.y, s); }\n" +
    "  else if mode == 2u { f.be = vec3<f32>(0.02, 0.0, 0.0); o = exponential_fog(f, lit, v.y, s); }\n" +
    "  else if mode == 3u { f.be = vec3<f32>(0.01, 0.0, 0.0); o = exponential_squared_fog(f, lit, v.y, s); }\n" +
    "  else { f.be = vec3<f32>(0.02, 0.015, 0.01); f.bi = vec3<f32>(0.01, 0.015, 0.02); o = atmospheric_fog(f, lit, v.y, s); }\n" +
    "  outp[id.x] = o;"],
});

// The volumetric fog's pure functions. The plane clip reads the volume's
// record at group 1: the box -2..2 x -1..1 x -3..3 as six inward planes
// (mirrored in the C++ cases), at the record's offset 128.
const VF = "import volmar_pbr::volumetric_fog::volumetric_fog";
const fogRecord = new Float32Array(84);
fogRecord.set([1, 0, 0, 2, -1, 0, 0, 2, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 3, 0, 0, -1, 3], 32);
const FOG_VOLUME = { group: 2, groups: { 1: { 0: fogRecord.buffer } } };
Object.assign(kernels, {
  "henyey_greenstein": [`${VF}::henyey_greenstein;`,
    "  outp[id.x] = vec4<f32>(henyey_greenstein(v.x, v.y), 0.0, 0.0, 0.0);"],
  "fog blend_output": [`${VF}::blend_output;`, "  outp[id.x] = blend_output(v.xyz, v.w);"],
  "clip_ray_to_planes": [`${VF}::clip_ray_to_planes;`,
    "  var o = array<vec3<f32>, 4>(vec3<f32>(0.0), vec3<f32>(-5.0, 0.2, 0.3), vec3<f32>(0.0, 3.0, 0.0), vec3<f32>(1.5, -0.5, 2.0));\n" +
    "  let t = clip_ray_to_planes(o[u32(v.w)], v.xyz);\n  outp[id.x] = vec4<f32>(t, 0.0, 0.0);",
    {}, {}, FOG_VOLUME],
});

const diff = (a, b, circular) => {
  const d = Math.abs(a - b);
  return circular ? Math.min(d % 1, 1 - (d % 1)) : d;
};
let rows = 0;
for (const c of reference.cases) {
  const k = kernels[c.name];
  if (!k) {
    fail(`no kernel for the reference case "${c.name}"`);
    continue;
  }
  let out;
  try {
    out = await run(k[0], k[1], c.inputs, k[2], k[3], k[4]);
  } catch (e) {
    fail(`${c.name}: ${e.message}`);
    continue;
  }
  let bad = 0;
  c.inputs.forEach((v, i) => {
    // The expected values are printed as the shortest text that reads back
    // as the same f32: read them back as f32.
    const ok = c.expected[i].every((e, j) => e !== null && diff(out[i][j], Math.fround(e), c.circular) <= c.tolerance * Math.max(1, Math.abs(e)));
    if (!ok && bad++ < 3) fail(`${c.name}: input ${v} gave ${out[i]}, the C++ port ${c.expected[i]} (tolerance ${c.tolerance})`);
  });
  if (bad > 1) fail(`${c.name}: ${bad} of ${c.inputs.length} inputs outside the tolerance`);
  rows += c.inputs.length;
}
const covered = new Set(reference.cases.map((c) => c.name));
for (const name of Object.keys(kernels)) if (!covered.has(name)) fail(`kernel "${name}" has no C++ reference case`);

// Exact values: noise repeats every 64 frames; the disk's centre.
{
  const out = await run(`${U}::{interleaved_gradient_noise, square_to_disk};`,
    "  outp[id.x] = vec4<f32>(f32(interleaved_gradient_noise(v.xy, 64u) == interleaved_gradient_noise(v.xy, 0u)), " +
    "square_to_disk(vec2<f32>(0.0), 2.0), 0.0);",
    [[13.5, 7.25, 0, 0], [1919, 1079, 0, 0]]);
  for (const o of out) {
    if (o[0] !== 1) fail("interleaved_gradient_noise at frame 64 differs from frame 0");
    if (Math.abs(o[1]) > 1e-6 || Math.abs(o[2] - 2) > 1e-6) fail(`square_to_disk((0, 0), 2) = ${o.slice(1, 3)}`);
  }
}

// The interpreter corrections (wgsl_exec_fixes.mjs): integer vectors keep
// all 32 bits, and writing a bool member leaves the members before it alone.
// (Reading a bool member back still gives false; no kernel relies on it.)
{
  const out = await run("struct Flagged { a: vec4<f32>, b: bool, c: u32 }",
    "  var s: Flagged;\n  s.a = v;\n  s.c = 7u;\n  s.b = true;\n" +
    "  let w = vec4<u32>(0x04FF0041u, u32(v.y), 0xFFFFFFFFu, 0u);\n" +
    "  outp[id.x] = vec4<f32>(f32(w.x & 0xFFu), f32((w.z >> 16u) & 0xFFFFu), s.a.x, f32(s.c));",
    [[2.5, 3e9, 0, 0]]);
  const [o] = out;
  if (o[0] !== 0x41 || o[1] !== 0xFFFF || o[2] !== 2.5 || o[3] !== 7) fail(`interpreter corrections: ${o}`);
}
// The PCG hash's known vectors from state 0, exact only with wrapping u32
// products and logical shifts.
{
  const [o] = await run(`${U}::rand_u;`,
    "  var s = 0u;\n  let a = rand_u(&s);\n  let b = rand_u(&s);\n  outp[id.x] = halves(a, b);", [[0, 0, 0, 0]]);
  const a = o[0] + o[1] * 65536, b = o[2] + o[3] * 65536;
  if (a !== 129708002 || b !== 582399676) fail(`rand_u from state 0 gave ${a}, ${b}`);
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log(`volmar_pbr functions: ${reference.cases.length} cases, ${rows} inputs: ok`);
