// Runs pure functions of the game's asset shaders (game/shaders/assets) in
// compute shaders on the CPU (wgsl_reflect's WgslExec) and compares them with
// the game's C++ code: inputs, expected outputs and tolerances come from the
// JSON the game_shaders tests write. The asset shaders import the lit
// renderer's mesh modules, so the render core's and the lit renderer's
// libraries are linked with them. A case that names a `module` (a kelvo_game
// module of the material shaders, built-ins only) carries its kernel's
// `body` too: the module's text and the kernel are run as they are, as the
// GPU kernels of the game_shaders tests run them.
//
//   node game_assets_exec_check.mjs <repository root> <reference.json>

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { link } from "wesl/core";
import { WgslExec, WgslParser } from "wgsl_reflect/wgsl_reflect.module.js";
import { materialLibraryBundle, renderLibraryDirs } from "./shader_files.mjs";
import "./wgsl_exec_fixes.mjs";

const [repo, referencePath] = process.argv.slice(2);
const libs = [
  materialLibraryBundle("volmar_render", renderLibraryDirs(repo), 3),
  materialLibraryBundle("volmar_pbr", join(repo, "lit_renderer/shaders/volmar_pbr"), 3),
  materialLibraryBundle("kelvo_assets", join(repo, "game/shaders/assets"), 3),
];
const LIGHT_LIMITS = { MAX_DIRECTIONAL_LIGHTS: 10, MAX_CASCADES_PER_LIGHT: 4, MAX_RECT_LIGHTS: 8 };

const kernels = {
  cloud_density: ["import kelvo_assets::clouds::cloud_density;",
                  "  outp[id.x] = vec4<f32>(cloud_density(v.x, v.y, v.z, v.w), 0.0, 0.0, 0.0);"],
};

let failures = 0;
const fail = (m) => {
  if (failures < 30) console.log("FAIL " + m);
  failures++;
};

async function run([imports, body], inputs) {
  const root =
    imports + "\n" +
    "@group(1) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n" +
    "@group(1) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n" +
    "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
    "  let v = inp[id.x];\n" + body + "\n}\n";
  const linked = await link({ weslSrc: { "./kernel.wesl": root }, rootModuleName: "./kernel.wesl", libs,
                              constants: { MATERIAL_BIND_GROUP: 3, ...LIGHT_LIMITS }, keepComments: false });
  const inp = new Float32Array(inputs.flat());
  const out = new Float32Array(inp.length);
  new WgslExec(new WgslParser().parse(linked.dest)).dispatchWorkgroups("main", inputs.length, {
    1: { 0: inp.buffer, 1: out.buffer },
  });
  const rows = [];
  for (let i = 0; i < inputs.length; i++) rows.push(Array.from(out.slice(i * 4, i * 4 + 4)));
  return rows;
}

// The module's text with a kernel that reads one row per invocation and
// writes `body`'s vec4 result.
function runModule(module, body, inputs) {
  const wgsl =
    readFileSync(join(repo, "game/shaders/embedded", module), "utf8") + "\n" +
    "@group(0) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n" +
    "@group(0) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n" +
    "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
    "  let v = inp[id.x];\n  outp[id.x] = " + body + ";\n}\n";
  const inp = new Float32Array(inputs.flat());
  const out = new Float32Array(inp.length);
  new WgslExec(new WgslParser().parse(wgsl)).dispatchWorkgroups("main", inputs.length, {
    0: { 0: inp.buffer, 1: out.buffer },
  });
  const rows = [];
  for (let i = 0; i < inputs.length; i++) rows.push(Array.from(out.slice(i * 4, i * 4 + 4)));
  return rows;
}

// Within `tolerance` of the expected value, relative past magnitude 1.
const within = (got, want, c) => Math.abs(got - want) <= c.tolerance * (c.relative ? Math.max(1, Math.abs(want)) : 1);

const reference = JSON.parse(readFileSync(referencePath, "utf8"));
for (const c of reference.cases) {
  const k = kernels[c.name];
  if (!k && !c.module) {
    fail(`no kernel for "${c.name}"`);
    continue;
  }
  const got = c.module ? runModule(c.module, c.body, c.inputs) : await run(k, c.inputs);
  for (let i = 0; i < c.inputs.length; i++) {
    for (let j = 0; j < 4; j++) {
      if (!within(got[i][j], c.expected[i][j], c))
        fail(`${c.name} row ${i} [${j}]: ${got[i][j]} against ${c.expected[i][j]} (inputs ${c.inputs[i]})`);
    }
  }
  console.log(`${c.name}: ${c.inputs.length} rows`);
}
if (failures) {
  console.log(`${failures} failures`);
  process.exit(1);
}
