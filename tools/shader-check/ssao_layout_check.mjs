// The layout check of the ambient-occlusion programs (volmar_pbr/ssao/*.wesl):
// every variant the pipelines compile (ssao_layout_dump lists each with its
// definitions and host layouts) is linked with `wesl` (the render core's
// library as a second bundle) and parsed with `wgsl_reflect`; every
// binding of groups 0 and 1 must be the host layout's (kind, texture sample
// type, uniform record size), and nothing more.
//
//   node ssao_layout_check.mjs <render shader dir> <lit shader dir> <layouts.json>

import { readFileSync } from "node:fs";
import { link } from "wesl/core";
import { WgslParser, WgslReflect } from "wgsl_reflect/wgsl_reflect.module.js";
import { collectShaders, materialLibraryBundle, pbrLibraryDirs, renderLibraryDirs } from "./shader_files.mjs";

const [renderDir, pbrDir, layoutsPath] = process.argv.slice(2);
const data = JSON.parse(readFileSync(layoutsPath, "utf8"));

let failures = 0;
const fail = (m) => {
  if (failures < 30) console.log("FAIL " + m);
  failures++;
};

function bindingsOf(text) {
  const out = [];
  for (const n of new WgslParser().parse(text)) {
    const attrs = Object.fromEntries((n.attributes ?? []).map((a) => [a.name, a.value]));
    if (n.astNodeType !== "var" || attrs.group === undefined) continue;
    const type = n.type?.name ?? "";
    let kind = "other", sample;
    if (n.storage === "uniform") kind = "uniform";
    else if (n.storage === "storage") kind = "storage";
    else if (type.startsWith("texture_storage")) kind = "storage_texture";
    else if (type.startsWith("texture_")) {
      kind = "texture";
      const format = n.type.format?.name;
      sample = type.startsWith("texture_depth") ? "depth" : format === "u32" ? "uint" : format === "i32" ? "sint" : "float";
    } else if (type === "sampler" || type === "sampler_comparison") kind = "sampler";
    out.push({ group: Number(attrs.group), binding: Number(attrs.binding), kind, sample, name: n.name });
  }
  return out;
}

const render = materialLibraryBundle("volmar_render", renderLibraryDirs(renderDir), 3);
const pbrModules = {};
for (const d of pbrLibraryDirs(pbrDir)) collectShaders(d, d, pbrModules);

for (const v of data.variants) {
  const label = `${v.root} ${JSON.stringify(v.conditions)} ${JSON.stringify(v.constants)}`;
  let text;
  try {
    text = (await link({ weslSrc: pbrModules, rootModuleName: "./" + v.root, libs: [render], conditions: v.conditions, constants: v.constants, keepComments: false })).dest;
  } catch (e) {
    fail(`${label}: wesl cannot link it: ${e.message}`);
    continue;
  }
  let reflect;
  try {
    reflect = new WgslReflect(text);
  } catch (e) {
    fail(`${label}: wgsl_reflect cannot parse it: ${e.message}`);
    continue;
  }
  const found = bindingsOf(text);
  v.groups.forEach((entries, group) => {
    const inGroup = found.filter((b) => b.group === group);
    if (inGroup.length !== entries.length) fail(`${label}: group ${group} has ${inGroup.length} bindings in the shader, ${entries.length} on the host`);
    for (const h of entries) {
      const b = inGroup.find((x) => x.binding === h.binding);
      if (!b) {
        fail(`${label}: no binding ${group}/${h.binding} in the shader`);
        continue;
      }
      if (b.kind !== h.kind) fail(`${label}: ${group}/${h.binding} (${b.name}) is ${b.kind}, the host says ${h.kind}`);
      if (h.sample && b.sample !== h.sample) fail(`${label}: ${group}/${h.binding} (${b.name}) samples ${b.sample}, the host says ${h.sample}`);
      if (h.min_size !== undefined) {
        const u = reflect.uniforms.find((x) => x.group === group && x.binding === h.binding);
        if (!u || u.size !== h.min_size) fail(`${label}: ${group}/${h.binding} (${b.name}) is ${u?.size} bytes, the host says ${h.min_size}`);
      }
    }
  });
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log(`ssao layout: ${data.variants.length} variants: ok`);
