// Every shader source the project holds, linked in each of its variants,
// must translate. New sources are picked up by the folder walk.

#include <gtest/gtest.h>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "shader_sources.hpp"

namespace kelvo::gpu_core::wgsl {
namespace {

TEST(Corpus, every_variant_of_every_shader_translates) {
  const auto variants = testing::all_variants();
  ASSERT_GE(variants.size(), 20u);
  for (const auto& v : variants) {
    SCOPED_TRACE(v.label);
    ASSERT_FALSE(v.wgsl.empty());
    auto m = translate(v.wgsl, testing::full_caps());
    EXPECT_TRUE(m.has_value()) << (m ? "" : std::to_string(m.error().line) + ":" + std::to_string(m.error().column) +
                                                ": " + m.error().message + "\n" + v.wgsl);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::wgsl
