// Card refresh and hat conforming: the per-character step with the hat
// flag, guide motion and its generation, the update cadence, and the scalp
// press itself.

#include "kelvo/digitaltwin/wardrobe_hair/card_refresh.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "haircut_app_fixture.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace haircut_test {
namespace {

namespace wh = hair::wardrobe_hair;
namespace hp = hair::hair_physics;
using fw::Vec3;

std::vector<Vec3> positions(const fw::Mesh& mesh) { return *mesh.attribute(fw::mesh_attributes::POSITION)->as<Vec3>(); }

TEST(ConformToScalp, presses_by_height_band_and_never_outwards) {
  const hair::ScalpFit& chart = hair::builtin_fits().male;
  const Vec3 inside_band{0.03f, -0.0445f, 0.11f};  // d = 0.5, outside the scalp
  const Vec3 below{0.05f, -0.08f, 0.1f};           // d = 0
  const Vec3 crown{0.0f, 0.14f, 0.0f};             // d = 1, 4 cm above the scalp
  const Vec3 inside{0.0f, 0.05f, 0.0f};            // d = 1, inside the head
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION,
                        fw::VertexAttributeValues::float32x3({inside_band, below, crown, inside, Vec3(0, 0, 0)}));
  wh::conform_to_scalp(mesh, chart);
  const std::vector<Vec3> out = positions(mesh);

  // Fully pressed position of the band vertex: the scalp less 3 mm along it.
  const float g = inside_band.length();
  const Vec3 u(inside_band.x / g, inside_band.y / g, inside_band.z / g);
  const float r = chart.radius_at(std::atan2(u.x, u.z), std::acos(u.y), -0.003f).length();
  ASSERT_LT(r, g);
  const Vec3 half = (u * r + inside_band) * 0.5f;
  EXPECT_NEAR(out[0].x, half.x, 1e-6f);
  EXPECT_NEAR(out[0].y, half.y, 1e-6f);
  EXPECT_NEAR(out[0].z, half.z, 1e-6f);
  EXPECT_EQ(out[1], below);
  EXPECT_NEAR(out[2].y, chart.radius_at(0.0f, 0.0f, -0.003f).y, 1e-6f);
  EXPECT_EQ(out[3], inside);
  EXPECT_EQ(out[4], Vec3(0, 0, 0)) << "the pivot itself has no direction";

  // A mesh without three-float positions is left alone.
  fw::Mesh flat;
  flat.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2({fw::Vec2(0.1f, 0.2f)}));
  wh::conform_to_scalp(flat, chart);
  EXPECT_EQ(flat.attribute(fw::mesh_attributes::POSITION), nullptr);
}

std::vector<Vec3> pressed(std::vector<Vec3> points, const hair::ScalpFit& chart) {
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(points)));
  wh::conform_to_scalp(mesh, chart);
  return positions(mesh);
}

// One built haircut outside any schedule: the step is called by hand.
class RefreshStep : public HaircutApp {
protected:
  void SetUp() override {
    HaircutApp::SetUp();
    character = spawn_character(hair::WardrobeHair{.haircut = "lob"});
    // The steps below are driven by hand: the app's guide simulation only
    // keeps this character's guides at rest.
    hp::HairPhysicsSettings still;
    still.enabled = false;
    app.world().insert(character, still);
    frame();
    inst = std::move(app.world().get_mut<hair::WardrobeInstance>(character)->write());
    perf = *status(character);
  }
  fw::Assets<fw::Mesh>& store() { return app.world().resource_mut<fw::Assets<fw::Mesh>>().write(); }
  std::vector<Vec3> fibres() { return positions(*meshes().get(inst.fibre_mesh.id())); }
  std::vector<Vec3> scalp() { return positions(*meshes().get(inst.scalp_mesh.id())); }
  hp::HairGuideMotion motion(std::uint64_t generation, Vec3 shift, std::uint64_t guides = 40) {
    hp::HairGuideMotion m;
    m.revision = generation;
    m.active_guides = guides;
    m.guides.assign(inst.groom.strands.begin(), inst.groom.strands.begin() + 48);
    for (auto& g : m.guides)
      for (std::size_t i = 2; i < g.size(); ++i) g[i] = g[i] + shift;
    return m;
  }

  fw::Entity character;
  hair::WardrobeInstance inst;
  hair::WardrobePerfStatus perf;
};

TEST_F(RefreshStep, hat_on_presses_cards_and_scalp_once_and_off_restores_them) {
  const std::vector<Vec3> rest_fibres = fibres();
  const std::vector<Vec3> rest_scalp = scalp();
  ASSERT_EQ(rest_scalp, inst.scalp_rest_positions);
  const hair::ScalpFit& chart = hair::builtin_fits().by_sex(false);

  // Nothing to do without a hat, a stride change or motion.
  wh::CardRefresh done = wh::refresh_character(inst, perf, nullptr, false, 1.0, store());
  EXPECT_FALSE(done.fibres || done.scalp);

  done = wh::refresh_character(inst, perf, nullptr, true, 1.1, store());
  EXPECT_TRUE(done.fibres);
  EXPECT_TRUE(done.scalp);
  EXPECT_TRUE(inst.hat_covered);
  EXPECT_EQ(fibres(), pressed(rest_fibres, chart));
  EXPECT_EQ(scalp(), pressed(rest_scalp, chart));
  EXPECT_NE(scalp(), rest_scalp);

  // The hat stays on: nothing more happens.
  done = wh::refresh_character(inst, perf, nullptr, true, 1.2, store());
  EXPECT_FALSE(done.fibres || done.scalp);

  // Off again: the scalp from its rest positions, the cards rebuilt unpressed.
  done = wh::refresh_character(inst, perf, nullptr, false, 1.3, store());
  EXPECT_TRUE(done.fibres);
  EXPECT_TRUE(done.scalp);
  EXPECT_FALSE(inst.hat_covered);
  EXPECT_EQ(fibres(), rest_fibres);
  EXPECT_EQ(scalp(), rest_scalp);
}

TEST_F(RefreshStep, moved_guides_bend_the_cards_at_the_update_rate) {
  ASSERT_EQ(perf.card_stride, inst.card_stride);
  perf.guide_budget = 240;
  const std::vector<Vec3> rest_fibres = fibres();
  hp::HairGuideMotion m = motion(inst.generation, Vec3(0.004f, -0.003f, 0.002f));

  wh::CardRefresh done = wh::refresh_character(inst, perf, &m, false, 2.0, store());
  EXPECT_TRUE(done.fibres);
  EXPECT_FALSE(done.scalp);
  EXPECT_TRUE(inst.had_motion);
  EXPECT_EQ(inst.groom.bound_guides, 40u);
  ASSERT_EQ(inst.guide_snapshot.size(), 40u);
  EXPECT_EQ(inst.guide_snapshot[39], m.guides[39]);
  EXPECT_NE(fibres(), rest_fibres);
  EXPECT_EQ(fibres().size(), rest_fibres.size());
  EXPECT_DOUBLE_EQ(inst.next_update_s, 2.0 + 1.0 / 30.0);

  // Before the next update time nothing happens, even with moved guides.
  hp::HairGuideMotion later = motion(inst.generation, Vec3(0.01f, 0, 0));
  EXPECT_FALSE(wh::refresh_character(inst, perf, &later, false, 2.02, store()).fibres);
  // Guides that moved less than 0.55 mm: no rebuild, but the cadence steps on.
  hp::HairGuideMotion still = motion(inst.generation, Vec3(0.004f + 0.0005f, -0.003f, 0.002f));
  EXPECT_FALSE(wh::refresh_character(inst, perf, &still, false, 2.04, store()).fibres);
  EXPECT_DOUBLE_EQ(inst.next_update_s, 2.0 + 2.0 / 30.0);
  EXPECT_TRUE(wh::refresh_character(inst, perf, &later, false, 2.07, store()).fibres);

  // Motion of another generation is ignored; having used motion last time,
  // the cards go back to rest once, then nothing more.
  hp::HairGuideMotion stale = motion(inst.generation + 1, Vec3(0.01f, 0, 0));
  EXPECT_TRUE(wh::refresh_character(inst, perf, &stale, false, 3.0, store()).fibres);
  EXPECT_FALSE(inst.had_motion);
  EXPECT_TRUE(inst.guide_snapshot.empty());
  EXPECT_EQ(fibres(), rest_fibres);
  EXPECT_FALSE(wh::refresh_character(inst, perf, &stale, false, 4.0, store()).fibres);
  // No budget: the same as no motion.
  perf.guide_budget = 0;
  EXPECT_FALSE(wh::refresh_character(inst, perf, &m, false, 5.0, store()).fibres);
}

TEST_F(RefreshStep, a_shorter_motion_list_binds_only_the_guides_it_has) {
  perf.guide_budget = 240;
  hp::HairGuideMotion m = motion(inst.generation, Vec3(0.003f, 0, 0), 200);  // 48 guides listed
  m.guides[5].resize(1);  // a guide shorter than its rest strand
  EXPECT_TRUE(wh::refresh_character(inst, perf, &m, false, 1.0, store()).fibres);
  EXPECT_EQ(inst.groom.bound_guides, 48u);
  EXPECT_EQ(inst.guide_snapshot.size(), 48u);
}

TEST_F(RefreshStep, cadence_keeps_a_fixed_grid) {
  perf.guide_budget = 240;
  hp::HairGuideMotion m = motion(inst.generation, Vec3(0.004f, 0, 0));
  wh::refresh_character(inst, perf, &m, false, 9.99, store());
  ASSERT_TRUE(inst.had_motion);
  inst.next_update_s = 10.0;
  hp::HairGuideMotion moved = motion(inst.generation, Vec3(0.0f, 0.004f, 0));
  EXPECT_TRUE(wh::refresh_character(inst, perf, &moved, false, 10.12, store()).fibres);
  EXPECT_DOUBLE_EQ(inst.next_update_s, 10.0 + 4.0 * (1.0 / 30.0));

  // At level 0 (no update rate) the period is one second; a stride change
  // restarts the grid from now.
  perf = hair::WardrobePerfStatus{.guide_budget = 0, .card_stride = 4, .update_rate_hz = 0, .level = 0};
  const std::size_t level1 = fibres().size();
  EXPECT_TRUE(wh::refresh_character(inst, perf, nullptr, false, 20.5, store()).fibres);
  EXPECT_DOUBLE_EQ(inst.next_update_s, 21.5);
  EXPECT_EQ(inst.card_stride, 4u);
  EXPECT_LT(fibres().size(), level1);
  EXPECT_EQ(fibres().size(), hair::groom::build_fiber_mesh(inst.groom, nullptr, 0, 4, false).positions.size());
}

TEST_F(HaircutApp, refresh_system_skips_hidden_characters_and_follows_the_level) {
  const fw::Entity seen = spawn_character(hair::WardrobeHair{.haircut = "bixie"});
  const fw::Entity hidden = spawn_character(hair::WardrobeHair{.haircut = "bixie"});
  app.world().insert(hidden, fw::InheritedVisibility::HIDDEN);
  frame();
  // A quality drop to eco: level 0, stride 4 for both; only the seen one's
  // fibre mesh follows.
  app.world().insert_resource(kelvo::engine::DynamicQualityController(kelvo::engine::QualityProfile::Eco,
                                                                      kelvo::engine::QualityProfile::Auto, 60.0f));
  frame();
  EXPECT_EQ(status(seen)->card_stride, 4u);
  EXPECT_EQ(instance(seen)->card_stride, 4u);
  EXPECT_EQ(instance(hidden)->card_stride, 1u);
  const fw::Mesh* mesh = meshes().get(instance(seen)->fibre_mesh.id());
  EXPECT_EQ(mesh->count_vertices(),
            hair::groom::build_fiber_mesh(instance(seen)->groom, nullptr, 0, 4, false).positions.size());
}

TEST_F(HaircutApp, refresh_system_presses_the_hair_under_a_covering_hat) {
  const fw::Entity capped = spawn_character(hair::WardrobeHair{.haircut = "bixie"});
  const fw::Entity banded = spawn_character(hair::WardrobeHair{.haircut = "bixie"});
  frame();
  kelvo::apparel::WardrobeOutfit beanie;
  beanie.equip("HAT-16");
  kelvo::apparel::WardrobeOutfit headband;
  headband.equip("HAT-34");
  app.world().insert(capped, beanie);
  app.world().insert(banded, headband);
  frame();
  EXPECT_TRUE(instance(capped)->hat_covered);
  EXPECT_FALSE(instance(banded)->hat_covered);
  // Taking the hat off lets the hair back out.
  app.world().get_mut<kelvo::apparel::WardrobeOutfit>(capped)->write().equipped[4].reset();
  frame();
  EXPECT_FALSE(instance(capped)->hat_covered);
}

}  // namespace
}  // namespace haircut_test
