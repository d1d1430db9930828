// The telling rows of the garment catalog, exactly as its table writes them.

#include <array>

#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

namespace {
// A double bar marks an empty accent. Line order is free, as HAT-34 before HAT-13 shows, because
// sample_rows sorts by index. The size must equal the number of lines: a larger one would add
// empty lines, on which parsing stops the program. An identifier used here must not appear in a
// coverage list as well, and sample_outfit finds all six of its rows in this table.
constexpr std::array<std::string_view, 15> LINES = {
    "TOP-01|Boxy heavyweight tee|knit|e4ded1||.86,1.18,.46,crew,rib+boxy",
    "TOP-12|Long-sleeve shrug crop|knit|292d41||1.11,1.07,1,open,shrug+rib+inset",
    "TOP-23|Open-stitch resort top|openknit|d29838||.90,1.15,.42,boat,openknit",
    "COA-01|Double-breasted wool maxi|wool|ad835b||.14,1.22,1,lapel,double+vent+pockets+tailored",
    "COA-14|Rain cape|synthetic|3f324b||.54,1.37,0,hood,cape+buttons",
    "COA-16|Boxy baffle puffer|synthetic|82b3cb||.82,1.34,1,funnel,zip+puffer",
    "TRS-01|High-rise straight jeans|denim|232837||1.02,.08,1.25,1.38,fly+pockets+straight",
    "TRS-49|Two-layer running shorts|knit|267955|24242a|1.00,.59,1.30,1.26,draw+panel+liner",
    "SHO-01|Low court sneaker|leather|e9d9b8|304c3e|court,.026,.057,1.07,lace+panel",
    "SHO-33|Tall riding boot|leather|765644||boot,.024,.425,1.08,zip",
    "HAT-09|Trail visor|synthetic|4d7896||visor,.041,.086,1.04,panel",
    "HAT-34|Sports headband|knit|aed535||headband,.033,0,1.035,panel",
    "HAT-13|Wide-brim sun hat|straw|d7b47a||sun,.087,.104,1.07,stripe",
    "BPK-19|Modular expedition pack|synthetic|d29838||trek,.63,.305,.20,frame+pockets+hipbelt+panel",
    "BPK-44|Transparent shell backpack|rubber|aebdc7|2c56a7|box,.36,.257,.135,zip+panel",
};
}  // namespace

// The array and its string literals are static, so the span stays valid after the call.
std::span<const std::string_view> telling_row_lines() { return LINES; }

}  // namespace kelvo::garments::testing
