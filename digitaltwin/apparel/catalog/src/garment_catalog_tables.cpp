/*
 * Exposes garment text linked into the program as string views over begin and end symbols, six
 * English tables and six label tables, without copying any of it.
 */
#include <cstdint>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

// The committed text tables, linked in by garment_catalog_tables.S.
extern "C" {
// Declaring the symbols as arrays makes each name stand for its own address; a pointer declaration
// would load table bytes as if they were an address.
#define KELVO_GARMENT_TABLE(name)                         \
  extern const char kelvo_garment_table_##name##_begin[]; \
  extern const char kelvo_garment_table_##name##_end[];
KELVO_GARMENT_TABLE(top_en)
KELVO_GARMENT_TABLE(top_fa)
KELVO_GARMENT_TABLE(coa_en)
KELVO_GARMENT_TABLE(coa_fa)
KELVO_GARMENT_TABLE(trs_en)
KELVO_GARMENT_TABLE(trs_fa)
KELVO_GARMENT_TABLE(sho_en)
KELVO_GARMENT_TABLE(sho_fa)
KELVO_GARMENT_TABLE(hat_en)
KELVO_GARMENT_TABLE(hat_fa)
KELVO_GARMENT_TABLE(bpk_en)
KELVO_GARMENT_TABLE(bpk_fa)
#undef KELVO_GARMENT_TABLE
}

namespace kelvo::apparel {

namespace {
std::string_view table(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

CatalogTables builtin_catalog_tables() noexcept {
#define KELVO_TABLE(name) table(kelvo_garment_table_##name##_begin, kelvo_garment_table_##name##_end)
  // Both lists follow the numeric order of GarmentSlot, since users index them with the slot
  // value.
  return CatalogTables{
      .english = {KELVO_TABLE(top_en), KELVO_TABLE(coa_en), KELVO_TABLE(trs_en), KELVO_TABLE(sho_en),
                  KELVO_TABLE(hat_en), KELVO_TABLE(bpk_en)},
      .labels = {KELVO_TABLE(top_fa), KELVO_TABLE(coa_fa), KELVO_TABLE(trs_fa), KELVO_TABLE(sho_fa),
                 KELVO_TABLE(hat_fa), KELVO_TABLE(bpk_fa)},
  };
#undef KELVO_TABLE
}

}  // namespace kelvo::apparel
