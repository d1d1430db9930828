#include "kelvo/render_passes/mip_generation/mip_generation.hpp"

#include <gtest/gtest.h>

namespace kelvo::render_passes {
namespace {

TEST(MipGenerationLayout, placeholder) { EXPECT_EQ(mip_generation_formats().size(), 21u); }

}  // namespace
}  // namespace kelvo::render_passes
