// Card refresh of characters whose guides did not move: every frame passes
// each character's update time, so the whole snapshot comparison runs and
// finds nothing to rebuild. Reference: the same point comparison as a bare
// loop over the same lists.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/counting_allocator.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/card_refresh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_hair_plugin.hpp"

namespace {

using namespace kelvo::digitaltwin::hair;

constexpr int CHARACTERS = 20;

struct Heaviest {
  const HaircutStyle* spec = nullptr;
  bool female = false;
  std::size_t points = 0;
};

// The row with the most guide points to compare (all its strands can be
// guides), over both charts at the longest length factor.
const Heaviest& heaviest_row() {
  static const Heaviest heaviest = [] {
    Heaviest h;
    for (const HaircutStyle& spec : HAIRCUT_CATALOGUE) {
      for (bool female : {false, true}) {
        const groom::Groom g = groom::build_groom(builtin_fits().by_sex(female), spec, 1.45f);
        std::size_t points = 0;
        for (const auto& s : g.strands) points += s.size();
        if (points > h.points) h = {&spec, female, points};
      }
    }
    return h;
  }();
  return heaviest;
}

struct RefreshOnly {};

void BM_RefreshCardsUnmovedGuides(benchmark::State& state) {
  const Heaviest& row = heaviest_row();
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::TransformPlugin{});
  fw::init_asset<fw::Image>(app);
  fw::init_asset<fw::Mesh>(app);
  app.add_plugins(WardrobeHairPlugin{});
  app.world().insert_resource(fw::Time<>{});
  app.add_schedule(fw::Schedule(fw::label<RefreshOnly>()));
  app.add_systems(RefreshOnly{}, fw::sys<&wardrobe_hair::refresh_cards>);
  std::vector<fw::Entity> characters;
  for (int i = 0; i < CHARACTERS; ++i) {
    const fw::Entity c = app.world().spawn(fw::Transform::from_xyz(static_cast<float>(i), 0.0f, 0.0f)).id();
    const fw::Entity head = app.world().spawn(fw::Transform::from_xyz(0.0f, 1.6f, 0.0f), fw::ChildOf{c}).id();
    hair_physics::HairPhysicsRig rig;
    rig.head = head;
    app.world().insert(c, WardrobeHair{.haircut = std::string(row.spec->id), .length = 1.45f, .female = row.female},
                       rig);
    characters.push_back(c);
  }
  const auto step = [&] {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(1.0 / 30.0));
  };
  step();
  app.update();
  // Motion for the current generation with every strand a moved guide; the
  // first refresh takes it into the snapshot, later ones find it unmoved.
  for (fw::Entity c : characters) {
    const WardrobeInstance* instance = app.world().get<WardrobeInstance>(c);
    hair_physics::HairGuideMotion motion;
    motion.revision = instance->generation;
    motion.guides = instance->groom.strands;
    motion.active_guides = motion.guides.size();
    for (auto& g : motion.guides)
      for (fw::Vec3& p : g) p = p + fw::Vec3(0.002f, -0.001f, 0.0f);
    app.world().insert(c, std::move(motion));
  }
  for (int i = 0; i < 3; ++i) {
    step();
    app.update();
  }
  // The schedule's first run builds its graph; that is set-up, not a frame.
  step();
  app.world().run_schedule(fw::label<RefreshOnly>());
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    step();
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    state.ResumeTiming();
    app.world().run_schedule(fw::label<RefreshOnly>());
    state.PauseTiming();
    allocations += fw::testing::allocation_count.load(std::memory_order_relaxed) - before;
    state.ResumeTiming();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / frames;
  state.counters["characters"] = CHARACTERS;
  state.counters["sec_per_character"] =
      benchmark::Counter(static_cast<double>(CHARACTERS), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
  state.SetLabel(std::string(row.spec->id) + (row.female ? " female, " : " male, ") + std::to_string(row.points) +
                 " guide points per character");
}
BENCHMARK(BM_RefreshCardsUnmovedGuides)->Unit(benchmark::kMicrosecond);

// Reference: the bare comparison of the same guide points against an equal
// snapshot, for the same number of characters.
void BM_ReferenceCompareGuidePoints(benchmark::State& state) {
  const Heaviest& row = heaviest_row();
  const groom::Groom g = groom::build_groom(builtin_fits().by_sex(row.female), *row.spec, 1.45f);
  const std::vector<std::vector<fw::Vec3>> snapshot = g.strands;
  const std::vector<std::vector<fw::Vec3>> guides = g.strands;
  for (auto _ : state) {
    bool moved = false;
    for (int c = 0; c < CHARACTERS; ++c) {
      for (std::size_t i = 0; i < guides.size() && !moved; ++i)
        for (std::size_t j = 0; j < guides[i].size(); ++j) {
          const fw::Vec3 d = guides[i][j] - snapshot[i][j];
          if (!(d.dot(d) < 3.0249998e-7f)) {
            moved = true;
            break;
          }
        }
      benchmark::DoNotOptimize(moved);
    }
  }
  state.SetLabel(std::to_string(CHARACTERS) + " characters");
}
BENCHMARK(BM_ReferenceCompareGuidePoints)->Unit(benchmark::kMicrosecond);

}  // namespace
