// The light-probe modules' ports: how probes and the view's map blend, the
// lookup directions (parallax correction, the view map's rotation) and the
// irradiance-volume atlas rows.

#include "kelvo/lit_renderer/reference/environment_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace kelvo::lit_renderer::reference {
namespace {

Mat4 identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// Every binding index has its own constant colour: index i diffuse (i+1, 0, 0),
// specular (0, i+1, 0); the view's map is index 0. Samples are counted.
struct ConstantMaps {
  std::map<std::int32_t, int> diffuse_reads, specular_reads;
  Vec3 last_direction;
  CubeMaps maps() {
    CubeMaps m;
    m.diffuse = [this](std::int32_t i, Vec3 d, float) {
      ++diffuse_reads[i];
      last_direction = d;
      return Vec3{float(i + 1), 0, 0};
    };
    m.specular = [this](std::int32_t i, Vec3 d, float) {
      ++specular_reads[i];
      last_direction = d;
      return Vec3{0, float(i + 1), 0};
    };
    m.specular_levels = [](std::int32_t) { return 9u; };
    return m;
  }
};

LightProbeQueryResult probe(std::int32_t index, float weight, std::uint32_t flags = 1) {
  LightProbeQueryResult q;
  q.texture_index = index;
  q.intensity = 1.0f;
  q.light_from_world = identity();
  q.weight = weight;
  q.flags = flags;
  return q;
}

const LayerInput UP{{0, 1, 0}, {0, 1, 0}, 1.0f, 0.5f, 0.25f};

EnvironmentMapView view_map() {
  EnvironmentMapView v;
  v.view_cubemap_index = 0;
  return v;
}

TEST(EnvironmentMapBlending, probe_weights_and_the_view_map_share_the_point_as_the_shader_blends_them) {
  struct Row {
    const char* what;
    std::vector<LightProbeQueryResult> probes;
    bool view_has_map;
    float expected_red;  // irradiance: (index + 1) blended
    bool view_sampled;
  };
  const Row rows[] = {
      {"one probe of weight 1", {probe(2, 1.0f)}, true, 3.0f, false},
      {"a probe of weight 0.25 and the view map", {probe(2, 0.25f)}, true, 0.25f * 3 + 0.75f * 1, true},
      {"two probes of weight 1", {probe(1, 1.0f), probe(3, 1.0f)}, true, (2.0f + 4.0f) / 2, false},
      {"no probe and the view map", {}, true, 1.0f, true},
      {"no probe and no map", {}, false, 0.0f, false},
  };
  for (const Row& r : rows) {
    ConstantMaps m;
    EnvironmentMapView view = r.view_has_map ? view_map() : EnvironmentMapView{};
    const EnvironmentMapRadiances out = compute_radiances(UP, r.probes, view, m.maps(), {0, 0, 0}, false, true, false);
    EXPECT_FLOAT_EQ(out.irradiance.x, r.expected_red) << r.what;
    EXPECT_EQ(m.specular_reads.contains(0), r.view_sampled) << r.what;
  }
}

TEST(EnvironmentMapBlending, lightmapped_meshes_take_no_diffuse_from_a_probe_without_flag_1) {
  ConstantMaps m;
  const LightProbeQueryResult p = probe(2, 1.0f, 0);
  const auto lit = compute_radiances(UP, std::span(&p, 1), view_map(), m.maps(), {}, false, true, true);
  EXPECT_EQ(lit.irradiance.x, 0.0f);
  EXPECT_EQ(lit.radiance.y, 3.0f);
  const auto unlit = compute_radiances(UP, std::span(&p, 1), view_map(), m.maps(), {}, false, true, false);
  EXPECT_EQ(unlit.irradiance.x, 3.0f);
}

TEST(EnvironmentMapBlending, single_textures_use_the_view_map_only_and_nothing_without_one) {
  ConstantMaps m;
  const LightProbeQueryResult p = probe(2, 1.0f);
  EnvironmentMapView view;  // index -1
  const auto none = compute_radiances(UP, std::span(&p, 1), view, m.maps(), {}, false, false, false);
  EXPECT_EQ(none.irradiance.x, 0.0f);
  EXPECT_EQ(none.radiance.y, 0.0f);
  EXPECT_TRUE(m.diffuse_reads.empty() && m.specular_reads.empty());
  view.view_cubemap_index = 0;
  view.intensity_for_view = 2.0f;
  const auto own = compute_radiances(UP, std::span(&p, 1), view, m.maps(), {}, false, false, false);
  EXPECT_EQ(own.irradiance.x, 2.0f);
  EXPECT_EQ(own.radiance.y, 2.0f);
  EXPECT_FALSE(m.specular_reads.contains(2));
}

TEST(EnvironmentMapDirections, parallax_correction_looks_up_where_the_ray_leaves_the_box) {
  // From the probe's centre straight up: the ray leaves the half-0.5 box at
  // (0, 0.5, 0); from (0.25, 0, 0) along +x at (0.5, 0, 0).
  const Vec3 up = compute_cubemap_sample_dir({0, 0, 0}, {0, 1, 0}, identity(), {0.5f, 0.5f, 0.5f}, true, {0, 0, 0, 1});
  EXPECT_FLOAT_EQ(up.y, 0.5f);
  EXPECT_FLOAT_EQ(up.x, 0.0f);
  const Vec3 side =
      compute_cubemap_sample_dir({0.25f, 0, 0}, {1, 0, 0}, identity(), {0.5f, 0.5f, 0.5f}, true, {0, 0, 0, 1});
  EXPECT_FLOAT_EQ(side.x, 0.5f);
  // A point off-centre looking diagonally: the exit point, seen from the centre.
  const Vec3 diag =
      compute_cubemap_sample_dir({0.25f, 0.25f, 0}, {1, 1, 0}, identity(), {0.5f, 0.5f, 0.5f}, true, {0, 0, 0, 1});
  EXPECT_FLOAT_EQ(diag.x, 0.5f);
  EXPECT_FLOAT_EQ(diag.y, 0.5f);
  // Without correction the direction is only turned into the map's frame
  // (z negated: cube maps are left-handed).
  const Vec3 plain = compute_cubemap_sample_dir({9, 9, 9}, {0, 0, 1}, identity(), {}, false, {0, 0, 0, 1});
  EXPECT_EQ(plain.z, -1.0f);
}

TEST(EnvironmentMapDirections, a_view_map_turned_180_degrees_about_y_reads_x_from_minus_x) {
  const float s = std::sin(std::acos(-1.0f) / 2.0f), c = std::cos(std::acos(-1.0f) / 2.0f);
  const Vec4 stored{-0.0f, -s, -0.0f, c};  // the uniform holds the conjugate
  const Vec3 d = compute_cubemap_sample_dir({}, {1, 0, 0}, identity(), {}, false, stored);
  EXPECT_NEAR(d.x, -1.0f, 1e-6f);
  EXPECT_NEAR(d.y, 0.0f, 1e-6f);
  EXPECT_NEAR(d.z, 0.0f, 1e-6f);
}

TEST(EnvironmentMapLight, multiscatter_and_the_specular_occlusion_follow_the_formulas) {
  const MultiscatterResult r = compute_multiscatter({0.04f, 0.04f, 0.04f}, {0.9f, 0.05f}, 0.05f, 1.0f);
  EXPECT_FLOAT_EQ(r.FssEss.x, 0.04f * 0.9f + 0.05f);
  const float favg = 0.04f + 0.96f / 21.0f;
  EXPECT_FLOAT_EQ(r.FmsEms.x, r.FssEss.x * favg / (1.0f - 0.05f * favg) * 0.05f);
  EXPECT_FLOAT_EQ(r.Edss.x, 1.0f - (r.FssEss.x + r.FmsEms.x));
  // No light at all: nothing, not even the clearcoat layer.
  ConstantMaps m;
  EnvironmentLightingInput in;
  in.base = UP;
  in.clearcoat = UP;
  in.clearcoat_strength = 1.0f;
  const EnvironmentMapLight dark = environment_map_light(in, {}, EnvironmentMapView{}, m.maps(), false, true, false);
  EXPECT_EQ(dark.specular.y, 0.0f);
  EXPECT_TRUE(m.specular_reads.empty());
}

TEST(IrradianceVolumeAtlas, a_downward_normal_reads_only_the_negative_rows_of_the_middle_third) {
  // A 2 x 2 x 2 volume: a 2 x 4 x 6 atlas. Rows 0-1 positive, 2-3 negative;
  // depth thirds x (0-1), y (2-3), z (4-5).
  VolumeAtlas atlas;
  std::vector<Vec3> reads;
  atlas.size = [](std::int32_t) { return Vec3{2, 4, 6}; };
  atlas.sample = [&](std::int32_t, Vec3 uvw) {
    reads.push_back(uvw);
    const bool negative_row = uvw.y >= 0.5f;
    const int third = static_cast<int>(uvw.z * 3.0f);
    return Vec3{third == 1 && negative_row ? 5.0f : 100.0f, 0, 0};
  };
  LightProbeQueryResult v = probe(0, 1.0f);
  v.intensity = 2.0f;
  const Vec3 light = irradiance_volume_light({0.1f, -0.2f, 0.3f}, {0, -1, 0}, std::span(&v, 1), atlas, false);
  EXPECT_FLOAT_EQ(light.x, 10.0f);  // only rgb_y counts (N.y^2 = 1), times the intensity
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_GE(reads[1].y, 0.5f);
  EXPECT_GE(reads[1].z, 1.0f / 3.0f);
  EXPECT_LT(reads[1].z, 2.0f / 3.0f);
  // Samples stay on the centres of the edge cells.
  const Vec3 edge = irradiance_volume_uvw({0.5f, -0.5f, 0.49f}, {2, 4, 6});
  EXPECT_FLOAT_EQ(edge.x, 1.5f / 2.0f);
  EXPECT_FLOAT_EQ(edge.y, 0.5f / 4.0f);
  EXPECT_FLOAT_EQ(edge.z, 1.5f / 6.0f);
  // Lightmapped: a volume without flag 1 is skipped.
  v.flags = 0;
  EXPECT_EQ(irradiance_volume_light({}, {0, -1, 0}, std::span(&v, 1), atlas, true).x, 0.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
