/*
 * Checks how a view's settings become its mesh pipeline key bits, and how a cache of those keys
 * decides which views to report as changed. The first two tests call view_mesh_pipeline_key
 * directly on a ViewKeySource built by camera() and compare single fields or bits of the result.
 * The last two go through check_view_keys, which works on a MeshViewKeyCache that the caller keeps
 * between calls. In the cache test the calls therefore depend on their order, each one being
 * compared with the keys left by the one before.
 */
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"

namespace kelvo::lit_renderer {
namespace {

using K = MeshPipelineKey;
using render::Tonemapping;

render::RetainedViewEntity view_of(std::uint32_t index) {
  return render::RetainedViewEntity{fw::Entity::from_raw(index, 1), std::nullopt, 0};
}

ViewKeySource camera(std::uint32_t index = 1) {
  ViewKeySource v;
  v.view = view_of(index);
  v.has_extracted_camera = true;
  return v;
}

TEST(ViewKeyCache, tonemapping_in_the_shader_only_without_hdr) {
  struct Row {
    std::optional<Tonemapping> tonemapping;
    bool hdr, camera, dither;
    // Expected TONEMAP_IN_SHADER and DEBAND_DITHER. Dithering needs both the request and shader
    // tonemapping: the None row asks for dither and still expects neither bit.
    bool bit0, bit1;
    unsigned method;
  };
  // Linear expects method 0, the same value as no tonemapping at all, so the method field alone
  // cannot tell them apart; only TONEMAP_IN_SHADER does.
  const Row rows[] = {
      {Tonemapping::TonyMcMapface, true, true, true, false, false, 0},
      {Tonemapping::TonyMcMapface, false, true, true, true, true, 6},
      {Tonemapping::TonyMcMapface, false, true, false, true, false, 6},
      {Tonemapping::TonyMcMapface, true, false, false, true, false, 6},  // no camera: HDR does not matter
      {Tonemapping::None, false, true, true, false, false, 0},
      {std::nullopt, false, true, true, false, false, 0},
      {Tonemapping::Linear, false, true, false, true, false, 0},
      {Tonemapping::KhronosPbrNeutral, false, true, false, true, false, 8},
  };
  for (const Row& r : rows) {
    ViewKeySource v = camera();
    v.tonemapping = r.tonemapping;
    v.hdr = r.hdr;
    v.has_extracted_camera = r.camera;
    v.deband_dither = r.dither;
    // Keeps the format in step with the hdr flag, so the two never disagree within a row.
    v.target_format = r.hdr ? fw::TextureFormat::Rgba16Float : fw::TextureFormat::Rgba8UnormSrgb;
    const K key = view_mesh_pipeline_key(v);
    EXPECT_EQ(key.contains(K::TONEMAP_IN_SHADER), r.bit0);
    EXPECT_EQ(key.contains(K::DEBAND_DITHER), r.bit1);
    EXPECT_EQ(key.tonemap_method(), r.method);
  }
}

// The same view gathers settings through the first half, so each check also shows that earlier
// settings do not disturb the field being read.
TEST(ViewKeyCache, fields_follow_the_view) {
  ViewKeySource v = camera();
  EXPECT_EQ(view_mesh_pipeline_key(v).shadow_filter(), K::SHADOW_FILTER_GAUSSIAN);  // none reads as Gaussian
  v.shadow_filter = fw::ShadowFilteringMethod::Hardware2x2;
  EXPECT_EQ(view_mesh_pipeline_key(v).shadow_filter(), K::SHADOW_FILTER_HARDWARE_2X2);
  v.msaa_samples = 4;
  // The key holds the base-2 logarithm of the sample count: 4 samples give 2.
  EXPECT_EQ(view_mesh_pipeline_key(v).msaa_exponent(), 2u);
  v.projection = ViewProjectionKind::Orthographic;
  EXPECT_EQ(view_mesh_pipeline_key(v).view_projection(), K::VIEW_PROJECTION_ORTHOGRAPHIC);
  v.target_format = fw::TextureFormat::Bgra8UnormSrgb;
  EXPECT_EQ(view_mesh_pipeline_key(v).color_target_format_code(), 8u);
  // Read before transmission_quality is set, to pin the field at 0 without transmission; quality 3
  // then sets both the texture bit and the field.
  EXPECT_EQ(view_mesh_pipeline_key(v).blur_taps_field(), 0u);
  v.transmission_quality = 3;
  EXPECT_TRUE(view_mesh_pipeline_key(v).contains(K::VIEW_TRANSMISSION_TEXTURE));
  EXPECT_EQ(view_mesh_pipeline_key(v).blur_taps_field(), 3u);
  v.invert_culling = true;
  EXPECT_TRUE(view_mesh_pipeline_key(v).contains(K::INVERT_CULLING));
  struct Flag {
    // A pointer to member lets one loop switch each setting by name.
    bool ViewKeySource::*field;
    std::uint64_t bit;
  };
  const Flag flags[] = {{&ViewKeySource::depth_prepass, K::DEPTH_PREPASS},
                        {&ViewKeySource::normal_prepass, K::NORMAL_PREPASS},
                        {&ViewKeySource::deferred_prepass, K::DEFERRED_PREPASS},
                        {&ViewKeySource::motion_vector_prepass, K::MOTION_VECTOR_PREPASS},
                        {&ViewKeySource::environment_map, K::ENVIRONMENT_MAP},
                        {&ViewKeySource::ambient_occlusion, K::SCREEN_SPACE_AMBIENT_OCCLUSION},
                        {&ViewKeySource::temporal_jitter, K::TEMPORAL_JITTER},
                        {&ViewKeySource::irradiance_volume, K::IRRADIANCE_VOLUME},
                        {&ViewKeySource::screen_space_reflections, K::SCREEN_SPACE_REFLECTIONS},
                        {&ViewKeySource::order_independent_transparency, K::OIT_ENABLED},
                        {&ViewKeySource::distance_fog, K::DISTANCE_FOG},
                        {&ViewKeySource::atmosphere, K::ATMOSPHERE},
                        {&ViewKeySource::contact_shadows, K::CONTACT_SHADOWS}};
  for (const Flag& f : flags) {
    // A fresh view per flag keeps earlier flags out of the comparison.
    ViewKeySource one = camera();
    const K before = view_mesh_pipeline_key(one);
    one.*f.field = true;
    // XOR with the key from before leaves just the bits that changed, so a flag that also touched
    // another field would fail here.
    EXPECT_EQ(view_mesh_pipeline_key(one).bits ^ before.bits, f.bit);
  }
}

TEST(ViewKeyCache, only_new_or_changed_views_are_reported_and_gone_views_forgotten) {
  MeshViewKeyCache cache;
  ViewKeySource a = camera(1), b = camera(2);
  const ViewKeySource first[] = {a, b};
  EXPECT_EQ(check_view_keys(cache, first).size(), 2u);
  EXPECT_TRUE(check_view_keys(cache, first).empty());  // unchanged keys wipe nothing
  b.depth_prepass = true;
  // The arrays hold copies, so the change to b needs a new array to be seen; a is unchanged and
  // must not be reported.
  const ViewKeySource second[] = {a, b};
  const auto changed = check_view_keys(cache, second);
  // Stops the test on a wrong size, since changed[0] would be out of range on an empty list.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], view_of(2));
  // b still has its depth prepass, so its key matches the cached one. Leaving a out drops its
  // entry without reporting it.
  const ViewKeySource third[] = {b};
  EXPECT_TRUE(check_view_keys(cache, third).empty());
  EXPECT_FALSE(cache.keys.contains(view_of(1)));
  EXPECT_EQ(cache.keys.size(), 1u);
}

TEST(ViewKeyCache, a_target_format_without_a_code_stops_the_program) {
  MeshViewKeyCache cache;
  ViewKeySource v = camera();
  v.target_format = fw::TextureFormat::Rgba8Uint;
  const ViewKeySource views[] = {v};
  EXPECT_FATAL((void)check_view_keys(cache, views), "Texture format is not supported by the pipeline");
}

}  // namespace
}  // namespace kelvo::lit_renderer
