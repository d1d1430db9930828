/*
 * Checks how modules grouped into named libraries find each other when linked. Each test registers
 * small sources in a ModuleSet, links one root and compares fragments of the output or the exact
 * error text. The first three tests start from the same two-library fixture, in which one file
 * path exists in three places, so a lookup in the wrong library would show up as a missing name or
 * a different function.
 */
#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"

namespace kelvo::gpu_core::shader {
namespace {

// Two libraries that both hold "render/utils.wesl", and an own package that
// uses both: `package::` always means the module's own library.
ModuleSet two_libraries() {
  // The three files at render/utils.wesl declare differently named functions, so the output tells
  // which one a path reached. An add() without a library name registers into the own package.
  ModuleSet set;
  set.add("volmar_render", "maths.wesl", "const PI: f32 = 3.14159;\nfn twice(x: f32) -> f32 { return x * 2.0; }\n");
  set.add("volmar_render", "render/utils.wesl",
          "import package::maths::twice;\nfn render_scale(x: f32) -> f32 { return twice(x); }\n");
  set.add("volmar_pbr", "render/utils.wesl",
          "import package::render::pbr_types::Material;\nimport volmar_render::maths::PI;\n"
          "fn pbr_scale(m: Material) -> f32 { return m.k * PI; }\n");
  set.add("volmar_pbr", "render/pbr_types.wesl", "struct Material { k: f32 }\n");
  set.add("render/utils.wesl", "fn own_scale(x: f32) -> f32 { return x; }\n");
  return set;
}

// Covers three ways to name a declaration: importing the item, importing its module and writing
// `utils::render_scale`, and spelling the full path without an import. All of them come out as the
// bare name in the output.
TEST(LibraryImports, package_means_the_own_library_and_library_names_reach_across) {
  ModuleSet set = two_libraries();
  set.add("main.wesl",
          "import volmar_pbr::render::utils::pbr_scale;\n"
          "import volmar_render::render::utils;\n"
          "import package::render::utils::own_scale;\n"
          "fn main() -> f32 {\n"
          "  let m = volmar_pbr::render::pbr_types::Material(1.0);\n"
          "  return pbr_scale(m) + utils::render_scale(own_scale(volmar_render::maths::PI));\n"
          "}\n");
  auto out = set.link("main.wesl", {});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  for (const char* expected : {"fn pbr_scale(m: Material) -> f32 { return m.k * PI; }", "struct Material { k: f32 }",
                               "fn render_scale(x: f32) -> f32 { return twice(x); }",
                               "fn own_scale(x: f32) -> f32 { return x; }", "const PI: f32 = 3.14159;",
                               "return pbr_scale(m) + render_scale(own_scale(PI));", "let m = Material(1.0);"}) {
    EXPECT_NE(out->find(expected), std::string::npos) << expected << "\n" << *out;
  }
  // The shared constant is emitted once, whichever path named it.
  EXPECT_EQ(out->find("const PI"), out->rfind("const PI"));
}

TEST(LibraryImports, a_library_module_links_as_root) {
  const ModuleSet set = two_libraries();
  EXPECT_TRUE(set.has_library("volmar_pbr"));
  EXPECT_FALSE(set.has_library("volmar_core_pipeline"));
  EXPECT_TRUE(set.contains("volmar_pbr", "render/pbr_types.wesl"));
  // Without a library name the lookup is confined to the own package, and pbr_types.wesl is
  // registered only in volmar_pbr.
  EXPECT_FALSE(set.contains("render/pbr_types.wesl"));
  auto out = set.link("volmar_pbr", "render/utils.wesl", {});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // Material is reached through `package::` inside volmar_pbr, so finding it shows that the prefix
  // follows the root's library.
  EXPECT_NE(out->find("struct Material"), std::string::npos);
  auto missing = set.link("volmar_pbr", "render/none.wesl", {});
  ASSERT_FALSE(missing.has_value());
  // A missing root has no import to point at, so the position is 1:1 and the file name carries the
  // library as its first part.
  EXPECT_EQ(missing.error().text(), "volmar_pbr/render/none.wesl:1:1: error: module 'volmar_pbr::render::none' is not registered");
}

// Unknown libraries and modules are reported where they are written.
TEST(LibraryImports, unknown_libraries_are_errors_at_their_place) {
  ModuleSet set = two_libraries();
  struct Case {
    std::string source;
    std::string error;
  };
  // Columns are 1-based and point at the start of the path: two spaces, `return` and two more
  // spaces put the second path at column 11. The third case names a module that exists in
  // volmar_pbr but not in volmar_render, so libraries are not searched on each other's behalf.
  const std::vector<Case> cases = {
      {"fn a() {}\nimport volmar_core_pipeline::fullscreen::vertex;\n",
       "check.wesl:2:8: error: unknown library 'volmar_core_pipeline' in import path volmar_core_pipeline::fullscreen::vertex"},
      {"fn f() -> f32 {\n  return  volmar_prb::maths::PI;\n}\n",
       "check.wesl:2:11: error: unknown library or module 'volmar_prb' in path volmar_prb::maths::PI"},
      {"import volmar_render::render::pbr_types::Material;\n",
       "check.wesl:1:8: error: module 'volmar_render::render::pbr_types' not found (imported as "
       "volmar_render::render::pbr_types::Material)"},
  };
  for (const Case& c : cases) {
    // Adding the same path again replaces the earlier source, so each case links only its own
    // text.
    set.add("check.wesl", c.source);
    auto out = set.link("check.wesl", {});
    ASSERT_FALSE(out.has_value()) << c.source;
    EXPECT_EQ(out.error().text(), c.error);
  }
  // Inside a library the error names the library's file.
  set.add("volmar_pbr", "bad.wesl", "import nowhere::x::y;\n");
  auto out = set.link("volmar_pbr", "bad.wesl", {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "volmar_pbr/bad.wesl:1:8: error: unknown library 'nowhere' in import path nowhere::x::y");
}

// A declaration pulled in from another module keeps what its attributes
// name: the definition constant and a library's own constant are emitted.
TEST(LibraryImports, attributes_of_imported_declarations_are_bound) {
  ModuleSet set;
  set.add("lib", "bindings.wesl",
          "import constants::GROUP;\nimport package::slots::SLOT;\n"
          "@group(GROUP) @binding(SLOT) var<uniform> data: vec4<f32>;\n");
  set.add("lib", "slots.wesl", "const SLOT: u32 = 7u;\n");
  set.add("main.wesl", "import lib::bindings::data;\n@fragment fn main() -> @location(0) vec4<f32> { return data; }\n");
  // The attributes keep the names GROUP and SLOT, so both constants must be emitted for the output
  // to be valid. GROUP comes from the definitions passed here, SLOT from the library's own slots
  // module.
  auto out = set.link("main.wesl", {{"GROUP", ShaderDefValue::uint32(3)}});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  for (const char* expected : {"@group(GROUP) @binding(SLOT) var<uniform> data: vec4<f32>;", "const GROUP = 3u;",
                               "const SLOT: u32 = 7u;"}) {
    EXPECT_NE(out->find(expected), std::string::npos) << expected << "\n" << *out;
  }
}

TEST(LibraryImports, reserved_library_names_stop) {
  ModuleSet set;
  // The first three words already have a meaning at the start of a path, and the last two are not
  // valid identifiers, so none could be written as a library prefix.
  for (const char* name : {"package", "super", "constants", "", "9lives", "a-b"}) {
    EXPECT_FATAL(set.add(name, "m.wesl", "fn f() {}\n"),
                 std::string("shader library name '") + name + "' is not allowed");
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::shader
