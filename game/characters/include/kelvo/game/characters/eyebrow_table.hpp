#pragma once
// The built-in eyebrow-style table as text: the game parses it once
// (`eyebrow_styles`), and the brow-table generator reads the same text at
// build time for the masks it bakes. Header-only so the generator needs no
// link to the game.

#include <string_view>

namespace kelvo::game::characters {

// [id, English label, Persian label, five numbers]; the Persian labels of
// "angled" and "slit" hold a zero-width non-joiner.
inline constexpr std::string_view BAKED_EYEBROW_STYLES = R"([
["natural","Natural","طبیعی",1.00,0.0025,0.0015,0.0020,0.68],
["straight","Straight","صاف",1.03,0.0000,0.0007,0.0018,0.55],
["soft-arch","Soft arch","قوس ملایم",0.98,0.0040,0.0022,0.0017,0.62],
["high-arch","High arch","قوس بلند",1.02,0.0065,0.0030,0.0017,0.72],
["angled","Angled","زاویه‌دار",1.01,0.0058,0.0030,0.0020,0.78],
["rounded","Rounded","گرد",0.96,0.0050,0.0016,0.0018,0.48],
["low-arch","Low arch","قوس کوتاه",1.05,0.0014,0.0019,0.0020,0.65],
["full","Full","پرپشت",1.06,0.0026,0.0016,0.0034,0.72],
["feathered","Feathered","هاشوری",1.02,0.0039,0.0020,0.0030,0.58],
["fine","Fine","نازک",0.99,0.0034,0.0030,0.0010,0.65],
["tapered","Tapered","دم باریک",1.08,0.0033,0.0038,0.0024,0.54],
["short","Short","کوتاه",0.79,0.0021,0.0013,0.0019,0.60],
["extended","Extended","کشیده",1.14,0.0030,0.0042,0.0017,0.64],
["lifted","Lifted tail","دم رو به بالا",1.03,0.0033,-0.0026,0.0021,0.74],
["slit","Slit","خط‌دار",1.04,0.0027,0.0020,0.0026,0.67],
["none","Shaved","تراشیده",1.00,0.0000,0.0000,0.0000,0.60]
])";

}  // namespace kelvo::game::characters
