// Checks the render core's shader library with the independent tools: every
// module links with `wesl` (under the definitions it reacts to), the `View`
// record has the uniform layout the views subsystem writes (784 bytes), and
// the bindless arrays sit at bindings 1 to 9 of the material group.
//
//   node library_check.mjs <folder holding volmar_render/>

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { link } from "wesl/core";
import { WgslParser, WgslReflect } from "wgsl_reflect/wgsl_reflect.module.js";

const root = join(process.argv[2], "volmar_render");
const weslSrc = {};
for (const name of readdirSync(root).sort()) weslSrc["./" + name] = readFileSync(join(root, name), "utf8");

let failures = 0;
const fail = (m) => {
  console.log("FAIL " + m);
  failures++;
};

// `wesl` does not know `binding_array` (an extension type), nor does it
// resolve an imported constant inside an attribute; for its link the arrays
// are spelled as plain arrays and the material group is written as the
// constant's value (2). Neither changes a binding number.
async function linked(rootModule, conditions = {}, constants = undefined, extra = "") {
  const src = {};
  for (const [k, v] of Object.entries(weslSrc)) src[k] = v.replace(/binding_array</g, "array<").replace(/@group\(MATERIAL_BIND_GROUP\)/g, "@group(2)");
  let name = rootModule;
  if (extra) {
    src["./check_root.wesl"] = extra;
    name = "check_root.wesl";
  }
  const out = await link({ weslSrc: src, rootModuleName: "./" + name, conditions, constants, keepComments: false });
  return out.dest;
}

const variants = [
  ["utils.wesl", {}],
  ["maths.wesl", {}],
  ["color_operations.wesl", {}],
  ["view.wesl", { VIEW_PROJECTION_PERSPECTIVE: true }],
  ["view.wesl", { VIEW_PROJECTION_ORTHOGRAPHIC: true }],
  ["view.wesl", {}],
];
for (const [m, c] of variants) {
  try {
    const text = await linked(m, c);
    new WgslReflect(text);
  } catch (e) {
    fail(`${m} ${JSON.stringify(c)}: ${e.message}`);
  }
}

try {
  const text = await linked("view.wesl", {}, undefined,
    "import package::view::View;\n@group(0) @binding(0) var<uniform> view: View;\n");
  const reflect = new WgslReflect(text);
  const u = reflect.uniforms.find((x) => x.name === "view");
  if (!u) fail("no view uniform");
  else if (u.size !== 784) fail(`View is ${u.size} bytes, expected 784`);
  else console.log("View: 784 bytes");
} catch (e) {
  fail("View layout: " + e.message);
}

try {
  const names = ["bindless_samplers_filtering", "bindless_samplers_non_filtering", "bindless_samplers_comparison",
    "bindless_textures_1d", "bindless_textures_2d", "bindless_textures_2d_array", "bindless_textures_3d",
    "bindless_textures_cube", "bindless_textures_cube_array"];
  const text = await linked("bindless.wesl", { BINDLESS: true }, { MATERIAL_BIND_GROUP: 2 },
    `import package::bindless::{${names.join(", ")}};\n` +
    `fn touch() { ${names.map((n) => `_ = ${n};`).join(" ")} }\n`);
  // The reflection skips arrays of textures, so the declarations' own
  // attributes are read from the parsed module.
  const ast = new WgslParser().parse(text.replace(/^enable[^;]*;/m, ""));
  const attr = (node, name) => node.attributes?.find((a) => a.name === name)?.value;
  names.forEach((n, i) => {
    const v = ast.find((x) => x.name === n);
    if (!v) fail(`${n} missing`);
    else if (attr(v, "group") !== "2" || attr(v, "binding") !== String(i + 1))
      fail(`${n} at group ${attr(v, "group")} binding ${attr(v, "binding")}`);
  });
  console.log("bindless: bindings 1-9 of group 2");
} catch (e) {
  fail("bindless: " + e.message);
}

if (failures) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log("shader library: ok");
