// Coverage rows of the TOP and COA slots: together with the telling rows
// they use every neckline word and every feature word of the two slots, and
// reach both ends of the shipped number ranges (TOP hem 0.58..1.11, ease
// 1.03..1.20; COA hem 0.14..0.97, ease 1.18..1.41; sleeves 0..1.03). A few
// rows sit on the rules' edges: buttons at a hem of 0.74 (open) and 0.75
// (closed), a vent on a long open coat, sleeveless tops and coats.

#include <array>

#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

namespace {
constexpr std::array<std::string_view, 28> LINES = {
    "TOP-02|Fitted baby tee|cotton|f2c6d0|7a3b52|.58,1.03,.30,v,stripe+pocket+embroidery",
    "TOP-03|Ringer tee|cotton|f4efe6|1d3557|.86,1.08,.42,crew,ringer+panel",
    "TOP-04|Raglan baseball tee|cotton|eeeeee|22304a|.84,1.10,.75,crew,raglan+rib+cuff",
    "TOP-05|Pique polo tee|cotton|2e6b4f||.82,1.07,.38,collar,polo+threebutton+halfplacket",
    "TOP-06|Rib racer tank|knit|101014||.80,1.03,0,halter,racer+rib+muscle",
    "TOP-07|Square-neck shell|linen|e8dcc4||.78,1.05,0,square,straps+boxpleat",
    "TOP-10|Cowl camisole|satin|b77a8c||.74,1.06,0,cowl,straps+drape+slit",
    "TOP-14|Button-front knit crop|knit|c9b28f||.74,1.09,1,v,buttons+fivebutton+hidden+cable",
    "TOP-15|Zip-neck track crop|synthetic|3a5f8f|f0f0f0|1.11,1.20,1.03,mock,zip+draw+diagonal+twist",
    "TOP-18|Camp-collar shirt|linen|d9c27a||.62,1.12,.40,camp,buttons+shirttail+yoke+twobutton+pockets",
    "TOP-26|Pullover hoodie|knit|6b6f75||.80,1.16,1,hood,pocket+draw+rib",
    "TOP-35|One-shoulder drape top|satin|5b2a86||.88,1.06,0,one,drape+points+peplum+pleat",
    "TOP-36|Cross-over wrap blouse|cotton|f3e7d3|b8463a|.80,1.10,.90,wrap,puff+belt+quilt+zip",
    "TOP-44|Henley work shirt|cotton|7c5a3a||.75,1.08,1,v,buttons+threebutton+halfplacket",
    "COA-02|Funnel-neck wool coat|wool|4a4e57||.97,1.18,1.03,funnel,zip+welt+pockets",
    "COA-03|Belted robe coat|wool|c8b39a||.40,1.30,.85,wrap,belt+unfastened+vent+shawl",
    "COA-04|Cropped herringbone jacket|wool|8c8272||.80,1.22,1,collar,boxy+buttons+threebutton",
    "COA-05|Toggle duffle coat|wool|35503c|c9a46a|.55,1.32,.90,hood,toggles+pockets+yoke",
    "COA-11|Belted gabardine trench|cotton|c2a878||.45,1.28,1,lapel,double+belt+storm+cuff+broadlapel+vent+raglan",
    "COA-13|Funnel rain overcoat|synthetic|28323c||.30,1.26,.95,funnel,storm+cuff+zip+hidden",
    "COA-17|Long insulated parka|synthetic|59653b||.14,1.41,1,hood,puffer+quilt+draw+zip",
    "COA-20|Padded sleeveless gilet|synthetic|1f2a44||.85,1.24,0,v,quilt+zip+pockets",
    "COA-24|Track blouson|synthetic|8a1c2b|f2f2f2|.88,1.20,1,mock,rib+ringer+stripe+zip",
    "COA-29|Cropped patchwork denim|denim|3c5a86|a8c0dc|.86,1.22,.97,collar,panel+buttons+diagonal+embroidery",
    "COA-41|Single-breasted blazer|wool|23262e||.72,1.20,1,lapel,tailored+onebutton+slimlapel+peak+welt+slit",
    "COA-44|Longline tux jacket|satin|121214||.60,1.22,1,lapel,double+tailored+twobutton+peak+halfplacket",
    "COA-48|Asymmetric wool cape|wool|7d6a5a||.50,1.38,0,one,cape+unfastened+pleat",
    "COA-50|Long pleated back coat|linen|9a8f7a||.35,1.30,1,square,backpleats+buttons+rib",
};
}  // namespace

std::span<const std::string_view> upper_coverage_lines() { return LINES; }

}  // namespace kelvo::garments::testing
