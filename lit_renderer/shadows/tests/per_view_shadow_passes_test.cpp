// A camera view's shadow passes on the recording device: the early system
// draws every listed cascade view with a phase, the late one only the
// occlusion-culled ones; an entry that is no shadow view is passed over;
// GPU-driven shadow views build their early and late parameters first.

#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer {
namespace {

// Holds the world and the recording device that both passes run against. A test spawns its views
// with cascade(), lists them on a camera, calls run() once and then reads the executed passes back
// with passes().
struct CameraShadows {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::TextureCache textures;
  fw::World world;
  std::vector<render::CachedTexture> maps;

  CameraShadows() {
    fw::testing::init_task_pools();
    world.insert_resource(render::RenderDevice{gpu.pair.first});
    world.insert_resource(render::RenderQueue{gpu.pair.second});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::DrawFunctions<Shadow>{});
    world.insert_resource(ShadowPhases{});
    world.insert_resource(LitViewCounts{});
  }
  // The index i goes into both the view's retained id and its pass label, so each view in a
  // fixture needs its own. With phase false the view is spawned complete, but ShadowPhases gets no
  // entry for it.
  fw::Entity cascade(std::uint32_t i, bool occlusion_culling, bool phase = true) {
    gpu_api::TextureDescriptor d;
    d.label = "cascade map";
    d.size = {64, 64, 1};
    d.format = gpu_core::TextureFormat::Depth32Float;
    d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
    maps.push_back(textures.get(device, d));
    render::ExtractedView extracted;
    // Only i varies; the two fixed entities are shared, so two calls with the same i would prepare
    // the same phase key.
    extracted.retained_view_entity = {fw::Entity::from_raw(700, 1), fw::Entity::from_raw(800, 1), i};
    // No items are queued in the prepared phase: its mere presence is enough for the pass to begin
    // and show up in the log.
    if (phase)
      world.resource_mut<ShadowPhases>().write().prepare_for_new_frame(extracted.retained_view_entity,
                                                                       render::GpuPreprocessingLevel::Off);
    ShadowView view{render::DepthAttachment::create(render::create_depth_stencil_views(maps.back()), 0.0f, std::nullopt),
                    "cascade pass " + std::to_string(i)};
    const fw::Entity e = world.spawn(std::move(extracted), std::move(view)).id();
    if (occlusion_culling) world.insert(e, render::OcclusionCulling{});
    return e;
  }
  // CurrentView has to be in the world before the schedule runs, since it names the camera whose
  // list is walked. The explicit after() fixes early before late, an order the expected pass lists
  // depend on.
  void run(fw::Entity camera) {
    world.insert_resource(render::CurrentView{camera});
    fw::Schedule s(fw::Label::intern("camera shadow test"));
    s.add_systems(fw::system("early", &per_view_early_shadow_pass));
    s.add_systems(fw::SystemConfigs(fw::system("late", &per_view_late_shadow_pass)).after(fw::Label::intern("system early")));
    s.run(world);
    // The systems leave their work in PendingCommandBuffers; it is finished and submitted here, so
    // passes() is to be called only after run() has returned.
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.pair.second.submit(std::span<gpu_api::CommandBuffer>(buffers));
    (void)gpu.pair.second.submit(std::span<gpu_api::CommandBuffer>{});
    (void)gpu.pair.first.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
  std::vector<std::string> passes() {
    std::vector<std::string> out;
    for (const std::string& line : gpu.log_lines({"exec begin_render_pass"})) {
      // The label prefix is 13 characters, so 14 keeps one digit: indices must stay within 0 to 9,
      // as "cascade pass 10" would be cut to "cascade pass 1". A line without the prefix is kept
      // whole, so an unexpected pass still makes the comparison fail.
      const auto at = line.find("cascade pass ");
      out.push_back(at == std::string::npos ? line : line.substr(at, 14));
    }
    return out;
  }
};

TEST(PerViewShadowPasses, early_draws_every_listed_view_and_late_only_occlusion_culled_ones) {
  CameraShadows c;
  const fw::Entity plain = c.cascade(0, false);
  const fw::Entity culled = c.cascade(1, true);
  // An entity with no components, placed between the two views so that the walk has to continue
  // past it to reach the last one.
  const fw::Entity stranger = c.world.spawn_empty().id();
  const fw::Entity camera = c.world.spawn(ViewLightEntities{{plain, stranger, culled}}).id();
  c.run(camera);
  // The first two entries are the early passes in list order; the third is the late pass of the
  // culled view.
  EXPECT_EQ(c.passes(), (std::vector<std::string>{"cascade pass 0", "cascade pass 1", "cascade pass 1"}));
}

// The builds a GPU-driven shadow view asks for, in order.
std::vector<std::pair<char, fw::Entity>>& builds() {
  // One list shared by the whole process, which lets the captureless callbacks below write to it.
  static std::vector<std::pair<char, fw::Entity>> b;
  return b;
}
// Tag read only by the third callback below, which answers true for the view that is to get no
// builds.
struct Skipped {};

TEST(PerViewShadowPasses, gpu_driven_shadow_views_build_their_parameters_before_they_are_drawn) {
  // The list outlives a single run of the test, so a repeated run would otherwise start with old
  // entries.
  builds().clear();
  CameraShadows c;
  c.world.insert_resource(ShadowIndirectParametersBuilding{
      [](fw::World&, fw::Entity e, render::RenderContext&) { builds().emplace_back('E', e); },
      [](fw::World&, fw::Entity e, render::RenderContext&) { builds().emplace_back('L', e); },
      [](const fw::World& w, fw::Entity e) { return w.contains<Skipped>(e); }});
  // view | bind groups | marker | phase | occlusion culling | builds | passes
  const fw::Entity driven = c.cascade(0, false);         // yes | - | yes | no  | E, L | early
  // Builds follow from the bind groups, not from the phase: this view is built twice yet never
  // drawn.
  const fw::Entity unqueued = c.cascade(1, true, false);  // yes | - | no  | yes | E, L | none
  const fw::Entity skipped = c.cascade(2, false);        // yes | skip | yes | no | - | early
  const fw::Entity direct = c.cascade(3, true);          // yes | no indirect | yes | yes | - | both
  const fw::Entity cpu = c.cascade(4, true);             // no  | - | yes | yes | - | both
  // The cpu view is left out, and that alone keeps it from being built.
  for (fw::Entity e : {driven, unqueued, skipped, direct}) c.world.insert(e, PreprocessBindGroups{});
  c.world.insert(skipped, Skipped{});
  c.world.insert(direct, render::NoIndirectDrawing{});
  (void)cpu;
  const fw::Entity camera = c.world.spawn(ViewLightEntities{{driven, unqueued, skipped, direct, cpu}}).id();
  c.run(camera);
  // Grouped by stage, not by view: the early system builds for the whole list before the late one
  // starts. The driven view gets its late build although it has no occlusion culling and so no
  // late pass.
  const std::vector<std::pair<char, fw::Entity>> expected = {{'E', driven}, {'E', unqueued}, {'L', driven}, {'L', unqueued}};
  EXPECT_EQ(builds(), expected);
  // The first four are early passes, with 1 absent for lack of a phase; the last two are the late
  // passes of the occlusion-culled views 3 and 4.
  EXPECT_EQ(c.passes(), (std::vector<std::string>{"cascade pass 0", "cascade pass 2", "cascade pass 3", "cascade pass 4",
                                                  "cascade pass 3", "cascade pass 4"}));
  // This view did get builds above and the world is unchanged in that respect, so the null
  // argument is what turns the answer to false.
  EXPECT_FALSE(shadow_view_gpu_driven(c.world, nullptr, driven)) << "without GPU preprocessing nothing is built";
}

}  // namespace
}  // namespace kelvo::lit_renderer
