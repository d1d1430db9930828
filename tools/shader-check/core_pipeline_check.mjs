// Checks the core passes' shader library (`volmar_core_pipeline`) with the
// independent tools, the render core's library (`volmar_render`) linked as a
// bundle:
//  - every variant the host can ask for links with `wesl` and parses with
//    `wgsl_reflect`: the tonemapping fragment for 10 methods x 3 grading
//    flags x dither, the blit for its three compositing spaces, the
//    fullscreen vertex shader; the fragment bindings equal the pipeline
//    layouts' entries, and `ColorGrading` sits at offset 608 of the 784-byte
//    `View` with 160 bytes;
//  - every function without a texture runs in compute kernels on the CPU
//    (wgsl_reflect's WgslExec) and must match the C++ models (inputs,
//    expected outputs and tolerances from the JSON of shader_reference_dump).
//
//   node core_pipeline_check.mjs <repository root> <reference.json>

import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { link } from "wesl/core";
import { WgslExec, WgslParser, WgslReflect } from "wgsl_reflect/wgsl_reflect.module.js";

const repo = process.argv[2];

// Every .wesl file below `dir`, keyed "./a/b.wesl".
function sources(dir, prefix = ".") {
  const out = {};
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) Object.assign(out, sources(path, prefix + "/" + name));
    else if (name.endsWith(".wesl")) out[prefix + "/" + name] = readFileSync(path, "utf8");
  }
  return out;
}

const renderCore = sources(join(repo, "render/shader/shaders/volmar_render"));
const corePipeline = {};
for (const module of ["fullscreen", "tonemapping", "blit", "mip_generation"]) {
  Object.assign(corePipeline, sources(join(repo, "render_passes", module, "shaders/volmar_core_pipeline")));
}
// `wesl` does not resolve a host constant inside an attribute: the table
// slots are written as the values the tonemapping pipeline defines (3, 4).
const LUT_SLOTS = { TONEMAPPING_LUT_TEXTURE_BINDING_INDEX: 3, TONEMAPPING_LUT_SAMPLER_BINDING_INDEX: 4 };
for (const [k, v] of Object.entries(corePipeline)) {
  corePipeline[k] = v.replace(/constants::(TONEMAPPING_LUT_\w+_BINDING_INDEX)/g, (_, name) => String(LUT_SLOTS[name]));
}
const volmarRender = { name: "volmar_render", edition: "unstable_2025_1", modules: renderCore };

let failures = 0;
const fail = (m) => {
  if (failures < 30) console.log("FAIL " + m);
  failures++;
};

async function linked(rootModule, conditions = {}, extra = undefined) {
  const weslSrc = { ...corePipeline };
  if (extra !== undefined) weslSrc["./check_root.wesl"] = extra;
  const out = await link({
    weslSrc,
    rootModuleName: extra !== undefined ? "./check_root.wesl" : rootModule,
    conditions,
    libs: [volmarRender],
    packageName: "volmar_core_pipeline",
    keepComments: false,
  });
  return out.dest;
}

// ---- layouts of every variant

const METHODS = ["LINEAR", "REINHARD", "REINHARD_LUMINANCE", "ACES_FITTED", "AGX", "SOMEWHAT_BORING_DISPLAY_TRANSFORM",
  "TONY_MC_MAPFACE", "BLENDER_FILMIC", "PBR_NEUTRAL"];
const FLAGS = ["HUE_ROTATE", "WHITE_BALANCE", "SECTIONAL_COLOR_GRADING"];

// (group, binding) -> kind, from the reflection.
function bindingsOf(reflect) {
  const out = [];
  for (const u of reflect.uniforms) out.push([u.group, u.binding, "uniform " + u.type.name, u.size]);
  for (const t of reflect.textures) out.push([t.group, t.binding, t.type.name + "<" + (t.type.format?.name ?? "") + ">"]);
  for (const s of reflect.samplers) out.push([s.group, s.binding, s.type.name]);
  for (const s of reflect.storage) out.push([s.group, s.binding, "storage"]);
  return out.sort((a, b) => a[0] - b[0] || a[1] - b[1]).map((b) => b.join(" "));
}

const TONEMAPPING_ENTRIES = ["0 0 uniform View 784", "0 1 texture_2d<f32>", "0 2 sampler", "0 3 texture_3d<f32>", "0 4 sampler"];
const BLIT_ENTRIES = ["0 0 texture_2d<f32>", "0 1 sampler"];

let variants = 0;
// The ten methods: None and Linear both compile TONEMAP_METHOD_LINEAR, so
// nine distinct method definitions.
for (const method of METHODS) {
  for (let flags = 0; flags < 8; flags++) {
    for (const dither of [false, true]) {
      const conditions = { ["TONEMAP_METHOD_" + method]: true, DEBAND_DITHER: dither };
      FLAGS.forEach((f, i) => (conditions[f] = (flags & (1 << i)) !== 0));
      const name = `tonemapping_frag ${JSON.stringify(conditions)}`;
      try {
        const reflect = new WgslReflect(await linked("./tonemapping/tonemapping_frag.wesl", conditions));
        const got = bindingsOf(reflect);
        if (JSON.stringify(got) !== JSON.stringify(TONEMAPPING_ENTRIES)) fail(`${name}: bindings ${JSON.stringify(got)}`);
        const entry = reflect.entry.fragment.map((e) => e.name);
        if (JSON.stringify(entry) !== '["fragment"]') fail(`${name}: fragment entries ${entry}`);
        variants++;
      } catch (e) {
        fail(`${name}: ${e.message}`);
      }
    }
  }
}
for (const space of [null, "SRGB_TO_LINEAR", "OKLAB_TO_LINEAR"]) {
  const conditions = space ? { [space]: true } : {};
  try {
    const reflect = new WgslReflect(await linked("./blit/blit.wesl", conditions));
    const got = bindingsOf(reflect);
    if (JSON.stringify(got) !== JSON.stringify(BLIT_ENTRIES)) fail(`blit ${space}: bindings ${JSON.stringify(got)}`);
    if (reflect.entry.fragment.map((e) => e.name).join() !== "fs_main") fail(`blit ${space}: no fs_main`);
    variants++;
  } catch (e) {
    fail(`blit ${space}: ${e.message}`);
  }
}
try {
  const reflect = new WgslReflect(await linked("./fullscreen_vertex_shader.wesl"));
  if (reflect.entry.vertex.map((e) => e.name).join() !== "fullscreen_vertex_shader") fail("fullscreen: no vertex entry");
  variants++;
} catch (e) {
  fail("fullscreen: " + e.message);
}
// The downsamplers: every variant's bindings against the host layouts (9
// entries split, 15 combined; 14 for the depth pyramid). wgsl_reflect does
// not know the 16-bit norm formats and rg11b10ufloat; the translator's
// corpus test translates those variants.
const MIP_FORMATS = ["r8unorm", "r8snorm", "r16float", "rg8unorm", "rg8snorm", "r32float", "rg16float", "rgba8unorm", "rgba8snorm",
  "bgra8unorm", "rgb10a2unorm", "rg32float", "rgba16float", "rgba32float"];
for (const format of MIP_FORMATS) {
  for (const mode of ["COMBINE_BIND_GROUP", "SPLIT_BIND_GROUP_FIRST", "SPLIT_BIND_GROUP_SECOND"]) {
    for (const array of [false, true]) {
      for (const subgroups of [false, true]) {
        const conditions = { ["TEXTURE_FORMAT_" + format.toUpperCase()]: true, ARRAY_TEXTURE: array, SUBGROUP_SUPPORT: subgroups, [mode]: true };
        const name = `downsample ${JSON.stringify(conditions)}`;
        try {
          const reflect = new WgslReflect(await linked("./mip_generation/downsample.wesl", conditions));
          const got = bindingsOf(reflect);
          const want = ["0 0 sampler", "0 1 uniform Constants 16", `0 2 ${array ? "texture_2d_array" : "texture_2d"}<f32>`];
          for (let b = 3; b <= (mode === "COMBINE_BIND_GROUP" ? 14 : 8); b++) want.push(`0 ${b} storage`);
          if (JSON.stringify(got) !== JSON.stringify(want)) fail(`${name}: bindings ${JSON.stringify(got)}`);
          const entries = reflect.entry.compute.map((e) => e.name).join();
          if (entries !== "downsample_first,downsample_second") fail(`${name}: compute entries ${entries}`);
          variants++;
        } catch (e) {
          fail(`${name}: ${e.message}`);
        }
      }
    }
  }
}
for (const multisample of [false, true]) {
  const name = `downsample_depth MULTISAMPLE=${multisample}`;
  try {
    const reflect = new WgslReflect(await linked("./mip_generation/experimental/downsample_depth.wesl", { MULTISAMPLE: multisample }));
    const got = bindingsOf(reflect);
    const want = [`0 0 ${multisample ? "texture_depth_multisampled_2d" : "texture_depth_2d"}<>`];
    for (let b = 1; b <= 12; b++) want.push(`0 ${b} storage`);
    want.push("0 13 sampler");
    if (JSON.stringify(got) !== JSON.stringify(want)) fail(`${name}: bindings ${JSON.stringify(got)}`);
    const entries = reflect.entry.compute.map((e) => e.name).join();
    if (entries !== "downsample_depth_first,downsample_depth_second") fail(`${name}: compute entries ${entries}`);
    variants++;
  } catch (e) {
    fail(`${name}: ${e.message}`);
  }
}
try {
  const reflect = new WgslReflect(await linked(undefined, {},
    "import volmar_render::view::View;\n@group(0) @binding(0) var<uniform> view: View;\n"));
  const view = reflect.uniforms.find((u) => u.name === "view");
  const grading = view.members.find((m) => m.name === "color_grading");
  if (view.size !== 784 || grading.offset !== 608 || grading.size !== 160)
    fail(`View ${view.size} bytes, ColorGrading at ${grading.offset} with ${grading.size} bytes`);
  const offsets = grading.members.map((m) => `${m.name}@${m.offset}`).join(" ");
  const expected = "balance@0 saturation@48 contrast@64 gamma@80 gain@96 lift@112 midtone_range@128 exposure@136 hue@140 post_saturation@144";
  if (offsets !== expected) fail(`ColorGrading members: ${offsets}`);
} catch (e) {
  fail("View layout: " + e.message);
}
console.log(`layouts: ${variants} variants`);

// ---- functions against the C++ models

const GRADING =
  "ColorGrading(mat3x3<f32>(vec3<f32>(1.05, 0.02, 0.0), vec3<f32>(0.01, 0.98, 0.03), vec3<f32>(0.0, 0.02, 0.93)), " +
  "vec3<f32>(1.1, 0.9, 1.2), vec3<f32>(1.05, 1.1, 0.95), vec3<f32>(0.9, 1.1, 1.05), vec3<f32>(1.1, 0.95, 1.0), " +
  "vec3<f32>(0.01, -0.02, 0.0), vec2<f32>(0.2, 0.7), 0.5, 0.7, 1.1)";
const T = "package::tonemapping";
const ALL_FLAGS = { HUE_ROTATE: true, WHITE_BALANCE: true, SECTIONAL_COLOR_GRADING: true };

const kernels = {
  tonemapping_reinhard: { imports: `import ${T}::tonemapping_reinhard;`, expr: "vec4<f32>(tonemapping_reinhard(v.xyz), 0.0)" },
  tonemapping_reinhard_luminance: {
    imports: `import ${T}::tonemapping_reinhard_luminance;`,
    expr: "vec4<f32>(tonemapping_reinhard_luminance(v.xyz), 0.0)",
  },
  ACESFitted: { imports: `import ${T}::ACESFitted;`, expr: "vec4<f32>(ACESFitted(v.xyz), 0.0)" },
  somewhat_boring_display_transform: {
    imports: `import ${T}::somewhat_boring_display_transform;`,
    expr: "vec4<f32>(somewhat_boring_display_transform(v.xyz), 0.0)",
  },
  tonemapping_pbr_neutral: { imports: `import ${T}::tonemapping_pbr_neutral;`, expr: "vec4<f32>(tonemapping_pbr_neutral(v.xyz), 0.0)" },
  agx_lut_coordinate: { imports: `import ${T}::agx_lut_coordinate;`, expr: "vec4<f32>(agx_lut_coordinate(v.xyz), 0.0)" },
  blender_filmic_lut_coordinate: {
    imports: `import ${T}::blender_filmic_lut_coordinate;`,
    expr: "vec4<f32>(blender_filmic_lut_coordinate(v.xyz), 0.0)",
  },
  tony_mc_mapface_lut_coordinate: {
    imports: `import ${T}::tony_mc_mapface_lut_coordinate;`,
    expr: "vec4<f32>(tony_mc_mapface_lut_coordinate(v.xyz), 0.0)",
  },
  "tonemapping_change_luminance and saturation": {
    imports: `import ${T}::{tonemapping_change_luminance, saturation};`,
    expr: "vec4<f32>(tonemapping_change_luminance(v.xyz, v.w).xz, saturation(v.xyz, v.w).y, 0.0)",
  },
  section_weights: { imports: `import ${T}::section_weights;`, expr: "vec4<f32>(section_weights(v.x, v.yz), 0.0)" },
  sectional_color_grading: {
    imports: `import ${T}::sectional_color_grading;\nimport volmar_render::view::ColorGrading;`,
    body: `  var grading = ${GRADING};\n`,
    expr: "vec4<f32>(sectional_color_grading(v.xyz, &grading), 0.0)",
  },
  rotate_hue: { imports: `import ${T}::rotate_hue;`, expr: "vec4<f32>(rotate_hue(v.xyz, v.w), 0.0)" },
  "tone_mapping plain LINEAR": {
    imports: `import ${T}::tone_mapping;\nimport volmar_render::view::ColorGrading;`,
    expr: `tone_mapping(v, ${GRADING})`,
    conditions: { TONEMAP_METHOD_LINEAR: true },
  },
  "approximate_inverse_tone_mapping REINHARD": {
    imports: `import ${T}::approximate_inverse_tone_mapping;\nimport volmar_render::view::ColorGrading;`,
    expr: `approximate_inverse_tone_mapping(v, ${GRADING})`,
    conditions: { TONEMAP_METHOD_REINHARD: true, ...ALL_FLAGS },
  },
  screen_space_dither: { imports: `import ${T}::screen_space_dither;`, expr: "vec4<f32>(screen_space_dither(v.xy), 0.0)" },
  "blit SRGB_TO_LINEAR": {
    imports: "import volmar_render::color_operations::srgb_to_linear;",
    expr: "vec4<f32>(srgb_to_linear(v.rgb), v.a)",
  },
  "blit OKLAB_TO_LINEAR": {
    imports: "import volmar_render::color_operations::oklab_to_linear_rgb;",
    expr: "vec4<f32>(oklab_to_linear_rgb(v.rgb), v.a)",
  },
  fullscreen_vertex_shader: {
    imports: "import package::fullscreen_vertex_shader::fullscreen_vertex_shader;",
    expr: "vertex_of(u32(v.x))",
    helpers: "fn vertex_of(i: u32) -> vec4<f32> { let o = fullscreen_vertex_shader(i); return vec4<f32>(o.position.xy, o.uv); }\n",
    // An entry point cannot be called: the kernel calls the same function
    // without its stage attribute.
    rewrite: (src) => src.replace("@vertex", "").replace("@builtin(vertex_index) vertex_index", "vertex_index"),
  },
};
for (const m of ["LINEAR", "REINHARD", "REINHARD_LUMINANCE", "ACES_FITTED", "SOMEWHAT_BORING_DISPLAY_TRANSFORM", "PBR_NEUTRAL"]) {
  kernels["tone_mapping " + m] = {
    imports: `import ${T}::tone_mapping;\nimport volmar_render::view::ColorGrading;`,
    expr: `tone_mapping(v, ${GRADING})`,
    conditions: { ["TONEMAP_METHOD_" + m]: true, ...ALL_FLAGS },
  };
}

// Links a kernel mapping inp[i] to outp[i] and runs it over the inputs.
async function run(k, inputs) {
  const kernel =
    k.imports + "\n" +
    "@group(0) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n" +
    "@group(0) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n" +
    (k.helpers ?? "") +
    "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n" +
    "  let v = inp[id.x];\n" + (k.body ?? "") + "  outp[id.x] = " + k.expr + ";\n}\n";
  const saved = { ...corePipeline };
  if (k.rewrite) for (const key of Object.keys(corePipeline)) corePipeline[key] = k.rewrite(corePipeline[key]);
  let text;
  try {
    text = await linked(undefined, k.conditions ?? {}, kernel);
  } finally {
    Object.assign(corePipeline, saved);
  }
  const inp = new Float32Array(inputs.flat());
  const out = new Float32Array(inp.length);
  new WgslExec(new WgslParser().parse(text)).dispatchWorkgroups("main", inputs.length, { 0: { 0: inp.buffer, 1: out.buffer } });
  const rows = [];
  for (let i = 0; i < inputs.length; i++) rows.push(Array.from(out.slice(i * 4, i * 4 + 4)));
  return rows;
}

{
  const reference = JSON.parse(readFileSync(process.argv[3], "utf8"));
  let rows = 0;
  for (const c of reference.cases) {
    const k = kernels[c.name];
    if (!k) {
      fail(`no kernel for the reference case "${c.name}"`);
      continue;
    }
    let out;
    try {
      out = await run(k, c.inputs);
    } catch (e) {
      fail(`${c.name}: ${e.message}`);
      continue;
    }
    let bad = 0;
    c.inputs.forEach((v, i) => {
      const ok = c.expected[i].every((e, j) => e !== null && Math.abs(out[i][j] - e) <= c.tolerance * Math.max(1, Math.abs(e)));
      if (!ok && bad++ === 0) fail(`${c.name}: input ${v} gave ${out[i]}, the C++ model ${c.expected[i]} (tolerance ${c.tolerance})`);
    });
    if (bad > 1) fail(`${c.name}: ${bad} of ${c.inputs.length} inputs outside the tolerance`);
    rows += c.inputs.length;
  }
  const covered = new Set(reference.cases.map((c) => c.name));
  for (const name of Object.keys(kernels)) if (!covered.has(name)) fail(`kernel "${name}" has no C++ reference case`);
  console.log(`C++ models: ${reference.cases.length} cases, ${rows} inputs`);
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log("core pipeline shaders: ok");
