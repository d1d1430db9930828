// Tire smoke: the emission gate and rates, caps, the anchor jump, the time
// step, the quads and their colours, the texture.

#include "kelvo/game/tire_smoke/tire_smoke.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::game::tire_smoke {
namespace {

using fw::Vec3;

// A fast, fully slipping car with two front and two rear wheels on the road.
SmokeFrame fast(float slip = 6.45f) {
  // The rear pair has equal wheel and ground heights, so its lift is 0 and it may emit. The other
  // tests start from this frame and change one condition at a time.
  SmokeFrame f;
  f.frame_step = 0.05f;
  f.driving = true;
  f.car_position = {10.0f, 0.61f, 20.0f};
  f.velocity = {0.0f, 0.0f, 12.0f};
  f.slip = slip;
  f.wheels = {{{0.8f, 0.3f, 1.3f}, true, 0.3f, 0.0f},
              {{-0.8f, 0.3f, 1.3f}, true, 0.3f, 0.0f},
              {{0.8f, 0.3f, -1.3f}, false, 0.3f, 0.3f},
              {{-0.8f, 0.3f, -1.3f}, false, 0.3f, 0.3f}};
  return f;
}

TEST(TireSmoke, emits_only_above_3_3_and_drops_the_credits_at_the_gate) {
  TireSmoke s;
  SmokeFrame f = fast();
  // 3.3 and 3.31 bracket the gate from both sides: the comparison is strict, so exactly 3.3 still
  // counts as too slow. The rear credits of 0.9 must also be wiped here, not just held back, or
  // they would burst out once the car speeds up.
  f.velocity = {0.0f, 0.0f, 3.3f};  // squared 10.889999 in single precision
  s.wheel_credit = {0.5f, 0.5f, 0.9f, 0.9f};
  simulate(s, f);
  EXPECT_TRUE(s.particles.empty());
  EXPECT_EQ(s.wheel_credit, (std::array<float, 4>{}));
  f.velocity = {0.0f, 0.0f, 3.31f};
  s.wheel_credit = {0.0f, 0.0f, 0.9f, 0.9f};
  simulate(s, f);
  // Full slip: 0.9 + 1.45 capped at 2, two puffs per rear wheel.
  EXPECT_EQ(s.particles.size(), 4u);
  // Exactly zero only because of the cap: 0.9 + 1.45 = 2.35 becomes 2 and two puffs take it all.
  // Without the cap, 0.35 would be left.
  EXPECT_EQ(s.wheel_credit[2], 0.0f);
  // On foot, or with the walk input locked: no emission.
  for (bool locked : {false, true}) {
    // One flag makes both cases: false gives a car nobody drives with input unlocked, true gives a
    // driven car with input locked. The credit of 0.99 would pass 1 in this frame if either case
    // emitted.
    SmokeFrame g = fast();
    g.driving = locked;
    g.input_locked = locked;
    TireSmoke t;
    t.wheel_credit = {0, 0, 0.99f, 0.99f};
    simulate(t, g);
    EXPECT_TRUE(t.particles.empty());
  }
}

TEST(TireSmoke, rates_and_opacity_follow_slip_and_wet_roads) {
  struct Case {
    float slip;
    bool wet;
    float credit_gain;  // per wheel in one 0.05 s frame
    float opacity;
  } cases[] = {
      {1.25f, false, 0.0f, 0.22f},
      {6.45f, false, 29.0f * 0.05f, 0.44f},
      {6.45f, true, 13.0f * 0.05f, 0.44f * 0.38f},
  };
  for (const Case& c : cases) {
    TireSmoke s;
    SmokeFrame f = fast(c.slip);
    f.wet = c.wet;
    simulate(s, f);
    const float gained = c.credit_gain;
    // No row gains 2 or more, so a wheel emits one puff at most. Dry at full slip gains 1.45,
    // which emits one and keeps 0.45; wet gains 0.65, which emits nothing and is carried over to
    // the next frame.
    const int emitted = gained >= 1.0f ? 1 : 0;
    EXPECT_EQ(s.particles.size(), static_cast<std::size_t>(2 * emitted)) << c.slip << c.wet;
    EXPECT_NEAR(s.wheel_credit[2], gained - static_cast<float>(emitted), 1e-5f);
    EXPECT_EQ(s.wheel_credit[0], 0.0f);  // front wheels never emit
    for (const SmokeParticle& p : s.particles) EXPECT_NEAR(p.opacity, c.opacity, 1e-6f);
  }
}

TEST(TireSmoke, a_lifted_rear_wheel_loses_its_credit_above_29_thousandths) {
  // The two lifts lie just either side of the limit, clear of rounding in the height subtraction.
  for (const auto& [lift, emits] : {std::pair{0.03f, false}, std::pair{0.02f, true}}) {
    TireSmoke s;
    SmokeFrame f = fast();
    f.wheels[2].wheel_height = f.wheels[2].ground_height + lift;
    // On the ground, this wheel reaches 0.5 + 1.45 = 1.95, emits one puff and keeps 0.95. Lifted,
    // it must lose the 0.5 as well as gain nothing.
    s.wheel_credit[2] = 0.5f;
    simulate(s, f);
    EXPECT_EQ(s.wheel_credit[2] > 0.0f || s.particles.size() == 2u, emits) << lift;
    if (!emits) {
      EXPECT_EQ(s.wheel_credit[2], 0.0f);
      EXPECT_EQ(s.particles.size(), 1u);  // the other rear wheel only
    }
  }
}

TEST(TireSmoke, caps_by_quality_tier_keep_the_credit_capped_at_two) {
  for (const auto& [tier, cap] : {std::pair{engine::QualityProfile::Eco, 26u}, std::pair{engine::QualityProfile::Balanced, 52u},
                                  std::pair{engine::QualityProfile::Power, 52u}, std::pair{engine::QualityProfile::Ultra, 84u}}) {
    TireSmoke s;
    SmokeFrame f = fast();
    f.tier = tier;
    // A zero step also adds no credit, so the credit set by hand in the loop is the sole source of
    // puffs.
    f.frame_step = 0.0f;  // nothing ages
    s.wheel_credit = {0, 0, 2.0f, 2.0f};
    for (int i = 0; i < 200; ++i) {
      // Two wheels with 2 credits each offer four puffs a call, so even the cap of 84 is reached
      // after 21 of the 200 calls. The remaining calls check that a full list stays full without
      // growing.
      s.wheel_credit[2] = s.wheel_credit[3] = 2.0f;
      simulate(s, f);
    }
    EXPECT_EQ(s.particles.size(), cap);
    EXPECT_LE(s.wheel_credit[2], 2.0f);
    EXPECT_GE(s.wheel_credit[2], 1.0f);  // stopped by the cap, the credit stays
  }
}

TEST(TireSmoke, an_anchor_jump_above_five_clears_and_a_long_frame_counts_as_five_hundredths) {
  TireSmoke s;
  SmokeFrame f = fast();
  f.wheels[2].ground_height = f.wheels[3].ground_height = 0.3f;
  s.wheel_credit = {0, 0, 0.99f, 0.99f};
  simulate(s, f);
  ASSERT_FALSE(s.particles.empty());
  SmokeFrame still = f;
  // With emission off, the list can change only by clearing or ageing. Puffs live at least 0.68 s
  // and these few frames add far less, so an empty list below means the jump cleared it.
  still.driving = false;
  // A move of exactly 5 must keep the puffs; the limit is exclusive.
  still.car_position = f.car_position + Vec3{5.0f, 0.0f, 0.0f};
  simulate(s, still);
  EXPECT_FALSE(s.particles.empty());
  still.car_position = still.car_position + Vec3{5.01f, 0.0f, 0.0f};
  simulate(s, still);
  EXPECT_TRUE(s.particles.empty());

  TireSmoke t;
  // Placed by hand in a fresh state that has no earlier anchor, so the car's position in the next
  // frame is not taken for a jump. Age starts at 0 and lifetime is 1.
  t.particles.push_back({{0, 0, 0}, {1, 0, 0}, 0.0f, 1.0f, 0.3f, 0.0f, 0.5f});
  SmokeFrame slow = still;
  slow.frame_step = 0.2f;
  simulate(t, slow);
  ASSERT_EQ(t.particles.size(), 1u);
  EXPECT_FLOAT_EQ(t.particles[0].age, 0.05f);
  // The puff moves with its old speed and drag comes after: 1 x 0.05 = 0.05. Drag first would give
  // about 0.0455.
  EXPECT_FLOAT_EQ(t.particles[0].position.x, 0.05f);
  EXPECT_FLOAT_EQ(t.particles[0].velocity.x, std::exp(-1.9f * 0.05f));
}

TEST(TireSmoke, a_new_puff_leaves_from_its_wheel_and_is_transparent_at_age_zero) {
  TireSmoke s;
  SmokeFrame f = fast();
  // 0.99 plus 29 x 0.001 is 1.019, just enough for a single puff, so the list holds only the one
  // under test.
  s.wheel_credit = {0, 0, 0.99f, 0.0f};
  f.frame_step = 0.001f;
  f.wheels[3].front = true;
  simulate(s, f);
  ASSERT_EQ(s.particles.size(), 1u);
  const SmokeParticle& p = s.particles[0];
  // h = 1 x 1664525 + 1013904223.
  const std::uint32_t h = 1664525u + 1013904223u;
  // One hash gives both random numbers, each from 0 to 1 with both ends included. Here u1 is 48430
  // / 65535, about 0.739, for a lifetime near 1.079; u2 is 15496 / 65535, about 0.236, for a size
  // near 0.267.
  const float u1 = static_cast<float>((h ^ (h >> 13)) & 0xFFFFu) / 65535.0f;
  const float u2 = static_cast<float>(h >> 16) / 65535.0f;
  EXPECT_FLOAT_EQ(p.lifetime, 0.68f + 0.54f * u1);
  EXPECT_FLOAT_EQ(p.size, 0.21f + 0.24f * u2);
  // Yaw 0: right axis +x, the wheel at +x pushes outwards; 0.1 back along
  // the velocity; 0.095 above its ground.
  EXPECT_NEAR(p.position.x, 10.8f + 0.14f * (u2 - 0.21f), 1e-5f);
  EXPECT_NEAR(p.position.z, 20.0f - 1.3f - 0.1f, 1e-5f);
  // Height is taken from the ground under the wheel, 0.3 + 0.095, not from the car's own 0.61.
  EXPECT_NEAR(p.position.y, 0.395f, 1e-6f);
  EXPECT_GT(p.velocity.x, 0.0f);
  // fill_colours follows the draw order kept in the state, four equal corners per entry, so the
  // order has to be set before it is called.
  s.drawn = {0};
  const auto colours = fill_colours(s, false);
  ASSERT_EQ(colours.size(), 4u);
  // Exactly zero shows that the call which creates a puff does not age it as well.
  EXPECT_EQ(colours[0].w, 0.0f);
  EXPECT_FLOAT_EQ(colours[0].x, 0.78f);
  EXPECT_FLOAT_EQ(colours[0].z, 1.06f * 0.78f);
  EXPECT_FLOAT_EQ(fill_colours(s, true)[0].x, 0.44f);
}

TEST(TireSmoke, quads_face_the_camera_back_to_front_relative_to_the_car) {
  TireSmoke s;
  // Both lifetimes are 1, so age and the life fraction t are the same number in the checks below.
  s.particles = {{{0, 0, -2}, {}, 0.5f, 1.0f, 0.2f, 0.0f, 1.0f}, {{0, 0, -9}, {}, 0.06f, 1.0f, 0.3f, 0.0f, 1.0f}};
  const fw::Transform camera{};  // at the origin looking down -z
  const SmokeQuads q = build_quads(s, {0, 0, -1}, camera);
  EXPECT_EQ(q.order, (std::vector<std::uint32_t>{1, 0}));  // the far one first
  ASSERT_EQ(q.positions.size(), 8u);
  // Each quad is two triangles sharing the diagonal from corner 0 to corner 2; the second quad
  // repeats the pattern shifted by 4.
  EXPECT_EQ(q.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(q.normals[0], (Vec3{0, 0, 1}));
  // Particle 1: t = 0.06, half size 0.3 (1 + 1.92 t), angle 0.27 t.
  const float s1 = 0.3f * (1.0f + 1.92f * 0.06f), th = 0.27f * 0.06f;
  const Vec3 r{std::cos(th) * s1, std::sin(th) * s1, 0}, u{-std::sin(th) * s1, std::cos(th) * s1, 0};
  // Particle 1 at z -9 minus the car at z -1: positions are stored relative to the car, whose
  // place the entity's transform supplies.
  const Vec3 d{0, 0, -8};
  EXPECT_NEAR(q.positions[0].x, (d - r - u).x, 1e-6f);
  EXPECT_NEAR(q.positions[2].y, (d + r + u).y, 1e-6f);
  // Corner 0 is bottom left and corner 3 top left, with v running downwards, so the image stands
  // upright.
  EXPECT_EQ(q.uvs[0], (fw::Vec2{0, 1}));
  EXPECT_EQ(q.uvs[3], (fw::Vec2{0, 0}));
  // Colours must be written in the same order as the quads, or a puff would get another's opacity.
  // Entries 0 to 3 therefore belong to particle 1 and 4 to 7 to particle 0.
  s.drawn = q.order;
  const auto c = fill_colours(s, false);
  // t = 0.06 is halfway through the fade-in, hence the factor 0.5, giving about 0.458. Particle 0
  // at t = 0.5 is past it and has only the power term, about 0.374.
  EXPECT_NEAR(c[0].w, std::pow(0.94f, 1.42f) * 0.5f, 1e-6f);  // fading in over the first 12 %
  EXPECT_NEAR(c[4].w, std::pow(0.5f, 1.42f), 1e-6f);
}

TEST(SmokeTexture, is_white_with_a_round_puff_in_alpha) {
  const std::vector<std::uint8_t> px = smoke_texture_pixels();
  ASSERT_EQ(px.size(), 96u * 96u * 4u);
  std::uint64_t digest = 1469598103934665603ull;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], 255);
    EXPECT_EQ(px[i + 2], 255);
    // Unsigned arithmetic wraps by definition, and each step depends on the ones before, so the
    // digest covers the order of the alpha bytes as well as their values. A deliberate change to
    // the puff's formula needs a new expected number.
    digest = (digest ^ px[i + 3]) * 1099511628211ull;
  }
  EXPECT_EQ(px[3], 0);                      // a corner
  EXPECT_GT(px[(48 * 96 + 48) * 4 + 3], 150);  // the middle
  // The alpha of the whole image, as the formula gives it today.
  EXPECT_EQ(digest, 9829714021877384010ull);
  const fw::Image image = smoke_texture();
  // A full chain for 96 pixels: 96, 48, 24, 12, 6, 3, 1.
  EXPECT_EQ(image.texture_descriptor.mip_level_count, 7u);
  EXPECT_EQ(image.texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
}

}  // namespace
}  // namespace kelvo::game::tire_smoke

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::tire_smoke {
namespace {

vehicle::VehicleSpec four_wheels() {
  vehicle::VehicleSpec s;
  s.id = "coupe";
  s.wheels = {{"w", {0.8f, 0.3f, 1.3f}, true, std::nullopt},
              {"w", {-0.8f, 0.3f, 1.3f}, true, std::nullopt},
              {"w", {0.8f, 0.3f, -1.3f}, false, std::nullopt},
              {"w", {-0.8f, 0.3f, -1.3f}, false, std::nullopt}};
  s.size = {1.8f, 1.4f, 4.4f};
  return s;
}

// A small app with only the resources the smoke systems use and no renderer. Time moves only
// through step().
struct SmokeRig {
  fw::App app;
  fw::Entity smoke_entity;
  SmokeRig() {
    // This slot lives outside the app, so it is reset to keep one test's view from reaching the
    // next.
    HUD_VIEW.set({});
    app.init_resource<fw::Assets<fw::Mesh>>();
    app.init_resource<fw::Assets<fw::Image>>();
    app.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
    app.insert_resource(fw::Time<>{});
    app.insert_resource(TireSmoke{});
    app.insert_resource(vehicle::VehicleChoices::create({four_wheels()}));
    vehicle::Drive d;
    d.mode = vehicle::MODE_DRIVING;
    d.car_position = {5.0f, 0.6f, 5.0f};
    d.motion.velocity = {0.0f, 0.0f, 12.0f};
    d.motion.slip = 6.45f;
    app.insert_resource(d);
    app.insert_resource(Weather::Night);
    app.world().spawn(GameCamera{}, fw::Transform::from_translation({0, 2, 10}));
    fw::run_system_once(app.world(), fw::system("spawn", &spawn_smoke_mesh));
    // The spawn is queued as a command; without the flush the query below would find no entity.
    app.world().flush_commands();
    fw::run_system_once(app.world(), fw::system("find", [&](fw::Query<fw::Entity, fw::With<SmokeMesh>> q) {
                          for (fw::Entity e : q) smoke_entity = e;
                        }));
    app.add_systems(fw::Update{}, fw::system("kelvo::tire_smoke::update_tire_smoke", &update_tire_smoke));
    // The lighting step colours the quads the update has just built, so it must run second. The
    // label is the update system's name with "system " in front; renaming one means renaming both.
    app.add_systems(fw::Update{}, fw::SystemConfigs(fw::system("kelvo::tire_smoke::update_smoke_lighting",
                                                               &update_smoke_lighting))
                                      .after(fw::Label::intern("system kelvo::tire_smoke::update_tire_smoke")));
  }
  void step(float dt) {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(dt));
    app.update();
  }
  // Looked up afresh on each call, because an update may replace the mesh behind the handle.
  const fw::Mesh& mesh() {
    const auto& h = app.world().get<fw::Mesh3d>(smoke_entity)->handle;
    return *app.world().resource<fw::Assets<fw::Mesh>>().get(h);
  }
};

TEST(TireSmokeSystems, the_mesh_shows_the_puffs_around_the_car_and_hides_when_they_are_gone) {
  SmokeRig r;
  EXPECT_EQ(*r.app.world().get<fw::Visibility>(r.smoke_entity), fw::Visibility::Hidden);
  r.step(0.05f);
  const TireSmoke& s = r.app.world().resource<TireSmoke>();
  ASSERT_EQ(s.particles.size(), 2u);  // 1.45 credit per rear wheel
  EXPECT_EQ(*r.app.world().get<fw::Visibility>(r.smoke_entity), fw::Visibility::Inherited);
  EXPECT_EQ(r.app.world().get<fw::Transform>(r.smoke_entity)->translation, (Vec3{5.0f, 0.6f, 5.0f}));
  EXPECT_EQ(r.mesh().count_vertices(), 8u);
  EXPECT_EQ(r.mesh().indices()->len(), 12u);
  // The colour step ran after the update: night grey.
  const auto& colours = *r.mesh().attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>();
  ASSERT_EQ(colours.size(), 8u);
  EXPECT_FLOAT_EQ(colours[0].x, NIGHT_GREY);
  // On foot the puffs age out and the entity hides.
  r.app.world().resource_mut<vehicle::Drive>().write().mode = vehicle::MODE_ON_FOOT;
  // 40 steps of 0.05 s make 2 s, beyond the longest lifetime of 0.68 + 0.54 = 1.22 s.
  for (int i = 0; i < 40; ++i) r.step(0.05f);
  EXPECT_TRUE(r.app.world().resource<TireSmoke>().particles.empty());
  EXPECT_EQ(*r.app.world().get<fw::Visibility>(r.smoke_entity), fw::Visibility::Hidden);
}

TEST(TireSmokeSystems, two_game_cameras_skip_the_frame) {
  SmokeRig r;
  r.app.world().spawn(GameCamera{}, fw::Transform{});
  r.step(0.05f);
  EXPECT_TRUE(r.app.world().resource<TireSmoke>().particles.empty());
  // An unset anchor shows that the frame was left before any simulation, not merely that no puff
  // came out.
  EXPECT_FALSE(r.app.world().resource<TireSmoke>().last_anchor);
}

}  // namespace
}  // namespace kelvo::game::tire_smoke
