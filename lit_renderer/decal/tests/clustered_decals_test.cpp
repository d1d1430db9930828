/*
 * Checks the CPU side of clustered decals without an app or a GPU: source lists go in, and dense
 * records, texture indices and an entity-to-record map come out. Decals come first in the record
 * array and light textures follow, all drawing on one shared texture table. The same output then
 * feeds the upload, which adds a placeholder when it is empty, and the lookup that gives decal
 * entities their object indices. A last test links and translates the shader to compare its struct
 * layout with the host record.
 */
#include "kelvo/lit_renderer/decal/clustered_decals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/lights/light_shader_limits.hpp"
#include "kelvo/lit_renderer/shaders/pbr_layout_check.hpp"

namespace kelvo::lit_renderer {
namespace {

// A weak handle with no asset behind it: only its identity matters here, and two calls with the
// same number name the same image, which is how the tests provoke sharing.
fw::Handle<fw::Image> image(std::uint32_t i) { return fw::Handle<fw::Image>::weak(fw::AssetIndex{i, 0}); }
fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

// Holds the four source lists of one extraction. The sources point at components owned by the
// test, so those must outlive the call to extract.
struct Frame {
  std::vector<DecalSource<fw::ClusteredDecal>> decals;
  std::vector<DecalSource<fw::SpotLightTexture>> spots;
  std::vector<DecalSource<fw::PointLightTexture>> points;
  std::vector<DecalSource<fw::DirectionalLightTexture>> directionals;
  // The warned flag belongs to the caller, so a test can see afterwards whether extraction raised
  // it.
  RenderClusteredDecals extract(std::atomic<bool>& warned) const {
    RenderClusteredDecals out;
    out.decal_count = 99;  // stale state is cleared
    out.decals.resize(3);
    extract_clustered_decals({decals, spots, points, directionals}, out, warned);
    return out;
  }
};

TEST(ClusteredDecals, nothing_uploads_one_placeholder_and_indexes_nothing) {
  std::atomic<bool> warned{false};
  const RenderClusteredDecals out = Frame{}.extract(warned);
  EXPECT_EQ(out.decal_count, 0u);
  EXPECT_TRUE(out.decals.empty());
  EXPECT_TRUE(out.decal_indices.empty());
  const auto upload = clustered_decal_upload(out);
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].local_from_world, fw::Mat4::IDENTITY);
  // The placeholder holds 0 here, whereas a real record marks an absent texture with -1.
  EXPECT_EQ(upload[0].base_color_texture_index, 0);
  EXPECT_EQ(upload[0].emissive_texture_index, 0);
  EXPECT_EQ(upload[0].bounding_sphere_radius, 0.0f);
  const fw::Entity some[] = {entity(1)};
  // The entity is absent from decal_indices, so it is left out of the result instead of getting a
  // default index.
  EXPECT_TRUE(clustered_decal_object_indices(some, out).empty());
}

TEST(ClusteredDecals, visible_decals_then_light_textures_share_dense_first_use_texture_indices) {
  // The fields are base colour, normal map, metallic-roughness and emissive images, then the tag.
  // Images 7, 3 and 5 recur across decals and the spot light to exercise sharing.
  fw::ClusteredDecal a{image(7), std::nullopt, image(3), std::nullopt, 42};
  fw::ClusteredDecal hidden{image(9), image(9), std::nullopt, std::nullopt, 1};
  fw::ClusteredDecal b{image(7), image(5), std::nullopt, image(3), 43};
  fw::SpotLightTexture spot{image(5)};
  fw::PointLightTexture point{image(11), fw::CubemapLayout::SequenceVertical};
  fw::DirectionalLightTexture flat{image(12), false}, tiled{image(12), true};
  // Scale 2 along x and a move to (1, 2, 3); the radius and inverse checked below follow from
  // these numbers.
  const fw::Affine3A scaled = fw::Affine3A::from_scale_rotation_translation({2, 1, 1}, fw::Quat::IDENTITY, {1, 2, 3});
  Frame f;
  // Only the first and last sources get records. The second is invisible and the third has no
  // entity to index it by, and neither leaves a gap in the numbering.
  f.decals = {{entity(1), &a, scaled, true}, {entity(2), &hidden, scaled, false}, {std::nullopt, &a, scaled, true},
              {entity(3), &b, fw::Affine3A::IDENTITY, true}};
  f.spots = {{entity(4), &spot, fw::Affine3A::IDENTITY, true}};
  f.points = {{entity(5), &point, fw::Affine3A::IDENTITY, true}};
  // Both lights use image 12 and differ only in the tiled flag, so they share one texture index
  // but still get a record each.
  f.directionals = {{entity(6), &flat, fw::Affine3A::IDENTITY, true}, {entity(7), &tiled, fw::Affine3A::IDENTITY, true}};
  std::atomic<bool> warned{false};
  const RenderClusteredDecals out = f.extract(warned);
  // Two decals, one spot, one point and two directional lights make six records, while decal_count
  // covers just the two decals.
  ASSERT_EQ(out.decals.size(), 6u);
  EXPECT_EQ(out.decal_count, 2u);
  // Images 7, 3, 5, 11, 12 in first-use order; the hidden decal's 9 never gets one.
  ASSERT_EQ(out.textures.size(), 5u);
  EXPECT_EQ(out.textures[0], image(7).id());
  EXPECT_EQ(out.textures[1], image(3).id());
  EXPECT_EQ(out.textures[2], image(5).id());
  EXPECT_EQ(out.textures[3], image(11).id());
  EXPECT_EQ(out.texture_indices.count(image(9).id()), 0u);
  const ClusteredDecalRecord& r0 = out.decals[0];
  EXPECT_EQ(r0.base_color_texture_index, 0);
  EXPECT_EQ(r0.normal_map_texture_index, -1);
  EXPECT_EQ(r0.metallic_roughness_texture_index, 1);
  EXPECT_EQ(r0.tag, 42u);
  // The length of the scale (2, 1, 1): the square root of 4 + 1 + 1.
  EXPECT_FLOAT_EQ(r0.bounding_sphere_radius, std::sqrt(6.0f));
  EXPECT_FLOAT_EQ(r0.world_position.y, 2.0f);
  // World x is 2 * local + 1, so local x is 0.5 * world - 0.5: the first number sits in the x axis
  // and the second in the translation column.
  EXPECT_FLOAT_EQ(r0.local_from_world.x_axis.x, 0.5f);
  EXPECT_FLOAT_EQ(r0.local_from_world.w_axis.x, -0.5f);
  const ClusteredDecalRecord& r1 = out.decals[1];
  EXPECT_EQ(r1.base_color_texture_index, 0);  // shared with the first decal
  EXPECT_EQ(r1.normal_map_texture_index, 2);
  EXPECT_EQ(r1.emissive_texture_index, 1);
  // Light textures: the image as base colour only, and their tags.
  EXPECT_EQ(out.decals[2].base_color_texture_index, 2);
  EXPECT_EQ(out.decals[2].normal_map_texture_index, -1);
  EXPECT_EQ(out.decals[2].tag, 0u);
  EXPECT_EQ(out.decals[3].tag, static_cast<std::uint32_t>(fw::CubemapLayout::SequenceVertical));
  EXPECT_EQ(out.decals[4].tag, 0u);
  EXPECT_EQ(out.decals[5].tag, 1u);
  EXPECT_EQ(out.decals[5].base_color_texture_index, 4);
  EXPECT_EQ(out.decal_indices.at(entity(3)), 1u);
  // Light entities share the index map with decals; the last light holds the last of the six
  // records.
  EXPECT_EQ(out.decal_indices.at(entity(7)), 5u);
  EXPECT_EQ(out.decal_indices.count(entity(2)), 0u);
  EXPECT_EQ(clustered_decal_upload(out).size(), 6u);
  // Only decal entities with a record join the clusterable objects.
  const fw::Entity carriers[] = {entity(1), entity(2), entity(3)};
  // The result keeps the carriers' order and drops entity 2, which has no record, so entity 3
  // comes second with record 1.
  const auto objects = clustered_decal_object_indices(carriers, out);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1], (std::pair{entity(3), 1u}));
  EXPECT_FALSE(warned.load());
}

// A singular transform has no inverse; its NaN matrix would give NaN
// cluster bounds. The decal is skipped and the warning comes once.
TEST(ClusteredDecals, a_decal_with_a_singular_transform_gets_no_record_and_warns_once) {
  fw::ClusteredDecal d{image(1), std::nullopt, std::nullopt, std::nullopt, 0};
  // A y scale of 0 flattens space to a plane, so the determinant is 0.
  const fw::Affine3A flat = fw::Affine3A::from_scale_rotation_translation({1, 0, 1}, fw::Quat::IDENTITY, {0, 0, 0});
  Frame f;
  // Flat decals stand on both sides of the good one, which must still get record 0: a skipped
  // source uses up no index.
  f.decals = {{entity(1), &d, flat, true}, {entity(2), &d, fw::Affine3A::IDENTITY, true}, {entity(3), &d, flat, true}};
  std::atomic<bool> warned{false};
  const RenderClusteredDecals out = f.extract(warned);
  ASSERT_EQ(out.decals.size(), 1u);
  EXPECT_EQ(out.decal_indices.count(entity(1)), 0u);
  EXPECT_EQ(out.decal_indices.at(entity(2)), 0u);
  EXPECT_TRUE(warned.load());
  ClusteredDecalRecord r;
  // The placement function reports failure by its return value. The second case has an invertible
  // scale and rotation but a NaN position, so testing the determinant alone would let it through.
  EXPECT_FALSE(clustered_decal_placement(flat, r));
  const float nan = std::nanf("");
  EXPECT_FALSE(clustered_decal_placement(fw::Affine3A::from_translation({nan, 0, 0}), r));
}

// The host record is the shader's ClusteredDecal, member by member.
TEST(ClusteredDecals, host_record_matches_the_shader_struct) {
  auto set = pbr_check_module_set();
  gpu_core::shader::ShaderDefs defs;
  // The light limits must be among the definitions before linking, because link receives them and
  // the translator sees only the linked source.
  configure_light_shader_limits(defs);
  auto linked = set.link("volmar_pbr", "render/mesh_view_types.wesl", defs);
  ASSERT_TRUE(linked.has_value()) << linked.error().text();
  auto m = gpu_core::wgsl::translate(*linked, gpu_core::wgsl::DeviceCaps{});
  ASSERT_TRUE(m.has_value()) << m.error().message;
  const gpu_core::wgsl::StructInfo* info = nullptr;
  for (const auto& s : m->structs) {
    if (s.name == "ClusteredDecal") info = s.type->structure;
  }
  ASSERT_NE(info, nullptr);
  // Equal sizes matter besides equal offsets: the records form an array, so a different stride
  // would shift each record after the first.
  EXPECT_EQ(info->size, sizeof(ClusteredDecalRecord));
  struct Field {
    const char* name;
    std::size_t offset;
  };
  for (const Field& f : {Field{"local_from_world", offsetof(ClusteredDecalRecord, local_from_world)},
                         Field{"base_color_texture_index", offsetof(ClusteredDecalRecord, base_color_texture_index)},
                         Field{"emissive_texture_index", offsetof(ClusteredDecalRecord, emissive_texture_index)},
                         Field{"world_position", offsetof(ClusteredDecalRecord, world_position)},
                         Field{"bounding_sphere_radius", offsetof(ClusteredDecalRecord, bounding_sphere_radius)},
                         Field{"tag", offsetof(ClusteredDecalRecord, tag)}, Field{"pad_c", offsetof(ClusteredDecalRecord, pad_c)}}) {
    const int i = info->find(f.name);
    // A missing member gives a negative index; stopping here keeps it from being cast to a huge
    // unsigned one on the next line.
    ASSERT_GE(i, 0) << f.name;
    EXPECT_EQ(info->members[static_cast<std::size_t>(i)].offset, f.offset) << f.name;
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
