/*
 * Turns the English and label tables into garment rows and looks rows up by id. load_catalog cuts
 * each slot's texts into lines and hands them in pairs to parse_catalog_row, which checks the
 * fields, mixes the colours with the appearance record's average and stores the numbers by slot.
 * The result is kept in one static catalog that the lookup functions share, so the first lookup
 * may trigger the whole parse. Bad table text stops the program, while an unknown id gives an
 * empty result.
 */
#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "fw/color/color.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/apparel/catalog/garment_appearance.hpp"

namespace kelvo::apparel {

namespace {

// Lines end with '\n' (a '\r' before it is dropped); a final '\n' starts no
// further line.
std::vector<std::string_view> table_lines(std::string_view text) {
  // The lines are views into the text, which must outlive them. Blank lines inside the text count
  // as lines, so they shift the rows after them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // next equals end only on a last line without '\n'; such a line keeps its '\r'.
    if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  // Empty pieces are kept, so "a,,b" gives three and later fields hold their positions. Even an
  // empty text gives one piece, which is why callers may read index 0 unchecked.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Unsigned decimal with an optional leading '+'; none when it is not one
// or does not fit 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Trailing characters are refused as well, so "12x" is none rather than 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string slot_name(GarmentSlot slot) { return std::string(SLOT_PREFIXES[static_cast<std::size_t>(slot)]); }

// The id serves only the messages. The whole piece must be a number, without a leading '+' or
// spaces.
float parse_number(std::string_view piece, std::string_view id) {
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size())
    fw::fatal("garment " + std::string(id) + ": \"" + std::string(piece) + "\" is not a number");
  // from_chars also accepts "inf" and "nan", so reading a number is not enough. 2.0 passes and 2.1
  // stops the program.
  if (!(std::isfinite(value) && value >= 0.0f && value <= 2.0f))
    fw::fatal("assertion failed: garment " + std::string(id) + " value " + std::string(piece) +
              " is finite and within 0 to 2");
  return value;
}

fw::Vec3 linear_bytes(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return {fw::srgb_to_linear(static_cast<float>(r) / 255.0f), fw::srgb_to_linear(static_cast<float>(g) / 255.0f),
          fw::srgb_to_linear(static_cast<float>(b) / 255.0f)};
}

}  // namespace

// The low 24 bits are read as red, green and blue: "e4ded1" gives 228, 222 and 209, and "+FF"
// gives pure blue. Shorter texts count as having leading zeros, and bits above the 24th are
// ignored.
fw::Vec3 parse_hex_color(std::string_view text) {
  const std::string original(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) fw::fatal("garment colour \"" + original + "\" is not a hexadecimal number");
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars takes no sign; a '-' or any other character leaves `end`
  // short, and more than eight significant digits overflow 32 bits.
  if (ec != std::errc() || end != text.data() + text.size())
    fw::fatal("garment colour \"" + original + "\" is not a hexadecimal number");
  return linear_bytes((value >> 16) & 255u, (value >> 8) & 255u, value & 255u);
}

// The id is checked before the field count so that later messages can name it. The views are only
// read here; all text kept in the row is copied into strings.
GarmentSpec parse_catalog_row(GarmentSlot slot, std::size_t row, std::string_view english, std::string_view label) {
  const std::vector<std::string_view> fields = split(english, '|');
  const std::string_view id = fields[0];
  if (id.size() < 4) fw::fatal("garment id \"" + std::string(id) + "\" is shorter than four bytes");
  // Skips the three-letter prefix and the dash. Numbers in the table start at 1, so row 0 must
  // carry 1, as in "TOP-01".
  const std::optional<std::uint64_t> number = parse_unsigned(id.substr(4));
  if (!number || *number != row + 1)
    fw::fatal("garment id " + std::string(id) + " does not number row " + std::to_string(row + 1) + " of " +
              slot_name(slot));
  if (fields.size() < 6) fw::fatal("garment " + std::string(id) + " has fewer than six fields");

  GarmentSpec spec;
  spec.identifier = std::string(id);
  spec.name = std::string(fields[1]);

  // Only the first '|' divides the line; any further one belongs to the label. The id in front
  // must equal the English one, which catches tables whose lines have slipped against each other.
  const std::size_t bar = label.find('|');
  if (bar == std::string_view::npos) fw::fatal("garment label line of " + std::string(id) + " has no '|'");
  if (label.substr(0, bar) != id)
    fw::fatal("garment label line " + std::string(label.substr(0, bar)) + " does not match " + std::string(id));
  spec.name_fa = std::string(label.substr(bar + 1));
  if (spec.name_fa.empty()) fw::fatal("assertion failed: name_fa of " + std::string(id) + " is not empty");

  const auto fabric = std::find(FABRIC_WORDS.begin(), FABRIC_WORDS.end(), fields[2]);
  if (fabric == FABRIC_WORDS.end()) fw::fatal("unknown wardrobe fabric " + std::string(fields[2]));
  // The position in FABRIC_WORDS is the stored byte, so reordering that list changes the meaning
  // of every row.
  spec.fabric = static_cast<std::uint8_t>(fabric - FABRIC_WORDS.begin());

  spec.slot = static_cast<std::uint8_t>(slot);
  // Top and coat share kind 0, and the other slots close up behind them: trousers 1, shoes 2, hat
  // 3, backpack 4.
  spec.kind = static_cast<std::uint8_t>(spec.slot <= 1 ? 0 : spec.slot - 1);
  // The global index also selects the appearance record: the hat slot is 4, so its row 12 gives 4
  // * 50 + 12 = 212.
  spec.row_index = static_cast<std::uint16_t>(spec.slot * ROWS_PER_SLOT + row);
  spec.appearance = spec.row_index;

  const auto average = garment_appearance(spec.appearance).average_color();
  // Both colours are made linear before mixing. A channel of 0.5 in the appearance and 1.0 in the
  // table gives 0.36 + 0.28 = 0.64.
  const fw::Vec3 appearance_colour = linear_bytes(average[0], average[1], average[2]);
  const fw::Vec3 base = parse_hex_color(fields[3]);
  // 0.28 as 1 - 0.72 in single precision (0.27999997).
  spec.color = appearance_colour * 0.72f + base * (1.0f - 0.72f);
  // An empty accent field means a darker shade of the mixed colour, not of the table's own.
  spec.accent = fields[4].empty() ? spec.color * 0.65f : parse_hex_color(fields[4]);

  const std::vector<std::string_view> pieces = split(fields[5], ',');
  // Every slot needs five pieces, since features is always the fifth. Tops and coats have their
  // shape fourth, shoes, hats and backpacks have it first, and trousers use all four for numbers
  // and leave shape unset.
  if (pieces.size() < 5) fw::fatal("garment " + std::string(id) + " has fewer than five ',' pieces");
  // Each number is parsed in field order, so a row with two bad numbers
  // names the first one.
  switch (slot) {
    case GarmentSlot::Top:
    case GarmentSlot::Coat: {
      garments::UpperNumbers upper;
      upper.hem_height = parse_number(pieces[0], id);
      upper.ease = parse_number(pieces[1], id);
      upper.sleeve_length = parse_number(pieces[2], id);
      spec.numbers = upper;
      spec.shape = std::string(pieces[3]);
      break;
    }
    case GarmentSlot::Trousers: {
      garments::TrousersNumbers trousers;
      trousers.waist_height = parse_number(pieces[0], id);
      trousers.hem_height = parse_number(pieces[1], id);
      trousers.leg_ease = parse_number(pieces[2], id);
      trousers.hem_ease = parse_number(pieces[3], id);
      spec.numbers = trousers;
      break;
    }
    case GarmentSlot::Shoes: {
      spec.shape = std::string(pieces[0]);
      garments::ShoeNumbers shoes;
      shoes.sole_height = parse_number(pieces[1], id);
      shoes.collar_height = parse_number(pieces[2], id);
      shoes.width = parse_number(pieces[3], id);
      spec.numbers = shoes;
      break;
    }
    case GarmentSlot::Hat: {
      spec.shape = std::string(pieces[0]);
      garments::HatNumbers hat;
      hat.crown_height = parse_number(pieces[1], id);
      hat.brim_width = parse_number(pieces[2], id);
      hat.size = parse_number(pieces[3], id);
      spec.numbers = hat;
      break;
    }
    case GarmentSlot::Backpack: {
      spec.shape = std::string(pieces[0]);
      garments::BackpackNumbers pack;
      pack.height = parse_number(pieces[1], id);
      pack.width = parse_number(pieces[2], id);
      pack.depth = parse_number(pieces[3], id);
      spec.numbers = pack;
      break;
    }
  }
  spec.features = std::string(pieces[4]);
  return spec;
}

Catalog load_catalog(const CatalogTables& tables) {
  Catalog catalog;
  catalog.rows.reserve(SLOT_COUNT * ROWS_PER_SLOT);
  for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
    const auto slot = static_cast<GarmentSlot>(s);
    const std::vector<std::string_view> labels = table_lines(tables.labels[s]);
    // Labels must number exactly 50, so the minimum below falls short only when the English table
    // does. English lines past the 50th are not read.
    if (labels.size() != ROWS_PER_SLOT)
      fw::fatal("assertion `left == right` failed: label lines of " + slot_name(slot) + "\n  left: " +
                std::to_string(labels.size()) + "\n right: " + std::to_string(ROWS_PER_SLOT));
    const std::vector<std::string_view> english = table_lines(tables.english[s]);
    const std::size_t rows = std::min(english.size(), labels.size());
    if (rows != ROWS_PER_SLOT)
      fw::fatal("garment table " + slot_name(slot) + " gives " + std::to_string(rows) + " rows, not " +
                std::to_string(ROWS_PER_SLOT));
    for (std::size_t r = 0; r < rows; ++r) catalog.rows.push_back(parse_catalog_row(slot, r, english[r], labels[r]));
  }
  return catalog;
}

// The rows do not change after the parse, so the spans and pointers that the functions below hand
// out stay valid across calls.
const Catalog& builtin_catalog() {
  // A function-local static: the first caller parses, concurrent first
  // callers wait, a fatal stop leaves nothing half-built behind.
  static const Catalog catalog = load_catalog(builtin_catalog_tables());
  return catalog;
}

std::span<const GarmentSpec> catalog_slot(GarmentSlot slot) { return builtin_catalog().slot(slot); }

garments::GarmentCatalog catalog_rows() { return garments::GarmentCatalog{builtin_catalog().rows}; }

std::optional<std::pair<GarmentSlot, std::size_t>> parse_garment_id(std::string_view id) {
  // A dash at index 3 also guarantees at least four characters, so substr(4) below cannot throw;
  // "TOP-" just leaves an empty number.
  if (id.find('-') != 3) return std::nullopt;
  const auto prefix = std::find(SLOT_PREFIXES.begin(), SLOT_PREFIXES.end(), id.substr(0, 3));
  if (prefix == SLOT_PREFIXES.end()) return std::nullopt;
  const std::optional<std::uint64_t> n = parse_unsigned(id.substr(4));
  const auto slot = static_cast<GarmentSlot>(prefix - SLOT_PREFIXES.begin());
  const std::span<const GarmentSpec> rows = catalog_slot(slot);
  if (!n || *n < 1 || *n > rows.size()) return std::nullopt;
  const auto row = static_cast<std::size_t>(*n - 1);
  // The number alone is too lenient: "TOP-1" and "TOP-+1" both read as 1, but only the exact
  // spelling "TOP-01" matches the stored identifier.
  if (rows[row].identifier != id) return std::nullopt;
  return std::pair{slot, row};
}

std::vector<const GarmentSpec*> slot_rows(GarmentSlot slot) {
  std::vector<const GarmentSpec*> out;
  // The loop variable must stay a reference, as the pointers have to lead to the catalog's rows
  // and not to a copy that ends with each pass.
  for (const GarmentSpec& row : catalog_slot(slot)) out.push_back(&row);
  return out;
}

// The pointer leads into the shared catalog, so callers must not free it.
const GarmentSpec* find_garment(std::string_view id) {
  const auto found = parse_garment_id(id);
  return found ? &catalog_slot(found->first)[found->second] : nullptr;
}

}  // namespace kelvo::apparel
