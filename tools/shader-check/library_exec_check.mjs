// Runs functions of the render core's shader library in compute shaders on
// the CPU (wgsl_reflect's WgslExec) and compares them with references
// computed here in single precision (Math.fround at every step that the
// shader rounds). Tolerances are stated per case.
//
//   node library_exec_check.mjs <folder holding volmar_render/>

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

// ---- further functions: 10,000 seeded random inputs each, against references
// written here (single precision where the shader rounds).
{
  let seed = 777;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  const f = Math.fround;
  const N = 10000;
  const inputs = (gen) => Array.from({ length: N }, gen);
  const cases = [
    {
      name: "decompress_vertex_position",
      imports: "import package::utils::decompress_vertex_position;",
      expr: "vec4<f32>(decompress_vertex_position(v, vec3<f32>(1.0, -2.0, 0.5), vec3<f32>(3.0, 0.25, 8.0)), 0.0)",
      gen: () => [rnd() * 2 - 1, rnd() * 2 - 1, rnd() * 2 - 1, 0],
      ref: (v) => [f(1 + f(3 * v[0])), f(-2 + f(0.25 * v[1])), f(0.5 + f(8 * v[2])), 0],
      tol: 1e-6,
    },
    {
      name: "decompress_vertex_uv",
      imports: "import package::utils::decompress_vertex_uv;",
      expr: "vec4<f32>(decompress_vertex_uv(v.xy, vec4<f32>(0.125, -0.5, 2.0, 4.0)), 0.0, 0.0)",
      gen: () => [rnd(), rnd(), 0, 0],
      ref: (v) => [f(0.125 + f(2 * v[0])), f(-0.5 + f(4 * v[1])), 0, 0],
      tol: 1e-6,
    },
    {
      name: "octahedral_decode_tangent keeps the handedness",
      imports: "import package::utils::octahedral_decode_tangent;",
      expr: "vec4<f32>(length(octahedral_decode_tangent(v.xy).xyz), octahedral_decode_tangent(v.xy).w, 0.0, 0.0)",
      gen: () => [rnd() * 2 - 1, rnd() * 2 - 1, 0, 0],
      ref: (v) => [1, v[1] >= 0 ? 1 : -1, 0, 0],
      tol: 1e-5,
    },
    {
      name: "quat_rotate",
      imports: "import package::maths::quat_rotate;",
      expr: "vec4<f32>(quat_rotate(normalize(v), vec3<f32>(0.3, -0.4, 0.5)), 0.0)",
      gen: () => [rnd() * 2 - 1, rnd() * 2 - 1, rnd() * 2 - 1, rnd() * 2 - 1],
      ref: (q0) => {
        const l = Math.hypot(...q0), q = q0.map((x) => x / l), d = [0.3, -0.4, 0.5];
        const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
        const t = cross(q, d).map((x) => 2 * x), c = cross(q, t);
        return [0, 1, 2].map((k) => d[k] + q[3] * t[k] + c[k]).concat([0]);
      },
      tol: 2e-6,
    },
    {
      name: "ray_sphere_intersect",
      imports: "import package::maths::ray_sphere_intersect;",
      expr: "vec4<f32>(ray_sphere_intersect(v.x, v.y, v.z), 0.0, 0.0)",
      gen: () => [1 + rnd() * 5, rnd() * 2 - 1, rnd() * 4, 0],
      ref: (v) => {
        const d = v[0] * v[0] * (v[1] * v[1] - 1) + v[2] * v[2];
        if (d < 0) return [-1, -1, 0, 0];
        const q = -v[0] * v[1], r = Math.sqrt(d);
        return [q - r, q + r, 0, 0];
      },
      tol: 2e-4,
    },
    {
      name: "fast_acos and fast_acos_4 near acos",
      imports: "import package::maths::{fast_acos, fast_acos_4};",
      expr: "vec4<f32>(fast_acos(v.x), fast_acos_4(v.x), 0.0, 0.0)",
      gen: () => [rnd() * 2 - 1, 0, 0, 0],
      ref: (v) => [Math.acos(v[0]), Math.acos(v[0]), 0, 0],
      tol: 0.011,  // the cheaper form is accurate to about 1e-2, the quartic to 1e-4
    },
    {
      name: "fast_atan2 near atan2",
      imports: "import package::maths::fast_atan2;",
      expr: "vec4<f32>(fast_atan2(v.x, v.y), 0.0, 0.0, 0.0)",
      gen: () => [rnd() * 2 - 1, rnd() * 2 - 1, 0, 0],
      ref: (v) => [Math.atan2(v[0], v[1]), 0, 0, 0],
      tol: 2e-3,
    },
    {
      name: "inverse_mat3x3 times the matrix is the identity",
      imports: "import package::maths::inverse_mat3x3;",
      expr: "vec4<f32>((inverse_mat3x3(mat3x3<f32>(vec3<f32>(2.0, v.x, 0.0), vec3<f32>(v.y, 3.0, v.z), vec3<f32>(0.0, v.w, 4.0))) * mat3x3<f32>(vec3<f32>(2.0, v.x, 0.0), vec3<f32>(v.y, 3.0, v.z), vec3<f32>(0.0, v.w, 4.0)))[0], 0.0)",
      gen: () => [rnd() - 0.5, rnd() - 0.5, rnd() - 0.5, rnd() - 0.5],
      ref: () => [1, 0, 0, 0],
      tol: 1e-5,
    },
    {
      name: "sRGB encode then decode",
      imports: "import package::color_operations::{srgb_to_linear_rgb, linear_rgb_to_srgb};",
      expr: "vec4<f32>(srgb_to_linear_rgb(linear_rgb_to_srgb(v.xyz)), 0.0)",
      gen: () => [rnd(), rnd(), rnd(), 0],
      ref: (v) => [v[0], v[1], v[2], 0],
      tol: 2e-6,
    },
    {
      name: "Oklab round trip",
      imports: "import package::color_operations::{oklab_to_linear_rgb, linear_rgb_to_oklab};",
      expr: "vec4<f32>(oklab_to_linear_rgb(linear_rgb_to_oklab(v.xyz)), 0.0)",
      gen: () => [0.01 + rnd(), 0.01 + rnd(), 0.01 + rnd(), 0],
      ref: (v) => [v[0], v[1], v[2], 0],
      tol: 1e-4,
    },
    {
      name: "hsv_to_rgb of rgb_to_hsv",
      imports: "import package::color_operations::{hsv_to_rgb, rgb_to_hsv};",
      expr: "vec4<f32>(hsv_to_rgb(rgb_to_hsv(v.xyz)), 0.0)",
      gen: () => [rnd(), rnd(), rnd(), 0],
      ref: (v) => [v[0], v[1], v[2], 0],
      tol: 1e-5,
    },
    {
      name: "hsl_to_linear_rgb",
      imports: "import package::color_operations::hsl_to_linear_rgb;",
      expr: "vec4<f32>(hsl_to_linear_rgb(v.xyz), 0.0)",
      gen: () => [rnd() * 0.999, rnd(), rnd(), 0],
      ref: (v) => {
        const [h, s, l] = v, c = (1 - Math.abs(2 * l - 1)) * s, hp = h * 6;
        const x = c * (1 - Math.abs((hp % 2) - 1)), m = l - c / 2;
        const sector = Math.floor(hp);
        const rgb = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][sector];
        const g = (u) => (u <= 0 ? u : u <= 0.04045 ? u / 12.92 : Math.pow((u + 0.055) / 1.055, 2.4));
        return rgb.map((u) => g(u + m)).concat([0]);
      },
      tol: 2e-5,
    },
    {
      name: "okhsl grey has equal channels",
      imports: "import package::color_operations::okhsl_to_linear_rgb;",
      expr: "vec4<f32>(okhsl_to_linear_rgb(vec3<f32>(v.x, 0.0, 0.05 + 0.9 * v.y)), 0.0)",
      gen: () => [rnd(), rnd(), 0, 0],
      ref: null,
      check: (v, o) => Math.abs(o[0] - o[1]) < 1e-5 && Math.abs(o[1] - o[2]) < 1e-5 && o[0] > 0 && o[0] < 1,
    },
    {
      name: "okhsl saturated colours stay in gamut",
      imports: "import package::color_operations::okhsl_to_linear_rgb;",
      expr: "vec4<f32>(okhsl_to_linear_rgb(vec3<f32>(v.x, 1.0, 0.1 + 0.8 * v.y)), 0.0)",
      gen: () => [rnd(), rnd(), 0, 0],
      ref: null,
      check: (v, o) => o.slice(0, 3).every((c) => c > -1e-3 && c < 1 + 1e-3),
    },
    {
      name: "ndc to uv and back",
      imports: "import package::view::{ndc_to_uv, uv_to_ndc};",
      expr: "vec4<f32>(uv_to_ndc(ndc_to_uv(v.xy)), ndc_to_uv(v.xy))",
      gen: () => [rnd() * 2 - 1, rnd() * 2 - 1, 0, 0],
      ref: (v) => [v[0], v[1], v[0] * 0.5 + 0.5, v[1] * -0.5 + 0.5],
      tol: 1e-6,
    },
    {
      name: "orthographic depth round trip",
      imports: "import package::view::{depth_ndc_to_view_z, view_z_to_depth_ndc};",
      expr: "vec4<f32>(view_z_to_depth_ndc(depth_ndc_to_view_z(v.x, mat4x4<f32>(vec4<f32>(0.1, 0.0, 0.0, 0.0), vec4<f32>(0.0, 0.1, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.01, 0.0), vec4<f32>(0.0, 0.0, 1.0, 1.0)), mat4x4<f32>()), mat4x4<f32>(vec4<f32>(0.1, 0.0, 0.0, 0.0), vec4<f32>(0.0, 0.1, 0.0, 0.0), vec4<f32>(0.0, 0.0, 0.01, 0.0), vec4<f32>(0.0, 0.0, 1.0, 1.0))), 0.0, 0.0, 0.0)",
      gen: () => [rnd(), 0, 0, 0],
      ref: (v) => [v[0], 0, 0, 0],
      tol: 1e-5,
      conditions: { VIEW_PROJECTION_ORTHOGRAPHIC: true },
    },
  ];
  for (const c of cases) {
    const ins = inputs(c.gen);
    const out = await run(
      c.imports + "\n@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
        "  let v = inp[id.x];\n  outp[id.x] = " + c.expr + ";\n}\n",
      ins, c.conditions ?? {});
    let bad = 0;
    ins.forEach((v, i) => {
      const ok = c.check ? c.check(v, out[i]) : c.ref(v).every((r, k) => close(out[i][k], r, c.tol));
      if (!ok && bad++ === 0) fail(`${c.name}: input ${v} gave ${out[i]}${c.ref ? ", expected " + c.ref(v) : ""}`);
    });
  }
  console.log(`further functions: ${cases.length} x ${N} inputs`);
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log("shader library functions: ok");
