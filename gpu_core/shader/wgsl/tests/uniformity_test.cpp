// Uniformity of barriers and derivatives per source of a value: function
// variables followed store by store (directly, through `let` pointers and
// through pointer parameters), module-scope variables by address space, and
// workgroupUniformLoad.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

// A compute entry point `main` with `i` (local_invocation_index, differs
// per invocation) and `g` (workgroup_id, uniform), after `decls`.
std::string compute(const std::string& decls, const std::string& body) {
  return decls + "\n@compute @workgroup_size(8)\nfn main(@builtin(local_invocation_index) i: u32, @builtin(workgroup_id) g: vec3u) {\n" +
         body + "\n}\n";
}

// A helper `wide` of `n` u32 parameters `a0`… (and the pointer parameter
// `p` last, where `pointer`), with `body`; and a call of it from `main`
// passing `g.x` (uniform) everywhere but at `arg`, which gets `at_arg`.
std::string wide_function(std::uint32_t n, bool pointer, const std::string& body) {
  std::string f = "fn wide(";
  // Each value parameter brings its own comma, so without the pointer the list ends in `a39: u32,
  // )`; WGSL allows a trailing comma there. With the pointer, `p` follows the `n` values, so a
  // function made with n = 40 has 41 parameters and `p` is the last.
  for (std::uint32_t k = 0; k < n; ++k) f += "a" + std::to_string(k) + ": u32, ";
  if (pointer) f += "p: ptr<function, u32>";
  return f + ") {\n" + body + "\n}";
}
// `arg` counts from 0 while the translator's messages count from 1: wide_call(40, 36, ...)
// replaces the value passed for `a36`, which is reported as argument 37. `n` and the presence of
// `pointer_arg` must match the wide_function of the same row, or the call would have the wrong
// number of arguments and test something other than uniformity.
std::string wide_call(std::uint32_t n, std::uint32_t arg, const std::string& at_arg, const std::string& pointer_arg = "") {
  std::string c = "wide(";
  // `at_arg` is pasted in unchanged. Some rows pass "i " with a trailing space, which gives `i , `
  // in the call: a marker that occurs nowhere earlier in those sources, so position_of can find
  // the argument.
  for (std::uint32_t k = 0; k < n; ++k) c += (k == arg ? at_arg : std::string("g.x")) + ", ";
  return c + pointer_arg + ");";
}

// The 1-based line and column of the first `marker` in `source`.
std::pair<std::uint32_t, std::uint32_t> position_of(const std::string& source, const std::string& marker) {
  // Only the first match counts, so a row's marker must not occur before the fault. `sync();`
  // meets this: the declaration reads `sync() ->`, and the semicolon appears only at the call.
  const std::size_t at = source.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  // A fatal gtest assertion needs a function returning void, so the missing marker is recorded
  // above and the function returns by hand. {0, 0} equals no 1-based position.
  if (at == std::string::npos) return {0, 0};
  std::uint32_t line = 1, column = 1;
  for (std::size_t k = 0; k < at; ++k) {
    if (source[k] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// A refusal is expected at the barrier when the doubtful value is tested in the same function, but
// at the argument when a callee needs that parameter to be uniform: `load(&a, i)` is refused at
// `i`, not at the workgroupUniformLoad inside `load`.
TEST(Uniformity, values_that_may_differ_between_invocations_refuse_the_barriers_they_guard) {
  struct Row {
    const char* what;
    std::string source;
    const char* at;       // where the refusal points
    const char* message;  // a part of it
  };
  const char* flow = "must only be called from uniform control flow";
  // The loop rows depend on the order of stores. In the `for` row the first pass reads 0, but the
  // store of `i` at the end of the body reaches the condition in the next pass. In the `loop` row
  // `x = 0u` ends the body, yet the break leaves before it, while `x` still holds `i`. The row
  // that stores a part writes only `.y` and still expects a test of `v.x` to be non-uniform.
  const std::vector<Row> rows{
      {"private variable", compute("var<private> p: u32;", "  if (p == 0u) { workgroupBarrier(); }"), "workgroupBarrier", flow},
      {"workgroup variable read directly", compute("var<workgroup> w: u32;", "  if (w == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
      {"read_write storage", compute("@group(0) @binding(0) var<storage, read_write> s: u32;", "  if (s == 0u) { storageBarrier(); }"),
       "storageBarrier", flow},
      {"read_write storage through a pointer parameter",
       compute("@group(0) @binding(0) var<storage, read_write> s: u32;\nfn get(p: ptr<storage, u32, read_write>) -> u32 { return *p; }",
               "  if (get(&s) == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
      {"workgroupUniformLoad of a non-uniform element",
       compute("var<workgroup> a: array<u32, 8>;", "  let x = workgroupUniformLoad(&a[i]);"), "&a[i]", "pointer given to 'workgroupUniformLoad' must be uniform"},
      {"function variable stored in one arm",
       compute("", "  var x = 0u;\n  if (i > 2u) { x = 1u; }\n  if (x == 0u) { workgroupBarrier(); }"), "workgroupBarrier", flow},
      {"function variable stored through a pointer parameter",
       compute("fn set(p: ptr<function, u32>, v: u32) { *p = v; }", "  var x = 0u;\n  set(&x, i);\n  if (x == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
      {"function variable stored through a let pointer",
       compute("", "  var x = 0u;\n  let p = &x;\n  *p = i;\n  if (x == 0u) { workgroupBarrier(); }"), "workgroupBarrier", flow},
      {"part of a variable stored through a let pointer",
       compute("", "  var v = vec2u(0u);\n  let p = &v;\n  (*p).y = i;\n  if (v.x == 0u) { workgroupBarrier(); }"), "workgroupBarrier", flow},
      {"store in a later iteration",
       compute("", "  var x = 0u;\n  for (var k = 0u; k < 4u; k++) {\n    if (x == 0u) { workgroupBarrier(); }\n    x = i;\n  }"),
       "workgroupBarrier", flow},
      {"store before a break",
       compute("", "  var x = 0u;\n  loop {\n    x = i;\n    if (g.x == 0u) { break; }\n    x = 0u;\n  }\n  if (x == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
      {"pointer parameter read back",
       compute("fn read(p: ptr<function, u32>) -> u32 { return *p; }", "  var x = i;\n  if (read(&x) == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
      {"private variable through a pointer parameter",
       compute("var<private> q: u32;\nfn read(p: ptr<private, u32>) -> u32 { return *p; }", "  if (read(&q) == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
      {"pointer parameter of a workgroupUniformLoad helper",
       compute("var<workgroup> a: array<u32, 8>;\n"
               "fn load(p: ptr<workgroup, array<u32, 8>>, k: u32) -> u32 { return workgroupUniformLoad(&(*p)[k]); }",
               "  let x = load(&a, i);"),
       "i);", "argument 2 of 'load' must be uniform"},
      {"right side of && under a non-uniform left side",
       compute("fn sync() -> bool { workgroupBarrier(); return true; }", "  let b = i > 2u && sync();"), "sync();", flow},
      {"argument 37 of 40 guarding the callee's barrier",
       compute(wide_function(40, false, "  if (a36 == 0u) { workgroupBarrier(); }"), "  " + wide_call(40, 36, "i ")), "i ,",
       "argument 37 of 'wide' must be uniform"},
      {"argument 201 of 255 guarding the callee's barrier",
       compute(wide_function(255, false, "  if (a200 == 0u) { workgroupBarrier(); }"), "  " + wide_call(255, 200, "i ")), "i ,",
       "argument 201 of 'wide' must be uniform"},
      {"pointer argument past the 31st stored with a non-uniform argument",
       compute(wide_function(40, true, "  *p = a39;"), "  var x = 0u;\n  " + wide_call(40, 39, "i", "&x") +
                                                           "\n  if (x == 0u) { workgroupBarrier(); }"),
       "workgroupBarrier", flow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = translate(row.source, testing::full_caps());
    // An accepted program has no error to read, so the row is reported and left; `continue`
    // instead of a fatal assertion lets the remaining rows run.
    if (m.has_value()) {
      ADD_FAILURE() << "accepted:\n" << row.source;
      continue;
    }
    const Diagnostic& d = m.error();
    EXPECT_EQ(d.kind, DiagnosticKind::Validation) << d.message;
    EXPECT_NE(d.message.find(row.message), std::string::npos) << d.message;
    const auto [line, column] = position_of(row.source, row.at);
    EXPECT_EQ(d.line, line) << d.message;
    EXPECT_EQ(d.column, column) << d.message;
  }
}

TEST(Uniformity, values_every_invocation_shares_allow_the_barriers_they_guard) {
  struct Row {
    const char* what;
    std::string source;
  };
  // Many rows are near twins of refused ones, so an analysis that merely refuses more would fail
  // here. `x = i; x = 0u;` needs the last store to replace the earlier one. The `for` row declares
  // `x` inside the body, so the final `x = i` cannot reach the next pass. In the wide rows the
  // non-uniform argument sits beside the one that matters: `a37` gets `i` while `a36` guards the
  // barrier, which fails if neighbouring parameters are confused.
  const std::vector<Row> rows{
      {"uniform buffer", compute("@group(0) @binding(0) var<uniform> u: u32;", "  if (u == 0u) { workgroupBarrier(); }")},
      {"read-only storage", compute("@group(0) @binding(0) var<storage, read> s: u32;", "  if (s == 0u) { workgroupBarrier(); }")},
      {"workgroupUniformLoad", compute("var<workgroup> w: u32;", "  if (workgroupUniformLoad(&w) == 0u) { workgroupBarrier(); }")},
      {"workgroupUniformLoad of a uniform element",
       compute("var<workgroup> a: array<u32, 8>;", "  if (workgroupUniformLoad(&a[g.x % 8u]) == 0u) { workgroupBarrier(); }")},
      {"workgroupUniformLoad helper",
       compute("var<workgroup> w: u32;\nfn load(p: ptr<workgroup, u32>) -> u32 { return workgroupUniformLoad(p); }",
               "  if (load(&w) == 0u) { workgroupBarrier(); }")},
      {"function variable overwritten with a uniform value", compute("", "  var x = i;\n  x = 0u;\n  if (x == 0u) { workgroupBarrier(); }")},
      {"function variable stored under uniform control",
       compute("", "  var x = 0u;\n  if (g.x == 0u) { x = 1u; }\n  if (x == 1u) { workgroupBarrier(); }")},
      {"uniform store through a pointer parameter",
       compute("fn reset(p: ptr<function, u32>) { *p = 0u; }", "  var x = i;\n  reset(&x);\n  if (x == 0u) { workgroupBarrier(); }")},
      {"pointer parameter the callee only reads",
       compute("fn read(p: ptr<function, u32>) -> u32 { return *p; }", "  var x = g.x;\n  if (read(&x) == 0u) { workgroupBarrier(); }")},
      {"uniform store through a let pointer", compute("", "  var x = i;\n  let p = &x;\n  *p = 3u;\n  if (x == 3u) { workgroupBarrier(); }")},
      {"non-uniform value of another variable", compute("", "  var x = i;\n  var y = g.x;\n  x += 1u;\n  if (y == 0u) { workgroupBarrier(); }")},
      {"loop variable reset each iteration",
       compute("", "  for (var k = 0u; k < 4u; k++) {\n    var x = 0u;\n    if (x == 0u) { workgroupBarrier(); }\n    x = i;\n  }")},
      // Parameters past the 31st are followed as the first ones are, up to
      // the 255 a function may have.
      {"uniform argument 37 of 40 guarding the callee's barrier, a non-uniform one beside it",
       compute(wide_function(40, false, "  if (a36 == 0u) { workgroupBarrier(); }"), "  " + wide_call(40, 37, "i"))},
      {"uniform argument 201 of 255 guarding the callee's barrier",
       compute(wide_function(255, false, "  if (a200 == 0u && a254 == 1u) { workgroupBarrier(); }"), "  " + wide_call(255, 3, "i"))},
      {"pointer argument past the 31st stored with a uniform argument",
       compute(wide_function(40, true, "  *p = a38;"), "  var x = i;\n  " + wide_call(40, 39, "i", "&x") +
                                                           "\n  if (x == 0u) { workgroupBarrier(); }")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto m = translate(row.source, testing::full_caps());
    // The streamed operands are evaluated only when the expectation fails, so error() is not
    // called on an accepted program.
    EXPECT_TRUE(m.has_value()) << row.source << "\n" << m.error().line << ":" << m.error().column << ": " << m.error().message;
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
