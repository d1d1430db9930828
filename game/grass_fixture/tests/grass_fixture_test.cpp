// The fixture's count variable and its meshes: the blade layout the grass
// history admits, and a sway that moves tips but never roots.

#include "kelvo/game/grass_fixture/grass_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"
#include "kelvo/lit_renderer/grass_history/sources.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::game::grass_fixture {
namespace {

// Covers both ends of the accepted range and the ways to fall outside it.
TEST(GrassFixture, count_values) {
  EXPECT_EQ(fixture_count_from(fw::EnvValue::absent()), std::nullopt);
  EXPECT_EQ(fixture_count_from(fw::EnvValue::value_of("1")), 1u);
  EXPECT_EQ(fixture_count_from(fw::EnvValue::value_of("64")), 64u);
  // "0" and "65" fail the range check, "100" the length check, and "+4" and " 4" the digit check,
  // where a more lenient number parser might take them.
  for (const char* bad : {"0", "65", "", "x", "+4", " 4", "100"})
    EXPECT_EQ(fixture_count_from(fw::EnvValue::value_of(bad)), std::nullopt) << bad;
}

// Builds a mesh, passes it through the history's own source collection, then compares two moments
// of its sway.
TEST(GrassFixture, meshes_are_admitted_sources_and_the_sway_moves_only_tips) {
  const fw::Mesh mesh = fixture_mesh(3, 0.0f);
  lit_renderer::grass_history::SourceCandidate c;
  c.entity = fw::Entity::from_raw(3, 0);
  c.mesh = &mesh;
  // The history record and the mesh tag carry the same number that the mesh was built with, as
  // spawn_fixture sets them.
  c.history = {0, 3};
  c.mesh_tag = 3;
  const auto sources = lit_renderer::grass_history::collect_grass_history_sources(std::span(&c, 1), {});
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(mesh.count_vertices(), BLADES_PER_MESH * 10);
  // Four quads of two triangles make 24 indices a blade.
  EXPECT_EQ(sources[0].indices->size(), BLADES_PER_MESH * 24);
  // Position 12, normal 12, UV 8 and colour 16 bytes make 48, so adding or dropping an attribute
  // shows up here.
  EXPECT_EQ(mesh.get_vertex_size(), 48u);
  fw::Mesh later = mesh;
  // For blade 0 of mesh 3 the tip phase goes from 1.2 + 1.3 = 2.5 to 2.5 + 1.7 * 0.7 = 3.69. The
  // sine changes from about 0.60 to -0.52, so the tip clearly moves.
  sway_fixture_mesh(later, 3, 0.7f);
  const auto a = mesh.attribute(fw::mesh_attributes::POSITION)->bytes();
  const auto b = later.attribute(fw::mesh_attributes::POSITION)->bytes();
  // Two positions of 12 bytes each are compared. At t = 0 the bend and sway terms are zero, so the
  // root bytes match exactly and no tolerance is needed.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 24), 0) << "blade 0's root pair stays";
  // Vertices 8 and 9 are the top row, hence the offset of 8 * 12 bytes.
  EXPECT_NE(std::memcmp(a.data() + 8 * 12, b.data() + 8 * 12, 24), 0) << "its tip pair moves";
}

// Checks the mesh against the formula byte for byte, then checks the formula against numbers
// worked out by hand, since the first comparison alone would pass if both sides shared a mistake.
TEST(GrassFixture, the_blades_are_the_analytic_rebuild_of_their_records_under_the_wind) {
  const fw::Mesh mesh = fixture_mesh(5, 1.25f);
  const auto bytes = mesh.attribute(fw::mesh_attributes::POSITION)->bytes();
  const std::vector<fw::Vec3> want = analytic_blade_positions(fixture_blade_records(5), fixture_wind(1.25f));
  ASSERT_EQ(bytes.size(), want.size() * 12);
  EXPECT_EQ(std::memcmp(bytes.data(), want.data(), bytes.size()), 0);
  // Blade 2's tip: root x 0.16, 0.5 up, bent 0.05 along z, swayed along
  // (0.8, 0, 0.6) by 0.15 sin(phase), 0.02 x 0.03 x 0.5 across.
  const float phase = 1.7f * 1.25f + (0.9f * 2 + 0.4f * 5) + 1.3f;
  // Vertex 9 of blade 2 is the positive edge of the top row. Its phase is 2.125 + 3.8 + 1.3 =
  // 7.225, and its half width is 0.015 * 0.02 = 0.0003, which is added along x.
  const fw::Vec3 tip = want[2 * 10 + 9];
  EXPECT_NEAR(tip.x, 0.16f + 0.8f * 0.15f * std::sin(phase) + 0.0003f, 1e-6f);
  EXPECT_NEAR(tip.y, 0.5f, 1e-6f);
  EXPECT_NEAR(tip.z, 0.05f + 0.6f * 0.15f * std::sin(phase), 1e-6f);
}

// Runs the producer three times on one render world: with the encoding off, on, and on again a
// frame later.
TEST(GrassFixtureProducer, each_mesh_gets_one_buffer_of_its_records_and_this_frames_wind_only_with_the_analytic_encoding) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  const render::MeshId a(fw::AssetIndex{3, 0}), b(fw::AssetIndex{4, 0});
  // Time 2.0 with mesh a as number 1 and mesh b as number 2. The wind is later expected from this
  // time and the buffers from these numbers.
  render.insert_resource(ExtractedGrassFixture{2.0f, {{a, 1}, {b, 2}}});
  render.insert_resource(lit_renderer::grass_history::ExtractedHistory{{}, {}, {}, 41});
  produce_fixture_blades(render, false);
  EXPECT_FALSE(render.contains_resource<lit_renderer::grass_history::AnalyticGrassProducers>()) << "legacy: no producer";
  produce_fixture_blades(render, true);
  const auto& first = render.resource<lit_renderer::grass_history::AnalyticGrassProducers>();
  EXPECT_EQ(first.frame, 41u);
  ASSERT_EQ(first.producers.size(), 2u);
  const auto* p = first.find(b);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->blades, BLADES_PER_MESH);
  EXPECT_EQ(p->buffer->size(), BLADES_PER_MESH * lit_renderer::grass_history::ANALYTIC_BLADE_BYTES);
  EXPECT_NE(p->buffer->usage() & gpu_core::buffer_usage::COPY_SRC, 0u);
  EXPECT_EQ(p->params, fixture_wind(2.0f));
  // The id is copied because the next call replaces the producer list that p points into.
  const auto id = p->buffer.id;
  // The time and the frame move on while the mesh numbers stay, so the wind must change and the
  // buffer must not.
  render.insert_resource(ExtractedGrassFixture{2.5f, {{a, 1}, {b, 2}}});
  render.resource_mut<lit_renderer::grass_history::ExtractedHistory>().write().frame = 42;
  produce_fixture_blades(render, true);
  const auto& second = render.resource<lit_renderer::grass_history::AnalyticGrassProducers>();
  EXPECT_EQ(second.frame, 42u);
  EXPECT_EQ(second.find(b)->buffer.id, id) << "the records are written once";
  EXPECT_EQ(second.find(b)->params, fixture_wind(2.5f));
}

// Of the eight items between the commas, x, 15, the empty one and 3 are dropped and the rest keep
// their order.
TEST(GrassPhaseDriver, the_plan_names_the_four_lens_phases_and_drops_anything_else) {
  EXPECT_TRUE(phase_plan_from(fw::EnvValue::absent(), 64).empty());
  const auto plan = phase_plan_from(fw::EnvValue::value_of("11,12,x,13,14,15,,3"), 64);
  ASSERT_EQ(plan.size(), 4u);
  const char* labels[4] = {"lens-policy-enable", "continuous-lens-wind", "lens-depth-change", "lens-depth-held"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plan[i].ordinal, 11 + i);
    EXPECT_EQ(plan[i].label, labels[i]);
    EXPECT_EQ(plan[i].expected_sources, 64u);
    EXPECT_EQ(plan[i].expected_valid_previous, 64u);
    EXPECT_TRUE(plan[i].require_coverage);
    EXPECT_FALSE(plan[i].bootstrap);
    lit_renderer::grass_history::check_phase_shape(plan[i]);  // every filed phase passes the capture's shape check
  }
}

// Walks a plan of two phases through the spacing rule, testing the frame before the limit and the
// limit itself.
TEST(GrassPhaseDriver, each_phase_is_filed_for_one_later_frame_once_the_previous_target_is_well_past) {
  GrassPhaseDriver driver{phase_plan_from(fw::EnvValue::value_of("12,14"), 16), 0};
  lit_renderer::grass_history::FixtureCaptureRequest request;
  EXPECT_TRUE(drive_phases(driver, request, 5, true));
  ASSERT_TRUE(request.request);
  EXPECT_EQ(request.request->ordinal, 12u);
  EXPECT_EQ(request.request->target_extracted_frame, 5 + PHASE_LEAD_FRAMES);
  // The first frame at which the second phase may be filed: the spacing counts from the first
  // phase's target, not from frame 5, when it was filed.
  const std::uint32_t next = 5 + PHASE_LEAD_FRAMES + PHASE_SPACING_FRAMES;
  EXPECT_FALSE(drive_phases(driver, request, next - 1, true)) << "the capture of 12 may still be in flight";
  EXPECT_EQ(request.request->ordinal, 12u);
  EXPECT_TRUE(drive_phases(driver, request, next, true));
  EXPECT_EQ(request.request->ordinal, 14u);
  EXPECT_EQ(request.request->target_extracted_frame, next + PHASE_LEAD_FRAMES);
  // Both entries have been filed, so even a much later frame changes nothing.
  EXPECT_FALSE(drive_phases(driver, request, next + 1000, true)) << "the plan is done; the last request stays";
  EXPECT_EQ(request.request->ordinal, 14u);
}

// Phases count from the frame the fixture's pipelines are ready: before it
// nothing is filed, whatever the frame, and the first phase is filed then.
TEST(GrassPhaseDriver, nothing_is_filed_before_the_pipelines_are_ready_and_frames_count_from_then) {
  GrassPhaseDriver driver{phase_plan_from(fw::EnvValue::value_of("11,12"), 16), 0};
  lit_renderer::grass_history::FixtureCaptureRequest request;
  // Readiness is checked before the spacing, so none of these frames uses up a plan entry.
  for (std::uint32_t frame : {0u, 8u, 10u, 200u}) EXPECT_FALSE(drive_phases(driver, request, frame, false)) << frame;
  EXPECT_FALSE(request.request);
  // No earlier request exists, so the first phase is filed at once and its target is counted from
  // frame 240.
  EXPECT_TRUE(drive_phases(driver, request, 240, true));
  ASSERT_TRUE(request.request);
  EXPECT_EQ(request.request->ordinal, 11u);
  EXPECT_EQ(request.request->target_extracted_frame, 240 + PHASE_LEAD_FRAMES);
}

// Ready once every requested mesh is extracted and no pipeline has been
// pending for PIPELINES_SETTLED_FRAMES frames in a row; a pending pipeline
// or a missing mesh starts the count again; once ready it stays.
TEST(GrassFixturePipelinesWatch, ready_after_the_cache_has_settled_with_every_mesh_extracted) {
  struct Frame {
    std::size_t extracted, pending;
  };
  GrassFixturePipelines p;
  // The settled count after each row is 0, 0, 1, 2, 0, 0, 1, 2, 3. The pending pipeline in row
  // five and the missing mesh in row six each undo the progress, and the table stops one frame
  // short of ready.
  const std::vector<Frame> before = {{0, 0}, {16, 3}, {16, 0}, {16, 0}, {16, 1}, {15, 0}, {16, 0}, {16, 0}, {16, 0}};
  for (const Frame& f : before) EXPECT_FALSE(note_fixture_pipelines(p, f.extracted, 16, f.pending));
  EXPECT_TRUE(note_fixture_pipelines(p, 16, 16, 0));
  EXPECT_EQ(PIPELINES_SETTLED_FRAMES, 4u);  // the table above is written for four settled frames
  EXPECT_TRUE(p.ready->load());
  EXPECT_TRUE(note_fixture_pipelines(p, 16, 16, 5)) << "a later pipeline does not take readiness back";
  // A fresh watch with a request of zero. Zero extracted meshes would satisfy the comparison with
  // zero, so it is the separate check for a positive request that keeps this from becoming ready.
  GrassFixturePipelines none;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(note_fixture_pipelines(none, 0, 0, 0)) << "no fixture asked for";
}

// The fixture camera is a lit view with motion vectors: without the cluster
// set-up its mesh view bind group was never made and every main-pass draw
// of the camera failed its view query, frame after frame.
TEST(GrassFixture, the_fixture_camera_is_a_one_sample_lit_motion_vector_view_of_its_own_square_image) {
  fw::World world;
  world.insert_resource(fw::Assets<fw::Image>{});
  world.insert_resource(fw::Assets<lit_renderer::StandardMaterial>{});
  world.insert_resource(fw::Assets<fw::Mesh>{});
  // Three meshes requested, none spawned yet, and the fixture's own camera asked for.
  world.insert_resource(GrassFixtureStatus{3, 0, true});
  fw::Schedule update{fw::label<fw::Update>()};
  update.add_systems(fw::system("spawn", &spawn_fixture));
  update.run(world);
  EXPECT_EQ(world.resource<GrassFixtureStatus>().spawned, 0u) << "nothing before the game camera";
  world.spawn(fw::Transform::from_xyz(0.0f, 2.0f, 5.0f), GameCamera{});
  update.run(world);
  // The second run finds the spawned count set and must add nothing, which the check for a single
  // camera below confirms.
  update.run(world);
  EXPECT_EQ(world.resource<GrassFixtureStatus>().spawned, 3u);
  auto state = world.query<fw::Entity, fw::With<GrassFixtureCamera>>();
  fw::Query<fw::Entity, fw::With<GrassFixtureCamera>> q(world, state, {}, world.change_tick());
  std::vector<fw::Entity> cameras;
  for (fw::Entity e : q) cameras.push_back(e);
  ASSERT_EQ(cameras.size(), 1u) << "one camera, spawned once";
  const fw::Entity c = cameras[0];
  EXPECT_NE(world.get<fw::ClusterConfig>(c), nullptr);
  EXPECT_NE(world.get<render_passes::DepthPrepass>(c), nullptr);
  EXPECT_NE(world.get<render_passes::MotionVectorPrepass>(c), nullptr);
  ASSERT_NE(world.get<render::Msaa>(c), nullptr);
  EXPECT_EQ(*world.get<render::Msaa>(c), render::Msaa::Off);
  const auto* camera = world.get<fw::Camera>(c);
  ASSERT_NE(camera, nullptr);
  // The target is a variant; a null pointer here would mean the camera draws to something other
  // than an image.
  const auto* target = std::get_if<fw::render_target::Image>(&camera->target);
  ASSERT_NE(target, nullptr);
  const fw::Image* image = world.resource<fw::Assets<fw::Image>>().get(target->handle.id());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), FIXTURE_CAMERA_SIDE);
  EXPECT_EQ(image->height(), FIXTURE_CAMERA_SIDE);
}

}  // namespace
}  // namespace kelvo::game::grass_fixture
