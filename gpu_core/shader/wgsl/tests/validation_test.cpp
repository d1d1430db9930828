// Programs the translator must refuse, each with its kind and the position
// of the fault; and programs it must accept although they look close.

#include <gtest/gtest.h>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

// One program to refuse and the diagnostic it must give. `line` and `column` count from 1 within
// `source`. `message_part` needs to occur somewhere in the message, so the wording around it may
// change without touching the table.
struct Refused {
  const char* what;
  const char* source;
  DiagnosticKind kind;
  std::uint32_t line;
  std::uint32_t column;
  const char* message_part;
};

// Each row expects one place, and the place follows the kind of fault. A bad initialiser is marked
// at its expression: in `  let x: u32 = 1.5;` the literal starts at column 16. Recursion and a
// missing return are marked at the function's name, hence column 4 after `fn `. Limits summed over
// an entry point are marked at that entry point's name, not at the variables that add up to them.
TEST(Validation, invalid_programs_give_their_kind_and_position) {
  const Refused cases[] = {
      {"type mismatch", "fn f() {\n  let x: u32 = 1.5;\n}", DiagnosticKind::Validation, 2, 16, "cannot use"},
      {"mixed operands", "fn f() -> f32 {\n  let a = 1u;\n  return a + 2.0;\n}", DiagnosticKind::Validation, 3, 10, "no operator"},
      {"undeclared name", "fn f() -> f32 {\n  return missing;\n}", DiagnosticKind::Validation, 2, 10, "unresolved identifier 'missing'"},
      {"unknown function", "fn f() {\n  frobnicate(1);\n}", DiagnosticKind::Validation, 2, 3, "unresolved function"},
      {"unknown type", "var<private> x: vec5f;", DiagnosticKind::Validation, 1, 17, "unknown type"},
      {"store into uniform", "@group(0) @binding(0) var<uniform> u: f32;\nfn f() {\n  u = 1.0;\n}", DiagnosticKind::Validation, 3, 3, "read-only uniform"},
      {"store into read-only storage", "@group(0) @binding(0) var<storage> s: array<f32>;\nfn f() {\n  s[0] = 1.0;\n}", DiagnosticKind::Validation, 3, 3, "read-only storage"},
      {"runtime array in uniform", "@group(0) @binding(0) var<uniform> u: array<vec4f>;", DiagnosticKind::Validation, 1, 36, "runtime-sized"},
      {"resource without a binding", "var<storage> s: array<f32>;", DiagnosticKind::Validation, 1, 14, "@group and @binding"},
      {"private without space", "var x: f32;", DiagnosticKind::Validation, 1, 5, "address space"},
      {"atomic in read-only storage", "@group(0) @binding(0) var<storage, read> s: atomic<u32>;", DiagnosticKind::Validation, 1, 42, "read_write"},
      {"uniform array stride", "@group(0) @binding(0) var<uniform> u: array<f32, 4>;", DiagnosticKind::Validation, 1, 36, "stride of 4"},
      {"uniform struct offset",
       "struct A { x: f32 }\nstruct B { a: f32, b: A }\n@group(0) @binding(0) var<uniform> u: B;",
       DiagnosticKind::Validation, 3, 36, "multiple of 16"},
      {"size below the natural size", "struct S { @size(2) x: f32 }", DiagnosticKind::Validation, 1, 18, "smaller than"},
      {"runtime array not last", "struct S { a: array<f32>, b: f32 }", DiagnosticKind::Validation, 1, 12, "last member"},
      {"non-uniform barrier",
       "@compute @workgroup_size(64)\nfn main(@builtin(local_invocation_index) i: u32) {\n  if (i == 0u) {\n    workgroupBarrier();\n  }\n}",
       DiagnosticKind::Validation, 4, 5, "uniform control flow"},
      {"barrier after a non-uniform return",
       "@compute @workgroup_size(64)\nfn main(@builtin(local_invocation_index) i: u32) {\n  if (i > 3u) { return; }\n  workgroupBarrier();\n}",
       DiagnosticKind::Validation, 4, 3, "uniform control flow"},
      {"non-uniform call of a barrier function",
       "fn sync() { workgroupBarrier(); }\n@compute @workgroup_size(8)\nfn main(@builtin(global_invocation_id) g: vec3u) {\n  if (g.x == 1u) { sync(); }\n}",
       DiagnosticKind::Validation, 4, 20, "uniform control flow"},
      {"derivative in non-uniform flow",
       "@fragment\nfn main(@location(0) v: f32) -> @location(0) vec4f {\n  if (v > 0.5) { return vec4f(dpdx(v)); }\n  return vec4f(0.0);\n}",
       DiagnosticKind::Validation, 3, 31, "uniform control flow"},
      {"bind group beyond the limit", "@group(4) @binding(0) var<uniform> u: vec4f;", DiagnosticKind::BindGroupLimit, 1, 8, "bind group index 4"},
      {"workgroup too large", "@compute @workgroup_size(128, 4)\nfn main() {}", DiagnosticKind::LimitExceeded, 2, 4, "invocations per workgroup"},
      {"workgroup storage too large", "var<workgroup> big: array<vec4f, 2048>;\n@compute @workgroup_size(1)\nfn main() { big[0] = vec4f(1.0); }",
       DiagnosticKind::LimitExceeded, 3, 4, "workgroup storage"},
      {"too many storage buffers",
       "@group(0) @binding(0) var<storage> a: array<u32>;\n@group(0) @binding(1) var<storage> b: array<u32>;\n"
       "@group(0) @binding(2) var<storage> c: array<u32>;\n@group(0) @binding(3) var<storage> d: array<u32>;\n"
       "@group(0) @binding(4) var<storage> e: array<u32>;\n@group(0) @binding(5) var<storage> f: array<u32>;\n"
       "@group(0) @binding(6) var<storage> g: array<u32>;\n@group(0) @binding(7) var<storage> h: array<u32>;\n"
       "@group(1) @binding(0) var<storage, read_write> out: array<u32>;\n"
       "@compute @workgroup_size(1)\nfn main() { out[0] = a[0] + b[0] + c[0] + d[0] + e[0] + f[0] + g[0] + h[0]; }",
       DiagnosticKind::LimitExceeded, 11, 4, "9 storage buffers"},
      {"recursion", "fn a(x: i32) -> i32 {\n  return a(x - 1);\n}", DiagnosticKind::Validation, 1, 4, "recursion"},
      {"mutual recursion", "fn a() { b(); }\nfn b() { a(); }", DiagnosticKind::Validation, 1, 4, "recursion"},
      {"missing return", "fn f(x: f32) -> f32 {\n  if (x > 0.0) { return 1.0; }\n}", DiagnosticKind::Validation, 1, 4, "return"},
      {"vertex without position", "@vertex\nfn vs() -> @location(0) vec4f {\n  return vec4f(0.0);\n}", DiagnosticKind::Validation, 2, 4, "position"},
      {"compute without size", "@compute\nfn main() {}", DiagnosticKind::Validation, 2, 4, "workgroup_size"},
      {"duplicate location",
       "struct O { @location(0) a: vec4f, @location(0) b: vec4f }\n@fragment\nfn fs() -> O {\n  return O(vec4f(0.0), vec4f(0.0));\n}",
       DiagnosticKind::Validation, 3, 12, "@location(0)"},
      {"integer varying without flat",
       "struct V { @builtin(position) p: vec4f, @location(0) id: u32 }\n@vertex\nfn vs() -> V {\n  return V(vec4f(0.0), 1u);\n}",
       DiagnosticKind::Validation, 3, 12, "flat"},
      {"sampling outside fragment",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n@compute @workgroup_size(1)\nfn main() {\n  _ = textureSample(t, s, vec2f(0.0));\n}",
       DiagnosticKind::Validation, 4, 4, "fragment"},
      {"wrong sampler kind",
       "@group(0) @binding(0) var t: texture_depth_2d;\n@group(0) @binding(1) var s: sampler;\nfn f() -> f32 {\n  return textureSampleCompareLevel(t, s, vec2f(0.0), 0.5);\n}",
       DiagnosticKind::Validation, 4, 39, "argument 2"},
      {"index out of bounds", "fn f() -> f32 {\n  let a = array<f32, 3>(1.0, 2.0, 3.0);\n  return a[3];\n}", DiagnosticKind::Validation, 3, 12, "out of bounds"},
      {"const overflow", "const X: i32 = 2147483647 + 1;", DiagnosticKind::Validation, 1, 16, "i32"},
      {"division by zero", "const X = 1 / 0;", DiagnosticKind::Validation, 1, 11, "division by zero"},
      {"failed const_assert", "const N = 3;\nconst_assert N > 4;", DiagnosticKind::Validation, 2, 14, "const_assert"},
      {"duplicate declaration", "const A = 1;\nfn A() {}", DiagnosticKind::Validation, 2, 4, "more than once"},
      {"assign to let", "fn f() {\n  let x = 1;\n  x = 2;\n}", DiagnosticKind::Validation, 3, 3, "cannot assign"},
      {"break outside loop", "fn f() {\n  break;\n}", DiagnosticKind::Validation, 2, 3, "break outside"},
      {"f16 without enable", "var<private> h: f16;", DiagnosticKind::Validation, 1, 17, "enable f16"},
      {"unknown extension", "enable teleport;", DiagnosticKind::Validation, 1, 8, "unknown extension"},
      {"frexp of an integer", "fn f() {\n  let r = frexp(3i);\n}", DiagnosticKind::Validation, 2, 17, "cannot take 'i32'"},
      {"frexp's exponent is signed", "fn f(x: f32) -> u32 {\n  return frexp(x).exp;\n}", DiagnosticKind::Validation, 2, 10, "cannot"},
      {"modf has no exponent", "fn f(x: vec2f) -> vec2f {\n  return modf(x).exp;\n}", DiagnosticKind::Validation, 2, 10, "exp"},
      {"primitive index without enable", "@fragment fn fs(@builtin(primitive_index) k: u32) -> @location(0) vec4f { return vec4f(0.0); }",
       DiagnosticKind::Validation, 1, 43, "enable primitive_index"},
      {"parse: missing semicolon", "fn f() {\n  let x = 1\n}", DiagnosticKind::Parse, 3, 1, "expected ';'"},
      {"parse: unclosed", "fn f() {\n  if (true) {\n", DiagnosticKind::Parse, 2, 13, "unclosed '{'"},
      {"parse: bad character", "fn f() { $ }", DiagnosticKind::Parse, 1, 10, "invalid character"},
      {"parse: reserved word", "fn loop() {}", DiagnosticKind::Parse, 1, 4, "reserved"},
      {"parse: leading zero", "const X = 012;", DiagnosticKind::Parse, 1, 11, "leading zeros"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    // The default caps are part of the expectation here, unlike in the accepted programs at the
    // end, which get full_caps. With full_caps, `@group(4)` would fall within its 8 bind groups
    // and 512 invocations within its 1024.
    auto m = translate(c.source, DeviceCaps{});
    // Stops the whole test at the first accepted program, because the checks below read error(),
    // which exists only on a refusal. Rows after it are then not run, so one failure here may hide
    // others.
    ASSERT_FALSE(m.has_value());
    const Diagnostic& d = m.error();
    EXPECT_EQ(d.kind, c.kind) << d.message;
    // Checked apart from the numbers, so a diagnostic that carries no source span fails even if
    // its line and column happen to match.
    EXPECT_TRUE(d.has_span);
    EXPECT_EQ(d.line, c.line) << d.message;
    EXPECT_EQ(d.column, c.column) << d.message;
    EXPECT_NE(d.message.find(c.message_part), std::string::npos) << d.message;
  }
}

// `e op= v` takes exactly the operands `e op v` takes and must give e's
// type; each of these once passed validation and broke the SPIR-V writer.
TEST(Validation, compound_assignment_refuses_what_its_operator_refuses) {
  // `declaration` and `statement` are pasted into a fixed function by the loop below. Each must
  // stay on a single line, since the expected position is the same for all cases and is not stored
  // here.
  struct Case {
    const char* declaration;
    const char* statement;
    const char* message_part;
  };
  // Two different faults are covered. With "no operator" the operand types do not combine at all:
  // a vector shifted by a scalar, a shift by an i32, or vec3f * mat3x2f, where the matrix has two
  // rows. With "gives" the operator exists but its result does not fit the target: f32 * vec2f is
  // a vec2f, vec3f * mat2x3f is a vec2f because the matrix has two columns, and mat2x3f * mat3x2f
  // is a mat3x3f.
  const Case cases[] = {
      {"var a = array<i32, 2>(1, 2);", "a += array<i32, 2>(3, 4);", "no operator for 'array<i32, 2>'"},
      {"var s = S(1);", "s += S(2);", "no operator for 'S'"},
      {"var x = 1.5;", "x &= 2.0;", "no operator for 'f32'"},
      {"var x = vec2f(1.5);", "x |= vec2f(2.0);", "no operator"},
      {"var x = 1.5;", "x ^= 2.0;", "no operator"},
      {"var v = vec2u(1u);", "v <<= 1u;", "no operator for 'vec2<u32>' and 'u32'"},
      {"var v = vec2i(1);", "v >>= 2u;", "no operator"},
      {"var b = true;", "b += true;", "no operator for 'bool'"},
      {"var b = true;", "b ^= false;", "no operator for 'bool'"},
      {"var x = 1.5;", "x *= vec2f(2.0);", "gives 'vec2<f32>', not the type of the target"},
      {"var v = vec3f(1.0);", "v *= mat2x3f();", "gives 'vec2<f32>'"},
      {"var v = vec3f(1.0);", "v *= mat3x2f();", "no operator"},
      {"var m = mat2x3f();", "m *= mat3x2f();", "gives 'mat3x3<f32>'"},
      {"var i = 1;", "i += 1u;", "no operator for 'i32' and 'u32'"},
      {"var i = 1;", "i <<= 1i;", "no operator"},
  };
  for (const Case& c : cases) {
    const std::string src = std::string("struct S { x: i32 }\nfn f() {\n  ") + c.declaration + "\n  " + c.statement + "\n}";
    // The cases have no label, so the complete program serves as the trace.
    SCOPED_TRACE(src);
    auto m = translate(src, DeviceCaps{});
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, DiagnosticKind::Validation);
    EXPECT_EQ(m.error().line, 4u);
    EXPECT_EQ(m.error().column, 3u);
    EXPECT_NE(m.error().message.find(c.message_part), std::string::npos) << m.error().message;
  }
}

// The same `enable f16;` is refused or accepted depending on the device alone. This differs from
// the `f16 without enable` row above, where the program itself is at fault and the kind is
// Validation. A caller can thus tell a wrong shader from one that needs another device.
TEST(Validation, missing_device_features_are_their_own_kind) {
  auto f16 = translate("enable f16;\nvar<private> h: f16;", DeviceCaps{});
  ASSERT_FALSE(f16.has_value());
  EXPECT_EQ(f16.error().kind, DiagnosticKind::MissingFeatures);
  // The other caps keep their defaults, so shader_f16 is the only device difference between
  // refusal and acceptance. The added `1.5h` initialiser also exercises an f16 literal.
  DeviceCaps caps;
  caps.shader_f16 = true;
  EXPECT_TRUE(translate("enable f16;\nvar<private> h: f16 = 1.5h;", caps).has_value());
}

// Two 8-element cube arrays and five single textures in one fragment stage:
// the arrays count against the binding-array element limit, the singles
// against the sampled-texture limit.
TEST(Validation, binding_array_elements_count_against_their_own_limit) {
  // The arrays hold 8 + 8 = 16 elements and `a` to `e` are 5 single textures. The shader reads
  // only `cubes[1]` and `more_cubes[2]`, yet the expected count is 16: an array counts with its
  // declared size, not with the elements used. All seven texture variables must stay referenced by
  // `fs`, because the limits are per shader stage.
  const char* source =
      "enable chromium_experimental_binding_array;\n"
      "@group(0) @binding(0) var cubes: binding_array<texture_cube<f32>, 8u>;\n"
      "@group(0) @binding(1) var more_cubes: binding_array<texture_cube<f32>, 8u>;\n"
      "@group(0) @binding(2) var s: sampler;\n"
      "@group(1) @binding(0) var a: texture_2d<f32>;\n@group(1) @binding(1) var b: texture_2d<f32>;\n"
      "@group(1) @binding(2) var c: texture_2d<f32>;\n@group(1) @binding(3) var d: texture_2d<f32>;\n"
      "@group(1) @binding(4) var e: texture_2d<f32>;\n"
      "@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {\n"
      "  let i = vec2i(p.xy);\n"
      "  let singles = textureLoad(a, i, 0) + textureLoad(b, i, 0) + textureLoad(c, i, 0) + textureLoad(d, i, 0) + textureLoad(e, i, 0);\n"
      "  return singles + textureSampleLevel(cubes[1], s, p.xyz, 0.0) + textureSampleLevel(more_cubes[2], s, p.xyz, 0.0);\n}";
  // `sampled` and `array_elements` become the two device limits. `refused` also selects the
  // expected outcome: null means the program must be accepted, so it must not reach the message
  // search below.
  struct Case {
    const char* what;
    std::uint32_t sampled;
    std::uint32_t array_elements;
    const char* refused;  // the message part, or null when accepted
  };
  // The first row separates the two counts: taken together, 5 + 16 = 21 textures would exceed the
  // sampled limit of 16. The second shows that a limit may be reached exactly, and the third
  // lowers it by one to 15. The last has ample room for array elements but allows 4 single
  // textures, so the 5 singles must still be refused.
  const Case cases[] = {
      {"the portable 16 with a large array limit", 16, 500000, nullptr},
      {"exactly the 16 elements", 16, 16, nullptr},
      {"one element too many", 16, 15, "16 sampled textures in binding arrays; the device allows 15"},
      {"the singles alone still count", 4, 500000, "5 sampled textures; the device allows 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceCaps caps;
    // The source enables binding arrays, so the device must offer them; this leaves the two limits
    // below as what decides each row.
    caps.binding_arrays = true;
    caps.max_sampled_textures_per_shader_stage = c.sampled;
    caps.max_binding_array_elements_per_shader_stage = c.array_elements;
    auto m = translate(source, caps);
    // Leaves before the checks on error(), which an accepted program does not have, and before the
    // search for `c.refused`, which is null here.
    if (!c.refused) {
      EXPECT_TRUE(m.has_value()) << m.error().message;
      continue;
    }
    ASSERT_FALSE(m.has_value());
    // The kind is checked besides the text because going over a limit is reported differently from
    // a missing feature, which has its own kind.
    EXPECT_EQ(m.error().kind, DiagnosticKind::LimitExceeded);
    EXPECT_NE(m.error().message.find(c.refused), std::string::npos) << m.error().message;
  }
}

// These programs guard against refusing too much. In the barrier loop `s` runs 32, 16, 8, 4, 2, 1
// for every invocation, so the barrier is in uniform flow; `if (i < s)` is not, but it closes
// before the barrier. In the uniform buffer, `A` fills 16 bytes, `b` starts at 16 with a stride of
// 16, and `c` starts at 48 with its columns 16 bytes apart.
TEST(Validation, accepted_programs_that_look_close_to_refused_ones) {
  // The last program chains overrides: `a` is 2, so `b` is 2 * 4 + 1 = 9, which sizes both the
  // workgroup and the array `w`; `i` then runs from 0 to 8 and stays within it. In the first, `let
  // a = 3` makes `a` an i32, so it needs `u32(a)` in the sum, while the bare `1` takes the type of
  // `b`. Sources have no labels, so a new one should be recognisable from its text.
  const char* sources[] = {
      // abstract literals take the type their use asks for
      "fn f() -> u32 { let a = 3; var b: u32 = 2; return b + 1 + u32(a); }",
      "const K = 2.0; fn f() -> vec3f { return vec3(1.0) * K + vec3f(1, 2, 3); }",
      // a barrier in a loop whose bound is uniform
      "var<workgroup> w: array<f32, 64>;\n@compute @workgroup_size(64)\n"
      "fn main(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) g: vec3u) {\n"
      "  for (var s = 32u; s > 0u; s = s / 2u) { if (i < s) { w[i] += w[i + s]; } workgroupBarrier(); }\n"
      "  if (g.x == 0u) { workgroupBarrier(); }\n}",
      // uniform-buffer layout that satisfies the 16-byte rules
      "struct A { x: vec3f, y: f32 }\nstruct B { a: A, @align(16) b: array<vec4f, 2>, c: mat3x3f }\n"
      "@group(0) @binding(0) var<uniform> u: B;\n@fragment fn fs() -> @location(0) vec4f { return vec4f(u.a.x, u.c[1].y); }",
      // pointers, loops with continuing, switch
      "fn bump(p: ptr<function, i32>) { *p += 1; }\n"
      "fn f(x: i32) -> i32 { var v = 0; loop { bump(&v); continuing { break if v > x; } }\n"
      "  switch x { case 1, 2: { return 1; } default: { return v; } } }",
      // atomics and arrayLength in storage
      "struct C { n: atomic<u32>, items: array<u32> }\n@group(0) @binding(0) var<storage, read_write> c: C;\n"
      "@compute @workgroup_size(1) fn main() { let k = atomicAdd(&c.n, 1u); c.items[k % arrayLength(&c.items)] = k; }",
      // textures of several kinds
      "@group(0) @binding(0) var t: texture_2d_array<f32>;\n@group(0) @binding(1) var s: sampler;\n"
      "@group(0) @binding(2) var d: texture_depth_cube;\n@group(0) @binding(3) var c: sampler_comparison;\n"
      "@group(0) @binding(4) var o: texture_storage_2d<rgba8unorm, write>;\n@group(0) @binding(5) var m: texture_multisampled_2d<f32>;\n"
      "@fragment fn fs(@builtin(position) p: vec4f) -> @location(0) vec4f {\n"
      "  let a = textureSample(t, s, p.xy, 1) + textureLoad(m, vec2i(p.xy), 0);\n"
      "  let z = textureSampleCompare(d, c, p.xyz, 0.5);\n"
      "  textureStore(o, vec2u(p.xy), a);\n  return a * z + vec4f(vec2f(textureDimensions(t)), 0.0, 0.0);\n}",
      // packing and bit operations
      "fn f(v: vec4f) -> vec4f { let p = pack4x8unorm(v); return unpack4x8unorm(reverseBits(p) ^ (p << 3u)); }",
      // overrides size workgroups
      "override BLOCK: u32 = 16;\n@compute @workgroup_size(BLOCK, 4) fn main() {}",
      // frexp and modf give their result structures, per scalar and vector size
      "fn f(x: f32, v: vec3f) -> f32 { let a = frexp(x); let b: vec3<i32> = frexp(v).exp; let c = modf(v);\n"
      "  let d: f32 = modf(x).whole; return a.fract * f32(a.exp + b.z) + c.whole.y + c.fract.x + d; }",
      // storage pointers and the arrays they reach
      "struct S { n: u32, v: array<f32> }\n@group(0) @binding(0) var<storage, read_write> s: S;\n"
      "@group(0) @binding(1) var<storage, read_write> t: array<f32>;\n"
      "fn len(p: ptr<storage, S, read_write>) -> u32 { return arrayLength(&(*p).v); }\n"
      "fn last(p: ptr<storage, array<f32>, read_write>) -> f32 { return (*p)[arrayLength(p) - 1u]; }\n"
      "@compute @workgroup_size(1) fn main() { s.n = len(&s); s.v[0] = last(&t); }",
      // overrides from overrides, override-sized workgroup arrays
      "override a: u32 = 2u; override b = a * 4u + 1u;\nvar<workgroup> w: array<f32, b>;\n"
      "@compute @workgroup_size(b) fn main(@builtin(local_invocation_index) i: u32) { w[i] = f32(a); }",
  };
  // Each source is judged by an EXPECT, so a refused one does not keep the rest from being tried.
  for (const char* src : sources) {
    auto m = translate(src, testing::full_caps());
    // On failure this prints the source and then the place as line:column with the message. The
    // conditional reads error() only when there is no module.
    EXPECT_TRUE(m.has_value()) << src << "\n" << (m ? "" : std::to_string(m.error().line) + ":" +
                                                             std::to_string(m.error().column) + ": " + m.error().message);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
