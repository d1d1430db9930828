// Reading the full-size built-in texts with the record readers, next to a
// plain nlohmann parse of the same bytes into a document tree.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kelvo/game/json/document.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/records/river_layout.hpp"
#include "kelvo/game/records/tile_catalog.hpp"

namespace {

// Local target type for the catalog text: a size and its list of cells.
struct DistrictCatalog {
  std::uint32_t size = 0;
  std::vector<kelvo::game::world::DistrictAsset> cells;
};

}  // namespace

// A specialization has to sit in a namespace enclosing its template, so the unnamed namespace
// closes before it and reopens after. It must also come before the first
// read_document<DistrictCatalog>, which uses it.
template <>
struct kelvo::game::json::RecordTraits<DistrictCatalog> {
  static constexpr std::string_view name = "DistrictCatalog";
  static constexpr auto fields =
      std::make_tuple(required("size", &DistrictCatalog::size), required("cells", &DistrictCatalog::cells));
};

namespace {

namespace builtin = kelvo::game::builtin;

// The text is fetched before the loop, so only reading it is timed. The result lives inside the
// loop body, so freeing it counts as well, just as in the nlohmann counterpart.
void BM_RiverLayout_Records(benchmark::State& state) {
  const std::string_view text = builtin::river_layout_json();
  for (auto _ : state) {
    auto layout = kelvo::game::rivers::read_river_layout(text);
    // A failed read marks the run as an error, so its time is not taken for a valid result.
    if (!layout.has_value()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(layout);
  }
  // Iterations times text size yields a bytes-per-second rate, comparable between both parsers of
  // the same text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RiverLayout_Records)->Unit(benchmark::kMillisecond);

void BM_RiverLayout_NlohmannParse(benchmark::State& state) {
  const std::string_view text = builtin::river_layout_json();
  for (auto _ : state) {
    // Builds the generic tree only; no fields are mapped to typed records. Malformed text would
    // throw here.
    auto doc = nlohmann::json::parse(text.begin(), text.end());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RiverLayout_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_DistrictCatalog_Records(benchmark::State& state) {
  const std::string_view text = builtin::district_catalog_json();
  for (auto _ : state) {
    // Goes through the RecordTraits above, filling typed cells directly from the text.
    auto catalog = kelvo::game::json::read_document<DistrictCatalog>(text);
    if (!catalog.has_value()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(catalog);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DistrictCatalog_Records)->Unit(benchmark::kMillisecond);

void BM_DistrictCatalog_NlohmannParse(benchmark::State& state) {
  const std::string_view text = builtin::district_catalog_json();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text.begin(), text.end());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DistrictCatalog_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
