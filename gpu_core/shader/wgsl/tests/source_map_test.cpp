// A translator error in linked text names the module the author wrote, at
// that module's line and column.

#include <gtest/gtest.h>

#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

TEST(SourceMap, an_error_in_an_imported_module_names_that_module_and_line) {
  shader::ModuleSet set;
  set.add("main.wesl",
          "import package::util::color::tint;\n"
          "\n"
          "@fragment\n"
          "fn fs() -> @location(0) vec4f {\n"
          "  return vec4f(tint(0.5), 1.0);\n"
          "}\n");
  set.add("util/color.wesl",
          "// Colour helpers.\n"
          "const SCALE: f32 = 2.0;\n"
          "\n"
          "fn tint(x: f32) -> vec3f {\n"
          "    let k: u32 = x * SCALE;\n"
          "    return vec3f(f32(k));\n"
          "}\n");
  auto linked = set.link_mapped("main.wesl", {});
  ASSERT_TRUE(linked.has_value()) << linked.error().text();
  EXPECT_EQ(linked->wgsl, *set.link("main.wesl", {}));
  auto m = translate(linked->wgsl, DeviceCaps{});
  ASSERT_FALSE(m.has_value());
  ASSERT_TRUE(m.error().has_span);
  const auto at = linked->map.locate(m.error().span.offset);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->text(), "util/color.wesl:5:18") << m.error().message;

  // A position in the root module maps to the root.
  const auto fs = linked->map.locate(static_cast<std::uint32_t>(linked->wgsl.find("fn fs")));
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ(fs->text(), "main.wesl:4:1");
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
