// The layout check of the lit renderer's shader library `volmar_pbr`: every
// variant the host can ask for (pbr_layout_dump lists them, with our
// preprocessor's link of each) is linked again with `wesl` (the render core's
// library as a second bundle); both texts are parsed with `wgsl_reflect`, and
// every record (size, member names and offsets) and every material binding
// (group, number, kind, array or not) must equal the host tables.
//
//   node pbr_layout_check.mjs <render shader dir> <lit shader dir> <tables.json>

import { readFileSync } from "node:fs";
import { link } from "wesl/core";
import { WgslParser, WgslReflect } from "wgsl_reflect/wgsl_reflect.module.js";
import { collectShaders, materialLibraryBundle, pbrLibraryDirs, renderLibraryDirs } from "./shader_files.mjs";

const [renderDir, pbrDir, tablesPath] = process.argv.slice(2);
const data = JSON.parse(readFileSync(tablesPath, "utf8"));
const tables = data.tables;

let failures = 0;
const fail = (m) => {
  if (failures < 30) console.log("FAIL " + m);
  failures++;
};


// Directives and binding arrays are beyond wgsl_reflect; the constant group
// of our own link is written out the same way.
function forReflect(text, group) {
  return text
    .replace(/^\s*enable[^;]*;/gm, "")
    .replace(/binding_array</g, "array<")
    .replace(/@group\(MATERIAL_BIND_GROUP\)/g, `@group(${group})`);
}

function bindingsOf(text) {
  const ast = new WgslParser().parse(text);
  const out = [];
  for (const n of ast) {
    const attrs = Object.fromEntries((n.attributes ?? []).map((a) => [a.name, a.value]));
    if (n.astNodeType !== "var" || attrs.group === undefined) continue;
    const type = n.type?.name;
    const array = type === "array";
    const inner = array ? n.type.format?.name : type;
    let kind = "other";
    if (n.storage === "uniform") kind = "uniform";
    else if (n.storage === "storage") kind = "storage";
    else if (inner?.startsWith("texture_")) kind = "texture";
    else if (inner === "sampler" || inner === "sampler_comparison") kind = "sampler";
    out.push({ group: Number(attrs.group), binding: Number(attrs.binding), kind, array: array && kind !== "storage", name: n.name, type: n.type });
  }
  return out;
}

function compare(label, text, variant) {
  const group = variant.constants.MATERIAL_BIND_GROUP;
  const prepared = forReflect(text, group);
  let reflect;
  try {
    reflect = new WgslReflect(prepared);
  } catch (e) {
    fail(`${label}: wgsl_reflect cannot parse it: ${e.message}`);
    return;
  }
  for (const rec of tables.records.records) {
    const s = reflect.structs.find((x) => x.name === rec.name);
    if (!s) {
      if (rec.name !== "StandardMaterialBindings" || variant.bindless) fail(`${label}: no struct ${rec.name}`);
      continue;
    }
    if (s.size !== rec.size) fail(`${label}: ${rec.name} is ${s.size} bytes, the host says ${rec.size}`);
    if (s.members.length !== rec.members.length) fail(`${label}: ${rec.name} has ${s.members.length} members, the host ${rec.members.length}`);
    rec.members.forEach((m, i) => {
      const sm = s.members[i];
      if (!sm || sm.name !== m.name || sm.offset !== m.offset) {
        fail(`${label}: ${rec.name}.${m.name} at ${m.offset} on the host, ${sm ? `${sm.name} at ${sm.offset}` : "missing"} in the shader`);
      }
    });
  }
  const material = tables.records.records.find((r) => r.name === "StandardMaterial");
  const found = bindingsOf(prepared).filter((b) => b.group === group);
  if (found.length !== variant.bindings.length) {
    fail(`${label}: ${found.length} material bindings in the shader, ${variant.bindings.length} on the host`);
  }
  for (const h of variant.bindings) {
    const b = found.find((x) => x.binding === h.binding);
    if (!b) {
      fail(`${label}: no binding ${h.group}/${h.binding}`);
      continue;
    }
    if (b.kind !== h.kind) fail(`${label}: binding ${h.binding} is ${b.kind}, the host says ${h.kind}`);
    if (b.array !== h.count > 0) fail(`${label}: binding ${h.binding} ${b.array ? "is" : "is not"} an array`);
  }
  // The record in both address spaces.
  const uniform = reflect.uniforms.find((u) => u.group === group && u.binding === 0);
  const storage = reflect.storage.find((u) => u.group === group && u.binding === 10);
  if (variant.bindless) {
    if (!storage || storage.type?.format?.size !== material.size) fail(`${label}: material_array elements are not ${material.size} bytes`);
  } else if (!uniform || uniform.size !== material.size) {
    fail(`${label}: the material uniform is ${uniform?.size} bytes, the host says ${material.size}`);
  }
}

const group = tables.variants[0].constants.MATERIAL_BIND_GROUP;
const libs = [materialLibraryBundle("volmar_render", renderLibraryDirs(renderDir), group), materialLibraryBundle("volmar_pbr", pbrLibraryDirs(pbrDir), group)];
for (const v of tables.variants) {
  compare(`ours [${v.name}]`, v.ours, v);
  try {
    const theirs = await link({
      weslSrc: { "./check_root.wesl": data.root },
      rootModuleName: "./check_root.wesl",
      libs,
      conditions: v.conditions,
      constants: v.constants,
      keepComments: false,
    });
    compare(`wesl [${v.name}]`, theirs.dest, v);
  } catch (e) {
    fail(`wesl [${v.name}]: ${e.message}`);
  }
}

// The mesh pipeline's layouts: every binding of groups 0 to 2 that the host
// lays out for a key is what the linked view and mesh modules declare (kind
// and array), and nothing more. The package is the lit library itself (its
// shared folder and the module folders beside it, such as the atmosphere's
// record type the view bindings import), each module linked as the root in
// turn.
const pbrModules = {};
for (const d of pbrLibraryDirs(pbrDir)) collectShaders(d, d, pbrModules);
for (const k of Object.keys(pbrModules)) pbrModules[k] = pbrModules[k].replace(/binding_array</g, "array<");
for (const m of data.mesh ?? []) {
  const found = new Map();
  for (const root of m.roots) {
    try {
      const linked = await link({
        weslSrc: pbrModules,
        rootModuleName: "./" + root,
        libs: [libs[0]],
        conditions: m.conditions,
        constants: m.constants,
        keepComments: false,
      });
      for (const b of bindingsOf(forReflect(linked.dest, 0))) found.set(`${b.group}/${b.binding}`, b);
    } catch (e) {
      fail(`mesh [${m.name}] ${root}: ${e.message}`);
    }
  }
  if (found.size !== m.bindings.length) fail(`mesh [${m.name}]: ${found.size} bindings in the shaders, ${m.bindings.length} on the host`);
  for (const h of m.bindings) {
    const b = found.get(`${h.group}/${h.binding}`);
    if (!b) {
      fail(`mesh [${m.name}]: no binding ${h.group}/${h.binding} in the shaders`);
      continue;
    }
    if (b.kind !== h.kind) fail(`mesh [${m.name}]: binding ${h.group}/${h.binding} is ${b.kind}, the host says ${h.kind}`);
    // Only textures and samplers form binding arrays; buffers hold arrays of data.
    if ((b.kind === "texture" || b.kind === "sampler") && b.array !== h.count > 0) fail(`mesh [${m.name}]: binding ${h.group}/${h.binding} ${b.array ? "is" : "is not"} an array`);
  }
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log(`volmar_pbr layout: ${tables.variants.length} variants, ${tables.records.records.length} records, ${(data.mesh ?? []).length} mesh pipeline keys: ok`);
