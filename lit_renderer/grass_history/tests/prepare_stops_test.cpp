// Every stop of the per-frame preparation with a minimal fixture (one
// hand-made grass mesh and slab, changed in one way), and the three skips
// that leave a slot empty instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "history_fixture.hpp"
#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

using testing::HistoryGpu;

// One source in slot 1: 10 vertices, 24 indices, 48-byte stride with the
// position first, its slab holding exactly those vertices.
struct Minimal {
  // Declared before gpu because members are initialised in declaration order and gpu is built from
  // core. On destruction gpu goes first.
  std::shared_ptr<gpu_core::Core> core;
  std::unique_ptr<HistoryGpu> gpu;
  // Stays editable until run() hands the mesh a shared const copy, so a row can change it
  // beforehand.
  fw::MeshVertexBufferLayout layout;
  render::RenderMesh mesh;
  // Empty until run(), so that a changed size or usage still takes effect when the buffers are
  // made. The slices then point at these members, which is why the object must stay in place after
  // run().
  std::optional<render::Buffer> slab, index_slab;
  render::SlabSlice vertex{}, index{};
  // Each flag, when cleared, makes the lookup in run() leave out one part of its answer.
  bool mesh_prepared = true, vertex_placed = true, index_placed = true;
  // 10 vertices of 48 bytes with no room to spare, so a slice of 10 that starts one vertex later
  // runs past the end.
  std::uint64_t slab_bytes = 480;
  std::uint32_t slab_usage = gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::STORAGE |
                             gpu_core::buffer_usage::COPY_SRC | gpu_core::buffer_usage::COPY_DST;
  // Length of the extracted index list, kept apart from mesh.index_count so that the two can be
  // made to disagree.
  std::size_t source_indices = 24;
  HistoryState state;
  ExtractedHistory extracted;
  render::ExtractedView view;
  std::size_t views = 1;
  FrameSwitches switches;
  std::optional<AnalyticGrassProducers> producers;

  // The adapter limits go in when the core is created, so a test of limits passes its config here
  // and cannot change it later like the other fields.
  explicit Minimal(gpu_core::AdapterConfig config = gpu_core::default_adapter_config())
      : core(gpu_core::Core::create_software({config})), gpu(std::make_unique<HistoryGpu>(core)) {
    using namespace fw::mesh_attributes;
    // Ids and attributes are matched by their position in the two lists. The attribute sizes of
    // 12, 12, 8 and 16 bytes add up to the stride of 48.
    layout.attribute_ids = {POSITION.id, NORMAL.id, UV_0.id, COLOR.id};
    layout.array_stride = 48;
    layout.attributes = {{fw::VertexFormat::Float32x3, 0, 0},
                         {fw::VertexFormat::Float32x3, 12, 1},
                         {fw::VertexFormat::Float32x2, 24, 2},
                         {fw::VertexFormat::Float32x4, 32, 3}};
    mesh.index_format = fw::IndexFormat::Uint32;
    mesh.index_count = 24;
    mesh.vertex_count = 10;
    // The key carries the topology, the index format and the morph flag, separately from
    // index_format above, so a row can change either one alone.
    mesh.key_bits = render::mesh_pipeline_key(fw::PrimitiveTopology::TriangleList, fw::IndexFormat::Uint32, false);
    view.clip_from_view = testing::test_projection();
    switches.write_receipts = false;
  }

  // Builds the buffers and the source from the current field values, then prepares one frame. Call
  // it once per object and after all changes: a second call would append another source in slot 1.
  void run() {
    mesh.layout = std::make_shared<const fw::MeshVertexBufferLayout>(layout);
    slab = gpu->device.create_buffer({"slab", slab_bytes, slab_usage, false});
    index_slab = gpu->device.create_buffer({"index slab", 96, gpu_core::buffer_usage::INDEX, false});
    // An end of 0 means that no row has chosen a slice, so the default of all 10 vertices applies.
    if (vertex.end == 0) vertex = render::SlabSlice{&*slab, 0, 10};
    // Rows run before the slab exists and leave the pointer null, so it is filled in here for
    // their slices too.
    vertex.buffer = &*slab;
    index = render::SlabSlice{&*index_slab, 0, 24};
    // The producers in the tests below use the same id; with a different one they would belong to
    // another mesh.
    const render::MeshId id(fw::AssetIndex{1, 0});
    extracted.sources.push_back(ExtractedGrassSource{fw::Entity::from_raw(1, 0),
                                                     std::make_shared<const std::vector<std::uint32_t>>(source_indices, 0u),
                                                     0, 1, id, fw::Mat4::IDENTITY});
    const HistoryViewInput input{fw::Entity::from_raw(900, 0), fw::Entity::from_raw(901, 0), &view, "None", {}, nullptr};
    // Zero gives an empty list and two gives the same view twice, which is enough to break the
    // one-view rule.
    std::vector<HistoryViewInput> list(views, input);
    const PrepareInputs in{gpu->device, gpu->queue, extracted,
                           [this](render::MeshId) {
                             GrassMeshLookup l;
                             // A part that isn't ready is simply left unset. The preparation then
                             // counts the source as missing and goes on, where a part that is
                             // present but wrong stops the frame.
                             if (mesh_prepared) l.mesh = &mesh;
                             if (vertex_placed) l.vertex = vertex;
                             if (index_placed) l.index = index;
                             return l;
                           },
                           list, producers ? &*producers : nullptr, switches};
    prepare_grass_history_frame(state, in);
  }
};

// The change is applied to a fresh fixture before run(), and message is the text the stop has to
// carry.
struct StopRow {
  const char* message;
  std::function<void(Minimal&)> change;
};

TEST(GrassHistoryPrepare, every_stop_keeps_its_message) {
  constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();
  using fw::mesh_attributes::TANGENT;
  // Some messages appear more than once because one stop covers several conditions. Where changing
  // one field would also upset a related count, the row moves the related fields together, so that
  // the stop comes from the condition it is meant for.
  const StopRow rows[] = {
      {"Legacy position-stream capture requires legacy encoding; use compact GPU oracle instead",
       [](Minimal& m) {
         m.switches.encoding = HistoryEncoding::Analytic;
         m.switches.capture_dir = true;
       }},
      {"physical grass frame overflow", [](Minimal& m) { m.state.physical_frame = MAX64; }},
      {"grass committed history admits one actual MV view", [](Minimal& m) { m.views = 0; }},
      {"grass committed history admits one actual MV view", [](Minimal& m) { m.views = 2; }},
      {"custom camera clip override unsupported in bounded grass fixture",
       [](Minimal& m) { m.view.clip_from_world = fw::Mat4::IDENTITY; }},
      {"grass history outstanding receipt cap exhausted", [](Minimal& m) { m.state.receipts.resize(RECEIPT_CAP); }},
      {"prepared grass triangle topology",
       [](Minimal& m) {
         m.mesh.key_bits = render::mesh_pipeline_key(fw::PrimitiveTopology::TriangleStrip, fw::IndexFormat::Uint32, false);
       }},
      {"grass history morph unsupported",
       [](Minimal& m) {
         m.mesh.key_bits = render::mesh_pipeline_key(fw::PrimitiveTopology::TriangleList, fw::IndexFormat::Uint32, true);
       }},
      {"prepared grass U32 indexed admission", [](Minimal& m) { m.mesh.index_format = fw::IndexFormat::Uint16; }},
      {"prepared grass U32 indexed admission", [](Minimal& m) { m.mesh.index_format.reset(); }},
      {"extracted/prepared topology count mismatch", [](Minimal& m) { m.source_indices = 23; }},
      {"grass history vertex quota",
       [](Minimal& m) {
         // 1025 blades: both counts keep the ratio of 10 vertices to 24 indices and agree with the
         // source, so only the size is wrong. A slot's input of 122,880 words, at 12 per vertex,
         // has room for 10,240 vertices.
         m.mesh.vertex_count = 10250;
         m.mesh.index_count = m.source_indices = 24600;
       }},
      {"grass blade vertex ABI",
       [](Minimal& m) {
         // 1023.5 blades: below the quota and still in the ratio of 10 to 24, but 10,235 is not a
         // multiple of 10.
         m.mesh.vertex_count = 10235;
         m.mesh.index_count = m.source_indices = 24564;
       }},
      {"grass index topology ABI", [](Minimal& m) { m.mesh.index_count = m.source_indices = 30; }},
      {"grass original attribute ABI",
       [](Minimal& m) {
         // Id and attribute are added together, so the two lists stay equally long and the fifth
         // entry itself is what stops the frame.
         m.layout.attribute_ids.push_back(TANGENT.id);
         m.layout.attributes.push_back({fw::VertexFormat::Float32x4, 48, 4});
       }},
      {"grass original attribute layout changed", [](Minimal& m) { m.layout.attribute_ids[3] = TANGENT.id; }},
      {"grass position absent", [](Minimal& m) { m.layout.attribute_ids[0] = TANGENT.id; }},
      {"grass history Float32x3 position required",
       [](Minimal& m) { m.layout.attributes[0].format = fw::VertexFormat::Float32x4; }},
      {"grass history layout unsupported", [](Minimal& m) { m.layout.array_stride = 52; }},
      {"grass history layout unsupported", [](Minimal& m) { m.layout.attributes[0].offset = 40; }},
      {"grass history layout unsupported", [](Minimal& m) { m.layout.attributes[0].offset = 2; }},
      {"prepared mesh allocator range mismatch", [](Minimal& m) { m.vertex = render::SlabSlice{nullptr, 0, 9}; }},
      {"grass source bounds",
       [](Minimal& m) {
         m.vertex = render::SlabSlice{nullptr, 1, 11};  // 10 vertices from vertex 1: 528 bytes needed
       }},
      {"Analytic grass producer/mesh identity",
       [](Minimal& m) {
         m.switches.encoding = HistoryEncoding::Analytic;
         AnalyticGrassProducers p;
         // Two blades of 64 bytes fill the 128-byte buffer, so the producer agrees with itself.
         // The mesh has 10 vertices, which is one blade, and that is the mismatch.
         p.producers.emplace_back(render::MeshId(fw::AssetIndex{1, 0}),
                                  AnalyticProducer{m.gpu->device.create_buffer({"blades", 128, gpu_core::buffer_usage::COPY_SRC, false}),
                                                   2, {0.0f, 0.0f, 0.0f}});
         m.producers = std::move(p);
       }},
      {"Direct grass history requires STORAGE allocator slabs; install GPU grass before assets",
       [](Minimal& m) {
         m.switches.gather = GatherMode::DirectStorage;
         // Clears this one bit and leaves the vertex and copy usages in place.
         m.slab_usage &= ~gpu_core::buffer_usage::STORAGE;
       }},
      {"control override belongs to own-copy fixture only",
       [](Minimal& m) { m.switches.fixture_control = fw::EnvValue::value_of("1"); }},
      {"grass snapshot generation overflow", [](Minimal& m) { m.state.generation = MAX64; }},
  };
  for (const StopRow& row : rows) {
    SCOPED_TRACE(row.message);
    // A new object for each row, since a change and the state left by a stopped frame would
    // otherwise carry over to the next.
    Minimal m;
    row.change(m);
    EXPECT_FATAL(m.run(), row.message);
  }
  gpu_core::AdapterConfig small = gpu_core::default_adapter_config();
  small.limits.max_compute_workgroups_per_dimension = 63;  // one short of the gather's 64 slot rows
  Minimal limited(small);
  EXPECT_FATAL(limited.run(), "grass history unsupported device limits");
}

TEST(GrassHistoryPrepare, a_long_receipt_list_loses_its_completed_records_beyond_the_newest_128) {
  Minimal m;
  m.state.receipts.resize(300);
  // Of 300 records the newest 128 begin at index 172. The 172 before them are marked complete and
  // go, and the run appends its own record: 128 + 1 = 129.
  for (std::size_t i = 0; i < 172; ++i) {
    m.state.receipts[i].own_copy_joined->store(true);
    m.state.receipts[i].consumer_prefix_joined->store(true);
    m.state.receipts[i].physical = i;
  }
  m.state.receipts[200].physical = 4242;  // among the newest 128: kept whatever its flags
  m.run();
  ASSERT_EQ(m.state.receipts.size(), 129u);
  // Dropping 172 records from the front moves index 200 to 28, so finding the marked value there
  // also shows that the order is kept.
  EXPECT_EQ(m.state.receipts[200 - 172].physical, 4242u);
  // Below the threshold nothing goes, complete or not.
  Minimal few;
  // With 255 records the list is still short enough to be left alone, so the completed ones stay
  // and the new record makes 256.
  few.state.receipts.resize(255);
  for (auto& r : few.state.receipts) {
    r.own_copy_joined->store(true);
    r.consumer_prefix_joined->store(true);
  }
  few.run();
  EXPECT_EQ(few.state.receipts.size(), 256u);
}

TEST(GrassHistoryPrepare, a_mesh_not_prepared_yet_is_skipped_and_counted_missing) {
  // Pointers to members let one loop clear each flag in turn, with the other two parts still in
  // place.
  for (auto skip : {&Minimal::mesh_prepared, &Minimal::vertex_placed, &Minimal::index_placed}) {
    Minimal m;
    m.*skip = false;
    m.run();
    EXPECT_EQ(m.state.receipts.back().missing_sources, 1u);
    EXPECT_TRUE(m.state.receipts.back().prepared_sources.empty());
  }
  // The unchanged fixture is the control: it shows that the cleared flag, and nothing else in the
  // set-up, caused the skip.
  Minimal good;
  good.run();
  EXPECT_EQ(good.state.receipts.back().missing_sources, 0u);
  EXPECT_EQ(good.state.receipts.back().prepared_sources.size(), 1u);
}

TEST(GrassHistoryPrepare, analytic_producers_of_another_extraction_frame_skip_every_source) {
  Minimal m;
  m.switches.encoding = HistoryEncoding::Analytic;
  AnalyticGrassProducers p;
  // These producers belong to frame 5, while the extraction below is frame 6. One blade of 64
  // bytes fits the 10-vertex mesh, so the frame number is the only mismatch.
  p.frame = 5;
  p.producers.emplace_back(render::MeshId(fw::AssetIndex{1, 0}),
                           AnalyticProducer{m.gpu->device.create_buffer({"blades", 64, gpu_core::buffer_usage::COPY_SRC, false}),
                                            1, {0.5f, 0.25f, 0.125f}});
  m.producers = p;
  m.extracted.frame = 6;
  m.run();
  EXPECT_EQ(m.state.receipts.back().missing_sources, 1u);
  EXPECT_EQ(m.state.stored->snapshot_buffer->size(), HEADER_BYTES) << "no occupied slot: the header only";

  Minimal same;
  same.switches.encoding = HistoryEncoding::Analytic;
  p.frame = 6;
  // One blade record of 16 distinct words, copied unchanged into the own copy.
  std::array<std::uint32_t, 16> blade{};
  // Distinct words make a shifted or reordered copy visible, and as none is zero they stand out
  // from the padding behind them.
  for (std::uint32_t i = 0; i < 16; ++i) blade[i] = 0x1000 + i;
  // The buffer is made again on this fixture's device, because the one still held in p was created
  // on the first fixture's device.
  p.producers[0].second.buffer = same.gpu->device.create_buffer_with_data(
      "blades", std::as_bytes(std::span(blade)), gpu_core::buffer_usage::COPY_SRC);
  same.producers = p;
  same.extracted.frame = 6;
  same.run();
  EXPECT_EQ(same.state.receipts.back().missing_sources, 0u);
  EXPECT_TRUE(same.state.receipts.back().analytic);
  // 2112 + 64 bytes, rounded up to a multiple of 48.
  EXPECT_EQ(same.state.stored->snapshot_buffer->size(), 2208u);
  const auto header = same.gpu->words(*same.state.binding);
  EXPECT_EQ(header[0], ANALYTIC_MAGIC);
  // The data of the first occupied slot begins right behind the header, at word 528 (2112 bytes /
  // 4).
  EXPECT_EQ(testing::slot_word(header, 1, 2), HEADER_WORDS);
  // The producer's three floats are stored as raw bits from word 3 on, so bit patterns are
  // compared, not converted values.
  EXPECT_EQ(testing::slot_word(header, 1, 3), std::bit_cast<std::uint32_t>(0.5f));
  EXPECT_EQ(testing::slot_word(header, 1, 5), std::bit_cast<std::uint32_t>(0.125f));
  const auto own = same.gpu->words(same.state.stored->snapshot_buffer);
  EXPECT_TRUE(std::equal(blade.begin(), blade.end(), own.begin() + HEADER_WORDS));
  // 2208 - 2176 leaves 32 bytes, or 8 words, behind the blade, and the rounding must not expose
  // anything but zeros there.
  EXPECT_TRUE(std::all_of(own.begin() + HEADER_WORDS + 16, own.end(), [](std::uint32_t w) { return w == 0; }));
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
