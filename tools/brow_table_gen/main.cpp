// brow_table_gen OUT_DIR: writes "brows-male.bin" and "brows-female.bin".
//
// The generated bodies map the head sphere around the scalp pivot onto the
// texture's top strip: u is the azimuth over the full turn (0 faces +z, the
// face), v runs from the crown (0) to the chin (0.05) with the polar angle.
// A brow is a band across the forehead on either side of the face's middle,
// from 0.14 rad out to 0.14 + 0.62 x (length factor) rad; its centre line
// rises by the arch at mid-length and drops by the tail number at the outer
// end; it is thick x (1 - 0.55 t) tall and fades out over about one texel
// row, scaled by the density. The region is every texel of the band around
// both brows, so the shaved style paints bare skin over all of it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/game/characters/eyebrow_table.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace {

namespace sc = kelvo::digitaltwin::scan_character;
constexpr float PI = std::numbers::pi_v<float>;
constexpr float HEAD_STRIP = 0.05f;  // v range of the head sphere
constexpr float BROW_POLAR = 1.22f;  // polar angle of the brows' base line
constexpr float INNER = 0.14f;       // azimuth where a brow starts
constexpr float SPAN = 0.62f;        // azimuth length at length factor 1

using Style = std::array<float, 5>;

std::vector<Style> read_styles() {
  const nlohmann::json rows = nlohmann::json::parse(kelvo::game::characters::BAKED_EYEBROW_STYLES);
  std::vector<Style> out;
  for (const auto& row : rows) {
    Style s{};
    for (std::size_t i = 0; i < 5; ++i) s[i] = row.at(3 + i).get<float>();
    out.push_back(s);
  }
  return out;
}

float coverage(const Style& s, float side_azimuth, float polar, float radius, float feather) {
  const auto [length, arch, tail, thick, density] = s;
  if (!(thick > 0.0f) || !(length > 0.0f)) return 0.0f;
  const float t = (side_azimuth - INNER) / (SPAN * length);
  if (t < -0.08f || t > 1.08f) return 0.0f;
  const float ends = std::clamp(std::min(t + 0.08f, 1.08f - t) / 0.08f, 0.0f, 1.0f);
  const float tc = std::clamp(t, 0.0f, 1.0f);
  const float centre = arch * std::sin(PI * tc) - tail * tc;  // metres above the base line
  const float half = 0.5f * thick * (1.0f - 0.55f * tc);
  const float d = std::abs((BROW_POLAR - polar) * radius - centre);
  const float inside = std::clamp(1.0f - (d - half) / feather, 0.0f, 1.0f);
  return std::clamp(density * inside * ends, 0.0f, 1.0f);
}

std::vector<std::uint8_t> table(sc::BodySex sex, std::uint32_t size, const std::vector<Style>& styles) {
  const auto& fits = kelvo::digitaltwin::hair::builtin_fits();
  const float radius = (sex == sc::BodySex::Male ? fits.male : fits.female).head_radius_m;
  const std::vector<std::uint8_t> skin = kelvo::tools::skin_image(sex, size);
  const float row_m = PI / (HEAD_STRIP * static_cast<float>(size)) * radius;
  const float feather = std::max(0.0015f, 0.75f * row_m);
  std::vector<std::uint8_t> out;
  const auto rows = static_cast<std::uint32_t>(std::ceil(HEAD_STRIP * static_cast<float>(size)));
  for (std::uint32_t y = 0; y < rows; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
    const float polar = PI * v / HEAD_STRIP;
    if (polar < BROW_POLAR - 0.2f || polar > BROW_POLAR + 0.1f) continue;
    for (std::uint32_t x = 0; x < size; ++x) {
      float azimuth = 2.0f * PI * (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
      if (azimuth > PI) azimuth -= 2.0f * PI;
      const float side = std::abs(azimuth);
      if (side < INNER - 0.06f || side > INNER + SPAN * 1.2f + 0.06f) continue;
      const std::uint32_t index = y * size + x;
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(index >> (8 * k)));
      const std::size_t at = std::size_t{index} * 3;
      out.insert(out.end(), {skin[at], skin[at + 1], skin[at + 2]});
      for (const Style& s : styles)
        out.push_back(static_cast<std::uint8_t>(std::lround(255.0f * coverage(s, side, polar, radius, feather))));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: brow_table_gen OUT_DIR\n");
    return 2;
  }
  const std::vector<Style> styles = read_styles();
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  for (sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female}) {
    std::vector<std::uint8_t> blob;
    for (std::uint32_t size : {512u, 1024u, 2048u}) {
      const std::vector<std::uint8_t> t = table(sex, size, styles);
      const auto length = static_cast<std::uint32_t>(t.size());
      for (int k = 0; k < 4; ++k) blob.push_back(static_cast<std::uint8_t>(length >> (8 * k)));
      blob.insert(blob.end(), t.begin(), t.end());
    }
    const std::filesystem::path file = dir / (std::string("brows-") + sc::sex_word(sex) + ".bin");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    if (!out) {
      std::fprintf(stderr, "brow_table_gen: cannot write %s\n", file.string().c_str());
      return 1;
    }
  }
  return 0;
}
