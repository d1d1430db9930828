/*
 * Gives access to single records of the shared garment data block, as fixed-size views that point
 * into it and copy nothing.
 */
#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"

#include <string>

#include "fw/core/fatal.hpp"

namespace kelvo::apparel {

std::span<const std::uint8_t> garment_appearance_block() noexcept { return garments::garment_data_bytes(); }

GarmentAppearance garment_appearance(std::uint64_t index) {
  // The check must precede the slicing, because subspan does not check its offset.
  if (index >= APPEARANCE_RECORDS)
    fw::fatal("garment appearance record " + std::to_string(index) + " is past the " +
              std::to_string(APPEARANCE_RECORDS) + " records");
  const std::span<const std::uint8_t> block = garment_appearance_block();
  return GarmentAppearance{block.subspan(static_cast<std::size_t>(index) * APPEARANCE_RECORD_BYTES)
                               .first<APPEARANCE_RECORD_BYTES>()};
}

}  // namespace kelvo::apparel
