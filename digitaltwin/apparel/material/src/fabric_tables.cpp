/*
 * Hands out fixed-size views of the fabric tables that are linked into the binary as raw bytes, so
 * nothing is loaded or parsed here. Detail tables are looked up by the numeric fabric kind and may
 * be absent, while authored tables are looked up by enum and always give a view. An atomic
 * counter, shared by the whole process, records each authored lookup so that callers can tell a
 * cached result from a fresh read.
 */
#include "kelvo/digitaltwin/apparel/material/fabric_tables.hpp"

#include <atomic>

// The generated tables, linked in by fabric_tables.S.
extern "C" {
// Declared as arrays, not pointers, so that the symbol's own address is the first table byte.
#define KELVO_FABRIC_TABLE(name)                         \
  extern const std::uint8_t kelvo_fabric_##name##_begin[]; \
  extern const std::uint8_t kelvo_fabric_##name##_end[];
KELVO_FABRIC_TABLE(detail_knit)
KELVO_FABRIC_TABLE(detail_wool)
KELVO_FABRIC_TABLE(detail_denim)
KELVO_FABRIC_TABLE(detail_satin)
KELVO_FABRIC_TABLE(authored_top_main)
KELVO_FABRIC_TABLE(authored_top_trim)
KELVO_FABRIC_TABLE(authored_coat_main)
KELVO_FABRIC_TABLE(authored_coat_trim)
KELVO_FABRIC_TABLE(authored_jeans)
#undef KELVO_FABRIC_TABLE
}

namespace kelvo::apparel::material {

namespace {
// Only lookups through authored_table count; detail lookups leave it alone.
std::atomic<std::size_t> authored_reads{0};
}  // namespace

// Kinds 1, 4, 5 and 8 have a detail table. Any other kind gives nullopt, which the caller must
// handle.
std::optional<DetailTable> detail_table(std::uint8_t fabric_kind) noexcept {
  switch (fabric_kind) {
    case 1: return DetailTable(kelvo_fabric_detail_knit_begin, DETAIL_TABLE_BYTES);
    case 4: return DetailTable(kelvo_fabric_detail_wool_begin, DETAIL_TABLE_BYTES);
    case 5: return DetailTable(kelvo_fabric_detail_denim_begin, DETAIL_TABLE_BYTES);
    case 8: return DetailTable(kelvo_fabric_detail_satin_begin, DETAIL_TABLE_BYTES);
    default: return std::nullopt;
  }
}

AuthoredTable authored_table(AuthoredFabric which) noexcept {
  // Relaxed order is enough: the count guards no other data.
  authored_reads.fetch_add(1, std::memory_order_relaxed);
  switch (which) {
    case AuthoredFabric::TopMain: return AuthoredTable(kelvo_fabric_authored_top_main_begin, AUTHORED_TABLE_BYTES);
    case AuthoredFabric::TopTrim: return AuthoredTable(kelvo_fabric_authored_top_trim_begin, AUTHORED_TABLE_BYTES);
    case AuthoredFabric::CoatMain: return AuthoredTable(kelvo_fabric_authored_coat_main_begin, AUTHORED_TABLE_BYTES);
    case AuthoredFabric::CoatTrim: return AuthoredTable(kelvo_fabric_authored_coat_trim_begin, AUTHORED_TABLE_BYTES);
    case AuthoredFabric::Jeans: break;
  }
  // Jeans leaves the switch to land here, so every path returns a table, even for a value outside
  // the enum.
  return AuthoredTable(kelvo_fabric_authored_jeans_begin, AUTHORED_TABLE_BYTES);
}

std::size_t authored_table_reads() noexcept { return authored_reads.load(std::memory_order_relaxed); }

}  // namespace kelvo::apparel::material
