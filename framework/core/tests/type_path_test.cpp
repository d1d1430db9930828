/*
 * Checks the names given to types and the ids hashed from them, both for derived names and for
 * fixed ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/type_path.hpp"

namespace game::view {
struct ColorGrading {};
// The fixed path replaces the real namespace in the name and the id, so both stay the same if the
// struct moves.
FW_TYPE_PATH(ColorGrading, "volmar_render::view::ColorGrading")
template <class T>
struct Wrapper {};
}  // namespace game::view

namespace {

TEST(TypePath, compiler_names_fixed_paths_and_ids) {
  EXPECT_EQ(fw::type_path<game::view::ColorGrading>(), "volmar_render::view::ColorGrading");
  EXPECT_EQ(fw::type_path<game::view::Wrapper<int>>(), "game::view::Wrapper<int>");
  EXPECT_EQ(fw::type_path<float>(), "f32");
  EXPECT_EQ(fw::type_path<std::uint32_t>(), "u32");
  EXPECT_EQ(fw::type_path<std::string>(), "std::string");
  EXPECT_EQ(fw::TypeId::of<game::view::ColorGrading>(),
            fw::TypeId(fw::hash_fnv1a64("volmar_render::view::ColorGrading")));
  EXPECT_NE(fw::TypeId::of<int>(), fw::TypeId::of<float>());
}

}  // namespace
