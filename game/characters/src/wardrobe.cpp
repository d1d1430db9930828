#include "kelvo/game/characters/wardrobe.hpp"

#include <mutex>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/game/hud/json_value.hpp"

namespace kelvo::game::characters {
namespace {

// [id, English label, Persian label, five numbers]; the Persian labels of
// "angled" and "slit" hold a zero-width non-joiner.
constexpr std::string_view BAKED_EYEBROW_STYLES = R"([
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

std::vector<EyebrowStyle> parse_styles() {
  const std::optional<hud::JsonValue> doc = hud::parse_json(BAKED_EYEBROW_STYLES);
  if (!doc || !doc->is_array()) fw::fatal("baked eyebrow styles");
  std::vector<EyebrowStyle> out;
  for (const hud::JsonValue& row : doc->as_array()) {
    if (!row.is_array() || row.as_array().size() != 8) fw::fatal("baked eyebrow styles");
    const auto& r = row.as_array();
    if (!r[0].is_string() || !r[1].is_string() || !r[2].is_string()) fw::fatal("baked eyebrow styles");
    EyebrowStyle s{r[0].as_string(), r[1].as_string(), r[2].as_string(), {}};
    for (std::size_t i = 0; i < 5; ++i) {
      if (!r[3 + i].is_number()) fw::fatal("baked eyebrow styles");
      s.numbers[i] = static_cast<float>(r[3 + i].as_double());
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::span<const EyebrowStyle> eyebrow_styles() {
  static const std::vector<EyebrowStyle> styles = parse_styles();
  return styles;
}

std::optional<std::uint8_t> eyebrow_index(std::string_view id) {
  const auto styles = eyebrow_styles();
  for (std::size_t i = 0; i < styles.size(); ++i)
    if (styles[i].id == id) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

void BrowChoice::select_style(std::string_view text) {
  if (text == "original") {
    style.reset();
    return;
  }
  if (const auto index = eyebrow_index(text)) style = *index;
}

void BrowChoice::set_color(Rgb8 rgb) {
  if (!style) style = eyebrow_index("natural");
  color = rgb;
}

}  // namespace kelvo::game::characters
