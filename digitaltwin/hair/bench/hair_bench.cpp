/*
 * Times the hair code from single scalp chart queries up to building card meshes, moving them with
 * their guides and parsing the package text. Inputs come from the built-in data and are fetched
 * before each timed loop, so loading them stays out of the per-iteration cost. Results pass
 * through DoNotOptimize, without which the compiler could drop the work. Throughput is counted in
 * calls for the chart queries, vertices for the card cases and bytes for the parser.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/digitaltwin/hair/card_follow.hpp"
#include "kelvo/digitaltwin/hair/card_geometry.hpp"
#include "kelvo/digitaltwin/hair/hair_package.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

namespace {

using namespace kelvo::digitaltwin::hair;

// One radius_at per iteration over a spread of directions, as a strand
// builder calls it.
void BM_RadiusAt(benchmark::State& state) {
  const ScalpFit& chart = builtin_fits().male;
  float azimuth = 0.0f;
  float polar = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(chart.radius_at(azimuth, polar, 0.0025f));
    // Unequal steps spread the pairs of angles over the chart. Subtracting the range keeps the
    // values small: 18 steps reach 6.66, which wraps to 0.36.
    azimuth += 0.37f;
    if (azimuth > 6.3f) azimuth -= 6.3f;
    polar += 0.11f;
    if (polar > 2.2f) polar -= 2.2f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RadiusAt);

void BM_PushOutside(benchmark::State& state) {
  const ScalpFit& chart = builtin_fits().male;
  float t = 0.0f;
  for (auto _ : state) {
    // x and z trace a circle of radius 0.05 while y swings within 0.06, so the points stay between
    // 0.05 and about 0.078 from the origin.
    const fw::Vec3 p{0.05f * std::sin(t), 0.06f * std::cos(0.7f * t), 0.05f * std::cos(t)};
    benchmark::DoNotOptimize(chart.push_outside(p, 0.0025f));
    t += 0.013f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushOutside);

// The card meshes of the whole built-in hair asset at a card stride: every
// group's kept cards assembled, checked and rebased, with tangents and
// bindings.
void BM_BuildCards(benchmark::State& state) {
  const HairPackage& package = builtin_hair_package();
  const auto stride = static_cast<std::uint64_t>(state.range(0));
  std::size_t vertices = 0;
  for (auto _ : state) {
    for (const auto& [name, group] : package.groups) {
      const CardMesh mesh = build_group_cards(group, stride);
      // Counting the vertices actually built keeps the rates comparable between strides.
      vertices += mesh.positions.size();
      benchmark::DoNotOptimize(mesh.indices.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(vertices));
}
BENCHMARK(BM_BuildCards)->Arg(1)->Arg(4);

// Both follow passes over every card vertex of the asset with all guides
// moved, as one hair-card update does.
void BM_FollowPasses(benchmark::State& state) {
  const HairPackage& package = builtin_hair_package();
  std::vector<GuidePoints> rest;
  for (const HairGuideData& g : package.guides) rest.push_back(g.points);
  // A copy of rest, so both lists match guide by guide and differ only in the third point of each.
  std::vector<GuidePoints> moved = rest;
  for (GuidePoints& g : moved) g[2].x += 0.004f;
  std::vector<CardMesh> meshes;
  // Built outside the loop, so only the two follow passes are timed.
  for (const auto& [name, group] : package.groups) meshes.push_back(build_group_cards(group, 1));
  const fw::Quat q{0.0f, 0.38268343f, 0.0f, 0.9238795f};
  std::size_t vertices = 0;
  for (auto _ : state) {
    for (const CardMesh& m : meshes) {
      const auto pos = displace_card_positions(m.positions, m.bindings, std::span<const GuidePoints>(moved), rest, q);
      const auto tan =
          bend_card_tangents(m.bindings, m.tangents, m.normals, std::span<const GuidePoints>(moved), rest, q);
      benchmark::DoNotOptimize(pos.data());
      benchmark::DoNotOptimize(tan.data());
      vertices += pos.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(vertices));
}
BENCHMARK(BM_FollowPasses);

void BM_ReadHairPackage(benchmark::State& state) {
  const std::string_view text = builtin_hair_package_text();
  for (auto _ : state) {
    auto package = HairPackage::from_json(text);
    benchmark::DoNotOptimize(package);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHairPackage);

}  // namespace
