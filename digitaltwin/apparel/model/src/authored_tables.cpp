// The built-in authored meshes (generated at build time by
// authored_garment_gen, linked in by authored_tables.S) and the one-time
// check of each before its first decode.

#include <mutex>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/model/authored_garment.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"

extern "C" {
// Declared as arrays, so each name stands for the address of its label; a pointer declaration
// would instead read the first mesh bytes as an address. The C linkage around it keeps the names
// unmangled.
#define KELVO_AUTHORED(name)                                   \
  extern const std::uint8_t kelvo_authored_##name##_male_begin[];   \
  extern const std::uint8_t kelvo_authored_##name##_male_end[];     \
  extern const std::uint8_t kelvo_authored_##name##_female_begin[]; \
  extern const std::uint8_t kelvo_authored_##name##_female_end[];
KELVO_AUTHORED(top_01)
KELVO_AUTHORED(top_02)
KELVO_AUTHORED(top_03)
KELVO_AUTHORED(top_04)
KELVO_AUTHORED(top_11)
KELVO_AUTHORED(coa_01)
KELVO_AUTHORED(trs_01)
#undef KELVO_AUTHORED
}

namespace kelvo::apparel::model {

namespace {

struct Embedded {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

#define KELVO_AUTHORED_PAIR(name)                                                  \
  {Embedded{kelvo_authored_##name##_male_begin, kelvo_authored_##name##_male_end}, \
   Embedded{kelvo_authored_##name##_female_begin, kelvo_authored_##name##_female_end}}
// Rows must follow the order of AUTHORED_IDS, and male comes before female, since the lookup uses
// one index for both tables. Swapped rows would still pass the check, which tests structure only.
// An id added without its pair here would get null pointers, so an empty span, and stop at level 0
// with "header past the data".
const std::array<std::array<Embedded, 2>, AUTHORED_IDS.size()> EMBEDDED = {{
    KELVO_AUTHORED_PAIR(top_01), KELVO_AUTHORED_PAIR(top_02), KELVO_AUTHORED_PAIR(top_03),
    KELVO_AUTHORED_PAIR(top_04), KELVO_AUTHORED_PAIR(top_11), KELVO_AUTHORED_PAIR(coa_01),
    KELVO_AUTHORED_PAIR(trs_01),
}};
#undef KELVO_AUTHORED_PAIR

std::array<std::array<std::once_flag, 2>, AUTHORED_IDS.size()> checked;

}  // namespace

// The span views the linked-in bytes without copying them, so it stays valid for the whole run.
std::optional<std::span<const std::uint8_t>> authored_mesh_data(std::string_view id, bool female) {
  for (std::size_t k = 0; k < AUTHORED_IDS.size(); ++k) {
    if (AUTHORED_IDS[k] != id) continue;
    const Embedded& e = EMBEDDED[k][female ? 1 : 0];
    const std::span<const std::uint8_t> data(e.begin, static_cast<std::size_t>(e.end - e.begin));
    // Threads that ask for the same mesh at once wait here until the check is done, so none
    // decodes unchecked data.
    std::call_once(checked[k][female ? 1 : 0], [&] { check_authored_mesh(data, id, female); });
    return data;
  }
  return std::nullopt;
}

std::optional<garments::GarmentMeshBuilder> decode_authored_garment(const garments::GarmentSpec& row,
                                                                    const garments::FitBody& body, std::uint8_t tier,
                                                                    const garments::OutfitContext& layering,
                                                                    float hem_floor, float trouser_hem_limit) {
  const std::optional<std::span<const std::uint8_t>> data = authored_mesh_data(row.identifier, body.is_female());
  if (!data) return std::nullopt;
  // Filled by position: the last two are both floats, so swapping them would still compile.
  const AuthoredFit fit{body, layering, hem_floor, trouser_hem_limit};
  // A tier above 3 takes the last level. The decoder fits any slot other than Top and Coat as
  // trousers.
  return decode_authored_level(*data, std::min<std::size_t>(tier, AUTHORED_LEVELS - 1),
                               static_cast<garments::GarmentSlot>(row.slot), fit);
}

float collar_depth(const garments::FitBody& body, fw::Vec3 p, float blend) {
  constexpr std::size_t ROWS = 37, COLUMNS = 15;
  constexpr float X0 = 0.065f, Z0 = -0.115f, STEP = 0.0075f;
  const auto table = garments::body_surface(body.is_female());
  // Both shoulders share one half-table through |x|, rounded to the nearest column: |x| = 0.1
  // gives 4.67, so column 5.
  const float column = std::round((std::abs(p.x) - X0) / STEP);
  // Written as a negation so that NaN also leaves here, before the cast to an unsigned index.
  if (!(column >= 0.0f && column < static_cast<float>(COLUMNS))) return p.z;
  const std::size_t i = static_cast<std::size_t>(column);
  // Runs from the front row (36, z = 0.155) backwards, so the first cell on the body is the
  // front-most.
  for (std::size_t j = ROWS; j-- > 0;) {
    if (table[garments::SURFACE_SHOULDER_START + j * COLUMNS + i] == 0) continue;
    const float front = Z0 + STEP * static_cast<float>(j);
    // With blend 0.5, row 22 (z = 0.05) and a point at z = 0.03 give 0.04.
    return blend * front + (1.0f - blend) * p.z;
  }
  return p.z;
}

}  // namespace kelvo::apparel::model
