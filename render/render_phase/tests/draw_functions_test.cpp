/*
 * Exercises draw functions from registration to recorded GPU calls. Small commands defined here
 * are chained into one draw function, registered for a phase item type, then found again by
 * command type or by index. Running one against a software GPU leaves op codes on the pass, which
 * show how far the chain got. A command has to be registered before its index can be drawn, and
 * tests steer the outcome by changing resources, the view or the item between draws.
 */
#include "kelvo/render/render_phase/draw_functions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/testing/fatal.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/render_command.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using Op = gpu_core::PassCommand::Op;

struct PrepassItem : BinnedPhaseItem<PhaseBatchSetKey> {};
struct OtherItem : BinnedPhaseItem<PhaseBatchSetKey> {};

// SetTestGroup dereferences the group directly, so it has to be filled in before a GatedCommand
// draws; the fixture constructor does that.
struct TestGroups {
  std::optional<BindGroup> group;
};
struct GateState {
  RenderCommandOutcome outcome;
};
struct ViewMarker {};
struct ItemSeen {
  std::vector<bool> had_entity;
};

// Leaves one SetBindGroup op per instance that runs. GatedCommand puts index 0 before Gate and
// index 1 after it, so the op count shows whether the chain went past the gate.
template <std::uint32_t I>
struct SetTestGroup {
  using Param = fw::Res<TestGroups>;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V&, const E*, Param& groups, TrackedRenderPass& pass) {
    pass.set_bind_group(I, *groups->group);
    return RenderCommandOutcome::success();
  }
};

// Returns whatever outcome GateState holds at draw time, so a test can stop or pass the same
// registered chain without registering it again.
struct Gate {
  using Param = fw::Res<GateState>;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V&, const E*, Param& gate, TrackedRenderPass&) {
    return gate->outcome;
  }
};

struct DrawQuad {
  using Param = fw::ResMut<ItemSeen>;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P& item, const V&, const E* entity, Param& seen, TrackedRenderPass& pass) {
    seen.write().had_entity.push_back(entity != nullptr);
    pass.draw(0, 6, item.batch_start, item.batch_end);
    return RenderCommandOutcome::success();
  }
};

// Does nothing when run; it is there for its view query, which makes the whole ViewCommand depend
// on the view having a ViewMarker.
struct NeedsViewMarker {
  using Param = NoParam;
  using ViewQuery = const ViewMarker&;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V&, const E*, Param&, TrackedRenderPass&) {
    return RenderCommandOutcome::success();
  }
};

using GatedCommand = RenderCommand<SetTestGroup<0>, Gate, SetTestGroup<1>, DrawQuad>;
using PlainCommand = RenderCommand<DrawQuad>;
using ViewCommand = RenderCommand<NeedsViewMarker, DrawQuad>;
using PipelineCommand = RenderCommand<SetItemPipeline, DrawQuad>;

class DrawFunctionsTest : public ::testing::Test {
protected:
  DrawFunctionsTest() {
    fw::World& w = render_app.world();
    // PrepassItem alone gets a registry; the fatal registration test needs OtherItem to have none.
    w.insert_resource(DrawFunctions<PrepassItem>{});
    layout = BindGroupLayout::wrap(gpu.pair.first.create_bind_group_layout({"empty", {}}));
    w.insert_resource(TestGroups{device.create_bind_group({"g", &layout->object, {}})});
    w.insert_resource(GateState{});
    w.insert_resource(ItemSeen{});
    target = device.create_texture(gpu_api::TextureDescriptor{.label = "target",
                                                              .size = {4, 4, 1},
                                                              .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                              .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
    target_view = create_view(*target);
    view = w.spawn(ViewMarker{}).id();
    // The render half is a live entity, so DrawQuad's item query finds it. The main half is a
    // made-up id.
    item.representative = {w.spawn_empty().id(), fw::Entity::from_raw(900, 1)};
  }
  fw::World& world() { return render_app.world(); }
  DrawFunctions<PrepassItem>& registry() {
    return world().resource_mut<DrawFunctions<PrepassItem>>().bypass_change_detection();
  }

  // Draws `item` with the function at `index` on a fresh pass; returns the
  // result and the op codes the pass recorded.
  std::pair<DrawResult, std::vector<Op>> draw(DrawFunctionIndex index, fw::Entity on_view) {
    auto encoder = gpu.pair.first.create_command_encoder("e");
    gpu_api::RenderPassColorAttachment color{&target_view->object};
    TrackedRenderPass pass(device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"p", {color}}));
    // The write guard is held through the draw and released when the helper returns. `index` must
    // name a registered function.
    auto functions = registry().write();
    DrawFunction<PrepassItem>* f = functions->get(index);
    EXPECT_NE(f, nullptr);
    DrawResult r = f->draw(world(), pass, on_view, item);
    std::vector<Op> ops;
    for (const auto& c : pass.pass().recorded_commands()) ops.push_back(c.op);
    return {r, ops};
  }

  testing::SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  fw::SubApp render_app;
  std::optional<BindGroupLayout> layout;
  std::optional<Texture> target;
  std::optional<TextureView> target_view;
  fw::Entity view;
  PrepassItem item;
};

TEST_F(DrawFunctionsTest, registrations_take_indices_in_order_and_a_repeat_wins_the_lookup) {
  // The inner call runs first, so PlainCommand takes index 0 and GatedCommand index 1.
  add_render_command<PrepassItem, GatedCommand>(add_render_command<PrepassItem, PlainCommand>(render_app));
  EXPECT_EQ(registry().id<PlainCommand>(), 0u);
  EXPECT_EQ(registry().id<GatedCommand>(), 1u);
  // Registering again appends a function instead of replacing the first: the size goes from 2 to 3
  // and the type lookup moves from 0 to 2, while index 0 stays usable.
  add_render_command<PrepassItem, PlainCommand>(render_app);
  EXPECT_EQ(registry().read()->functions.size(), 3u);
  EXPECT_EQ(registry().id<PlainCommand>(), 2u);
  // Items stamped with the first registration still draw with it.
  EXPECT_TRUE(draw(0, view).first);
  EXPECT_EQ(registry().read()->get(3), nullptr);
}

TEST_F(DrawFunctionsTest, lookups_and_registrations_without_a_registry_stop_with_their_texts) {
  // The registry exists but is empty here, so it is the lookup by type that fails; in the next
  // check there is no registry for OtherItem at all.
  EXPECT_FATAL((void)registry().id<PlainCommand>(),
               "Draw function " + fw::detail::type_name<PlainCommand>() + " not found for " +
                   fw::detail::type_name<PrepassItem>());
  EXPECT_FATAL(((void)add_render_command<OtherItem, PlainCommand>(render_app)),
               "DrawFunctions<" + fw::detail::type_name<OtherItem>() +
                   "> must be added to the world as a resource before adding render commands to it");
}

TEST_F(DrawFunctionsTest, a_skip_succeeds_and_a_failure_reports_its_text_leaving_earlier_state_set) {
  add_render_command<PrepassItem, GatedCommand>(render_app);
  world().resource_mut<GateState>().write().outcome = RenderCommandOutcome::skip();
  auto [skipped, skip_ops] = draw(0, view);
  EXPECT_TRUE(skipped);
  EXPECT_EQ(skip_ops, (std::vector<Op>{Op::SetBindGroup}));

  world().resource_mut<GateState>().write().outcome = RenderCommandOutcome::failure("mesh bind group missing");
  // The failure stops at the same step as the skip and leaves the same single op, since recorded
  // ops are not undone. The difference is in the result: a skip counts as success.
  auto [failed, fail_ops] = draw(0, view);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (DrawFailure{DrawFailure::Kind::RenderCommandFailure, "mesh bind group missing"}));
  EXPECT_EQ(debug_string(failed.error()), "RenderCommandFailure(\"mesh bind group missing\")");
  EXPECT_EQ(fail_ops, (std::vector<Op>{Op::SetBindGroup}));

  world().resource_mut<GateState>().write().outcome = RenderCommandOutcome::success();
  auto [drawn, draw_ops] = draw(0, view);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(draw_ops, (std::vector<Op>{Op::SetBindGroup, Op::SetBindGroup, Op::Draw}));
}

TEST_F(DrawFunctionsTest, views_that_are_gone_or_do_not_match_fail_before_anything_is_recorded) {
  add_render_command<PrepassItem, ViewCommand>(render_app);
  // This entity exists but carries no ViewMarker, hence InvalidViewQuery; the despawned view below
  // gives ViewEntityNotFound instead.
  const fw::Entity shadow_view = world().spawn_empty().id();
  auto [unmatched, unmatched_ops] = draw(0, shadow_view);
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(debug_string(unmatched.error()), "InvalidViewQuery");
  EXPECT_TRUE(unmatched_ops.empty());
  world().despawn(view);
  auto [gone, gone_ops] = draw(0, view);
  ASSERT_FALSE(gone);
  EXPECT_EQ(debug_string(gone.error()), "ViewEntityNotFound");
  EXPECT_TRUE(gone_ops.empty());
}

TEST_F(DrawFunctionsTest, views_of_a_new_component_combination_are_found_only_after_prepare) {
  add_render_command<PrepassItem, ViewCommand>(render_app);
  struct Extra {};
  // Spawned after registration with a component set that no earlier entity had. The view does have
  // a ViewMarker, but the draw function does not pick up the new combination until prepare_all
  // runs, so the first draw fails.
  const fw::Entity late_view = world().spawn(ViewMarker{}, Extra{}).id();
  EXPECT_EQ(debug_string(draw(0, late_view).first.error()), "InvalidViewQuery");
  registry().write()->prepare_all(world());
  EXPECT_TRUE(draw(0, late_view).first);
}

TEST_F(DrawFunctionsTest, an_item_without_its_entity_still_runs_its_steps) {
  add_render_command<PrepassItem, PlainCommand>(render_app);
  EXPECT_TRUE(draw(0, view).first);
  // No such entity lives in the world, so DrawQuad gets a null entity pointer and still draws; the
  // log goes from {true} to {true, false}.
  item.representative.render = fw::Entity::from_raw(4000, 3);
  EXPECT_TRUE(draw(0, view).first);
  EXPECT_EQ(world().resource<ItemSeen>().had_entity, (std::vector<bool>{true, false}));
}

TEST_F(DrawFunctionsTest, a_missing_parameter_and_another_world_stop_the_program) {
  add_render_command<PrepassItem, GatedCommand>(render_app);
  (void)world().remove_resource<GateState>();
  // Gate's parameter can no longer be fetched. The check covers the start of the message and
  // leaves the error's own text open.
  EXPECT_FATAL_PREFIX((void)draw(0, view), "called `Result::unwrap()` on an `Err` value: ");

  fw::World other;
  auto functions = registry().write();
  auto encoder = gpu.pair.first.create_command_encoder("e");
  gpu_api::RenderPassColorAttachment color{&target_view->object};
  TrackedRenderPass pass(device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"p", {color}}));
  // GateState is still missing and `other` has no resources either, yet the message is about the
  // world: that check comes before the parameters are fetched.
  EXPECT_FATAL((void)functions->get(0)->draw(other, pass, view, item),
               "SystemState used with a World it was not created for");
}

TEST_F(DrawFunctionsTest, an_item_whose_pipeline_is_not_created_is_skipped_without_touching_the_pass) {
  world().insert_resource(PipelineCache::create(gpu.pair.first, true));
  add_render_command<PrepassItem, PipelineCommand>(render_app);
  item.batch_set_key.pipeline = 99;  // never queued
  // SetItemPipeline is first in the chain and ends it with a skip, so DrawQuad does not run and
  // ItemSeen stays empty, though the result is a success.
  auto [r, ops] = draw(0, view);
  EXPECT_TRUE(r);
  EXPECT_TRUE(ops.empty());
  EXPECT_TRUE(world().resource<ItemSeen>().had_entity.empty());
}

TEST(DrawFunctions, a_poisoned_registry_is_used_as_it_is) {
  DrawFunctions<PrepassItem> registry;
  try {
    // The guard has to be alive when the exception is thrown: its destructor runs during
    // unwinding, and that marks the registry poisoned. Both kinds of access still work afterwards.
    auto guard = registry.write();
    throw std::runtime_error("panic while drawing");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(registry.is_poisoned());
  EXPECT_TRUE(registry.write()->functions.empty());
  EXPECT_TRUE(registry.read()->indices.empty());
}

}  // namespace
}  // namespace kelvo::render
