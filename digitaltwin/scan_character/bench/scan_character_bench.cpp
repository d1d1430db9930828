// Scanned-character costs: decoding the largest scan file against a plain
// byte sum over the same buffer, building the ultra body's variant, and one
// steady-state frame of the character systems (the Update schedule holds
// only ScanMeshUpdate here) and the rig chain with 20 resident characters,
// allocations counted; the pose system over 20 walking characters against
// a plain loop of the same pose functions over 20 rigs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/image_io/image_loader.hpp"
#include "fw/scene/camera.hpp"
#include "fw/testing/counting_allocator.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/motion_clips.hpp"
#include "kelvo/digitaltwin/scan_character/pose_system.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"
#include "kelvo/digitaltwin/scan_character/scan_character_plugin.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry_writer.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace {

namespace sc = kelvo::digitaltwin::scan_character;

// 140,000 vertices and 549,999 u32 indices: the largest counts the format
// allows, 3.88 MB.
std::vector<std::byte> largest_file() {
  // A vertex packs into 12 bytes and an index into 4, so 140,000 x 12 + 549,999 x 4 gives about
  // 3.88 million bytes.
  sc::ScanGeometryFile f;
  f.origin = {-0.5f, 0.0f, -0.3f};
  f.extent = {1.0f, 1.9f, 0.6f};
  f.vertices.resize(sc::SCAN_MAX_VERTICES);
  for (std::uint32_t i = 0; i < sc::SCAN_MAX_VERTICES; ++i) {
    // The narrowing casts wrap on purpose-sized fields: for i = 10,000, x is 70,000 mod 65,536 =
    // 4,464. The differing factors keep the fields from repeating in step.
    f.vertices[i] = {.x = static_cast<std::uint16_t>(i * 7), .y = static_cast<std::uint16_t>(i * 13),
                     .z = static_cast<std::uint16_t>(i * 3), .normal_a = static_cast<std::int8_t>(i),
                     .normal_b = static_cast<std::int8_t>(i >> 3), .u = static_cast<std::uint16_t>(i),
                     .v = static_cast<std::uint16_t>(i * 5)};
  }
  // 549,999 is divisible by 3 and makes 183,333 whole triangles.
  f.indices.resize(549'999);
  // The product wraps in 32 bits and scatters the indices over the buffer; the remainder keeps
  // each one below the vertex count, as a valid file needs.
  for (std::uint32_t i = 0; i < f.indices.size(); ++i) f.indices[i] = (i * 2654435761u) % sc::SCAN_MAX_VERTICES;
  return encode_scan_geometry(f);
}

void BM_DecodeLargestScanFile(benchmark::State& state) {
  // The file is built and encoded ahead of the loop, so the timing covers decoding, plus freeing
  // the decoded result at the end of each pass.
  const std::vector<std::byte> bytes = largest_file();
  for (auto _ : state) {
    auto decoded = sc::decode_scan_geometry(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  // Reporting throughput here and in the byte sum lets the two be compared directly as bytes per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLargestScanFile)->Unit(benchmark::kMillisecond);

// The reference: one pass adding every byte of the same buffer.
void BM_ByteSumOfLargestScanFile(benchmark::State& state) {
  // largest_file() is deterministic, so this buffer has the same contents as the one decoded
  // above.
  const std::vector<std::byte> bytes = largest_file();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::byte b : bytes) sum += std::to_integer<std::uint8_t>(b);
    // Without a use of the sum the compiler could drop the whole loop.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ByteSumOfLargestScanFile)->Unit(benchmark::kMillisecond);

void BM_BuildUltraBodyVariant(benchmark::State& state) {
  // Encoding and decoding the generated body yields the source mesh in the form the loader's
  // decoder produces, outside the timed part.
  const auto bytes = encode_scan_geometry(kelvo::tools::scan_body_file(sc::BodySex::Male, sc::QualityTier::Ultra, {}));
  auto decoded = sc::decode_scan_geometry(bytes);
  sc::ScanGeometry geometry;
  geometry.source_mesh = std::move(decoded->mesh);
  fw::Assets<fw::Mesh> meshes;
  const sc::VariantFlags flags{.covers_arm_20 = true, .covers_arm_30 = true, .hem_class = 2};
  // The key is made from the same first argument and flags that are passed to the build, so it
  // names the slot that build fills.
  const std::size_t key = sc::variant_key(true, flags);
  for (auto _ : state) {
    // Emptying the slot makes each pass start without a stored variant, so a real build is
    // measured.
    geometry.variants[key].reset();
    fw::Handle<fw::Mesh> h =
        sc::build_scan_variant(geometry, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, flags, {});
    // Removal is left out of the timing. Without it the store would gain one mesh per pass and
    // memory would grow with the iteration count.
    state.PauseTiming();
    (void)meshes.remove(h.id());
    state.ResumeTiming();
  }
  const double vertices = static_cast<double>(geometry.source_mesh.count_vertices());
  state.counters["vertices"] = vertices;
  // A rate with the invert flag reports elapsed seconds divided by vertices times iterations. For
  // example, 100,000 vertices built in 1 ms give 1e-8 s, which the console prints as 10n.
  state.counters["ns_per_vertex"] =
      benchmark::Counter(vertices * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildUltraBodyVariant)->Unit(benchmark::kMillisecond);

// Empty tag type whose label names the schedule that holds the rig chain.
struct RigChainBench {};

// The benchmark library may call this function several times while it settles the iteration count,
// so the files, the app and the warm-up are made anew on each call.
void BM_SteadyFrameOfTwentyCharacters(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelvo-scan-bench";
  std::string error;
  // The app below reads its assets from this directory, so a failed write skips the benchmark with
  // the writer's message.
  if (!kelvo::tools::write_scan_assets(dir, {}, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  fw::App app;
  fw::AssetPlugin assets;
  assets.file_path = dir.string();
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::ImageIoPlugin{}, fw::TransformPlugin{}, sc::ScanCharacterPlugin{});
  // The clock is advanced by hand in step(), so each frame lasts exactly 1/60 s of app time
  // however long the measurement takes.
  app.world().insert_resource(fw::Time<>{});
  app.world().insert_resource(
      kelvo::engine::DynamicQualityController(kelvo::engine::QualityProfile::Ultra, kelvo::engine::QualityProfile::Auto, 60.0f));
  app.add_schedule(fw::Schedule(fw::label<RigChainBench>()));
  // The rig chain runs in PostUpdate with the framework's own systems; here
  // it runs alone so the frame holds exactly the character work.
  app.add_systems(RigChainBench{}, sc::scan_rig_systems());
  app.world().spawn(fw::Camera{}, fw::Camera3d{}, fw::Transform::from_xyz(0.0f, 1.6f, 6.0f));
  // Sexes alternate, and the characters stand in a grid of five columns and four rows: i = 7 is
  // female at x = 0, z = 1.
  for (int i = 0; i < 20; ++i)
    app.world().spawn(sc::ScanCharacter{.sex = i % 2 ? sc::BodySex::Female : sc::BodySex::Male}, sc::ScanLocomotion{},
                      fw::Transform::from_xyz(static_cast<float>(i % 5) - 2.0f, 0.0f, static_cast<float>(i / 5)));
  const auto step = [&] {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(1.0 / 60.0));
  };
  // Full updates first, so that loading, variant building and rig setup are over before the steady
  // frames are counted.
  for (int i = 0; i < 6; ++i) {
    step();
    app.update();
  }
  std::uint64_t update_allocations = 0;
  std::uint64_t rig_allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    step();
    // Read after step(), so allocations made while advancing the clock stay out of the count.
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    state.ResumeTiming();
    app.world().run_schedule(fw::label<fw::Update>());
    // This reading splits the frame: what came before belongs to Update, what follows to the rig
    // chain. It falls inside the timed part, but a relaxed load costs next to nothing.
    const std::uint64_t between = fw::testing::allocation_count.load(std::memory_order_relaxed);
    app.world().run_schedule(fw::label<RigChainBench>());
    state.PauseTiming();
    update_allocations += between - before;
    rig_allocations += fw::testing::allocation_count.load(std::memory_order_relaxed) - between;
    state.ResumeTiming();
  }
  // Totals are divided by the iterations, so a single allocation during a long run shows as a
  // small fraction, not as zero.
  const auto per_frame = [&](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(state.iterations()); };
  state.counters["allocs_update"] = per_frame(update_allocations);
  state.counters["allocs_rig_chain"] = per_frame(rig_allocations);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SteadyFrameOfTwentyCharacters)->Unit(benchmark::kMicrosecond);

struct PoseBench {};

// The pose system alone in its own schedule over 20 walking characters
// (gait from the built-in clips, the joints written every frame).
void BM_PoseTwentyWalkingCharacters(benchmark::State& state) {
  // No plugins are added: the clock, the clips and the pose library are inserted by hand, and the
  // schedule is run directly.
  fw::App app;
  app.world().insert_resource(fw::Time<>{});
  app.world().insert_resource(sc::builtin_gait_clips());
  app.world().insert_resource(sc::builtin_pose_library());
  app.add_schedule(fw::Schedule(fw::label<PoseBench>()));
  app.add_systems(PoseBench{}, fw::sys<&sc::pose_scan_characters>);
  for (std::uint32_t i = 0; i < 20; ++i) {
    // The character is spawned before its rig because new_rig takes the owning entity.
    const fw::Entity c = app.world().spawn(sc::ScanLocomotion{1.4f}, fw::Visibility::Inherited).id();
    sc::Rig rig = sc::new_rig(i % 2 ? sc::BodySex::Female : sc::BodySex::Male, c);
    // Each joint is an entity of its own, placed at its rest position. The ids must be in the rig
    // before it is moved into the world below.
    for (std::size_t j = 0; j < sc::JOINT_COUNT; ++j)
      rig.joints[j] = app.world().spawn(fw::Transform::from_translation(rig.rest.joints[j])).id();
    app.world().entity(c).insert(std::move(rig));
  }
  const auto step = [&] {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(1.0 / 60.0));
  };
  // Thirty frames, half a second of walking, let the gait get going and one-time allocations
  // happen before counting starts.
  for (int i = 0; i < 30; ++i) {
    step();
    app.world().run_schedule(fw::label<PoseBench>());
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    step();
    // As in the frame benchmark, the count starts after the clock has moved and covers the
    // schedule run.
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    state.ResumeTiming();
    app.world().run_schedule(fw::label<PoseBench>());
    state.PauseTiming();
    allocations += fw::testing::allocation_count.load(std::memory_order_relaxed) - before;
    state.ResumeTiming();
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PoseTwentyWalkingCharacters)->Unit(benchmark::kMicrosecond);

// The reference: the same pure per-character work over 20 rigs in a plain
// array, the poses kept in a plain array instead of joint transforms.
void BM_PlainPoseLoopOverTwentyRigs(benchmark::State& state) {
  // Clips and library come from the same builders as in the system benchmark, so the difference
  // between the two is the cost of the schedule, the queries and the joint writes.
  const sc::ScanGaitClips clips = sc::builtin_gait_clips();
  const sc::ScanPoseLibrary library = sc::builtin_pose_library();
  std::vector<sc::Rig> rigs;
  for (std::uint32_t i = 0; i < 20; ++i)
    rigs.push_back(sc::new_rig(i % 2 ? sc::BodySex::Female : sc::BodySex::Male, fw::Entity::from_raw(i + 1, 1)));
  // Sized once up front, so storing the poses never grows the array inside the timed loop.
  std::vector<sc::Pose> poses(rigs.size());
  const sc::PoseRequests walking{.speed = 1.4f};
  // The same 30 steps of 1/60 s as the system's warm-up bring these rigs to a comparable point in
  // the walk. The poses are discarded, but the state kept in each rig advances.
  for (int i = 0; i < 30; ++i)
    for (sc::Rig& r : rigs) (void)sc::advance_pose(r, walking, 1.0f / 60.0f, &clips, &library);
  for (auto _ : state) {
    for (std::size_t k = 0; k < rigs.size(); ++k)
      poses[k] = sc::advance_pose(rigs[k], walking, 1.0f / 60.0f, &clips, &library).pose;
    // Passing the array's address makes the stored poses count as used, so the work that produces
    // them is kept.
    benchmark::DoNotOptimize(poses.data());
  }
}
BENCHMARK(BM_PlainPoseLoopOverTwentyRigs)->Unit(benchmark::kMicrosecond);

}  // namespace
