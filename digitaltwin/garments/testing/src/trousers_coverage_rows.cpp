// Coverage rows of the TRS slot: together with the telling rows TRS-01 and
// TRS-49 they use every trouser feature word ("forwardpleat" also together
// with "pleat"), denim and other fabrics with "fly", "draw", "loops",
// "pockets" and "cargo", a wool pinstripe, and the four numbers at both
// ends of their shipped ranges (waist 0.96..1.04, hem 0.065..0.59, thigh
// 1.015..1.64, hem width 1.02..1.72).

#include <array>

#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

namespace {
constexpr std::array<std::string_view, 17> LINES = {
    "TRS-05|Cropped kick-flare jeans|denim|35486a||1.00,.28,1.30,1.50,fly",
    "TRS-03|Bootcut jeans|denim|2b3a55||1.00,.065,1.20,1.72,fly+pockets+loops",
    "TRS-04|Wide-leg carpenter jeans|denim|4a6285||.98,.09,1.64,1.70,cargo+draw+zip",
    "TRS-07|Pleated straight twill trousers|cotton|8a7a5c||1.02,.10,1.30,1.30,forwardpleat+pleat+pockets+straight+buttons",
    "TRS-08|Drawstring pull-on trousers|linen|d8cdb4|6a5a3c|1.00,.11,1.35,1.25,draw+rib+pleat",
    "TRS-12|Straight pinstripe trousers|wool|2a2d36|b8bcc8|1.04,.08,1.10,1.12,stripe+pockets+fly",
    "TRS-13|Side-tab suit trousers|wool|30323a||1.02,.08,1.12,1.15,fly",
    "TRS-21|Six-pocket cargo trousers|synthetic|5b6142|c8c0a0|.98,.09,1.40,1.30,cargo+fly+loops+zip",
    "TRS-23|Panel pocket utility trousers|cotton|4e5560|d05a2a|1.00,.10,1.30,1.28,panel+cargo+slit",
    "TRS-26|Tapered running joggers|knit|333840|e0e0e0|1.00,.10,1.20,1.06,draw+rib+stripe+panel",
    "TRS-28|High-rise performance leggings|knit|1c1c22||1.04,.07,1.015,1.02,stripe+rib",
    "TRS-34|Cropped culotte trousers|linen|b9a27c||1.00,.30,1.55,1.64,pleat+liner+pockets",
    "TRS-41|Convertible hiking trousers|synthetic|6b6a5e||1.00,.08,1.25,1.22,zip+pockets+straight",
    "TRS-44|Insulated ski trousers|synthetic|22344f|e04040|1.02,.07,1.45,1.45,quilt+zip+draw",
    "TRS-46|Pleated Bermuda shorts|cotton|b8a888||1.00,.50,1.40,1.42,forwardpleat+pockets+fly+loops",
    "TRS-47|Flat-front chino shorts|cotton|c9b48a||.98,.55,1.30,1.35,fly+loops",
    "TRS-48|Relaxed long denim shorts|denim|6d86a8||.96,.47,1.40,1.48,fly+pockets",
};
}  // namespace

std::span<const std::string_view> trousers_coverage_lines() { return LINES; }

}  // namespace kelvo::garments::testing
