// Shader sources as the `wesl` linker takes them, shared by the checks.

import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";

// Every .wesl and .wgsl file below `dir`, keyed "./a/b.wesl" relative to it,
// in a stable (sorted) order.
export function collectShaders(dir, root = dir, into = {}) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) collectShaders(path, root, into);
    else if (name.endsWith(".wesl") || name.endsWith(".wgsl")) {
      into["./" + relative(root, path).split("\\").join("/")] = readFileSync(path, "utf8");
    }
  }
  return into;
}

// A library bundle for `wesl`, which knows neither `binding_array` nor an
// imported constant inside an attribute: the arrays become plain arrays and
// the material group is written as its value. Neither changes a layout or a
// binding number.
export function materialLibraryBundle(name, dir, materialGroup) {
  const modules = {};
  for (const d of [dir].flat()) collectShaders(d, d, modules);
  for (const k of Object.keys(modules)) {
    modules[k] = modules[k]
      .replace(/binding_array</g, "array<")
      .replace(/@group\(MATERIAL_BIND_GROUP\)/g, `@group(${materialGroup})`);
  }
  return { name, edition: "unstable_2025_1", modules };
}

// The render core's library `volmar_render` lies in several module folders
// (render/<module>/shaders/volmar_render): every one below `renderRoot`.
export function renderLibraryDirs(renderRoot) {
  const out = [];
  for (const name of readdirSync(renderRoot).sort()) {
    const dir = join(renderRoot, name, "shaders", "volmar_render");
    try {
      if (statSync(dir).isDirectory()) out.push(dir);
    } catch {
      // a module without shaders
    }
  }
  return out;
}

// The lit renderer's library `volmar_pbr`: its shared folder (`pbrDir`,
// lit_renderer/shaders/volmar_pbr) first, then the modules that live beside
// the plugins owning them (lit_renderer/<module>/shaders/volmar_pbr, such
// as the fog laws).
export function pbrLibraryDirs(pbrDir) {
  const out = [join(pbrDir, "volmar_pbr")];
  const litRoot = join(pbrDir, "..");
  for (const name of readdirSync(litRoot).sort()) {
    const dir = join(litRoot, name, "shaders", "volmar_pbr");
    try {
      if (dir !== out[0] && statSync(dir).isDirectory()) out.push(dir);
    } catch {
      // a module without shaders
    }
  }
  return out;
}
