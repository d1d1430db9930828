// A lit plane under the city's atmosphere against the same plane without
// it, drawn through the whole lit application (forward and deferred): with
// the atmosphere the camera's view key carries the atmosphere bit, so the
// lit pipelines dim the sun by the atmosphere's transmittance towards it.
// The ratio of the two pictures equals the C++ port's transmittance table
// read where the shader reads it (the plane is 2 m from the camera, so the
// sky pass's aerial perspective over it stays far below the tolerance). A
// low sun reddens the plane: blue loses more than red. PNGs under the
// build tree.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "fw/scene/atmosphere.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_luts.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/reference/atmosphere.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference::atmosphere;
using render_passes::testing::HalfTexel;

constexpr std::uint32_t W = 32, H = 32;
constexpr float INNER_RADIUS = 6'360'000.0f, OUTER_RADIUS = 6'460'000.0f;
constexpr std::uint32_t MEDIUM_FALLOFF = 64, MEDIUM_PHASE = 64;
// The sun 10 degrees above the horizon, in front of the plane.
const float SUN_ELEVATION = 10.0f * std::numbers::pi_v<float> / 180.0f;
const fw::Vec3 TO_SUN{0.0f, std::sin(SUN_ELEVATION), std::cos(SUN_ELEVATION)};
const fw::Vec3 PLANE_CENTRE{0.0f, 1.0f, 0.0f};

enum class Path : std::uint8_t { Forward, Deferred };

struct Drawn {
  std::vector<HalfTexel> texels;
  bool atmosphere_key = false;  // the camera's view key carried the atmosphere bit
};

Drawn draw(bool atmosphere, Path path) {
  testing::LitApp lit(W, H);
  lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 0.0f});
  fw::World& world = lit.app.world();
  fw::EntityWorldMut camera =
      lit.spawn_camera(fw::Transform::from_xyz(0.0f, 1.0f, 2.0f).looking_at(PLANE_CENTRE, fw::Vec3::Y));
  if (path == Path::Deferred) camera.insert(render_passes::DepthPrepass{}, render_passes::DeferredPrepass{});
  const fw::Entity camera_entity = camera.id();
  lit.spawn_sun(fw::DirectionalLight{.illuminance = 10000.0f, .shadows_enabled = false},
                fw::Transform{}.looking_at(-TO_SUN, fw::Vec3::Y));
  StandardMaterial material;
  if (path == Path::Deferred) material.opaque_render_method = OpaqueRendererMethod::Deferred;
  lit.spawn_mesh(fw::Rectangle{{3.0f, 3.0f}}.mesh(), material, fw::Transform::from_translation(PLANE_CENTRE));
  if (atmosphere) {
    fw::Handle<fw::ScatteringMedium> medium = world.resource_mut<fw::Assets<fw::ScatteringMedium>>().write().add(
        fw::ScatteringMedium::earthlike(MEDIUM_FALLOFF, MEDIUM_PHASE));
    world.spawn(fw::Atmosphere{.inner_radius = INNER_RADIUS,
                               .outer_radius = OUTER_RADIUS,
                               .ground_albedo = {0.3f, 0.3f, 0.3f},
                               .medium = std::move(medium)},
                fw::Transform::from_translation({0.0f, -INNER_RADIUS, 0.0f}));
    world.entity(camera_entity).insert(game_atmosphere_settings());
  }
  Drawn out;
  out.texels = lit.draw(12);
  fw::World& render = lit.app.sub_app(fw::RenderApp{}).world();
  for (const auto& [view, key] : render.resource<MeshViewKeyCache>().keys)
    if (view.main_entity == camera_entity) out.atmosphere_key = key.contains(MeshPipelineKey::ATMOSPHERE);
  if (!out.texels.empty())
    render_passes::testing::write_half_texels_png(
        out.texels, W, H,
        std::filesystem::path(KELVO_TEST_PNG_DIR) /
            (std::string(atmosphere ? "atmosphere_" : "clear_") +
             (path == Path::Forward ? "lit_plane_forward.png" : "lit_plane_deferred.png")));
  return out;
}

// The transmittance the shader reads for the plane's centre: the C++ port's
// table at the game's size, sampled at the plane's radius and the sun's
// zenith cosine there.
ref::Vec3 transmittance_towards_the_sun() {
  const ScatteringMediumDescription medium =
      scattering_medium_description(fw::ScatteringMedium::earthlike(MEDIUM_FALLOFF, MEDIUM_PHASE));
  ref::Table2D density{MEDIUM_FALLOFF, 2, {}};
  for (const fw::Vec4& t : scattering_medium_density_texels(medium)) density.texels.push_back({t.x, t.y, t.z, t.w});
  const GpuAtmosphereSettings settings = GpuAtmosphereSettings::from_settings(game_atmosphere_settings());
  const std::uint32_t tw = settings.transmittance_lut_size.x, th = settings.transmittance_lut_size.y;
  ref::Inputs in;
  in.atmosphere = {{0.3f, 0.3f, 0.3f}, INNER_RADIUS, OUTER_RADIUS};
  in.medium_density = &density;
  ref::Table2D table{tw, th, {}};
  for (std::uint32_t j = 0; j < th; ++j)
    for (std::uint32_t i = 0; i < tw; ++i) {
      const ref::Vec3 t = ref::transmittance_texel(in, {float(tw), float(th)}, settings.transmittance_lut_samples, i, j);
      table.texels.push_back({t.x, t.y, t.z, 1.0f});
    }
  const float r = INNER_RADIUS + PLANE_CENTRE.y;
  const float mu = TO_SUN.y;
  const ref::Vec4 t = table.sample(ref::transmittance_lut_r_mu_to_uv(in.atmosphere, r, mu));
  // The sun stands well clear of the horizon: all of its disk is seen.
  EXPECT_EQ(ref::calculate_visible_sun_ratio(in.atmosphere, r, mu, 0.0f), 1.0f);
  return {t.x, t.y, t.z};
}

TEST(AtmosphereLitMeshGpu, a_lit_mesh_under_the_atmosphere_is_dimmed_by_the_transmittance_towards_the_sun) {
  const ref::Vec3 want = transmittance_towards_the_sun();
  // A low sun through the air: red passes, blue much less.
  ASSERT_LT(want.z, want.x * 0.8f);
  for (const Path path : {Path::Forward, Path::Deferred}) {
    SCOPED_TRACE(path == Path::Forward ? "forward" : "deferred");
    const Drawn clear = draw(false, path);
    const Drawn under = draw(true, path);
    EXPECT_FALSE(clear.atmosphere_key);
    EXPECT_TRUE(under.atmosphere_key);
    if (!testing::LitApp::drawing()) continue;
    ASSERT_EQ(clear.texels.size(), std::size_t{W} * H);
    ASSERT_EQ(under.texels.size(), std::size_t{W} * H);
    // The plane fills the picture; the interior away from its edges.
    for (std::uint32_t y = 8; y < 24; y += 3)
      for (std::uint32_t x = 8; x < 24; x += 3) {
        const HalfTexel& a = clear.texels[y * W + x];
        const HalfTexel& b = under.texels[y * W + x];
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
        ASSERT_GT(a.r, 0.01f);
        EXPECT_NEAR(b.r / a.r, want.x, 0.02f * want.x);
        EXPECT_NEAR(b.g / a.g, want.y, 0.02f * want.y);
        EXPECT_NEAR(b.b / a.b, want.z, 0.02f * want.z);
      }
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer
