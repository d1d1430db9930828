/*
 * Parses, generates and prints UUIDs. Parsing strips an optional wrapper, lets the remaining
 * length decide whether hyphens are required, then packs hex digits two to a byte. Printing gives
 * the lowercase hyphenated form, which parsing accepts again.
 */
#include "fw/core/uuid.hpp"

#include "fw/core/text.hpp"

#include <random>

namespace fw {

void fw_display(std::string& out, const UuidError& e) { out += "invalid UUID: " + e.reason; }
void fw_debug(std::string& out, const UuidError& e) {
  out += "UuidError(";
  write_quoted(out, e.reason);
  out += ')';
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Expected<Uuid, UuidError> Uuid::parse(std::string_view t) {
  // The prefix must be lowercase, and braces are not looked for after it. Positions in later
  // errors count from the stripped text.
  if (t.substr(0, 9) == "urn:uuid:") t.remove_prefix(9);
  else if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
  const bool hyphenated = t.size() == 36;
  if (!hyphenated && t.size() != 32)
    return unexpected(UuidError{"expected 32 hex digits, found a text of length " + std::to_string(t.size())});
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Skipping four hyphens in 36 characters leaves 32 digits, so digit / 2 stays within 0 to 15.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (t[i] != '-') return unexpected(UuidError{"expected '-' at position " + std::to_string(i)});
      continue;
    }
    int v = hex_value(t[i]);
    if (v < 0) return unexpected(UuidError{"invalid character at position " + std::to_string(i)});
    // Even digits fill the high half: "6f" gives 0x60, then 0x6f.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (v << (digit % 2 == 0 ? 4 : 0)));
    ++digit;
  }
  return Uuid::from_bytes(bytes);
}

Uuid Uuid::new_v4() {
  // Each thread has its own generator, seeded on its first call, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  Uuid u = from_u64_pair(rng(), rng());
  // The high half of byte 6 is the version: 0xAB becomes 0x4B. In byte 8 the top two bits are the
  // variant, 10, so 0xFF becomes 0xBF.
  u.bytes_[6] = static_cast<std::uint8_t>((u.bytes_[6] & 0x0F) | 0x40);
  u.bytes_[8] = static_cast<std::uint8_t>((u.bytes_[8] & 0x3F) | 0x80);
  return u;
}

std::string Uuid::to_string() const {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += HEX[bytes_[i] >> 4];
    s += HEX[bytes_[i] & 0xF];
  }
  return s;
}

void fw_display(std::string& out, const Uuid& u) { out += u.to_string(); }
void fw_debug(std::string& out, const Uuid& u) { out += u.to_string(); }

}  // namespace fw
