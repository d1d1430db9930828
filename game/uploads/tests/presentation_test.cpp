// The presentation check over fake inputs: candidates, drawability, the
// mirror, the start-up gate and the work-done callback on another thread.

#include "kelvo/game/uploads/presentation.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fw/app/app.hpp"

namespace kelvo::game::uploads {
namespace {

// The generation is fixed at 0, and Fake looks at the index alone, so two ids with the same index
// count as the same mesh here.
fw::UntypedAssetId mesh_id(std::uint32_t i) { return fw::UntypedAssetId(fw::AssetId<fw::Mesh>::from_index(i, 0)); }

// Each call allocates a new cell, so two cells holding the same number still differ by pointer.
// The mirror tests compare cells that way.
PresentationCell cell(std::uint8_t s) { return std::make_shared<std::atomic<std::uint8_t>>(s); }

// A frame where everything is drawable unless a test says otherwise.
struct Fake {
  // Indices 1 and 2 are the body meshes of car(), so erasing either one makes that car undrawable.
  std::set<std::uint32_t> prepared{1, 2};
  std::set<std::size_t> ready{10, 11, 20};
  bool phase_waiting = false;
  // Order is live window, upscaling pipeline, tonemapping pipeline. Both ids must stay in `ready`
  // for the default frame to be drawable.
  std::vector<CameraCheck> cameras{{true, 10, 11}};
  PresentationInputs inputs() const {
    PresentationInputs in;
    // The lambdas capture this Fake by pointer and read its sets when called, so the inputs must
    // not outlive it.
    in.mesh_prepared = [this](const fw::UntypedAssetId& id) {
      return prepared.contains(std::get<fw::AssetIndex>(id.typed<fw::Mesh>().repr()).index);
    };
    in.pipeline_ready = [this](std::size_t id) { return ready.contains(id); };
    in.cameras = cameras;
    in.phases_ready = [this] { return !phase_waiting; };
    return in;
  }
};

VehiclePresentation car(std::uint8_t s) {
  return {cell(s), std::make_shared<const std::vector<fw::UntypedAssetId>>(
                       std::vector<fw::UntypedAssetId>{mesh_id(1), mesh_id(2)})};
}

// The cell starts at 1, is 2 after the first call and 3 after the second. Only the call that
// reaches 3 hands the cell back, and finish_cell then takes it to 4.
TEST(Presentation, a_car_moves_1_2_3_in_two_drawable_frames_and_4_when_the_work_is_done) {
  Fake f;
  VehiclePresentation v = car(1);
  TravelFrame t;
  EXPECT_TRUE(advance_cells(v, t, nullptr, f.inputs()).empty());
  EXPECT_EQ(v.cell->load(), 2);
  const auto reached = advance_cells(v, t, nullptr, f.inputs());
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(v.cell->load(), 3);
  // 3 is not a candidate: nothing more until the callback.
  EXPECT_TRUE(advance_cells(v, t, nullptr, f.inputs()).empty());
  EXPECT_EQ(v.cell->load(), 3);
  // The thread holds its own copy of the cell pointer, and join makes its store visible to the
  // load below.
  std::thread gpu([c = reached[0]] { finish_cell(c); });
  gpu.join();
  EXPECT_EQ(v.cell->load(), 4);
}

TEST(Presentation, nothing_advances_without_a_prepared_body_a_live_window_or_ready_pipelines) {
  struct Case {
    const char* what;
    std::function<void(Fake&, VehiclePresentation&)> change;
  } cases[] = {
      {"body mesh not prepared", [](Fake& f, VehiclePresentation&) { f.prepared.erase(2); }},
      {"empty body list",
       [](Fake&, VehiclePresentation& v) { v.body_meshes = std::make_shared<const std::vector<fw::UntypedAssetId>>(); }},
      {"no live window", [](Fake& f, VehiclePresentation&) { f.cameras[0].live_window = false; }},
      {"no camera", [](Fake& f, VehiclePresentation&) { f.cameras.clear(); }},
      {"upscaling compiling", [](Fake& f, VehiclePresentation&) { f.ready.erase(10); }},
      {"no upscaling pipeline yet", [](Fake& f, VehiclePresentation&) { f.cameras[0].upscaling.reset(); }},
      {"tonemapping compiling", [](Fake& f, VehiclePresentation&) { f.ready.erase(11); }},
      {"one phase item waiting", [](Fake& f, VehiclePresentation&) { f.phase_waiting = true; }},
  };
  // Every case starts from a fresh drawable Fake and breaks one condition, so a cell that stays at
  // 1 is due to that condition alone.
  for (const Case& c : cases) {
    Fake f;
    VehiclePresentation v = car(1);
    c.change(f, v);
    TravelFrame t{cell(1)};
    advance_cells(v, t, nullptr, f.inputs());
    // The body is the car's own condition; the others hold the travel too.
    EXPECT_EQ(v.cell->load(), 1) << c.what;
    // The expected travel value depends on the case's text: "body" in it means the travel cell
    // still moves from 1 to 2. A new or renamed case must keep to this.
    const bool body_only = std::string(c.what).find("body") != std::string::npos;
    EXPECT_EQ(t.cell->load(), body_only ? 2 : 1) << c.what;
  }
  // A camera without tonemapping needs only its upscaling; an off-window
  // camera's pipelines do not count.
  Fake f;
  // Neither 98 nor 99 is in `ready`, so the car could not advance if the off-window camera were
  // counted.
  f.cameras = {{true, 10, std::nullopt}, {false, 99, 98}};
  VehiclePresentation v = car(1);
  advance_cells(v, TravelFrame{}, nullptr, f.inputs());
  EXPECT_EQ(v.cell->load(), 2);
}

// At 0 the gate stays put even in a drawable frame. Once something stores 1, it takes the same two
// calls and callback as a car's cell.
TEST(Presentation, the_start_up_gate_moves_like_a_cell_from_1_and_never_from_0) {
  Fake f;
  StartupGate gate;
  // The car and the travel are left empty, so the single entry in `reached` below can only come
  // from the gate.
  VehiclePresentation v;
  TravelFrame t;
  EXPECT_TRUE(advance_cells(v, t, &gate, f.inputs()).empty());
  EXPECT_EQ(gate.load(), 0);
  gate.store(1);
  advance_cells(v, t, &gate, f.inputs());
  EXPECT_EQ(gate.load(), 2);
  const auto reached = advance_cells(v, t, &gate, f.inputs());
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(gate.load(), 3);
  std::thread([c = reached[0]] { finish_cell(c); }).join();
  EXPECT_TRUE(gate.ready());
}

TEST(Presentation, the_mirror_copies_a_new_car_by_identity_and_drops_a_finished_travel) {
  VehiclePresentation v;
  TravelFrame t;
  const PresentationCell a = cell(1);
  const BodyMeshes list = std::make_shared<const std::vector<fw::UntypedAssetId>>(1, mesh_id(1));
  // The travel cell is already at 4, so it is dropped, while the car's cell is taken because v
  // holds no list yet.
  mirror_cells(cell(4), a, list, t, v);
  EXPECT_EQ(v.cell, a);
  EXPECT_EQ(t.cell, nullptr);
  // Same list, another cell: kept (identity of the list decides).
  mirror_cells(nullptr, cell(0), list, t, v);
  EXPECT_EQ(v.cell, a);
  // An equal but new list: replaced.
  const PresentationCell b = cell(0);
  // The copied list has equal contents but a new pointer, and that alone makes the mirror take
  // cell b.
  mirror_cells(nullptr, b, std::make_shared<const std::vector<fw::UntypedAssetId>>(*list), t, v);
  EXPECT_EQ(v.cell, b);
  const PresentationCell travel = cell(2);
  // Passing v's own list keeps the car as it is, so this call only shows that an unfinished
  // travel, at 2, is mirrored.
  mirror_cells(travel, b, v.body_meshes, t, v);
  EXPECT_EQ(t.cell, travel);
}

TEST(Presentation, a_late_callback_of_an_old_car_never_touches_the_new_car) {
  Fake f;
  // Starting at 2 lets a single call reach 3 and hand out the old car's cell.
  VehiclePresentation v = car(2);
  const auto reached = advance_cells(v, TravelFrame{}, nullptr, f.inputs());
  ASSERT_EQ(reached.size(), 1u);
  // The assembly mounts a new car: new cell, new list, mirrored.
  TravelFrame t;
  const PresentationCell next = cell(1);
  mirror_cells(nullptr, next, std::make_shared<const std::vector<fw::UntypedAssetId>>(*v.body_meshes), t, v);
  // The callback owns the old cell rather than looking it up through v, so it raises that one to 4
  // and leaves the new car's cell at 1.
  std::thread([c = reached[0]] { finish_cell(c); }).join();
  EXPECT_EQ(reached[0]->load(), 4);
  EXPECT_EQ(next->load(), 1);
  EXPECT_EQ(v.cell->load(), 1);
}

TEST(Presentation, a_camera_targets_a_live_window_only_when_it_is_set_up) {
  fw::App app;
  // The entities serve only as two distinct ids; whether a window is live comes from the flags in
  // the list below.
  const fw::Entity a = app.world().spawn_empty().id(), b = app.world().spawn_empty().id();
  const std::vector<WindowCheck> windows{{a, true}, {b, false}};
  EXPECT_TRUE(targets_live_window(fw::NormalizedRenderTarget::window(a), windows));
  EXPECT_FALSE(targets_live_window(fw::NormalizedRenderTarget::window(b), windows));
  EXPECT_FALSE(targets_live_window(std::nullopt, windows));
  EXPECT_FALSE(targets_live_window(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::None{}}, windows));
}

TEST(Presentation, binned_and_sorted_phases_are_ready_only_when_every_item_pipeline_is) {
  render::SortedRenderPhase<render::SortedPhaseItem> sorted;
  render::SortedPhaseItem item;
  item.pipeline = 7;
  sorted.insert(item);
  // Accepting 7 alone shows that the item's own pipeline id is what reaches the check.
  EXPECT_TRUE(sorted_phase_ready(sorted, [](std::size_t id) { return id == 7; }));
  EXPECT_FALSE(sorted_phase_ready(sorted, [](std::size_t) { return false; }));
  const render::BinnedRenderPhase<render::PhaseBatchSetKey> empty(render::GpuPreprocessingLevel::Off);
  // With no items the check has nothing to reject, so the phase is ready even though the lambda
  // refuses every pipeline.
  EXPECT_TRUE(binned_phase_ready(empty, [](std::size_t) { return false; }));
}

}  // namespace
}  // namespace kelvo::game::uploads

#include "kelvo/game/uploads/presentation_system.hpp"

namespace kelvo::game::uploads {
namespace {

// The lambda refuses every pipeline, so a true result means that absent lists do not hold the
// frame back.
TEST(Presentation, a_phase_list_absent_from_the_render_world_has_no_items_waiting) {
  EXPECT_TRUE(lit_phases_ready(LitPhases{}, [](std::size_t) { return false; }));
}

}  // namespace
}  // namespace kelvo::game::uploads
