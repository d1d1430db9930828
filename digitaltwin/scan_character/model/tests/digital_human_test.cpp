/*
 * Checks the two lookups of DigitalHuman: from a mesh slot to its source record, with and without
 * part names, and from bone names to indices. Both work on small hand-made lists with duplicate
 * and absent names.
 */
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"

#include <gtest/gtest.h>

namespace kelvo::digitaltwin::scan_character {
namespace {

TEST(DigitalHuman, mesh_slots_resolve_by_part_name_or_by_the_one_body_file) {
  DigitalHuman h;
  h.sources = {{"notes.txt", "a"}, {"body.drmesh", "b"}, {"skin.drmesh", "c"}};
  EXPECT_EQ(h.mesh_source(0), nullptr) << "two .drmesh files name no slot 0";
  h.sources.pop_back();
  // A null result must stop the test here, because the next line dereferences it.
  ASSERT_NE(h.mesh_source(0), nullptr);
  EXPECT_EQ(h.mesh_source(0)->sha256, "b");
  EXPECT_EQ(h.mesh_source(1), nullptr);
  h.sources = {{"notes.txt", "a"}};
  EXPECT_EQ(h.mesh_source(0), nullptr);

  h.sources = {{"eyes", "e"}, {"body", "b1"}, {"body", "b2"}, {"skin", "s"}};
  // Setting the part list turns the suffix rule off. Its order differs from that of the sources,
  // so slot 0 must be found by name.
  h.mesh_parts = std::vector<std::string>{"body", "eyes", "skin", "teeth"};
  EXPECT_EQ(h.mesh_source(0)->sha256, "b1") << "the first record of the part's name";
  EXPECT_EQ(h.mesh_source(1)->sha256, "e");
  EXPECT_EQ(h.mesh_source(2)->sha256, "s");
  EXPECT_EQ(h.mesh_source(3), nullptr) << "no record of that name";
  EXPECT_EQ(h.mesh_source(4), nullptr) << "past the part list";
}

TEST(DigitalHuman, bone_indices_come_from_the_name_index) {
  DigitalHuman h;
  h.bones = {{"root", std::nullopt}, {"chest", 0}, {"neck", 1}, {"head", 2}, {"head", 3}};
  // bone_indices reads only the map, so this call has to follow the filling of the bone list.
  h.index_bone_names();
  const auto found = h.bone_indices(std::array<std::string_view, 3>{"head", "Head", "chest"});
  EXPECT_EQ(found[0], 3u) << "the first bone of a name";
  EXPECT_EQ(found[1], std::nullopt) << "names match exactly";
  EXPECT_EQ(found[2], 1u);
}

}  // namespace
}  // namespace kelvo::digitaltwin::scan_character
