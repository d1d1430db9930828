// Runs functions of the render core's shader library in compute shaders on
// the CPU (wgsl_reflect's WgslExec) and compares them with the C++ f32
// references of render/shader_reference (inputs, expected outputs and
// tolerances come from the JSON that shader_reference_dump writes), plus
// the exact values a few cases must hit.
//
//   node library_exec_check.mjs <folder holding volmar_render/> <reference.json>

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { link } from "wesl/core";
import { WgslExec, WgslParser } from "wgsl_reflect/wgsl_reflect.module.js";

const root = join(process.argv[2], "volmar_render");
const weslSrc = {};
for (const name of readdirSync(root).sort()) weslSrc["./" + name] = readFileSync(join(root, name), "utf8");

let failures = 0;
const fail = (m) => {
  if (failures < 20) console.log("FAIL " + m);
  failures++;
};

// Links `body` (a kernel mapping inp[i] to outp[i]) against the library and
// runs it over the inputs (vec4 each); returns the outputs.
async function run(body, inputs, conditions = {}) {
  const src = { ...weslSrc };
  // Imports come first in a module.
  const lines = body.split("\n");
  src["./kernel.wesl"] =
    lines.filter((l) => l.startsWith("import")).join("\n") + "\n" +
    "@group(0) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n" +
    "@group(0) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n" +
    lines.filter((l) => !l.startsWith("import")).join("\n");
  const linked = await link({ weslSrc: src, rootModuleName: "./kernel.wesl", conditions, keepComments: false });
  const inp = new Float32Array(inputs.flat());
  const out = new Float32Array(inp.length);
  new WgslExec(new WgslParser().parse(linked.dest)).dispatchWorkgroups("main", inputs.length, { 0: { 0: inp.buffer, 1: out.buffer } });
  const rows = [];
  for (let i = 0; i < inputs.length; i++) rows.push(Array.from(out.slice(i * 4, i * 4 + 4)));
  return rows;
}

const close = (a, b, tol) => Math.abs(a - b) <= tol;

// ---- octahedral round trip: table (all octants, axes) + 10,000 random
{
  const table = [];
  for (const sx of [-1, 1]) for (const sy of [-1, 1]) for (const sz of [-1, 1]) table.push([sx * 0.3, sy * 0.5, sz * 0.8]);
  table.push([1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]);
  let seed = 12345;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296) * 2 - 1;
  while (table.length < 10000 + 14) {
    const v = [rnd(), rnd(), rnd()];
    const l = Math.hypot(...v);
    if (l > 1e-3) table.push(v.map((x) => x / l));
  }
  const inputs = table.map((v) => {
    const l = Math.hypot(...v);
    return [v[0] / l, v[1] / l, v[2] / l, 0];
  });
  const out = await run(
    "import package::utils::{octahedral_encode, octahedral_decode};\n" +
      "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
      "  outp[id.x] = vec4<f32>(octahedral_decode(octahedral_encode(inp[id.x].xyz)), 0.0);\n}\n",
    inputs);
  const TOL = 1e-5;  // a few ulps of a unit vector's components
  inputs.forEach((v, i) => {
    for (let k = 0; k < 3; k++)
      if (!close(out[i][k], v[k], TOL)) {
        fail(`octahedral round trip of ${v.slice(0, 3)} gave ${out[i].slice(0, 3)}`);
        break;
      }
  });
  console.log(`octahedral round trip: ${inputs.length} vectors`);
}

// ---- colour: gamma of a negative value, sRGB red in Oklab, hue mixing
{
  const out = await run(
    "import package::color_operations::{gamma, srgb_to_linear_rgb, linear_rgb_to_oklab, mix_hsl, mix_hsl_long, mix_hsv, mix_oklch};\n" +
      "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
      "  let v = inp[id.x];\n" +
      "  if id.x == 0u { outp[0] = vec4<f32>(gamma(v.x), 0.0, 0.0, 0.0); }\n" +
      "  if id.x == 1u { outp[1] = vec4<f32>(linear_rgb_to_oklab(srgb_to_linear_rgb(v.xyz)), 0.0); }\n" +
      "  if id.x == 2u { outp[2] = vec4<f32>(mix_hsl(vec3<f32>(0.9, 1.0, 0.5), vec3<f32>(0.1, 1.0, 0.5), v.x).x, mix_hsl_long(vec3<f32>(0.9, 1.0, 0.5), vec3<f32>(0.1, 1.0, 0.5), v.x).x, 0.0, 0.0); }\n" +
      "  if id.x == 3u { outp[3] = vec4<f32>(mix_hsv(vec3<f32>(0.3, 0.00001, 0.5), vec3<f32>(0.7, 1.0, 0.5), v.x).x, mix_oklch(vec3<f32>(0.5, 0.0, 0.2), vec3<f32>(0.6, 0.2, 0.8), v.x).z, 0.0, 0.0); }\n" +
      "}\n",
    [[-0.5, 0, 0, 0], [1, 0, 0, 0], [0.5, 0, 0, 0], [0.25, 0, 0, 0]]);
  if (out[0][0] !== -0.5) fail(`gamma(-0.5) = ${out[0][0]}`);
  const lab = [0.62796, 0.22486, 0.12585];
  for (let k = 0; k < 3; k++) if (!close(out[1][k], lab[k], 1e-4)) fail(`sRGB red in Oklab: ${out[1].slice(0, 3)}`);
  const wrap = (h) => Math.min(h, 1 - h);
  if (!close(wrap(out[2][0]), 0, 1e-5)) fail(`mix_hsl 0.9 -> 0.1 at 0.5 gave hue ${out[2][0]} (expected through 0)`);
  if (!close(out[2][1], 0.5, 1e-5)) fail(`mix_hsl_long 0.9 -> 0.1 at 0.5 gave hue ${out[2][1]} (expected 0.5)`);
  if (!close(out[3][0], 0.7, 1e-6)) fail(`a grey takes the other hue (hsv): ${out[3][0]}`);
  if (!close(out[3][1], 0.8, 1e-6)) fail(`a grey takes the other hue (oklch): ${out[3][1]}`);
  console.log("colour cases: 4");
}

// ---- maths: orthonormalize of (0, 0, -0), depth at NDC 1
{
  const out = await run(
    "import package::maths::orthonormalize;\n" +
      "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
      "  let m = orthonormalize(vec3<f32>(0.0, 0.0, -0.0));\n" +
      "  outp[id.x] = vec4<f32>(m[0].x, m[1].y, m[2].z, 0.0);\n}\n",
    [[0, 0, 0, 0]]);
  if (out[0][0] !== 1 || out[0][1] !== -1) fail(`orthonormalize(0, 0, -0) took the positive branch: ${out[0]}`);
  const near = Math.fround(0.1);
  const depth = await run(
    "import package::view::depth_ndc_to_view_z;\n" +
      "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
      "  let near = inp[id.x].x;\n" +
      "  let clip_from_view = mat4x4<f32>(vec4<f32>(1.0, 0.0, 0.0, 0.0), vec4<f32>(0.0, 1.0, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.0, -1.0), vec4<f32>(0.0, 0.0, near, 0.0));\n" +
      "  outp[id.x] = vec4<f32>(depth_ndc_to_view_z(1.0, clip_from_view, clip_from_view), 0.0, 0.0, 0.0);\n}\n",
    [[near, 0, 0, 0]], { VIEW_PROJECTION_PERSPECTIVE: true });
  if (depth[0][0] !== -near) fail(`depth at NDC 1 is ${depth[0][0]}, expected ${-near}`);
  console.log("maths and view cases: 2");
}

// ---- every referenced function: the C++ f32 references (written by
// shader_reference_dump) give the inputs, table rows then 10,000 seeded random
// ones per case, and the expected outputs; each kernel below must land within
// the case's tolerance x max(1, |expected|), hues on the circle of turns.
{
  const VIEW_MATRIX = "fn m() -> mat4x4<f32> { return mat4x4<f32>(vec4<f32>(1.2, 0.1, 0.3, 0.05), vec4<f32>(-0.2, 0.9, 0.4, -0.1), " +
    "vec4<f32>(0.3, -0.5, 1.1, 0.2), vec4<f32>(2.0, -1.0, 0.5, 3.0)); }\n";
  const kernels = {
    "octahedral round trip": {
      imports: "import package::utils::{octahedral_encode, octahedral_decode};",
      expr: "vec4<f32>(octahedral_decode(octahedral_encode(v.xyz)), 0.0)",
    },
    "octahedral_encode": { imports: "import package::utils::octahedral_encode;", expr: "vec4<f32>(octahedral_encode(v.xyz), 0.0, 0.0)" },
    "decompress_vertex_position": {
      imports: "import package::utils::decompress_vertex_position;",
      expr: "vec4<f32>(decompress_vertex_position(v, vec3<f32>(1.0, -2.0, 0.5), vec3<f32>(3.0, 0.25, 8.0)), 0.0)",
    },
    "decompress_vertex_uv": {
      imports: "import package::utils::decompress_vertex_uv;",
      expr: "vec4<f32>(decompress_vertex_uv(v.xy, vec4<f32>(0.125, -0.5, 2.0, 4.0)), 0.0, 0.0)",
    },
    "octahedral_decode_tangent": { imports: "import package::utils::octahedral_decode_tangent;", expr: "octahedral_decode_tangent(v.xy)" },
    "orthonormalize": {
      imports: "import package::maths::orthonormalize;",
      expr: "vec4<f32>(orthonormalize(v.xyz)[0], orthonormalize(v.xyz)[1].y)",
    },
    "quat_rotate": { imports: "import package::maths::quat_rotate;", expr: "vec4<f32>(quat_rotate(normalize(v), vec3<f32>(0.3, -0.4, 0.5)), 0.0)" },
    "ray_sphere_intersect": { imports: "import package::maths::ray_sphere_intersect;", expr: "vec4<f32>(ray_sphere_intersect(v.x, v.y, v.z), 0.0, 0.0)" },
    "fast_acos": { imports: "import package::maths::{fast_acos, fast_acos_4};", expr: "vec4<f32>(fast_acos(v.x), fast_acos_4(v.x), 0.0, 0.0)" },
    "fast_atan2": { imports: "import package::maths::fast_atan2;", expr: "vec4<f32>(fast_atan2(v.x, v.y), 0.0, 0.0, 0.0)" },
    "inverse_mat3x3": {
      imports: "import package::maths::inverse_mat3x3;",
      expr: "vec4<f32>(inverse_mat3x3(mat3x3<f32>(vec3<f32>(2.0, v.x, 0.0), vec3<f32>(v.y, 3.0, v.z), vec3<f32>(0.0, v.w, 4.0)))[0], inverse_mat3x3(mat3x3<f32>(vec3<f32>(2.0, v.x, 0.0), vec3<f32>(v.y, 3.0, v.z), vec3<f32>(0.0, v.w, 4.0)))[1].x)",
    },
    "gamma and inverse_gamma": { imports: "import package::color_operations::{gamma, inverse_gamma};", expr: "vec4<f32>(gamma(v.x), inverse_gamma(v.x), 0.0, 0.0)" },
    "sRGB to Oklab": {
      imports: "import package::color_operations::{srgb_to_linear_rgb, linear_rgb_to_oklab};",
      expr: "vec4<f32>(linear_rgb_to_oklab(srgb_to_linear_rgb(v.xyz)), 0.0)",
    },
    "linear_rgb_to_srgb": { imports: "import package::color_operations::linear_rgb_to_srgb;", expr: "vec4<f32>(linear_rgb_to_srgb(v.xyz), 0.0)" },
    "oklab_to_linear_rgb": { imports: "import package::color_operations::oklab_to_linear_rgb;", expr: "vec4<f32>(oklab_to_linear_rgb(v.xyz), 0.0)" },
    "hsl_to_linear_rgb": { imports: "import package::color_operations::hsl_to_linear_rgb;", expr: "vec4<f32>(hsl_to_linear_rgb(v.xyz), 0.0)" },
    "hsv_to_rgb and rgb_to_hsv": {
      imports: "import package::color_operations::{hsv_to_rgb, rgb_to_hsv};",
      expr: "vec4<f32>(hsv_to_rgb(rgb_to_hsv(v.xyz)), hsv_to_rgb(vec3<f32>(v.x * 6.0, v.y, v.z)).x)",
    },
    "hue mixing": {
      imports: "import package::color_operations::{mix_hsl, mix_hsl_long, mix_hsv, mix_oklch};",
      expr: "vec4<f32>(mix_hsl(vec3<f32>(v.x, v.w, 0.5), vec3<f32>(v.y, 1.0, 0.5), v.z).x, " +
        "mix_hsl_long(vec3<f32>(v.x, v.w, 0.5), vec3<f32>(v.y, 1.0, 0.5), v.z).x, " +
        "mix_hsv(vec3<f32>(v.x, v.w, 0.5), vec3<f32>(v.y, 1.0, 0.5), v.z).x, " +
        "mix_oklch(vec3<f32>(0.5, v.w, v.x), vec3<f32>(0.6, 1.0, v.y), v.z).z)",
    },
    "perspective depth": {
      imports: "import package::view::{depth_ndc_to_view_z, view_z_to_depth_ndc};",
      expr: "vec4<f32>(depth_ndc_to_view_z(v.y, persp(v.x), persp(v.x)), view_z_to_depth_ndc(v.z, persp(v.x)), 0.0, 0.0)",
      helpers: "fn persp(near: f32) -> mat4x4<f32> { return mat4x4<f32>(vec4<f32>(1.0, 0.0, 0.0, 0.0), vec4<f32>(0.0, 1.0, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.0, -1.0), vec4<f32>(0.0, 0.0, near, 0.0)); }\n",
      conditions: { VIEW_PROJECTION_PERSPECTIVE: true },
    },
    "orthographic depth": {
      imports: "import package::view::{depth_ndc_to_view_z, view_z_to_depth_ndc};",
      expr: "vec4<f32>(depth_ndc_to_view_z(v.x, ortho(), ortho()), view_z_to_depth_ndc(v.y, ortho()), 0.0, 0.0)",
      helpers: "fn ortho() -> mat4x4<f32> { return mat4x4<f32>(vec4<f32>(0.1, 0.0, 0.0, 0.0), vec4<f32>(0.0, 0.1, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.01, 0.0), vec4<f32>(0.0, 0.0, 1.0, 1.0)); }\n",
      conditions: { VIEW_PROJECTION_ORTHOGRAPHIC: true },
    },
    "ndc_to_uv and uv_to_ndc": { imports: "import package::view::{ndc_to_uv, uv_to_ndc};", expr: "vec4<f32>(uv_to_ndc(ndc_to_uv(v.xy)), ndc_to_uv(v.xy))" },
    "frag_coord_to_uv and ndc_to_frag_coord": {
      imports: "import package::view::{frag_coord_to_uv, ndc_to_frag_coord};",
      expr: "vec4<f32>(frag_coord_to_uv(v.xy, vec4<f32>(16.0, 8.0, 640.0, 360.0)), ndc_to_frag_coord(v.zw, vec4<f32>(16.0, 8.0, 640.0, 360.0)))",
    },
    "positions with w = 1": {
      imports: "import package::view::{position_view_to_world, position_world_to_view, position_world_to_clip, position_view_to_clip};",
      expr: "vec4<f32>(position_view_to_world(v.xyz, m()).x, position_world_to_view(v.xyz, m()).y, position_world_to_clip(v.xyz, m()).z, position_view_to_clip(v.xyz, m()).w)",
      helpers: VIEW_MATRIX,
    },
    "directions with w = 0": {
      imports: "import package::view::{direction_view_to_world, direction_world_to_view, direction_world_to_clip, direction_view_to_clip};",
      expr: "vec4<f32>(direction_view_to_world(v.xyz, m()).x, direction_world_to_view(v.xyz, m()).y, direction_world_to_clip(v.xyz, m()).z, direction_view_to_clip(v.xyz, m()).w)",
      helpers: VIEW_MATRIX,
    },
    "clip-space inputs": {
      imports: "import package::view::{position_clip_to_world, position_clip_to_view, direction_clip_to_world, direction_clip_to_view};",
      expr: "vec4<f32>(position_clip_to_world(v, m()).x, position_clip_to_view(v, m()).y, direction_clip_to_world(v, m()).z, direction_clip_to_view(v, m()).x)",
      helpers: VIEW_MATRIX,
    },
    "NDC positions": {
      imports: "import package::view::{position_ndc_to_world, position_ndc_to_view, position_world_to_ndc, position_view_to_ndc};",
      expr: "vec4<f32>(position_ndc_to_world(v.xyz, m()).x, position_ndc_to_view(v.xyz, m()).y, position_world_to_ndc(v.xyz, m()).z, position_view_to_ndc(v.xyz, m()).x)",
      helpers: VIEW_MATRIX,
    },
    "depth without a projection flag": {
      imports: "import package::view::{depth_ndc_to_view_z, view_z_to_depth_ndc, perspective_camera_near};",
      expr: "vec4<f32>(depth_ndc_to_view_z(v.x, cfv(), vfc()), view_z_to_depth_ndc(v.y, cfv()), perspective_camera_near(cfv()), 0.0)",
      helpers: "fn cfv() -> mat4x4<f32> { return mat4x4<f32>(vec4<f32>(1.5, 0.0, 0.0, 0.0), vec4<f32>(0.0, 2.0, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.0, -1.0), vec4<f32>(0.0, 0.0, 0.1, 0.0)); }\n" +
        "fn vfc() -> mat4x4<f32> { return mat4x4<f32>(vec4<f32>(1.0 / 1.5, 0.0, 0.0, 0.0), vec4<f32>(0.0, 0.5, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.0, 10.0), vec4<f32>(0.0, 0.0, -1.0, 0.0)); }\n",
    },
    "frag_coord_to_ndc": {
      imports: "import package::view::frag_coord_to_ndc;",
      expr: "vec4<f32>(frag_coord_to_ndc(v, vec4<f32>(16.0, 8.0, 640.0, 360.0)), 0.0)",
    },
    "affine2_to_square and mat4x4_to_mat3x3": {
      imports: "import package::maths::{affine2_to_square, mat4x4_to_mat3x3};",
      expr: "vec4<f32>(sq2(v)[2].x, sq2(v)[2].z + sq2(v)[0].z, up3(v)[1].z, up3(v)[2].x)",
      helpers: "fn sq2(v: vec4<f32>) -> mat3x3<f32> { return affine2_to_square(mat3x2<f32>(v.xy, v.zw, v.yx)); }\n" +
        "fn up3(v: vec4<f32>) -> mat3x3<f32> { return mat4x4_to_mat3x3(mat4x4<f32>(v, v.wzyx, v.ywxz, vec4<f32>(9.0))); }\n",
    },
    "affine3_to_square": {
      imports: "import package::maths::affine3_to_square;",
      expr: "affine3_to_square(mat3x4<f32>(v, v.yzwx, v.zwxy))[3]",
    },
    "mat2x4_f32_to_mat3x3_unpack": {
      imports: "import package::maths::mat2x4_f32_to_mat3x3_unpack;",
      expr: "vec4<f32>(un(v)[1].xy, un(v)[2].x, un(v)[2].z)",
      helpers: "fn un(v: vec4<f32>) -> mat3x3<f32> { return mat2x4_f32_to_mat3x3_unpack(mat2x4<f32>(v, v.wzyx), 7.0); }\n",
    },
    "inverse_affine3": {
      imports: "import package::maths::inverse_affine3;",
      expr: "vec4<f32>(inv(v)[3], inv(v)[1].x)",
      helpers: "fn inv(v: vec4<f32>) -> mat4x3<f32> { return inverse_affine3(mat4x3<f32>(vec3<f32>(2.0, v.x, 0.0), vec3<f32>(v.y, 3.0, v.z), vec3<f32>(0.0, v.w, 4.0), vec3<f32>(v.x * 10.0, -3.0, v.w * 5.0))); }\n",
    },
    "powsafe": { imports: "import package::maths::powsafe;", expr: "vec4<f32>(powsafe(v.xyz, v.w), 0.0)" },
    "project_onto": { imports: "import package::maths::project_onto;", expr: "vec4<f32>(project_onto(v.xyz, vec3<f32>(v.w, 1.0, -0.5)), 0.0)" },
    "okhsl_to_oklab": { imports: "import package::color_operations::okhsl_to_oklab;", expr: "vec4<f32>(okhsl_to_oklab(v.xyz), 0.0)" },
    "okhsl_to_linear_rgb": { imports: "import package::color_operations::okhsl_to_linear_rgb;", expr: "vec4<f32>(okhsl_to_linear_rgb(v.xyz), 0.0)" },
    "hsv_to_linear_rgb": { imports: "import package::color_operations::hsv_to_linear_rgb;", expr: "vec4<f32>(hsv_to_linear_rgb(v.xyz), 0.0)" },
    "hwb_to_linear_rgb": {
      imports: "import package::color_operations::{hwb_to_linear_rgb, hwb_to_hsv};",
      expr: "vec4<f32>(hwb_to_linear_rgb(v.xyz), hwb_to_hsv(v.xyz).y)",
    },
    "oklch_to_linear_rgb": { imports: "import package::color_operations::oklch_to_linear_rgb;", expr: "vec4<f32>(oklch_to_linear_rgb(v.xyz), 0.0)" },
    "long hue mixing": {
      imports: "import package::color_operations::{mix_hsv_long, mix_okhsl, mix_okhsl_long, mix_oklch_long};",
      expr: "vec4<f32>(mix_hsv_long(vec3<f32>(v.x, v.w, 0.5), vec3<f32>(v.y, 1.0, 0.5), v.z).x, " +
        "mix_okhsl(vec3<f32>(v.x, v.w, 0.5), vec3<f32>(v.y, 1.0, 0.5), v.z).x, " +
        "mix_okhsl_long(vec3<f32>(v.x, v.w, 0.5), vec3<f32>(v.y, 1.0, 0.5), v.z).x, " +
        "mix_oklch_long(vec3<f32>(0.5, v.w, v.x), vec3<f32>(0.6, 1.0, v.y), v.z).z)",
    },
  };
  const reference = JSON.parse(readFileSync(process.argv[3], "utf8"));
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
    const out = await run(
      k.imports + "\n" + (k.helpers ?? "") + "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
        "  let v = inp[id.x];\n  outp[id.x] = " + k.expr + ";\n}\n",
      c.inputs, k.conditions ?? {});
    let bad = 0;
    c.inputs.forEach((v, i) => {
      const ok = c.expected[i].every((e, j) => e !== null && diff(out[i][j], e, c.circular) <= c.tolerance * Math.max(1, Math.abs(e)));
      if (!ok && bad++ === 0) fail(`${c.name}: input ${v} gave ${out[i]}, the C++ reference ${c.expected[i]} (tolerance ${c.tolerance})`);
    });
    if (bad > 1) fail(`${c.name}: ${bad} of ${c.inputs.length} inputs outside the tolerance`);
    rows += c.inputs.length;
  }
  const covered = new Set(reference.cases.map((c) => c.name));
  for (const name of Object.keys(kernels)) if (!covered.has(name)) fail(`kernel "${name}" has no C++ reference case`);
  console.log(`C++ references: ${reference.cases.length} cases, ${rows} inputs`);
}

// ---- OkHSL properties beyond the C++ reference, on seeded inputs.
{
  let seed = 777;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  const N = 10000;
  const inputs = (gen) => Array.from({ length: N }, gen);
  const cases = [
    {
      name: "okhsl grey has equal channels",
      imports: "import package::color_operations::okhsl_to_linear_rgb;",
      expr: "vec4<f32>(okhsl_to_linear_rgb(vec3<f32>(v.x, 0.0, 0.05 + 0.9 * v.y)), 0.0)",
      gen: () => [rnd(), rnd(), 0, 0],
      check: (v, o) => Math.abs(o[0] - o[1]) < 1e-5 && Math.abs(o[1] - o[2]) < 1e-5 && o[0] > 0 && o[0] < 1,
    },
    {
      name: "okhsl saturated colours stay in gamut",
      imports: "import package::color_operations::okhsl_to_linear_rgb;",
      expr: "vec4<f32>(okhsl_to_linear_rgb(vec3<f32>(v.x, 1.0, 0.1 + 0.8 * v.y)), 0.0)",
      gen: () => [rnd(), rnd(), 0, 0],
      check: (v, o) => o.slice(0, 3).every((c) => c > -1e-3 && c < 1 + 1e-3),
    },
  ];
  for (const c of cases) {
    const ins = inputs(c.gen);
    const out = await run(
      c.imports + "\n@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
        "  let v = inp[id.x];\n  outp[id.x] = " + c.expr + ";\n}\n",
      ins);
    let bad = 0;
    ins.forEach((v, i) => {
      if (!c.check(v, out[i]) && bad++ === 0) fail(`${c.name}: input ${v} gave ${out[i]}`);
    });
  }
  console.log(`OkHSL properties: ${cases.length} x ${N} inputs`);
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log("shader library functions: ok");
