// The generated weapon models read back: named attachment nodes, the
// magazine's one child, the detail extra, and the same bytes every run.

#include "kelvo/tools/weapon_assets/weapon_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace kelvo::tools::weapon_assets {
namespace {

// A failed load is recorded with EXPECT because ASSERT's bare return does not compile in a
// function returning a value, so the caller still gets whatever was parsed.
tinygltf::Model read(const std::string& bytes) {
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string error, warning;
  const bool ok = loader.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<unsigned int>(bytes.size()));
  EXPECT_TRUE(ok) << error;
  return model;
}

TEST(WeaponAssets, every_model_holds_the_four_attachments_and_a_magazine_with_one_child) {
  for (const std::string_view id : PROP_IDS) {
    for (const bool detail : {false, true}) {
      // The detail variant is requested only for ids also in ROSTER_IDS; the other props are
      // checked plain.
      if (detail && std::find(ROSTER_IDS.begin(), ROSTER_IDS.end(), id) == ROSTER_IDS.end()) continue;
      const std::string bytes = weapon_glb(id, detail);
      ASSERT_FALSE(bytes.empty()) << id;
      EXPECT_EQ(bytes.substr(0, 4), "glTF");
      const tinygltf::Model m = read(bytes);
      ASSERT_EQ(m.scenes.size(), 1u);
      std::set<std::string> names;
      for (const auto& n : m.nodes) names.insert(n.name);
      for (const char* want : {"muzzle", "aim-sight", "support-hand", "magazine"}) EXPECT_TRUE(names.count(want)) << id << want;
      // A set holds each name once, so count is 0 or 1: this tests presence, and the plain model
      // must lack the node.
      EXPECT_EQ(names.count("detail-sight"), detail ? 1u : 0u) << id;
      // This loop alone would pass on a model without a magazine; the name check above covers that
      // case.
      for (const auto& n : m.nodes) {
        if (n.name == "magazine") {
          EXPECT_EQ(n.children.size(), 1u) << id;
        }
      }
    }
  }
  // Equal arguments must give equal bytes within one process, while the detail flag must change
  // them.
  EXPECT_EQ(weapon_glb("cedar", false), weapon_glb("cedar", false));
  EXPECT_NE(weapon_glb("cedar", false), weapon_glb("cedar", true));
  EXPECT_EQ(weapon_file_name("cedar", true), "weapon-cedar-detail.glb");
}

}  // namespace
}  // namespace kelvo::tools::weapon_assets
