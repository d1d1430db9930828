// Coverage rows of the SHO, HAT and BPK slots; the accessory builders add
// their own.

#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

std::span<const std::string_view> accessory_coverage_lines() { return {}; }

}  // namespace kelvo::garments::testing
