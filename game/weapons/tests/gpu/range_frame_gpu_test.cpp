// A range target with a shot's mark on its slate disc and a tracer in front
// of it, drawn on the test GPU from the shooter's side: with the combat and
// decal materials made unlit, the pixels at the bullseye, the slate, the
// glowing ring and the tracer are those materials' colours, and the mark's
// pixel is its pattern blended over the slate. The frame is written as a
// PNG under the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/scene_look/pattern_texture.hpp"
#include "kelvo/game/weapons/combat_assets.hpp"
#include "kelvo/game/weapons/pulse_effects.hpp"
#include "kelvo/game/weapons/shots.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/testing/lit_app.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::game::weapons {
namespace {

using fw::Vec3;
using render_passes::testing::HalfTexel;
using Material = lit_renderer::StandardMaterial;

constexpr std::uint32_t W = 320, H = 240;
constexpr float FOV_Y = 1.0f;
constexpr float TOLERANCE = 2.5f / 255.0f;
// The mark lies on the slate disc at this height above the target's centre.
constexpr float MARK_AT = 0.22f;

struct Rgb {
  float r = 0, g = 0, b = 0;
};

Rgb rgb_of(const Material& m) {
  const fw::LinearRgba c = m.base_color.to_linear();
  return {c.red, c.green, c.blue};
}

TEST(RangeFrameGpu, a_target_with_a_mark_and_a_tracer_shows_the_materials_colours_where_they_are_drawn) {
  // The build's assets: the weapon models the set-up loads are there.
  lit_renderer::testing::LitApp lit(W, H, KELVO_GAME_ASSETS);
  fw::World& w = lit.app.world();
  fw::run_system_once(w, fw::system("weapons", &weapon_models::setup_weapons));
  w.flush_commands();
  const CombatMeshes c = w.resource<CombatMeshes>();
  const impact_marks::ImpactMarkAssets marks = w.resource<impact_marks::ImpactMarkAssets>();
  // Unlit, a pixel is the base colour (times the texture): no light to model.
  for (const auto* h : {&c.dark, &c.pale, &c.teal_glow, &c.amber_glow, &c.slate, &c.white_hot})
    lit.materials().get_mut(h->id())->unlit = true;
  for (const auto& h : marks.decals) lit.materials().get_mut(h.id())->unlit = true;

  // The first target, shown as the drawn range shows it, and its slate disc.
  std::optional<fw::Entity> target;
  fw::run_system_once(w, fw::system("target", [&](fw::Query<fw::Entity, fw::With<RangeTarget>> q) {
    for (fw::Entity e : q) target = target ? std::min(*target, e) : e;
  }));
  ASSERT_TRUE(target);
  w.get_mut<fw::Visibility>(*target)->write() = fw::Visibility::Inherited;
  const fw::Transform at = *w.get<fw::Transform>(*target);
  std::optional<fw::Entity> slate;
  for (fw::Entity part : *w.get<fw::Children>(*target)) {
    const auto* m = w.get<lit_renderer::MeshMaterial3d<Material>>(part);
    if (m && m->handle.id() == c.slate.id()) slate = part;
  }
  ASSERT_TRUE(slate);
  const fw::Transform slate_local = *w.get<fw::Transform>(*slate);
  const fw::GlobalTransform slate_world =
      fw::GlobalTransform::from(at).mul_transform(slate_local);
  // The disc faces +x: its front face lies half its scaled height forward.
  const float slate_face = slate_local.translation.x + 0.5f * slate_local.scale.y;

  // A shot's mark on the slate (kind 1, a plain surface) and a tracer
  // crossing the view between the shooter and the target.
  constexpr std::uint8_t KIND = 1;
  impact_marks::ImpactMarks ledger;
  impact_surfaces::SurfaceHit hit;
  hit.to_local = slate_world.value.inverse();
  hit.entity = *slate;
  hit.point = at.translation + Vec3{slate_face, MARK_AT, 0.0f};
  hit.normal = {1.0f, 0.0f, 0.0f};
  hit.kind = KIND;
  hit.vehicle = 0;
  const Vec3 camera_at = at.translation + Vec3{2.0f, 0.0f, 0.0f};
  const Vec3 tracer_at = camera_at + Vec3{-0.5f, -0.08f, 0.0f};
  {
    fw::Commands commands = w.commands();
    impact_marks::spawn_mark(ledger, commands, marks, hit, 60.0f, 0.0f);
    spawn_pulse(commands, c.cube, c.white_hot, tracer_at, along({0.0f, 0.0f, 1.0f}), {0.009f, 0.009f, 0.6f}, 60.0f,
                {}, PULSE_STREAK, 0.0f);
  }
  w.flush_commands();
  ASSERT_EQ(ledger.marks.size(), 1u);

  const fw::Transform camera = fw::Transform::from_translation(camera_at).looking_at(at.translation, {0, 1, 0});
  lit.spawn_camera(camera, FOV_Y);
  const std::vector<HalfTexel> got = lit.draw(4);
  if (!lit_renderer::testing::LitApp::drawing()) GTEST_SKIP() << "the software back end draws nothing";
  ASSERT_EQ(got.size(), std::size_t{W} * H);
  render_passes::testing::write_half_texels_png(got, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "range_target_mark_tracer.png");

  // A world point's pixel, through the camera spawn_camera made.
  const fw::Mat4 clip = lit.clip_from_world(camera, FOV_Y);
  const auto pixel = [&](Vec3 p) {
    const fw::Vec4 h = clip * fw::Vec4{p.x, p.y, p.z, 1.0f};
    const float x = (h.x / h.w + 1.0f) * 0.5f * float(W), y = (1.0f - h.y / h.w) * 0.5f * float(H);
    return got[std::size_t(y) * W + std::size_t(x)];
  };
  const auto near = [](const HalfTexel& t, Rgb want) {
    return std::fabs(t.r - want.r) <= TOLERANCE && std::fabs(t.g - want.g) <= TOLERANCE &&
           std::fabs(t.b - want.b) <= TOLERANCE;
  };
  const auto& store = w.resource<fw::Assets<Material>>();
  const Rgb pale = rgb_of(*store.get(c.pale.id())), slate_colour = rgb_of(*store.get(c.slate.id()));
  const Rgb teal = rgb_of(*store.get(c.teal_glow.id())), white_hot = rgb_of(*store.get(c.white_hot.id()));
  const Vec3 centre = at.translation;

  struct Sample {
    const char* what;
    Vec3 at;
    Rgb want;
  };
  const Sample samples[] = {
      {"bullseye", centre + Vec3{0.13f, 0.0f, 0.0f}, pale},
      {"slate below the bullseye", centre + Vec3{slate_face, -0.2f, 0.0f}, slate_colour},
      {"slate beside the bullseye", centre + Vec3{slate_face, 0.0f, -0.2f}, slate_colour},
      {"glowing ring", centre + Vec3{0.13f, 0.0f, 0.76f * 0.46f}, teal},
      {"tracer", tracer_at, white_hot},
      {"nothing behind the target", centre + Vec3{0.0f, 0.9f, 0.9f}, Rgb{0, 0, 0}},
  };
  for (const Sample& s : samples) {
    const HalfTexel t = pixel(s.at);
    EXPECT_TRUE(near(t, s.want)) << s.what << ": (" << t.r << ", " << t.g << ", " << t.b << "), want (" << s.want.r
                                 << ", " << s.want.g << ", " << s.want.b << ")";
  }

  // The mark: its pattern's texels over the slate, straight alpha. Its
  // centre pixel lies within what those blends span and is not the slate.
  // Every level's texels: the sampled level is a blend of the full one.
  const std::vector<std::uint8_t> texels = pattern_texture_pixels(KIND).bytes;
  Rgb lo{1, 1, 1}, hi{0, 0, 0};
  for (std::size_t i = 0; i + 3 < texels.size(); i += 4) {
    const float a = float(texels[i + 3]) / 255.0f;
    const float v[3] = {fw::srgb_to_linear(float(texels[i]) / 255.0f), fw::srgb_to_linear(float(texels[i + 1]) / 255.0f),
                        fw::srgb_to_linear(float(texels[i + 2]) / 255.0f)};
    const float s[3] = {slate_colour.r, slate_colour.g, slate_colour.b};
    float* l[3] = {&lo.r, &lo.g, &lo.b};
    float* u[3] = {&hi.r, &hi.g, &hi.b};
    for (int k = 0; k < 3; ++k) {
      const float b = v[k] * a + s[k] * (1.0f - a);
      *l[k] = std::min(*l[k], b);
      *u[k] = std::max(*u[k], b);
    }
  }
  const HalfTexel m = pixel(hit.point);
  EXPECT_TRUE(m.r >= lo.r - TOLERANCE && m.r <= hi.r + TOLERANCE && m.g >= lo.g - TOLERANCE &&
              m.g <= hi.g + TOLERANCE && m.b >= lo.b - TOLERANCE && m.b <= hi.b + TOLERANCE)
      << "mark: (" << m.r << ", " << m.g << ", " << m.b << ")";
  EXPECT_FALSE(near(m, slate_colour)) << "the mark is not drawn over the slate";
}

}  // namespace
}  // namespace kelvo::game::weapons
