// The vehicle and window materials through the whole lit renderer on the
// Vulkan device: a car panel, a wet street and two lamp lenses of the
// Reflections material, and four window panes of the Interior material (the
// surface and facade forms, by day and by night). The scenes have no lights
// and no ambient light, so a pixel is what the material's own terms make of
// its emissive colour and of the captured city views. The city views are a
// synthetic block in the game's layout whose every face and level is one
// colour, so a sample is known wherever its footprint stays inside a face.
// Each pixel's camera ray is traced to the surface in C++ and the fragment's
// colour recomputed from the shader modules' formulas (the model the
// compute kernels check); the HDR read-back must match it. PNGs of the
// frames land under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../material_shader_model.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/primitive_meshes.hpp"
#include "kelvo/game/materials/city_views_layout.hpp"
#include "kelvo/game/materials/material_types.hpp"
#include "kelvo/game/materials/scene_asset_factories.hpp"
#include "kelvo/game/render_assets/city_look.hpp"
#include "kelvo/game/scenery/site_key.hpp"
#include "kelvo/game/vehicle_reflections/vehicle_reflections.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"

namespace kelvo::game {
namespace {

using lit_renderer::testing::LitApp;
using materials::InteriorMaterial;
using materials::ReflectionsMaterial;
using render_passes::testing::HalfTexel;
namespace m = shaders::model;

// ---------------------------------------------------------------- vectors

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 normalize(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }
V3 mix(V3 a, V3 b, double t) { return a * (1.0 - t) + b * t; }
V3 vexp(V3 a) { return {std::exp(a.x), std::exp(a.y), std::exp(a.z)}; }
V3 reflect(V3 i, V3 n) { return i - n * (2.0 * dot(n, i)); }
V3 of(const fw::Vec3& v) { return {v.x, v.y, v.z}; }
V3 rgb(const fw::Vec4& v) { return {v.x, v.y, v.z}; }
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
double smooth(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

// ---------------------------------------------------------------- the city views

// The stored colour of a cube's face at a level: every channel moves with
// the level, red and blue with the cube, green with the face.
std::array<int, 3> stored(std::uint32_t cube, std::uint32_t face, std::uint32_t level) {
  return {int(40 + 8 * cube + 6 * level), int(50 + 26 * face + 3 * level), int(230 - 12 * level - 5 * cube)};
}

std::vector<std::uint8_t> synthetic_city_views() {
  std::vector<std::uint8_t> out;
  out.reserve(materials::CITY_VIEW_BYTES);
  for (std::uint32_t layer = 0; layer < materials::CITY_VIEW_LAYERS; ++layer)
    for (std::uint32_t level = 0; level < materials::CITY_VIEW_MIPS; ++level) {
      const std::uint32_t side = materials::CITY_VIEW_SIZE >> level;
      const auto c = stored(layer / 6, layer % 6, level);
      for (std::uint32_t t = 0; t < side * side; ++t)
        out.insert(out.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), std::uint8_t(255)});
    }
  return out;
}

// A filtered, decoded sample of cube `cube` along `dir` at `lod`; none where
// the bilinear footprint of either level may reach a neighbouring face
// (the device filters across cube seams).
std::optional<V3> city_sample(V3 dir, double cube, double lod) {
  const double a[3] = {std::fabs(dir.x), std::fabs(dir.y), std::fabs(dir.z)};
  const double c[3] = {dir.x, dir.y, dir.z};
  const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : (a[1] >= a[2] ? 1 : 2);
  const std::uint32_t face = std::uint32_t(2 * axis + (c[axis] < 0.0 ? 1 : 0));
  const double off = std::max(a[(axis + 1) % 3], a[(axis + 2) % 3]) / a[axis];
  const double top = double(materials::CITY_VIEW_MIPS - 1);
  lod = std::clamp(lod, 0.0, top);
  const std::uint32_t l0 = std::uint32_t(std::floor(lod)), l1 = std::min(l0 + 1, materials::CITY_VIEW_MIPS - 1);
  const double side = double(materials::CITY_VIEW_SIZE >> l1);
  if (off > 1.0 - 2.0 / side) return std::nullopt;
  const auto s0 = stored(std::uint32_t(cube), face, l0), s1 = stored(std::uint32_t(cube), face, l1);
  const double t = lod - l0;
  V3 e{(s0[0] + (s1[0] - s0[0]) * t) / 255.0, (s0[1] + (s1[1] - s0[1]) * t) / 255.0,
       (s0[2] + (s1[2] - s0[2]) * t) / 255.0};
  return e * e * 4.0;
}

// mix_city_views of the two cubes `layers.xy` at weights `weights.xy`; a
// weight of 0 or below takes no sample.
std::optional<V3> city_views(V3 dir, const fw::Vec4& weights, const fw::Vec4& layers, double lod) {
  V3 sum{};
  const double w[2] = {weights.x, weights.y}, cube[2] = {layers.x, layers.y};
  for (int i = 0; i < 2; ++i) {
    if (w[i] <= 0.0) continue;
    const auto s = city_sample(dir, cube[i], lod);
    if (!s) return std::nullopt;
    sum = sum + *s * w[i];
  }
  return sum;
}

double city_view_lod(double roughness, double bias) {
  return std::clamp(roughness * 4.5 + bias, 0.0, double(materials::CITY_VIEW_MIPS - 1));
}

// ---------------------------------------------------------------- the frame

// A read-back HDR texel against the model: within RELATIVE of the model's
// value plus ABSOLUTE, per channel. Half floats keep 11 bits (5e-4); the
// device's filtering of the 8-bit city views between two levels and the
// float rounding of the traced point stay well inside (on lavapipe the
// largest error of the four frames is under a fifth of this).
constexpr double RELATIVE = 0.005, ABSOLUTE = 5e-4;

// The view of a camera made by spawn_camera: each pixel's ray.
struct Frame {
  std::uint32_t width, height;
  V3 eye;
  fw::Mat4 world_from_clip;
  V3 ray(std::uint32_t x, std::uint32_t y) const {
    const float nx = (x + 0.5f) / width * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / height * 2.0f;
    const fw::Vec4 far = world_from_clip * fw::Vec4{nx, ny, 0.01f, 1.0f};
    return normalize(V3{far.x / far.w, far.y / far.w, far.z / far.w} - eye);
  }
};

// A flat rectangle: its centre, its in-plane axes (unit) with half sizes,
// and its normal.
struct Pane {
  V3 centre, u, v, n;
  double half_u, half_v;
  // Where the ray meets it, in (-1..1, -1..1) of its half sizes; none
  // outside `inset` of its edges.
  std::optional<std::pair<double, double>> hit(V3 eye, V3 d, V3& at, double inset = 0.92) const {
    const double denom = dot(d, n);
    if (std::fabs(denom) < 1e-9) return std::nullopt;
    const double s = dot(centre - eye, n) / denom;
    if (s <= 0.0) return std::nullopt;
    at = eye + d * s;
    const double a = dot(at - centre, u) / half_u, b = dot(at - centre, v) / half_v;
    if (std::fabs(a) > inset || std::fabs(b) > inset) return std::nullopt;
    return std::pair{a, b};
  }
};

struct Check {
  int compared = 0, bad = 0;
  double worst = 0.0;  // largest error in units of the tolerance
  void texel(const HalfTexel& t, V3 want, std::uint32_t x, std::uint32_t y, const char* what) {
    ++compared;
    const double g[3] = {t.r, t.g, t.b}, w[3] = {want.x, want.y, want.z};
    for (int c = 0; c < 3; ++c) {
      const double allowed = RELATIVE * std::fabs(w[c]) + ABSOLUTE;
      worst = std::max(worst, std::fabs(g[c] - w[c]) / allowed);
      if (std::fabs(g[c] - w[c]) > allowed && bad++ < 6)
        ADD_FAILURE() << what << " (" << x << ", " << y << ") channel " << c << ": drawn " << g[c] << ", model " << w[c];
    }
  }
};

// The lit application with the vehicle and window materials as the game
// adds them, no ambient light, and a camera at exposure 1 / 1.2 (EV100 0).
struct MaterialScene {
  LitApp lit;
  fw::Handle<fw::Image> views;
  fw::Transform eye;
  float fov_y;

  MaterialScene(std::uint32_t w, std::uint32_t h, fw::Transform camera, float fov = 0.8f)
      : lit(w, h), eye(camera), fov_y(fov) {
    // What the street system reads every frame.
    lit.app.insert_resource(Weather::Daylight);
    lit.app.insert_resource(graphics::SceneGraphics{});
    lit.app.insert_resource(ViewFocus{});
    lit.app.add_plugins(vehicle_reflections::VehicleReflectionPlugin{});
    lit.app.add_plugins(materials::InteriorMaterialPlugin{});
    lit.app.insert_resource(fw::AmbientLight{.color = fw::Color::WHITE, .brightness = 0.0f});
    views = lit.images().add(vehicle_reflections::city_views_image(synthetic_city_views()));
    lit.spawn_camera(eye, fov_y).insert(fw::Exposure{.ev100 = 0.0f});
  }
  double exposure() const { return fw::Exposure{.ev100 = 0.0f}.exposure(); }
  Frame frame() const {
    const auto& t = eye.translation;
    return {lit.width(), lit.height(), {t.x, t.y, t.z}, lit.clip_from_world(eye, fov_y).inverse()};
  }
  template <class M>
  fw::Handle<M> add(M material) {
    return lit.app.world().resource_mut<fw::Assets<M>>().write().add(std::move(material));
  }
  template <class M>
  void spawn(fw::Mesh mesh, const fw::Handle<M>& material, const fw::Transform& at) {
    lit.app.world().spawn(fw::Mesh3d{lit.meshes().add(std::move(mesh))}, lit_renderer::MeshMaterial3d<M>{material}, at);
  }
  std::vector<HalfTexel> draw(const char* png) {
    std::vector<HalfTexel> got = lit.draw(6);
    if (!got.empty())
      render_passes::testing::write_half_texels_png(got, lit.width(), lit.height(),
                                                    std::filesystem::path(KELVO_TEST_PNG_DIR) / png);
    return got;
  }
};

// A rectangle of half sizes (hu, hv) turned by `rotation` and moved to
// `at`, as a pane of the model.
Pane pane_of(const fw::Transform& t, double hu, double hv) {
  return {of(t.translation), normalize(of(t.rotation.mul_vec3({1, 0, 0}))), normalize(of(t.rotation.mul_vec3({0, 1, 0}))),
          normalize(of(t.rotation.mul_vec3({0, 0, 1}))), hu, hv};
}

// ---------------------------------------------------------------- Reflections

// city_radiance of "vehicle_surface.wesl".
std::optional<V3> vehicle_city_radiance(const vehicle::Reflections& e, V3 dir, double roughness) {
  const auto s = city_views(dir, e.blend, e.probe_layers, city_view_lod(roughness, e.probe_layers.w));
  if (!s) return std::nullopt;
  return *s * rgb(e.response);
}

TEST(MaterialFramesGpu, a_car_panel_reflects_both_weighted_city_views_through_its_paint_and_clear_coat) {
  // Seen from above and in front; the panel is tilted so that its
  // reflections run across the +Y and +Z faces of the cubes.
  const fw::Transform camera = fw::Transform::from_xyz(0.0f, 1.5f, 4.0f).looking_at({0, 0, 0}, fw::Vec3::Y);
  MaterialScene scene(96, 72, camera);
  ReflectionsMaterial paint;
  paint.base.base_color = fw::Color::linear_rgb(0.55f, 0.06f, 0.04f);
  paint.base.metallic = 0.85f;
  paint.base.perceptual_roughness = 0.3f;
  paint.base.clearcoat = 0.6f;
  paint.base.clearcoat_perceptual_roughness = 0.12f;
  paint.extension.city_views = scene.views;
  paint.extension.blend = {0.7f, 0.3f, 0.0f, 0.9f};
  paint.extension.response = {1.1f, 1.0f, 0.9f, 0.0f};
  paint.extension.probe_layers = {4.0f, 9.0f, 0.0f, 0.2f};
  fw::Transform at;
  at.rotation = fw::Quat::from_rotation_x(-0.5725f);
  scene.spawn(fw::Rectangle{{1.6f, 1.2f}}.mesh(), scene.add(paint), at);
  const std::vector<HalfTexel> got = scene.draw("car_panel.png");
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{96} * 72);

  const Frame f = scene.frame();
  const Pane panel = pane_of(at, 1.6, 1.2);
  const vehicle::Reflections& e = paint.extension;
  const V3 base = rgb(fw::Vec4{0.55f, 0.06f, 0.04f, 1.0f});
  Check check;
  int faces[6] = {};
  for (std::uint32_t y = 0; y < f.height; ++y)
    for (std::uint32_t x = 0; x < f.width; ++x) {
      V3 p;
      if (!panel.hit(f.eye, f.ray(x, y), p)) continue;
      const V3 v = normalize(f.eye - p), n = panel.n;
      const double n_dot_v = dot(n, v);
      const V3 r = reflect(v * -1.0, n);
      // The standard lighting is black here: no lights, no ambient light.
      V3 colour{};
      const double visibility = std::min(1.0, double(e.blend.w));
      const double roughness = paint.base.perceptual_roughness;
      const double base_weight = paint.base.metallic * (1.0 - smooth(0.58, 0.86, roughness));
      const double edge = std::pow(1.0 - clamp01(n_dot_v), 5.0);
      const auto body = vehicle_city_radiance(e, r, roughness);
      const auto coat = vehicle_city_radiance(e, r, paint.base.clearcoat_perceptual_roughness);
      if (!body || !coat) continue;
      const V3 conductor = mix(base, V3{1, 1, 1}, 0.12 + 0.7 * edge);
      colour = mix(colour, conductor * *body, visibility * base_weight);
      colour = mix(colour, *coat, visibility * paint.base.clearcoat * (0.04 + 0.96 * edge));
      ++faces[std::fabs(r.y) > std::fabs(r.z) ? 2 : 4];
      check.texel(got[y * f.width + x], colour, x, y, "car panel");
    }
  EXPECT_EQ(check.bad, 0) << "worst error " << check.worst << " of the tolerance";
  EXPECT_GT(check.compared, 1200) << "too few panel pixels were compared";
  EXPECT_GT(faces[2], 100) << "reflections of the +Y faces";
  EXPECT_GT(faces[4], 100) << "reflections of the +Z faces";
}

TEST(MaterialFramesGpu, a_wet_street_mixes_its_own_light_with_the_city_views_by_its_puddle_film) {
  const fw::Transform camera = fw::Transform::from_xyz(0.0f, 1.7f, 6.0f).looking_at({0.0f, 0.0f, -4.0f}, fw::Vec3::Y);
  MaterialScene scene(128, 80, camera);
  // The street's own material, glowing a little so its light shows under
  // the film, turned into its Reflections material as the street system
  // does in rain, halfway between two city sites.
  lit_renderer::StandardMaterial asphalt;
  asphalt.base_color = fw::Color::linear_rgb(0.2f, 0.2f, 0.21f);
  asphalt.perceptual_roughness = 0.3f;
  asphalt.reflectance = 0.48f;
  asphalt.emissive = fw::LinearRgba{0.05f, 0.04f, 0.06f, 1.0f};
  const auto source = scene.lit.materials().add(asphalt);
  graphics::SceneGraphics graphics;
  graphics.effective.reflections = true;
  const vehicle_reflections::StreetInputs in{
      .weather = Weather::Rain, .scene = graphics, .detail_level = 0, .focus = {11.5f, 0.0f, -21.5f}};
  vehicle_reflections::StreetReflections state;
  const fw::Entity street = scene.lit.app.world().spawn().id();
  const std::pair<fw::Entity, world::StandardMaterialHandle> added[] = {{street, source}};
  const auto given = vehicle_reflections::update_street_reflections(
      in, state, scene.lit.materials(), scene.lit.app.world().resource_mut<fw::Assets<ReflectionsMaterial>>().write(),
      scene.views, added);
  ASSERT_EQ(given.size(), 1u);
  const ReflectionsMaterial wet = *scene.lit.app.world().resource<fw::Assets<ReflectionsMaterial>>().get(given[0].second.id());
  const vehicle::Reflections& e = wet.extension;
  ASSERT_EQ(e.response.w, -1.0f) << "in rain the street is fully wet";
  ASSERT_EQ(e.blend.x, 0.5f);
  ASSERT_EQ(e.blend.y, 0.5f);
  fw::Transform ground;
  ground.rotation = fw::Quat::from_rotation_x(-std::numbers::pi_v<float> / 2.0f);
  scene.lit.app.world().entity(street).insert(fw::Mesh3d{scene.lit.meshes().add(fw::Rectangle{{14.0f, 14.0f}}.mesh())},
                                               lit_renderer::MeshMaterial3d<ReflectionsMaterial>{given[0].second}, ground);
  const std::vector<HalfTexel> got = scene.draw("wet_street.png");
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{128} * 80);

  const Frame f = scene.frame();
  const Pane plane = pane_of(ground, 14.0, 14.0);
  const V3 own = {0.05, 0.04, 0.06};
  Check check;
  int dry = 0, puddles = 0;
  for (std::uint32_t y = 0; y < f.height; ++y)
    for (std::uint32_t x = 0; x < f.width; ++x) {
      V3 p;
      if (!plane.hit(f.eye, f.ray(x, y), p)) continue;
      // Far pixels cover many film cycles: the model is taken at one point.
      if (dot(p - f.eye, p - f.eye) > 16.0 * 16.0) continue;
      const V3 v = normalize(f.eye - p), n = plane.n;
      const double wetness = -e.response.w;
      const double film = m::film(m::depressions(float(p.x), float(p.z)), float(wetness));
      const double roughness = m::mixf(wet.base.perceptual_roughness, 0.10f, float(film));
      const double weight = std::clamp(m::wet_fresnel(float(dot(n, v))) * film * e.blend.w, 0.0, 0.9);
      const auto city = vehicle_city_radiance(e, reflect(v * -1.0, n), roughness);
      if (!city) continue;
      (film > 0.5 ? puddles : dry) += 1;
      check.texel(got[y * f.width + x], own * (1.0 - weight) + *city * weight, x, y, "wet street");
    }
  EXPECT_EQ(check.bad, 0) << "worst error " << check.worst << " of the tolerance";
  EXPECT_GT(check.compared, 1500) << "too few street pixels were compared";
  EXPECT_GT(dry, 50) << "pixels outside the puddles";
  EXPECT_GT(puddles, 50) << "pixels inside the puddles";
}

TEST(MaterialFramesGpu, lamp_lenses_shape_their_glow_and_a_clear_lens_takes_its_fresnel_alpha) {
  // Two lenses facing the camera 3 m away: fluted (pattern 11) clear glass
  // sized so its flutes are partly faded by their screen width, and a prism
  // grid (pattern 14) that keeps its own alpha.
  constexpr std::uint32_t W = 192, H = 96;
  constexpr float FOV = 0.8f, DEPTH = 3.0f;
  const fw::Transform camera = fw::Transform::from_xyz(0.0f, 0.0f, DEPTH).looking_at({0, 0, 0}, fw::Vec3::Y);
  MaterialScene scene(W, H, camera, FOV);
  const double pixel = 2.0 * DEPTH * std::tan(FOV / 2.0) / H;  // world units per pixel on the lenses
  struct Lens {
    float pattern, x, half_u, half_v;
    bool clear;
  };
  const Lens lenses[] = {{11.0f, -1.6f, float(20.0 * pixel / 0.5 / 2.0), 0.4f, true},
                         {14.0f, 0.9f, 1.2f, 0.5f, false}};
  constexpr float IOR = 1.5f, HEAD_ON = 0.3f, BASE_ALPHA = 0.6f;
  const V3 glow{2.0, 1.6, 1.0};
  std::vector<Pane> panes;
  for (const Lens& l : lenses) {
    ReflectionsMaterial lens;
    lens.base.base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, BASE_ALPHA);
    lens.base.alpha_mode = lit_renderer::AlphaMode::of(lit_renderer::AlphaMode::Kind::Blend);
    lens.base.emissive = fw::LinearRgba{2.0f, 1.6f, 1.0f, 1.0f};
    lens.extension.city_views = scene.views;
    lens.extension.optics = {l.pattern, IOR, HEAD_ON, l.clear ? 1.0f : 0.0f};
    const fw::Transform at = fw::Transform::from_xyz(l.x, 0.0f, 0.0f);
    scene.spawn(fw::Rectangle{{l.half_u, l.half_v}}.mesh(), scene.add(lens), at);
    panes.push_back(pane_of(at, l.half_u, l.half_v));
  }
  const std::vector<HalfTexel> got = scene.draw("lamp_lenses.png");
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);

  const Frame f = scene.frame();
  Check check;
  int per_lens[2] = {};
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (int i = 0; i < 2; ++i) {
        V3 p;
        const auto local = panes[i].hit(f.eye, f.ray(x, y), p);
        if (!local) continue;
        const Lens& l = lenses[i];
        // The rectangle's uv: u left to right, v top to bottom; one pixel
        // steps u and v by these (the lenses face the camera squarely).
        const float u = float(0.5 + 0.5 * local->first), v = float(0.5 - 0.5 * local->second);
        const float du = float(pixel / (2.0 * l.half_u)), dv = float(pixel / (2.0 * l.half_v));
        const double brightness = m::lens(std::uint32_t(l.pattern), u, v, du, dv, l.clear);
        const double n_dot_v = dot(panes[i].n, normalize(f.eye - p));
        const double f0 = std::pow((IOR - 1.0) / (IOR + 1.0), 2.0);
        const double alpha = l.clear ? HEAD_ON + (0.66 - HEAD_ON) * (f0 + (1.0 - f0) * std::pow(1.0 - clamp01(n_dot_v), 5.0))
                                     : BASE_ALPHA;
        // The emissive light carries the base alpha, then blends over black.
        ++per_lens[i];
        check.texel(got[y * W + x], glow * (brightness * BASE_ALPHA * alpha), x, y, l.clear ? "clear lens" : "prism lens");
      }
  EXPECT_EQ(check.bad, 0) << "worst error " << check.worst << " of the tolerance";
  EXPECT_GT(per_lens[0], 400) << "fluted lens pixels";
  EXPECT_GT(per_lens[1], 1500) << "prism lens pixels";
}

// ---------------------------------------------------------------- Interior

// analytic_sky and reflected_city of "windows-native.wesl".
V3 analytic_sky(const windows::Interior& e, V3 dir) {
  const V3 clear = mix(V3{0.75, 0.84, 0.95}, V3{0.30, 0.48, 0.85}, clamp01(dir.y));
  const V3 sky = mix(clear, V3{0.62, 0.64, 0.66}, double(e.look.w));
  return (dir.y < 0.0 ? V3{0.09, 0.085, 0.08} : sky) * (1.0 + (0.08 - 1.0) * e.look.x);
}
std::optional<V3> reflected_city(const windows::Interior& e, V3 dir, V3 sky, double roughness) {
  if (e.reflection_blend.w <= 0.0f) return sky;
  const auto s = city_views(dir, e.reflection_blend, e.reflection_layers, city_view_lod(roughness, e.reflection_layers.w));
  if (!s) return std::nullopt;
  const V3 captured = *s * rgb(e.reflection_tint) * (1.0 + (0.22 - 1.0) * e.look.x);
  return mix(sky, captured, clamp01(e.reflection_blend.w));
}

// The emissive colour the window fragment computes (the lighting adds
// nothing else here); `room` and `seed` are the vertex colour's.
std::optional<V3> window_emissive(const InteriorMaterial& w, V3 v, V3 n, V3 room, float seed_alpha) {
  const windows::Interior& e = w.extension;
  const double facing = std::max(0.001, dot(v, n));
  const double fresnel = 0.043 + 0.957 * std::pow(1.0 - facing, 5.0);
  const V3 r = reflect(v * -1.0, n);
  const V3 sky = analytic_sky(e, r);
  const double night = e.look.x, wet = e.look.z;
  if (e.district_atlas == 0) {
    room = {std::max(room.x, 0.5), std::max(room.y, 0.5), std::max(room.z, 0.5)};
    const float seed = std::min(seed_alpha - std::floor(seed_alpha), 0.9999f);
    const float spread = seed * 37.29f;
    const double occupied = spread - std::floor(spread) >= 0.67f ? 1.0 : 0.0;
    const V3 temperature = mix(V3{1.0, 0.56, 0.25}, V3{1.0, 0.82, 0.58}, smooth(0.18, 0.83, seed));
    const V3 flat = mix(V3{0.064, 0.072, 0.078}, temperature * (0.009 + occupied * 0.27), night);
    const V3 tangent{n.z, 0.0, -n.x};
    const V3 ray{dot(v * -1.0, tangent), -v.y, facing};
    const double depth = m::exit_distance({0.0f, float(room.y * 0.5), 0.022f}, {float(ray.x), float(ray.y), float(ray.z)},
                                          {float(room.x), float(room.y), float(room.z)});
    const V3 day = V3{0.83, 0.94, 1.0} * ((0.13 + 0.24 * std::exp(-0.5 * depth)) * (1.0 + (0.72 - 1.0) * e.look.w));
    const V3 lamp = temperature * (0.014 + occupied * (0.41 + 1.95 / (1.0 + depth * depth)));
    const V3 lit_room = V3{0.52, 0.46, 0.39} * mix(day, lamp, night);
    // The pane's uv_b barely moves across the screen: the whole room shows.
    const V3 interior = mix(flat, lit_room, 1.0);
    const double f0 = std::pow((1.0 - 1.52) / (1.0 + 1.52), 2.0);
    const double reflectance = m::glazing(float(f0 + (1.0 - f0) * std::pow(1.0 - facing, 5.0)));
    const auto reflection = reflected_city(e, r, sky, 0.23 + (0.17 - 0.23) * wet);
    if (!reflection) return std::nullopt;
    const V3 transmitted = interior * vexp(V3{0.080, 0.022, 0.043} * (-1.0 / std::max(facing, 0.0001)));
    return mix(transmitted, *reflection * (2.35 + (1.0 - 2.35) * night), reflectance);
  }
  const V3 room_colour = rgb(fw::Vec4{1, 1, 1, 1});
  const auto reflection = reflected_city(e, r, sky, 0.27 + (0.19 - 0.27) * wet);
  if (!reflection) return std::nullopt;
  return room_colour * (night * (1.0 - 0.86 * fresnel)) + *reflection * (fresnel * 0.31);
}

TEST(MaterialFramesGpu, window_panes_show_their_rooms_and_city_reflections_by_day_and_by_night) {
  // Four panes facing +z: the surface form (interior mapping, a vertex
  // colour naming the room and an occupied seed) above, the facade form
  // (district atlas) below; day on the left, a rainy night on the right.
  constexpr std::uint32_t W = 128, H = 96;
  const fw::Transform camera = fw::Transform::from_xyz(1.1f, 0.75f, 3.4f).looking_at({0, 0, 0}, fw::Vec3::Y);
  MaterialScene scene(W, H, camera);
  const fw::Vec3 focus{11.5f, 0.0f, -21.5f};
  const render_assets::WindowInteriorLook looks[2] = {
      render_assets::window_interior_look(0, false, Weather::Daylight,
                                          nearest_sites_key(true, focus, std::uint8_t(Weather::Daylight)), false,
                                          engine::QualityProfile::Balanced),
      render_assets::window_interior_look(120, false, Weather::Rain,
                                          nearest_sites_key(true, focus, std::uint8_t(Weather::Rain)), false,
                                          engine::QualityProfile::Balanced)};
  const V3 room{3.5, 2.8, 5.0};
  constexpr float SEED = 0.4f;  // fract(0.4 × 37.29) = 0.916: occupied
  const float half_u = 0.7f, half_v = 0.45f;
  struct Placed {
    Pane pane;
    InteriorMaterial material;
  };
  std::vector<Placed> placed;
  for (int form = 0; form < 2; ++form)
    for (int time = 0; time < 2; ++time) {
      // The game's factory values (k = 0 opaque for the surface, k = 1
      // alpha-masked for the facade), without textures, then the look as
      // the city look writes it.
      InteriorMaterial w = windows::interior_material_value(std::uint8_t(form), windows::InteriorImages{});
      w.base.base_color_texture.reset();
      w.base.normal_map_texture.reset();
      w.base.emissive_texture.reset();
      w.extension.city_views = scene.views;
      w.extension.district_atlas = form == 0 ? 0 : 1;
      const auto vec = [](const std::array<float, 4>& a) { return fw::Vec4(a[0], a[1], a[2], a[3]); };
      w.extension.look = vec(looks[time].look);
      w.extension.reflection_blend = vec(looks[time].reflection_blend);
      w.extension.reflection_tint = vec(looks[time].reflection_tint);
      w.extension.reflection_layers = vec(looks[time].reflection_layers);
      w.base.perceptual_roughness = looks[time].perceptual_roughness;
      fw::Mesh mesh = fw::Rectangle{{half_u, half_v}}.mesh();
      if (form == 0) {
        mesh.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(
                                                              4, fw::Vec4(float(room.x), float(room.y), float(room.z), SEED))));
        mesh.insert_attribute(fw::mesh_attributes::UV_1,
                              fw::VertexAttributeValues::float32x2({{0, 0.001f}, {0.001f, 0.001f}, {0.001f, 0}, {0, 0}}));
      }
      const fw::Transform at = fw::Transform::from_xyz(time == 0 ? -0.78f : 0.78f, form == 0 ? 0.5f : -0.5f, 0.0f);
      scene.spawn(std::move(mesh), scene.add(w), at);
      placed.push_back({pane_of(at, half_u, half_v), std::move(w)});
    }
  ASSERT_GT(placed[0].material.extension.reflection_blend.w, 0.0f) << "the day look mixes in the city views";
  const std::vector<HalfTexel> got = scene.draw("window_panes.png");
  if (!LitApp::drawing()) GTEST_SKIP() << "nothing draws on this back end";
  ASSERT_EQ(got.size(), std::size_t{W} * H);

  const Frame f = scene.frame();
  const double exposure = scene.exposure();
  Check check;
  int per_pane[4] = {}, above = 0, below = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (std::size_t i = 0; i < placed.size(); ++i) {
        V3 p;
        if (!placed[i].pane.hit(f.eye, f.ray(x, y), p)) continue;
        const V3 v = normalize(f.eye - p);
        const auto emissive = window_emissive(placed[i].material, v, placed[i].pane.n, room, SEED);
        if (!emissive) continue;
        ++per_pane[i];
        (reflect(v * -1.0, placed[i].pane.n).y < 0.0 ? below : above) += 1;
        // Emissive of exposure weight 1 and an opaque base: times the exposure.
        static const char* const NAMES[] = {"surface by day", "surface by night", "facade by day", "facade by night"};
        check.texel(got[y * W + x], *emissive * exposure, x, y, NAMES[i]);
      }
  EXPECT_EQ(check.bad, 0) << "worst error " << check.worst << " of the tolerance";
  for (int i = 0; i < 4; ++i) EXPECT_GT(per_pane[i], 300) << "pane " << i;
  EXPECT_GT(above, 100) << "reflections of the sky";
  EXPECT_GT(below, 100) << "reflections of the street";
}

}  // namespace
}  // namespace kelvo::game
