// Cross-checks the engine's shader preprocessor and translator: every variant it linked is
// linked again with the `wesl` package and must match modulo white space
// (and a trailing comma before a closing brace, which the two linkers write
// differently and WGSL ignores); every produced WGSL text must parse with
// `wgsl_reflect`, and its entry points, workgroup sizes and bindings must
// equal the engine translator's reflection. Variants the engine refuses on
// purpose must still link with `wesl` (the documented difference).
//
//   node check.mjs <output dir of shader_link_dump>

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { link } from "wesl/core";
// The package's "main" entry is CommonJS inside an ES-module package, so
// Node cannot load it; its ES build is imported directly.
import { WgslReflect } from "wgsl_reflect/wgsl_reflect.module.js";
import { collectShaders } from "./shader_files.mjs";

const outDir = process.argv[2];
const manifest = JSON.parse(readFileSync(join(outDir, "manifest.json"), "utf8"));

const weslSrc = collectShaders(manifest.corpus);

const normalise = (s) => s.replace(/\s+/g, "").replace(/,}/g, "}");

// Entry points (name, stage, workgroup size) and bindings (group, binding,
// name) of the engine's translator against wgsl_reflect's; null when equal.
function compareReflection(reflect, ours, variant) {
  if (ours.error) return `our translator refused the variant: ${ours.error}`;
  const theirs = [];
  for (const stage of ["vertex", "fragment", "compute"]) {
    for (const e of reflect.entry[stage]) {
      let size = [1, 1, 1];
      if (stage === "compute" && e.workgroupSize) {
        const w = e.workgroupSize;
        size = [w.x ?? w[0] ?? 1, w.y ?? w[1] ?? 1, w.z ?? w[2] ?? 1].map((n) => {
          if (typeof n === "number") return n;
          const named = variant.constants[n];
          return Number.parseInt(named ?? n, 10);
        });
      }
      theirs.push(`${stage} ${e.name} ${size.join("x")}`);
    }
  }
  const mine = ours.entries.map((e) => `${e.stage} ${e.name} ${e.workgroup_size.join("x")}`);
  const sort = (a) => [...a].sort().join("; ");
  if (sort(mine) !== sort(theirs)) return `entries [${sort(mine)}] vs [${sort(theirs)}]`;
  const theirBindings = [];
  reflect.getBindGroups().forEach((g, gi) => (g || []).forEach((b, bi) => b && theirBindings.push(`${gi}/${bi} ${b.name}`)));
  const myBindings = ours.bindings.map((b) => `${b.group}/${b.binding} ${b.name}`);
  if (sort(myBindings) !== sort(theirBindings)) return `bindings [${sort(myBindings)}] vs [${sort(theirBindings)}]`;
  return null;
}

let failures = 0;
let compared = 0;
for (const [i, v] of manifest.variants.entries()) {
  const tag = `#${i} ${v.root} ${JSON.stringify(v.constants)}`;
  let reference;
  try {
    const linked = await link({
      weslSrc,
      rootModuleName: "./" + v.root,
      conditions: v.conditions,
      constants: Object.keys(v.constants).length ? v.constants : undefined,
      keepComments: false,
    });
    reference = linked.dest;
  } catch (e) {
    reference = null;
    if (!v.error) {
      console.log(`FAIL ${tag}: wesl refused what we linked: ${e.message}`);
      failures++;
      continue;
    }
  }
  if (v.error) {
    console.log(`note ${tag}: refused by us (${v.error.split("\n")[0]}), ${reference === null ? "refused" : "linked"} by wesl`);
    continue;
  }
  const ours = readFileSync(join(outDir, v.output), "utf8");
  if (normalise(ours) !== normalise(reference)) {
    console.log(`FAIL ${tag}: output differs from wesl\n--- ours\n${ours}\n--- wesl\n${reference}`);
    failures++;
    continue;
  }
  compared++;
  try {
    const reflect = new WgslReflect(ours);
    const groups = reflect.getBindGroups();
    const bindings = [];
    groups.forEach((g, gi) => (g || []).forEach((b, bi) => b && bindings.push(`@group(${gi}) @binding(${bi}) ${b.name}`)));
    const entries = [...reflect.entry.compute, ...reflect.entry.vertex, ...reflect.entry.fragment].map((e) => e.name);
    const mismatch = compareReflection(reflect, JSON.parse(readFileSync(join(outDir, v.reflection), "utf8")), v);
    if (mismatch) {
      console.log(`FAIL ${tag}: the translator's reflection differs from wgsl_reflect: ${mismatch}`);
      failures++;
      continue;
    }
    console.log(`ok   ${tag}: entries [${entries.join(", ")}] bindings [${bindings.join("; ")}]`);
  } catch (e) {
    console.log(`FAIL ${tag}: wgsl_reflect could not parse our output: ${e.message}\n${ours}`);
    failures++;
  }
}
console.log(`${compared} variants identical to wesl and parsed; ${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
