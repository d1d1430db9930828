#include "kelvo/lit_renderer/shaders/mesh_layout_check.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;

// Seeded random keys and meshes at storage limits 0, 3, 4, 5 and 6: the
// host's view and mesh layouts hold exactly what the mesh library declares.
TEST(MeshLayoutAgreement, random_keys_and_meshes_agree_at_every_storage_limit) {
  const auto set = mesh_check_module_set();
  const auto cases = mesh_layout_check_cases(20261227u, 12);
  ASSERT_EQ(cases.size(), 60u);
  for (const auto& c : cases) {
    for (const std::string& m : mesh_layout_mismatches(set, c)) ADD_FAILURE() << m;
  }
}

// The corners the random cases may miss: nothing on, everything on, and a
// lightmapped draw (whose lightmap bindings come from lightmap.wesl).
TEST(MeshLayoutAgreement, empty_and_full_keys_agree_in_both_modes) {
  const auto set = mesh_check_module_set();
  const std::uint64_t all = K::TONEMAP_IN_SHADER | K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::DEFERRED_PREPASS |
                      K::MOTION_VECTOR_PREPASS | K::ENVIRONMENT_MAP | K::SCREEN_SPACE_AMBIENT_OCCLUSION |
                      K::VIEW_TRANSMISSION_TEXTURE | K::IRRADIANCE_VOLUME | K::SCREEN_SPACE_REFLECTIONS |
                      K::OIT_ENABLED | K::DISTANCE_FOG | K::ATMOSPHERE | K::CONTACT_SHADOWS | K::MORPH_TARGETS;
  for (std::uint32_t storage : {0u, 3u, 4u, 5u, 6u}) {
    for (bool arrays : {false, true}) {
      for (bool skinned : {false, true}) {
        for (std::uint64_t bits : {std::uint64_t{3} << 60, std::uint64_t{all | (2ull << 25) | (3ull << 60)},
                                   std::uint64_t{K::LIGHTMAPPED | K::LIGHTMAP_BICUBIC_SAMPLING | (3ull << 60)}}) {
          const MeshLayoutCheckCase c{storage, arrays, skinned, K{bits}};
          for (const std::string& m : mesh_layout_mismatches(set, c)) ADD_FAILURE() << m;
        }
      }
    }
  }
}

// A check that cannot fail checks nothing: the visibility ranges bound in
// the other form than the shader declares must be reported, at every limit.
TEST(MeshLayoutAgreement, a_wrong_visibility_range_form_is_caught) {
  const auto set = mesh_check_module_set();
  for (std::uint32_t storage : {0u, 3u, 4u, 5u, 6u}) {
    const MeshLayoutCheckCase c{storage, false, false, K{3ull << 60}};
    const auto found = mesh_layout_mismatches(set, c, true);
    ASSERT_EQ(found.size(), 1u) << storage;
    EXPECT_NE(found[0].find("0/14"), std::string::npos) << found[0];
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
