/*
 * Checks the fabric parameter rows and the cloth response that is computed from them and two
 * garment bytes, mass and stiffness. The response is tried over the full byte range for every
 * kind, then through the overload that takes a catalog row.
 */
#include <gtest/gtest.h>

#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_params.hpp"

namespace kelvo::apparel::material {
namespace {

// Kind 17 must fall back to row 0 rather than read past the table.
TEST(FabricParams, rows_read_by_kind_and_unknown_kinds_read_as_cotton) {
  const FabricParams leather = fabric_params(6);
  EXPECT_EQ(leather.contrast, 0.2f);
  EXPECT_EQ(leather.roughness, 0.52f);
  EXPECT_EQ(leather.mass, 2.12f);
  const FabricParams fur = fabric_params(16);
  EXPECT_EQ(fur.relief, 0.42f);
  EXPECT_EQ(fur.damping, 0.88f);
  EXPECT_EQ(fabric_params(OPENKNIT).contrast, 0.28f);
  EXPECT_EQ(fabric_params(17).mass, fabric_params(0).mass);
}

TEST(ClothResponse, stays_within_bounds_over_every_byte_pair) {
  for (std::uint8_t kind = 0; kind < FABRIC_KINDS; ++kind) {
    const FabricParams p = fabric_params(kind);
    // The counters are int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int mass_byte = 0; mass_byte < 256; ++mass_byte)
      for (int stiffness_byte = 0; stiffness_byte < 256; ++stiffness_byte) {
        const ClothResponse r =
            cloth_response(kind, static_cast<std::uint8_t>(mass_byte), static_cast<std::uint8_t>(stiffness_byte));
        ASSERT_GE(r.stiffness, 0.12f);
        ASSERT_LE(r.stiffness, 0.97f);
        ASSERT_GE(r.damping, 0.24f);
        ASSERT_LE(r.damping, 0.94f);
        // Mass is scaled but not clamped: byte 0 gives 0 and byte 255 gives about 1.99 times the
        // table's mass.
        ASSERT_EQ(r.mass, p.mass * (static_cast<float>(mass_byte) / 128.0f));
      }
    // A byte of 128 gives the table's own values.
    const ClothResponse neutral = cloth_response(kind, 128, 128);
    EXPECT_EQ(neutral.mass, p.mass);
    // Neutral stiffness and damping still pass through the clamps, so a row outside the range
    // reads as the nearest bound.
    EXPECT_EQ(neutral.stiffness, std::min(0.97f, std::max(0.12f, p.stiffness)));
    EXPECT_EQ(neutral.damping, std::min(0.94f, std::max(0.24f, p.damping)));
  }
}

TEST(ClothResponse, of_a_catalog_row_reads_its_appearance_bytes) {
  const GarmentSpec& jeans = catalog_slot(GarmentSlot::Trousers)[0];
  const GarmentAppearance record = garment_appearance(jeans.appearance);
  // Bytes 12 and 13 of the appearance record are the mass and stiffness bytes, in that order.
  EXPECT_EQ(cloth_response(jeans), cloth_response(jeans.fabric, record.bytes[12], record.bytes[13]));
}

}  // namespace
}  // namespace kelvo::apparel::material
