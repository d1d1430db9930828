/*
 * Reads the sample table lines into garment specs and serves them by slot, by identifier, as an
 * outfit or as a full catalog. Parsing happens on the first call of sample_rows, which keeps one
 * sorted list that the lookups search and point into. The slot found from the identifier's prefix
 * drives the rest of a row: its index, its kind and the layout of its numbers. A malformed or
 * repeated row ends the program through fw::fatal instead of being skipped.
 */
#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>

#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"

namespace kelvo::garments::testing {

namespace {

// The position is the slot number and is cast to GarmentSlot, so the order must stay that of the
// enum.
constexpr std::array<std::string_view, 6> PREFIXES = {"TOP", "COA", "TRS", "SHO", "HAT", "BPK"};
// The position is stored as the fabric number; inserting or moving a name renumbers the fabrics
// after it.
constexpr std::array<std::string_view, 17> FABRICS = {"cotton", "knit",  "openknit", "linen",   "wool",    "denim",
                                                      "leather", "suede", "satin",    "synthetic", "mesh",  "cord",
                                                      "straw",  "pile",  "jacquard", "rubber",  "fur"};

// Keeps empty pieces: "a||b" gives three, the middle one empty, which is how a missing accent
// still holds its place as field 4. Empty text gives one empty piece. The pieces are views into
// the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

[[noreturn]] void bad(std::string_view line, const char* why) {
  fw::fatal(std::string("sample garment row ") + std::string(line) + ": " + why);
}

float number(std::string_view text, std::string_view line) {
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole piece must be consumed, so "1.2x" fails. The range test is negated so that NaN, for
  // which both comparisons are false, is rejected too.
  if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0.0f && v <= 2.0f)) bad(line, "bad number");
  return v;
}

fw::Vec3 linear_hex(std::string_view text, std::string_view line) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) bad(line, "bad colour");
  // Masks the lowest byte after the shift: e4ded1 gives 228, 222 and 209, each divided by 255 and
  // then made linear.
  const auto channel = [](std::uint32_t byte) { return fw::srgb_to_linear(static_cast<float>(byte & 255u) / 255.0f); };
  return {channel(v >> 16), channel(v >> 8), channel(v)};
}

}  // namespace

GarmentSpec parse_sample_row(std::string_view line) {
  const std::vector<std::string_view> fields = split(line, '|');
  if (fields.size() < 6) bad(line, "fewer than six fields");
  GarmentSpec s;
  s.identifier = std::string(fields[0]);
  const auto slot = std::find(PREFIXES.begin(), PREFIXES.end(), fields[0].substr(0, 3));
  unsigned number_in_slot = 0;
  // An identifier that is not six characters long leaves this empty, which makes from_chars report
  // an error and the row end as a bad id.
  const std::string_view digits = fields[0].size() == 6 ? fields[0].substr(4) : std::string_view{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number_in_slot);
  if (slot == PREFIXES.end() || fields[0][3] != '-' || ec != std::errc() || end != digits.data() + digits.size() ||
      number_in_slot < 1 || number_in_slot > ROWS_PER_SLOT)
    bad(line, "bad id");
  s.slot = static_cast<std::uint8_t>(slot - PREFIXES.begin());
  // Tops and coats share kind 0; trousers, shoes, hats and backpacks follow as 1 to 4.
  s.kind = s.slot <= 1 ? 0 : static_cast<std::uint8_t>(s.slot - 1);
  // Numbers in a slot start at 1 and indices at 0: COA-14 becomes 1 x ROWS_PER_SLOT + 13. It must
  // be set before the base colour is looked up with it.
  s.row_index = static_cast<std::uint16_t>(s.slot * ROWS_PER_SLOT + number_in_slot - 1);
  const auto fabric = std::find(FABRICS.begin(), FABRICS.end(), fields[2]);
  if (fabric == FABRICS.end()) bad(line, "unknown fabric");
  s.fabric = static_cast<std::uint8_t>(fabric - FABRICS.begin());

  const auto base = garment_data_row(s.row_index).base_color();
  const fw::Vec3 data{fw::srgb_to_linear(static_cast<float>(base[0]) / 255.0f),
                      fw::srgb_to_linear(static_cast<float>(base[1]) / 255.0f),
                      fw::srgb_to_linear(static_cast<float>(base[2]) / 255.0f)};
  s.color = data * 0.72f + linear_hex(fields[3], line) * (1.0f - 0.72f);
  // The fallback uses the mixed colour, so it has to follow that line. A written accent is taken
  // as it is, without any share of the data row.
  s.accent = fields[4].empty() ? s.color * 0.65f : linear_hex(fields[4], line);

  const std::vector<std::string_view> parts = split(fields[5], ',');
  if (parts.size() < 5) bad(line, "fewer than five pieces");
  // The shape word sits fourth for tops and coats, first for shoes, hats and backpacks, and is
  // absent for trousers, which have a fourth number instead. TOP-01's ".86,1.18,.46,crew" thus
  // gives n1 to n3 and the shape crew.
  switch (static_cast<GarmentSlot>(s.slot)) {
    case GarmentSlot::Top:
    case GarmentSlot::Coat:
      s.n1 = number(parts[0], line);
      s.n2 = number(parts[1], line);
      s.n3 = number(parts[2], line);
      s.shape = std::string(parts[3]);
      break;
    case GarmentSlot::Trousers:
      s.n1 = number(parts[0], line);
      s.n2 = number(parts[1], line);
      s.n3 = number(parts[2], line);
      s.n4 = number(parts[3], line);
      break;
    case GarmentSlot::Shoes:
    case GarmentSlot::Hat:
    case GarmentSlot::Backpack:
      s.shape = std::string(parts[0]);
      s.n1 = number(parts[1], line);
      s.n2 = number(parts[2], line);
      s.n3 = number(parts[3], line);
      break;
  }
  // Stays one string joined with plus signs; a comma inside it would cut off the rest.
  s.features = std::string(parts[4]);
  return s;
}

const std::vector<GarmentSpec>& sample_rows() {
  // A function-local static is initialised once, even with several threads calling. The list is
  // const afterwards, so pointers to its rows hold until the program's statics are destroyed.
  static const std::vector<GarmentSpec> rows = [] {
    std::vector<GarmentSpec> out;
    for (const auto lines : {telling_row_lines(), upper_coverage_lines(), trousers_coverage_lines(),
                             accessory_coverage_lines()})
      for (const std::string_view line : lines) out.push_back(parse_sample_row(line));
    std::sort(out.begin(), out.end(), [](const GarmentSpec& a, const GarmentSpec& b) { return a.row_index < b.row_index; });
    // Sorting has put equal indices next to each other, so comparing neighbours finds every
    // duplicate.
    for (std::size_t i = 1; i < out.size(); ++i)
      if (out[i].row_index == out[i - 1].row_index) fw::fatal("sample garment row " + out[i].identifier + " twice");
    return out;
  }();
  return rows;
}

std::vector<const GarmentSpec*> sample_rows_of_slot(GarmentSlot slot) {
  std::vector<const GarmentSpec*> out;
  for (const GarmentSpec& s : sample_rows())
    if (s.slot == static_cast<std::uint8_t>(slot)) out.push_back(&s);
  return out;
}

const GarmentSpec* sample_row(std::string_view identifier) {
  for (const GarmentSpec& s : sample_rows())
    if (s.identifier == identifier) return &s;
  return nullptr;
}

GarmentCatalog sample_catalog() {
  static const std::vector<GarmentSpec> all = [] {
    std::vector<GarmentSpec> out(CATALOG_ROWS);
    // Fills each index with a placeholder first; the sample rows then replace theirs whole, kind
    // included. Position and row_index agree for every entry.
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i].kind = 255;
      out[i].row_index = static_cast<std::uint16_t>(i);
    }
    for (const GarmentSpec& s : sample_rows()) out[s.row_index] = s;
    return out;
  }();
  return GarmentCatalog{all};
}

// An entry is null if its row is missing from the sample lines, so the six identifiers here must
// stay in the tables.
std::array<const GarmentSpec*, 6> sample_outfit() {
  return {sample_row("TOP-01"), sample_row("COA-01"), sample_row("TRS-01"),
          sample_row("SHO-33"), sample_row("HAT-13"), sample_row("BPK-19")};
}

}  // namespace kelvo::garments::testing
