/*
 * Runs the mesh draw command, the mesh bind group command and the group lookup on a software GPU
 * and checks what the pass recorded. The fixture holds one indexed and one non-indexed mesh, an
 * instance of each, and indirect buffers for one phase. Tests take input structs full of pointers
 * to that state, then change a field or the state behind it to steer a call into another path.
 * Success, skip and failure are told apart by the outcome, the recorded commands and the captured
 * log.
 */
#include "kelvo/lit_renderer/mesh/mesh_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/testing/log_capture.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "mesh_instance_test_support.hpp"

namespace kelvo::lit_renderer {
namespace {

using Op = gpu_core::PassCommand::Op;
using testing_support::FakePlacement;
using testing_support::mesh_id;

struct PhaseA {};

fw::Entity entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }

class MeshCommandsTest : public ::testing::Test {
protected:
  // Builds in dependency order: the view needs the target, the bind groups need the layout, the
  // placement needs the slab. The layout has no entries, so groups without resources fit it and
  // differ by object id alone.
  MeshCommandsTest() {
    target = device.create_texture(gpu_api::TextureDescriptor{.label = "target",
                                                              .size = {4, 4, 1},
                                                              .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                              .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
    target_view = render::create_view(*target);
    layout = render::BindGroupLayout::wrap(gpu.pair.first.create_bind_group_layout({"empty", {}}));
    for (int i = 0; i < 8; ++i) groups.push_back(device.create_bind_group({"g", &layout->object, {}}));
    using namespace gpu_core::buffer_usage;
    slab = device.create_buffer({"slab", 4096, VERTEX | INDEX, false});
    placement.buffer = &*slab;
    // The draw reads the batching's own buffers: 64 records and 8 batch
    // sets per class.
    render::PhaseIndirectParametersBuffers& phase = indirect.phases[fw::TypeId::of<PhaseA>()];
    for (const bool indexed : {true, false}) {
      // Reserving is what makes the buffers exist. A phase entry without this step makes an
      // indirect draw skip with a warning, as the second test shows.
      phase.of(indexed).data.reserve(64, device);
      (void)phase.of(indexed).batch_sets.reserve(8, device);
    }
    // Mesh 1 indexed (indices 100..160 at vertex 2000), mesh 2 not (vertices 10..34).
    placement.vertices[mesh_id(1)] = {2000, 2500};
    placement.indices[mesh_id(1)] = {100, 160};
    placement.vertices[mesh_id(2)] = {10, 34};
    render::RenderMesh indexed;
    indexed.index_format = fw::IndexFormat::Uint32;
    indexed.index_count = 60;
    meshes.assets[mesh_id(1)] = indexed;
    meshes.assets[mesh_id(2)] = render::RenderMesh{};
    add_instance(1, 1);
    add_instance(2, 2);
  }

  // Adds or replaces the CPU instance alone. The mesh asset and vertex slice are left out, so the
  // skip test can add entity 3 and supply the rest step by step.
  void add_instance(std::uint32_t e, std::uint32_t mesh) {
    CpuMeshInstance i;
    i.shared.mesh_asset_id = mesh_id(mesh);
    (*instances.cpu_map())[entity(e)] = i;
  }

  render::TrackedRenderPass begin(gpu_api::CommandEncoder& encoder) {
    gpu_api::RenderPassColorAttachment color{&target_view->object};
    return render::TrackedRenderPass(device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"mesh", {color}}));
  }

  // Returned by value, so a test can redirect one pointer without disturbing the fixture. The
  // pointers still lead to the fixture's own objects.
  DrawMeshInputs draw_inputs() {
    DrawMeshInputs in;
    in.meshes = &meshes;
    in.instances = &instances;
    in.indirect = &indirect;
    in.placement = &placement;
    return in;
  }

  static std::vector<gpu_core::PassCommand> after_buffers(render::TrackedRenderPass& pass) {
    std::vector<gpu_core::PassCommand> out;
    for (const auto& c : pass.pass().recorded_commands())
      if (c.op != Op::SetVertexBuffer && c.op != Op::SetIndexBuffer) out.push_back(c);
    return out;
  }

  render::testing::SoftwareGpu gpu;
  // Initialised from gpu, which must stay declared first: members are built in declaration order
  // and destroyed in reverse.
  render::RenderDevice device{gpu.pair.first};
  std::optional<render::Texture> target;
  std::optional<render::TextureView> target_view;
  std::optional<render::BindGroupLayout> layout;
  std::vector<render::BindGroup> groups;
  std::optional<render::Buffer> slab;
  FakePlacement placement;
  render::IndirectParametersBufferMap indirect;
  render::RenderAssets<render::RenderMesh> meshes;
  RenderMeshInstances instances = RenderMeshInstances::cpu();
};

// Crosses the two meshes with three kinds of draw: direct, indirect, and indirect with a count
// buffer. The batch range 3..5 gives two instances starting at 3, hence the 2 and 3 in the direct
// rows. Indirect rows start at record 10. A record holds five 32-bit words when indexed and four
// when not, so the byte offsets are 10 * 20 = 200 and 10 * 16 = 160.
TEST_F(MeshCommandsTest, draw_mesh_takes_the_six_paths) {
  struct Row {
    std::uint32_t entity;
    render::ExtraDrawIndex extra;
    Op op;
    std::array<std::uint64_t, 5> args;
    bool count_buffer;
  };
  // Records 10..14 make four draws. An empty b gives a plain multi-draw, while a batch set index
  // makes 4 the upper limit and reads the count from the batch set buffer, here at byte 8 for set
  // 1.
  const auto ind = [](std::optional<std::uint32_t> b) { return render::ExtraDrawIndex::indirect(b, 10, 14); };
  const Row rows[] = {
      {1, render::ExtraDrawIndex::offset(64), Op::DrawIndexed, {60, 2, 100, 2000, 3}, false},
      {1, ind(std::nullopt), Op::MultiDrawIndexedIndirect, {200, 4, 0, 0, 0}, false},
      {1, ind(1), Op::MultiDrawIndexedIndirectCount, {200, 8, 4, 0, 0}, true},
      {2, render::ExtraDrawIndex::none(), Op::Draw, {24, 2, 10, 3, 0}, false},
      {2, ind(std::nullopt), Op::MultiDrawIndirect, {160, 4, 0, 0, 0}, false},
      {2, ind(1), Op::MultiDrawIndirectCount, {160, 8, 4, 0, 0}, true},
  };
  const auto& bufs = indirect.phases.at(fw::TypeId::of<PhaseA>());
  for (const Row& r : rows) {
    auto encoder = gpu.pair.first.create_command_encoder("e");
    render::TrackedRenderPass pass = begin(encoder);
    EXPECT_EQ(draw_mesh(draw_inputs(), fw::TypeId::of<PhaseA>(), entity(r.entity), 3, 5, r.extra, false, pass),
              render::RenderCommandOutcome::success());
    const auto cmds = after_buffers(pass);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].op, r.op);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(cmds[0].args[i], r.args[i]) << "arg " << i;
    if (r.count_buffer) {
      const render::Buffer& count = *bufs.of(r.entity == 1).batch_sets.buffer();
      EXPECT_EQ(cmds[0].object2, count.object.id().raw);
    }
    if (cmds[0].op != Op::DrawIndexed && cmds[0].op != Op::Draw) {
      EXPECT_EQ(cmds[0].object, bufs.of(r.entity == 1).data.buffer()->object.id().raw) << "the batching's own records";
    }
  }
}

// Removes the reasons for a skip one after another, so the order of the steps matters: entity 3
// gains an instance, then a mesh asset, and still lacks a vertex slice. These skips must log
// nothing. Missing indirect buffers also skip, but with one warning that says what was absent.
TEST_F(MeshCommandsTest, draw_mesh_skips_silently_or_with_the_missing_buffer_warning) {
  auto run = [&](const DrawMeshInputs& in, std::uint32_t e, render::ExtraDrawIndex extra, bool view_groups = false) {
    auto encoder = gpu.pair.first.create_command_encoder("e");
    render::TrackedRenderPass pass = begin(encoder);
    return draw_mesh(in, fw::TypeId::of<PhaseA>(), entity(e), 0, 1, extra, view_groups, pass);
  };
  const auto skip = render::RenderCommandOutcome::skip();
  {
    fw::testing::LogCapture logs;
    EXPECT_EQ(run(draw_inputs(), 99, {}), skip);  // no instance
    add_instance(3, 3);
    EXPECT_EQ(run(draw_inputs(), 3, {}), skip);  // no prepared mesh
    meshes.assets[mesh_id(3)] = render::RenderMesh{};
    EXPECT_EQ(run(draw_inputs(), 3, {}), skip);  // no vertex slice
    // Starts out not ready. Once preprocessing is set, the draw needs both ready pipelines and the
    // view's bind groups; the three gated calls show that neither is enough alone.
    GpuPreprocessingPipelines compiling;
    DrawMeshInputs gated = draw_inputs();
    gated.preprocessing = &compiling;
    EXPECT_EQ(run(gated, 1, {}, true), skip);  // pipelines not ready
    compiling.ready = true;
    EXPECT_EQ(run(gated, 1, {}, false), skip);  // view without preprocess bind groups
    EXPECT_EQ(run(gated, 1, {}, true), render::RenderCommandOutcome::success());
    EXPECT_TRUE(logs.records().empty());
  }
  struct Row {
    std::uint32_t entity;
    // False leaves the phase out of the map, true adds it with no buffers inside. The warnings
    // differ: the first case adds the words "for this phase".
    bool phase_entry;
    const char* warning;
  };
  const Row rows[] = {
      {1, false, "Not rendering mesh because indexed indirect parameters buffer wasn't present for this phase"},
      {1, true, "Not rendering mesh because indexed indirect parameters buffer wasn't present"},
      {2, false, "Not rendering mesh because non-indexed indirect parameters buffer wasn't present for this phase"},
      {2, true, "Not rendering mesh because non-indexed indirect parameters buffer wasn't present"},
  };
  for (const Row& r : rows) {
    render::IndirectParametersBufferMap partial;
    if (r.phase_entry) (void)partial.phases[fw::TypeId::of<PhaseA>()];  // no buffer made yet
    DrawMeshInputs in = draw_inputs();
    in.indirect = &partial;
    fw::testing::LogCapture logs;
    EXPECT_EQ(run(in, r.entity, render::ExtraDrawIndex::indirect(std::nullopt, 0, 1)), skip);
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, r.warning);
  }
}

TEST_F(MeshCommandsTest, mesh_bind_group_offsets_follow_the_mode) {
  // Entity 1: skinned (unit offset 3) and morphed (uniform offsets 1024 now, 512 before).
  SkinUniformBuffers skins(false);
  // Twelve matrices of 64 bytes fill three units of 256 bytes, so the next skin starts at unit 3
  // and skin_bytes becomes 3 * 256 = 768. A skin at offset 0 could not show that the offset is
  // passed on.
  skins.insert(entity(50), {}, std::vector<fw::Mat4>(12, fw::Mat4::IDENTITY));  // units 0..2
  skins.insert(entity(1), {}, std::vector<fw::Mat4>(2, fw::Mat4::IDENTITY));
  const std::uint32_t skin_bytes = skins.skins.at(entity(1)).allocation.offset * 256;
  MorphIndexMaps uniform = MorphIndexMaps::for_storage(false);
  std::get<MorphIndexMapsUniform>(uniform.maps).current[entity(1)] = 1024;
  std::get<MorphIndexMapsUniform>(uniform.maps).previous[entity(1)] = 512;
  // The third slab is the metadata slab and, together with the fourth, forms the key {6, 7} of the
  // storage mode morph groups below.
  placement.slabs_by_index[1] = render::MeshSlabs{render::SlabId{4}, render::SlabId{5}, render::SlabId{6}, render::SlabId{7}};

  MeshBindGroups uniform_groups{MeshBindGroupSet::for_mode(false)};
  auto& uset = std::get<MeshBindGroupSet>(uniform_groups.sets);
  // The group with motion vectors comes first in the pair, so motion selects groups[0] and no
  // motion selects groups[1].
  std::get<MeshBindGroupSet::UniformMorphs>(uset.morphs).emplace(mesh_id(1), BindGroupPair{groups[0], groups[1]});
  MeshBindGroupInputs in;
  in.groups = &uniform_groups;
  in.instances = &instances;
  in.placement = &placement;
  in.skins = &skins;
  in.morphs = &uniform;
  in.storage_mode = false;
  auto offsets_of = [&](const MeshBindGroupInputs& inputs, render::ExtraDrawIndex extra, bool motion) {
    auto encoder = gpu.pair.first.create_command_encoder("e");
    render::TrackedRenderPass pass = begin(encoder);
    EXPECT_EQ(set_mesh_bind_group(inputs, fw::TypeId::of<PhaseA>(), entity(1), extra, motion, pass),
              render::RenderCommandOutcome::success());
    const auto cmds = pass.pass().recorded_commands();
    EXPECT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].args[0], 2u);
    return std::make_pair(cmds[0].object, cmds[0].offsets);
  };
  auto [group, five] = offsets_of(in, render::ExtraDrawIndex::offset(176), true);
  EXPECT_EQ(group, groups[0].object.id().raw);
  EXPECT_EQ(five, (std::vector<std::uint32_t>{176, skin_bytes, 1024, skin_bytes, 512}));
  // The inputs hold a pointer to these maps, so the next call sees the change. With no previous
  // morph entry the last offset becomes 0 instead of repeating the current 1024.
  std::get<MorphIndexMapsUniform>(uniform.maps).previous.clear();
  EXPECT_EQ(offsets_of(in, render::ExtraDrawIndex::offset(176), true).second.back(), 0u);
  EXPECT_EQ(offsets_of(in, render::ExtraDrawIndex::none(), false).first, groups[1].object.id().raw);

  // Storage mode: the item's offset alone, the skinned pair of the slab map.
  MorphIndexMaps storage = MorphIndexMaps::for_storage(true);
  skins.storage = true;
  MeshBindGroups storage_groups{MeshBindGroupSet::for_mode(true)};
  auto& sset = std::get<MeshBindGroupSet>(storage_groups.sets);
  // The skinned pair comes first, and in it the group with motion vectors. Entity 1 is skinned and
  // motion is on, so groups[2] is expected.
  std::get<MeshBindGroupSet::StorageMorphs>(sset.morphs)
      .emplace(std::pair<std::uint32_t, std::uint32_t>{6, 7},
               MeshBindGroupSet::SlabMorphGroups{BindGroupPair{groups[2], groups[3]}, BindGroupPair{groups[4], groups[5]}});
  MeshBindGroupInputs sin = in;
  sin.groups = &storage_groups;
  sin.morphs = &storage;
  sin.storage_mode = true;
  const auto [sgroup, one] = offsets_of(sin, render::ExtraDrawIndex::offset(176), true);
  EXPECT_EQ(sgroup, groups[2].object.id().raw);
  EXPECT_EQ(one, std::vector<std::uint32_t>{176});
}

// Skinning takes precedence over a lightmap, and an unknown slab or an unbuilt morph group gives
// null. A morph key of the wrong kind for the mode gives null plus a log message. Results are
// compared by address, so the exact map entry must come back.
TEST_F(MeshCommandsTest, lookup_rows_and_mode_mismatches) {
  MeshBindGroupSet storage = MeshBindGroupSet::for_mode(true);
  storage.model_only.emplace(3, groups[0]);
  storage.skinned.emplace(3, BindGroupPair{groups[1], groups[2]});
  storage.lightmapped.emplace(std::pair<std::uint32_t, std::uint32_t>{3, 9}, groups[3]);
  const MorphBindGroupKey none{};
  const MorphBindGroupKey by_mesh{MorphBindGroupKey::Kind::ByMesh, mesh_id(1), 0, 0};
  const MorphBindGroupKey by_slab{MorphBindGroupKey::Kind::BySlab, mesh_id(1), 3, 8};
  struct Row {
    const char* what;
    std::uint32_t metadata;
    std::optional<std::uint32_t> lightmap;
    bool skinned;
    MorphBindGroupKey morph;
    bool motion;
    const render::BindGroup* expected;
  };
  const Row rows[] = {
      {"model only", 3, std::nullopt, false, none, true, &storage.model_only.at(3)},
      {"skinned ignores the lightmap", 3, 9u, true, none, true, &storage.skinned.at(3).motion_vectors},
      {"skinned without motion", 3, std::nullopt, true, none, false, &storage.skinned.at(3).no_motion_vectors},
      {"lightmapped, both view kinds", 3, 9u, false, none, false, &storage.lightmapped.at({3, 9})},
      {"unknown slab", 4, std::nullopt, false, none, true, nullptr},
      {"slab morph not built", 3, std::nullopt, false, by_slab, true, nullptr},
  };
  for (const Row& r : rows)
    EXPECT_EQ(storage.lookup(r.metadata, r.lightmap, r.skinned, r.morph, r.motion), r.expected) << r.what;

  fw::testing::LogCapture logs;
  EXPECT_EQ(storage.lookup(3, std::nullopt, false, by_mesh, true), nullptr);
  MeshBindGroupSet uniform = MeshBindGroupSet::for_mode(false);
  EXPECT_EQ(uniform.lookup(3, std::nullopt, false, by_slab, true), nullptr);
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{MORPH_BY_MESH_IN_STORAGE_MODE, MORPH_BY_SLAB_IN_UNIFORM_MODE}));

  // The command fails with the two-line text; a missing instance or phase set succeeds silently.
  MeshBindGroups set_groups{std::move(uniform)};
  MorphIndexMaps storage_maps = MorphIndexMaps::for_storage(true);
  placement.slabs_by_index[1] = render::MeshSlabs{render::SlabId{4}, std::nullopt, render::SlabId{3}, render::SlabId{8}};
  MeshBindGroupInputs in;
  in.groups = &set_groups;
  in.instances = &instances;
  in.placement = &placement;
  in.morphs = &storage_maps;
  auto encoder = gpu.pair.first.create_command_encoder("e");
  render::TrackedRenderPass pass = begin(encoder);
  EXPECT_EQ(set_mesh_bind_group(in, fw::TypeId::of<PhaseA>(), entity(1), {}, false, pass),
            render::RenderCommandOutcome::failure(MESH_BIND_GROUP_MISSING));
  EXPECT_EQ(set_mesh_bind_group(in, fw::TypeId::of<PhaseA>(), entity(99), {}, false, pass),
            render::RenderCommandOutcome::success());
  // Having no set for the phase means there is nothing to bind, which is success, while a set that
  // lacks the needed group is a failure.
  MeshBindGroups per_phase{std::unordered_map<fw::TypeId, MeshBindGroupSet>{}};
  in.groups = &per_phase;
  EXPECT_EQ(set_mesh_bind_group(in, fw::TypeId::of<PhaseA>(), entity(1), {}, false, pass),
            render::RenderCommandOutcome::success());
  EXPECT_TRUE(pass.pass().recorded_commands().empty());
}

// The default slab 42 is used both when the slab entry names no metadata slab, as for mesh 1, and
// when there is no entry at all, as for mesh 9. A metadata slab of the mesh's own, here 6, wins
// over the default.
TEST_F(MeshCommandsTest, a_mesh_without_a_metadata_slab_uses_the_default_one) {
  placement.slabs_by_index[1] = render::MeshSlabs{render::SlabId{4}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(mesh_binding_parts(mesh_id(1), entity(1), placement, 42, nullptr, nullptr, {}).metadata_slab, 42u);
  EXPECT_EQ(mesh_binding_parts(mesh_id(9), entity(1), placement, 42, nullptr, nullptr, {}).metadata_slab, 42u);
  placement.slabs_by_index[1].metadata_slab = render::SlabId{6};
  EXPECT_EQ(mesh_binding_parts(mesh_id(1), entity(1), placement, 42, nullptr, nullptr, {}).metadata_slab, 6u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
