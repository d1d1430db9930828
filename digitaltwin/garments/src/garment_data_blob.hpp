#pragma once
// The generated tables, linked in from the build tree.

#include <cstdint>

namespace kelvo::garments::detail {

// 300 rows of 22637 bytes.
const std::uint8_t* garment_data_blob() noexcept;
// 11167 signed millimetre values per sex.
const std::int16_t* body_surface_table(bool female) noexcept;

}  // namespace kelvo::garments::detail
