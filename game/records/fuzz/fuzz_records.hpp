#pragma once
// One fuzz step shared by the libFuzzer entry point and the bounded fuzz
// loop that runs as a normal test: every record reader runs over the input,
// and a few properties are checked that must hold for any bytes at all.
// A violated property aborts, which both harnesses report as a crash.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelvo/game/json/document.hpp"
#include "kelvo/game/records/asset_record.hpp"
#include "kelvo/game/records/car_center.hpp"
#include "kelvo/game/records/firework_score.hpp"
#include "kelvo/game/records/peer.hpp"
#include "kelvo/game/records/river_layout.hpp"
#include "kelvo/game/records/tile_catalog.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"

namespace kelvo::game::fuzz {

[[noreturn]] inline void violated(const char* what, std::string_view text) {
  std::fprintf(stderr, "fuzz property violated: %s\ninput (%zu bytes): %.*s\n", what, text.size(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

// The error position lies within the text: line within the line count,
// column at most one past the line's end.
template <class Result>
void check_position(const Result& result, std::string_view text) {
  if (result.has_value()) return;
  const json::Error& e = result.error();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < text.size() && line < e.line; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  if (e.line < 1 || line != e.line || e.column < 1) violated("error line out of range", text);
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = text.size();
  if (e.column > line_end - line_start + 1) violated("error column out of range", text);
  if (e.message.empty()) violated("empty error message", text);
}

// Texts on which the reader and a general JSON parser must agree about
// well-formedness: ASCII without NUL throughout, no \u escape in the surrogate range
// (the reader checks those only where it decodes), nesting within 127.
inline bool comparable_with_plain_parser(std::string_view text) {
  int depth = 0, max_depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The plain parser also stops at a NUL byte as if the text ended there.
    if (c >= 0x80 || c == 0) return false;
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        if (text[i + 1] == 'u' && i + 2 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D')) return false;
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if ((c == 'e' || c == 'E') && i + 3 < text.size()) {
      // The plain parser refuses numbers beyond the double range, which
      // the rules read as infinities: keep exponents to two digits.
      std::size_t k = i + 1;
      if (text[k] == '+' || text[k] == '-') ++k;
      std::size_t digits = 0;
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k, ++digits;
      if (digits > 2) return false;
    } else if (c >= '0' && c <= '9') {
      std::size_t k = i;
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
      if (k - i > 300) return false;
      i = k - 1;
    } else if (c == '[' || c == '{') {
      max_depth = std::max(max_depth, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return max_depth <= json::NESTING_LIMIT;
}

inline void fuzz_records(std::string_view text) {
  // Well-formedness agrees with a plain JSON parser.
  json::Reader skip(text);
  const bool well_formed = skip.skip_value() && skip.finish();
  if (comparable_with_plain_parser(text) && well_formed != nlohmann::json::accept(text.begin(), text.end())) {
    violated(well_formed ? "accepted malformed JSON" : "refused well-formed JSON", text);
  }
  if (!well_formed) check_position(fw::Expected<int, json::Error>(fw::unexpected(skip.error())), text);

  // Every written asset record reads back to itself.
  const auto record = asset_cache::read_record(text);
  check_position(record, text);
  if (record.has_value()) {
    const std::string written = record->to_json();
    const auto back = asset_cache::read_record(written);
    if (!back.has_value() || !(*back == *record) || back->to_json() != written) violated("record round trip", text);
  }
  // A text that reads as a record is well-formed JSON.
  if (record.has_value() && !well_formed) violated("record read from malformed JSON", text);

  check_position(car_centers::read_car_center_list(text), text);
  check_position(car_centers::read_stand(text), text);
  check_position(rivers::read_river_layout(text), text);
  check_position(shahrdari::read_score(text), text);
  check_position(vehicle::read_vehicle_specs(text), text);
  check_position(vehicle::read_wheel_placements(text), text);
  check_position(network::read_peer_list(text), text);
  check_position(world::read_raw_cells(text), text);
  check_position(world::read_district_assets(text), text);
  check_position(json::read_document<vehicle::VehicleSpec>(text), text);
  check_position(json::read_document<vehicle::Tuning>(text), text);
  check_position(json::read_document<network::Peer>(text), text);
  check_position(json::read_document<world::RawCell>(text), text);
  check_position(json::read_document<std::vector<std::string>>(text), text);
  check_position(json::read_document<json::BorrowedText>(text), text);
  check_position(json::read_document<std::vector<std::optional<float>>>(text), text);
  check_position(json::read_document<std::vector<std::uint64_t>>(text), text);
  check_position(json::read_document<std::vector<std::int8_t>>(text), text);
}

}  // namespace kelvo::game::fuzz
