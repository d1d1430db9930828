// Coverage rows of the SHO, HAT and BPK slots. Together with the telling
// rows they use every shape and feature word of the three slots, every row
// number that an accessory rule names (with the words and numbers those
// rules expect of it) and the numbers at both ends of their shipped ranges
// (shoes: sole .010..070, collar .034..425, width 1.02..1.15; hats: crown
// size .033..147, brim 0..123, fit 1.01..1.23).

#include <array>

#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

namespace {
constexpr std::array<std::string_view, 83> LINES = {
    "SHO-02|Canvas deck sneaker|cotton|f2efe6|c03030|deck,.020,.060,1.05,lace",
    "SHO-03|High-top skate shoe|suede|2d2d33|d8d2c0|deck,.022,.120,1.08,lace+panel",
    "SHO-04|Retro mesh runner|mesh|c8ccd2|2a4a8a|runner,.030,.060,1.06,lace+stripe",
    "SHO-05|Minimal slip-on sneaker|cotton|e8e4dc|3a3a40|mule,.018,.050,1.04,rib",
    "SHO-06|Stone city-trail sneaker|synthetic|8a8478|c45a2a|trail,.034,.070,1.08,lace+toggles",
    "SHO-07|Road race trainer|mesh|e24a3a|f0f0f0|runner,.032,.055,1.05,lace+stripe",
    "SHO-08|Trail running shoe|synthetic|4a5a3a|e0a030|trail,.036,.065,1.09,lace+toe",
    "SHO-09|Court performance shoe|leather|f4f4f0|1a3a6a|court,.028,.060,1.10,lace",
    "SHO-11|Cap-toe Oxford|leather|3a2418||dress,.014,.050,1.03,lace+toe",
    "SHO-13|Longwing brogue|leather|6a4028||dress,.015,.050,1.04,lace+toe+embroidery",
    "SHO-14|Single monk strap|leather|2a1c14|b09040|dress,.015,.052,1.04,buckle",
    "SHO-15|Soft suede chukka|suede|a07850||boot,.016,.130,1.06,lace",
    "SHO-16|Penny loafer|leather|5a2a1a||loafer,.014,.045,1.04,strap",
    "SHO-17|Tassel loafer|suede|3a2a20|8a6a40|loafer,.014,.045,1.04,embroidery",
    "SHO-18|Driving moccasin|suede|7a5030||loafer,.010,.040,1.05,toe",
    "SHO-19|Soft Venetian slipper|satin|1a1a2a||mule,.010,.034,1.02,embroidery",
    "SHO-20|Chunky loafer|leather|1a1a1a|c0a060|loafer,.040,.050,1.08,strap",
    "SHO-21|Square ballet flat|leather|d8b0a0||flat,.010,.036,1.03,embroidery",
    "SHO-22|Mary Jane flat|leather|8a1a20|c0a060|flat,.012,.040,1.03,strap+buckle",
    "SHO-23|Slingback kitten heel|leather|1a1a1a||heel,.045,.045,1.03,strap+buckle",
    "SHO-24|Block heel pump|suede|6a1a2a||heel,.065,.050,1.04,toe+heel",
    "SHO-25|Sculpted evening heel|satin|c0a040||heel,.070,.040,1.02,strap",
    "SHO-26|Two-buckle footbed sandal|leather|6a4a30|c0a060|sandal,.030,.040,1.10,strap+buckle",
    "SHO-27|Webbing hiking sandal|synthetic|2a3a2a|e08030|sandal,.032,.060,1.12,strap+ankle+buckle",
    "SHO-28|Minimal leather slide|leather|4a3020|a08060|sandal,.020,.034,1.06,strap",
    "SHO-29|Toe-loop sandal|leather|a07040||sandal,.015,.035,1.05,strap",
    "SHO-30|Strappy wedge sandal|leather|c8a880|8a6040|wedge,.060,.060,1.05,strap+ankle+buckle",
    "SHO-31|Chelsea boot|leather|3a2418|1a1a1a|boot,.024,.176,1.07,rib",
    "SHO-32|Lace-up service boot|leather|1a1a1a||boot,.030,.200,1.10,lace+toe",
    "SHO-34|Biker harness boot|leather|1a1818|a0a0a8|boot,.032,.240,1.12,strap+buckle",
    "SHO-35|Sock ankle boot|knit|2a2a30|8a8a90|boot,.050,.160,1.04,rib",
    "SHO-36|Fast hiking mid boot|synthetic|5a5048|d05020|trail,.038,.140,1.10,lace+panel",
    "SHO-37|Rain wellington|rubber|1a4a3a|e0d040|boot,.030,.380,1.15,stripe",
    "SHO-38|Insulated snow boot|synthetic|3a3a44|b0b0b8|boot,.040,.220,1.14,quilt+lace+toggles",
    "SHO-39|Desert field boot|suede|b08a5a||boot,.026,.150,1.07,lace",
    "SHO-40|Water crossing bootie|synthetic|2a3a4a|50a0c0|boot,.022,.140,1.08,rib+zip",
    "SHO-41|Suede cork clog|suede|6a5040|c0a070|mule,.035,.050,1.08,buckle",
    "SHO-42|Platform fisherman shoe|leather|2a2018||flat,.045,.050,1.08,strap+ankle",
    "SHO-43|Woven raffia mule|straw|d8c090||mule,.020,.040,1.05,strap",
    "SHO-44|Espadrille slip-on|cotton|2a3a5a|f0e8d8|flat,.025,.045,1.05,stripe",
    "SHO-45|Leather loafer mule|leather|3a2018||mule,.015,.040,1.04,strap",
    "SHO-46|Point-toe ankle boot|leather|1a1a1a||boot,.055,.150,1.03,zip",
    "SHO-47|Color-block platform sneaker|leather|f0f0f0|e04060|court,.050,.060,1.07,lace+panel",
    "SHO-48|Vintage football flat|leather|1a1a1a|f0f0f0|flat,.012,.050,1.05,stripe+lace",
    "SHO-49|Quilted winter slip-on|synthetic|4a4050||mule,.025,.060,1.09,quilt",
    "SHO-50|Retro zip platform boot|leather|f0e8e0|3a3a3a|boot,.070,.300,1.09,zip",
    "HAT-01|Low five-panel cap|cotton|3a4a5a|d0c8b0|cap,.074,.073,1.02,panel+buttons",
    "HAT-02|Six-panel baseball cap|cotton|1a2a4a|f0f0f0|cap,.078,.075,1.05,buttons",
    "HAT-03|Flat-bill snapback|synthetic|1a1a1a|c02a2a|cap,.080,.078,1.06,flatbrim",
    "HAT-04|Trucker cap|mesh|f0f0f0|2a3a6a|cap,.082,.074,1.07,panel",
    "HAT-05|Corduroy strap cap|cord|7a5a3a||cap,.076,.070,1.04,stripe",
    "HAT-06|Lightweight runner cap|synthetic|e0e0e0|30a060|cap,.072,.065,1.03,pockets",
    "HAT-07|Cycling cap|cotton|f0f0f0|c02a2a|cap,.066,.040,1.01,stripe",
    "HAT-11|Classic bucket hat|cotton|b0a080||bucket,.084,.060,1.08,stripe",
    "HAT-12|Reversible patch bucket|cotton|2a4a3a|e0b040|bucket,.082,.062,1.07,panel",
    "HAT-14|Waxed sailing bucket|cotton|3a4a2a||bucket,.086,.066,1.09,draw",
    "HAT-16|Fisherman beanie|knit|a03020||beanie,.070,0,1.03,rib",
    "HAT-17|Slouch beanie|knit|4a4a50||beanie,.147,0,1.06,rib+drape",
    "HAT-18|Cable pom hat|knit|d0c8b8|a02a2a|beanie,.120,0,1.08,cable+pom+ringer",
    "HAT-19|Earflap knit hat|knit|3a5a7a|e0e0e0|beanie,.110,0,1.10,flap+pom+stripband",
    "HAT-20|Fleece watch cap|pile|2a2a30||beanie,.090,0,1.04,raglan",
    "HAT-22|Round pork pie|wool|3a3028|1a1a1a|fedora,.090,.045,1.06,stripband",
    "HAT-23|Soft brim cloche|wool|6a2a3a||cloche,.092,.055,1.05,twist",
    "HAT-24|Flat straw boater|straw|e0d0a0|1a2a4a|sun,.080,.070,1.07,stripband",
    "HAT-25|Wide-brim felt ranch hat|wool|6a4a30|2a1a10|fedora,.110,.100,1.12,stripband",
    "HAT-26|Classic wool beret|wool|1a1a1a||beret,.060,0,1.04,pockets",
    "HAT-29|Low newsboy cap|wool|5a5048||cap,.084,.040,1.06,buttons",
    "HAT-30|Sculpted flat cap|wool|4a4038|8a7a60|flatcap,.075,.040,1.05,panel",
    "HAT-31|Bandana headwrap|cotton|c02a2a|f0f0f0|wrap,.040,0,1.02,twist+flap",
    "HAT-32|Wrapped turban cap|knit|2a3a5a||wrap,.090,0,1.06,twist+drape",
    "HAT-35|Wide knotted headband|knit|d09040||headband,.060,0,1.04,twist",
    "HAT-36|Sherpa trapper hat|fur|5a4030|e0d8c8|trap,.100,0,1.12,flap+quilt",
    "HAT-37|Leather aviator cap|leather|4a3020|d0c0a0|trap,.095,0,1.09,flap+draw",
    "HAT-38|Fleece balaclava|pile|1a1a1a||mask,.150,0,1.05,raglan",
    "HAT-39|Insulated hood cap|synthetic|2a3a4a||mask,.200,0,1.23,quilt+asym",
    "HAT-41|Foldable mesh sun cap|mesh|e8e0d0|4a6a8a|cap,.074,.123,1.08,flap",
    "HAT-42|Ventilated straw field hat|straw|d8c890||sun,.085,.110,1.10,asym",
    "HAT-44|Textured fishing hat|cotton|6a6a4a||bucket,.080,.065,1.06,pockets",
    "HAT-46|Oversized floppy felt hat|wool|8a6a4a||cloche,.100,.120,1.10,drape",
    "HAT-47|Quilted bucket hat|synthetic|1a1a1a|c0c0c0|bucket,.083,.060,1.07,quilt",
    "HAT-48|Patchwork denim brim cap|denim|4a6a9a|2a3a5a|cap,.078,.070,1.05,panel",
    "HAT-49|Velvet pillbox hat|pile|4a1a2a||pillbox,.033,0,1.01,pockets",
    "HAT-50|Sculpted asymmetric straw hat|straw|e0d0a0||sun,.090,.115,1.09,asym",
};
}  // namespace

std::span<const std::string_view> accessory_coverage_lines() { return LINES; }

}  // namespace kelvo::garments::testing
