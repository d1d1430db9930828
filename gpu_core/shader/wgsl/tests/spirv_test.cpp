// SPIR-V output must pass spirv-val: every project shader variant, and a
// table of programs that reach the rest of the writer. Modules with entry
// points are checked for Vulkan 1.1; libraries (no entry point) in the
// universal SPIR-V 1.3 environment, where their exported functions link.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

namespace fs = std::filesystem;

// "" when valid, else spirv-val's complaint.
std::string spirv_val(const std::vector<std::uint32_t>& words, bool has_entry_points) {
  const std::string tool = KELVO_SPIRV_VAL;
  if (tool.empty()) return "";
  static int n = 0;
  const fs::path dir = fs::temp_directory_path() / ("kelvo_spirv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / ("m" + std::to_string(n++) + ".spv");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const fs::path log = file.string() + ".log";
  const std::string cmd = tool + " --target-env " + (has_entry_points ? "vulkan1.1" : "spv1.3") + " " + file.string() +
                          " > " + log.string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::string text = testing::read_file(log);
  fs::remove(file);
  fs::remove(log);
  return rc == 0 ? "" : (text.empty() ? "spirv-val failed" : text);
}

void expect_valid_spirv(const std::string& wgsl, const std::string& label) {
  SCOPED_TRACE(label);
  auto m = translate(wgsl, testing::full_caps());
  ASSERT_TRUE(m.has_value()) << m.error().line << ":" << m.error().column << ": " << m.error().message;
  auto words = to_spirv(*m, SpirvOptions{});
  ASSERT_TRUE(words.has_value()) << words.error().message;
  ASSERT_GE(words->size(), 5u);
  EXPECT_EQ((*words)[0], 0x07230203u);
  EXPECT_EQ((*words)[1], 0x00010300u);
  const bool entries = !reflect(*m).entry_points.empty();
  const std::string complaint = spirv_val(*words, entries);
  EXPECT_EQ(complaint, "") << wgsl;
}

TEST(Spirv, every_project_shader_variant_passes_spirv_val) {
  if (std::string(KELVO_SPIRV_VAL).empty()) GTEST_SKIP() << "spirv-val is not installed (spirv-tools)";
  for (const auto& v : testing::all_variants()) {
    ASSERT_FALSE(v.wgsl.empty()) << v.label;
    expect_valid_spirv(v.wgsl, v.label);
  }
}

TEST(Spirv, language_features_pass_spirv_val) {
  if (std::string(KELVO_SPIRV_VAL).empty()) GTEST_SKIP() << "spirv-val is not installed (spirv-tools)";
  const char* programs[] = {
      // control flow: loops with continuing and break if, for, while, switch, short-circuit
      "@group(0) @binding(0) var<storage, read_write> out: array<i32>;\n"
      "fn f(x: i32) -> i32 {\n"
      "  var v = 0;\n"
      "  loop { v += 1; if (v == 3) { continue; } continuing { break if v > x; } }\n"
      "  for (var i = 0; i < 4 && v < 100; i++) { v = v * 2; if (v > 50) { break; } }\n"
      "  while (v > 10 || x < 0) { v -= 3; }\n"
      "  switch v { case 1, 2: { v = 10; } case 3: { return 7; } default: { v += x / (x - x); } }\n"
      "  return v % 5 + (x >> 33u) + (x << 2u);\n"
      "}\n"
      "@compute @workgroup_size(8, 2) fn main(@builtin(global_invocation_id) id: vec3u) {\n"
      "  out[id.x] = f(i32(id.x));\n"
      "}\n",
      // vertex and fragment I/O, matrices, swizzles, conversions
      "struct VOut { @builtin(position) p: vec4f, @location(0) uv: vec2f, @location(1) @interpolate(flat) id: u32,\n"
      "  @location(2) @interpolate(linear, centroid) w: f32 }\n"
      "struct View { m: mat4x4f, n: mat3x3f, tint: vec3f, scale: f32 }\n"
      "@group(0) @binding(0) var<uniform> view: View;\n"
      "@vertex fn vs(@builtin(vertex_index) i: u32, @location(0) pos: vec3f, @location(1) k: vec4u) -> VOut {\n"
      "  var o: VOut;\n"
      "  o.p = view.m * vec4f(pos * view.n, 1.0);\n"
      "  o.p.y = -o.p.y;\n"
      "  o.uv = vec2f(f32(i & 1u), f32(i >> 1u)).yx;\n"
      "  o.id = k.x + u32(view.scale);\n"
      "  o.w = transpose(view.n)[1].z;\n"
      "  return o;\n"
      "}\n"
      "@fragment fn fs(in: VOut, @builtin(front_facing) front: bool) -> @location(0) vec4f {\n"
      "  let c = select(vec3f(0.0), view.tint, front) * in.w;\n"
      "  return vec4f(c, f32(in.id) + dpdx(in.uv.x) + fwidth(in.uv.y));\n"
      "}\n",
      // textures and samplers of every kind
      "@group(0) @binding(0) var t2: texture_2d<f32>;\n"
      "@group(0) @binding(1) var ta: texture_2d_array<f32>;\n"
      "@group(0) @binding(2) var tc: texture_cube<f32>;\n"
      "@group(0) @binding(3) var t3: texture_3d<f32>;\n"
      "@group(0) @binding(4) var td: texture_depth_2d;\n"
      "@group(0) @binding(5) var tda: texture_depth_2d_array;\n"
      "@group(0) @binding(6) var tm: texture_multisampled_2d<f32>;\n"
      "@group(0) @binding(7) var ts: texture_storage_2d<rgba16float, write>;\n"
      "@group(0) @binding(8) var tu: texture_2d<u32>;\n"
      "@group(0) @binding(9) var s: sampler;\n"
      "@group(0) @binding(10) var sc: sampler_comparison;\n"
      "@group(0) @binding(11) var tr: texture_storage_2d<r32float, read_write>;\n"
      "@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {\n"
      "  var acc = textureSample(t2, s, p.xy) + textureSampleLevel(ta, s, p.xy, 2, 0.0)\n"
      "      + textureSample(tc, s, p.xyz) + textureSampleGrad(t3, s, p.xyz, vec3f(0.1), vec3f(0.1))\n"
      "      + textureSampleBias(t2, s, p.xy, 0.5, vec2i(1, -1)) + textureGather(1, t2, s, p.xy)\n"
      "      + textureGatherCompare(td, sc, p.xy, 0.5) + textureLoad(tm, vec2i(p.xy), 1)\n"
      "      + vec4f(textureLoad(tu, vec2u(p.xy), 0)) + textureLoad(t2, vec2i(p.xy), 3);\n"
      "  acc.x += textureSampleCompare(td, sc, p.xy, 0.5) + textureSampleCompareLevel(tda, sc, p.xy, 1u, 0.5)\n"
      "      + textureLoad(td, vec2i(p.xy), 0) + textureSampleLevel(td, s, p.xy, 0);\n"
      "  let d = textureDimensions(t2, 1) + textureDimensions(tc) + vec2u(textureNumLayers(ta), textureNumLevels(t3))\n"
      "      + vec2u(textureNumSamples(tm), textureDimensions(ts).x);\n"
      "  textureStore(ts, vec2i(p.xy), acc);\n"
      "  textureStore(tr, vec2u(d), vec4f(textureLoad(tr, vec2u(1u, 2u)).x + 1.0));\n"
      "  return acc + vec4f(vec2f(d), textureSampleBaseClampToEdge(t2, s, p.xy).xy);\n"
      "}\n",
      // atomics, workgroup memory, barriers, arrayLength, bit operations, packing
      "struct Counters { total: atomic<u32>, low: atomic<i32>, items: array<u32> }\n"
      "@group(0) @binding(0) var<storage, read_write> c: Counters;\n"
      "@group(0) @binding(1) var<storage, read> input: array<vec2f>;\n"
      "var<workgroup> tile: array<u32, 64>;\n"
      "var<workgroup> flag: u32;\n"
      "var<private> seed: u32 = 7u;\n"
      "@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) li: u32, @builtin(workgroup_id) g: vec3u) {\n"
      "  let n = arrayLength(&c.items);\n"
      "  tile[li] = countOneBits(li) + reverseBits(li) + firstLeadingBit(li) + countLeadingZeros(li)\n"
      "      + countTrailingZeros(li) + extractBits(li, 2u, 3u) + insertBits(li, 5u, 1u, 40u);\n"
      "  workgroupBarrier();\n"
      "  let top = workgroupUniformLoad(&flag);\n"
      "  let old = atomicAdd(&c.total, tile[63u - li]);\n"
      "  atomicMin(&c.low, -i32(li));\n"
      "  let r = atomicCompareExchangeWeak(&c.total, old, old + 1u);\n"
      "  storageBarrier();\n"
      "  seed = seed * 1664525u + 1013904223u;\n"
      "  let packed = pack4x8unorm(vec4f(input[li % arrayLength(&input)], 0.5, 1.0)) ^ pack2x16float(vec2f(1.5));\n"
      "  c.items[li + g.x * 64u] = packed + select(0u, 1u, r.exchanged) + top + atomicLoad(&c.total) + seed\n"
      "      + u32(dot(unpack4x8snorm(packed), vec4f(1.0))) + u32(dot(vec3i(1, 2, 3), vec3i(i32(li))));\n"
      "}\n",
      // constants, overrides, arrays and structs by value, pointers, let arrays indexed at run time
      "override SCALE: f32 = 2.0;\n"
      "@id(5) override ENABLED: bool = true;\n"
      "const TABLE = array<f32, 4>(1.0, 2.0, 4.0, 8.0);\n"
      "struct Pair { a: vec2f, b: i32 }\n"
      "fn twice(p: ptr<function, Pair>) { (*p).b *= 2; (*p).a = (*p).a.yx; }\n"
      "fn pick(i: u32) -> f32 { let local = TABLE; return local[i] * SCALE; }\n"
      "@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n"
      "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3u) {\n"
      "  var p = Pair(vec2f(1.0, 2.0), 3);\n"
      "  twice(&p);\n"
      "  let m = mat2x2f(1.0, 2.0, 3.0, 4.0) * mat2x2f(vec2f(1.0), vec2f(2.0)) + mat2x2f();\n"
      "  var v = vec4f(1.0);\n"
      "  v[id.x] = 5.0;\n"
      "  v.z = m[id.y][1];\n"
      "  if (ENABLED) { out[id.x] = pick(id.x) + p.a.x + f32(p.b) + v[id.x] + determinant(m); }\n"
      "  out[0] = f32(i32(-1.5e10)) + f32(u32(3.9)) + f32(bitcast<i32>(1.0)) + f32(true);\n"
      "}\n",
      // math built-ins over scalars and vectors
      "@fragment fn fs(@location(0) x: vec3f, @location(1) @interpolate(flat) k: vec2i) -> @location(0) vec4f {\n"
      "  let a = abs(x) + acos(x) + asin(x) + atan(x) + atan2(x, x) + ceil(x) + cos(x) + cosh(x) + degrees(x)\n"
      "      + exp(x) + exp2(x) + floor(x) + fract(x) + inverseSqrt(x) + log(x) + log2(x) + radians(x) + round(x)\n"
      "      + sign(x) + sin(x) + sinh(x) + sqrt(x) + tan(x) + tanh(x) + trunc(x) + pow(x, x) + step(x, x)\n"
      "      + smoothstep(vec3f(0.0), vec3f(1.0), x) + fma(x, x, x) + mix(x, x, 0.5) + mix(x, x, x) + clamp(x, x, x)\n"
      "      + min(x, x) + max(x, x) + saturate(x) + cross(x, x) + normalize(x) + reflect(x, x) + refract(x, x, 0.5)\n"
      "      + faceForward(x, x, x) + ldexp(x, vec3i(2)) + quantizeToF16(x);\n"
      "  let i = abs(k) + min(k, k) + max(k, k) + clamp(k, k, k) + sign(k) + k / vec2i(3) + k % vec2i(3);\n"
      "  return vec4f(a, length(x) + distance(x, x) + f32(i.x + i.y) + f32(all(k > vec2i(0)) || any(x < vec3f(1.0))));\n"
      "}\n",
  };
  int n = 0;
  for (const char* p : programs) expect_valid_spirv(p, "program " + std::to_string(n++));
}

TEST(Spirv, unvalidated_modules_are_refused) {
  auto m = parse("fn f() {}");
  ASSERT_TRUE(m.has_value());
  auto words = to_spirv(*m, SpirvOptions{});
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(words.error().kind, DiagnosticKind::Generation);
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
