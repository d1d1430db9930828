// The game's first lit picture: the program runs on the Vulkan back end
// (the CPU device where no GPU is present) with the avatar and writes its
// screenshot. The ground before the camera lies in a band derived here from
// what the game itself draws with: the albedo of the city's ground parts
// around the avatar (their materials made as the world build and the city
// look make them), the sun, ambient light, exposure and grading of the
// preset the run used (the scene lighting's own figures), the lit shading's
// C++ port, the tonemapping table the renderer loads and the sRGB encoding
// of the window. The character differs from the ground, and no pixel is a
// black hole or the magenta of a missing material.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/color/color.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/mesh.hpp"
#include "game_run.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/render_assets/city_look.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/scene_look/render_scene.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/world_build.hpp"
#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/testing/dfg_table.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/testing/tonemapping_inputs.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline_key.hpp"

namespace kelvo::game::app {
namespace {

namespace ref = lit_renderer::reference;
namespace tm = render_passes::reference;
using testing::GameChild;
using testing::GameRun;
using Vec3 = ref::Vec3;

constexpr double PI = 3.14159265358979323846;

double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// What the run's exit summary says about itself.
struct RunFacts {
  Weather weather = Weather::Daylight;
  engine::QualityProfile applied = engine::QualityProfile::Balanced;
  fw::Vec3 avatar{};
};

std::optional<RunFacts> run_facts(const std::string& log) {
  static const std::regex LOOK(R"(scene look: weather (\d+) \(\w+\), selection \w+, applied (\w+))");
  static const std::regex AVATAR(R"(characters: avatar at \(([-\d.]+), ([-\d.]+), ([-\d.]+)\))");
  std::smatch look, avatar;
  if (!std::regex_search(log, look, LOOK) || !std::regex_search(log, avatar, AVATAR)) return std::nullopt;
  RunFacts f;
  f.weather = static_cast<Weather>(std::stoi(look[1]));
  const std::string applied = look[2];
  using P = engine::QualityProfile;
  const std::map<std::string, P> profiles{{"Eco", P::Eco}, {"Balanced", P::Balanced}, {"Power", P::Power}, {"Ultra", P::Ultra}};
  if (!profiles.contains(applied)) return std::nullopt;
  f.applied = profiles.at(applied);
  f.avatar = {std::stof(avatar[1]), std::stof(avatar[2]), std::stof(avatar[3])};
  return f;
}

std::vector<std::byte> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

// The 1st and 99th percentile of a value over the top level of an RGBA8
// image (the mip levels average, so they stay inside).
template <class F>
std::pair<double, double> percentiles(const fw::Image& image, F value) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  std::vector<double> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(value(&(*image.data)[4 * i]));
  std::sort(v.begin(), v.end());
  return {v[n / 100], v[n - 1 - n / 100]};
}
// The mean of a value over the top level.
template <class F>
double mean_of(const fw::Image& image, F value) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += value(&(*image.data)[4 * i]);
  return sum / double(n);
}

// The surface range of the ground parts a picture of the start point shows.
struct GroundRange {
  double albedo_lo = 1e9, albedo_hi = 0;          // linear luminance of base colour x texture x vertex colour
  double mean_albedo_lo = 1e9, mean_albedo_hi = 0;  // the same with the texture's mean
  double occlusion_lo = 1;                        // material occlusion (indirect light only)
  double mean_occlusion_lo = 1;
  double metallic_hi = 0;                         // diffuse goes with (1 - metallic)
  double roughness_lo = 1, roughness_hi = 0;      // perceptual
  double reflectance_hi = 0;
  double tilt = 0;                                // the normal maps' spread, radians
  std::vector<std::uint64_t> kinds;
};

// Every part of the ground files with up-facing vertices at the avatar's
// ground level within REACH of it (the street between the camera behind
// the avatar and its feet, which the lowest rows of the picture show); each part's
// material as the game makes it (world build images, city look settings of
// the run's quality and weather).
GroundRange ground_range(const RunFacts& run, const std::filesystem::path& assets) {
  constexpr float REACH = 8.0f;
  world::GameCatalog catalog = world::read_game_catalog_or_stop(builtin::world_catalog_json());
  std::vector<std::string> files{catalog.ground};
  const double s = catalog.size;
  for (const world::RawCell& c : catalog.cells) {
    const double x0 = c.cell[0] * s, z0 = c.cell[1] * s;
    const double dx = std::max({x0 - run.avatar.x, 0.0, run.avatar.x - (x0 + s)});
    const double dz = std::max({z0 - run.avatar.z, 0.0, run.avatar.z - (z0 + s)});
    if (dx * dx + dz * dz > double(REACH) * REACH) continue;
    files.push_back(c.base.asset);
    if (c.detail) files.push_back(c.detail->asset);
  }

  fw::Assets<fw::Image> images;
  fw::Assets<lit_renderer::StandardMaterial> materials;
  world::CitySurfaces surfaces;
  for (std::uint64_t kind : world::SURFACE_IMAGE_KINDS) {
    auto [colour, normals] = render_assets::baked_surface_images(static_cast<std::uint32_t>(kind));
    surfaces.surface_images.emplace(kind, std::pair{images.add(std::move(colour)), images.add(std::move(normals))});
  }
  std::vector<std::pair<world::CityMeshPartInfo, std::pair<double, double>>> parts;  // info, vertex colour range
  for (const std::string& name : files) {
    const auto parsed = world::parse_city_mesh(file_bytes(assets / name), world::city_mesh_file_role(name));
    if (!parsed) continue;
    for (std::size_t i = 0; i < parsed->meshes.size(); ++i) {
      const fw::Mesh& mesh = parsed->meshes[i];
      const auto* pos = mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
      const auto* nor = mesh.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
      const auto* col = mesh.attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>();
      if (!pos || !nor || !col) continue;
      double lo = 1e9, hi = 0;
      for (std::size_t v = 0; v < pos->size(); ++v) {
        const fw::Vec3 p = (*pos)[v];
        const float dx = p.x - run.avatar.x, dz = p.z - run.avatar.z;
        if ((*nor)[v].y < 0.9f || dx * dx + dz * dz > REACH * REACH || std::fabs(p.y - run.avatar.y) > 0.5f) continue;
        const fw::Vec4 c = (*col)[v];
        const double l = luminance(c.x, c.y, c.z);
        lo = std::min(lo, l);
        hi = std::max(hi, l);
      }
      if (hi > 0) parts.push_back({parsed->asset.part_infos[i], {lo, hi}});
    }
  }
  for (const auto& [info, colour] : parts) (void)world::part_standard_material(surfaces, materials, info);
  render_assets::CityLookInputs look;
  look.quality = render_assets::quality_figures(engine::DynamicQualityController(run.applied, run.applied, 60.0f));
  look.weather = run.weather;
  look.scene_quality = run.applied;
  render_assets::WindowLookState windows;
  (void)render_assets::update_city_look(look, windows, surfaces, images, materials, &render_assets::baked_image);

  GroundRange g;
  for (const auto& [info, colour] : parts) {
    const lit_renderer::StandardMaterial& m = *materials.get(surfaces.part_materials.at(info));
    g.kinds.push_back(info.kind);
    const fw::LinearRgba base = m.base_color.to_linear();
    double tex_lo = 1, tex_hi = 1, tex_mean = 1;
    if (m.base_color_texture) {
      const auto texel = [](const std::uint8_t* t) {
        return luminance(fw::srgb_to_linear(t[0] / 255.0f), fw::srgb_to_linear(t[1] / 255.0f),
                         fw::srgb_to_linear(t[2] / 255.0f));
      };
      std::tie(tex_lo, tex_hi) = percentiles(*images.get(*m.base_color_texture), texel);
      tex_mean = mean_of(*images.get(*m.base_color_texture), texel);
    }
    const double base_l = luminance(base.red, base.green, base.blue);
    g.albedo_lo = std::min(g.albedo_lo, base_l * tex_lo * colour.first);
    g.albedo_hi = std::max(g.albedo_hi, base_l * tex_hi * colour.second);
    g.mean_albedo_lo = std::min(g.mean_albedo_lo, base_l * tex_mean * colour.first);
    g.mean_albedo_hi = std::max(g.mean_albedo_hi, base_l * tex_mean * colour.second);
    double metallic_hi = m.metallic, rough_lo = m.perceptual_roughness, rough_hi = m.perceptual_roughness;
    if (m.metallic_roughness_texture) {
      const fw::Image& mr = *images.get(*m.metallic_roughness_texture);
      metallic_hi *= percentiles(mr, [](const std::uint8_t* t) { return t[2] / 255.0; }).second;
      const auto [r_lo, r_hi] = percentiles(mr, [](const std::uint8_t* t) { return t[1] / 255.0; });
      rough_lo *= r_lo;
      rough_hi *= r_hi;
    }
    if (m.occlusion_texture) {
      const auto red = [](const std::uint8_t* t) { return t[0] / 255.0; };
      g.occlusion_lo = std::min(g.occlusion_lo, percentiles(*images.get(*m.occlusion_texture), red).first);
      g.mean_occlusion_lo = std::min(g.mean_occlusion_lo, mean_of(*images.get(*m.occlusion_texture), red));
    }
    if (m.normal_map_texture)
      g.tilt = std::max(g.tilt, percentiles(*images.get(*m.normal_map_texture), [](const std::uint8_t* t) {
                                  const double x = t[0] / 127.5 - 1, y = t[1] / 127.5 - 1;
                                  return std::asin(std::min(1.0, std::sqrt(x * x + y * y)));
                                }).second);
    g.metallic_hi = std::max(g.metallic_hi, metallic_hi);
    g.roughness_lo = std::min(g.roughness_lo, rough_lo);
    g.roughness_hi = std::max(g.roughness_hi, rough_hi);
    g.reflectance_hi = std::max(g.reflectance_hi, double(m.reflectance));
  }
  return g;
}

// The picture value (linear display luminance) of a grey surface lit as
// `scene` says, through the lit shading's port, the run's grading and the
// tonemapping table, at one view elevation.
struct Chain {
  lit_renderer::testing::DfgTable dfg;
  render_passes::testing::CpuLut lut{render_passes::setup_tonemapping_lut_image(
      render_passes::builtin_lut_bytes(render_passes::BuiltinLut::TonyMcMapface), fw::ImageFormat::Ktx2)};
  tm::GpuColorGrading grading;
  tm::Variant variant;

  explicit Chain(const render::ColorGrading& g) {
    const render::ColorGradingUniform u = render::color_grading_uniform(g);
    const fw::Vec3 columns[3] = {u.balance.x_axis, u.balance.y_axis, u.balance.z_axis};
    for (int c = 0; c < 3; ++c) grading.balance.c[c] = {columns[c].x, columns[c].y, columns[c].z};
    grading.saturation = {u.saturation.x, u.saturation.y, u.saturation.z};
    grading.contrast = {u.contrast.x, u.contrast.y, u.contrast.z};
    grading.gamma = {u.gamma.x, u.gamma.y, u.gamma.z};
    grading.gain = {u.gain.x, u.gain.y, u.gain.z};
    grading.lift = {u.lift.x, u.lift.y, u.lift.z};
    grading.midtone_range = {u.midtone_range.x, u.midtone_range.y};
    grading.exposure = u.exposure;
    grading.hue = u.hue;
    grading.post_saturation = u.post_saturation;
    const std::uint8_t flags = render_passes::tonemapping_flags(g);
    namespace k = render_passes::tonemapping_key_flags;
    variant = {.method = tm::Method::TonyMcMapface,
               .hue_rotate = (flags & k::HUE_ROTATE) != 0,
               .white_balance = (flags & k::WHITE_BALANCE) != 0,
               .sectional_color_grading = (flags & k::SECTIONAL_COLOR_GRADING) != 0,
               .deband_dither = false};
  }

  double display(double albedo, double metallic, double roughness, double reflectance, double occlusion, Vec3 normal,
                 double view_elevation, const ref::LitScene& scene) const {
    ref::PbrInputValues in = ref::pbr_input_new();
    const float a = static_cast<float>(albedo);
    in.material.base_color = {a, a, a, 1.0f};
    in.material.metallic = static_cast<float>(metallic);
    in.material.perceptual_roughness = static_cast<float>(roughness);
    const float r = static_cast<float>(reflectance);
    in.material.reflectance = {r, r, r};
    const float o = static_cast<float>(occlusion);
    in.diffuse_occlusion = {o, o, o};
    in.specular_occlusion = o;
    in.world_normal = normal;
    in.N = normal;
    in.V = {0.0f, static_cast<float>(std::sin(view_elevation)), static_cast<float>(std::cos(view_elevation))};
    in.world_position = {0, 0, 0, 1};
    const ref::Vec4 lit = ref::apply_pbr_lighting(in, scene);
    const tm::Vec4 mapped = tm::tone_mapping({lit.x, lit.y, lit.z, 1.0f}, grading, variant,
                                             [this](tm::Vec3 p) { return lut.sample(p); });
    return luminance(mapped.x, mapped.y, mapped.z);
  }
};

TEST(GameScreenshot, the_ground_lies_in_the_band_of_its_albedo_sun_and_exposure_and_the_character_stands_out) {
  const std::filesystem::path out = testing::build_tree_file("game_screenshot_test.png");
  GameChild child(out, "");
  ASSERT_TRUE(child.started());
  const GameRun run = child.finish();
  ASSERT_TRUE(run.exited_cleanly()) << run.log;
  EXPECT_EQ(run.log.find(" ERROR "), std::string::npos) << run.log;
  // The run summary names what drew: every pipeline made, items in the
  // lit phases, and the views whose mesh view groups were bound.
  {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, std::regex(R"(pipelines: \d+ shaders known, \d+ queued, (\d+) creating, (\d+) ok, (\d+) failed)")))
        << run.log;
    EXPECT_EQ(m[1], "0");
    EXPECT_GT(std::stoi(m[2]), 0);
    EXPECT_EQ(m[3], "0");
    ASSERT_TRUE(std::regex_search(run.log, m, std::regex(R"(views bound (\d+) \(skipped (\d+)\).*items drawn per phase:.* Opaque3d (\d+))")))
        << run.log;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_EQ(m[2], "0");
    EXPECT_GT(std::stoi(m[3]), 0);
  }
  const std::optional<RunFacts> facts = run_facts(run.log);
  ASSERT_TRUE(facts) << run.log;
  const auto image = testing::read_screenshot(out);
  ASSERT_TRUE(image) << run.log;
  const std::uint32_t w = image->width(), h = image->height();
  ASSERT_GT(w, 64u);
  ASSERT_GT(h, 64u);
  const std::vector<std::uint8_t>& px = *image->data;

  // The light of the run's preset, from the scene lighting itself (the run
  // has no HUD, so no sky clock), and the exposure of the game camera.
  const SceneLighting l = scene_lighting(facts->weather, SkyClock{}, facts->applied == engine::QualityProfile::Ultra);
  const float exposure = fw::Exposure{.ev100 = l.exposure}.exposure();
  const fw::LinearRgba sun = l.sun_color.to_linear();
  const fw::Vec3 to_sun = (l.sun_transform.rotation * fw::Vec3{0.0f, 0.0f, 1.0f}).normalize();
  const fw::LinearRgba ambient = l.ambient_color.to_linear();
  const double sun_luminance = luminance(sun.red, sun.green, sun.blue) * l.sun_lux;
  const double ambient_luminance = luminance(ambient.red, ambient.green, ambient.blue) * l.ambient_brightness;
  ASSERT_GT(to_sun.y, 0.05f) << "the preset's sun is up";

  const GroundRange g = ground_range(*facts, testing::game_assets());
  ASSERT_FALSE(g.kinds.empty()) << "no ground part around the avatar";
  ASSERT_GT(g.albedo_hi, 0.0);

  // The band's width, and why:
  // - Shadow: the sun shadows are on at this preset (the character's own
  //   shadow falls on the road), so a single pixel may have no sun at all:
  //   its lower end is the ambient light at the materials' lowest
  //   occlusion. The mean of the lowest rows, the street before the start
  //   point, lies in the sun.
  // - Sky light: the camera's environment map is the atmosphere's sky
  //   probe, generated on the GPU and not modelled here. A clear sky's
  //   diffuse light on level ground is about a tenth to a fifth of the
  //   sun's beam at this sun height; the upper ends allow SKY_FRACTION of
  //   the sun's illuminance, times the sky light's intensity, the lower
  //   ends none.
  // - Normal spread: the ground's normal maps tilt the normal by up to
  //   `g.tilt` (their 99th percentile); a pixel's upper end takes the
  //   normal tilted that far towards the sun, its sunlit lower end as far
  //   away; the mean takes the level normal. Every end takes each view
  //   elevation the lowest rows see (below).
  // - Albedo: a pixel's range is the 1st to 99th percentile of the parts'
  //   textures times their vertex colours (the mip levels the picture
  //   samples average the texels, so they stay inside); the mean's is the
  //   textures' means. Metallic and roughness take the ends of their
  //   textures; the port's reflectance is the parts' largest.
  // - Bloom mixes a blur of the neighbourhood in (energy-conserving, the
  //   preset's intensity), which can pull the lower ends down towards
  //   black; distance fog takes under 0.1 % at the 20 m the lower rows see.
  // - The grey albedo through the per-channel table bounds coloured ground
  //   from above (the curve is concave there); the picture's dither and
  //   8-bit steps add ENCODING levels on either side.
  constexpr double SKY_FRACTION = 0.25;
  constexpr double ENCODING = 2.0;  // levels of 255
  const Chain chain(l.grading);
  ref::LitScene shadowed;
  shadowed.ambient_color = {ambient.red * l.ambient_brightness, ambient.green * l.ambient_brightness,
                            ambient.blue * l.ambient_brightness};
  shadowed.exposure = exposure;
  shadowed.f_ab = [&chain](float r, float nv) { return chain.dfg(r, nv); };
  // A uniform sky of irradiance E has radiance E / pi: the diffuse term is
  // the diffuse colour times that, the specular one at most that radiance.
  const float sky_radiance = static_cast<float>(SKY_FRACTION * l.environment_intensity * sun_luminance / PI);
  shadowed.environment_map_light = [](const ref::LightingInput&) { return ref::EnvironmentLight{{0, 0, 0}, {0, 0, 0}}; };
  ref::LitScene sunlit = shadowed;
  sunlit.directional_lights.push_back(
      {{sun.red * l.sun_lux, sun.green * l.sun_lux, sun.blue * l.sun_lux}, {to_sun.x, to_sun.y, to_sun.z}});
  const ref::LitScene sunlit_without_sky = sunlit;
  sunlit.environment_map_light = [sky_radiance](const ref::LightingInput& in) {
    return ref::EnvironmentLight{
        {in.diffuse_color.x * sky_radiance, in.diffuse_color.y * sky_radiance, in.diffuse_color.z * sky_radiance},
        {sky_radiance, sky_radiance, sky_radiance}};
  };
  // The normal tilted towards the sun by the maps' spread, never past it.
  const double sun_zenith = std::acos(std::clamp(double(to_sun.y), -1.0, 1.0));
  const double zenith = std::max(0.0, sun_zenith - g.tilt);
  const fw::Vec3 horizontal = fw::Vec3{to_sun.x, 0.0f, to_sun.z}.normalize_or_zero();
  const Vec3 tilted{float(horizontal.x * std::sin(zenith)), float(std::cos(zenith)), float(horizontal.z * std::sin(zenith))};
  // Three ends: the lowest value of a shadowed pixel, the lowest of a sunlit
  // one (the sun at its least incidence on the tilted normals) and the
  // highest of a sunlit one.
  const double far_zenith = std::min(PI / 2, sun_zenith + g.tilt);
  const Vec3 tilted_away{float(-horizontal.x * std::sin(far_zenith - sun_zenith)), float(std::cos(far_zenith - sun_zenith)),
                         float(-horizontal.z * std::sin(far_zenith - sun_zenith))};
  // The lowest seventh of the picture looks down at the street from
  // atan(5/7 tan(fov / 2)) to fov / 2 below the view direction, which stays
  // within PITCH of level (the horizon lies near the middle row).
  constexpr double PITCH = 5.0 * PI / 180.0;
  const double half_fov = GAME_CAMERA_FOV_RAD / 2.0;
  const double lowest_rows_top = std::atan(5.0 / 7.0 * std::tan(half_fov));
  std::vector<double> elevations;
  for (int k = 0; k <= 8; ++k)
    elevations.push_back(lowest_rows_top - PITCH + (half_fov - lowest_rows_top + 2 * PITCH) * k / 8.0);
  double shadow_lo = 1e9, lit_lo = 1e9, lit_hi = 0, mean_lo = 1e9, mean_hi = 0;
  for (const double e : elevations) {
    for (double rough : {g.roughness_lo, g.roughness_hi}) {
      shadow_lo = std::min(shadow_lo, chain.display(g.albedo_lo, g.metallic_hi, rough, 0.0, g.occlusion_lo, {0, 1, 0},
                                                    e, shadowed));
      lit_lo = std::min(lit_lo, chain.display(g.albedo_lo, g.metallic_hi, rough, 0.0, g.occlusion_lo, tilted_away, e,
                                              sunlit_without_sky));
      lit_hi = std::max(lit_hi, chain.display(g.albedo_hi, 0.0, rough, g.reflectance_hi, 1.0, tilted, e, sunlit));
      // The mean over many pixels: the textures' mean albedo and occlusion,
      // the normal maps averaging to the level normal.
      mean_lo = std::min(mean_lo, chain.display(g.mean_albedo_lo, g.metallic_hi, rough, 0.0, g.mean_occlusion_lo,
                                                {0, 1, 0}, e, sunlit_without_sky));
      mean_hi = std::max(mean_hi, chain.display(g.mean_albedo_hi, 0.0, rough, g.reflectance_hi, 1.0, {0, 1, 0}, e,
                                                sunlit));
    }
  }
  // In 8-bit levels of the sRGB-encoded picture, where the dither and the
  // quantisation act.
  auto levels = [](double display) { return 255.0 * fw::linear_to_srgb(static_cast<float>(std::max(display, 0.0))); };
  shadow_lo = levels(shadow_lo * (1.0 - l.bloom_intensity)) - ENCODING;
  lit_lo = levels(lit_lo * (1.0 - l.bloom_intensity)) - ENCODING;
  lit_hi = levels(lit_hi) + ENCODING;
  mean_lo = levels(mean_lo * (1.0 - l.bloom_intensity)) - ENCODING;
  mean_hi = levels(mean_hi) + ENCODING;
  std::printf("ground kinds %zu, albedo %.3f..%.3f, occlusion >= %.2f, tilt %.2f rad, sun height %.2f; sun %.0f lx, "
              "ambient %.0f, EV100 %.2f; shadowed from %.1f, sunlit %.1f..%.1f, sunlit mean %.1f..%.1f (8-bit levels)\n",
              g.kinds.size(), g.albedo_lo, g.albedo_hi, g.occlusion_lo, g.tilt, double(to_sun.y), sun_luminance,
              ambient_luminance, double(l.exposure), shadow_lo, lit_lo, lit_hi, mean_lo, mean_hi);
  ASSERT_LT(mean_lo, mean_hi);
  // A band that says nothing would pass anything: the mean's keeps out a
  // black street (a missing light) and a white one (a missing exposure).
  // (It cannot keep out the sunless picture of the lightest part: the parts
  // around the start point differ in albedo more than the sun adds.)
  EXPECT_GT(mean_lo, 4 * ENCODING);
  EXPECT_LT(mean_hi, 250.0);

  auto display_luminance = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    return 255.0 * fw::linear_to_srgb(static_cast<float>(luminance(fw::srgb_to_linear(px[i] / 255.0f),
                                                                   fw::srgb_to_linear(px[i + 1] / 255.0f),
                                                                   fw::srgb_to_linear(px[i + 2] / 255.0f))));
  };
  // Ground: the lowest seventh of the picture, below the character's feet,
  // the camera looking down the street. Every pixel lies between the
  // shadowed and the sunlit ends; their mean (the street before the start
  // point lies in the sun at the preset's hour) in the sunlit band.
  std::size_t ground_n = 0, in_band = 0, black = 0;
  double ground_mean = 0, ground_luma = 0;
  for (std::uint32_t y = h * 6 / 7; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double v = display_luminance(x, y);
      const std::size_t i = (std::size_t{y} * w + x) * 4;
      ++ground_n;
      ground_mean += v;
      ground_luma += luminance(px[i], px[i + 1], px[i + 2]);
      if (v >= shadow_lo && v <= lit_hi) ++in_band;
      if (v < 0.5) ++black;
    }
  ground_mean /= double(ground_n);
  ground_luma /= double(ground_n);
  EXPECT_GE(ground_mean, mean_lo);
  EXPECT_LE(ground_mean, mean_hi);
  EXPECT_GE(double(in_band), 0.99 * double(ground_n)) << in_band << " of " << ground_n << " ground pixels in the band";
  EXPECT_EQ(black, 0u) << "black holes in the ground";
  std::printf("ground mean %.1f levels, %zu of %zu pixels in the band\n", ground_mean, in_band, ground_n);

  // No magenta of a default or missing material anywhere.
  std::size_t magenta = 0;
  for (std::size_t i = 0; i < px.size(); i += 4)
    if (px[i] > 240 && px[i + 2] > 240 && px[i + 1] < 16) ++magenta;
  EXPECT_EQ(magenta, 0u);

  // The avatar stands before the game camera, in the middle of the picture:
  // from just above the horizon down to its feet on the ground, and differs
  // from the ground there (its clothes and skin are not the road's) by at
  // least CHARACTER_CONTRAST levels of the 8-bit luma in some pixels.
  constexpr double CHARACTER_CONTRAST = 40.0;
  std::size_t differing = 0, box = 0;
  for (std::uint32_t y = h / 2 - h / 20; y < h / 2 + h / 6; ++y)
    for (std::uint32_t x = w / 2 - w / 16; x < w / 2; ++x, ++box) {
      const std::size_t i = (std::size_t{y} * w + x) * 4;
      if (std::fabs(luminance(px[i], px[i + 1], px[i + 2]) - ground_luma) > CHARACTER_CONTRAST) ++differing;
    }
  EXPECT_GT(differing, box / 50) << "the character's box looks like the ground";
}

}  // namespace
}  // namespace kelvo::game::app
