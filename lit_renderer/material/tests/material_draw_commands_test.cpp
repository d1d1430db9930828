// The three material draw sequences on a recording pass over the software
// back end: which prepass view group is bound with which offsets, the empty
// group at 3 of depth-only draws, the silent skip of a pipeline still being
// made, and the eleven registrations the prepared materials look up.

#include "kelvo/lit_renderer/material/material_draw_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"

namespace kelvo::lit_renderer {
namespace {

using Op = gpu_core::PassCommand::Op;
using render_passes::AlphaMask3d;
using render_passes::AlphaMask3dDeferred;
using render_passes::AlphaMask3dPrepass;
using render_passes::Opaque3d;
using render_passes::Opaque3dDeferred;
using render_passes::Opaque3dPrepass;
using render_passes::Transmissive3d;
using render_passes::Transparent3d;

// A vertex stage alone is enough for the pipelines made here, since their descriptors set no
// fragment state.
constexpr const char* VERTEX_WGSL =
    "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {\n"
    "  return vec4<f32>(f32(i), 0.0, 0.0, 1.0);\n}\n";

// One bind-group call as the pass recorded it.
struct BoundGroup {
  // Index is the group slot, group is the raw id of the bound object and offsets are the dynamic
  // offsets in call order. Equality covers all three, so one comparison in a test checks the whole
  // call.
  std::uint64_t index = 0;
  std::uint64_t group = 0;
  std::vector<std::uint32_t> offsets;
  friend bool operator==(const BoundGroup&, const BoundGroup&) = default;
};

// Inserts an empty registry only when the world has none, so a repeated call does not discard
// functions that are already registered.
template <class P>
void ensure_registry(fw::World& w) {
  if (!w.contains_resource<render::DrawFunctions<P>>()) w.insert_resource(render::DrawFunctions<P>{});
}

// Builds a render world with empty mesh and material stores, one finished and one unfinished
// pipeline, and three distinguishable bind groups. Tests register draw functions themselves, then
// call draw() and compare the recorded commands with the ids kept in the members.
class MaterialDrawCommandsTest : public ::testing::Test {
protected:
  MaterialDrawCommandsTest() {
    fw::testing::init_task_pools();
    fw::World& w = render_app.world();
    // What the 3D core passes make before the material plugins register.
    ensure_registry<Opaque3dPrepass>(w);
    // These four registries must exist before register_prepass_draw_functions runs, because it
    // stops the program when a phase registry is absent. Other phases, such as Shadow, are not set
    // up here.
    ensure_registry<AlphaMask3dPrepass>(w);
    ensure_registry<Opaque3dDeferred>(w);
    ensure_registry<AlphaMask3dDeferred>(w);
    w.insert_resource(render::RenderDevice{gpu.pair.first});
    w.insert_resource(RenderMeshInstances::cpu());
    w.insert_resource(render::MeshAllocator(true, 0));
    w.insert_resource(render::RenderAssets<render::RenderMesh>{});
    w.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
    w.insert_resource(RenderMaterialInstances{});
    w.insert_resource(render::MaterialBindGroupAllocators{});
    auto cache = render::PipelineCache(device, true, std::make_shared<render::DriverPipelineCache>());
    const fw::AssetId<render::Shader> vs = fw::AssetId<render::Shader>::from_index(1, 0);
    render::Shader shader;
    shader.path = "t/vs.wgsl";
    shader.import_path = render::shader_import_path(shader.path);
    shader.source = VERTEX_WGSL;
    // The shader is stored under its id before any pipeline that refers to it is queued and
    // processed.
    cache.set_shader(vs, std::move(shader));
    render::RenderPipelineDescriptor d;
    d.label = "depth only";
    d.vertex.stage.shader = fw::Handle<render::Shader>::weak(vs);
    d.vertex.stage.entry_point = "vs";
    // The order of these calls makes the two states: the first pipeline is queued before
    // process_queue and is ready afterwards, while the same descriptor queued after it stays
    // unmade for the whole test.
    ready_pipeline = cache.queue_render_pipeline(d).id;
    cache.process_queue();
    compiling_pipeline = cache.queue_render_pipeline(d).id;  // queued, never processed
    w.insert_resource(std::move(cache));
    layout = render::BindGroupLayout::wrap(gpu.pair.first.create_bind_group_layout({"empty", {}}));
    // All three groups share one empty layout and have no entries, so they differ by object id,
    // and that is what the tests compare.
    groups.emplace(PrepassViewBindGroup{device.create_bind_group({"empty", &layout->object, {}}),
                                        device.create_bind_group({"motion", &layout->object, {}}),
                                        device.create_bind_group({"no motion", &layout->object, {}})});
    // The world receives its own copy. The member stays intact when a test resets a group in the
    // resource, and its ids remain available for the expected values.
    w.insert_resource(*groups);
    target = device.create_texture(gpu_api::TextureDescriptor{.label = "target",
                                                              .size = {4, 4, 1},
                                                              .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                              .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
    target_view = render::create_view(*target);
  }

  fw::World& world() { return render_app.world(); }

  // Draws an item of P with the function registered for command C on a fresh
  // pass; the draw's result and the bind-group calls the pass recorded.
  template <class P, class C>
  std::pair<render::DrawResult, std::vector<BoundGroup>> draw(fw::Entity view, std::uint64_t pipeline,
                                                              std::vector<Op>* ops = nullptr) {
    // Runs one item through the registered function: fill the batch key, open a pass, prepare,
    // draw, then read the commands from the pass. Passing ops also collects the kind of each
    // recorded command, not only the bind-group calls.
    P item;
    // Some phases nest the pipeline id one level deeper in a base key. The check is made at
    // compile time for each P, so one helper serves both shapes.
    if constexpr (requires { item.batch_set_key.base; }) {
      item.batch_set_key.base.pipeline = pipeline;
    } else {
      item.batch_set_key.pipeline = pipeline;
    }
    // The render entity is freshly spawned and empty, and main entity 900 has no mesh or material
    // instance. Steps that look these up therefore find nothing, which the tests rely on for their
    // skips.
    item.representative = {world().spawn_empty().id(), fw::Entity::from_raw(900, 1)};
    auto encoder = gpu.pair.first.create_command_encoder("e");
    gpu_api::RenderPassColorAttachment color{&target_view->object};
    render::TrackedRenderPass pass(device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"p", {color}}));
    const render::DrawFunctions<P>& registry = world().resource<render::DrawFunctions<P>>();
    // The id is looked up by command type, so C must have been registered for phase P before
    // draw() is called.
    const render::DrawFunctionIndex index = registry.template id<C>();
    auto functions = registry.write();
    // Every function of the phase is prepared against the current world before the draw, so views
    // and items spawned since the last call can be seen by their queries.
    functions->prepare_all(world());
    render::DrawResult r = functions->get(index)->draw(world(), pass, view, item);
    std::vector<BoundGroup> bound;
    for (const auto& c : pass.pass().recorded_commands()) {
      if (ops) ops->push_back(c.op);
      // For a SetBindGroup command the first argument is the slot and object is the id of the
      // group, which gives the three fields of BoundGroup.
      if (c.op == Op::SetBindGroup) bound.push_back({c.args[0], c.object, c.offsets});
    }
    return {r, bound};
  }
  std::uint64_t id_of(const render::BindGroup& g) const { return g.object.id().raw; }

  // Declaration order matters: device is initialised from gpu, so gpu has to be constructed first.
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  fw::SubApp render_app;
  std::optional<render::BindGroupLayout> layout;
  std::optional<PrepassViewBindGroup> groups;
  std::optional<render::Texture> target;
  std::optional<render::TextureView> target_view;
  std::uint64_t ready_pipeline = 0;
  std::uint64_t compiling_pipeline = 0;
};

TEST_F(MaterialDrawCommandsTest, the_prepass_view_group_follows_motion_vectors_and_the_previous_view_offset) {
  register_prepass_draw_functions(render_app);
  struct Row {
    bool motion_vectors;
    std::optional<std::uint32_t> previous_offset;
    bool binds_motion_group;
  };
  // The motion group needs both the motion-vector marker and a previous-view offset. With both,
  // the offsets are the current view's 256 followed by the previous view's 512; in the other three
  // rows only 256 is passed.
  const Row rows[] = {
      {true, std::nullopt, false},  // first frame of a motion-vector view
      {true, 512u, true},
      {false, 512u, false},  // an offset alone never selects the motion group
      {false, std::nullopt, false},
  };
  for (const Row& row : rows) {
    // Each row spawns its own view, so components from an earlier row cannot carry over.
    auto view = world().spawn(render::ViewUniformOffset{256});
    if (row.motion_vectors) view.insert(render_passes::MotionVectorPrepass{});
    if (row.previous_offset) view.insert(render_passes::PreviousViewUniformOffset{*row.previous_offset});
    auto [r, bound] = draw<Opaque3dPrepass, render::DepthOnlyPrepassCommands>(view.id(), ready_pipeline);
    EXPECT_TRUE(r);
    // At least two, since the depth-only sequence goes on to bind group 3; this test looks only at
    // slots 0 and 1.
    ASSERT_GE(bound.size(), 2u);
    const BoundGroup expected =
        row.binds_motion_group ? BoundGroup{0, id_of(*groups->motion_bind_group), {256, *row.previous_offset}}
                               : BoundGroup{0, id_of(*groups->no_motion_bind_group), {256}};
    EXPECT_EQ(bound[0], expected) << "motion " << row.motion_vectors << " previous " << row.previous_offset.has_value();
    EXPECT_EQ(bound[1], (BoundGroup{1, id_of(groups->empty_bind_group), {}}));
  }
}

// Both sequences bind slots 0 and 1 in the same way and part at slot 3: depth-only binds the empty
// group there, while the material sequence needs the group of the item's material.
TEST_F(MaterialDrawCommandsTest, depth_only_draws_bind_the_empty_group_at_3_and_material_draws_need_their_own) {
  register_prepass_draw_functions(render_app);
  const fw::Entity view = world().spawn(render::ViewUniformOffset{0}).id();
  // No mesh instance: the mesh step binds nothing and the draw is skipped at
  // the end, after group 3.
  auto [depth_only, bound] = draw<Opaque3dPrepass, render::DepthOnlyPrepassCommands>(view, ready_pipeline);
  // A skipped draw still reports success, so the recorded groups, not the result, show how far the
  // sequence got.
  EXPECT_TRUE(depth_only);
  ASSERT_EQ(bound.size(), 3u);
  EXPECT_EQ(bound[2], (BoundGroup{3, id_of(groups->empty_bind_group), {}}));
  // The material sequence finds no material bind group and skips at 3.
  auto [material, material_bound] = draw<Opaque3dPrepass, render::PrepassCommands>(view, ready_pipeline);
  EXPECT_TRUE(material);
  // Two calls mean that the sequence stopped after the view group at 0 and the empty group at 1,
  // with nothing bound at 3.
  ASSERT_EQ(material_bound.size(), 2u);
  EXPECT_EQ(material_bound[1].index, 1u);
}

TEST_F(MaterialDrawCommandsTest, an_item_whose_pipeline_is_still_compiling_is_skipped_silently) {
  register_prepass_draw_functions(render_app);
  register_materials_plugin_draw_functions(render_app);
  const fw::Entity view = world().spawn(render::ViewUniformOffset{0}).id();
  // Two kinds of unready id are tried: one queued but not processed, and 77, which was never
  // handed out by this cache. Both must be skipped without an error.
  for (const std::uint64_t pipeline : {compiling_pipeline, std::uint64_t{77}}) {
    std::vector<Op> ops;
    auto [r, bound] = draw<AlphaMask3dDeferred, render::PrepassCommands>(view, pipeline, &ops);
    EXPECT_TRUE(r);
    // An empty list is stricter than no draw call: not even a bind group or other state may be
    // recorded when the pipeline is absent.
    EXPECT_TRUE(ops.empty());
    std::vector<Op> shadow_ops;
    auto [s, shadow_bound] = draw<Shadow, render::DepthOnlyPrepassCommands>(view, pipeline, &shadow_ops);
    EXPECT_TRUE(s);
    EXPECT_TRUE(shadow_ops.empty());
  }
  // Once made, the same item binds its pipeline first.
  std::vector<Op> ops;
  (void)draw<AlphaMask3dDeferred, render::PrepassCommands>(view, ready_pipeline, &ops);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front(), Op::SetPipeline);
}

TEST_F(MaterialDrawCommandsTest, a_missing_prepass_view_group_stops_the_program) {
  register_prepass_draw_functions(render_app);
  // The view below has no motion-vector marker, so it needs the group that is removed here.
  world().resource_mut<PrepassViewBindGroup>().write().no_motion_bind_group.reset();
  const fw::Entity view = world().spawn(render::ViewUniformOffset{0}).id();
  // The draw call is wrapped in its own parentheses because the comma between its template
  // arguments would otherwise split the macro's arguments.
  EXPECT_FATAL((void)(draw<Opaque3dPrepass, render::PrepassCommands>(view, ready_pipeline)),
               PREPASS_NO_MOTION_BIND_GROUP_MISSING);
  // Both groups are now absent, so the different message shows that the moving view asked for the
  // motion group and did not fall back to the other.
  world().resource_mut<PrepassViewBindGroup>().write().motion_bind_group.reset();
  const fw::Entity moving =
      world().spawn(render::ViewUniformOffset{0}, render_passes::MotionVectorPrepass{},
                    render_passes::PreviousViewUniformOffset{0}).id();
  EXPECT_FATAL((void)(draw<Opaque3dPrepass, render::PrepassCommands>(moving, ready_pipeline)),
               PREPASS_MOTION_BIND_GROUP_MISSING);
}

// The counts below add up to ten: two each for Shadow and Opaque3dPrepass and one for each of the
// other six phases.
TEST_F(MaterialDrawCommandsTest, ten_registrations_fill_every_row_but_the_transmissive_one) {
  register_materials_plugin_draw_functions(render_app);
  register_prepass_draw_functions(render_app);
  fw::World& w = world();
  // The argument is used only for its type, which selects the registry to count.
  auto count = [&](auto phase) {
    using P = decltype(phase);
    return w.resource<render::DrawFunctions<P>>().read()->functions.size();
  };
  EXPECT_EQ(count(Shadow{}), 2u);
  EXPECT_EQ(count(Opaque3dPrepass{}), 2u);
  EXPECT_EQ(count(AlphaMask3dPrepass{}), 1u);
  EXPECT_EQ(count(Opaque3dDeferred{}), 1u);
  EXPECT_EQ(count(AlphaMask3dDeferred{}), 1u);
  EXPECT_EQ(count(Transparent3d{}), 1u);
  EXPECT_EQ(count(Opaque3d{}), 1u);
  EXPECT_EQ(count(AlphaMask3d{}), 1u);
  // Material sequence first, depth-only second, in both two-function phases.
  EXPECT_EQ(w.resource<render::DrawFunctions<Shadow>>().id<render::PrepassCommands>(), 0u);
  // Ids follow registration order from zero, so the second function added to a phase gets 1.
  EXPECT_EQ(w.resource<render::DrawFunctions<Shadow>>().id<render::DepthOnlyPrepassCommands>(), 1u);
  EXPECT_EQ(w.resource<render::DrawFunctions<Opaque3dPrepass>>().id<render::PrepassCommands>(), 0u);
  EXPECT_EQ(w.resource<render::DrawFunctions<Opaque3dPrepass>>().id<render::DepthOnlyPrepassCommands>(), 1u);
  // The transmissive row belongs to the transmission plugin.
  EXPECT_FATAL((void)material_draw_functions(w), "Draw function DrawMaterial not found for Transmissive3d");
  // The registry comes first because adding a render command to a phase without one is fatal. The
  // command is then added to the registry, and last its function is registered under the
  // transmissive label, which completes the table.
  ensure_registry<Transmissive3d>(w);
  render::add_render_command<Transmissive3d, render::MainPassCommands>(render_app);
  register_material_draw_function<Transmissive3d, render::MainPassCommands>(
      w, MaterialDrawFunctionLabel::MainPassTransmissiveDrawFunction);
  const auto ids = material_draw_functions(w);
  using L = MaterialDrawFunctionLabel;
  // The table is indexed by label and the second member of a row is the function id. The values
  // agree with the order checked above: 1 for depth-only, 0 for the material sequence.
  EXPECT_EQ(ids[static_cast<std::size_t>(L::PrepassOpaqueDepthOnlyDrawFunction)].second, 1u);
  EXPECT_EQ(ids[static_cast<std::size_t>(L::ShadowsDepthOnlyDrawFunction)].second, 1u);
  EXPECT_EQ(ids[static_cast<std::size_t>(L::ShadowsDrawFunction)].second, 0u);
}

TEST(MaterialDrawCommands, prepass_registration_without_the_phase_registry_stops_the_program) {
  // A bare sub-app has none of the registries the fixture inserts. The message names
  // Opaque3dPrepass, the first phase for which the absence is noticed.
  fw::SubApp render_app;
  EXPECT_FATAL(register_prepass_draw_functions(render_app),
               "DrawFunctions<" + fw::detail::type_name<Opaque3dPrepass>() +
                   "> must be added to the world as a resource before adding render commands to it");
}

}  // namespace
}  // namespace kelvo::lit_renderer
